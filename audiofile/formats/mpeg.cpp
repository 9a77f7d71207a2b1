#include "audiofile/formats/mpeg.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>

#include "audiofile/acmcodec.h"
#include "audiofile/id3.h"
#include "audiofile/options.h"
#include "audiofile/registry.h"
#include "audiofile/samples.h"
#include "platform/acm/lame_enc/lame_enc.h"
#include "platform/acm/mpeg_driver.h"
#include "platform/base/text.h"
#include "platform/core/paths.h"
#include "platform/dl/dl.h"

using Text::FromUtf8;
using Text::ToUtf8;

namespace {

constexpr int kMpeg1Kbps[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr int kMpeg2Kbps[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
constexpr int kProbeBuffer = 163840;
constexpr int kSecondScanBuffer = 262144;
constexpr int kSeekPreroll = 4; // frames decoded before a seek target (bit reservoir, overlap)
constexpr int kLameWorkBuffer = 32768;

uint32_t Little32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t Big32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
void PutLittle32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

bool IsSync(const uint8_t* p) {
    return p[0] == 0xFF && (p[1] & 0xE0) == 0xE0;
}

// Header bits every frame of one stream shares: version, layer, protection, rate, and whether
// it is mono.
bool SameStream(const uint8_t* a, const uint8_t* b) {
    return IsSync(b) && (a[1] & 0xFE) == (b[1] & 0xFE) && (a[2] & 0x0C) == (b[2] & 0x0C) &&
           ((a[3] >> 6) == 3) == ((b[3] >> 6) == 3);
}

// The longest free-format frame: 640 kbit/s at 32 kHz, plus padding.
constexpr int kMaxFreeFrame = 2881;

// A layer III header at p, `avail` bytes readable from p, whose frame this module can place:
// with a bit rate from the table, or free format (index 0), whose length is the distance to the
// next free-format header of the same stream. `confirm` also asks that the header at the
// frame's computed length belongs to the same stream, so that a header-like pattern in leading
// junk is not taken for audio; a frame whose end lies beyond `avail` cannot be confirmed and
// is taken as it is.
bool FrameAt(const uint8_t* p, int64_t avail, MpegHeader& h, bool confirm) {
    if (avail < 4 || !IsSync(p) || ((p[1] >> 1) & 3) != 1) return false;
    const int bi = p[2] >> 4, ri = (p[2] >> 2) & 3;
    if (bi == 15 || ri == 3 || ((p[1] >> 3) & 3) == 1) return false;
    h = ParseMpegHeader(p);
    if (bi == 0) {
        const int64_t last = std::min<int64_t>(avail - 4, kMaxFreeFrame);
        for (int64_t d = 24; d <= last; ++d) {
            if (SameStream(p, p + d) && (p[d + 2] >> 4) == 0) {
                h.frameBytes = int(d);
                const int64_t base = d - (h.padding ? 1 : 0);
                h.bitrate = int(base * h.rate / (h.mpeg1 ? 144 : 72));
                return h.bitrate > 0;
            }
        }
        return false;
    }
    if (h.frameBytes <= 0 || h.bitrate <= 0) return false;
    if (!confirm || h.frameBytes + 4 > avail) return true;
    const uint8_t* next = p + h.frameBytes;
    if (SameStream(p, next) && (next[2] >> 4) != 15) return true;
    // A writer that got the padding bit wrong: the next header starts one byte early.
    return h.padding && SameStream(p, next - 1) && (next[1] >> 4) != 15;
}

const wchar_t* const kModeNames[4] = {L"stereo", L"joint stereo", L"dual channel", L"mono"};

// Clears pending floating-point exceptions and masks them all for every call into the encoder
// library; restores the caller's state on the way out.
class FpuExceptionMask {
public:
    FpuExceptionMask() { std::feholdexcept(&env_); }
    ~FpuExceptionMask() {
        std::feclearexcept(FE_ALL_EXCEPT);
        std::fesetenv(&env_);
    }
    FpuExceptionMask(const FpuExceptionMask&) = delete;
    FpuExceptionMask& operator=(const FpuExceptionMask&) = delete;

private:
    std::fenv_t env_;
};

// ---- The encoder library ---------------------------------------------------------------------

struct LameLibrary {
    std::mutex lock;
    Dl::Library library;
    bool loaded = false;
    std::wstring lastPath; // the library tried last (set first by tests)
};

LameLibrary& Lame() {
    static LameLibrary l;
    return l;
}

bool VersionPasses(Dl::Library& lib) {
    auto version = lib.Function<LameEnc::VersionFunc>("beVersion");
    if (!version) return false;
    LameEnc::Version v;
    {
        FpuExceptionMask mask;
        version(&v);
    }
    const double dll = v.dllMajor + v.dllMinor * 0.01;
    const double engine = v.engineMajor + v.engineMinor * 0.01;
    return dll + 0.001 > 1.32 && engine + 0.001 > 3.98;
}

// The MPEG layer III record the codec driver gets.
struct WaveRecord {
    Acm::WaveFormatEx wfx;
    uint8_t extra[12];
};
static_assert(sizeof(WaveRecord) == 30);

WaveRecord MpegWaveFormat(const MpegFormat& f) {
    WaveRecord r{};
    r.wfx.wFormatTag = Acm::TagMpegLayer3;
    r.wfx.nChannels = uint16_t(f.Channels());
    r.wfx.nSamplesPerSec = uint32_t(f.data.rate);
    r.wfx.nAvgBytesPerSec = uint32_t(f.data.bitRate / 8);
    r.wfx.nBlockAlign = 1;
    r.wfx.wBitsPerSample = 0;
    r.wfx.cbSize = 12;
    r.extra[0] = 1; // id
    r.extra[6] = 1; // block size
    r.extra[8] = 1; // frames per block
    return r;
}

// The byte range of the frames, without the damaged stretches between them: the decoder never
// meets bytes that only look like frames (a false frame header of another rate there stops
// it), and the first frame after a stretch follows on from the last one before it.
class MpegFrameReader : public CodecFileReader {
public:
    using CodecFileReader::CodecFileReader;

    // Stretches [begin, end) relative to the range start, in order.
    void SetHoles(std::vector<std::pair<int64_t, int64_t>> holes) { holes_ = std::move(holes); }

    bool Open() override {
        position_ = 0;
        return CodecFileReader::Open();
    }

    bool Seek(int64_t position) override {
        if (!CodecFileReader::Seek(position)) return false;
        position_ = position;
        return true;
    }

    int64_t Read(void* buffer, int64_t bytes) override {
        auto* out = static_cast<uint8_t*>(buffer);
        int64_t done = 0;
        while (done < bytes) {
            auto hole = std::find_if(holes_.begin(), holes_.end(),
                                     [&](const auto& h) { return h.second > position_; });
            if (hole != holes_.end() && hole->first <= position_) {
                if (!Seek(hole->second)) break;
                continue;
            }
            int64_t want = bytes - done;
            if (hole != holes_.end()) want = std::min(want, hole->first - position_);
            const int64_t got = CodecFileReader::Read(out + done, want);
            if (got <= 0) break;
            done += got;
            position_ += got;
            if (got < want) break;
        }
        return done;
    }

private:
    std::vector<std::pair<int64_t, int64_t>> holes_;
    int64_t position_ = 0; // relative to the range start
};

// Reads one byte range; the decoder positions it on frame boundaries. Frames lost to damage
// (bytes between two frames that hold none, in a stream whose frames are all alike long) are
// replaced by silence of their length, so every later frame keeps its time; the losses are
// handed to `losses`.
class MpegDecoder : public AcmDecoder {
public:
    MpegDecoder(MpegFrameReader* reader, const Acm::WaveFormatEx* record, AcmDriver* driver,
                std::wstring path, int64_t start, int64_t end, MpegFrameIndex index,
                std::function<void(int, int64_t, int64_t)> losses)
        : AcmDecoder(reader, record, driver), frames_(reader), path_(std::move(path)),
          start_(start), end_(end), index_(std::move(index)), losses_(std::move(losses)) {}

    // Where frames were lost, from the frame index (built when missing): (decoded frame
    // before which silence goes, its frames).
    void FindGaps() {
        if (gapsFound_) return;
        gapsFound_ = true;
        // The frame count of the info frame, when it was taken: the frames the data should hold.
        const int64_t stated = index_.stated >= 0 ? index_.stated
                               : index_.offsets.empty() && index_.infoFrames > 0
                                   ? index_.audioFrames
                                   : -1;
        if (index_.offsets.empty()) BuildMpegFrameIndex(path_.c_str(), start_, end_, index_);
        const size_t count = index_.offsets.size();
        std::vector<std::pair<int64_t, int64_t>> holes;
        for (const auto& [at, bytes] : index_.skips)
            if (at >= 0 && at < int64_t(count)) {
                const int64_t end = index_.offsets[size_t(at)] - start_;
                holes.emplace_back(end - bytes, end);
            }
        frames_->SetHoles(std::move(holes));
        if (count < 3 || index_.skips.empty()) return;
        int64_t skipped = 0;
        for (const auto& [at, bytes] : index_.skips)
            skipped += bytes;
        const double average =
            double(index_.offsets.back() - index_.offsets.front() - skipped) / double(count - 1);
        if (average <= 0) return;
        const int spf = index_.samplesPerFrame;
        // With a stated count, the frames missing from it are shared among the stretches by
        // their bytes (exact for one stretch, whatever the bit rate; none for foreign bytes
        // between whole frames); without, each stretch holds its bytes' worth of average frames.
        const int64_t missing =
            stated >= 0 ? std::max<int64_t>(0, stated - int64_t(count) + index_.infoFrames) : -1;
        // Frames of varying size (a variable bit rate) without a count: the average frame only
        // estimates what a stretch held, and the time after it is not sure.
        bool varying = false;
        if (missing < 0) {
            int64_t smallest = INT64_MAX, largest = 0;
            size_t nextSkip = 0;
            for (size_t i = 1 + size_t(index_.infoFrames); i < count; ++i) {
                while (nextSkip < index_.skips.size() && index_.skips[nextSkip].first < int64_t(i))
                    ++nextSkip;
                if (nextSkip < index_.skips.size() && index_.skips[nextSkip].first == int64_t(i))
                    continue; // the bytes before this frame hold damage
                const int64_t bytes = index_.offsets[i] - index_.offsets[i - 1];
                smallest = std::min(smallest, bytes);
                largest = std::max(largest, bytes);
            }
            varying = largest > smallest + 1;
        }
        int64_t shared = 0, bytesSeen = 0;
        for (const auto& [at, bytes] : index_.skips) {
            int64_t lost = 0;
            if (missing >= 0) {
                bytesSeen += bytes;
                const int64_t upTo = missing * bytesSeen / std::max<int64_t>(skipped, 1);
                lost = upTo - shared;
                shared = upTo;
            } else {
                lost = std::llround(double(bytes) / average);
            }
            // (Damage from the first audio frame on: the lost stretch starts the sound.)
            const int64_t frame = at - index_.infoFrames;
            if (lost > 0 && frame >= 0) {
                gaps_.emplace_back(frame * spf, lost * spf);
                unsure_.push_back(varying);
            }
        }
    }

    void Seek(int64_t frame) override {
        if (frame < 0) frame = 0;
        FindGaps();
        // The frame in the decoded stream (without the silences), and the silence still due
        // when the target lies inside one.
        int64_t decoded = frame;
        silence_ = 0;
        nextGap_ = 0;
        for (; nextGap_ < gaps_.size(); ++nextGap_) {
            const auto& [at, length] = gaps_[nextGap_];
            if (decoded < at) break;
            if (decoded < at + length) {
                silence_ = at + length - decoded;
                decoded = at;
                ++nextGap_;
                break;
            }
            decoded -= length;
        }
        out_ = frame;
        SeekDecoded(decoded);
    }

    void SetOutputLimit(int64_t frames) noexcept { outLimit_ = frames; }

    int Read(float* out, int frames) override {
        FindGaps();
        if (outLimit_ > 0) frames = int(std::clamp<int64_t>(outLimit_ - out_, 0, frames));
        int done = 0;
        while (done < frames) {
            if (silence_ > 0) {
                const int n = int(std::min<int64_t>(silence_, frames - done));
                std::fill_n(out + int64_t(done) * channels_, int64_t(n) * channels_, 0.0f);
                silence_ -= n;
                done += n;
                out_ += n;
                continue;
            }
            int want = frames - done;
            if (nextGap_ < gaps_.size())
                want = int(std::min<int64_t>(want, gaps_[nextGap_].first - decoded_));
            if (want <= 0) {
                // The decoded stream reached a lost stretch: its silence comes first.
                silence_ = gaps_[nextGap_].second;
                if (losses_) {
                    losses_(Bap::ReadLoss::Gap, out_, silence_);
                    if (unsure_[nextGap_]) losses_(Bap::ReadLoss::TimeUnsure, out_ + silence_, 0);
                }
                ++nextGap_;
                continue;
            }
            const int got = ReadDecoded(out + int64_t(done) * channels_, want);
            if (got <= 0) return done > 0 ? done : got;
            done += got;
            decoded_ += got;
            out_ += got;
        }
        return done;
    }

private:
    void SeekDecoded(int64_t frame) {
        const int spf = index_.samplesPerFrame;
        int64_t target = frame / spf;
        int64_t first = std::max<int64_t>(0, target - kSeekPreroll);
        int64_t pos = 0;
        if (first > 0) {
            const int64_t at = first + index_.infoFrames;
            if (at >= int64_t(index_.offsets.size())) {
                pos = end_ - start_;
                first = index_.audioFrames;
            } else {
                pos = index_.offsets[size_t(at)] - start_;
            }
        }
        reader_->Seek(pos);
        delivered_ = first * spf;
        pending_ = pendingOffset_ = inFill_ = 0;
        Restart();
        skip_ = frame - delivered_;
        decoded_ = frame;
    }

    int ReadDecoded(float* out, int frames) {
        while (skip_ > 0) {
            std::vector<float> scratch(size_t(std::min<int64_t>(skip_, 4096)) * size_t(channels_));
            const int got =
                AcmDecoder::Read(scratch.data(), int(scratch.size() / size_t(channels_)));
            if (got <= 0) {
                skip_ = 0;
                return 0;
            }
            skip_ -= got;
        }
        return AcmDecoder::Read(out, frames);
    }

    MpegFrameReader* frames_; // owned by the decoder's base
    std::wstring path_;
    int64_t start_, end_;
    MpegFrameIndex index_;
    std::function<void(int, int64_t, int64_t)> losses_;
    int64_t skip_ = 0;
    bool gapsFound_ = false;
    std::vector<std::pair<int64_t, int64_t>> gaps_; // (decoded frame, silent frames)
    std::vector<bool> unsure_;                      // for each gap: its length is an estimate
    size_t nextGap_ = 0;
    int64_t silence_ = 0; // silent frames due before the next decoded one
    int64_t decoded_ = 0; // decoded frames delivered (the stream without the silences)
    int64_t out_ = 0;     // frames delivered
    int64_t outLimit_ = 0;
};

// Writes through the file of the audio file object and closes it when finished.
class MpegCodecFileWriter : public CodecFileWriter {
public:
    explicit MpegCodecFileWriter(File* file) : CodecFileWriter(file), owner_(file) {}
    void Close() override { owner_->Close(); }

private:
    File* owner_;
};

class MpegEncoder : public SequentialEncoder {
public:
    MpegEncoder(CodecWriter* writer, const MpegFormat& format, std::wstring path)
        : SequentialEncoder(writer, format.Channels(), kLameWorkBuffer), format_(format),
          path_(std::move(path)) {}
    ~MpegEncoder() override {
        try {
            Close();
        } catch (...) {
        }
    }

    void Open() override {
        if (open_) throw Berr::Exception(Berr::NotOpen);
        if (!FindLameLibrary()) throw Berr::Exception(Berr::CodecFailure);
        Dl::Library& lib = Lame().library;
        init_ = lib.Function<LameEnc::InitStreamFunc>("beInitStream");
        encode_ = lib.Function<LameEnc::EncodeChunkFunc>("beEncodeChunk");
        deinit_ = lib.Function<LameEnc::DeinitStreamFunc>("beDeinitStream");
        close_ = lib.Function<LameEnc::CloseStreamFunc>("beCloseStream");
        vbrHeader_ = lib.Function<LameEnc::WriteVbrHeaderFunc>("beWriteVBRHeader");
        if (!init_ || !encode_ || !deinit_ || !close_) throw Berr::Exception(Berr::CodecFailure);
        const Mp3Settings& d = format_.data;
        const bool variable = (d.flags & MpegFormat::FlagVbr) && d.bitRate != d.maxBitRate;
        LameEnc::Config c;
        std::memset(&c, 0, sizeof c);
        c.kind = LameEnc::ConfigLame;
        c.lame.version = 1;
        c.lame.size = 327;
        c.lame.sampleRate = uint32_t(d.rate);
        c.lame.resampleRate = uint32_t(d.rate);
        c.lame.mode = d.channelMode;
        c.lame.kbps = uint32_t(d.bitRate / 1000);
        c.lame.maxKbps = uint32_t(d.maxBitRate / 1000);
        c.lame.preset = LibrarySettings().mp3VeryHighQuality ? 5 : 2;
        c.lame.mpegVersion = d.rate >= 32000 ? 1 : 0;
        c.lame.privateBit = d.headerFlags & 1;
        c.lame.crc = d.headerFlags & 2;
        c.lame.copyright = d.headerFlags & 4;
        c.lame.original = d.headerFlags & 8;
        c.lame.writeVbrHeader = variable;
        c.lame.enableVbr = variable;
        c.lame.vbrQuality = d.vbrQuality;
        uint32_t samples = 0, bufferBytes = 0;
        uint32_t r;
        {
            FpuExceptionMask mask;
            r = init_(&c, &samples, &bufferBytes, &stream_);
        }
        if (r != LameEnc::Ok) {
            if (d.rate < 32000) throw Berr::Exception(Berr::BadFormat);
            std::memset(&c, 0, sizeof c);
            c.kind = LameEnc::ConfigMp3;
            c.mp3.sampleRate = uint32_t(d.rate);
            c.mp3.mode = uint8_t(d.channelMode);
            c.mp3.kbps = uint16_t(d.bitRate / 1000);
            c.mp3.privateBit = d.headerFlags & 1;
            c.mp3.crc = d.headerFlags & 2;
            c.mp3.copyright = d.headerFlags & 4;
            c.mp3.original = d.headerFlags & 8;
            FpuExceptionMask mask;
            if (init_(&c, &samples, &bufferBytes, &stream_) != LameEnc::Ok)
                throw Berr::Exception(Berr::CodecFailure);
        }
        if (samples < 2) samples = 1152;
        framesPerChunk_ = int(samples) / channels_;
        const int estimate = ((d.bitRate * 288 / d.rate) + 1) / 2 + 1;
        outputSize_ = int(bufferBytes);
        if (outputSize_ < estimate * channels_ || outputSize_ > 16000) outputSize_ = 16000;
        flushed_ = false;
        Restart();
        SequentialEncoder::Open();
        open_ = true;
        variable_ = d.flags & MpegFormat::FlagVbr;
    }

    void Close() override {
        if (!open_) return;
        bool failed = false;
        try {
            Flush();
        } catch (const Berr::Exception&) {
            failed = true;
        }
        {
            FpuExceptionMask mask;
            close_(stream_);
            if (vbrHeader_ && variable_ && !path_.empty()) {
                writer_->Close();
                vbrHeader_(ToUtf8(path_).c_str());
            }
        }
        open_ = false;
        if (failed) throw Berr::Exception(Berr::CodecFailure);
    }

protected:
    void Convert(const uint8_t* in, uint8_t* out, int& inBytes, int& outBytes,
                 bool final) override {
        if (!open_) throw Berr::Exception(Berr::NotOpen);
        const int capacity = outBytes;
        int frames = inBytes / 4 / channels_;
        int consumed = 0, produced = 0;
        bool failed = false;
        {
            FpuExceptionMask mask;
            auto* src = reinterpret_cast<float*>(const_cast<uint8_t*>(in));
            while (frames > 0 && !failed) {
                const int n = std::min(frames, framesPerChunk_);
                auto* pcm = reinterpret_cast<int16_t*>(src);
                FloatToInt16(src, pcm, size_t(n) * size_t(channels_));
                uint32_t made = 0;
                if (encode_(stream_, uint32_t(n * channels_), pcm, out + produced, &made) !=
                    LameEnc::Ok) {
                    failed = true;
                    break;
                }
                src += n * channels_;
                consumed += n * channels_ * 4;
                produced += int(made);
                frames -= n;
                if (produced > capacity - outputSize_ - 2) break;
            }
            if (final && consumed == 0 && !flushed_ && !failed) {
                uint32_t made = 0;
                if (deinit_(stream_, out + produced, &made) != LameEnc::Ok)
                    failed = true;
                else
                    produced += int(made);
                flushed_ = true;
            }
        }
        if (failed) throw Berr::Exception(Berr::CodecFailure);
        inBytes = consumed;
        outBytes = produced;
    }

private:
    MpegFormat format_;
    std::wstring path_;
    LameEnc::InitStreamFunc init_ = nullptr;
    LameEnc::EncodeChunkFunc encode_ = nullptr;
    LameEnc::DeinitStreamFunc deinit_ = nullptr;
    LameEnc::CloseStreamFunc close_ = nullptr;
    LameEnc::WriteVbrHeaderFunc vbrHeader_ = nullptr;
    LameEnc::Stream stream_ = 0;
    int framesPerChunk_ = 1152;
    int outputSize_ = 16000;
    bool flushed_ = false;
    bool open_ = false;
    bool variable_ = false;
};

} // namespace

// ---- Frame headers -------------------------------------------------------------------------

MpegHeader ParseMpegHeader(const uint8_t p[4]) {
    MpegHeader h;
    const int version = (p[1] >> 3) & 3;
    static const int rates[4] = {44100, 48000, 32000, 0};
    h.rate = rates[(p[2] >> 2) & 3];
    h.mpeg1 = version == 3;
    if (version == 0)
        h.rate /= 4;
    else if (version != 3)
        h.rate /= 2;
    const int bi = p[2] >> 4;
    h.bitrate = bi < 15 ? (h.mpeg1 ? kMpeg1Kbps[bi] : kMpeg2Kbps[bi]) * 1000 : 0;
    h.channelMode = p[3] >> 6;
    h.padding = (p[2] >> 1) & 1;
    if (h.bitrate == 0 || h.rate == 0) return h;
    h.frameBytes = (h.mpeg1 ? 144 : 72) * h.bitrate / h.rate + (h.padding ? 1 : 0);
    return h;
}

int MpegBitrateForIndex(int rate, int index) {
    if (index < 1 || index > 14) return 0;
    return (rate >= 32000 ? kMpeg1Kbps[15 - index] : kMpeg2Kbps[15 - index]) * 1000;
}

int MpegHighestBitrate(int rate) {
    return rate >= 32000 ? 320000 : rate >= 16000 ? 160000 : 64000;
}

int ScanMpegFrames(const wchar_t* path, MpegFormat& format, int64_t* dataStart, int bufferBytes,
                   int wanted) {
    File file;
    if (!file.Open(path, File::ModeRead | File::ShareRead)) return 0;
    if (file.Size() <= 127) return 0;
    int64_t start = 0;
    try {
        if (SkipID3Tags(file))
            start = file.Seek(0, File::Current);
        else
            start = 0;
    } catch (const Berr::Exception&) {
        return 0;
    }
    file.Seek(start, File::Begin);
    std::vector<uint8_t> buf(size_t(std::max(bufferBytes, 128)));
    const int64_t got = file.Read(buf.data(), int64_t(buf.size()));
    if (got < 128) return 0;
    const int n = int(got);
    int pos = 0;
    if (std::memcmp(buf.data(), "RIFF", 4) == 0 && std::memcmp(&buf[8], "WAVE", 4) == 0 &&
        std::memcmp(&buf[12], "fmt ", 4) == 0) {
        // 64-bit so that a huge chunk length cannot wrap back into the buffer.
        const uint64_t skip = 20 + uint64_t(Little32(&buf[16]));
        if (skip >= uint64_t(n - 4)) return 0;
        pos = int(skip);
        start += int64_t(skip);
    }
    if (dataStart) *dataStart = start;
    int run = 0, changes = 0, lastBitrate = 0, highest = 0;
    int runRate = 0, runMode = -1;
    while ((wanted < 0 || run < wanted) && pos < n - 4) {
        int at = pos;
        MpegHeader h;
        // A frame right behind the one before continues the run; any other must be confirmed
        // by the header that follows it.
        const bool continuing = run > 0;
        while (at + 3 < n && !FrameAt(&buf[size_t(at)], n - at, h, !continuing || at != pos))
            ++at;
        if (at + 3 >= n) {
            if (wanted < 0) break;
            return 0;
        }
        if (run > 0 && h.rate == runRate && h.channelMode == runMode) {
            if (h.bitrate != lastBitrate) {
                lastBitrate = h.bitrate;
                if (++changes > 4) format.data.flags |= MpegFormat::FlagVbr;
            }
            if (h.bitrate > highest) {
                highest = h.bitrate;
                format.data.bitRate = format.data.maxBitRate = h.bitrate;
                format.data.rate = h.rate;
                format.data.channelMode = h.channelMode;
            }
            ++run;
        } else {
            if (run < 4) {
                changes = 0;
                lastBitrate = 0;
            }
            run = 1;
            runRate = h.rate;
            runMode = h.channelMode;
            highest = h.bitrate;
            format.data.bitRate = format.data.maxBitRate = h.bitrate;
            format.data.rate = h.rate;
            format.data.channelMode = h.channelMode;
        }
        int next = at + h.frameBytes;
        if (h.padding && next - 1 + 1 < n && next >= 1 && IsSync(&buf[size_t(next - 1)])) --next;
        pos = next;
    }
    if (wanted >= 0 && run < wanted) return 0;
    return run;
}

int64_t MpegInfoFrameCount(const uint8_t* f, int bytes, int64_t* streamBytes) {
    if (streamBytes) *streamBytes = -1;
    if (bytes < 4) return -1;
    const MpegHeader h = ParseMpegHeader(f);
    const bool mono = h.channelMode == 3;
    int side = h.mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    if (!(f[1] & 1)) side += 2; // CRC
    const int at = 4 + side;
    if (at + 12 <= bytes &&
        (std::memcmp(f + at, "Xing", 4) == 0 || std::memcmp(f + at, "Info", 4) == 0)) {
        const uint32_t flags = Big32(f + at + 4);
        const int bytesAt = at + ((flags & 1) ? 12 : 8);
        if (streamBytes && (flags & 2) && bytesAt + 4 <= bytes) *streamBytes = Big32(f + bytesAt);
        // An info frame without a count: the frames are counted.
        return (flags & 1) ? int64_t(Big32(f + at + 8)) : 0;
    }
    if (36 + 18 <= bytes && std::memcmp(f + 36, "VBRI", 4) == 0) {
        if (streamBytes) *streamBytes = Big32(f + 36 + 10);
        return int64_t(Big32(f + 36 + 14));
    }
    return -1;
}

// An info frame (Xing, Info or VBRI) at `p`, whose own tag confirms it where no frame follows
// it (damage right after it).
static bool InfoFrameAt(const uint8_t* p, int64_t avail, MpegHeader& h) {
    return FrameAt(p, avail, h, false) &&
           MpegInfoFrameCount(p, int(std::min<int64_t>(h.frameBytes, avail))) >= 0;
}

namespace {
// Whether the header at `pos` (the frame `h`), right where the frame before it ended, is a
// damaged one: its bit rate is neither the frame before's nor the next frame's, and the next
// frame's header lies where a frame of the bit rate before would end, its own frame ending
// where this header says this one does (a bit of the bit rate flipped: the frame would swallow
// the next one whole). Such a header is no frame: its sound is lost, the next frame is read
// where its header is. The stream's first frame (at `start`) has no frame before: there the
// next frame's header lies where a frame of any bit rate of the stream would end.
template <class BytesAt>
bool SpansNextFrame(int64_t pos, const MpegHeader& h, int64_t expected, int64_t start,
                    const MpegFrameIndex& index, BytesAt& bytesAt) {
    const bool first = index.offsets.empty() && pos == start;
    // (The frame before may be the info frame, of the stream's bit rate in a constant one.)
    if (!first && (pos != expected || index.offsets.empty())) return false;
    const uint8_t* here = bytesAt(pos, 4);
    if (!here) return false;
    const uint8_t head[4] = {here[0], here[1], here[2], here[3]};
    // Whether the next frame's header lies `before` bytes on (give or take its padding byte).
    const auto landsOnNext = [&](int64_t before) {
        if (std::llabs(before - h.frameBytes) <= 1) return false;
        for (const int64_t shift : {int64_t(0), int64_t(-1), int64_t(1)}) {
            const int64_t next = pos + before + shift;
            const uint8_t* p = next + 4 <= pos + h.frameBytes ? bytesAt(next, 4) : nullptr;
            if (!p || !SameStream(head, p)) continue;
            const MpegHeader n = ParseMpegHeader(p);
            if (n.frameBytes <= 0 || n.bitrate == h.bitrate ||
                next + n.frameBytes != pos + h.frameBytes)
                continue;
            // (The header after both agrees with the stream too.)
            const uint8_t* after = bytesAt(pos + h.frameBytes, 4);
            return after && SameStream(head, after);
        }
        return false;
    };
    if (!first) return landsOnNext(pos - index.offsets.back());
    for (int bits = 1; bits < 15; ++bits) {
        const uint8_t other[4] = {head[0], head[1], uint8_t((head[2] & 0x0D) | bits << 4), head[3]};
        const MpegHeader o = ParseMpegHeader(other);
        if (o.frameBytes > 0 && landsOnNext(o.frameBytes)) return true;
    }
    return false;
}
} // namespace

bool BuildMpegFrameIndex(const wchar_t* path, int64_t start, int64_t end, MpegFrameIndex& index) {
    File file;
    if (!file.Open(path, File::ModeRead | File::ShareRead)) return false;
    index.offsets.clear();
    index.skips.clear();
    index.infoFrames = 0;
    constexpr int64_t kChunk = 1 << 20;
    std::vector<uint8_t> buf;
    int64_t bufStart = 0;
    auto bytesAt = [&](int64_t at, int64_t count) -> const uint8_t* {
        if (at + count > end) return nullptr;
        if (at < bufStart || at + count > bufStart + int64_t(buf.size())) {
            bufStart = at;
            buf.resize(size_t(std::min(kChunk, end - at)));
            file.Seek(at, File::Begin);
            const int64_t got = file.Read(buf.data(), int64_t(buf.size()));
            buf.resize(size_t(std::max<int64_t>(got, 0)));
            if (got < count) return nullptr;
        }
        return buf.data() + (at - bufStart);
    };
    int rate = 0;
    bool mpeg1 = true;
    int64_t pos = start;
    int64_t expected = -1; // where the frame after the last one taken starts
    while (pos + 4 <= end) {
        const int64_t avail = std::min<int64_t>(end - pos, kMaxFreeFrame + 8);
        const uint8_t* p = bytesAt(pos, avail);
        if (!p) break;
        MpegHeader h;
        if ((FrameAt(p, avail, h, pos != expected) || (rate == 0 && InfoFrameAt(p, avail, h))) &&
            (rate == 0 || h.rate == rate) && pos + h.frameBytes <= end &&
            !SpansNextFrame(pos, h, expected, start, index, bytesAt)) {
            if (rate == 0) {
                rate = h.rate;
                mpeg1 = h.mpeg1;
                if (MpegInfoFrameCount(p, int(std::min<int64_t>(h.frameBytes, avail))) >= 0)
                    index.infoFrames = 1;
            }
            if (expected >= 0 && pos > expected)
                index.skips.emplace_back(int64_t(index.offsets.size()), pos - expected);
            index.offsets.push_back(pos);
            pos += h.frameBytes;
            expected = pos;
        } else if (pos == start && expected < 0 && h.frameBytes > 0 &&
                   SpansNextFrame(pos, h, expected, start, index, bytesAt)) {
            // (A first frame whose header swallows the next: its bytes are a lost frame.)
            expected = pos++;
        } else {
            ++pos; // junk between frames or a trailing tag: look for the next frame
        }
    }
    index.samplesPerFrame = mpeg1 ? 1152 : 576;
    index.audioFrames = std::max<int64_t>(0, int64_t(index.offsets.size()) - index.infoFrames);
    return !index.offsets.empty();
}

// ---- MpegFormat ----------------------------------------------------------------------------

int MpegFormat::SetChannels(int n) {
    if (acmIndex != 0) return Berr::NotSupported;
    if (n == 1) {
        data.channelMode = 3;
        return 0;
    }
    if (n == 2) {
        if (data.channelMode == 3) data.channelMode = LibrarySettings().mp3JointStereo ? 1 : 0;
        return 0;
    }
    return Berr::NotSupported;
}

namespace {

// The bit rate written at `rate` nearest to `bitRate` (the higher of two as near); `bitRate`
// itself when it is written there.
int NearestMpegBitrate(int rate, double bitRate) {
    int best = 0;
    for (int index = 1; index <= 14; ++index) {
        const int b = MpegBitrateForIndex(rate, index);
        if (b > MpegHighestBitrate(rate)) continue;
        if (best == 0 || std::abs(b - bitRate) < std::abs(best - bitRate)) best = b;
    }
    return best;
}

} // namespace

int MpegFormat::SetRate(int r) {
    if (acmIndex != 0) return Berr::NotSupported;
    for (int base : {44100, 48000, 32000})
        for (int div : {1, 2, 4})
            if (r == base / div) {
                // Each MPEG version has bit rates of its own (MPEG-1 32-320 kbps, the lower
                // rates 8-160, of which 8-12 kHz write 8-64), and a bit rate the new rate lacks
                // would be written as another one. A bit rate written at the new rate stays.
                // One that is not: within a version, the nearest written (at most the highest);
                // across versions, the nearest to the bits each sample got before, so a higher
                // bit rate never becomes a lower one than a lower bit rate would.
                const bool sameVersion = (data.rate >= 32000) == (r >= 32000);
                const double scale = sameVersion || data.rate <= 0 ? 1.0 : double(r) / data.rate;
                for (int* b : {&data.bitRate, &data.maxBitRate})
                    if (*b > 0 && NearestMpegBitrate(r, *b) != *b)
                        *b = NearestMpegBitrate(r, *b * scale);
                data.rate = r;
                return 0;
            }
    return Berr::NotSupported;
}

int MpegFormat::BitsPerSecond() const {
    return Vbr() ? int((int64_t(data.bitRate) + data.maxBitRate) / 2) : data.bitRate;
}

bool MpegFormat::Equals(const Bap::Format* other) const {
    if (!other || !Bap::SameFamily(other->Name(), FamilyName)) return false;
    auto* o = dynamic_cast<const MpegFormat*>(other);
    return o && o->data.bitRate == data.bitRate && o->data.rate == data.rate &&
           o->data.channelMode == data.channelMode && o->data.maxBitRate == data.maxBitRate &&
           o->data.vbrQuality == data.vbrQuality;
}

const wchar_t* MpegFormat::Description() const {
    std::wstring source;
    if (!fromFile) source = acmIndex != 0 ? L" (ACM)" : L" (LAME)";
    const int mode = std::clamp(data.channelMode, 0, 3);
    description_ = L"Layer-3" + source + L", " + std::to_wstring(data.rate) + L" Hz, " +
                   std::to_wstring(BitsPerSecond() / 1000) + L" kbps, " + kModeNames[mode];
    if (Vbr()) description_ += L", VBR";
    return description_.c_str();
}

MpegFormatList::MpegFormatList(std::vector<std::unique_ptr<MpegFormat>> items)
    : items_(std::move(items)) {
    count = int(items_.size());
}

Bap::Format* MpegFormatList::Item(int index) const {
    if (index < 0 || index >= count) return nullptr;
    return items_[size_t(index)].get();
}

// ---- Codec driver formats ------------------------------------------------------------------

void AddAcmMpegFormats(std::vector<std::unique_ptr<MpegFormat>>& list) {
    try {
        MpegAcmDriver driver;
        Acm::FormatTagDetails tag;
        tag.dwFormatTag = Acm::TagMpegLayer3;
        if (driver.FormatTagDetails(&tag, Acm::FormatTagDetailsTag) != Acm::NoError) return;
        for (uint32_t i = 0; i < tag.cFormats; ++i) {
            WaveRecord r{};
            Acm::FormatDetails d;
            d.dwFormatIndex = i;
            d.dwFormatTag = Acm::TagMpegLayer3;
            d.pwfx = &r.wfx;
            d.cbwfx = sizeof r;
            if (driver.FormatDetails(&d, Acm::FormatDetailsIndex) != Acm::NoError) break;
            auto f = std::make_unique<MpegFormat>();
            f->data.bitRate = f->data.maxBitRate = int(r.wfx.nAvgBytesPerSec * 8);
            f->data.rate = int(r.wfx.nSamplesPerSec);
            f->data.channelMode = r.wfx.nChannels == 1 ? 3 : 1;
            if (f->data.rate == 44100 && f->data.bitRate == 192000)
                f->data.flags |= MpegFormat::FlagPreferred;
            f->acmIndex = int(i) + 1;
            list.push_back(std::move(f));
        }
    } catch (...) {
    }
}

int MpegAcmFormatIndex(const MpegFormat& format) {
    if (format.Vbr() || !format.fromFile) return 0;
    std::vector<std::unique_ptr<MpegFormat>> list;
    AddAcmMpegFormats(list);
    for (const auto& f : list)
        if (f->data.bitRate == format.BitsPerSecond() && f->data.rate == format.Rate() &&
            f->Channels() == format.Channels())
            return f->acmIndex;
    return 0;
}

bool MpegAcmFormatDetails(Acm::WaveFormatEx* out, int index) {
    if (index <= 0 || !out) return false;
    try {
        MpegAcmDriver driver;
        Acm::FormatDetails d;
        d.dwFormatIndex = uint32_t(index - 1);
        d.dwFormatTag = Acm::TagMpegLayer3;
        d.pwfx = out;
        d.cbwfx = 32;
        return driver.FormatDetails(&d, Acm::FormatDetailsIndex) == Acm::NoError;
    } catch (...) {
        return false;
    }
}

// ---- The encoder library -------------------------------------------------------------------

void SetLameLibraryPath(const std::wstring& path) {
    LameLibrary& l = Lame();
    std::lock_guard g(l.lock);
    l.lastPath = path;
}

bool FindLameLibrary() {
    LameLibrary& l = Lame();
    std::lock_guard g(l.lock);
    if (l.loaded) return true;
    const std::wstring name = FromUtf8(LameEnc::LibraryName);
    // The places, in order: the last path tried (at first the one set for tests), beside the
    // program, the system's library folders (the loader's own search, never the working
    // folder), the user's own data folder. The first library that loads is the one: when its
    // versions fail, it is unloaded and there is none.
    std::vector<std::wstring> files;
    if (!l.lastPath.empty()) files.push_back(l.lastPath);
    try {
        files.push_back(Platform::ProgramFolder() + name);
    } catch (...) {
    }
    files.push_back(name);
    if (const std::wstring data = Platform::DataHome(); !data.empty())
        files.push_back(data + L"Clipmere/" + name);
    for (const std::wstring& f : files) {
        const bool path = f.find(L'/') != std::wstring::npos;
        if (path ? (f[0] == L'/' && l.library.OpenFile(f)) : l.library.OpenByName(f)) {
            l.lastPath = f;
            if (VersionPasses(l.library)) return l.loaded = true;
            l.library.Close();
            return false;
        }
    }
    return false;
}

// ---- Mpeg ----------------------------------------------------------------------------------

const FormatEntry& Mpeg::Entry() {
    static const FormatEntry entry{EntryName, L"mp3", EntryFlags, Probe, NewAudioFile<Mpeg>};
    return entry;
}

bool Mpeg::Probe(const wchar_t* path, const uint8_t* head, int count, const wchar_t* extension) {
    const std::wstring ext = extension ? extension : L"";
    if (ext != L".mp3") {
        if (!ext.empty()) return false;
        if (head && count >= 3 && std::memcmp(head, "ID3", 3) == 0) return false;
    }
    MpegFormat scratch;
    if (ScanMpegFrames(path, scratch, nullptr, kProbeBuffer, 2) < 2) return false;
    const WaveRecord r = MpegWaveFormat(scratch);
    return AcmCanDecode(&r.wfx);
}

Mpeg::~Mpeg() {
    CloseRead();
    CloseWrite();
}

bool Mpeg::EndsInsideFrame(const MpegFrameIndex& index, int64_t size) {
    if (index.offsets.empty()) return false;
    // The bytes after the last whole frame: a frame header whose frame runs past the end is a
    // cut; nothing, a tag or junk is a whole end.
    uint8_t head[4];
    file_.Seek(index.offsets.back(), File::Begin);
    if (file_.Read(head, 4) != 4) return false;
    MpegHeader h;
    if (!FrameAt(head, 4, h, false)) return false;
    const int64_t after = index.offsets.back() + h.frameBytes;
    if (after >= size) return false;
    const uint8_t last[4] = {head[0], head[1], head[2], head[3]};
    file_.Seek(after, File::Begin);
    const int64_t got = file_.Read(head, std::min<int64_t>(4, size - after));
    // (Fewer bytes than a header after the last frame, as the stream's headers begin: the
    // next header cut off.)
    if (got < 4)
        return got > 0 && head[0] == 0xFF && (got < 2 || (head[1] & 0xFE) == (last[1] & 0xFE));
    return FrameAt(head, 4, h, false) && after + h.frameBytes > size;
}

namespace {
// Whether the layer III frame `f` (`bytes` long) holds no coded sound: every granule of every
// channel codes no bits (an encoder's frame of digital silence, which may repeat the frame
// before it byte for byte in a whole file).
bool SilentFrame(const uint8_t* f, int64_t bytes) {
    const MpegHeader h = ParseMpegHeader(f);
    const bool mono = h.channelMode == 3;
    const int channels = mono ? 1 : 2, granules = h.mpeg1 ? 2 : 1;
    int64_t bit = (4 + ((f[1] & 1) ? 0 : 2)) * 8;
    // main_data_begin, the private bits and (MPEG-1) the scale factor selection.
    bit += h.mpeg1 ? 9 + (mono ? 5 : 3) + 4 * channels : 8 + (mono ? 1 : 2);
    const int perChannel = h.mpeg1 ? 59 : 63;
    for (int i = 0; i < granules * channels; ++i, bit += perChannel) {
        if ((bit + 12 + 7) / 8 > bytes) return false;
        int length = 0;
        for (int b = 0; b < 12; ++b)
            length = length << 1 | ((f[(bit + b) / 8] >> (7 - (bit + b) % 8)) & 1);
        if (length != 0) return false;
    }
    return true;
}
} // namespace

std::vector<int64_t> Mpeg::RepeatedFrames(const MpegFrameIndex& index, int64_t most, bool& unsure) {
    // (Frames of digital silence may repeat each other in a whole file, and leaving out any of
    // a run of them gives the same sound: frames that hold sound are taken first, only as many
    // as the count exceeds.)
    std::vector<int64_t> found, silent;
    std::vector<uint8_t> a, b;
    const size_t count = index.offsets.size();
    const int64_t end = file_.Size();
    for (size_t i = size_t(index.infoFrames) + 1; i < count; ++i) {
        const int64_t size = index.offsets[i] - index.offsets[i - 1];
        // (The frame's own size: up to the next frame, or the file's end for the last.)
        const int64_t next = (i + 1 < count ? index.offsets[i + 1] : end) - index.offsets[i];
        if (size <= 0 || next < size ||
            std::any_of(index.skips.begin(), index.skips.end(),
                        [&](const auto& k) { return k.first == int64_t(i); }))
            continue;
        a.resize(size_t(size));
        b.resize(size_t(size));
        file_.Seek(index.offsets[i - 1], File::Begin);
        if (file_.Read(a.data(), size) != size || file_.Read(b.data(), size) != size) continue;
        if (a == b) (SilentFrame(a.data(), size) ? silent : found).push_back(int64_t(i));
    }
    // (Silent frames taken from one run of several: which run held the frame twice, nothing
    // shows, and the sound between the runs may lie a frame off.)
    const size_t audible = found.size();
    found.insert(found.end(), silent.begin(), silent.end());
    if (int64_t(found.size()) > most) found.resize(size_t(most));
    unsure = false;
    for (size_t j = 1; j < silent.size() && found.size() > audible; ++j)
        unsure = unsure || silent[j] != silent[j - 1] + 1;
    std::sort(found.begin(), found.end());
    return found;
}

void Mpeg::OpenFile(const wchar_t* path) {
    const FileCloser closer = OpenToScan(path);
    MpegFormat format;
    int64_t start = 0;
    if (ScanMpegFrames(path, format, &start, kProbeBuffer, 2) < 2)
        throw Berr::Exception(Berr::NoReader);
    const int64_t size = file_.Size();
    const int64_t dataLength = size - start;
    if (dataLength < 128) throw Berr::Exception(Berr::NoAudio);
    MpegFormat second;
    if (ScanMpegFrames(path, second, nullptr, kSecondScanBuffer, -1) > 6 &&
        second.data.bitRate >= format.data.bitRate)
        format = second;
    if (format.data.channelMode < 0 || format.data.channelMode > 3 || format.data.rate < 8000 ||
        format.data.rate > 48000)
        throw Berr::Exception(Berr::Damaged);
    if (metadata_) {
        file_.Seek(0, File::Begin);
        ReadID3Tags(file_, metadata_);
    }
    // The exact length: the frame count of a Xing/Info or VBRI header, else counting the frames.
    MpegFrameIndex index;
    int64_t audioFrames = -1;
    bool repeatsPossible = false;
    // A cut-off file's info frame: the frames it held whole, said when reading ends short.
    int64_t statedAudio = -1;
    {
        std::vector<uint8_t> first(4096);
        file_.Seek(start, File::Begin);
        const int64_t got = file_.Read(first.data(), int64_t(first.size()));
        for (int64_t i = 0; i + 4 <= got; ++i) {
            MpegHeader h;
            if (FrameAt(&first[size_t(i)], got - i, h, true) ||
                InfoFrameAt(&first[size_t(i)], got - i, h)) {
                int64_t infoBytes = -1;
                audioFrames = MpegInfoFrameCount(
                    &first[size_t(i)], int(std::min<int64_t>(got - i, h.frameBytes)), &infoBytes);
                index.samplesPerFrame = h.SamplesPerFrame();
                if (audioFrames >= 0) index.infoFrames = 1;
                // A count of 0, one the data cannot hold even in the smallest frames, or a
                // byte count beyond the file (a cut-off file, or bytes deleted: a whole frame
                // deleted is the one trace) says nothing: the frames are
                // counted instead.
                const int64_t smallest = h.mpeg1 ? 144 * 32000 / h.rate : 72 * 8000 / h.rate;
                const int64_t room = size - start - i;
                if (infoBytes > room && audioFrames > 0) statedAudio = audioFrames;
                // More bytes than the info frame states, by a frame or more beside a tag: the
                // frames are walked, and frames the file holds twice are found.
                if (audioFrames > 0 && infoBytes > 0 && room - infoBytes >= smallest) {
                    // (Less an ID3v1 tag at the end.)
                    uint8_t tag[3] = {};
                    const int64_t back = file_.Seek(0, File::Current);
                    file_.Seek(size - 128, File::Begin);
                    const bool tagged =
                        size >= 128 && file_.Read(tag, 3) == 3 && std::memcmp(tag, "TAG", 3) == 0;
                    file_.Seek(back, File::Begin);
                    repeatsPossible = room - infoBytes - (tagged ? 128 : 0) >= smallest;
                }
                if (audioFrames == 0 || audioFrames > room / std::max<int64_t>(smallest, 1) ||
                    infoBytes > room) {
                    audioFrames = -1;
                    index.infoFrames = 0;
                }
                break;
            }
        }
    }
    if (audioFrames < 0) {
        BuildMpegFrameIndex(path, start, size, index);
        audioFrames = index.audioFrames;
        // A file that states no length whose end cuts its last frame: where the data ends is
        // said.
        cutEnd_ = statedAudio < 0 && EndsInsideFrame(index, size);
        // Frames lost to damage between the frames found play as silence of their length (each
        // stretch its bytes' worth of average frames, as reading counts them): the length
        // holds them.
        if (statedAudio < 0 && index.offsets.size() >= 3 && !index.skips.empty()) {
            int64_t skipped = 0, lost = 0;
            for (const auto& [at, bytes] : index.skips)
                skipped += bytes;
            const double average = double(index.offsets.back() - index.offsets.front() - skipped) /
                                   double(index.offsets.size() - 1);
            for (const auto& [at, bytes] : index.skips)
                if (average > 0 && at - index.infoFrames >= 0)
                    lost += std::llround(double(bytes) / average);
            audioFrames += lost;
        }
        // Fewer frames than the info frame states, with damage inside the data and a whole
        // last frame: bytes are missing inside it (deleted, not cut off), and the frames
        // missing lie where the walk had to search, so the rest keeps its time.
        if (statedAudio > audioFrames && !index.skips.empty() && !EndsInsideFrame(index, size)) {
            index.stated = statedAudio;
            audioFrames = statedAudio;
            statedAudio = -1;
        }
    } else if (repeatsPossible) {
        const int64_t stated = audioFrames;
        MpegFrameIndex walked;
        if (BuildMpegFrameIndex(path, start, size, walked) && walked.infoFrames == 1 &&
            walked.audioFrames > stated) {
            // Frames that repeat the frame before them byte for byte, as many as the count
            // exceeds the info frame's (a frame the file holds twice), are left out: their
            // bytes are skipped like damaged ones, and nothing is missing from the count.
            bool unsure = false;
            std::vector<int64_t> repeated =
                RepeatedFrames(walked, walked.audioFrames - stated, unsure);
            if (unsure && !repeated.empty())
                AddLoss(Bap::ReadLoss::TimeUnsure, (repeated.front() - 1) * walked.samplesPerFrame,
                        0);
            if (!repeated.empty()) {
                for (auto it = repeated.rbegin(); it != repeated.rend(); ++it) {
                    const size_t at = size_t(*it);
                    const int64_t bytes = walked.offsets[at] - walked.offsets[at - 1];
                    walked.offsets.erase(walked.offsets.begin() + std::ptrdiff_t(at));
                    // (A skip before the frame now at `at`, lengthened by these bytes.)
                    bool merged = false;
                    for (auto& [frame, skipped] : walked.skips) {
                        if (frame > int64_t(at)) --frame;
                        if (frame == int64_t(at)) {
                            skipped += bytes;
                            merged = true;
                        }
                    }
                    if (!merged) {
                        auto place =
                            std::find_if(walked.skips.begin(), walked.skips.end(),
                                         [&](const auto& k) { return k.first > int64_t(at); });
                        walked.skips.insert(place, {int64_t(at), bytes});
                    }
                    AddLoss(Bap::ReadLoss::Repeated, (int64_t(at) - 1) * walked.samplesPerFrame,
                            walked.samplesPerFrame);
                }
                walked.audioFrames = int64_t(walked.offsets.size()) - walked.infoFrames;
                walked.stated = stated;
                index = std::move(walked);
            }
        }
        index.audioFrames = audioFrames;
    } else {
        index.audioFrames = audioFrames;
    }
    const int64_t length = audioFrames * index.samplesPerFrame;
    if (length <= 0) throw Berr::Exception(Berr::NoAudio);
    if (statedAudio > audioFrames) {
        statedFrames_ = statedAudio * index.samplesPerFrame;
        // Frames found back to back, the last one whole, fewer than the info frame counts:
        // whole frames deleted leave no trace (frames alike long hold nothing that says which
        // came before), so they may be missing anywhere, or the file was cut between frames.
        missingAnywhere_ = index.skips.empty() && !EndsInsideFrame(index, size);
    }
    format.data.flags |= MpegFormat::FlagsFromFile;
    format.fromFile = true;
    settings_ = format;

    AcmDriver* driver = nullptr;
    try {
        driver = new MpegAcmDriver;
    } catch (const Berr::Exception&) {
        driver = nullptr;
    }
    const WaveRecord r = MpegWaveFormat(format);
    auto dec = std::make_unique<MpegDecoder>(
        new MpegFrameReader(path, start, dataLength), &r.wfx, driver, path, start, size,
        std::move(index),
        [this](int kind, int64_t frame, int64_t frames) { AddLoss(kind, frame, frames); });
    // The decoded frames stop at the stated length, and so do they with the silences.
    dec->SetFrameLimit(length);
    dec->SetOutputLimit(length);
    dec->Open();
    decoder_ = std::move(dec);
    dataOffset_ = start;
    length_ = length;
}

int Mpeg::Open(const wchar_t* path, intptr_t) {
    cutEnd_ = false;
    return OpenGuarded([&] { OpenFile(path); });
}

int Mpeg::Read(float* buffer, int frames) {
    const int got = BXAudio::Read(buffer, frames);
    if (cutEnd_ && !endReported_ && frames > 0 && (got == 0 || (got > 0 && readAt_ >= length_))) {
        endReported_ = true;
        AddLoss(Bap::ReadLoss::CutEnd, readAt_, 0);
    }
    return got;
}

int Mpeg::Create(const wchar_t* path, const Bap::Format* format) {
    if (encoder_) return Berr::NotOpen;
    if (!format || !Bap::SameFamily(format->Name(), MpegFormat::FamilyName)) return Berr::BadFormat;
    auto* mf = dynamic_cast<const MpegFormat*>(format);
    if (!mf || mf->data.rate == 0 || mf->data.bitRate < 100) return Berr::BadFormat;
    // A bit rate above what the rate's MPEG version writes would be written as another one.
    if (std::max(mf->data.bitRate, mf->data.maxBitRate) > MpegHighestBitrate(mf->data.rate))
        return Berr::BadFormat;
    write_ = *mf;
    file_.Close();
    file_.SetThrowing(false);
    if (!file_.Create(path, File::ModeRead | File::ModeWrite)) return Berr::CreateFailed;
    file_.SetThrowing(true);
    framesWritten_ = 0;
    tagLengthPosition_ = 0;
    writePath_ = path;
    const int code = Berr::Guard([&] {
        CreateFile(path);
        return 0;
    });
    if (code != 0) {
        encoder_.reset();
        file_.CloseAndRemoveCreated();
    }
    return code;
}

void Mpeg::CreateFile(const wchar_t* path) {
    FpuExceptionMask mask;
    if (metadata_) {
        int64_t lengthAt = 0;
        const int written = WriteID3Tags(file_, metadata_, &lengthAt);
        if (written <= 0) {
            file_.Seek(0, File::Begin);
            tagLengthPosition_ = 0;
        } else {
            tagLengthPosition_ = lengthAt;
        }
    }
    std::unique_ptr<AudioEncoder> enc;
    if (write_.acmIndex == 0 && FindLameLibrary()) {
        enc = std::make_unique<MpegEncoder>(new MpegCodecFileWriter(&file_), write_, path);
    } else {
        // A format of the encoder library (not read from a file) has no driver format standing
        // for it: without the library it cannot be written.
        const int index = write_.acmIndex != 0 ? write_.acmIndex : MpegAcmFormatIndex(write_);
        // The driver is told of 32 bytes: room for the layer III record and two to spare.
        struct {
            WaveRecord record;
            uint8_t spare[2];
        } details{};
        static_assert(sizeof details >= 32);
        if (!MpegAcmFormatDetails(&details.record.wfx, index))
            throw Berr::Exception(Berr::CodecFailure);
        enc = NewAcmEncoder(new CodecFileWriter(&file_), &details.record.wfx, new MpegAcmDriver);
    }
    enc->Open();
    encoder_ = std::move(enc);
}

int Mpeg::CloseWrite() {
    if (!encoder_) return Berr::NotOpen;
    if (tagLengthPosition_ > 0 && write_.data.rate > 0) {
        Berr::Guard([&] {
            const int64_t back = file_.Seek(0, File::Current);
            file_.Seek(tagLengthPosition_, File::Begin);
            WriteID3LengthFrame(file_, double(framesWritten_) / write_.data.rate);
            file_.Seek(back, File::Begin);
            return 0;
        });
    }
    tagLengthPosition_ = 0;
    return AudioBase::CloseWrite();
}

Bap::FormatList* Mpeg::NewFormatList() {
    const bool lame = FindLameLibrary();
    std::vector<std::unique_ptr<MpegFormat>> list;
    // MPEG-1, MPEG-2, MPEG-2.5; rate indexes 48000, 44100, 32000; bit rates high to low.
    for (uint8_t version : {uint8_t(3), uint8_t(2), uint8_t(0)})
        for (int ri : {1, 0, 2})
            for (int bi = 14; bi >= 1; --bi)
                for (bool stereo : {true, false}) {
                    const uint8_t head[4] = {0xFF, uint8_t(0xE0 | version << 3 | 1 << 1),
                                             uint8_t(bi << 4 | ri << 2), 0};
                    const MpegHeader h = ParseMpegHeader(head);
                    if (h.bitrate > MpegHighestBitrate(h.rate)) continue; // not written
                    auto f = std::make_unique<MpegFormat>();
                    f->data.bitRate = f->data.maxBitRate = h.bitrate;
                    f->data.rate = h.rate;
                    f->data.channelMode = stereo ? (LibrarySettings().mp3JointStereo ? 1 : 0) : 3;
                    if (lame && h.rate == 44100 && h.bitrate == 192000)
                        f->data.flags |= MpegFormat::FlagPreferred;
                    list.push_back(std::move(f));
                }
    const size_t lameCount = list.size();
    AddAcmMpegFormats(list);
    if (lame)
        for (size_t i = lameCount; i < list.size(); ++i)
            list[i]->data.flags &= ~MpegFormat::FlagPreferred;
    std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) {
        const bool aa = a->acmIndex != 0, ba = b->acmIndex != 0;
        if (aa != ba) return lame ? !aa : aa;
        if (a->Rate() != b->Rate()) return a->Rate() > b->Rate();
        if (a->BitsPerSecond() != b->BitsPerSecond())
            return a->BitsPerSecond() > b->BitsPerSecond();
        return a->Channels() > b->Channels();
    });
    return new (std::nothrow) MpegFormatList(std::move(list));
}

