/*
 * Describes uncompressed, companded and text sample encodings by a handful of plain fields, and
 * opens or creates headerless files whose layout the caller must supply. A RawFormat drives
 * everything: its encoding and bit depth pick the coder, and its sample size turns a file length
 * into a frame count. Opening copies the given format into current_, measures the file, then
 * starts a decoder on the bytes after the header. Creating copies it into writing_, puts the
 * header out first and lets the encoder continue behind it in the same file. The text encodings go
 * through the same two paths but take their coders from the numerical text code.
 */
#include "audiofile/formats/raw.h"

#include <algorithm>
#include <cstring>

#include "audiofile/formats/numtext_format.h"
#include "audiofile/pages.h"

namespace {

// Header bytes beyond this are skipped, not copied: the options page allows no more.
constexpr int64_t kMaxHeaderCopy = 1000000;

// Indexed by the encoding number, so the order must follow the encoding values: 4, 5, 7 and 8 are
// the text encodings, with IEEE float between them at 6. EncodingName checks the range 0 to 8
// before it looks here.
const wchar_t* kEncodingNames[] = {L"PCM",        L"\u00B5-Law",          L"A-Law",
                                   L"ISDN A-Law", L"ASCII float",         L"ASCII 16 bit integer",
                                   L"IEEE float", L"ASCII precise float", L"ASCII 24 bit integer"};

// Picks the byte-swapping or the plain decoder for one sample type. Callers pass false for
// one-byte samples, which have no byte order.
template <class T> std::unique_ptr<AudioDecoder> Dec(CodecReader* r, int ch, bool swap) {
    if (swap) return std::make_unique<BasicSwapDecoder<T>>(r, ch);
    return std::make_unique<BasicDecoder<T>>(r, ch);
}
template <class T> std::unique_ptr<AudioEncoder> Enc(CodecWriter* w, int ch, bool swap) {
    if (swap) return std::make_unique<BasicSwapEncoder<T>>(w, ch);
    return std::make_unique<BasicEncoder<T>>(w, ch);
}

} // namespace

// The samples are stored as they arrive, four bytes each with the channels interleaved: 1000
// stereo frames write 8000 bytes. The widening to 64 bits comes before the multiplication so that
// a large block can't overflow an int.
int PassthroughEncoder::Encode(const float* in, int frames) {
    if (frames > 0) writer_->Write(in, int64_t(frames) * channels_ * 4);
    return frames;
}

// ---- RawFormat -----------------------------------------------------------------------------

RawFormat::RawFormat() {
    flags_ = FlagRawDerived | FlagFreeRate;
}

RawFormat::RawFormat(const RawFormat& other) : Bap::Format(), Bap::SampleSize() {
    *this = other;
}

// Copies field by field, and the copy constructor and Clone rely on it, so a new member must be
// added here or copies lose it. The cached description is emptied rather than copied, as
// Description builds it again on demand.
RawFormat& RawFormat::operator=(const RawFormat& other) {
    if (this == &other) return *this;
    flags_ = other.flags_;
    encoding = other.encoding;
    rate = other.rate;
    channels = other.channels;
    bits = other.bits;
    isSigned = other.isSigned;
    bigEndian = other.bigEndian;
    showByteOrder = other.showByteOrder;
    header = other.header;
    headerBytes = other.headerBytes;
    description_.clear();
    return *this;
}

// Zero is accepted as a channel count: Description words it as stereo, while OpenWith refuses it
// because it gives no frame size.
int RawFormat::SetChannels(int n) {
    if (n < 0 || n > 2) return Berr::NotSupported;
    channels = n;
    return 0;
}

int RawFormat::SetRate(int r) {
    if (r < 1 || r > 500000) return Berr::NotSupported;
    rate = r;
    return 0;
}

// PCM and float sizes round up to whole bytes, so 12 bits take 2 and 20 bits take 3. Text sizes
// are nominal line lengths including the blank and CR LF: "0.123456" plus three is 11, five digits
// plus three is 8. A real line may be shorter or longer, so figures derived from these are
// estimates for text.
int RawFormat::BytesPerSample() const {
    switch (encoding) {
    case Pcm:
    case IeeeFloat:
        return bits > 0 ? (bits + 7) / 8 : 0;
    case MuLaw:
    case ALaw:
    case IsdnALaw:
        return 1;
    case AsciiFloat:
        return 11;
    case AsciiInt16:
        return 8;
    case AsciiPreciseFloat:
        return 14;
    case AsciiInt24:
        return 10;
    default:
        return 0;
    }
}

