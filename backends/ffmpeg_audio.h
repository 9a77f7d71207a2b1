#pragma once
// libav::File: the sound of any file the FFmpeg libraries demultiplex and decode, read as
// interleaved 32-bit float frames through the audio file interface. It is the "libav" entry of
// the built-in module (probed like the built-in formats, and named by the hint
// "libav <Brevix*>" that the FFmpeg video reader gives for a video's sound). Read only: the
// writing operations answer Berr::NotSupported.
//
// Reading is sample-accurate: a seek moves the demultiplexer to a point before the target,
// decodes forward and drops the samples before the target, so frame f after Seek(f) is the
// same sample the whole file decoded from its start gives at f. One object is used by one
// thread at a time.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audiofile/formatentry.h"
#include "audiofile/plugin/bap.h"
#include "audiofile/plugin/losses.h"
#include "backends/avichunks.h"
#include "backends/ffmpeg_libs.h"
#include "platform/base/berr.h"

// A file object that only reads: Create, Write and CloseWrite answer NotSupported and it has
// no list of formats to write.
class ReadOnlyAudioFile : public Bap::AudioFile {
public:
    int Flags() const override { return Bap::CanRead; }
    int Create(const wchar_t*, const Bap::Format*) override { return Berr::NotSupported; }
    int Write(const float*, int) override { return Berr::NotSupported; }
    int CloseWrite() override { return Berr::NotSupported; }
    Bap::FormatList* NewFormatList() override { return nullptr; }
};

namespace libav {

// The encoding of an open file: rate, channels and, for lossless sound, the sample size it
// holds; nothing can be set. The bit rate is never known (0) and the sound always counts as
// coded (FlagCompressed), lossless or not: the sample size is what conversions keep.
class Format : public Bap::Format, public Bap::SampleSize {
public:
    // An array, so that the text has one address in the whole program (the family's identity).
    static constexpr wchar_t FamilyName[] = L"libav";

    int SetChannels(int) override { return Berr::NotSupported; }
    int SetRate(int) override { return Berr::NotSupported; }
    int SetBitsPerSecond(int) override { return Berr::NotSupported; }
    int Channels() const override { return channels_; }
    int Rate() const override { return rate_; }
    int BitsPerSecond() const override { return bitsPerSecond_; }
    bool Equals(const Bap::Format*) const override { return false; }
    Bap::Format* Clone() const override;
    const wchar_t* Name() const override { return FamilyName; }
    // "libav, 44100 Hz, 0 kbps, 2 channel"
    const wchar_t* Description() const override;
    const wchar_t* Extension() const override { return L"mp2"; }

    // The size of the samples the sound holds exactly (SetStored); 0 for lossy sound.
    int StoredBits(bool* isFloat) const override {
        if (isFloat) *isFloat = storedFloat_;
        return storedBits_;
    }

    void Set(int rate, int channels, int flags) noexcept;
    // Marks the sound as lossless samples of `bits` bits, IEEE float when `isFloat` (after
    // Set). Nothing changes for 0 bits.
    void SetStored(int bits, bool isFloat) noexcept;

private:
    int channels_ = 0;
    int rate_ = 0;
    int bitsPerSecond_ = 0;
    int storedBits_ = 0;
    bool storedFloat_ = false;
    mutable wchar_t description_[200] = {};
};

// Where each frame's stamp lies, in frames from the first (stamps in order).
using StampIndex = std::vector<std::pair<int64_t, int64_t>>;

// The length of a codec's frames when it keeps one (Opus, AAC, AC-3, MPEG audio, WMA; not
// Vorbis, whose first frame after a loss is also not where its stamp says). The first frame of
// a decoder (cut by the codec's delay) does not count, nor does a frame of another length until
// a frame follows it (the last one is often shorter).
class FrameRun {
public:
    void Add(int64_t frames) noexcept {
        if (++seen_ == 1) first_ = frames;
        if (seen_ == 1 || frames <= 0) return;
        if (pending_ > 0) {
            varies_ = true;
            pending_ = 0;
        }
        if (unit_ == 0)
            unit_ = frames;
        else if (frames != unit_)
            pending_ = frames;
    }
    // A fresh decoder: its first frame may be cut again, and the frame before was not the last
    // of a run.
    void Fresh() noexcept {
        seen_ = 0;
        pending_ = 0;
    }
    int64_t Unit() const noexcept { return varies_ ? 0 : unit_; }
    // The first frame's length (0 before it), and whether a second one has come.
    int64_t First() const noexcept { return first_; }
    bool Second() const noexcept { return seen_ > 1; }
    // `gap` as a whole number of frames, when it lies within `slack` (and within half a frame)
    // of one: stamps coarser than a sample round what they place. Unchanged for frames that
    // vary. Before a second frame, frames of `assumed` length (0: none).
    int64_t Whole(int64_t gap, int64_t slack, int64_t assumed = 0) const noexcept {
        const int64_t unit = Second() || varies_ ? Unit() : assumed;
        if (unit <= 1 || gap <= 0) return gap;
        const int64_t whole = (gap + unit / 2) / unit * unit;
        const int64_t off = whole > gap ? whole - gap : gap - whole;
        return whole > 0 && off <= slack && 2 * off < unit ? whole : gap;
    }

