// The media sink writer over the FFmpeg encoders and muxers.
#include "backends/media_sink.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <unistd.h>

#include "audiofile/samples.h"
#include "platform/base/berr.h"
#include "platform/base/text.h"

namespace MediaSink {

// The two NTSC rates get their exact fractions, so 29.97 becomes 30000/1001 and not 29970/1000,
// whose error would add up over a long recording. Whole rates become n/1, 25 giving 25/1; the rest
// are cut to thousandths, 12.5 giving 12500/1000.
AVRational FrameRateRatio(double fps) {
    if (fps > 29.969 && fps < 29.971) return {30000, 1001};
    if (fps > 59.939 && fps < 59.941) return {60000, 1001};
    if (fps == std::floor(fps) && fps >= 1 && fps <= 1e6) return {int(fps), 1};
    // In extended precision, so that 23.976 gives 23975 as the product truncated.
    const long double thousandths = std::trunc(static_cast<long double>(fps) * 1000.0L);
    return {int(std::min(thousandths, static_cast<long double>(INT_MAX))), 1000};
}

namespace {

struct DictCloser {
    const LibavApi* api;
    void operator()(AVDictionary* d) const noexcept { api->av_dict_free(&d); }
};

} // namespace

// Everything that belongs to one file being written. Open builds it, Finish takes it out and
// destroys it. The streams are owned by context, while the codecs, frames and packets free
// themselves through their closers, which need the LibavApi to outlive the State.
struct Writer::State {
    explicit State(const LibavApi& api)
        : api(api), videoCodec(nullptr, LibavCodecCloser{&api}),
          audioCodec(nullptr, LibavCodecCloser{&api}),
          resampler(nullptr, LibavResamplerCloser{&api}), picture(nullptr, LibavFrameCloser{&api}),
          given(nullptr, LibavFrameCloser{&api}), sound(nullptr, LibavFrameCloser{&api}),
          videoPacket(nullptr, LibavPacketCloser{&api}),
          audioPacket(nullptr, LibavPacketCloser{&api}) {}
    ~State() {
        if (context) {
            // avformat_free_context does not close the file, so that comes first. After a normal
            // Finish pb is null already; this serves a file that was abandoned or failed on the
            // way.
            if (context->pb) api.avio_closep(&context->pb);
            api.avformat_free_context(context);
        }
    }
    // Sends a frame (null: drain) and muxes what the encoder gives back, through the stream's
    // own packet; only the muxing is shared between the two streams' threads.
    int Encode(AVCodecContext* codec, AVStream* stream, const AVFrame* frame, AVPacket* packet);

