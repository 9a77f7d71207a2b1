/*
 * Reads and writes Creative Voice files, whose samples are spread over a chain of typed blocks. On
 * opening, ReadBlocks walks the chain, settles one format for the whole file and lists the sample
 * ranges in a VocReader, which presents them to the decoder as one continuous stream. On writing,
 * Create puts down the file header and the first block header, and VocWriter splits the encoded
 * samples into blocks and fills in their lengths. The block list must be complete before the
 * reader is opened, as its positions depend on it.
 */
#include "audiofile/formats/voc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr int64_t kHeaderBytes = 26;
// Exactly 20 bytes with no closing zero, so it is compared by length and not as a string.
constexpr char kSignature[20] = {'C', 'r', 'e', 'a', 't', 'i', 'v', 'e', ' ', 'V',
                                 'o', 'i', 'c', 'e', ' ', 'F', 'i', 'l', 'e', 0x1A};
constexpr uint16_t kVersionPlain = 0x010A;
constexpr uint16_t kVersionExtended = 0x0114;

uint16_t U16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t U24(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}
uint32_t U32(const uint8_t* p) {
    return U24(p) | uint32_t(p[3]) << 24;
}
void Put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put24(uint8_t* p, uint32_t v) {
    Put16(p, v);
    p[2] = uint8_t(v >> 16);
}
void Put32(uint8_t* p, uint32_t v) {
    Put24(p, v);
    p[3] = uint8_t(v >> 24);
}

// The sum wraps to 16 bits. For 0x010A the complement is 0xFEF5, and adding 0x1234 gives 0x1129;
// for 0x0114 the result is 0x111F.
uint16_t CheckWord(uint16_t version) {
    return uint16_t(0x1234 + uint16_t(~version));
}

int BytesPerSample(int codec) {
    return codec == VocFormat::Pcm16 ? 2 : 1;
}

// The one-byte time constant of a plain sound block for `rate`, or -1 when the rate has none
// (below about 3.9 kHz the divisor no longer fits in a byte).
int TimeConstant(int rate) {
    // 8000 Hz gives a divisor of 125 and the constant 131. 3900 Hz gives 256 and the constant 0,
    // the lowest possible; 3800 Hz would need 263 and gets -1. Above 1000000 Hz the divisor is 0,
    // which is refused too.
    if (rate <= 0) return -1;
    int divisor = 1000000 / rate;
    if (divisor < 1 || divisor > 256) return -1;
    return 256 - divisor;
}

// Whether a file of this format starts with a plain (type 1) block: only for a rate its time
// constant gives back exactly (8000 Hz, but not 11025 or 22050 Hz, which it would store as
// 10989 and 22222 Hz); other rates travel whole in a type 9 block.
bool UsesPlainBlock(const VocFormatData& f) {
    // TimeConstant comes before the remainder because it turns away a rate of 0, which would
    // otherwise be a division by zero.
    return f.codec == VocFormat::Pcm8 && f.channels == 1 && f.rate <= 23000 &&
           TimeConstant(f.rate) >= 0 && 1000000 % f.rate == 0;
}

} // namespace

// ---- VocFormat -----------------------------------------------------------------------------

int VocFormat::SetChannels(int n) {
    if (n != 1 && n != 2) return Berr::NotSupported;
    data_.channels = n;
    return 0;
}

int VocFormat::BitsPerSecond() const {
    return data_.rate * data_.channels * (data_.codec == Pcm16 ? 16 : 8);
}

// The rate and flags are not compared.
bool VocFormat::SameEncoding(const VocFormatData& b) const {
    return b.channels == data_.channels && b.codec == data_.codec;
}