Bbase::Page* Mpeg::CreatePage() {
    if (!page_) page_ = NewMP3Page(this, &page_, settings_.data);
    return page_;
}

bool Mpeg::SaveSettings(Bbase::SettingsStream* stream) {
    uint8_t blob[36];
    const Mp3Settings& d = settings_.data;
    const int values[9] = {2,       d.rate,        d.bitRate,     d.maxBitRate,      d.vbrQuality,
                           d.flags, d.channelMode, d.headerFlags, settings_.acmIndex};
    for (int i = 0; i < 9; ++i)
        PutLittle32(blob + 4 * i, uint32_t(values[i]));
    Bbase::TransferOrThrow(stream, blob, 36);
    return true;
}

bool Mpeg::LoadSettings(Bbase::SettingsStream* stream) {
    uint8_t blob[32];
    Bbase::TransferOrThrow(stream, blob, 4);
    const uint32_t version = Little32(blob);
    if (version != 1 && version != 2) return false;
    const int bytes = version == 1 ? 28 : 32;
    Bbase::TransferOrThrow(stream, blob, bytes);
    Mp3Settings& d = settings_.data;
    auto at = [&](int i) { return int(Little32(blob + 4 * i)); };
    d.rate = at(0);
    d.bitRate = at(1);
    d.maxBitRate = at(2);
    d.vbrQuality = at(3);
    d.flags = at(4);
    d.channelMode = at(5);
    d.headerFlags = at(6);
    settings_.acmIndex = version == 2 ? at(7) : 0;
    if (page_) UpdatePageControls(page_);
    return true;
}

bool RegisterMpegAudioFormat() {
    return AttachBuiltInFormat(Mpeg::Entry());
}