    // What a frame of `frames` after lost data holds before its own sound: a decoder may hold
    // back the end of the last frame it made before the loss and hand it out at the front of
    // the next one (Opus after a damaged packet decoded in another mode gives the delay of its
    // resampler out then). A frame longer than the codec's one length, by less than a frame,
    // starts that much before its stamp. 0 where the length varies or is not yet known.
    int64_t HeldOver(int64_t frames) const noexcept {
        const int64_t unit = Unit();
        return unit > 0 && frames > unit && frames < 2 * unit ? frames - unit : 0;
    }

private:
    int64_t unit_ = 0;
    int64_t first_ = 0;
    int64_t pending_ = 0;
    int seen_ = 0;
    bool varies_ = false;
};

// How far coarse stamps lie from the count of the frames, learnt over many frames: each stamp
// rounds its place by up to half a tick, so the places it allows narrow to the offset the
// stamps have throughout (a container may stamp a codec's frames a few samples off).
class StampPhase {
public:
    // A frame whose stamp lies `offset` frames from its count; `half` is half a tick, rounded up.
    void Add(int64_t offset, int64_t half) noexcept {
        const int64_t lo = offset - half, hi = offset + half;
        if (!known_ || lo > hi_ || hi < lo_) {
            lo_ = lo;
            hi_ = hi;
            known_ = true;
            return;
        }
        lo_ = lo > lo_ ? lo : lo_;
        hi_ = hi < hi_ ? hi : hi_;
    }
    void Reset() noexcept { known_ = false; }
    int64_t Offset() const noexcept { return known_ ? (lo_ + hi_) / 2 : 0; }

private:
    int64_t lo_ = 0, hi_ = 0;
    bool known_ = false;
};

// Frames that repeat the sound read just before them, by their stamps: a frame stamped as the
// frame before it (its own stamp, not one counted on from its unit's), lying wholly before the
// count of the frames read, is the same packet held twice (a block or unit the file holds
// again); the frames a demultiplexer counts on from such a unit's stamp repeat with it. A stamp
// that differs from the one before is no repeat, wherever it lies.
class RepeatedStamps {
public:
    // Whether a frame of `count` frames with its own stamp `stamp`, which places it at frame
    // `placed`, repeats the frame before it while the count of the frames read is `at`;
    // `slack`: how far stamps round a frame's place.
    bool Repeats(int64_t stamp, int64_t placed, int64_t at, int64_t count,
                 int64_t slack) const noexcept {
        return stamp != AV_NOPTS_VALUE && stamp == last_ && at >= 0 && placed + count <= at + slack;
    }
    // A frame with its own stamp was read, `repeated` (left out) or not.
    void Take(int64_t stamp, bool repeated) noexcept {
        if (!repeated) last_ = stamp;
        inRepeat_ = repeated;
    }
    // Whether the frames counted on from the last stamp repeat with it.
    bool InRepeat() const noexcept { return inRepeat_; }
    // After a seek: nothing read yet.
    void Reset() noexcept {
        last_ = AV_NOPTS_VALUE;
        inRepeat_ = false;
    }

private:
    int64_t last_ = AV_NOPTS_VALUE;
    bool inRepeat_ = false;
};

// Packets a stamped container holds twice, before any decoder sees them: a packet stamped as
// the one before it and holding the same bytes is that packet written again (a block copied),
// whatever the decoder does with it (a WMA decoder holds two frames back, so that its frames
// no longer show the repeat). Packets without a stamp are never taken for repeats.
class RepeatedPackets {
public:
    // Whether `packet` repeats the packet before it; otherwise it becomes the one before.
    bool Repeats(const AVPacket* packet) {
        if (packet->pts == AV_NOPTS_VALUE || packet->size <= 0 || !packet->data) {
            stamp_ = AV_NOPTS_VALUE;
            return false;
        }
        if (packet->pts == stamp_ && size_t(packet->size) == bytes_.size() &&
            std::memcmp(packet->data, bytes_.data(), bytes_.size()) == 0)
            return true;
        stamp_ = packet->pts;
        bytes_.assign(packet->data, packet->data + packet->size);
        return false;
    }
    // After a seek: nothing read yet.
    void Reset() noexcept { stamp_ = AV_NOPTS_VALUE; }

private:
    int64_t stamp_ = AV_NOPTS_VALUE;
    std::vector<uint8_t> bytes_;
};

// A stream's packets read in the order of their stamps where two blocks lie swapped: a packet
// stamped two steps on from the last one handed out, followed by the stream's packet stamped
// one step on, comes after it (a stamped container whose blocks were swapped, each with its
// stamp: the decoder takes them in the order the whole file had). Steps are the stream's last
// step between stamps (at the start the packet's duration or the codec's frame).
class StampOrder {
public:
    // Makes the packet it holds back; false when out of memory.
    bool Open(const LibavApi& api) {
        if (!heldPtr_) heldPtr_ = LibavPacketPtr(api.av_packet_alloc(), LibavPacketCloser{&api});
        held_ = heldPtr_.get();
        return held_ != nullptr;
    }
    // The input's next packet into `packet`, as av_read_frame (its result).
    int Read(const LibavApi& api, AVFormatContext* input, int stream, AVPacket* packet);
    // Forgets what was read (after a seek or before closing).
    void Reset(const LibavApi& api) noexcept;

private:
    LibavPacketPtr heldPtr_;
    AVPacket* held_ = nullptr;
    bool holding_ = false; // held_ holds the packet to hand out next
    int64_t stamp_ = AV_NOPTS_VALUE, step_ = 0;
};

class File : public ReadOnlyAudioFile, public Bap::LossList {
public:
    // A new, closed reader, or null when the FFmpeg libraries cannot be loaded.
    static Bap::AudioFile* New();
    // The format table's probe: the libraries load and the file opens.
    static bool Probe(const wchar_t* path, const uint8_t* head, int count,
                      const wchar_t* extension);
    // The built-in table's entry with this probe and factory.
    static FormatEntry Entry();