const wchar_t* VocFormat::Description() const {
    const bool wide = data_.codec == Pcm16;
    const int bits = wide ? 16 : 8;
    std::wstring codec;
    if (data_.codec == Pcm8 || data_.codec == Pcm16)
        codec = std::wstring(L"PCM ") + (wide ? L"signed " : L"unsigned ") + std::to_wstring(bits) +
                L" bit";
    else if (data_.codec == ALaw)
        codec = L"A-Law";
    else if (data_.codec == MuLaw)
        codec = L"\u00B5-Law";
    std::wstring rate;
    // Formats without a chosen rate, such as the list entries, leave out the rate and kbps.
    if (data_.rate != 0)
        rate = std::to_wstring(data_.rate) + L" Hz, " +
               std::to_wstring(int64_t(bits) * data_.rate * data_.channels / 1000) + L" kbps, ";
    description_ = codec + L", " + rate +
                   (data_.channels == 1 ? std::wstring(L"mono")
                    : data_.channels == 2 || data_.channels == 0
                        ? std::wstring(L"stereo")
                        : std::to_wstring(data_.channels) + L" channel");
    return description_.c_str();
}

// ---- VocFormatList -------------------------------------------------------------------------

VocFormatList::VocFormatList() {
    // For each codec stereo comes before mono, so index 0 is 8-bit PCM stereo and index 7 is A-law
    // mono. The rate stays 0 until one is set.
    int i = 0;
    for (int codec : {VocFormat::Pcm8, VocFormat::Pcm16, VocFormat::MuLaw, VocFormat::ALaw})
        for (int ch : {2, 1})
            items_[i++] = VocFormat({codec, ch, 0, codec == VocFormat::Pcm16 ? 21 : 20});
    count = 8;
}

Bap::Format* VocFormatList::Item(int index) const {
    if (index < 0 || index >= 8) return nullptr;
    return &items_[index];
}

// ---- VocReader -----------------------------------------------------------------------------

void VocReader::Add(int64_t offset, int64_t count) {
    // Each block starts in the stream where the one before it ended, which keeps the list sorted
    // for the search in Seek. Blocks of 100 and 50 bytes get the starts 0 and 100 and a total of
    // 150. Empty ranges are dropped.
    if (count <= 0) return;
    blocks_.push_back({offset, count, total_});
    total_ += count;
}

bool VocReader::Open() {
    file_.SetThrowing(false);
    if (!file_.Open(path_.c_str(), File::ModeRead | File::ShareRead))
        throw Berr::Exception(Berr::NotFound);
    // With an empty block list Seek finds nothing, so a file without sample data ends in SeekError
    // here.
    if (!Seek(0)) {
        file_.Close();
        throw Berr::Exception(Berr::SeekError);
    }
    return true;
}

bool VocReader::Seek(int64_t position) {
    // Takes a position in the joined sample stream, not in the file. With blocks of 100 and 50
    // bytes, 120 lands 20 bytes into the second, 100 lands at the end of the first, 150 is the end
    // of the stream, and 151 fails.
    if (position < 0) return false;
    // The first block whose end is at or after the position.
    auto it = std::lower_bound(blocks_.begin(), blocks_.end(), position,
                               [](const Block& b, int64_t p) { return b.start + b.count < p; });
    if (it == blocks_.end()) return false;
    int64_t at = position - it->start;
    // The stored position changes only after the file seek has succeeded. With the file closed,
    // just the stored position moves.
    if (file_.IsOpen() && file_.Seek(it->offset + at, File::Begin) != it->offset + at) return false;
    index_ = size_t(it - blocks_.begin());
    inBlock_ = at;
    return true;
}

// Fills the buffer across block borders and returns fewer bytes than asked for at the end of the
// stream or where the file breaks off.
int64_t VocReader::Read(void* buffer, int64_t bytes) {
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < bytes && index_ < blocks_.size() && file_.IsOpen()) {
        const Block& b = blocks_[index_];
        // Other bytes lie between two sample ranges, so going on to the next block needs a real
        // seek. This also handles a Seek that stopped exactly at a block's end.
        if (inBlock_ >= b.count) {
            if (++index_ >= blocks_.size()) break;
            const int64_t next = blocks_[index_].offset;
            if (file_.Seek(next, File::Begin) != next) throw Berr::Exception(Berr::SeekError);
            inBlock_ = 0;
            continue;
        }
        int64_t n = std::min(bytes - done, b.count - inBlock_);
        int64_t got = file_.Read(out + done, n);
        if (got < 0) throw Berr::Exception(Berr::ReadError);
        done += got;
        inBlock_ += got;
        if (got < n) break;
    }
    return done;
}