// Multiplies in 64 bits and limits the result to the int range. 44100 Hz, stereo, 16 bit gives
// 44100 * 2 * 2 * 8 = 1411200.
int RawFormat::BitsPerSecond() const {
    int64_t v = int64_t(rate) * channels * BytesPerSample() * 8;
    return int(std::clamp<int64_t>(v, 0, 0x7FFFFFFF));
}

// Zero means that no source bit depth can be stated, which is also the answer for the companded
// encodings and the six-decimal text float.
int RawFormat::StoredBits(bool* isFloat) const {
    if (isFloat) *isFloat = false;
    // Samples decoded from a coded stream: the delivered size says nothing of the source.
    if (Flags() & FlagCompressed) return 0;
    switch (encoding) {
    case Pcm:
        return bits;
    case IeeeFloat:
    case AsciiPreciseFloat: // nine digits give every float back
        if (isFloat) *isFloat = true;
        return encoding == IeeeFloat ? bits : 32;
    case AsciiInt16:
        return 16;
    case AsciiInt24:
        return 24;
    default:
        return 0;
    }
}

const wchar_t* RawFormat::EncodingName() const {
    if (encoding < 0 || encoding > 8) return L"";
    return kEncodingNames[encoding];
}

// The family is compared by name text first; the cast then makes sure the other object really has
// these fields.
bool RawFormat::Equals(const Bap::Format* other) const {
    if (!other || !Bap::SameFamily(other->Name(), Name())) return false;
    auto* o = dynamic_cast<const RawFormat*>(other);
    if (!o || o->encoding != encoding || o->channels != channels ||
        o->BitsPerSecond() != BitsPerSecond())
        return false;
    if (encoding == Pcm || encoding == IeeeFloat) {
        if (o->bits != bits || o->isSigned != isSigned) return false;
        // Up to 8 bits a sample is a single byte, so a differing byte order flag doesn't make two
        // formats unequal.
        if (bits >= 9 && o->bigEndian != bigEndian) return false;
    }
    return (flags_ & FlagFreeRate) || (o->flags_ & FlagFreeRate) || o->rate == rate;
}

// The caller owns the copy and must expect null when memory runs out.
Bap::Format* RawFormat::Clone() const {
    return new (std::nothrow) RawFormat(*this);
}

// Builds the text anew on each call in a buffer held by the object, so the returned pointer is
// good only until the next call or an assignment to this format. A 16 bit stereo format at 44100
// Hz reads "PCM signed 16 bit, little endian, 44100 Hz, 1411 kbps, stereo" when the byte order is
// shown. A rate of 0 leaves out both the rate and the kbps.
const wchar_t* RawFormat::Description() const {
    description_.clear();
    if (encoding < 0 || encoding >= 1000) return description_.c_str();
    std::wstring enc = EncodingName();
    if (encoding == Pcm || encoding == IeeeFloat) {
        enc += isSigned ? L" signed " : L" unsigned ";
        enc += std::to_wstring(bits) + L" bit";
        if (bits > 8 && showByteOrder) enc += bigEndian ? L", big endian" : L", little endian";
    }
    std::wstring ratePart;
    if (rate != 0)
        ratePart =
            std::to_wstring(rate) + L" Hz, " + std::to_wstring(BitsPerSecond() / 1000) + L" kbps, ";
    description_ = enc + L", " + ratePart +
                   (channels == 1                    ? std::wstring(L"mono")
                    : channels == 2 || channels == 0 ? std::wstring(L"stereo")
                                                     : std::to_wstring(channels) + L" channel");
    return description_.c_str();
}

