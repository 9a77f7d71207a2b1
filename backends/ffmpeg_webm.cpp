// The WebM writer of libavVideo::File: VP8 video and Vorbis sound muxed into WebM.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <unistd.h>

#include "backends/ffmpeg_video.h"
#include "platform/base/text.h"

namespace libavVideo {

namespace {

// VP8 pictures are at most 16383 pixels a side.
constexpr int kMaxVp8Side = 16383;

// The encoder's time base for a frame rate: NTSC rates exactly, whole rates as 1/fps, others
// in thousandths.
AVRational VideoTimeBase(double fps) {
    // NTSC rates are ratios over 1001: 30000/1001 is 29.97003, which falls inside this window and
    // gets ticks of exactly 1001/30000 s, so stamps do not drift from the true rate.
    if (fps > 29.969 && fps < 29.971) return {1001, 30000};
    if (fps > 59.939 && fps < 59.941) return {1001, 60000};
    // The upper bound keeps the conversion to int in range.
    if (fps == std::floor(fps) && fps <= 1e6) return {1, int(fps)};
    // 12.5 fps gives {1000, 12500}, a tick of 0.08 s. The cap keeps the denominator within int for
    // huge rates.
    return {1000, int(std::min(fps * 1000, double(INT_MAX)))};
}

} // namespace

// Everything that exists while a file is being written. File holds one from a successful Create
// until CloseWrite, so a non-null output_ is what marks the object as a writer.
struct File::Output {
    // The pointers start empty but already carry deleters bound to the loaded library's function
    // table, which must therefore outlive this object.
    explicit Output(const LibavApi& api)
        : api(api), videoCodec(nullptr, LibavCodecCloser{&api}),
          audioCodec(nullptr, LibavCodecCloser{&api}), scaler(nullptr, LibavScalerCloser{&api}),
          resampler(nullptr, LibavResamplerCloser{&api}), picture(nullptr, LibavFrameCloser{&api}),
          sound(nullptr, LibavFrameCloser{&api}), packet(nullptr, LibavPacketCloser{&api}) {}
    // This body runs before the members' deleters, so the file is closed and the muxer freed while
    // the codecs and frames still exist. It writes no trailer; CloseWrite does that beforehand.
    ~Output() {
        // Codec contexts and frames go first (their deleters), the muxer and its file here.
        if (context) {
            // Null when Create failed before opening the file or CloseWrite has already closed it,
            // since avio_closep clears the pointer.
            if (context->pb) api.avio_closep(&context->pb);
            api.avformat_free_context(context);
        }
    }

    // Sends one frame (null: drain) and writes every packet that comes out; the number of
    // packets written.
    int Encode(AVCodecContext* codec, AVStream* stream, const AVFrame* frame);
    void EncodeAudio(const float* samples, int frames);

