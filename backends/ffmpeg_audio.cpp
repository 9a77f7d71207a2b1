#include "backends/ffmpeg_audio.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "audiofile/registry.h"

namespace libav {

namespace {

// Seeks land this far before the target at least, so that decoders whose output depends on
// earlier packets (overlapping transforms, bit reservoirs, filter banks) have settled when the
// target sample comes out.
constexpr double kMinPreroll = 0.2;
// Ogg stamps the packets of a page from its end, and the last page's end is trimmed: a seek
// lands a whole page (a second at most as muxers write them) earlier, so that the count runs
// into the last page from a page with true stamps.
constexpr double kOggPreroll = 1.2;
// Re-seeks, each further back, when the demultiplexer lands past the target.
constexpr int kSeekRetries = 3;
// Decoder errors in a row before reading gives up.
constexpr int kMaxDecodeErrors = 1000;
constexpr int kMaxChannels = 64;

} // namespace

Bap::Format* Format::Clone() const {
    auto* copy = new (std::nothrow) Format;
    if (!copy) return nullptr;
    copy->channels_ = channels_;
    copy->rate_ = rate_;
    copy->bitsPerSecond_ = bitsPerSecond_;
    copy->flags_ = flags_;
    return copy;
}

const wchar_t* Format::Description() const {
    std::swprintf(description_, std::size(description_), L"%ls, %d Hz, %d kbps, %d %ls%ls",
                  FamilyName, rate_, bitsPerSecond_ / 1000, channels_, L"channel",
                  (flags_ & FlagVbr) ? L", VBR" : L"");
    return description_;
}

void Format::Set(int rate, int channels, int flags) noexcept {
    rate_ = rate;
    channels_ = channels;
    flags_ = flags;
    bitsPerSecond_ = 0;
}

void Format::SetLossless(int bits) noexcept {
    const int64_t perSecond = int64_t(rate_) * channels_ * bits;
    if (bits <= 0 || perSecond <= 0 || perSecond > 0x7FFFFFFF) return;
    bitsPerSecond_ = int(perSecond);
    flags_ &= ~FlagCompressed;
}

namespace {
// The size of the integer samples a lossless stream holds (PCM, FLAC, ALAC, WavPack, TTA); 0
// for lossy, companded and float streams and where the stream does not say.
int LosslessBits(const AVCodecParameters& par) {
    switch (par.codec_id) {
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_WAVPACK:
    case AV_CODEC_ID_TTA:
        return par.bits_per_raw_sample;
    case AV_CODEC_ID_PCM_S8:
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_S32BE:
        return par.bits_per_coded_sample;
    default:
        return 0;
    }
}
} // namespace

Bap::AudioFile* File::New() {
    if (!LoadLibavAudio()) return nullptr;
    return new (std::nothrow) File(LibavAudio());
}

bool File::Probe(const wchar_t* path, const uint8_t*, int, const wchar_t*) {
    if (!path || !LoadLibavAudio()) return false;
    File probe(LibavAudio());
    return probe.Open(path, 0) == 0;
}

FormatEntry File::Entry() {
    return FormatEntry{Format::FamilyName,
                       L"mpg, mpa, mp1, mp2, vob, mob, m2t, amr, swf, flv, webm", Bap::CanRead,
                       &File::Probe, &File::New};
}

File::~File() {
    Reset();
}

void File::Reset() noexcept {
    packet_.reset();
    frame_.reset();
    resampler_.reset();
    codec_.reset();
    input_.reset();
    if (api_.av_channel_layout_uninit) api_.av_channel_layout_uninit(&layout_);
    stream_ = -1;
    inputFormat_ = AV_SAMPLE_FMT_NONE;
    length_ = 0;
    position_ = 0;
    target_ = -1;
    seekTries_ = 0;
    atOrigin_ = false;
    draining_ = ended_ = false;
    cursor_ = waiting_ = 0;
}

int File::Open(const wchar_t* path, intptr_t) {
    if (input_) return Berr::NotOpen;
    const int result = Berr::Guard([&] {
        OpenOrThrow(path);
        return 0;
    });
    if (result != 0) Reset();
    return result;
}

void File::OpenOrThrow(const wchar_t* path) {
    if (!path) throw Berr::Exception(Berr::NotFound);
    input_ = OpenLibavInput(api_, path);
    stream_ = PickLibavStream(api_, input_.get(), AVMEDIA_TYPE_AUDIO, decoder_);
    AVStream* stream = input_->streams[stream_];
    timeBase_ = stream->time_base;
    OpenDecoder();
    const int rate = codec_->sample_rate;
    const int channels = codec_->ch_layout.nb_channels;
    if (rate <= 0 || channels <= 0 || channels > kMaxChannels)
        throw Berr::Exception(Berr::BadFormat);

    // The decoder's layout, or the usual one of its channel count when it names none.
    if (codec_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        api_.av_channel_layout_default(&layout_, channels);
    else if (api_.av_channel_layout_copy(&layout_, &codec_->ch_layout) < 0)
        throw Berr::Exception(Berr::OutOfMemory);
    SetUpResampler(codec_->sample_fmt);

    frame_ = LibavFramePtr(api_.av_frame_alloc(), LibavFrameCloser{&api_});
    packet_ = LibavPacketPtr(api_.av_packet_alloc(), LibavPacketCloser{&api_});
    if (!frame_ || !packet_) throw Berr::Exception(Berr::OutOfMemory);

    format_.Set(rate, channels, 0x20);
    // Lossless sound keeps its sample size through a conversion.
    format_.SetLossless(LosslessBits(*stream->codecpar));
    // Length: the container's duration, else the stream's; a file that states neither
    // cannot be placed on the timeline.
    const double seconds = LibavStatedSeconds(input_.get(), stream);
    // A file that states neither (written to a pipe, or cut at a frame) is decoded to its end
    // once and counted.
    length_ = seconds >= 0 ? int64_t(seconds * rate + 0.5) : CountFrames(path);
    if (length_ <= 0) throw Berr::Exception(Berr::NoAudio);
    // Stamps at least as fine as a sample place frames exactly; coarser ones (Matroska's
    // milliseconds) only to within a tick.
    fineStamps_ = double(timeBase_.num) / timeBase_.den <= 1.0 / rate;
    const bool ogg =
        input_->iformat && input_->iformat->name && std::strcmp(input_->iformat->name, "ogg") == 0;
    preroll_ =
        (ogg ? kOggPreroll : kMinPreroll) +
        (stream->codecpar->seek_preroll > 0 ? double(stream->codecpar->seek_preroll) / rate : 0.0);

    // Frame 0 is the first decoded sample: decode it now, which also proves that the sound
    // decodes, and take its time as the origin of seeks.
    const int64_t start = input_->start_time;
    origin_ = start == AV_NOPTS_VALUE ? 0.0 : double(start) * 1e-6;
    target_ = 0;
    position_ = -1;
    atOrigin_ = true;
    if (!Decode()) throw Berr::Exception(Berr::NoAudio);
}

int64_t File::CountFrames(const wchar_t* path) {
    LibavInputPtr input = OpenLibavInput(api_, path);
    const int index =
        api_.av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, stream_, -1, nullptr, 0);
    if (index < 0) return 0;
    LibavCodecPtr codec(api_.avcodec_alloc_context3(decoder_), LibavCodecCloser{&api_});
    LibavFramePtr frame(api_.av_frame_alloc(), LibavFrameCloser{&api_});
    LibavPacketPtr packet(api_.av_packet_alloc(), LibavPacketCloser{&api_});
    if (!codec || !frame || !packet) throw Berr::Exception(Berr::OutOfMemory);
    if (api_.avcodec_parameters_to_context(codec.get(), input->streams[index]->codecpar) < 0 ||
        api_.avcodec_open2(codec.get(), decoder_, nullptr) < 0)
        return 0;
    int64_t frames = 0;
    auto drain = [&] {
        while (api_.avcodec_receive_frame(codec.get(), frame.get()) == 0) {
            frames += frame->nb_samples;
            api_.av_frame_unref(frame.get());
        }
    };
    while (api_.av_read_frame(input.get(), packet.get()) >= 0) {
        // A packet the decoder refuses (a damaged frame) is skipped, as reading skips it.
        if (packet->stream_index == index &&
            api_.avcodec_send_packet(codec.get(), packet.get()) >= 0)
            drain();
        api_.av_packet_unref(packet.get());
    }
    api_.avcodec_send_packet(codec.get(), nullptr);
    drain();
    return frames;
}

void File::OpenDecoder() {
    codec_.reset();
    codec_ = OpenLibavDecoder(api_, decoder_, input_->streams[stream_]);
}

void File::SetUpResampler(AVSampleFormat input) {
    SwrContext* swr = nullptr;
    const int rate = codec_->sample_rate;
    if (api_.swr_alloc_set_opts2(&swr, &layout_, AV_SAMPLE_FMT_FLT, rate, &layout_, input, rate, 0,
                                 nullptr) < 0 ||
        !swr) {
        if (swr) api_.swr_free(&swr);
        throw Berr::Exception(Berr::CodecFailure);
    }
    resampler_ = LibavResamplerPtr(swr, LibavResamplerCloser{&api_});
    if (api_.swr_init(swr) < 0) throw Berr::Exception(Berr::CodecFailure);
    inputFormat_ = input;
}

int File::Read(float* buffer, int frames) {
    if (!input_) return -Berr::NotOpen;
    if (!buffer || frames <= 0) return 0;
    const int channels = format_.Channels();
    int delivered = 0;
    int result = Berr::Guard([&] {
        try {
            while (delivered < frames) {
                if (waiting_ == 0 && !Decode()) break;
                const int64_t n = std::min<int64_t>(frames - delivered, waiting_);
                std::memcpy(buffer + int64_t(delivered) * channels,
                            samples_.data() + cursor_ * channels, size_t(n * channels) * 4);
                delivered += int(n);
                cursor_ += n;
                waiting_ -= n;
            }
        } catch (const std::bad_alloc&) {
            throw Berr::Exception(Berr::OutOfMemory);
        }
        return 0;
    });
    return result != 0 ? -result : delivered;
}

bool File::Decode() {
    int errors = 0;
    LibavDecodeLoop loop{api_,    input_.get(),     codec_.get(), packet_.get(),
                         stream_, kMaxDecodeErrors, draining_};
    for (;;) {
        if (ended_) return false;
        if (loop.Next(frame_.get(), errors) != LibavDecodeLoop::Frame) {
            ended_ = true;
            return false;
        }
        const bool got = TakeFrame();
        api_.av_frame_unref(frame_.get());
        if (got) return true;
    }
}

bool File::TakeFrame() {
    AVFrame* frame = frame_.get();
    const int count = frame->nb_samples;
    if (count <= 0) return false;
    if (frame->ch_layout.nb_channels != format_.Channels() || frame->sample_rate != format_.Rate())
        throw Berr::Exception(Berr::FormatChanges);
    if (frame->format != inputFormat_) SetUpResampler(AVSampleFormat(frame->format));

    // Where this frame lies: counted on from the previous one, except for the first frame
    // after opening or seeking, which is placed by its time stamp.
    int64_t at = position_;
    const int64_t stamp = frame->best_effort_timestamp;
    // Before the target of a seek, a frame whose precise stamp lies half a frame or more away
    // from the count follows its stamp, so that packets the decoder drops right after the seek
    // do not shift the count (smaller differences are the container's rounding).
    if (at >= 0 && target_ >= 0 && stamp != AV_NOPTS_VALUE && fineStamps_) {
        const double seconds = double(stamp) * timeBase_.num / timeBase_.den;
        const int64_t stamped = std::llround((seconds - origin_) * format_.Rate());
        if (std::llabs(stamped - at) * 2 >= count) at = stamped;
    }
    if (at < 0) {
        if (atOrigin_) {
            // The first frame of the file defines frame 0.
            if (stamp != AV_NOPTS_VALUE) origin_ = double(stamp) * timeBase_.num / timeBase_.den;
            atOrigin_ = false;
            at = 0;
        } else if (stamp == AV_NOPTS_VALUE) {
            at = std::max<int64_t>(target_, 0);
        } else {
            const double seconds = double(stamp) * timeBase_.num / timeBase_.den;
            at = std::llround((seconds - origin_) * format_.Rate());
        }
        if (target_ >= 0 && at > target_ && position_ < 0) {
            // Landed past the target: go further back and decode forward again.
            if (seekTries_ < kSeekRetries) {
                ++seekTries_;
                const double back = preroll_ * std::pow(8.0, seekTries_);
                SeekDemuxer(origin_ + double(target_) / format_.Rate() - back,
                            seekTries_ == kSeekRetries);
                return false;
            }
            at = target_; // the file cannot go earlier: deliver from here
        }
    }
    position_ = at + count;

    const int channels = format_.Channels();
    if (samples_.size() < size_t(count) * size_t(channels))
        samples_.resize(size_t(count) * size_t(channels));
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(samples_.data())};
    const int converted = api_.swr_convert(
        resampler_.get(), out, count, const_cast<const uint8_t**>(frame->extended_data), count);
    if (converted < 0) throw Berr::Exception(Berr::CodecFailure);
    int64_t skip = 0;
    if (target_ >= 0) {
        skip = std::clamp<int64_t>(target_ - at, 0, converted);
        if (at + converted > target_) target_ = -1;
    }
    cursor_ = skip;
    waiting_ = converted - skip;
    return waiting_ > 0;
}