std::unique_ptr<AudioDecoder> RawFormat::NewDecoder(CodecReader* reader) const {
    // Holds the reader until a decoder has taken it, so an unsupported encoding or bit depth
    // returns null and frees the reader.
    std::unique_ptr<CodecReader> owner(reader);
    const int ch = channels;
    bool swap = bigEndian;
    std::unique_ptr<AudioDecoder> d;
    switch (encoding) {
    case Pcm:
        // Each depth uses the smallest sample type that holds it: up to 8, 12, 16, 24 and 32 bits,
        // so 20 bits reads as pcm24. Above 16 bits isSigned is not consulted and samples are taken
        // as signed.
        if (bits >= 1 && bits <= 8)
            d = isSigned ? Dec<signed char>(reader, ch, false)
                         : Dec<unsigned char>(reader, ch, false);
        else if (bits <= 12 && bits > 0)
            d = isSigned ? Dec<pcm12>(reader, ch, swap) : Dec<pcmu12>(reader, ch, swap);
        else if (bits <= 16 && bits > 0)
            d = isSigned ? Dec<short>(reader, ch, swap) : Dec<unsigned short>(reader, ch, swap);
        else if (bits <= 24 && bits > 0)
            d = Dec<pcm24>(reader, ch, swap);
        else if (bits <= 32 && bits > 0)
            d = Dec<int>(reader, ch, swap);
        break;
    case MuLaw:
        d = std::make_unique<BasicDecoderFn<unsigned char>>(reader, ch, MuLawExpand);
        break;
    case ALaw:
        d = std::make_unique<BasicDecoderFn<unsigned char>>(reader, ch, ALawExpand);
        break;
    case IsdnALaw:
        d = std::make_unique<BasicDecoderFn<unsigned char>>(reader, ch, IsdnALawExpand);
        break;
    case IeeeFloat:
        // 32 bit floats in native order need no conversion and pass straight through. Other float
        // depths than 32 and 64 leave the decoder null.
        if (bits == 32)
            d = swap ? Dec<float>(reader, ch, true)
                     : std::make_unique<PassthroughDecoder>(reader, ch);
        else if (bits == 64)
            d = Dec<double>(reader, ch, swap);
        break;
    case AsciiFloat:
    case AsciiInt16:
    case AsciiPreciseFloat:
    case AsciiInt24:
        // Ownership is given up before the call because NewTextDecoder frees the reader itself
        // when it fails; keeping it here as well would free it twice.
        return NewTextDecoder(*this, owner.release());
    default:
        break;
    }
    if (d) owner.release();
    return d;
}

// Mirrors NewDecoder case by case, including who frees the writer. A change to the type chosen for
// a depth must be made in both, or files written here would not read back.
std::unique_ptr<AudioEncoder> RawFormat::NewEncoder(CodecWriter* writer) const {
    std::unique_ptr<CodecWriter> owner(writer);
    const int ch = channels;
    bool swap = bigEndian;
    std::unique_ptr<AudioEncoder> e;
    switch (encoding) {
    case Pcm:
        if (bits >= 1 && bits <= 8)
            e = isSigned ? Enc<signed char>(writer, ch, false)
                         : Enc<unsigned char>(writer, ch, false);
        else if (bits <= 12 && bits > 0)
            e = isSigned ? Enc<pcm12>(writer, ch, swap) : Enc<pcmu12>(writer, ch, swap);
        else if (bits <= 16 && bits > 0)
            e = isSigned ? Enc<short>(writer, ch, swap) : Enc<unsigned short>(writer, ch, swap);
        else if (bits <= 24 && bits > 0)
            e = Enc<pcm24>(writer, ch, swap);
        else if (bits <= 32 && bits > 0)
            e = Enc<int>(writer, ch, swap);
        break;
    case MuLaw:
        e = std::make_unique<BasicEncoderFn<unsigned char>>(writer, ch, MuLawCompress);
        break;
    case ALaw:
        e = std::make_unique<BasicEncoderFn<unsigned char>>(writer, ch, ALawCompress);
        break;
    case IsdnALaw:
        e = std::make_unique<BasicEncoderFn<unsigned char>>(writer, ch, IsdnALawCompress);
        break;
    case IeeeFloat:
        if (bits == 32)
            e = swap ? Enc<float>(writer, ch, true)
                     : std::make_unique<PassthroughEncoder>(writer, ch);
        else if (bits == 64)
            e = Enc<double>(writer, ch, swap);
        break;
    case AsciiFloat:
    case AsciiInt16:
    case AsciiPreciseFloat:
    case AsciiInt24:
        return NewTextEncoder(*this, owner.release());
    default:
        break;
    }
    if (e) owner.release();
    return e;
}

// ---- RawFormatList -------------------------------------------------------------------------