    const LibavApi& api;
    // Owned by this struct through its destructor; the two streams below belong to it and are not
    // freed separately.
    AVFormatContext* context = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    LibavCodecPtr videoCodec;
    LibavCodecPtr audioCodec;
    LibavScalerPtr scaler;
    LibavResamplerPtr resampler;
    LibavFramePtr picture;
    LibavFramePtr sound;
    LibavPacketPtr packet;
    // The writer's own copy of the caller's parameters; File::Format hands out its address, which
    // stays valid until CloseWrite.
    libavVideo::Format format;
    // Doubles as the stamp of the next sound frame, as the audio time base is one tick per sample
    // frame.
    int64_t audioWritten = 0; // sample frames
    int frameSize = 0;        // the audio encoder's frame; 0 until known when it takes any
    int pending = 0;          // frames held in pendingSamples
    // Interleaved, sized once for a whole encoder frame on the first partial write.
    std::vector<float> pendingSamples;
    // Counts encoded pictures, to place a picture that comes with a negative time.
    int64_t videoWritten = 0;
    int64_t lastVideoStamp = INT64_MIN;
};

// Each call empties the encoder before it returns, so the next frame finds room. A null frame ends
// the encoder's input: the codec accepts no further frames after it.
int File::Output::Encode(AVCodecContext* codec, AVStream* stream, const AVFrame* frame) {
    if (api.avcodec_send_frame(codec, frame) < 0) throw Berr::Exception(Berr::CodecFailure);
    int written = 0;
    for (;;) {
        int result = api.avcodec_receive_packet(codec, packet.get());
        // Both are normal ends: EAGAIN means the encoder wants another frame first, EOF that
        // draining is complete.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) break;
        if (result < 0) throw Berr::Exception(Berr::CodecFailure);
        // Packets without data are released and left out of the count.
        if (packet->size <= 0) {
            api.av_packet_unref(packet.get());
            continue;
        }
        // The encoder knows nothing of the container, so the packet must be told its stream here.
        packet->stream_index = stream->index;
        // The muxer may replace a stream's time base when the header is written, so the codec's
        // cannot be assumed. From 1/25 to 1/1000, stamp 3 becomes 120.
        api.av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
        // The muxer takes the packet's reference, also when it fails.
        if (api.av_interleaved_write_frame(context, packet.get()) < 0)
            throw Berr::Exception(Berr::WriteError);
        ++written;
    }
    return written;
}

// Converts interleaved samples to the encoder's format and encodes them as one frame. `frames`
// must not exceed frameSize, the size the reused buffer was allocated for.
void File::Output::EncodeAudio(const float* samples, int frames) {
    AVFrame* frame = sound.get();
    // Set to the full size before the next call, because av_frame_make_writable sizes a
    // replacement buffer by this count and a previous frame may have been shorter.
    frame->nb_samples = frameSize;
    // The encoder may still hold a reference to the last frame's data; writing over it would alter
    // sound not yet encoded.
    if (api.av_frame_make_writable(frame) < 0) throw Berr::Exception(Berr::OutOfMemory);
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(samples)};
    // Input and output rates are equal, so exactly as many frames must come out as went in; a
    // different count is treated as failure.
    if (api.swr_convert(resampler.get(), frame->data, frames, in, frames) != frames)
        throw Berr::Exception(Berr::CodecFailure);
    frame->nb_samples = frames;
    frame->pts = audioWritten;
    Encode(audioCodec.get(), audioStream, frame);
    audioWritten += frames;
}

// Here, where the output is a complete type.
File::File(const LibavApi& api)
    : api_(api), input_(nullptr, LibavFormatCloser{&api}), codec_(nullptr, LibavCodecCloser{&api}),
      scaler_(nullptr, LibavScalerCloser{&api}), frame_(nullptr, LibavFrameCloser{&api}),
      packet_(nullptr, LibavPacketCloser{&api}) {}

// The pointer refers to storage inside this object, and the one given while writing dies with the
// output.
Bvid::Format* File::Format() {
    return output_ ? &output_->format : &inputFormat_;
}

// A writer that was not closed is finished here, with its pending sound and trailer, but the
// result code is lost. Call CloseWrite to learn of errors.
File::~File() {
    Close();
    if (output_) CloseWrite();
}

