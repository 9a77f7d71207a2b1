#include "plugins/vorbis/vorbis_plugin.h"

#include "audiofile/plugin/oggpages.h"
#include "platform/base/text.h"
#include "plugins/frame/frame.h"

#include <algorithm>
#include <cfenv>
#include <ctime>
#include <memory>
#include <new>
#include <random>
#include <sys/types.h>

namespace Vorbis {

namespace {

// The codec may leave floating-point exception flags raised; the host must not see them.
struct ClearFpuFlags {
    ~ClearFpuFlags() { std::feclearexcept(FE_ALL_EXCEPT); }
};

// Frames handed to the encoder per step, so that a large write does not grow its buffers.
constexpr int EncodeChunk = 4096;

// A Vorbis stream of 3 to 8 channels stores them as front left, centre, front right, then the
// surrounds with the LFE last; the rest of the program (Wave, FLAC) has front left, front right,
// centre, LFE, surrounds. For each output channel, the stream channel it is taken from.
int StreamChannel(int channels, int c) {
    static constexpr int kOrder[6][8] = {
        {0, 2, 1},                // L C R
        {0, 1, 2, 3},             // FL FR RL RR (already the same)
        {0, 2, 1, 3, 4},          // FL C FR RL RR
        {0, 2, 1, 5, 3, 4},       // FL C FR RL RR LFE
        {0, 2, 1, 6, 5, 3, 4},    // FL C FR SL SR RC LFE
        {0, 2, 1, 7, 5, 6, 3, 4}, // FL C FR SL SR RL RR LFE
    };
    return channels >= 3 && channels <= 8 ? kOrder[channels - 3][c] : c;
}

// The file the decoder reads, with the pages of links that repeat an earlier link's serial
// number renumbered (the decoder would take the two links for one stream).
struct Source {
    std::FILE* file = nullptr;
    std::vector<Bap::OggRenumbered> renumbered;
};

size_t ReadCallback(void* buffer, size_t size, size_t count, void* source) {
    auto* s = static_cast<Source*>(source);
    const off_t from = s->renumbered.empty() ? 0 : ftello(s->file);
    const size_t got = std::fread(buffer, size, count, s->file);
    if (!s->renumbered.empty() && from >= 0)
        Bap::LayRenumbered(s->renumbered, int64_t(from), static_cast<uint8_t*>(buffer), got * size);
    return got;
}

// Whole 64-bit offsets: files above 2 GB seek correctly.
int SeekCallback(void* source, ogg_int64_t offset, int whence) {
    return fseeko(static_cast<Source*>(source)->file, static_cast<off_t>(offset), whence);
}

int CloseCallback(void* source) {
    std::unique_ptr<Source> s(static_cast<Source*>(source));
    return std::fclose(s->file);
}

long TellCallback(void* source) {
    return static_cast<long>(ftello(static_cast<Source*>(source)->file));
}

int OpenErrorCode(int error) {
    switch (error) {
    case OV_EVERSION:
        return Berr::BadFormat;
    case OV_ENOTVORBIS:
        return Berr::NoReader;
    case OV_EREAD:
        return Berr::ReadError;
    default:
        return Berr::Damaged;
    }
}

} // namespace

VorbisFile::~VorbisFile() {
    if (out_) CloseWrite();
    if (reading_) CloseRead();
}

int VorbisFile::Open(const wchar_t* path, intptr_t) {
    ClearFpuFlags clearFlags;
    return Berr::Guard([&] {
        if (!path) return int{Berr::NotFound};
        if (reading_) CloseRead();
        return OpenDecoder(path);
    });
}

int VorbisFile::OpenDecoder(const wchar_t* path) {
    std::FILE* file = Plugin::OpenFile(path, "rb");
    if (!file) return Berr::NotFound;
    auto source = std::make_unique<Source>();
    source->file = file;
    try {
        source->renumbered = Bap::RenumberRepeatedLinks(file);
    } catch (...) {
        std::fclose(file);
        throw;
    }
    if (::fseeko(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        return Berr::ReadError;
    }
    const ov_callbacks callbacks{ReadCallback, SeekCallback, CloseCallback, TellCallback};
    const int error = api_.ov_open_callbacks(source.get(), &decoder_, nullptr, 0, callbacks);
    if (error != 0) {
        // A failed open leaves the source with us.
        std::fclose(file);
        return OpenErrorCode(error);
    }
    source.release(); // the decoder closes it
    reading_ = true;
    if (!api_.ov_seekable(&decoder_)) {
        CloseRead();
        return int{Berr::SeekError};
    }
    const vorbis_info* first = api_.ov_info(&decoder_, 0);
    if (!first) {
        CloseRead();
        return int{Berr::Damaged};
    }
    readFormat_ = VorbisFormat();
    readFormat_.channels = first->channels;
    readFormat_.rate = static_cast<int>(first->rate);
    const long average = api_.ov_bitrate(&decoder_, -1);
    readFormat_.bitrate =
        average > 0 ? static_cast<int>(std::min<long>(average, 0x7FFFFFFF)) : 128000;
    readFormat_.quality = NoQuality;
    readFormat_.SetFlags(readFormat_.Flags() | 0x8);
    const ogg_int64_t total = api_.ov_pcm_total(&decoder_, -1);
    length_ = total > 0 ? total : 0;
    // Whole pages lost before the first page of sound: the decoder counts from the first page
    // it found, which the stream places at its granule position; the stretch before it is
    // silent, so the rest keeps its time. A stream without its closing page was cut off.
    const Bap::OggEnds ends = Bap::WalkOggEnds(Text::ToUtf8(path).c_str());
    lead_ = 0;
    cutOff_ = ends.found && !ends.closed;
    if (ends.found && ends.lostPages > 0 && decoder_.pcmlengths && length_ > 0) {
        const int64_t begin = decoder_.pcmlengths[0];
        if (begin > 0 && begin <= int64_t(readFormat_.rate) * 10 * ends.lostPages) lead_ = begin;
    }
    length_ += lead_;
    // Headers and no sound: a stream whose pages of sound are missing, or cut or damaged
    // before its first whole one, is damaged (its length, 0, would read as nothing at all);
    // one that closes right after its headers holds no sound.
    if (length_ <= 0) {
        CloseRead();
        return ends.found && ends.closed ? int{Berr::NoAudio} : int{Berr::Damaged};
    }
    // Opening a chained file can leave the decoder inside a later link; start from frame 0.
    if (length_ > 0 && api_.ov_pcm_seek(&decoder_, 0) != 0) {
        CloseRead();
        return int{Berr::SeekError};
    }
    position_ = 0;
    ResetQueue();
    queueEnd_ = lead_;
    silence_ = lead_;
    leadFrom_ = lead_ > 0 ? 0 : -1;
    endReported_ = false;

    int result = 0;
    const long streams = api_.ov_streams(&decoder_);
    for (long i = 1; i < streams; ++i) {
        const vorbis_info* link = api_.ov_info(&decoder_, static_cast<int>(i));
        if (!link || link->channels != first->channels || link->rate != first->rate) {
            result = Berr::FormatChanges; // the file stays open, as a reader may still want it
            break;
        }
    }
    if (metadata_) ReadComments();
    return result;
}

int VorbisFile::Read(float* buffer, int frames) {
    ClearFpuFlags clearFlags;
    if (!reading_) return -Berr::NotOpen;
    if (!buffer || frames <= 0) return 0;
    const int64_t left = std::max<int64_t>(0, length_ - position_);
    const int wanted = static_cast<int>(std::min<int64_t>(frames, left));
    const int channels = readFormat_.channels;
    int done = 0;
    try {
        while (done < wanted) {
            float* out = buffer + static_cast<size_t>(done) * static_cast<size_t>(channels);
            if (silence_ > 0) {
                if (leadFrom_ >= 0) {
                    AddLoss(Bap::ReadLoss::Gap, leadFrom_, silence_);
                    leadFrom_ = -1;
                }
                const int n = static_cast<int>(std::min<int64_t>(silence_, wanted - done));
                std::fill(out, out + static_cast<size_t>(n) * channels, 0.0f);
                silence_ -= n;
                done += n;
                continue;
            }
            const size_t queued = queue_.size() / static_cast<size_t>(channels) - queueAt_;
            if (holeAt_ < 0 && queued > 0) {
                const int n = static_cast<int>(std::min<size_t>(queued, size_t(wanted - done)));
                const float* from = queue_.data() + queueAt_ * static_cast<size_t>(channels);
                std::copy(from, from + static_cast<size_t>(n) * channels, out);
                queueAt_ += static_cast<size_t>(n);
                done += n;
                continue;
            }
            if (!DecodeMore()) {
                if (holeAt_ >= 0) {
                    // The end came before a position placed the frames after a hole: they end
                    // the stream, as the last page's position says.
                    const int64_t held =
                        static_cast<int64_t>(queue_.size() / static_cast<size_t>(channels));
                    const int64_t gap = length_ - held - holeAt_;
                    if (gap > 0) {
                        silence_ = gap;
                        AddLoss(Bap::ReadLoss::Gap, holeAt_, gap);
                    }
                    queueEnd_ = holeAt_ + std::max<int64_t>(gap, 0) + held;
                    holeAt_ = -1;
                    continue;
                }
                if (!endReported_ && position_ + done < length_) {
                    endReported_ = true;
                    if (cutOff_)
                        AddLoss(Bap::ReadLoss::CutEnd, position_ + done, 0);
                    else
                        AddLoss(Bap::ReadLoss::EarlyEnd, position_ + done,
                                length_ - position_ - done);
                }
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        return -Berr::OutOfMemory;
    }
    position_ += done;
    if (cutOff_ && !endReported_ && position_ >= length_) {
        endReported_ = true;
        AddLoss(Bap::ReadLoss::CutEnd, position_, 0);
    }
    return done;
}

void VorbisFile::ResetQueue() {
    queue_.clear();
    queueAt_ = 0;
    silence_ = 0;
    holeAt_ = -1;
    ended_ = false;
}

bool VorbisFile::DecodeMore() {
    const int channels = readFormat_.channels;
    // Frames after a hole wait at most this long for a position (pages hold far less).
    const size_t holdLimit = static_cast<size_t>(readFormat_.rate) * 30;
    int holes = 0;
    while (!ended_) {
        float** pcm = nullptr;
        int link = 0;
        const ogg_int64_t before = api_.ov_pcm_tell(&decoder_);
        const long got = api_.ov_read_float(&decoder_, &pcm, 4096, &link);
        if (got == OV_HOLE) {
            if (++holes > 100000) break;
            // The hole starts where the frames queued so far end; frames decoded after an
            // earlier hole that no position placed yet fall into the same stretch.
            if (holeAt_ < 0) holeAt_ = queueEnd_;
            queue_.clear();
            queueAt_ = 0;
            continue;
        }
        if (got <= 0) break;
        const int n = static_cast<int>(got);
        if (holeAt_ < 0 && queueAt_ * channels >= queue_.size()) {
            queue_.clear();
            queueAt_ = 0;
        }
        if (holeAt_ < 0) queueEnd_ += n;
        // A file whose links differ opened with code 10 but stays readable: take the
        // channels both layouts have and leave the others silent.
        const vorbis_info* info = api_.ov_info(&decoder_, link);
        const int have = info ? std::min(info->channels, channels) : 0;
        const bool sameLayout = info && info->channels == channels;
        const size_t base = queue_.size();
        queue_.resize(base + static_cast<size_t>(n) * channels);
        float* out = queue_.data() + base;
        if (channels == 1 && have == 1) {
            std::copy(pcm[0], pcm[0] + n, out);
        } else {
            for (int c = 0; c < channels; ++c) {
                const float* in = sameLayout ? pcm[StreamChannel(channels, c)]
                                  : c < have ? pcm[c]
                                             : nullptr;
                for (int i = 0; i < n; ++i)
                    out[static_cast<size_t>(i) * channels + c] = in ? in[i] : 0.0f;
            }
        }
        if (holeAt_ >= 0) {
            // The decoder counts on through a hole until a page's granule position sets its
            // count right; the jump is the length of what was lost, and the frames decoded
            // since the hole follow it.
            const int64_t jump = int64_t(api_.ov_pcm_tell(&decoder_)) - (int64_t(before) + n);
            const size_t held = queue_.size() / channels;
            if (jump > 0) {
                const int64_t room = std::max<int64_t>(0, length_ - holeAt_ - int64_t(held));
                silence_ = std::min(jump, room);
                AddLoss(Bap::ReadLoss::Gap, holeAt_, silence_);
                queueEnd_ = holeAt_ + silence_ + int64_t(held);
                holeAt_ = -1;
            } else if (jump < 0) {
                const size_t drop = std::min(held, static_cast<size_t>(-jump));
                queueAt_ = drop;
                queueEnd_ = holeAt_ + int64_t(held - drop);
                holeAt_ = -1;
            } else if (held > holdLimit) {
                queueEnd_ = holeAt_ + int64_t(held);
                holeAt_ = -1; // no position came: nothing is known to be lost
            }
        }
        return true;
    }
    ended_ = true;
    return false;
}

int VorbisFile::Seek(int64_t frame) {
    if (!reading_) return Berr::NotOpen;
    ResetQueue();
    leadFrom_ = -1;
    if (frame < lead_) {
        // Inside a lost start: its silence up to the first frame decoded.
        if (api_.ov_pcm_seek(&decoder_, 0) != 0) return Berr::SeekError;
        position_ = frame < 0 ? 0 : frame;
        silence_ = lead_ - position_;
        leadFrom_ = position_;
        queueEnd_ = lead_;
        return 0;
    }
    if (api_.ov_pcm_seek(&decoder_, frame - lead_) != 0) return Berr::SeekError;
    position_ = queueEnd_ = frame;
    return 0;
}

int VorbisFile::CloseRead() {
    if (!reading_) return Berr::NotOpen;
    api_.ov_clear(&decoder_); // closes the file through the close callback
    decoder_ = OggVorbis_File{};
    reading_ = false;
    length_ = 0;
    position_ = 0;
    return 0;
}

Bap::FormatList* VorbisFile::NewFormatList() {
    return new (std::nothrow) VorbisList(api_);
}

Bap::Format* VorbisFile::NewFormat() {
    return readFormat_.Clone();
}

int VorbisFile::Create(const wchar_t* path, const Bap::Format* format) {
    ClearFpuFlags clearFlags;
    if (out_) return Berr::NotOpen;
    if (!format || format->Name() != OggName) return Berr::BadFormat;
    const auto* vorbis = dynamic_cast<const VorbisFormat*>(format);
    if (!vorbis || vorbis->rate == 0) return Berr::BadFormat;
    if (!path) return Berr::CreateFailed;
    writeFormat_.channels = vorbis->channels;
    writeFormat_.rate = vorbis->rate;
    writeFormat_.bitrate = vorbis->bitrate;
    writeFormat_.SetFlags(vorbis->Flags());
    writeFormat_.quality = vorbis->quality;
    // A format chosen by quality aims at the nominal rate the encoder gives that quality at
    // this rate and channel count (the same rate the format list shows for it), so the rate
    // and channels of a format may change without leaving the encoder's range.
    if (writeFormat_.quality > NoQuality) {
        vorbis_info trial;
        api_.vorbis_info_init(&trial);
        if (api_.vorbis_encode_init_vbr(&trial, writeFormat_.channels, writeFormat_.rate,
                                        writeFormat_.quality) == 0 &&
            trial.bitrate_nominal > 0)
            writeFormat_.bitrate = static_cast<int>(trial.bitrate_nominal);
        api_.vorbis_info_clear(&trial);
    }

    api_.vorbis_info_init(&info_);
    api_.vorbis_comment_init(&comment_);
    auto fail = [&](int code) {
        api_.vorbis_comment_clear(&comment_);
        api_.vorbis_info_clear(&info_);
        if (out_) {
            std::fclose(out_);
            out_ = nullptr;
            Plugin::RemoveFile(outPath_);
        }
        outPath_.clear();
        return code;
    };
    // Managed set-up at the nominal rate, then management off: the encoder aims at the rate
    // without hard limits.
    if (api_.vorbis_encode_setup_managed(&info_, writeFormat_.channels, writeFormat_.rate, -1,
                                         writeFormat_.bitrate, -1) != 0 ||
        api_.vorbis_encode_ctl(&info_, OV_ECTL_RATEMANAGE2_SET, nullptr) != 0 ||
        api_.vorbis_encode_setup_init(&info_) != 0)
        return fail(Berr::CodecFailure);

    outPath_ = Text::ToUtf8(path);
    out_ = std::fopen(outPath_.c_str(), "wb");
    if (!out_) {
        outPath_.clear();
        return fail(Berr::CreateFailed);
    }
    if (metadata_) {
        try {
            FillComments();
        } catch (...) {
            return fail(Berr::WriteError);
        }
    }

    api_.vorbis_analysis_init(&dsp_, &info_);
    api_.vorbis_block_init(&dsp_, &block_);
    // The stream's serial number: the first value (0 to 32767) of a generator seeded with the
    // time. A generator of its own: the C library's one is shared with every other thread.
    std::minstd_rand0 random(static_cast<std::minstd_rand0::result_type>(std::time(nullptr)));
    api_.ogg_stream_init(&stream_, static_cast<int>(random() % 32768));
    writeError_ = 0;
    written_ = 0;
    if (!FlushHeaders()) {
        EndWriting();
        Plugin::RemoveFile(outPath_);
        outPath_.clear();
        return Berr::WriteError;
    }
    return 0;
}

bool VorbisFile::FlushHeaders() {
    ogg_packet identification, comments, setup;
    if (api_.vorbis_analysis_headerout(&dsp_, &comment_, &identification, &comments, &setup) != 0)
        return false;
    api_.ogg_stream_packetin(&stream_, &identification);
    api_.ogg_stream_packetin(&stream_, &comments);
    api_.ogg_stream_packetin(&stream_, &setup);
    // The headers end on a page of their own, so audio starts on a fresh page.
    ogg_page page;
    while (api_.ogg_stream_flush(&stream_, &page) != 0)
        if (!WritePage(page)) return false;
    return true;
}

bool VorbisFile::WritePage(const ogg_page& page) {
    const auto header = static_cast<size_t>(page.header_len);
    const auto body = static_cast<size_t>(page.body_len);
    return std::fwrite(page.header, 1, header, out_) == header &&
           std::fwrite(page.body, 1, body, out_) == body;
}

bool VorbisFile::DrainEncoder() {
    while (api_.vorbis_analysis_blockout(&dsp_, &block_) == 1) {
        api_.vorbis_analysis(&block_, nullptr);
        api_.vorbis_bitrate_addblock(&block_);
        ogg_packet packet;
        while (api_.vorbis_bitrate_flushpacket(&dsp_, &packet) == 1) {
            api_.ogg_stream_packetin(&stream_, &packet);
            ogg_page page;
            while (api_.ogg_stream_pageout(&stream_, &page) != 0) {
                if (!WritePage(page)) return false;
                if (api_.ogg_page_eos(&page)) break;
            }
        }
    }
    return true;
}

int VorbisFile::Write(const float* buffer, int frames) {
    ClearFpuFlags clearFlags;
    if (!out_) return Berr::NotOpen;
    if (writeError_) return writeError_;
    if (!buffer || frames <= 0) return 0; // zero frames would signal the end of the stream
    const int channels = writeFormat_.channels;
    int done = 0;
    while (done < frames) {
        const int n = std::min(EncodeChunk, frames - done);
        float** in = api_.vorbis_analysis_buffer(&dsp_, n);
        if (!in) return writeError_ = Berr::OutOfMemory;
        const float* src = buffer + static_cast<size_t>(done) * static_cast<size_t>(channels);
        if (channels == 1) {
            std::copy(src, src + n, in[0]);
        } else {
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c)
                    in[c][i] = src[static_cast<size_t>(i) * channels + c];
        }
        if (api_.vorbis_analysis_wrote(&dsp_, n) != 0) return writeError_ = Berr::WriteError;
        if (!DrainEncoder()) return writeError_ = Berr::WriteError;
        done += n;
    }
    written_ += frames;
    return 0;
}

int VorbisFile::CloseWrite() {
    ClearFpuFlags clearFlags;
    if (!out_) return Berr::NotOpen;
    int result = writeError_;
    if (result == 0) {
        if (api_.vorbis_analysis_wrote(&dsp_, 0) != 0 || !DrainEncoder()) result = Berr::WriteError;
    }
    if (!EndWriting() && result == 0) result = Berr::CloseFailed;
    // A file that could not be completed is useless to everyone: take it away.
    if (result != 0) Plugin::RemoveFile(outPath_);
    outPath_.clear();
    writeError_ = 0;
    written_ = 0;
    return result;
}

bool VorbisFile::EndWriting() {
    api_.ogg_stream_clear(&stream_);
    api_.vorbis_block_clear(&block_);
    api_.vorbis_dsp_clear(&dsp_);
    api_.vorbis_comment_clear(&comment_);
    api_.vorbis_info_clear(&info_);
    const bool flushed = std::fflush(out_) == 0;
    const bool closed = std::fclose(out_) == 0;
    out_ = nullptr;
    return flushed && closed;
}

} // namespace Vorbis