RawFormatList::RawFormatList() {
    // Entries are free in rate, and the list takes each one over through Add.
    auto add = [this](int encoding, int bits, int channels, bool isSigned, bool big, int extra) {
        auto* f = new RawFormat;
        f->encoding = encoding;
        f->bits = bits;
        f->channels = channels;
        f->isSigned = isSigned;
        f->bigEndian = big;
        f->SetFlags(RawFormat::FlagRawDerived | RawFormat::FlagFreeRate | extra);
        Add(f);
    };
    using E = RawFormat::Encoding;
    add(E::Pcm, 8, 2, false, false, 0);
    add(E::Pcm, 8, 1, false, false, 0);
    add(E::Pcm, 8, 2, true, false, 0);
    add(E::Pcm, 8, 1, true, false, 0);
    // Sixteen entries, stereo before mono. Only signed little-endian 16 bit carries the default
    // flag, once for each channel count.
    for (int bits : {12, 16})
        for (bool big : {false, true})
            for (bool isSigned : {false, true})
                for (int ch : {2, 1})
                    add(E::Pcm, bits, ch, isSigned, big,
                        bits == 16 && isSigned && !big ? RawFormat::FlagDefault : 0);
    for (int bits : {24, 32})
        for (bool big : {false, true})
            for (int ch : {2, 1})
                add(E::Pcm, bits, ch, true, big, 0);
    // The companded and text encodings have no bit depth, hence the 0. Precise float (7) is placed
    // right after float (4), the same order as in TextFormatList.
    for (int enc : {1, 2, 3, 4, 7, 5, 8}) {
        bool text = enc == 4 || enc == 5 || enc == 7 || enc == 8;
        for (int ch : {2, 1})
            add(enc, 0, ch, true, false, text ? RawFormat::FlagsCoded : 0);
    }
    for (int bits : {32, 64})
        for (bool big : {false, true})
            for (int ch : {2, 1})
                add(E::IeeeFloat, bits, ch, true, big, 0);
}

// ---- Raw -----------------------------------------------------------------------------------

const FormatEntry& Raw::Entry() {
    // There is no probe function, since headerless samples carry no signature to recognise.
    static const FormatEntry entry{EntryName, L"snd, raw", EntryFlags, nullptr, NewAudioFile<Raw>};
    return entry;
}

Raw::Raw() = default;

Bbase::Page* Raw::CreatePage() {
    // One page exists at a time: while page_ is set, further calls return the same page.
    if (!page_) page_ = NewRawPage(this, &page_, current_);
    return page_;
}

// Reports failure by throwing; Open runs it inside Berr::Guard, which hands its caller a code.
void Raw::OpenWith(const wchar_t* path, const RawFormat& format) {
    current_ = format;
    // The rate is fixed once a file is open, so the format no longer counts as fitting any rate.
    current_.SetFlags(current_.Flags() & ~RawFormat::FlagFreeRate);
    if (decoder_) CloseRead();
    // Failures come back as return values here, so that each can be given its own error code
    // below.
    file_.SetThrowing(false);
    if (!file_.Open(path, File::ModeRead | File::ShareRead)) throw Berr::Exception(Berr::NotFound);
    int64_t size = file_.Size();
    int64_t h = std::max(current_.headerBytes, 0);
    // The header is copied only when the file holds more than it; the samples always start
    // after it, so header bytes are never read as sound.
    if (h > 0 && h < size && h <= kMaxHeaderCopy) {
        // The kept bytes let Create write the same header again when it is given this format.
        current_.header.assign(size_t(h), 0);
        if (file_.Read(current_.header.data(), h) != h) {
            file_.Close();
            throw Berr::Exception(Berr::ReadError);
        }
    }
    file_.Close();
    int64_t remaining = size - h;
    int64_t frameBytes = int64_t(current_.BytesPerSample()) * current_.channels;
    // A format without sample size or channels describes no frame at all.
    if (frameBytes <= 0) throw Berr::Exception(Berr::BadFormat);
    // At least one whole frame must follow the header. This also covers a header size equal to or
    // beyond the file size.
    if (remaining < frameBytes) throw Berr::Exception(Berr::NoAudio);
    // Bytes of an incomplete last frame are not counted: 1046 bytes with a 44-byte header and
    // 4-byte frames give 1002 / 4 = 250 frames.
    length_ = remaining / frameBytes;
    // The reader opens the path on its own and starts after the header, which is why file_ could
    // be closed above.
    auto dec = current_.NewDecoder(new CodecFileReader(path, h, CodecFileReader::ToEnd));
    StartDecoder(std::move(dec));
}

// `arg` carries a pointer to the format to read with, as the file itself can't tell. The rate must
// be set: a format straight from the list with rate 0 is refused.
int Raw::Open(const wchar_t* path, intptr_t arg) {
    auto* format = reinterpret_cast<const Bap::Format*>(arg);
    if (!format || !Bap::SameFamily(format->Name(), current_.Name())) return Berr::BadFormat;
    auto* raw = dynamic_cast<const RawFormat*>(format);
    if (!raw || raw->rate == 0) return Berr::BadFormat;
    return Berr::Guard([&] {
        // Cleared before anything can throw, so a failed open doesn't leave the length of an
        // earlier file.
        length_ = 0;
        OpenWith(path, *raw);
        return 0;
    });
}