// Builds the whole writer in a local Output and hands it to output_ only on success, so any
// failure frees the parts made so far and leaves the object not writing.
int File::Create(const wchar_t* path, const Bvid::Format* format) {
    if (output_) return Berr::NotOpen;
    if (!path || !format || !Bap::SameFamily(format->Name(), Format::FamilyName))
        return Berr::BadFormat;
    auto output = std::unique_ptr<Output>(new (std::nothrow) Output(api_));
    if (!output) return Berr::OutOfMemory;
    // Tells whether this call got as far as opening the file. Only then is it deleted on failure;
    // an earlier error leaves a file already at that path untouched.
    bool created = false;
    int result = Berr::Guard([&] {
        Output& out = *output;
        libavVideo::Format& f = out.format;
        f.SetChannelMask(format->ChannelMask());
        f.SetAudioRate(format->AudioRate());
        f.SetAudioBitRate(format->AudioBitRate());
        f.SetSize(format->Width(), format->Height());
        f.SetFrameRate(format->FrameRate());
        f.SetVideoBitRate(format->VideoBitRate());
        const int width = f.Width();
        const int height = f.Height();
        if (width < 1 || height < 1 || width > kMaxVp8Side || height > kMaxVp8Side)
            throw Berr::Exception(Berr::BadFormat);

        // The explicit protocol makes FFmpeg take the rest as a plain path; a name such as
        // "a:b.webm" could otherwise be read as a protocol named "a".
        const std::string url = "file:" + Text::ToUtf8(path);
        if (api_.avformat_alloc_output_context2(&out.context, nullptr, "webm", url.c_str()) < 0 ||
            !out.context)
            throw Berr::Exception(Berr::BadFormat);
        // Such containers keep codec headers in the stream's parameters instead of in the packets.
        // The encoders must be told before they are opened.
        const bool globalHeader = out.context->oformat->flags & AVFMT_GLOBALHEADER;
        out.packet = LibavPacketPtr(api_.av_packet_alloc(), LibavPacketCloser{&api_});
        if (!out.packet) throw Berr::Exception(Berr::OutOfMemory);

        // Video: VP8 in planar 4:2:0, a key frame at least every 10 frames.
        const AVCodec* video = api_.avcodec_find_encoder(AV_CODEC_ID_VP8);
        if (!video || !video->pix_fmts) throw Berr::Exception(Berr::CodecFailure);
        out.videoStream = api_.avformat_new_stream(out.context, nullptr);
        if (!out.videoStream) throw Berr::Exception(Berr::OutOfMemory);
        out.videoStream->id = 0;
        out.videoCodec = LibavCodecPtr(api_.avcodec_alloc_context3(video), LibavCodecCloser{&api_});
        AVCodecContext* vc = out.videoCodec.get();
        if (!vc) throw Berr::Exception(Berr::OutOfMemory);
        vc->codec_id = AV_CODEC_ID_VP8;
        vc->bit_rate = f.VideoBitRate();
        vc->width = width;
        vc->height = height;
        vc->gop_size = 10;
        vc->time_base = VideoTimeBase(f.FrameRate());
        // The inverse of the time base: {1001, 30000} gives 30000/1001 frames per second.
        vc->framerate = AVRational{vc->time_base.den, vc->time_base.num};
        vc->pix_fmt = video->pix_fmts[0];
        if (globalHeader) vc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (api_.avcodec_open2(vc, video, nullptr) < 0) throw Berr::Exception(Berr::CodecFailure);
        // Must follow the opening, which is when the encoder fills in its header data for the
        // muxer.
        if (api_.avcodec_parameters_from_context(out.videoStream->codecpar, vc) < 0)
            throw Berr::Exception(Berr::CodecFailure);
        out.videoStream->time_base = vc->time_base;
        out.videoStream->avg_frame_rate = vc->framerate;
        out.picture = LibavFramePtr(api_.av_frame_alloc(), LibavFrameCloser{&api_});
        if (!out.picture) throw Berr::Exception(Berr::OutOfMemory);
        out.picture->format = vc->pix_fmt;
        out.picture->width = width;
        out.picture->height = height;
        // Allocated once and reused by WriteFrame for every picture.
        if (api_.av_frame_get_buffer(out.picture.get(), 0) < 0)
            throw Berr::Exception(Berr::OutOfMemory);
        // Same size on both sides: this only turns BGRA into the encoder's pixel format.
        out.scaler = LibavScalerPtr(api_.sws_getContext(width, height, AV_PIX_FMT_BGRA, width,
                                                        height, vc->pix_fmt, SWS_BILINEAR, nullptr,
                                                        nullptr, nullptr),
                                    LibavScalerCloser{&api_});
        if (!out.scaler) throw Berr::Exception(Berr::CodecFailure);

        // Sound: Vorbis in the encoder's sample format, the usual layout of the channel count.
        if (f.Channels() > 0) {
            const AVCodec* audio = api_.avcodec_find_encoder(AV_CODEC_ID_VORBIS);
            if (!audio || !audio->sample_fmts) throw Berr::Exception(Berr::CodecFailure);
            out.audioStream = api_.avformat_new_stream(out.context, nullptr);
            if (!out.audioStream) throw Berr::Exception(Berr::OutOfMemory);
            out.audioStream->id = 1;
            out.audioCodec =
                LibavCodecPtr(api_.avcodec_alloc_context3(audio), LibavCodecCloser{&api_});
            AVCodecContext* ac = out.audioCodec.get();
            if (!ac) throw Berr::Exception(Berr::OutOfMemory);
            ac->codec_id = AV_CODEC_ID_VORBIS;
            ac->bit_rate = f.AudioBitRate();
            ac->sample_rate = f.AudioRate();
            api_.av_channel_layout_uninit(&ac->ch_layout);
            api_.av_channel_layout_default(&ac->ch_layout, f.Channels());
            ac->sample_fmt = audio->sample_fmts[0];
            ac->time_base = AVRational{1, f.AudioRate()};
            if (globalHeader) ac->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            if (api_.avcodec_open2(ac, audio, nullptr) < 0)
                throw Berr::Exception(Berr::CodecFailure);
            if (api_.avcodec_parameters_from_context(out.audioStream->codecpar, ac) < 0)
                throw Berr::Exception(Berr::CodecFailure);
            out.audioStream->time_base = ac->time_base;
            // 0 stands for an encoder that takes any size; WriteAudio then settles it on the first
            // call.
            out.frameSize =
                (audio->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) ? 0 : ac->frame_size;
            SwrContext* swr = nullptr;
            // Layout and rate are the same on both sides, so only the sample format changes.
            if (api_.swr_alloc_set_opts2(&swr, &ac->ch_layout, ac->sample_fmt, ac->sample_rate,
                                         &ac->ch_layout, AV_SAMPLE_FMT_FLT, ac->sample_rate, 0,
                                         nullptr) < 0 ||
                !swr)
                throw Berr::Exception(Berr::CodecFailure);
            // Ownership passes before swr_init, so that a failure there still frees the resampler.
            out.resampler = LibavResamplerPtr(swr, LibavResamplerCloser{&api_});
            if (api_.swr_init(swr) < 0) throw Berr::Exception(Berr::CodecFailure);
        }

        // The file last, once every encoder runs: a writer that cannot start leaves nothing.
        if (api_.avio_open2(&out.context->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr) < 0)
            throw Berr::Exception(Berr::CreateFailed);
        created = true;
        if (api_.avformat_write_header(out.context, nullptr) < 0)
            throw Berr::Exception(Berr::WriteError);
        return 0;
    });
    if (result == 0) {
        output_ = std::move(output);
    } else if (created) {
        output.reset(); // closes the file
        ::unlink(Text::ToUtf8(path).c_str());
    }
    return result;
}