void File::SeekDemuxer(double seconds, bool fromStart) {
    AVFormatContext* input = input_.get();
    int result = -1;
    if (!fromStart && seconds > origin_) {
        const double ticks = seconds * timeBase_.den / timeBase_.num;
        const int64_t ts = int64_t(std::floor(std::min(ticks, 9e18)));
        result = api_.avformat_seek_file(input, stream_, INT64_MIN, ts, ts, 0);
        if (result < 0) result = api_.av_seek_frame(input, stream_, ts, AVSEEK_FLAG_BACKWARD);
    }
    // Before the first sample (or nothing earlier could be found): back to the beginning.
    if (result < 0)
        result = api_.avformat_seek_file(input, stream_, INT64_MIN, INT64_MIN, INT64_MIN, 0);
    if (result < 0) result = api_.av_seek_frame(input, stream_, 0, AVSEEK_FLAG_BYTE);
    if (result < 0) throw Berr::Exception(Berr::SeekError);
    // A new decoder rather than a flushed one: some keep overlap or dither state across a
    // flush, which would leak the old position into the first samples at the new one.
    OpenDecoder();
    draining_ = ended_ = false;
    position_ = -1;
    cursor_ = waiting_ = 0;
}

int File::Seek(int64_t frame) {
    if (!input_) return Berr::NotOpen;
    if (frame < 0) frame = 0;
    return Berr::Guard([&] {
        seekTries_ = 0;
        target_ = frame;
        SeekDemuxer(origin_ + double(frame) / format_.Rate() - preroll_, false);
        return 0;
    });
}

int File::CloseRead() {
    if (!input_) return Berr::NotOpen;
    Reset();
    return 0;
}

bool RegisterLibavAudioFormat() {
    return AttachBuiltInFormat(File::Entry());
}

} // namespace libav
