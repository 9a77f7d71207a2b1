/*
 * Reads and writes FLAC streams through libFLAC, with interleaved float samples on the caller's
 * side. Reading is pulled by Read, which steps the decoder; libFLAC calls back for bytes, metadata
 * and errors, and hands over decoded blocks through OnWrite, which leaves one block in samples_
 * for Read to copy out. Callbacks cannot return an error code, so they leave it in pending_ for
 * Open or Read to report. Writing runs Create, Write, then CloseWrite, which completes the header.
 * Frame numbers are checked on the raw bytes and again on decoded frames, to find missing,
 * repeated or swapped sound.
 */
#include "plugins/flac/flac_plugin.h"

#include "platform/base/text.h"
#include "plugins/frame/frame.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <sys/types.h>

namespace Flac {

namespace {

// Room for one largest block at the most channels. Both directions depend on it: OnWrite refuses a
// decoded block of more than BlockFrames, and Write cuts its input into pieces no longer than
// that.
constexpr size_t SampleBufferSize = size_t{BlockFrames} * MaxChannels;

// Sample rates at which the encoder keeps to the streamable subset.
bool IsSubsetRate(int rate) {
    // A rate outside this list, 88200 for example, makes Create switch libFLAC's subset
    // restriction off before the encoder is initialised.
    for (int r : {8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000})
        if (r == rate) return true;
    return false;
}

// The first sample of the frame whose header starts `h` (`n` bytes), checked by the header's
// own CRC-8: the sample number of a stream of varying blocks, or the frame number times the
// block size (`block`, or the frame's own, which `own` gets); -1 where `h` holds no frame
// header (or not all of it).
int64_t FrameHeaderSample(const uint8_t* h, size_t n, int64_t block, int64_t& own) {
    own = 0;
    // Six bytes is the shortest header: four fixed, one of number, one of CRC. The sync code fills
    // the first byte and the top of the second, whose lowest bit tells varying from fixed blocks
    // and so is masked out. The other tests turn away reserved or invalid codes for block size,
    // rate and channels, and a reserved bit that must be zero.
    if (n < 6 || h[0] != 0xFF || (h[1] & 0xFE) != 0xF8 || (h[2] >> 4) == 0 || (h[2] & 0x0F) == 15 ||
        (h[3] >> 4) > 10 || (h[3] & 0x01))
        return -1;
    size_t at = 4;
    const uint8_t lead = h[at++];
    int more = 0;
    // The number is coded in the manner of UTF-8: the ones that follow the lead byte's top bit
    // count the bytes to come. 0xC2 gives one more byte, 0xFE gives six; 0x80 (a continuation
    // byte) and 0xFF are refused.
    if (lead >= 0x80) {
        while (more < 7 && ((lead << (more + 1)) & 0x80))
            ++more;
        if (more == 0 || more > 6) return -1;
    }
    if (at + size_t(more) > n) return -1;
    // The mask keeps the lead byte's payload, and each continuation byte adds six bits. For 0xC2
    // 0x80, the lead gives 0xC2 & 0x1F = 2, then 2 << 6 | 0 = 128.
    int64_t number = lead >= 0x80 ? lead & (0x3F >> more) : lead;
    for (int i = 0; i < more; ++i) {
        if ((h[at] & 0xC0) != 0x80) return -1;
        number = number << 6 | (h[at++] & 0x3F);
    }
    const int code = h[2] >> 4, rate = h[2] & 0x0F;
    // Block size codes: 1 is 192, 2 to 5 are 576 to 4608 by doubling, and 8 to 15 are 256 to 32768
    // by doubling.
    if (code == 1)
        own = 192;
    else if (code >= 2 && code <= 5)
        own = int64_t(576) << (code - 2);
    else if (code >= 8)
        own = int64_t(256) << (code - 8);
    // Codes 6 and 7 put the size less one after the number, in one or two bytes: 0x0F 0xFF reads
    // as 4095 and means 4096.
    if (code == 6 || code == 7) {
        if (at + size_t(code - 5) > n) return -1;
        own = (code == 6 ? int64_t(h[at]) : int64_t(h[at]) << 8 | h[at + 1]) + 1;
        at += size_t(code - 5);
    }
    // A rate stored in the header's own bytes is only stepped over, though the CRC still covers
    // it. This may carry the index past the data, which the next test catches before the CRC byte
    // is read.
    if (rate >= 12) at += rate == 12 ? 1 : 2;
    if (at >= n) return -1;
    // CRC-8 with polynomial 0x07, starting at zero, over the bytes before the CRC byte. It weeds
    // out most of the audio data that happens to look like a sync code.
    uint8_t crc = 0;
    for (size_t i = 0; i < at; ++i) {
        crc ^= h[i];
        for (int k = 0; k < 8; ++k)
            crc = uint8_t((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    if (crc != h[at]) return -1;
    if (h[1] & 1) return number;
    // The stream's block size comes before the frame's own, because the last frame of a fixed
    // stream may be shorter. Frame 10 in blocks of 4096 starts at 40960, even if it holds just 100
    // samples itself.
    const int64_t size = block > 0 ? block : own;
    return size > 0 ? number * size : -1;
}

// The first sample of the last frame whose header the file's last MiB holds (-1: none found).
int64_t LastFrameSample(std::FILE* in, int64_t block) {
    struct stat info {};
    if (!in || fstat(fileno(in), &info) != 0 || info.st_size <= 0) return -1;
    const int64_t size = int64_t(info.st_size);
    // Files shorter than a MiB are taken whole, from offset 0.
    const int64_t from = std::max<int64_t>(0, size - (int64_t(1) << 20));
    std::vector<uint8_t> tail(size_t(size - from));
    // The decoder reads through this same handle and has already consumed the metadata, so the
    // position is put back whether or not the read succeeded. Otherwise decoding would go on from
    // the wrong place.
    const off_t back = ftello(in);
    const bool got = fseeko(in, off_t(from), SEEK_SET) == 0 &&
                     std::fread(tail.data(), 1, tail.size(), in) == tail.size();
    fseeko(in, back, SEEK_SET);
    if (!got) return -1;
    int64_t own = 0;
    // Searched from the end backwards, so the first header that passes is the last one in the
    // file.
    for (size_t i = tail.size(); i-- > 0;)
        if (const int64_t sample = FrameHeaderSample(&tail[i], tail.size() - i, block, own);
            sample >= 0)
            return sample;
    return -1;
}

// Frames a header's number may lie ahead of the next one's place and still be taken for a
// header (the numbers of bytes that only look like one lie anywhere).
constexpr int64_t kWatchedFrames = 64;

} // namespace

AFile::~AFile() {
    // Closing here completes a file still being written, so its last frames and final STREAMINFO
    // are written even when the caller never called CloseWrite.
    if (encoder_) CloseWrite();
    if (decoder_) CloseRead();
}

int AFile::Init(Bap::Metadata* metadata, Bap::Host* host) {
    metadata_ = metadata;
    host_ = host;
    cues_ = nullptr;
    if (metadata) {
        auto* item = metadata->Get(Bap::MetaKey::CueList, 0);
        // The static cast checks nothing itself, so the kind is tested first. With no cue list,
        // cues_ stays null and OpenDecoder does not ask the decoder for application blocks.
        if (item && item->Kind() == Bap::MetadataKind::CueList)
            cues_ = static_cast<Bap::MetadataCueList*>(item);
    }
    return 0;
}

// ---- Reading ---------------------------------------------------------------------------------

int AFile::Open(const wchar_t* path, intptr_t) {
    if (!path) return Berr::NotFound;
    if (decoder_) return Berr::NotOpen;
    const int result = Berr::Guard([&] { return OpenDecoder(path); });
    // OpenDecoder returns from the middle on failure and leaves what it has made so far. CloseRead
    // releases it here, and copes with a file that was never opened. If no decoder was created
    // there is nothing to release.
    if (result != 0 && decoder_) CloseRead();
    return result;
}

int AFile::OpenDecoder(const wchar_t* path) {
    if (!samples_ && !samples_.Alloc(SampleBufferSize)) return Berr::OutOfMemory;
    // Cleared before the decoder runs, because its callbacks already read and set these fields
    // while the metadata is processed.
    pending_ = 0;
    decodedEnd_ = 0;
    endReported_ = false;
    // The first decoded frame must be numbered 0, or it counts as out of place. The watcher starts
    // at -1 instead, and takes its place from the first header it meets.
    expected_ = 0;
    fixedBlock_ = 0;
    disorderAt_ = -1;
    watchExpected_ = -1;
    carried_ = 0;
    lastFrame_ = -1;
    decoder_ = api_.FLAC__stream_decoder_new();
    if (!decoder_) return Berr::NotFound;
    // By default libFLAC reports only STREAMINFO. Other block types have to be asked for before
    // the decoder is initialised, and are requested only when there is somewhere to put them.
    if (metadata_) {
        api_.FLAC__stream_decoder_set_metadata_respond(decoder_,
                                                       FLAC__METADATA_TYPE_VORBIS_COMMENT);
        api_.FLAC__stream_decoder_set_metadata_respond(decoder_, FLAC__METADATA_TYPE_PICTURE);
    }
    if (cues_) {
        api_.FLAC__stream_decoder_set_metadata_respond(decoder_, FLAC__METADATA_TYPE_APPLICATION);
        // Marks where this file's cues begin in the list, so that the conversion to seconds
        // further down touches only those.
        cuesBefore_ = cues_->count;
    }
    in_ = Plugin::OpenFile(path, "rb");
    if (!in_) return Berr::NotFound;
    readFormat_ = AFormat();
    // Zeroed so that metadata ending without a STREAMINFO block can be told from one with values
    // out of range: the first gives NotFound below, the second Damaged.
    readFormat_.bits = 0;
    readFormat_.channels = 0;
    length_ = 0;
    const FLAC__StreamDecoderInitStatus status = api_.FLAC__stream_decoder_init_stream(
        decoder_, OnRead, OnSeek, OnTell, OnLength, OnEof, OnWrite, OnMetadata, OnError, this);
    if (status == FLAC__STREAM_DECODER_INIT_STATUS_MEMORY_ALLOCATION_ERROR)
        return Berr::OutOfMemory;
    if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK) return Berr::NotFound;

    // A code already left by a callback is the more exact reason and is kept; the decoder's state
    // is asked only when there is none.
    if (!api_.FLAC__stream_decoder_process_until_end_of_metadata(decoder_) && pending_ == 0) {
        pending_ = api_.FLAC__stream_decoder_get_state(decoder_) ==
                           FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR
                       ? Berr::OutOfMemory
                       : Berr::Damaged;
    }
    if (pending_ == 0) {
        // Passing these limits is what later lets OnWrite fill samples_ for this channel count,
        // and lets cue times be divided by the rate.
        if (readFormat_.bits == 0 || readFormat_.rate == 0 || readFormat_.channels == 0)
            pending_ = Berr::NotFound;
        else if (readFormat_.bits < 4 || readFormat_.bits > 32 || readFormat_.channels < 1 ||
                 readFormat_.channels > MaxChannels || readFormat_.rate < 1000 ||
                 readFormat_.rate > 655350)
            pending_ = Berr::Damaged;
    }
    if (pending_ == 0 && (readFormat_.Flags() & UnknownLengthFlag)) {
        // Written to a pipe: the header says nothing of the length, the frames do.
        const int64_t frames = CountFrames(path);
        // If the count fails or finds nothing, length_ keeps the placeholder 1 from OnMetadata.
        // The unknown-length flag stays set in both cases, so NoteEnd reports no early end for
        // such a stream.
        if (frames > 0) length_ = frames;
    }
    // (Frames of a stream of fixed blocks are numbered in blocks of the size its information
    // states.)
    if (pending_ == 0) lastFrame_ = LastFrameSample(in_, fixedBlock_);
    const int result = pending_;
    bufferPosition_ = 0;
    buffered_ = 0;
    if (result != 0) return result;
    // Cues come in as sample positions; the list keeps seconds. Cues the host had before
    // this file are left as they were.
    if (cues_)
        for (int i = cuesBefore_; i < cues_->count; ++i)
            if (const Bap::MetadataCue* cue = cues_->Cue(i))
                cues_->SetTime(i, cue->time / readFormat_.rate);
    return 0;
}

// Finds the length by walking all frames with a second handle and a second decoder, so the
// position and state of the ones used for reading stay as they are. Returns -1 when the walk
// cannot start.
int64_t AFile::CountFrames(const wchar_t* path) {
    // Declared ahead of the decoder's deleter, so on every return the decoder is deleted first and
    // its file closed after it.
    struct Walk {
        std::FILE* in = nullptr;
        bool damaged = false;
        ~Walk() {
            if (in) std::fclose(in);
        }
    } walk;
    walk.in = Plugin::OpenFile(path, "rb");
    if (!walk.in) return -1;
    FLAC__StreamDecoder* d = api_.FLAC__stream_decoder_new();
    if (!d) return -1;
    struct Deleter {
        const Flac::Api& api;
        FLAC__StreamDecoder* d;
        ~Deleter() {
            api.FLAC__stream_decoder_finish(d);
            api.FLAC__stream_decoder_delete(d);
        }
    } deleter{api_, d};
    auto onRead = [](const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* self) {
        auto* w = static_cast<Walk*>(self);
        // A request for no bytes is refused, since fread would return 0 and that would pass for
        // the end of the stream.
        if (*bytes == 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        *bytes = std::fread(buffer, 1, *bytes, w->in);
        if (std::ferror(w->in)) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        return *bytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                           : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    };
    auto onEof = [](const FLAC__StreamDecoder*, void* self) -> FLAC__bool {
        return std::feof(static_cast<Walk*>(self)->in) != 0;
    };
    auto onWrite = [](const FLAC__StreamDecoder*, const FLAC__Frame*, const FLAC__int32* const[],
                      void*) { return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE; };
    auto onMetadata = [](const FLAC__StreamDecoder*, const FLAC__StreamMetadata*, void*) {};
    auto onError = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* self) {
        static_cast<Walk*>(self)->damaged = true;
    };
    // The walk goes straight from front to back, so it needs no seek, tell or length callback.
    if (api_.FLAC__stream_decoder_init_stream(d, onRead, nullptr, nullptr, nullptr, onEof, onWrite,
                                              onMetadata, onError,
                                              &walk) != FLAC__STREAM_DECODER_INIT_STATUS_OK ||
        !api_.FLAC__stream_decoder_process_until_end_of_metadata(d))
        return -1;
    int64_t frames = 0;
    // Skipping also succeeds when it merely runs into the end, with no new frame. The state is
    // therefore tested before adding, or the last block would be counted twice. Frames of 4096,
    // 4096 and 100 give 8292.
    while (api_.FLAC__stream_decoder_skip_single_frame(d)) {
        const FLAC__StreamDecoderState state = api_.FLAC__stream_decoder_get_state(d);
        if (state == FLAC__STREAM_DECODER_END_OF_STREAM ||
            state > FLAC__STREAM_DECODER_END_OF_STREAM)
            break;
        frames += int64_t(api_.FLAC__stream_decoder_get_blocksize(d));
    }
    return frames;
}

// Returns the number of frames delivered, 0 at the end of the stream, or a negated error code.
// Each turn of the loop either copies from the waiting block or has the decoder take one more
// step, which may fill the block again through OnWrite.
int AFile::Read(float* buffer, int frames) {
    if (!decoder_) return -Berr::NotOpen;
    // A code still pending here ended the reading: neither this nor Seek clears it, so later calls
    // return it too until the file is opened again.
    if (pending_ != 0) return -pending_;
    if (!buffer || frames <= 0) return 0;
    const int channels = readFormat_.channels;
    int done = 0;
    while (done < frames) {
        if (buffered_ > 0) {
            // With 4096 frames waiting and 1000 asked for, the position moves to 1000 and 3096 are
            // left for the next call. Positions count frames, so they are multiplied by the
            // channels to index samples.
            const int n = std::min(buffered_, frames - done);
            const float* from = samples_.Get() + size_t(bufferPosition_) * size_t(channels);
            std::copy(from, from + size_t(n) * size_t(channels),
                      buffer + size_t(done) * size_t(channels));
            bufferPosition_ += n;
            buffered_ -= n;
            done += n;
            continue;
        }
        if (!api_.FLAC__stream_decoder_process_single(decoder_)) {
            // What came before the frame that stopped the decoder is delivered now; the next
            // read reports why it stopped.
            if (pending_ != 0) return done > 0 ? done : -pending_;
            const FLAC__StreamDecoderState state = api_.FLAC__stream_decoder_get_state(decoder_);
            if (state == FLAC__STREAM_DECODER_END_OF_STREAM) {
                NoteEnd();
                break;
            }
            if (state == FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR) return -Berr::OutOfMemory;
            return -Berr::ReadError;
        }
        // Here the decoder reported a bad frame through OnError but can itself go on. If
        // corruption is to be ignored, the code is dropped and the loop carries on with what
        // follows.
        if (pending_ == Berr::Damaged) {
            if (!IgnoreFlacCorruption.load(std::memory_order_relaxed)) {
                // Deliver what came before the damage now; the next read reports it.
                return done > 0 ? done : -pending_;
            }
            pending_ = 0;
        }
        // The end counts only when no block is waiting, so a last block is copied out before the
        // loop stops. A single step may also yield metadata or a left-out frame, in which case the
        // loop just steps again.
        if (buffered_ == 0 &&
            api_.FLAC__stream_decoder_get_state(decoder_) == FLAC__STREAM_DECODER_END_OF_STREAM) {
            NoteEnd();
            break;
        }
    }
    return done;
}

void AFile::NoteEnd() {
    // A stream cut short ends before the length its header states: read as far as it goes,
    // and said once.
    if (endReported_ || (readFormat_.Flags() & UnknownLengthFlag) || decodedEnd_ >= length_) return;
    endReported_ = true;
    AddLoss(Bap::ReadLoss::EarlyEnd, decodedEnd_, length_ - decodedEnd_);
}

int AFile::Seek(int64_t frame) {
    if (!decoder_) return Berr::NotOpen;
    // The decoder delivers the frame holding the target through the write callback while
    // it seeks, so the old block is dropped first.
    buffered_ = 0;
    bufferPosition_ = 0;
    // (The frame that holds the target comes from the target on, numbered so.)
    expected_ = frame;
    // OnWrite runs inside this call, so expected_ must already hold the target. A negative target
    // is stopped before the cast, which would turn it into a huge unsigned position.
    if (frame < 0 || !api_.FLAC__stream_decoder_seek_absolute(decoder_, FLAC__uint64(frame))) {
        // After a failed seek libFLAC will not decode again until it is flushed.
        if (api_.FLAC__stream_decoder_get_state(decoder_) == FLAC__STREAM_DECODER_SEEK_ERROR)
            api_.FLAC__stream_decoder_flush(decoder_);
        buffered_ = 0;
        // The decoder's place is now unknown; -1 lets the next frame be accepted whatever its
        // number.
        expected_ = -1;
        return Berr::SeekError;
    }
    return 0;
}

// Also used by Open to clean up after a failure. The decoder goes before the file its callbacks
// read from. The sample buffer is kept for the next Open.
int AFile::CloseRead() {
    if (!decoder_) return Berr::NotOpen;
    length_ = 0;
    api_.FLAC__stream_decoder_finish(decoder_);
    api_.FLAC__stream_decoder_delete(decoder_);
    decoder_ = nullptr;
    if (in_) std::fclose(in_);
    in_ = nullptr;
    readFormat_ = AFormat();
    buffered_ = 0;
    bufferPosition_ = 0;
    return 0;
}

Bap::FormatList* AFile::NewFormatList() {
    return new (std::nothrow) AList();
}

Bap::Format* AFile::NewFormat() {
    return readFormat_.Clone();
}

FLAC__StreamDecoderReadStatus AFile::OnRead(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                            size_t* bytes, void* self) {
    auto* file = static_cast<AFile*>(self);
    if (*bytes == 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    *bytes = std::fread(buffer, 1, *bytes, file->in_);
    if (std::ferror(file->in_)) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    // The raw bytes are looked at before the decoder gets them, so a gap or swap is already noted
    // in disorderAt_ when OnWrite receives the frames around it.
    file->WatchHeaders(buffer, *bytes);
    return *bytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                       : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderSeekStatus AFile::OnSeek(const FLAC__StreamDecoder*, FLAC__uint64 offset,
                                            void* self) {
    auto* file = static_cast<AFile*>(self);
    // The range is tested before the cast, as off_t is signed and a larger offset would turn
    // negative.
    if (offset > FLAC__uint64(INT64_MAX) || fseeko(file->in_, off_t(offset), SEEK_SET) != 0)
        return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    // (The bytes read next follow on from elsewhere.)
    file->watchExpected_ = -1;
    file->carried_ = 0;
    return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

// Follows the frame headers through the raw bytes as they are read, and notes in disorderAt_ the
// earliest sample from which the order breaks. It changes nothing in the data; OnWrite acts on the
// result.
void AFile::WatchHeaders(const uint8_t* bytes, size_t n) {
    // The bytes carried from the last read, then these; a header is looked at where its 16
    // bytes at most are all there, the rest carried on.
    std::vector<uint8_t> seen(carry_, carry_ + carried_);
    seen.insert(seen.end(), bytes, bytes + n);
    size_t i = 0;
    // Sixteen bytes hold the longest header: 4 fixed, 7 of number, 2 of block size, 2 of rate and
    // the CRC.
    for (; i + sizeof carry_ <= seen.size(); ++i) {
        if (seen[i] != 0xFF || (seen[i + 1] & 0xFE) != 0xF8) continue;
        int64_t own = 0;
        const int64_t number = FrameHeaderSample(&seen[i], sizeof carry_, fixedBlock_, own);
        if (number < 0 || own <= 0) continue;
        // The first header after opening or seeking sets the place. Later ones should follow on:
        // with blocks of 4096 and 8192 expected, a header numbered 16384 is 8192 ahead, inside the
        // limit of 64 * 4096 = 262144, so disorderAt_ becomes 8192. The lowest such place is kept.
        if (watchExpected_ < 0 || number == watchExpected_) {
            watchExpected_ = number + own;
        } else if (number > watchExpected_ && number - watchExpected_ <= kWatchedFrames * own) {
            // Ahead of its place: the frames before it are missing, or come after it.
            if (disorderAt_ < 0 || watchExpected_ < disorderAt_) disorderAt_ = watchExpected_;
            watchExpected_ = number + own;
        }
        // (A header behind its place repeats a frame, which the decoder hands out as such; one
        // far from it is bytes that only look like a header.)
    }
    // After 8192 bytes with nothing carried, the loop stops at 8177 and the last 15 bytes are
    // kept. Those positions have not been examined yet, so no header is missed between reads or
    // looked at twice. Fewer than 16 bytes are carried whole.
    carried_ = std::min(seen.size() - i, sizeof carry_);
    std::copy(seen.end() - std::ptrdiff_t(carried_), seen.end(), carry_);
}

FLAC__StreamDecoderTellStatus AFile::OnTell(const FLAC__StreamDecoder*, FLAC__uint64* offset,
                                            void* self) {
    const off_t at = ftello(static_cast<AFile*>(self)->in_);
    if (at < 0) return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
    *offset = FLAC__uint64(at);
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus AFile::OnLength(const FLAC__StreamDecoder*, FLAC__uint64* length,
                                                void* self) {
    struct stat info {};
    if (fstat(fileno(static_cast<AFile*>(self)->in_), &info) != 0 || info.st_size < 0)
        return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
    *length = FLAC__uint64(info.st_size);
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool AFile::OnEof(const FLAC__StreamDecoder*, void* self) {
    // Becomes true only after a read has run past the last byte, not on reaching it exactly.
    return std::feof(static_cast<AFile*>(self)->in_) != 0;
}

// Takes one decoded block, checks its format and place, and stores it interleaved in samples_ for
// Read. An abort makes the decoder's step fail, and Read then reports pending_, or ReadError if
// none was set.
FLAC__StreamDecoderWriteStatus AFile::OnWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                              const FLAC__int32* const channels[], void* self) {
    auto* file = static_cast<AFile*>(self);
    const int outChannels = file->readFormat_.channels;
    const int blockSize = static_cast<int>(frame->header.blocksize);
    const int bits = static_cast<int>(frame->header.bits_per_sample);
    // Tested before anything is stored, since samples_ has room for BlockFrames times MaxChannels
    // and no more.
    if (outChannels < 1 || outChannels > MaxChannels || blockSize > BlockFrames || bits < 1 ||
        bits > 32)
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    // A frame whose format differs from the stream's (rate, channels, sample size: two streams
    // joined into one file) ends reading there: its samples cannot be placed in this stream.
    if (static_cast<int>(frame->header.channels) != outChannels ||
        static_cast<int>(frame->header.sample_rate) != file->readFormat_.rate ||
        bits != file->readFormat_.bits) {
        file->pending_ = Berr::FormatChanges;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const int have = outChannels;
    // Each frame's header numbers its first sample: a frame is delivered where its number
    // places it. One that repeats sound already delivered (the file holds it twice) is left
    // out and said; from where a frame came ahead of its place (frames missing before it, or
    // two frames swapped), the sound is damaged.
    const int64_t number = frame->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                               ? int64_t(frame->header.number.sample_number)
                               : -1;
    if (number >= 0 && !IgnoreFlacCorruption.load(std::memory_order_relaxed)) {
        // With disorderAt_ at 8192, the frame from 4096 to 8192 is still delivered; the next one
        // reaches past that place and stops the reading.
        if (file->disorderAt_ >= 0 && number + blockSize > file->disorderAt_) {
            file->pending_ = Berr::Damaged;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        if (file->expected_ >= 0 && number != file->expected_) {
            // With 12288 expected and blocks of 4096, a frame numbered 8192 ends at 12288 and is
            // wholly a repeat, so it is left out. One numbered 10000 overlaps in part and one
            // numbered 16384 leaves a gap; both are damage. After a repeat expected_ stays as it
            // is, and Read steps on to the next frame.
            if (number + blockSize > file->expected_) {
                file->pending_ = Berr::Damaged;
                return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
            }
            file->AddLoss(Bap::ReadLoss::Repeated, number, blockSize);
            file->buffered_ = 0;
            file->bufferPosition_ = 0;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }
    }
    if (number >= 0) file->decodedEnd_ = number + blockSize;
    // A frame without a sample number leaves the place unknown, so the next one is not held to an
    // order.
    file->expected_ = number >= 0 ? number + blockSize : -1;
    // Brings full scale to 1.0: at 16 bits the factor is 1/32768, so -32768 becomes -1.0 and 32767
    // just under 1.0.
    const float scale = static_cast<float>(std::ldexp(1.0, -(bits - 1)));
    float* out = file->samples_.Get();
    for (int c = 0; c < outChannels; ++c) {
        const FLAC__int32* in = c < have ? channels[c] : nullptr;
        for (int i = 0; i < blockSize; ++i)
            out[size_t(i) * size_t(outChannels) + size_t(c)] = in ? float(in[i]) * scale : 0.0f;
    }
    file->bufferPosition_ = 0;
    file->buffered_ = blockSize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void AFile::OnMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* self) {
    auto* file = static_cast<AFile*>(self);
    // An exception must not pass through libFLAC, which is C code, so it is caught here and turned
    // into a code that OpenDecoder picks up.
    try {
        switch (block->type) {
        case FLAC__METADATA_TYPE_STREAMINFO: {
            const FLAC__StreamMetadata_StreamInfo& info = block->data.stream_info;
            file->readFormat_.bits = static_cast<int>(info.bits_per_sample);
            file->readFormat_.rate = static_cast<int>(info.sample_rate);
            file->readFormat_.channels = static_cast<int>(info.channels);
            // Equal smallest and largest sizes mean fixed blocks. Otherwise 0 makes
            // FrameHeaderSample fall back on each frame's own size.
            file->fixedBlock_ =
                info.min_blocksize == info.max_blocksize ? int64_t(info.max_blocksize) : 0;
            if (info.total_samples == 0) {
                // Written to a pipe: the length is unknown until the end is reached.
                file->readFormat_.SetFlags(file->readFormat_.Flags() | UnknownLengthFlag);
                file->length_ = 1;
            } else {
                file->length_ = static_cast<int64_t>(info.total_samples);
            }
            break;
        }
        case FLAC__METADATA_TYPE_VORBIS_COMMENT:
            if (file->metadata_) file->ReadComments(block->data.vorbis_comment);
            break;
        case FLAC__METADATA_TYPE_APPLICATION:
            // The block's length counts the 4-byte id as well, so a length of 20 leaves 16 bytes
            // for ReadCues. At least 4 bytes must follow the id.
            if (file->cues_ && block->length >= 4 + 4 &&
                std::memcmp(block->data.application.id, "Cues", 4) == 0 &&
                block->data.application.data)
                file->ReadCues(block->data.application.data, uint64_t(block->length) - 4);
            break;
        case FLAC__METADATA_TYPE_PICTURE:
            if (file->metadata_) file->ReadPicture(block->data.picture);
            break;
        default:
            break;
        }
    } catch (const std::bad_alloc&) {
        file->pending_ = Berr::OutOfMemory;
    } catch (...) {
        file->pending_ = Berr::Damaged;
    }
}

void AFile::OnError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* self) {
    auto* file = static_cast<AFile*>(self);
    // The file's last frame failing, the file's end inside it: the data ends there (the file
    // was cut), which reading says as an early end. Any other frame failing is damage.
    if (file->lastFrame_ >= 0 && file->expected_ >= file->lastFrame_) return;
    // The first reason is kept; later errors do not replace it.
    if (file->pending_ == 0) file->pending_ = Berr::Damaged;
}

// ---- Writing ---------------------------------------------------------------------------------

int AFile::Create(const wchar_t* path, const Bap::Format* format) {
    if (encoder_) return Berr::NotOpen;
    if (!format || format->Name() != FlacName) return Berr::BadFormat;
    const auto* flac = dynamic_cast<const AFormat*>(format);
    if (!flac || flac->rate == 0) return Berr::BadFormat;
    if (!path) return Berr::CreateFailed;
    if (!integers_ && !integers_.Alloc(SampleBufferSize)) return Berr::OutOfMemory;
    writeFormat_.rate = flac->rate;
    writeFormat_.channels = flac->channels;
    writeFormat_.bits = flac->bits;
    writeFormat_.SetFlags(flac->Flags());
    writeFormat_.level = flac->level;
    writeError_ = 0;

    const int result = Berr::Guard([&] {
        encoder_ = api_.FLAC__stream_encoder_new();
        if (!encoder_) return int{Berr::OutOfMemory};
        if (const int code = SetUpEncoder()) return code;
        if (const int code = PrepareBlocks()) return code;
        if (!blocks_.empty()) {
            std::vector<FLAC__StreamMetadata*> list;
            for (const Block& block : blocks_)
                list.push_back(block.get());
            // libFLAC copies the list of pointers but not the blocks they point to. The local list
            // may therefore go, while blocks_ must stay until the encoder is finished.
            if (!api_.FLAC__stream_encoder_set_metadata(encoder_, list.data(),
                                                        static_cast<uint32_t>(list.size())))
                return int{Berr::OutOfMemory};
        }
        outPath_ = Text::ToUtf8(path);
        out_ = std::fopen(outPath_.c_str(), "wb");
        if (!out_) {
            outPath_.clear();
            return int{Berr::CreateFailed};
        }
        if (!IsSubsetRate(writeFormat_.rate))
            api_.FLAC__stream_encoder_set_streamable_subset(encoder_, false);
        // This already writes the stream's header through OnEncoded, so out_ must be open and all
        // settings made. The seek and tell callbacks let the encoder go back later to complete
        // STREAMINFO.
        const FLAC__StreamEncoderInitStatus status = api_.FLAC__stream_encoder_init_stream(
            encoder_, OnEncoded, OnEncoderSeek, OnEncoderTell, nullptr, this);
        switch (status) {
        case FLAC__STREAM_ENCODER_INIT_STATUS_OK:
            return 0;
        // This status only says that the encoder itself failed; the cause is in its state.
        case FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR:
            switch (api_.FLAC__stream_encoder_get_state(encoder_)) {
            case FLAC__STREAM_ENCODER_IO_ERROR:
            case FLAC__STREAM_ENCODER_FRAMING_ERROR:
                return int{Berr::WriteError};
            case FLAC__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR:
                return int{Berr::OutOfMemory};
            default:
                return int{Berr::CreateFailed};
            }
        case FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_NUMBER_OF_CHANNELS:
        case FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_BITS_PER_SAMPLE:
        case FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_SAMPLE_RATE:
            return int{Berr::BadFormat};
        default:
            return int{Berr::CreateFailed};
        }
    });
    if (result != 0) FailWriting();
    return result;
}

// Turns the chosen level into encoder settings. The setters refuse only an encoder that is already
// initialised; unsuitable channels, sample sizes or rates show up in Create, from the init status.
int AFile::SetUpEncoder() {
    struct Settings {
        uint32_t blockSize, maxLpcOrder, minPartition, maxPartition;
        bool midSide, exhaustive;
    };
    // Values follow the order of the fields above. An LPC order of 0 leaves only the fixed
    // predictors, and partition orders 0 to 6 let the encoder try from 1 to 64 partitions per
    // block. Mid-side coding is asked for with more than one channel, though libFLAC uses it only
    // for two.
    Settings s{4608, 8, 3, 3, writeFormat_.channels > 1, false}; // High, and unspecified
    switch (writeFormat_.level) {
    case LevelLow:
        s = {1152, 0, 2, 2, false, false};
        break;
    case LevelMedium:
        s = {1152, 6, 3, 3, false, false};
        break;
    case LevelMaximum:
        s = {4608, 12, 0, 6, writeFormat_.channels > 1, true};
        break;
    default:
        break;
    }
    FLAC__StreamEncoder* e = encoder_;
    const bool ok = api_.FLAC__stream_encoder_set_channels(e, uint32_t(writeFormat_.channels)) &&
                    api_.FLAC__stream_encoder_set_bits_per_sample(e, uint32_t(writeFormat_.bits)) &&
                    api_.FLAC__stream_encoder_set_sample_rate(e, uint32_t(writeFormat_.rate)) &&
                    api_.FLAC__stream_encoder_set_blocksize(e, s.blockSize) &&
                    api_.FLAC__stream_encoder_set_max_lpc_order(e, s.maxLpcOrder) &&
                    api_.FLAC__stream_encoder_set_min_residual_partition_order(e, s.minPartition) &&
                    api_.FLAC__stream_encoder_set_max_residual_partition_order(e, s.maxPartition) &&
                    api_.FLAC__stream_encoder_set_do_mid_side_stereo(e, s.midSide) &&
                    api_.FLAC__stream_encoder_set_loose_mid_side_stereo(e, false) &&
                    api_.FLAC__stream_encoder_set_do_exhaustive_model_search(e, s.exhaustive) &&
                    api_.FLAC__stream_encoder_set_do_escape_coding(e, false) &&
                    api_.FLAC__stream_encoder_set_qlp_coeff_precision(e, 0) &&
                    api_.FLAC__stream_encoder_set_rice_parameter_search_dist(e, 0);
    return ok ? 0 : int{Berr::BadFormat};
}

// The order matters: deleting an initialised encoder finishes it, which may still write through
// OnEncoded and use the metadata. So out_ and blocks_ have to be there until it is gone, and the
// file is closed and removed last.
void AFile::FailWriting() {
    if (encoder_) {
        api_.FLAC__stream_encoder_delete(encoder_); // finishes first when initialised
        encoder_ = nullptr;
    }
    blocks_.clear();
    if (out_) {
        std::fclose(out_);
        out_ = nullptr;
        // Nothing useful was written: leave no broken file behind.
        Plugin::RemoveFile(outPath_);
    }
    outPath_.clear();
}

// Returns 0 or an error code, not a count as Read does. After a failed block, each further call
// returns the same code, and CloseWrite then fails and removes the file.
int AFile::Write(const float* buffer, int frames) {
    if (!encoder_) return Berr::NotOpen;
    if (writeError_) return writeError_;
    if (!buffer || frames <= 0) return 0;
    const int channels = writeFormat_.channels;
    const double full = std::ldexp(1.0, writeFormat_.bits - 1);
    int done = 0;
    while (done < frames) {
        const int n = std::min(BlockFrames, frames - done);
        const size_t count = size_t(n) * size_t(channels);
        const float* in = buffer + size_t(done) * size_t(channels);
        FLAC__int32* out = integers_.Get();
        for (size_t i = 0; i < count; ++i) {
            // Round first, then hold inside the range: 0.99999 must not pass full scale.
            double v = std::round(double(in[i]) * full);
            // At 16 bits full is 32768: an input of 1.0 rounds to 32768 and is held at 32767,
            // while -1.0 gives -32768 and fits. The negated comparison is also true for NaN, which
            // becomes silence. Doubles are used because a float cannot hold 2147483647, the limit
            // at 32 bits.
            if (!(v < full - 1)) v = std::isnan(v) ? 0.0 : full - 1;
            if (v < -full) v = -full;
            out[i] = FLAC__int32(v);
        }
        if (!api_.FLAC__stream_encoder_process_interleaved(encoder_, out, uint32_t(n)))
            return writeError_ = Berr::WriteError;
        done += n;
    }
    return 0;
}

int AFile::CloseWrite() {
    if (!encoder_) return Berr::NotOpen;
    // An encoder that already failed (a refused block included) cannot be finished: 6.
    int result = 0;
    // The state has to be read before finishing, which resets the encoder.
    if (writeError_ != 0 ||
        api_.FLAC__stream_encoder_get_state(encoder_) != FLAC__STREAM_ENCODER_OK)
        result = Berr::CloseFailed;
    // Finishing writes the last frames and rewrites STREAMINFO through the seek callback.
    const bool finished = api_.FLAC__stream_encoder_finish(encoder_);
    // An earlier failure stands even if finishing succeeds. Finishing is done in either case,
    // while out_ and blocks_ still exist.
    if (result == 0 && !finished) result = Berr::CloseFailed;
    api_.FLAC__stream_encoder_delete(encoder_);
    encoder_ = nullptr;
    blocks_.clear();
    // Bytes still buffered may fail to reach the disk only now, so both results count. The file is
    // closed even if the flush fails.
    const bool flushed = std::fflush(out_) == 0;
    const bool closed = std::fclose(out_) == 0;
    out_ = nullptr;
    if (result == 0 && !(flushed && closed)) result = Berr::CloseFailed;
    // An incomplete file is not left behind. The path is cleared only afterwards, as it is needed
    // here.
    if (result != 0) Plugin::RemoveFile(outPath_);
    outPath_.clear();
    writeError_ = 0;
    return result;
}

FLAC__StreamEncoderWriteStatus AFile::OnEncoded(const FLAC__StreamEncoder*,
                                                const FLAC__byte buffer[], size_t bytes, uint32_t,
                                                uint32_t, void* self) {
    auto* file = static_cast<AFile*>(self);
    // A short write, from a full disk for instance, stops the encoder; Write then returns
    // WriteError, or CloseWrite reports CloseFailed if it happens while finishing.
    return std::fwrite(buffer, 1, bytes, file->out_) == bytes
               ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
               : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

FLAC__StreamEncoderSeekStatus AFile::OnEncoderSeek(const FLAC__StreamEncoder*, FLAC__uint64 offset,
                                                   void* self) {
    auto* file = static_cast<AFile*>(self);
    if (offset > FLAC__uint64(INT64_MAX) || fseeko(file->out_, off_t(offset), SEEK_SET) != 0)
        return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus AFile::OnEncoderTell(const FLAC__StreamEncoder*, FLAC__uint64* offset,
                                                   void* self) {
    const off_t at = ftello(static_cast<AFile*>(self)->out_);
    if (at < 0) return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
    *offset = FLAC__uint64(at);
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

} // namespace Flac