// Cuts the caller's sound into encoder frames and keeps the remainder for the next call. With a
// frameSize of 64, a first call of 100 encodes 64 and holds 36; a second call of 100 completes
// that frame with 28, encodes 64 directly and holds 8.
int File::WriteAudio(const float* buffer, int frames) {
    if (!output_ || !output_->audioStream) return Berr::NotOpen;
    if (!buffer || frames <= 0) return 0;
    Output& out = *output_;
    return Berr::Guard([&] {
        const int channels = out.format.Channels();
        // With a free frame size, the first call's length becomes the frame size for the whole
        // file.
        if (out.frameSize == 0) out.frameSize = frames;
        // Made here and not in Create, because the frame size may be known only now.
        if (!out.sound) {
            out.sound = LibavFramePtr(api_.av_frame_alloc(), LibavFrameCloser{&api_});
            if (!out.sound) throw Berr::Exception(Berr::OutOfMemory);
            AVCodecContext* ac = out.audioCodec.get();
            out.sound->format = ac->sample_fmt;
            out.sound->sample_rate = ac->sample_rate;
            out.sound->nb_samples = out.frameSize;
            if (api_.av_channel_layout_copy(&out.sound->ch_layout, &ac->ch_layout) < 0 ||
                api_.av_frame_get_buffer(out.sound.get(), 0) < 0)
                throw Berr::Exception(Berr::OutOfMemory);
        }
        int done = 0;
        while (done < frames) {
            const float* source = buffer + int64_t(done) * channels;
            const int left = frames - done;
            // Straight from the caller's buffer, but only when nothing is held; otherwise the
            // held, older samples would be overtaken.
            if (out.pending == 0 && left >= out.frameSize) {
                out.EncodeAudio(source, out.frameSize);
                done += out.frameSize;
                continue;
            }
            // Sized to a full frame at once; CloseWrite relies on that when it fills the rest with
            // silence.
            if (out.pendingSamples.empty())
                out.pendingSamples.resize(size_t(out.frameSize) * size_t(channels));
            const int take = std::min(left, out.frameSize - out.pending);
            std::memcpy(out.pendingSamples.data() + int64_t(out.pending) * channels, source,
                        size_t(take) * size_t(channels) * 4);
            out.pending += take;
            done += take;
            if (out.pending == out.frameSize) {
                // Cleared before encoding, so that samples whose encoding throws are not sent
                // again by the next call or by CloseWrite.
                out.pending = 0;
                out.EncodeAudio(out.pendingSamples.data(), out.frameSize);
            }
        }
        return 0;
    });
}