bool VocReader::Rename(const wchar_t* oldPath, const wchar_t* newPath) {
    const bool wasOpen = file_.IsOpen();
    const int64_t position = wasOpen ? file_.Seek(0, File::Current) : 0;
    // The file is closed for the rename and opened again even if that failed, under whichever path
    // is then valid. Restoring the position keeps the file in step with index_ and inBlock_, and
    // the failure is reported only after that.
    file_.Close();
    std::string from = PreparePath(oldPath), to = PreparePath(newPath, true);
    const bool moved = std::rename(from.c_str(), to.c_str()) == 0;
    if (moved) path_ = newPath;
    if (wasOpen) {
        if (!file_.Open(path_.c_str(), File::ModeRead | File::ShareRead) ||
            file_.Seek(position, File::Begin) != position)
            throw Berr::Exception(Berr::NotFound);
    }
    if (!moved) throw Berr::Exception(Berr::RenameFailed);
    return true;
}

// ---- VocWriter -----------------------------------------------------------------------------

void VocWriter::PatchLength(int64_t end) {
    // blockStart_ is the first byte after the 4-byte block header, so the 24-bit length sits in
    // the 3 bytes before it. With blockStart_ 30 and end 130, the value 100 goes to offsets 27 to
    // 29. The file is then put back at end, so writing can go on.
    uint8_t b[3];
    Put24(b, uint32_t(end - blockStart_));
    if (file_->Seek(blockStart_ - 3, File::Begin) < 0 || file_->Write(b, 3) != 3 ||
        file_->Seek(end, File::Begin) != end)
        throw Berr::Exception(Berr::WriteError);
}

void VocWriter::Write(const void* buffer, int64_t bytes) {
    const auto* in = static_cast<const uint8_t*>(buffer);
    while (bytes > 0) {
        int64_t here = file_->Seek(0, File::Current);
        if (here < 0) throw Berr::Exception(Berr::WriteError);
        // A full block gets its final length, and a type 2 continuation follows with length 0, to
        // be filled in when it is full or on Close.
        if (here - blockStart_ >= MaxBlock) {
            PatchLength(here);
            const uint8_t next[4] = {2, 0, 0, 0};
            if (file_->Write(next, 4) != 4) throw Berr::Exception(Berr::WriteError);
            blockStart_ = here + 4;
            here += 4;
        }
        // Stops at the block limit; the loop then opens the next block for the rest.
        int64_t n = std::min(bytes, MaxBlock - (here - blockStart_));
        if (file_->Write(in, n) != n) throw Berr::Exception(Berr::WriteError);
        in += n;
        bytes -= n;
    }
}

void VocWriter::Close() {
    // Taken before the terminator is written, so that byte is not counted in the last block's
    // length.
    int64_t end = file_->Seek(0, File::Current);
    const uint8_t terminator = 0;
    if (end < 0 || file_->Write(&terminator, 1) != 1) throw Berr::Exception(Berr::WriteError);
    PatchLength(end);
}

// ---- Voc: reading --------------------------------------------------------------------------

const FormatEntry& Voc::Entry() {
    static const FormatEntry entry{L"Sound Blaster", L"voc", Bap::CanRead | Bap::CanWrite, Probe,
                                   NewAudioFile<Voc>};
    return entry;
}

// 27 is the 26-byte header plus the type byte of the first block.
bool Voc::Probe(const wchar_t*, const uint8_t* head, int count, const wchar_t*) {
    return head && count >= 27 && std::memcmp(head, kSignature, 20) == 0;
}