int Raw::Create(const wchar_t* path, const Bap::Format* format) {
    if (encoder_) return Berr::NotOpen;
    if (!format || !Bap::SameFamily(format->Name(), Name())) return Berr::BadFormat;
    auto* raw = dynamic_cast<const RawFormat*>(format);
    if (!raw || raw->rate == 0) return Berr::BadFormat;
    // Copied before writing starts, because the function passed below reads the format from
    // writing_.
    writing_ = *raw;
    return StartWriting(path, File::ShareRead, [&]() -> std::unique_ptr<AudioEncoder> {
        // A kept header takes precedence over headerBytes, and its own size then decides where the
        // samples begin.
        if (!writing_.header.empty()) {
            file_.Write(writing_.header.data(), int64_t(writing_.header.size()));
        } else if (writing_.headerBytes > 0) {
            std::vector<uint8_t> zeros(
                size_t(std::min<int64_t>(writing_.headerBytes, kMaxHeaderCopy)));
            // Zeros go out in blocks of at most kMaxHeaderCopy: 2500000 bytes are written as
            // 1000000, 1000000 and 500000.
            int64_t left = writing_.headerBytes;
            while (left > 0) {
                int64_t n = std::min<int64_t>(left, int64_t(zeros.size()));
                file_.Write(zeros.data(), n);
                left -= n;
            }
        }
        // Taken from the file position after the header, so it is right for both kinds of header
        // and for none. The encoder shares file_ and carries on from here.
        dataOffset_ = file_.Seek(0, File::Current);
        return writing_.NewEncoder(new CodecFileWriter(&file_));
    });
}

Bap::FormatList* Raw::NewFormatList() {
    return new (std::nothrow) RawFormatList;
}

Bap::Format* Raw::NewFormat() {
    return current_.Clone();
}

namespace {
// The byte order is fixed as lowest byte first, so saved settings don't depend on the machine.
void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) {
    // Each byte is widened to unsigned before the shift; a plain int could overflow into its sign
    // bit at 24.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
} // namespace

// Writes a layout number of 1, then 26 packed bytes. The offsets must match LoadSettings, where
// each is 4 lower because the layout number is read separately. The header size is saved, but not
// the header's bytes.
bool Raw::SaveSettings(Bbase::SettingsStream* stream) {
    uint8_t blob[4 + 26];
    PutU32(blob, 1);
    PutU32(blob + 4, uint32_t(current_.encoding));
    PutU32(blob + 8, uint32_t(current_.rate));
    PutU32(blob + 12, uint32_t(current_.channels));
    PutU32(blob + 16, uint32_t(current_.bits));
    blob[20] = current_.isSigned ? 1 : 0;
    blob[21] = current_.bigEndian ? 1 : 0;
    PutU32(blob + 22, uint32_t(current_.Flags()));
    PutU32(blob + 26, uint32_t(current_.headerBytes));
    Bbase::TransferOrThrow(stream, blob, 4);
    Bbase::TransferOrThrow(stream, blob + 4, 26);
    return true;
}

bool Raw::LoadSettings(Bbase::SettingsStream* stream) {
    uint8_t blob[26];
    Bbase::TransferOrThrow(stream, blob, 4);
    // An unknown layout number ends the load before current_ is touched.
    if (GetU32(blob) != 1) return false;
    // The whole block is read before the first field is assigned, so a stream that ends early
    // can't leave current_ half changed.
    Bbase::TransferOrThrow(stream, blob, 26);
    current_.encoding = int(GetU32(blob));
    current_.rate = int(GetU32(blob + 4));
    current_.channels = int(GetU32(blob + 8));
    current_.bits = int(GetU32(blob + 12));
    current_.isSigned = blob[16] != 0;
    current_.bigEndian = blob[17] != 0;
    current_.SetFlags(int(GetU32(blob + 18)));
    current_.headerBytes = int(GetU32(blob + 22));
    // An open page must show the loaded values.
    UpdatePageControls(page_);
    return true;
}

// Splits the low 21 bits into three 7-bit groups, lowest first, leaving the top bit of each byte
// clear. 44100 becomes 68, 88, 2, as 2 * 16384 + 88 * 128 + 68 = 44100. Bits above the 21st are
// dropped, so the largest value kept whole is 2097151.
void SplitSevenBit(int value, uint8_t out[3]) {
    out[0] = uint8_t(value & 0x7F);
    out[1] = uint8_t((value >> 7) & 0x7F);
    out[2] = uint8_t((value >> 14) & 0x7F);
}