// Converts one picture into the reused frame, stamps it and encodes it. The count and last stamp
// advance only after encoding succeeds.
int File::WriteFrame(const Bvid::Frame* frame, double seconds) {
    if (!output_ || !output_->videoStream) return Berr::NotOpen;
    Output& out = *output_;
    return Berr::Guard([&] {
        AVCodecContext* vc = out.videoCodec.get();
        if (!frame || !frame->pixels) {
            // No picture: drain the encoder.
            return out.Encode(vc, out.videoStream, nullptr) > 0 ? 0 : int(Berr::NoAudio);
        }
        const int width = out.format.Width();
        const int height = out.format.Height();
        // Also refuses negative strides. Nothing else of the frame's shape is checked: it must
        // hold the format's full height in rows.
        if (frame->stride < width * 4) throw Berr::Exception(Berr::BadFormat);
        // After 50 pictures at 25 fps the next one is placed at 2.0 s.
        if (seconds < 0) seconds = double(out.videoWritten) / out.format.FrameRate();
        // Rounds to the nearest tick: 0.5 s in ticks of 1001/30000 s is 14.985, so stamp 15.
        int64_t stamp = int64_t(std::floor(seconds * vc->time_base.den / vc->time_base.num + 0.5));
        // Stamps must rise: a time at or before the previous frame's follows it.
        if (out.lastVideoStamp != INT64_MIN && stamp <= out.lastVideoStamp)
            stamp = out.lastVideoStamp + 1;
        AVFrame* picture = out.picture.get();
        // The encoder may still refer to the previous picture's data, which must not be
        // overwritten.
        if (api_.av_frame_make_writable(picture) < 0) throw Berr::Exception(Berr::OutOfMemory);
        const uint8_t* source[4] = {reinterpret_cast<const uint8_t*>(frame->pixels), nullptr,
                                    nullptr, nullptr};
        const int sourceStride[4] = {frame->stride, 0, 0, 0};
        if (api_.sws_scale(out.scaler.get(), source, sourceStride, 0, height, picture->data,
                           picture->linesize) <= 0)
            throw Berr::Exception(Berr::CodecFailure);
        picture->pts = stamp;
        out.Encode(vc, out.videoStream, picture);
        out.lastVideoStamp = stamp;
        ++out.videoWritten;
        return 0;
    });
}

int File::CloseWrite() {
    if (!output_) return Berr::NotOpen;
    // Taken out of the member first, so the object stops being a writer whatever fails below, and
    // the output is freed on return.
    std::unique_ptr<Output> output = std::move(output_);
    Output& out = *output;
    int first = 0;
    // Runs one stage and remembers the first error only. Later stages still run, so that as much
    // of the file as possible is completed.
    auto step = [&](auto&& body) {
        int result = Berr::Guard([&] {
            body();
            return 0;
        });
        if (first == 0) first = result;
    };
    if (out.audioStream) {
        step([&] {
            if (out.pending > 0) {
                AVCodecContext* ac = out.audioCodec.get();
                const int channels = out.format.Channels();
                int frames = out.pending;
                // Silence up to a whole encoder frame unless the encoder takes a short last one.
                if (!(ac->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) {
                    // With a frameSize of 64, 10 pending stereo frames fill indexes 0 to 19, and
                    // zeros go into 20 to 127.
                    std::fill(out.pendingSamples.begin() + int64_t(frames) * channels,
                              out.pendingSamples.end(), 0.0f);
                    frames = out.frameSize;
                }
                out.pending = 0;
                out.EncodeAudio(out.pendingSamples.data(), frames);
            }
        });
        // After the pending samples, since draining ends the encoder's input.
        step([&] { out.Encode(out.audioCodec.get(), out.audioStream, nullptr); });
    }
    step([&] { out.Encode(out.videoCodec.get(), out.videoStream, nullptr); });
    // Comes after both drains, because it flushes the packets the muxer still holds for
    // interleaving and completes the file.
    if (api_.av_write_trailer(out.context) < 0 && first == 0) first = Berr::CloseFailed;
    // Closed here and not left to the destructor, so that an error while flushing the last bytes
    // reaches the caller.
    if (out.context->pb && api_.avio_closep(&out.context->pb) < 0 && first == 0)
        first = Berr::CloseFailed;
    return first;
}

} // namespace libavVideo