// Expects file_ at the first block and remaining as the byte count from there to the end of the
// file. Returns 0 or an error code, with the format left in read_ and the sample ranges in reader.
int Voc::ReadBlocks(VocReader& reader, int64_t remaining) {
    bool extended = false;
    int64_t rate = 0;
    // A value is taken from the first block that names it; a later different one is a change
    // of format inside the file.
    auto takeCodec = [&](int codec) {
        if (read_.codec == -1) read_.codec = codec;
        return read_.codec == codec;
    };
    auto takeChannels = [&](int channels) {
        if (read_.channels == 0) read_.channels = channels;
        return read_.channels == channels;
    };
    uint8_t b[12];
    for (;;) {
        if (file_.Read(b, 1) != 1) break;
        const int type = b[0];
        // A terminator, or too few bytes for another block header, ends the walk without an error.
        if (type == 0 || remaining < 4) break;
        if (file_.Read(b, 3) != 3) break;
        int64_t length = U24(b);
        remaining -= 4;
        // A block that claims more than the file holds is refused, not shortened.
        if (length > remaining) return Berr::Damaged;
        remaining -= length;
        const int64_t body = file_.Seek(0, File::Current);
        if (body < 0) return Berr::SeekError;
        switch (type) {
        case 1: { // sound data with an 8-bit time constant
            if (length < 2 || file_.Read(b, 2) != 2) return Berr::Damaged;
            // The first block to state a rate decides it. The divisor lies between 1 and 256, so
            // it cannot be zero; a constant of 131 gives 1000000 / 125 = 8000 Hz.
            if (rate == 0) rate = 1000000 / (256 - b[0]);
            if (b[1] != 0) return Berr::BadFormat;
            if (!takeCodec(VocFormat::Pcm8)) return Berr::FormatChanges;
            // A plain block has no channel field and counts as mono, unless an extended block has
            // already set the channels.
            if (!extended && !takeChannels(1)) return Berr::FormatChanges;
            reader.Add(body + 2, length - 2);
            break;
        }
        // Continues in the format already found. If no block names one, the rate stays 0 and
        // OpenFile refuses the file.
        case 2: // continuation
            reader.Add(body, length);
            break;
        case 8: { // extended: 16-bit time constant, pack, mode
            if (length < 4 || file_.Read(b, 4) != 4) return Berr::Damaged;
            const int constant = U16(b);
            const int pack = b[2], mode = b[3];
            bool ownRate = rate == 0;
            // The constant covers the channels together, so a stereo rate is halved below. 49536
            // gives 256000000 / 16000 = 16000, which is 8000 Hz in stereo. A rate taken from an
            // earlier block is left as it is.
            if (ownRate) rate = 256000000 / (65536 - constant);
            if (!takeCodec(pack)) return Berr::FormatChanges;
            if (read_.channels == 0) {
                // Only the block that sets the channel count can name an unknown mode; a later
                // one that disagrees is a change of format like any other.
                if (mode > 1) return Berr::BadFormat;
                read_.channels = mode + 1;
                if (mode == 1 && ownRate) rate /= 2;
            } else if (read_.channels != mode + 1) {
                return Berr::FormatChanges;
            }
            extended = true;
            // An extended block of exactly 4 bytes holds no samples, and Add ignores the empty
            // range.
            reader.Add(body + 4, length - 4);
            break;
        }
        case 9: { // new-style sound data: rate, bits, channels, codec
            if (length < 12 || file_.Read(b, 12) != 12) return Berr::Damaged;
            // A writer that counts 4 header bytes instead of 12 states a length 8 bytes short
            // of its data; when exactly those 8 bytes (and the terminator) follow before the
            // end of the file, they are the block's.
            // A real block in those bytes (a header of 4 and the rest its data, perhaps then
            // the terminator) is taken as one.
            uint8_t after[9] = {};
            // With 1000 bytes of samples, such a writer states 1004 where 1012 is right, leaving 8
            // bytes, or 9 with the terminator.
            const bool tail = (remaining == 8 || remaining == 9) &&
                              file_.Seek(body + length, File::Begin) >= 0 &&
                              file_.Read(after, remaining) == remaining;
            const bool block = after[0] >= 1 && after[0] <= 9 &&
                               (U24(after + 1) == remaining - 4 || U24(after + 1) == 4);
            // Adding 8 to length corrects both the sample range and the seek to the next block;
            // remaining drops to 0 or 1, so the walk ends there.
            if (tail && !block && (remaining == 8 || after[8] == 0)) {
                length += 8;
                remaining -= 8;
                file_.Seek(body + 12, File::Begin);
            }
            if (rate == 0) rate = U32(b);
            const int channels = b[5];
            if (channels > 2) return Berr::Damaged;
            if (!takeCodec(U16(b + 6))) return Berr::FormatChanges;
            // A channel count of 0 passes here but leaves read_.channels at 0, which OpenFile
            // refuses.
            if (!takeChannels(channels)) return Berr::FormatChanges;
            reader.Add(body + 12, length - 12);
            break;
        }
        default:
            // Silence, markers, texts and repeats are skipped; so are the types up to 19.
            if (type >= 20) return Berr::Damaged;
            break;
        }
        // Moves to the next block from its stated length, however much of the body was read above.
        if (file_.Seek(body + length, File::Begin) != body + length) break;
    }
    // A type 9 rate can exceed an int. Capping it keeps it positive, so the range check in
    // OpenFile turns it away.
    read_.rate = int(std::min<int64_t>(rate, 0x7FFFFFFF));
    return 0;
}