    const LibavApi& api;
    std::string url;
    AVFormatContext* context = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    LibavCodecPtr videoCodec;
    LibavCodecPtr audioCodec;
    LibavResamplerPtr resampler;
    LibavFramePtr picture;
    LibavFramePtr given; // planes of the caller's (SendPlanes)
    LibavFramePtr sound;
    LibavPacketPtr videoPacket;
    LibavPacketPtr audioPacket;
    std::mutex muxing;
    int width = 0;
    int height = 0;
    int channels = 0;
    int frameSize = 0; // the sound encoder's frame
    int pending = 0;   // frames waiting in pendingSamples
    std::vector<int16_t> pendingSamples;
    // The stamp of the next sound frame, counted in samples per channel because the sound's time
    // base is 1/rate.
    int64_t soundWritten = 0;
    int64_t lastStamp = INT64_MIN;
};

int Writer::State::Encode(AVCodecContext* codec, AVStream* stream, const AVFrame* frame,
                          AVPacket* packet) {
    // Each successful call empties the encoder's output before it returns, so the next send is not
    // refused for want of room. One frame may give no packet, as encoders hold frames back, or
    // several.
    if (api.avcodec_send_frame(codec, frame) < 0) throw Berr::Exception(Berr::CodecFailure);
    int written = 0;
    for (;;) {
        const int result = api.avcodec_receive_packet(codec, packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) break;
        if (result < 0) throw Berr::Exception(Berr::CodecFailure);
        if (packet->size <= 0) {
            api.av_packet_unref(packet);
            continue;
        }
        packet->stream_index = stream->index;
        // The muxer may choose another time base for the stream when the header is written. With
        // 1/25 in the codec and 1/12800 in the stream, stamp 3 becomes 1536.
        api.av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        int muxed;
        {
            std::lock_guard lock(muxing);
            muxed = api.av_interleaved_write_frame(context, packet);
        }
        if (muxed < 0) {
            api.av_packet_unref(packet);
            throw Berr::Exception(Berr::WriteError);
        }
        ++written;
    }
    return written;
}

Writer::Writer(const LibavApi& api) : api_(api) {}
// Defined here, where State is a complete type, because unique_ptr needs that to destroy it.
Writer::~Writer() = default;

bool Writer::HasVideo() const noexcept {
    return state_ && state_->videoStream;
}
bool Writer::HasAudio() const noexcept {
    return state_ && state_->audioStream;
}

// Nothing is created on disk yet; Begin does that. A file still in progress is dropped without a
// trailer. The new State stays local until it is complete, so after a failure state_ is empty and
// AddVideo, AddAudio, SetTag and Begin throw NotOpen.
void Writer::Open(const std::wstring& path, const char* container) {
    state_.reset();
    begun_ = false;
    auto state = std::unique_ptr<State>(new (std::nothrow) State(api_));
    if (!state) throw Berr::Exception(Berr::OutOfMemory);
    // With the prefix, FFmpeg cannot take a colon in the path for the end of a protocol name.
    // Begin cuts these five characters off again to get the plain path.
    state->url = "file:" + Text::ToUtf8(path);
    if (api_.avformat_alloc_output_context2(&state->context, nullptr, container,
                                            state->url.c_str()) < 0 ||
        !state->context)
        throw Berr::Exception(Berr::BadFormat);
    state->videoPacket = LibavPacketPtr(api_.av_packet_alloc(), LibavPacketCloser{&api_});
    state->audioPacket = LibavPacketPtr(api_.av_packet_alloc(), LibavPacketCloser{&api_});
    if (!state->videoPacket || !state->audioPacket) throw Berr::Exception(Berr::OutOfMemory);
    state_ = std::move(state);
}

namespace {

// The encoder of a codec; with a name, only that encoder is accepted.
const AVCodec* FindEncoder(const LibavApi& api, AVCodecID id, const char* name) {
    // FFmpeg gives its preferred encoder for the id. If that is not the one asked for, the call
    // fails here rather than encode with a different one.
    const AVCodec* codec = api.avcodec_find_encoder(id);
    if (!codec || (name && std::strcmp(codec->name, name) != 0))
        throw Berr::Exception(Berr::CodecFailure);
    return codec;
}

} // namespace

// Call at most once for a file, between Open and Begin, because the streams must be known when the
// header is written. Sizes must be even since YUV 4:2:0 has one chroma sample for each 2 x 2
// block.
void Writer::AddVideo(const VideoStream& spec) {
    if (!state_ || begun_ || state_->videoStream) throw Berr::Exception(Berr::NotOpen);
    State& s = *state_;
    if (spec.width < 2 || spec.height < 2 || spec.width % 2 || spec.height % 2)
        throw Berr::Exception(Berr::BadFormat);
    const AVCodec* codec = FindEncoder(api_, spec.codec, spec.encoder);
    s.videoStream = api_.avformat_new_stream(s.context, nullptr);
    if (!s.videoStream) throw Berr::Exception(Berr::OutOfMemory);
    s.videoStream->id = int(s.context->nb_streams - 1);
    s.videoCodec = LibavCodecPtr(api_.avcodec_alloc_context3(codec), LibavCodecCloser{&api_});
    AVCodecContext* vc = s.videoCodec.get();
    if (!vc) throw Berr::Exception(Berr::OutOfMemory);
    vc->codec_id = spec.codec;
    vc->bit_rate = spec.bitRate;
    vc->width = spec.width;
    vc->height = spec.height;
    // One unit is one picture: a rate of 30000/1001 gives a time base of 1001/30000 s, in which
    // PictureStamp counts.
    vc->time_base = AVRational{spec.frameRate.den, spec.frameRate.num};
    vc->framerate = spec.frameRate;
    vc->pix_fmt = AV_PIX_FMT_YUV420P;
    vc->sample_aspect_ratio = AVRational{1, 1};
    // A key picture about once a second: 30000/1001 rounds to 30. Rates under half a picture a
    // second would round to 0, so 1 is the least.
    vc->gop_size = std::max(1, int(std::lround(double(spec.frameRate.num) / spec.frameRate.den)));
    // Such containers, MP4 among them, store the codec's headers once for the file; the encoder
    // must know this before it is opened.
    if (s.context->oformat->flags & AVFMT_GLOBALHEADER) vc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The pictures are BT.601 studio range with each chroma sample in the middle of its 2 x 2
    // block (Accel::BgraToYuv420), and say so, so that players read their colours right.
    vc->colorspace = AVCOL_SPC_SMPTE170M;
    vc->color_range = AVCOL_RANGE_MPEG;
    vc->chroma_sample_location = AVCHROMA_LOC_CENTER;
    // The encoder's own threads (libavcodec's default is one): a screen recording must keep up
    // with the clock, and a fuse finishes sooner.
    vc->thread_count = std::max(0, spec.threads);
    AVDictionary* options = nullptr;
    if (spec.profile) api_.av_dict_set(&options, "profile", spec.profile, 0);
    if (spec.preset) api_.av_dict_set(&options, "preset", spec.preset, 0);
    if (spec.tune) api_.av_dict_set(&options, "tune", spec.tune, 0);
    // avcodec_open2 takes out the options it knows and leaves the rest in the dictionary, which
    // must be freed after success and failure alike.
    const int opened = api_.avcodec_open2(vc, codec, &options);
    api_.av_dict_free(&options);
    if (opened < 0) throw Berr::Exception(Berr::CodecFailure);
    if (api_.avcodec_parameters_from_context(s.videoStream->codecpar, vc) < 0)
        throw Berr::Exception(Berr::CodecFailure);
    s.videoStream->time_base = vc->time_base;
    s.videoStream->avg_frame_rate = vc->framerate;
    s.videoStream->sample_aspect_ratio = vc->sample_aspect_ratio;
    s.picture = LibavFramePtr(api_.av_frame_alloc(), LibavFrameCloser{&api_});
    if (!s.picture) throw Berr::Exception(Berr::OutOfMemory);
    // The sink's own picture, counted by reference: the encoder refers to it instead of copying.
    s.picture->format = AV_PIX_FMT_YUV420P;
    s.picture->width = spec.width;
    s.picture->height = spec.height;
    if (api_.av_frame_get_buffer(s.picture.get(), 0) < 0) throw Berr::Exception(Berr::OutOfMemory);
    s.given = LibavFramePtr(api_.av_frame_alloc(), LibavFrameCloser{&api_});
    if (!s.given) throw Berr::Exception(Berr::OutOfMemory);
    s.width = spec.width;
    s.height = spec.height;
}

void Writer::AddAudio(const AudioStream& spec) {
    if (!state_ || begun_ || state_->audioStream) throw Berr::Exception(Berr::NotOpen);
    State& s = *state_;
    if (spec.channels < 1 || spec.channels > 8 || spec.rate < 1)
        throw Berr::Exception(Berr::BadFormat);
    const AVCodec* codec = FindEncoder(api_, spec.codec, spec.encoder);
    if (!codec->sample_fmts) throw Berr::Exception(Berr::CodecFailure);
    s.audioStream = api_.avformat_new_stream(s.context, nullptr);
    if (!s.audioStream) throw Berr::Exception(Berr::OutOfMemory);
    s.audioStream->id = int(s.context->nb_streams - 1);
    s.audioCodec = LibavCodecPtr(api_.avcodec_alloc_context3(codec), LibavCodecCloser{&api_});
    AVCodecContext* ac = s.audioCodec.get();
    if (!ac) throw Berr::Exception(Berr::OutOfMemory);
    ac->codec_id = spec.codec;
    ac->bit_rate = spec.bitRate;
    ac->sample_rate = spec.rate;
    api_.av_channel_layout_uninit(&ac->ch_layout);
    api_.av_channel_layout_default(&ac->ch_layout, spec.channels);
    // The encoder's first sample format is used, whatever it is; the resampler set up below turns
    // the interleaved 16-bit input into it, with rate and channels unchanged.
    ac->sample_fmt = codec->sample_fmts[0];
    ac->time_base = AVRational{1, spec.rate};
    if (s.context->oformat->flags & AVFMT_GLOBALHEADER) ac->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (api_.avcodec_open2(ac, codec, nullptr) < 0) throw Berr::Exception(Berr::CodecFailure);
    if (api_.avcodec_parameters_from_context(s.audioStream->codecpar, ac) < 0)
        throw Berr::Exception(Berr::CodecFailure);
    s.audioStream->time_base = ac->time_base;
    s.channels = spec.channels;
    // The sound is sent in frames of this many samples per channel, as fixed-size encoders demand.
    // An encoder that takes any size, or names none, gets 1024.
    s.frameSize = (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || ac->frame_size <= 0
                      ? 1024
                      : ac->frame_size;
    SwrContext* swr = nullptr;
    if (api_.swr_alloc_set_opts2(&swr, &ac->ch_layout, ac->sample_fmt, ac->sample_rate,
                                 &ac->ch_layout, AV_SAMPLE_FMT_S16, ac->sample_rate, 0,
                                 nullptr) < 0 ||
        !swr)
        throw Berr::Exception(Berr::CodecFailure);
    s.resampler = LibavResamplerPtr(swr, LibavResamplerCloser{&api_});
    if (api_.swr_init(swr) < 0) throw Berr::Exception(Berr::CodecFailure);
    s.sound = LibavFramePtr(api_.av_frame_alloc(), LibavFrameCloser{&api_});
    if (!s.sound) throw Berr::Exception(Berr::OutOfMemory);
    s.sound->format = ac->sample_fmt;
    s.sound->sample_rate = ac->sample_rate;
    // av_frame_get_buffer works out the buffer from the format, layout and sample count, so all
    // three are set first.
    s.sound->nb_samples = s.frameSize;
    if (api_.av_channel_layout_copy(&s.sound->ch_layout, &ac->ch_layout) < 0 ||
        api_.av_frame_get_buffer(s.sound.get(), 0) < 0)
        throw Berr::Exception(Berr::OutOfMemory);
    s.pendingSamples.assign(size_t(s.frameSize) * size_t(spec.channels), 0);
}

// FFmpeg wants the metadata in place before the header is written, so tags are refused after
// Begin. It copies both strings, and a second value for a key replaces the first.
void Writer::SetTag(const char* key, const std::string& value) {
    if (!state_ || begun_) throw Berr::Exception(Berr::NotOpen);
    if (api_.av_dict_set(&state_->context->metadata, key, value.c_str(), 0) < 0)
        throw Berr::Exception(Berr::OutOfMemory);
}

void Writer::Begin() {
    if (!state_ || begun_) throw Berr::Exception(Berr::NotOpen);
    State& s = *state_;
    // Local files only: no protocol but "file" may be opened.
    AVDictionary* options = nullptr;
    api_.av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened =
        api_.avio_open2(&s.context->pb, s.url.c_str(), AVIO_FLAG_WRITE, nullptr, &options);
    api_.av_dict_free(&options);
    if (opened < 0) throw Berr::Exception(Berr::CreateFailed);
    // ASF's stamps are written as they are: the sound encoder's priming lies before 0 (the
    // container's preroll holds it) and the picture starts at 0. Shifted to begin at 0, a WMV's
    // picture would start the priming's length late (43 ms with WMA) and, as ASF keeps one
    // length for all its streams, the file would run on that long past its last picture. (An
    // MP4 keeps the priming in an edit list either way.)
    if (std::strcmp(s.context->oformat->name, "asf") == 0)
        s.context->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
    if (api_.avformat_write_header(s.context, nullptr) < 0) {
        // A file whose header could not be written is no file: nothing stays at the path.
        api_.avio_closep(&s.context->pb);
        ::unlink(s.url.substr(5).c_str());
        throw Berr::Exception(Berr::WriteError);
    }
    begun_ = true;
}

// The source is tightly packed: all of Y, then U, then V. At 640 x 480, U starts at 307200 and V
// at 384000. Rows are copied one by one because FFmpeg may pad its own. PicturePlanes comes first,
// as it checks that writing has begun before state_ is used here.
void Writer::WritePicture(const uint8_t* iyuv, int64_t ticks) {
    const Planes planes = PicturePlanes();
    const State& s = *state_;
    const uint8_t* from[3] = {iyuv, iyuv + int64_t(s.width) * s.height,
                              iyuv + int64_t(s.width) * s.height * 5 / 4};
    for (int plane = 0; plane < 3; ++plane) {
        const int width = plane ? s.width / 2 : s.width;
        const int rows = plane ? s.height / 2 : s.height;
        for (int row = 0; row < rows; ++row)
            std::memcpy(planes.data[plane] + int64_t(row) * planes.stride[plane],
                        from[plane] + int64_t(row) * width, size_t(width));
    }
    SendPicture(ticks);
}

// Fill the planes, then call SendPicture. Ask again for each picture: the encoder may still hold
// the last buffer, and writing through old pointers would change a picture it has yet to encode.
Writer::Planes Writer::PicturePlanes() {
    if (!begun_ || !state_->videoStream) throw Berr::Exception(Berr::NotOpen);
    AVFrame* picture = state_->picture.get();
    // Still held by an encoder that keeps its input: a fresh buffer.
    if (api_.av_frame_make_writable(picture) < 0) throw Berr::Exception(Berr::OutOfMemory);
    Planes planes;
    for (int plane = 0; plane < 3; ++plane) {
        planes.data[plane] = picture->data[plane];
        planes.stride[plane] = picture->linesize[plane];
    }
    return planes;
}

int64_t Writer::PictureStamp(int64_t ticks) const {
    const State& s = *state_;
    const AVCodecContext* vc = s.videoCodec.get();
    // 100-ns ticks to the codec's time base, rounded.
    const double units = double(ticks) * vc->time_base.den / (double(vc->time_base.num) * 1e7);
    int64_t stamp = int64_t(std::floor(units + 0.5));
    // Stamps must rise from picture to picture. At 25 a second, ticks 400000 and 500000 give 1 and
    // 1.25 units, both rounded to 1, so the second becomes 2.
    if (s.lastStamp != INT64_MIN && stamp <= s.lastStamp) stamp = s.lastStamp + 1;
    return stamp;
}

void Writer::SendPicture(int64_t ticks) {
    if (!begun_ || !state_->videoStream) throw Berr::Exception(Berr::NotOpen);
    State& s = *state_;
    const int64_t stamp = PictureStamp(ticks);
    s.picture->pts = stamp;
    s.Encode(s.videoCodec.get(), s.videoStream, s.picture.get(), s.videoPacket.get());
    // Recorded only after Encode succeeded, so a picture that failed does not use up its stamp.
    s.lastStamp = stamp;
}

namespace {

// The encoder's hold on planes given to SendPlanes: the caller's keeper, dropped when the
// encoder lets go of the last reference.
void DropKeeper(void* keeper, uint8_t* /*data*/) {
    delete static_cast<std::shared_ptr<const void>*>(keeper);
}

} // namespace

void Writer::SendPlanes(const uint8_t* const data[3], const int stride[3],
                        std::shared_ptr<const void> keeper, int64_t ticks) {
    if (!begun_ || !state_->videoStream) throw Berr::Exception(Berr::NotOpen);
    State& s = *state_;
    AVFrame* frame = s.given.get();
    api_.av_frame_unref(frame);
    auto hold = std::make_unique<std::shared_ptr<const void>>(std::move(keeper));
    // Counted by reference as the encoder expects: it copies nothing, and keeps a reference
    // (and so the keeper) for as long as it needs the planes.
    frame->buf[0] = api_.av_buffer_create(const_cast<uint8_t*>(data[0]), stride[0] * s.height,
                                          &DropKeeper, hold.get(), AV_BUFFER_FLAG_READONLY);
    if (!frame->buf[0]) throw Berr::Exception(Berr::OutOfMemory);
    // From here the buffer owns the keeper; until then a failure frees it through hold.
    hold.release();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = s.width;
    frame->height = s.height;
    for (int plane = 0; plane < 3; ++plane) {
        frame->data[plane] = const_cast<uint8_t*>(data[plane]);
        frame->linesize[plane] = stride[plane];
    }
    const int64_t stamp = PictureStamp(ticks);
    frame->pts = stamp;
    // The frame lets go of the planes whether or not encoding worked. The encoder may hold
    // references of its own, so the keeper can live on after this returns.
    try {
        s.Encode(s.videoCodec.get(), s.videoStream, frame, s.videoPacket.get());
    } catch (...) {
        api_.av_frame_unref(frame);
        throw;
    }
    api_.av_frame_unref(frame);
    s.lastStamp = stamp;
}

void Writer::EncodeSound(State& s, const int16_t* samples, int frames) {
    AVFrame* frame = s.sound.get();
    // A short last frame lowers this count, so it goes back to a full frame first:
    // av_frame_make_writable sizes a replacement buffer by it.
    frame->nb_samples = s.frameSize;
    if (api_.av_frame_make_writable(frame) < 0) throw Berr::Exception(Berr::OutOfMemory);
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(samples)};
    if (api_.swr_convert(s.resampler.get(), frame->data, frames, in, frames) != frames)
        throw Berr::Exception(Berr::CodecFailure);
    frame->nb_samples = frames;
    frame->pts = s.soundWritten;
    s.Encode(s.audioCodec.get(), s.audioStream, frame, s.audioPacket.get());
    s.soundWritten += frames;
}

void Writer::WriteSound(const int16_t* samples, int frames) {
    if (!begun_ || !state_->audioStream) throw Berr::Exception(Berr::NotOpen);
    State& s = *state_;
    int done = 0;
    while (done < frames) {
        const int16_t* source = samples + int64_t(done) * s.channels;
        const int left = frames - done;
        // Whole frames go straight to the encoder when nothing is waiting. With a frame size of
        // 1024, 1500 frames send 1024 and leave 476 waiting; the next 1000 fill that up with 548,
        // send it, and leave 452.
        if (s.pending == 0 && left >= s.frameSize) {
            EncodeSound(s, source, s.frameSize);
            done += s.frameSize;
            continue;
        }
        const int take = std::min(left, s.frameSize - s.pending);
        std::memcpy(s.pendingSamples.data() + int64_t(s.pending) * s.channels, source,
                    size_t(take) * size_t(s.channels) * 2);
        s.pending += take;
        done += take;
        if (s.pending == s.frameSize) {
            // Reset before encoding, so if that throws, Finish does not send the same samples
            // again.
            s.pending = 0;
            EncodeSound(s, s.pendingSamples.data(), s.frameSize);
        }
    }
}

// No other thread may still be writing, as the State is taken away. Whatever happens, the writer
// is closed afterwards and a second call returns NotOpen.
int Writer::Finish() {
    if (!state_) return Berr::NotOpen;
    std::unique_ptr<State> state = std::move(state_);
    State& s = *state;
    const bool begun = begun_;
    begun_ = false;
    if (!begun) return Berr::CloseFailed;
    int first = 0;
    // Runs each step even if one before it failed, so the other stream is still drained; the
    // failure is remembered and returned as CloseFailed.
    auto step = [&](auto&& body) {
        const int result = Berr::Guard([&] {
            body();
            return 0;
        });
        if (first == 0 && result != 0) first = Berr::CloseFailed;
    };
    if (s.audioStream) {
        step([&] {
            if (s.pending > 0) {
                int frames = s.pending;
                // Silence up to a whole encoder frame unless it takes a short last one.
                if (!(s.audioCodec->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) {
                    std::fill(s.pendingSamples.begin() + int64_t(frames) * s.channels,
                              s.pendingSamples.end(), int16_t(0));
                    frames = s.frameSize;
                }
                s.pending = 0;
                EncodeSound(s, s.pendingSamples.data(), frames);
            }
        });
        // A null frame makes the encoder give out the packets it held back; they must be muxed
        // before the trailer.
        step([&] { s.Encode(s.audioCodec.get(), s.audioStream, nullptr, s.audioPacket.get()); });
    }
    if (s.videoStream)
        step([&] { s.Encode(s.videoCodec.get(), s.videoStream, nullptr, s.videoPacket.get()); });
    // This also writes out packets the muxer still queues, and for MP4 the index without which the
    // file cannot be played.
    if (api_.av_write_trailer(s.context) < 0 && first == 0) first = Berr::CloseFailed;
    // Closing can be the first to show a full disk, so its result counts. It sets pb to null,
    // which stops ~State from closing again.
    if (s.context->pb && api_.avio_closep(&s.context->pb) < 0 && first == 0)
        first = Berr::CloseFailed;
    return first;
}

void WriteFloatSound(Writer& sink, const float* buffer, int frames, int channels,
                     std::vector<int16_t>& scratch, int64_t& written) {
    const size_t count = size_t(frames) * size_t(channels);
    // The scratch buffer only grows, so later calls of the same size or less do not allocate.
    // frames must not be negative, as the product is unsigned.
    if (scratch.size() < count) scratch.resize(count);
    FloatToInt16(buffer, scratch.data(), count);
    written += frames;
    WriteOrFail([&] { sink.WriteSound(scratch.data(), frames); });
}

} // namespace MediaSink