    ~File() override;

    const wchar_t* Name() const override { return Format::FamilyName; }
    // 0, or (Berr codes) NotOpen already open, NotFound the file does not open, NoReader no
    // stream information or no sound, CodecFailure no decoder or the decoder or converter
    // fails, BadFormat no sample rate or channels, NoAudio no decodable sound or unknown length,
    // OutOfMemory.
    int Open(const wchar_t* path, intptr_t arg) override;
    // Frames delivered (fewer at the end, then 0) or -NotOpen, -ReadError, -OutOfMemory,
    // -FormatChanges when the sound changes its rate or channel count, -Damaged when a frame of
    // lossless sound (FLAC, ALAC, WavPack, TTA) fails its checksum, does not decode or is
    // missing: such sound is delivered whole or not at all past the damage, never with the rest
    // moved earlier. Lossy sound whose frames jump ahead in time (a stretch that did not
    // decode) gets silence of the missing length in their place, and sound that ends before
    // its stated length ends there; both are said through TakeLosses.
    int Read(float* buffer, int frames) override;
    // 0, or NotOpen, SeekError the file cannot seek (reads then fail with -SeekError until a
    // seek succeeds).
    int Seek(int64_t frame) override;
    int CloseRead() override;
    int64_t Length() const override { return length_; }
    Bap::Format* NewFormat() override { return format_.Clone(); }

private:
    explicit File(const LibavApi& api) : api_(api) {}