void Voc::OpenFile(const wchar_t* path) {
    const FileCloser closer = OpenToScan(path);
    const int64_t fileLength = file_.Size();

    uint8_t h[kHeaderBytes];
    if (file_.Read(h, kHeaderBytes) != kHeaderBytes || std::memcmp(h, kSignature, 20) != 0)
        throw Berr::Exception(Berr::NoReader);
    if (U16(h + 24) != CheckWord(U16(h + 22))) throw Berr::Exception(Berr::Damaged);
    // Read as signed, so a stored size above 32767 becomes negative and is refused.
    const int64_t headerSize = int16_t(U16(h + 20));
    if (headerSize < 0 || headerSize > fileLength ||
        file_.Seek(headerSize, File::Begin) != headerSize)
        throw Berr::Exception(Berr::Damaged);

    // Codec -1 and the zero rate and channels mean "not named yet", which is what ReadBlocks tests
    // for.
    read_ = {-1, 0, 0, 20};
    auto reader = std::make_unique<VocReader>(path);
    if (int code = ReadBlocks(*reader, fileLength - headerSize)) throw Berr::Exception(code);
    if (read_.rate < 1000 || read_.rate > 500000 || read_.channels < 1 || read_.channels > 2)
        throw Berr::Exception(Berr::Damaged);
    read_.flags &= ~VocFormat::FlagFreeRate;

    const int ch = read_.channels;
    // Must be read before release() below empties the pointer.
    const int64_t total = reader->Total();
    std::unique_ptr<AudioDecoder> dec;
    switch (read_.codec) {
    case VocFormat::Pcm8:
        dec = std::make_unique<BasicDecoder<unsigned char>>(reader.release(), ch);
        break;
    case VocFormat::Pcm16:
        dec = std::make_unique<BasicDecoder<short>>(reader.release(), ch);
        break;
    case VocFormat::ALaw:
        dec = std::make_unique<BasicDecoderFn<unsigned char>>(reader.release(), ch, ALawExpand);
        break;
    case VocFormat::MuLaw:
        dec = std::make_unique<BasicDecoderFn<unsigned char>>(reader.release(), ch, MuLawExpand);
        break;
    default:
        // The reader has not been released on this path, so its unique_ptr still frees it.
        throw Berr::Exception(Berr::BadFormat);
    }
    // Frames are counted over the joined blocks, so one may span two of them; an incomplete last
    // frame is dropped.
    const int64_t frames = total / (int64_t(ch) * BytesPerSample(read_.codec));
    if (frames == 0) throw Berr::Exception(Berr::NoAudio);
    StartDecoder(std::move(dec));
    length_ = frames;
}