    void OpenOrThrow(const wchar_t* path);
    // A fresh decoder for the chosen stream.
    void OpenDecoder();
    // The stream's frames, counted by decoding a second opening of `path` to its end (for
    // files that state no length); 0 when nothing decodes.
    // Decodes the whole file and counts its frames; `places` gets every frame's place when the
    // stamps agree with the count throughout (no damage), else stays empty.
    int64_t CountFrames(const wchar_t* path, StampIndex* places = nullptr);
    // How far the count put the frame after a loss from where reading would put it, this frame
    // starting at `at`: from the count's place of this frame or one of the next two.
    bool CountedGapShift(int64_t at, int64_t& shift);
    // Whether a decoded end (frames) is the stated length's own, within the codec's delay,
    // padding and rounding (else the file is cut short of it); beside video, within a second.
    bool MeasuredEndHolds(int64_t end) const;
    // Makes the length the frames that reading delivers, where the stated length may differ
    // by the codec's delay and padding.
    void MeasureLength(const wchar_t* path);
    void SetUpResampler(AVSampleFormat input);
    // Decodes until converted frames wait; false at the end of the sound.
    bool Decode();
    // The decoder's next frame into `frame`; false at the end (which sets ended_).
    bool NextFrame(AVFrame* frame);
    // The stream time (seconds) of the frame after the one being taken, decoded ahead and
    // kept for the next Decode; false at the end or when it has no stamp.
    bool NextStamp(double& seconds);
    // Whether the next frame's stamp follows on to the stamp of the frame after it (decoded
    // ahead too, and kept).
    bool NextStampHolds();
    // Whether a frame of `count` samples stamped at frame `stamped`, where the count of the
    // frames before it says `counted`, lies at its stamp: the next frame's stamp follows on
    // from the stamp rather than from the count.
    bool StampHolds(int64_t stamped, int64_t counted, int count);
    // Whether the demultiplexer may stamp a frame off by a block, so that a stamp counts only
    // when the next one follows on from it (Vorbis, at each change of block size; and checked
    // lossless sound, whose container may stamp its first packet apart from the rest: FLAC in
    // ASF).
    bool StampsOffByABlock() const;
    // Vorbis stamped in milliseconds (Matroska, ASF): after a loss its frames lie only to
    // within a tick.
    bool VorbisInMilliseconds() const;
    // What the first frame after lost data, of `count` frames, holds before its stamp (see
    // FrameRun::HeldOver).
    int64_t HeldAfterLoss(int64_t count) const;
    // The length of the codec's frames before reading has seen two (0: not known): the stream's
    // own, else a first frame's (`first`) with the codec's delay that its decoder cut from it.
    int64_t AssumedFrame(int64_t first) const;
    // At the end of the sound, short of the length: true with silence up to the length for a
    // shortfall within the container's rounding; an end well before a stated length said
    // (once), a length the reader found itself failing with NoAudio.
    bool EndShort();
    // A decoded frame's stamp (in the stream's time base): the container's, or for streams
    // placed by their bytes, the stamp its byte position gives.
    int64_t FrameStamp(const AVFrame* frame) const;
    // Whether a frame's stamp was counted on from the stamp of the unit of a transport or
    // program stream that holds it, not stated: such a stamp counts every packet the parser cut,
    // also the pieces of a damaged frame, and only the next unit's own stamp places the frames
    // after a loss.
    bool StampCounted(const AVFrame* frame) const;
    // MPEG transport and program streams, whose units carry one stamp for several frames (the
    // demultiplexer counts the rest on from it): whether a unit's stamp `stamp` (the stream's
    // ticks), `off` frames away from where the count puts its first frame `frame`, is borne out
    // by the next unit's own stamp. A lone stamp that the next unit contradicts is damage, not
    // the sound's time. True for other containers, and where the next unit cannot be read.
    bool NextUnitAgrees(const AVFrame* frame, int64_t stamp, int64_t off);
    // MPEG transport and program streams: where the last unit whose stamp agrees with the one
    // before it ends (seconds of stream time); false when no two agree.
    bool UnitsAgreedEnd(double& seconds);
    // Converts the decoded frame; false when it gave nothing to deliver.
    bool TakeFrame();
    // Moves the demultiplexer to `seconds` or before; `fromStart` rewinds to the first packet.
    void SeekDemuxer(double seconds, bool fromStart);
    // The length the file states for the sound, in seconds (below 0 when none).
    double SoundStatedSeconds(const AVFormatContext* input, const AVStream* stream) const;
    // The longest sound the file's size can hold, in seconds (below 0 when not known): plain
    // samples at their own size, coded sound at a byte a packet.
    double SecondsTheFileHolds(const AVCodecParameters& par, int rate, int channels) const;
    // Opens the file again for reading from its first packet (the same stream and decoder).
    void ReopenInput();
    // Whether the stream's first packets are stamped as far apart as they last (false when
    // every step between them is far from the packet's own length, or when the stamps count
    // the packets' bytes while their lengths vary otherwise: stamps of another clock).
    bool StampsFollowPackets();
    // AVI: the chunks of the stream from the file's index, which place its frames after damage
    // and where its stamps count bytes; false (and none kept) where they cannot be read.
    bool ReadAviChunks();
    // AVI read by its chunks: whether sound decoded up to `end` (frames, from a seek to the
    // last seconds) gave nothing for the stream's last chunk, whose data was lost; `whole` gets
    // where the sound ends with that chunk, as its index places it. (Not for Vorbis, whose
    // frames end where the last chunk's time begins; WMA's, held back by its decoder, run on
    // a chunk past the last chunk's end.)
    bool AviEndLost(int64_t end, int64_t& whole) const;
    // AVI: Vorbis decoded up to `end` (frames) whose decoder refused `refused` packets after
    // its last frame: the length is that end, and reading says where the data ends (how long
    // the lost blocks were, nothing shows); so it is where a file cut short decodes past the
    // length its stamps gave. False (nothing changed) for any other stream or end.
    bool AviVorbisEnd(int64_t end, int refused);
    // AVI: whether the file's index is damaged (an entry that is no chunk's, or a chunk the
    // demultiplexer's index places outside the file).
    bool AviIndexDamaged() const;
    // The demultiplexer's stamp of the chunk at or before stream time `seconds` (AVI read by
    // its chunks); false when it has none.
    bool AviSeekStamp(double seconds, int64_t& ts);
    // The bytes of the frame whose header lies at `pos` of an elementary stream without stamps
    // (0 when none is there): where the frame ends, whatever bytes the demultiplexer gave with it.
    int64_t OwnBytes(int64_t pos);
    // Where a decoded frame of such a stream lies in the file: its packet's place, or (where
    // the demultiplexer lost count of the bytes it skipped) the first header of its size from
    // `expected` (where the last frame ended) on; -1 for a frame made of damaged bytes.
    // `drift` carries how far the demultiplexer's places lie off, from frame to frame.
    int64_t FramePos(const AVFrame* frame, int64_t expected, int64_t& drift);
    // FramePos's search, with the places the demultiplexer gives `drift` off.
    int64_t FindFrame(const AVFrame* frame, int64_t expected, int64_t drift);
    // Where a lost stretch of a stream without stamps ends: the frame at `pos` (its samples
    // `count`) follows bytes from `end` on that held no frame. Frames lost before it, by the
    // size of a frame, the lengths ADTS frames state, or (`unsure`: frames vary in size) their
    // average.
    int64_t LostBefore(int64_t pos, int64_t end, int count, bool& unsure);
    // Whether the file's end cuts the header of a frame after the last one read (a stream
    // without stamps): fewer than a header's bytes after it, beginning as one does; for
    // WavPack, a block after the last one read that the end cuts.
    bool EndCutsHeader();
    // Whether ADTS frames with whole headers lead from `from` exactly to `to`.
    bool AdtsHeadersWhole(int64_t from, int64_t to);
    // The whole frames of a stream of frames alike long that `bytes` hold.
    int64_t WholeFramesIn(int64_t bytes) const;
    // The ADTS frames whose length fields lead from `from` exactly to the frame at `to`, their
    // other fields the stream's (0 when they do not, or the stream is no ADTS).
    int64_t AdtsFramesBetween(int64_t from, int64_t to);
    // Where the container places the stream's first packet (seconds of stream time), also when
    // that packet is lost: MP4's sample table, Matroska's cues. False when it does not say.
    bool StatedStart(double& seconds);
    // The stamp (seconds) of the stream's first packet that the demultiplexer reads from the
    // start (a second opening), and where it lies (`pos`); false when it has none.
    bool FirstPacketSeconds(double& seconds, int64_t* pos = nullptr);
    // Matroska: whether the stream's first block lies after the start of its cluster (a block
    // before it was lost: a writer starts a cluster of sound with a block); `seconds` gets the
    // block's stamp.
    bool MatroskaFirstBlockLate(double& seconds);
    // FLAC: each frame is placed by the number its header holds (the packet the decoder took
    // last, kept with the frame it gave).
    static void TakeFlacNumber(void* file, const AVPacket* packet);
    // Whether a decoded end whose last frame held `last` frames, in a run of frames of `unit`,
    // lost the rest of that frame: MP4 hands a codec's frames out whole, and the encoders of
    // codecs of one frame length pad their last (Opus, AAC, AC-3, MPEG audio), so a shorter
    // last frame was decoded from damaged bytes (a zeroed Opus packet reads as one 10 ms
    // frame). Not codecs whose last frame holds only what is left (ALAC, PCM).
    bool LastFrameCutShort(int64_t last, int64_t unit) const;
    // MP4: whether a decoded end reaches the end of the sample table's last packet (its stamp
    // and a frame of `unit`): every packet the table lists gave its sound.
    bool Mp4EndReachesTable(int64_t end, int64_t unit) const;
    // MP4 with a codec whose encoders pad the last frame (Opus, AAC, AC-3, E-AC-3, MPEG audio).
    bool Mp4Padded() const;
    // MP4: whether the end decoded from the last seconds (`end`, with `refused` packets after
    // it; its last frame `last` frames long in a run of `unit`) shows its last packets damaged
    // or lost, which the sample table's stated length tells from the end's rounding; the
    // length and what reading says of the end are then set.
    bool Mp4EndDamaged(int64_t end, int refused, int64_t last, int64_t unit);
    // Reading's frame at `at` from the damaged last frame on: silence up to the length, said
    // as lost.
    bool TakeDamagedLastFrame(int64_t at);
    // MP4 read by its sample table's stamps.
    bool Mp4Table() const;
    // MP4: whether `frame` (`count` frames long), a packet's other than the last, decoded to
    // another length than the sample table states for its packet (`stated`, in frames): its
    // bytes were damaged (an Opus header or a Vorbis mode overwritten).
    bool Mp4FrameOffTable(const AVFrame* frame, int count, int64_t& stated) const;
    // Reading's frame at `at` (after `gap` frames of silence) that decoded to another length
    // than its packet states: silence of the stated length in its place, said as lost, so
    // that every later packet keeps its table's time.
    bool TakeFrameOffTable(int64_t at, int64_t gap, int64_t stated);
    // An elementary stream's packet whose header states a frame that holds the next frame's
    // header, that frame ending where the packet's does (a damaged size field swallowing the
    // next frame), starts at the next frame's header: the damaged header's frame is lost.
    static void SkipSwallowingHeader(void* file, AVPacket* packet);
    // AVI read by its chunks: a packet that lies in none of the stream's chunks is no sound
    // (after bytes were lost, the demultiplexer reads the index after the data as chunks).
    static bool OutsideAviChunks(void* file, const AVPacket* packet);
    // A packet that is no sound to decode: outside AVI's chunks, or a Matroska block that
    // repeats the one before (left out, and said as a repeat at its time).
    static bool PacketLeftOut(void* file, const AVPacket* packet);
    // Matroska: the next packet, in the order of the stamps where two blocks of the stream lie
    // swapped (the first a block further on than the one before it, the next the block
    // between): the decoder takes them in their own order, as the whole file has them.
    static int ReadInStampOrder(void* file, AVPacket* packet);
    // Matroska: whether the stream's last blocks are missing, so that its data ends before
    // the length the track states (the last block read ends more than a tick short of it).
    bool MatroskaEndLost();
    // Matroska: whether a first frame stamped at `seconds` came from a later packet among the
    // stream's first, the decoder having given nothing for those before it (WMA's first two);
    // `first` gets the first packet's stamp.
    bool MatroskaOutputWithheld(double seconds, double& first);
    void Reset() noexcept;