int Voc::Open(const wchar_t* path, intptr_t) {
    // The block list grows with the file: a file of countless tiny blocks may exhaust memory,
    // which the guarded step reports as 7.
    const int code = OpenGuarded([&] { OpenFile(path); });
    // Codec -1 makes NewFormat return a default format after a failed open.
    if (code != 0) read_ = {-1, 0, 0, 20};
    return code;
}

Bap::Format* Voc::NewFormat() {
    if (read_.codec != -1 && read_.rate != 0 && read_.channels != 0)
        return new (std::nothrow) VocFormat(read_);
    return new (std::nothrow) VocFormat;
}

// ---- Voc: writing --------------------------------------------------------------------------

int Voc::Create(const wchar_t* path, const Bap::Format* format) {
    if (encoder_) return Berr::NotOpen;
    if (!format || !Bap::SameFamily(format->Name(), VocFormat::FamilyName)) return Berr::BadFormat;
    auto* vf = dynamic_cast<const VocFormat*>(format);
    // List entries have a rate of 0 and are refused until a rate is set.
    if (!vf || vf->Data().rate == 0 || vf->Data().channels > 2 || vf->Data().channels < 1)
        return Berr::BadFormat;
    const VocFormatData f = vf->Data();
    if (f.codec != VocFormat::Pcm8 && f.codec != VocFormat::Pcm16 && f.codec != VocFormat::ALaw &&
        f.codec != VocFormat::MuLaw)
        return Berr::BadFormat;
    write_ = f;
    return StartWriting(path, 0, [&]() -> std::unique_ptr<AudioEncoder> {
        const bool plain = UsesPlainBlock(f);
        const uint16_t version = plain ? kVersionPlain : kVersionExtended;
        // Zeroed, so the block length at offsets 27 to 29 stays 0 until VocWriter fills it in. 32
        // bytes are used for a plain block and 42 for a type 9 block.
        uint8_t h[kHeaderBytes + 4 + 12] = {};
        std::memcpy(h, kSignature, 20);
        Put16(h + 20, uint16_t(kHeaderBytes));
        Put16(h + 22, version);
        Put16(h + 24, CheckWord(version));
        size_t size = kHeaderBytes + 4;
        if (plain) {
            h[26] = 1;
            // UsesPlainBlock has ruled out -1, so the value fits the byte.
            h[30] = uint8_t(TimeConstant(f.rate));
            h[31] = 0;
            size += 2;
        } else {
            h[26] = 9;
            Put32(h + 30, uint32_t(f.rate));
            h[34] = uint8_t(f.codec == VocFormat::Pcm16 ? 16 : 8);
            h[35] = uint8_t(f.channels);
            Put16(h + 36, uint32_t(f.codec));
            size += 12;
        }
        file_.Write(h, int64_t(size));
        // Offset 30 is where the block body begins, so the stored length also counts the 2 or 12
        // format bytes written before the samples.
        auto* writer = new VocWriter(&file_, kHeaderBytes + 4);
        std::unique_ptr<AudioEncoder> enc;
        switch (f.codec) {
        case VocFormat::Pcm8:
            enc = std::make_unique<BasicEncoder<unsigned char>>(writer, f.channels);
            break;
        case VocFormat::Pcm16:
            enc = std::make_unique<BasicEncoder<short>>(writer, f.channels);
            break;
        case VocFormat::ALaw:
            enc = std::make_unique<BasicEncoderFn<unsigned char>>(writer, f.channels, ALawCompress);
            break;
        // Only mu-law gets here, as Create has refused codecs other than the four.
        default:
            enc =
                std::make_unique<BasicEncoderFn<unsigned char>>(writer, f.channels, MuLawCompress);
            break;
        }
        return enc;
    });
}