    const LibavApi& api_;
    std::wstring path_;
    // The file as opened, kept while it is read: every later opening (a seek to the start
    // opens it afresh) reads this file, also after its path was moved, replaced or removed.
    int kept_ = -1;
    LibavInputPtr input_;
    LibavCodecPtr codec_;
    LibavResamplerPtr resampler_;
    LibavFramePtr frame_;
    LibavFramePtr peek_;      // the next frame, decoded ahead to check a stamp (when peeked_)
    LibavFramePtr peekAfter_; // the frame after it (when peekedAfter_)
    LibavPacketPtr packet_;
    int stream_ = -1;
    const AVCodec* decoder_ = nullptr;
    bool fineStamps_ = false;  // stamps place frames to the sample
    bool countedOnly_ = false; // stamps are of no use: frames are counted from the start
    // Coarse stamps of sound alone, counted once: a frame found here is placed to the sample
    // after a seek.
    std::shared_ptr<const StampIndex> stampIndex_;
    // ASF's coarse stamps of sound alone, counted once: where the count put each frame that
    // follows a lost stretch (its stamp, its frame), so that reading places the sound after a
    // loss where the length counts it.
    std::shared_ptr<const StampIndex> countedGaps_;
    bool checked_ = false;   // a lossless coder whose frames are checked: damage fails reading
    bool transport_ = false; // an MPEG transport stream
    bool units_ = false;     // MPEG transport or program stream: a stamp a unit of frames
    AVRational timeBase_{0, 1};
    // The unit of the stamps FrameStamp gives: the stream's time base, or a sample for AVI read
    // by its chunks.
    AVRational stampBase_{0, 1};
    std::unique_ptr<AviChunks> avi_;
    AVSampleFormat inputFormat_ = AV_SAMPLE_FMT_NONE;
    AVChannelLayout layout_{};
    double origin_ = 0;        // seconds of the stream time of frame 0
    double preroll_ = 0;       // seconds decoded ahead of a seek target
    int64_t length_ = 0;       // frames
    int64_t position_ = 0;     // frame of the next decoded sample
    int64_t target_ = -1;      // after a seek: the first frame to deliver, -1 none
    int seekTries_ = 0;        // re-seeks after landing past the target
    bool atOrigin_ = false;    // the next frame is the file's first
    bool draining_ = false;    // the end of input was sent to the decoder
    bool ended_ = false;       // the decoder gave its last frame
    bool lostAtEnd_ = false;   // packets after the last frame did not decode
    int refusedAtEnd_ = 0;     // how many
    bool peeked_ = false;      // peek_ holds the next frame
    bool peekedAfter_ = false; // peekAfter_ holds the frame after it
    int afterGap_ = 0;         // frames after a lost stretch whose stamps still place them
    bool measuring_ = false;   // MeasureLength decodes: losses are not said
    Format format_;
    std::vector<float> samples_; // converted frames of one decoded frame
    int64_t cursor_ = 0;         // first waiting frame in samples_
    int64_t waiting_ = 0;        // converted frames not yet delivered
    int64_t silence_ = 0;        // silent frames delivered before the waiting ones
    bool statedLength_ = false;  // the length is the file's own, not an estimate
    bool endReported_ = false;
    int64_t largestFrame_ = 0;      // the most frames one decoded frame held
    int64_t lastCount_ = 0;         // the frames of the last decoded packet
    int64_t lastUnit_ = 0;          // the run's frame length before it
    int64_t lateBy_ = 0;            // how late a transport stream's frames lie behind their units
    FrameRun frameRun_;             // the codec's frame length, as read so far
    StampPhase phase_;              // how far coarse stamps lie from the count
    RepeatedPackets packetRepeats_; // Matroska: blocks held twice, by their stamps and bytes
    bool blockRepeats_ = false;     // packetRepeats_ is asked (Matroska)
    StampOrder stampOrder_;
    bool inStampOrder_ = false; // packets are read by ReadInStampOrder
    // The repeated blocks said since opening, by stamp: each is said once, also when reading
    // looked ahead at open and meets it again.
    std::vector<std::pair<int64_t, Bap::ReadLoss>> repeatsSaid_;
    RepeatedStamps repeats_; // stamps read so far, which a frame held twice repeats
    // Streams placed by their bytes: the bytes of one frame (0: placed by their stamps), the
    // frames of one, and the first frame's byte position and stamp.
    double byteRate_ = 0; // bytes a second of a stream that may be placed by its bytes
    double bytesPerFrame_ = 0;
    int frameSamples_ = 0;
    int64_t byteStart_ = -1;
    int64_t byteStamp_ = 0;
    int64_t bytesEnd_ = -1;       // where the last frame's bytes end (streams without stamps)
    int64_t posDrift_ = 0;        // how far the demultiplexer's byte places lie off
    int64_t dataStart_ = 0;       // where the first frame's bytes begin (after a tag)
    bool byteLeadUnsure_ = false; // the frames lost before the first are an estimate
    bool leadUnsure_ = false;     // the first frame after a lost start lies to within a tick
    double streamStart_ = 0;      // StatedStart, when startKnown_
    bool startKnown_ = false;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> rawFile_{nullptr, std::fclose};
    bool endsInFrame_ = false;  // CountFrames: the data ends inside a frame that did not decode
    int countRefusedAtEnd_ = 0; // CountFrames: packets refused after the last frame, or a last
                                // packet that gave no frame
    int lostPages_ = 0;         // Ogg pages missing before the first page of sound
    int64_t lead_ = 0;          // frames of a lost start: the first decoded frame's place
    int64_t originPos_ = -1;    // where the first decoded frame's packet lies in the file
    bool cutOff_ = false;       // the stream's closing page is missing: its end is a cut
    bool numbered_ = false;     // frames are placed by their headers' numbers (FLAC)
    // How far the numbers lie from the count (kShiftUnknown until the first frame read shows
    // it; 0 from the start where the stream numbers from its start).
    static constexpr int64_t kShiftUnknown = INT64_MIN;
    int64_t numberShift_ = kShiftUnknown;
    bool numberFromStart_ = false;
    // Frames placed by their numbers, not their stamps: FLAC in Ogg whose page stamps all lie
    // one distance from the frames' numbers, the first frame the stream's first (numberBase_
    // its number).
    bool numbersPlace_ = false;
    int64_t numberBase_ = 0;
    bool ownStamps_ = false;     // frames stamped by their own headers (WavPack blocks)
    int64_t flacBlock_ = 0;      // the stream's block of samples (FLAC's frames of fixed size)
    int64_t takenNumber_ = -1;   // the first sample of the packet the decoder took last
    int64_t damagedLastAt_ = -1; // where a last frame decoded from damaged bytes starts
    int64_t unheldLength_ = 0;   // a stated length (frames) the file's size cannot hold
    bool lost_ = false;          // a seek failed: reads fail until one succeeds
    bool readFailed_ = false;    // the demultiplexer failed; the decoder is read out
    int64_t lastPacketEnd_ = -1; // where the bytes of the furthest packet decoded end
    bool leadWhole_ = false;     // the frames before the first that decoded are whole ones
                                 // that gave no sound (ADTS), not damage
    // Damaged headers that swallowed the next frame: where each lay, and where the frame read
    // in its place begins.
    std::vector<std::pair<int64_t, int64_t>> swallowed_;
    int refusedAtOrigin_ = 0; // packets the decoder refused before the file's first frame
};

// How far (frames) the sound of a decoded frame of `frameLength` frames lies before the stamp
// the decoder gives it, the same for every frame: WMA's (versions 1 and 2) lies two frames
// before, whichever packets were lost before it; 0 for a codec whose frames lie at their stamps.
int64_t FramesBeforeStamp(AVCodecID id, int64_t frameLength);

// Whether a file is a native FLAC stream ("fLaC" at its start, or after an ID3v2 tag) while an
// enabled plug-in module reads FLAC files: the built-in readers leave such a file to the
// plug-in (FFmpeg reads it when no plug-in does). Both check every frame, but a stream cut
// inside a frame is read by the plug-in up to the cut and said cut off, where FFmpeg's parser
// fails it as damaged; and where the rate, channels or sample size change, the plug-in stops
// at the first frame of the new format and names the change, where FFmpeg's parser loses the
// last frame before it and takes a new sample size for damage. `head` holds the file's first
// `count` bytes.
bool LeftToFlacPlugin(const wchar_t* path, const uint8_t* head, int count);

// Gives the built-in format table's "libav" entry its probe and factory. Call once at start,
// before the first file is opened.
bool RegisterLibavAudioFormat();

} // namespace libav
