/*
 * Reads and writes the big-endian chunk files AIFF, AIFF-C and 8SVX. For reading, OpenFile checks
 * the FORM header, ReadChunks gathers format, sound position, cues and texts into a Walk and
 * read_, and a decoder is then started on the sound range. For writing, Create stores a header
 * with zero sizes and remembers dataOffset_ and frameCountPos_; once the encoder has delivered its
 * samples, FinishFile fills in those fields and appends cues and texts. AiffFormat describes
 * either side, and its compression code picks the coder.
 */
#include "audiofile/formats/aiff.h"
#include "audiofile/refusal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <limits>
#include <string_view>

#include "platform/base/text.h"

namespace {

// Families are told apart by their name text. Compared by content: the same literal may sit at
// different addresses in different units of an unoptimised build.
const AiffCompression kCompressions[] = {
    {{'N', 'O', 'N', 'E'}, 0, L"PCM", L"signed"},
    {{'r', 'a', 'w', ' '}, 8, L"PCM", L"unsigned"},
    {{'u', 'l', 'a', 'w'}, 8, L"\u00B5-Law", nullptr},
    {{'a', 'l', 'a', 'w'}, 8, L"A-Law", nullptr},
    {{'t', 'w', 'o', 's'}, 16, L"PCM", L"signed"},
    {{'s', 'o', 'w', 't'}, 16, L"PCM", L"signed"},
    {{'i', 'n', '2', '4'}, 24, L"PCM", L"signed"},
    {{'i', 'n', '3', '2'}, 32, L"PCM", L"signed"},
    {{'f', 'l', '3', '2'}, 32, L"IEEE float", nullptr},
    {{'f', 'l', '6', '4'}, 64, L"IEEE float", nullptr},
};

// Text chunks are read whole into memory; longer ones are cut here.
constexpr int64_t kMaxText = 1 << 20;
// The timestamp the writer stores in FVER and COMT.
constexpr uint8_t kTimestamp[4] = {0xA2, 0x80, 0x51, 0x40};

// Pairs a chunk id with a metadata key. Several ids may lead to one key when reading, while the
// write table has one id for a key; the ids written also stand in the read table, so written texts
// are found again.
struct TextChunk {
    char id[4];
    const wchar_t* key;
};
// Ids read, in the order they are looked up.
const TextChunk kTextRead[] = {
    {{'N', 'A', 'M', 'E'}, Bap::MetaKey::Title},
    {{'A', 'U', 'T', 'H'}, Bap::MetaKey::Author},
    {{'(', 'c', ')', ' '}, Bap::MetaKey::Copyright},
    {{'c', 'p', 'r', 't'}, Bap::MetaKey::Copyright},
    {{'\xA9', 'c', 'p', 'y'}, Bap::MetaKey::Copyright},
    {{'A', 'N', 'N', 'O'}, Bap::MetaKey::Description},
    {{'g', 'A', 'L', 'B'}, Bap::MetaKey::Album},
    {{'a', 'l', 'b', 'm'}, Bap::MetaKey::Album},
    {{'g', 'G', 'N', 'R'}, Bap::MetaKey::Genre},
    {{'\xA9', 'g', 'e', 'n'}, Bap::MetaKey::Genre},
    {{'g', 'e', 'n', 'r'}, Bap::MetaKey::Genre},
    {{'g', 'D', 'A', 'T'}, Bap::MetaKey::Date},
    {{'\xA9', 'd', 'a', 'y'}, Bap::MetaKey::Date},
    {{'g', 'T', 'R', 'K'}, Bap::MetaKey::TrackNumber},
    {{'\xA9', 't', 'r', 'k'}, Bap::MetaKey::TrackNumber},
    {{'g', 'U', 'R', 'L'}, Bap::MetaKey::URL},
    {{'\xA9', 'u', 'r', 'l'}, Bap::MetaKey::URL},
    {{'\xA9', 'A', 'R', 'T'}, Bap::MetaKey::AlbumArtist},
};
// Ids written, in the order written.
const TextChunk kTextWrite[] = {
    {{'a', 'l', 'b', 'm'}, Bap::MetaKey::Album},
    {{'N', 'A', 'M', 'E'}, Bap::MetaKey::Title},
    {{'A', 'U', 'T', 'H'}, Bap::MetaKey::Author},
    {{'(', 'c', ')', ' '}, Bap::MetaKey::Copyright},
    {{'A', 'N', 'N', 'O'}, Bap::MetaKey::Description},
    {{'g', 'e', 'n', 'r'}, Bap::MetaKey::Genre},
    {{'\xA9', 'u', 'r', 'l'}, Bap::MetaKey::URL},
    {{'\xA9', 't', 'r', 'k'}, Bap::MetaKey::TrackNumber},
    {{'\xA9', 'd', 'a', 'y'}, Bap::MetaKey::Date},
    {{'\xA9', 'A', 'R', 'T'}, Bap::MetaKey::AlbumArtist},
};

// The bytes are widened before the shift, because a top byte of 0x80 or more would otherwise be
// shifted into the sign bit of an int.
uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint16_t Be16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}
void PutBe32(std::vector<uint8_t>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8)
        v.push_back(uint8_t(x >> s));
}
void PutBe16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}
void PutId(std::vector<uint8_t>& v, const char* id) {
    // Byte by byte: GCC's range insert into a vector whose size it tracks warns of a false
    // overflow here.
    for (int i = 0; i < 4; ++i)
        v.push_back(uint8_t(id[i]));
}
// Compares exactly four bytes, so neither side needs a terminator, and blanks count: "raw "
// includes its blank.
bool Is(const uint8_t* id, const char* name) {
    return std::memcmp(id, name, 4) == 0;
}

// An 80-bit IEEE 754 extended value, most significant byte first. Infinities and NaNs come back
// as NaN.
double FromExtended(const uint8_t* p) {
    int exponent = (p[0] & 0x7F) << 8 | p[1];
    uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i)
        mantissa = mantissa << 8 | p[2 + i];
    if (exponent == 0x7FFF) return std::numeric_limits<double>::quiet_NaN();
    if (mantissa == 0) return 0.0;
    // The mantissa holds its leading 1 explicitly, so the value is mantissa * 2^(exponent - 16383
    // - 63). For 44100 the exponent is 16398 and the mantissa 44100 * 2^48; the shift is -48,
    // which gives 44100 back.
    double v = std::ldexp(double(mantissa), exponent - 16383 - 63);
    return (p[0] & 0x80) ? -v : v;
}

// Zero, negative and non-finite values become ten zero bytes. For 44100 frexp gives e = 16, so the
// stored exponent is 16 - 1 + 16383 = 16398. As f is at least 0.5, the mantissa's top bit is set,
// as the format wants it.
void ToExtended(double v, uint8_t* p) {
    std::memset(p, 0, 10);
    if (!(v > 0) || !std::isfinite(v)) return;
    int e = 0;
    double f = std::frexp(v, &e); // v = f * 2^e, 0.5 <= f < 1
    uint64_t mantissa = uint64_t(std::ldexp(f, 64));
    int exponent = e - 1 + 16383;
    p[0] = uint8_t(exponent >> 8);
    p[1] = uint8_t(exponent);
    for (int i = 0; i < 8; ++i)
        p[2 + i] = uint8_t(mantissa >> (56 - 8 * i));
}

// Stereo 8SVX keeps its channels one after the other in the BODY: every left sample, then
// every right sample. Two readers walk the halves side by side.
class SvxPlanarDecoder : public AudioDecoder {
public:
    // With 2000 bytes at offset 100, the left reader covers 100 to 1099 and the right one 1100 to
    // 2099. An odd last byte belongs to neither. The base class gets no work buffer because Read
    // uses its own arrays.
    SvxPlanarDecoder(const wchar_t* path, int64_t offset, int64_t bytes)
        : AudioDecoder(new CodecFileReader(path, offset, bytes / 2), 2, 0),
          right_(new CodecFileReader(path, offset + bytes / 2, bytes / 2)) {}
    void Open() override {
        AudioDecoder::Open();
        if (!right_->Open()) throw Berr::Exception(Berr::NotFound);
    }
    void Close() override {
        AudioDecoder::Close();
        right_->Close();
    }
    // One byte is one sample, so the same count is asked of both halves. The smaller answer counts
    // as the frames delivered, and an answer below the request ends the loop as the end of the
    // sound.
    int Read(float* out, int frames) override {
        int done = 0;
        int8_t left[4096], right[4096];
        while (done < frames) {
            const int want = std::min(frames - done, 4096);
            const int64_t l = reader_->Read(left, want);
            const int64_t r = right_->Read(right, want);
            const int n = int(std::min(l, r));
            for (int i = 0; i < n; ++i) {
                out[2 * (done + i)] = float(left[i]) / 128.0f;
                out[2 * (done + i) + 1] = float(right[i]) / 128.0f;
            }
            done += n;
            if (n < want) break;
        }
        return done;
    }
    // Samples are one byte wide, so the frame number is also the byte position in both halves. The
    // two readers must move together, or the channels would drift apart.
    void Seek(int64_t frame) override {
        if (frame < 0 || !reader_->Seek(frame) || !right_->Seek(frame))
            throw Berr::Exception(Berr::SeekError);
    }
    void Rename(const wchar_t* oldPath, const wchar_t* newPath) override {
        AudioDecoder::Rename(oldPath, newPath);
        if (!right_->Rename(oldPath, newPath)) throw Berr::Exception(Berr::RenameFailed);
    }

private:
    std::unique_ptr<CodecReader> right_;
};

// Takes ownership of the reader in every case: owner deletes it when no coder fits, and gives it
// up after the decoder has taken it. A null result means an unknown type, or "NONE" with more than
// 32 bits.
std::unique_ptr<AudioDecoder> NewDecoder(const char type[4], int bits, CodecReader* reader,
                                         int ch) {
    std::unique_ptr<CodecReader> owner(reader);
    std::unique_ptr<AudioDecoder> d;
    auto is = [&](const char* t) { return std::memcmp(type, t, 4) == 0; };
    if (is("NONE")) {
        // Widths round up to the next stored size, so 12 bits would be read as 16-bit samples.
        // Single bytes need no swapping; the wider types use the swapping decoder because the file
        // is big-endian.
        if (bits <= 8)
            d = std::make_unique<BasicDecoder<signed char>>(reader, ch);
        else if (bits <= 16)
            d = std::make_unique<BasicSwapDecoder<short>>(reader, ch);
        else if (bits <= 24)
            d = std::make_unique<BasicSwapDecoder<pcm24>>(reader, ch);
        else if (bits <= 32)
            d = std::make_unique<BasicSwapDecoder<int>>(reader, ch);
    } else if (is("raw ")) {
        d = std::make_unique<BasicDecoder<unsigned char>>(reader, ch);
    } else if (is("ulaw")) {
        d = std::make_unique<BasicDecoderFn<unsigned char>>(reader, ch, MuLawExpand);
    } else if (is("alaw")) {
        d = std::make_unique<BasicDecoderFn<unsigned char>>(reader, ch, ALawExpand);
    } else if (is("twos")) {
        d = std::make_unique<BasicSwapDecoder<short>>(reader, ch);
    } else if (is("sowt")) {
        // The one multi-byte type stored little-endian, hence the decoder without the swap.
        d = std::make_unique<BasicDecoder<short>>(reader, ch);
    } else if (is("in24")) {
        d = std::make_unique<BasicSwapDecoder<pcm24>>(reader, ch);
    } else if (is("in32")) {
        d = std::make_unique<BasicSwapDecoder<int>>(reader, ch);
    } else if (is("fl32")) {
        d = std::make_unique<BasicSwapDecoder<float>>(reader, ch);
    } else if (is("fl64")) {
        d = std::make_unique<BasicSwapDecoder<double>>(reader, ch, 32768);
    }
    if (d) owner.release();
    return d;
}

// The counterpart of NewDecoder, with the same choice of sample type and byte order for each code,
// so what is written here can be read back. The writer is owned and freed in the same way.
std::unique_ptr<AudioEncoder> NewEncoder(const char type[4], int bits, CodecWriter* writer,
                                         int ch) {
    std::unique_ptr<CodecWriter> owner(writer);
    std::unique_ptr<AudioEncoder> e;
    auto is = [&](const char* t) { return std::memcmp(type, t, 4) == 0; };
    if (is("NONE")) {
        if (bits <= 8)
            e = std::make_unique<BasicEncoder<signed char>>(writer, ch);
        else if (bits <= 16)
            e = std::make_unique<BasicSwapEncoder<short>>(writer, ch);
        else if (bits <= 24)
            e = std::make_unique<BasicSwapEncoder<pcm24>>(writer, ch);
        else if (bits <= 32)
            e = std::make_unique<BasicSwapEncoder<int>>(writer, ch);
    } else if (is("raw ")) {
        e = std::make_unique<BasicEncoder<unsigned char>>(writer, ch);
    } else if (is("ulaw")) {
        e = std::make_unique<BasicEncoderFn<unsigned char>>(writer, ch, MuLawCompress);
    } else if (is("alaw")) {
        e = std::make_unique<BasicEncoderFn<unsigned char>>(writer, ch, ALawCompress);
    } else if (is("twos")) {
        e = std::make_unique<BasicSwapEncoder<short>>(writer, ch);
    } else if (is("sowt")) {
        e = std::make_unique<BasicEncoder<short>>(writer, ch);
    } else if (is("in24")) {
        e = std::make_unique<BasicSwapEncoder<pcm24>>(writer, ch);
    } else if (is("in32")) {
        e = std::make_unique<BasicSwapEncoder<int>>(writer, ch);
    } else if (is("fl32")) {
        e = std::make_unique<BasicSwapEncoder<float>>(writer, ch);
    } else if (is("fl64")) {
        e = std::make_unique<BasicSwapEncoder<double>>(writer, ch);
    }
    if (e) owner.release();
    return e;
}

const wchar_t* KindName(int kind) {
    return kind == AiffFormat::Amiga    ? Aiff::AmigaName
           : kind == AiffFormat::AppleC ? Aiff::AppleCName
                                        : Aiff::AppleName;
}

} // namespace

// The result points into the static table: it stays valid and must not be freed. Unknown codes
// give null.
const AiffCompression* FindAiffCompression(const char type[4]) {
    for (const auto& c : kCompressions)
        if (std::memcmp(c.type, type, 4) == 0) return &c;
    return nullptr;
}

// ---- AiffFormat ----------------------------------------------------------------------------

AiffFormat::AiffFormat() {
    // While this bit is set, Equals leaves the rate out of the comparison. OpenFile clears it once
    // a real rate has been read.
    flags_ = 4;
}

AiffFormat::AiffFormat(const AiffFormat& other) : Bap::Format(), Bap::SampleSize() {
    *this = other;
}

AiffFormat& AiffFormat::operator=(const AiffFormat& other) {
    if (this == &other) return *this;
    flags_ = other.flags_;
    bits = other.bits;
    channels = other.channels;
    rate = other.rate;
    kind = other.kind;
    std::memcpy(compression, other.compression, 4);
    // The text is a cache that Description rebuilds, so it is dropped here and not copied.
    description_.clear();
    return *this;
}

int AiffFormat::SetChannels(int n) {
    if (n < 1 || n > 2) return Berr::NotSupported;
    channels = n;
    description_.clear();
    return 0;
}

int AiffFormat::SetRate(int r) {
    // The 8SVX header has 16 bits for the rate, which gives Amiga files the lower limit of 65535.
    if (r < 1 || r > (kind == Amiga ? 65535 : 500000)) return Berr::NotSupported;
    rate = r;
    description_.clear();
    return 0;
}

int AiffFormat::BitsPerSecond() const {
    // Multiplied in 64 bits and then clamped, so the result fits an int: 44100 Hz, 2 channels and
    // 16 bits give 1411200.
    int64_t v = int64_t(rate) * channels * bits;
    return int(std::clamp<int64_t>(v, 0, 0x7FFFFFFF));
}

// Gives 0 for the law codes and for unknown types, so a caller can tell plain samples, whole or
// floating, from the rest.
int AiffFormat::StoredBits(bool* isFloat) const {
    if (isFloat) *isFloat = false;
    const AiffCompression* c = FindAiffCompression(compression);
    if (!c || !c->family) return 0;
    const std::wstring_view family(c->family);
    const bool floats = family == L"IEEE float";
    if (!floats && family != L"PCM") return 0;
    if (isFloat) *isFloat = floats;
    return bits;
}

bool AiffFormat::Equals(const Bap::Format* other) const {
    if (!other || !Bap::SameFamily(other->Name(), Name())) return false;
    // Another class may carry the same family name, so the type is tested before its fields are
    // compared.
    auto* o = dynamic_cast<const AiffFormat*>(other);
    if (!o || o->kind != kind || o->channels != channels || o->bits != bits ||
        std::memcmp(o->compression, compression, 4) != 0)
        return false;
    return (flags_ & 4) || (o->flags_ & 4) || o->rate == rate;
}

const wchar_t* AiffFormat::Name() const {
    return KindName(kind);
}

const wchar_t* AiffFormat::Extension() const {
    return kind == Amiga ? L"iff" : kind == AppleC ? L"aifc" : L"aiff";
}

// 16-bit stereo "NONE" at 44100 Hz gives "PCM signed 16 bit, 44100 Hz, 1411 kbps, stereo"; the
// kbps are cut, not rounded. The law codes have no bit width in their text, and a rate of 0 is
// left out. The pointer returned belongs to this object and holds until the next call or a change
// of the format.
const wchar_t* AiffFormat::Description() const {
    const AiffCompression* c = FindAiffCompression(compression);
    std::wstring family = c ? c->family : L"PCM";
    std::wstring text = family;
    bool law = family == L"A-Law" || family == L"\u00B5-Law";
    if (!law) {
        if (!c || c->sign) text += std::wstring(L" ") + (c ? c->sign : L"signed");
        text += L" " + std::to_wstring(bits) + L" bit, ";
    } else {
        text += L", ";
    }
    if (std::memcmp(compression, "sowt", 4) == 0) text += L"little endian, ";
    if (rate != 0)
        text += std::to_wstring(rate) + L" Hz, " +
                std::to_wstring(int64_t(rate) * channels * bits / 1000) + L" kbps, ";
    text += (channels == 1                    ? std::wstring(L"mono")
             : channels == 2 || channels == 0 ? std::wstring(L"stereo")
                                              : std::to_wstring(channels) + L" channel");
    description_ = text;
    return description_.c_str();
}

// ---- AiffFormatList ------------------------------------------------------------------------

AiffFormatList::AiffFormatList(int kind) {
    // Builds one format and adds it. When memory runs out the entry is silently left out and the
    // list is shorter.
    auto add = [&](const char* type, int bits, int ch, int flags) {
        auto* f = new (std::nothrow) AiffFormat;
        if (!f) return;
        f->kind = kind;
        f->bits = bits;
        f->channels = ch;
        std::memcpy(f->compression, type, 4);
        f->SetFlags(flags);
        Add(f);
    };
    if (kind == AiffFormat::Amiga) {
        add("NONE", 8, 2, 4 | 1);
        add("NONE", 8, 1, 4 | 1);
        return;
    }
    for (int bits : {8, 16, 24, 32})
        for (int ch : {2, 1})
            add("NONE", bits, ch, bits == 16 ? 4 | 1 : 4);
    // Plain AIFF has no field for a compression code, so the remaining types are offered for
    // AIFF-C alone.
    if (kind != AiffFormat::AppleC) return;
    // The table lookup below is used without a null check, so a type added here must also stand in
    // kCompressions.
    for (const char* type : {"raw ", "ulaw", "alaw", "sowt", "fl32", "fl64"})
        for (int ch : {2, 1})
            add(type, FindAiffCompression(type)->sampleSize, ch, 4);
}

// ---- Aiff ----------------------------------------------------------------------------------

namespace {
// The table entry needs a plain function without arguments, so the kind is a template argument.
template <int Kind> Bap::AudioFile* NewAiff() {
    return new (std::nothrow) Aiff(Kind);
}
} // namespace

const FormatEntry& Aiff::AppleEntry() {
    static const FormatEntry entry{AppleName, L"aiff, aif", EntryFlags, Probe,
                                   NewAiff<AiffFormat::Apple>};
    return entry;
}

const FormatEntry& Aiff::AppleCEntry() {
    static const FormatEntry entry{AppleCName, L"aifc, afc", EntryFlags, Probe,
                                   NewAiff<AiffFormat::AppleC>};
    return entry;
}

const FormatEntry& Aiff::AmigaEntry() {
    static const FormatEntry entry{AmigaName, L"iff", AmigaEntryFlags, Probe,
                                   NewAiff<AiffFormat::Amiga>};
    return entry;
}

// The three entries share this probe, and it accepts each of the three form types whichever entry
// asks. OpenFile later takes the real kind from the file.
bool Aiff::Probe(const wchar_t*, const uint8_t* head, int count, const wchar_t*) {
    if (!head || count < 38 || !Is(head, "FORM")) return false;
    return Is(head + 8, "AIFF") || Is(head + 8, "AIFC") || Is(head + 8, "8SVX");
}

Aiff::Aiff(int kind) : kind_(kind) {}

// Both sides are closed here, while the object is still an Aiff: virtual calls made from a base
// class destructor would no longer reach this class.
Aiff::~Aiff() {
    CloseRead();
    CloseWrite();
}

const wchar_t* Aiff::Name() const {
    return KindName(kind_);
}

Bap::Format* Aiff::NewFormat() {
    // After a successful open the caller gets a copy of the file's own format; otherwise a default
    // for this kind, which for Amiga is 8-bit mono at 11025 Hz.
    if (opened_) return read_.Clone();
    auto* f = new (std::nothrow) AiffFormat;
    if (!f) return nullptr;
    f->kind = kind_;
    if (kind_ == AiffFormat::Amiga) {
        f->bits = 8;
        f->channels = 1;
        f->rate = 11025;
    } else {
        f->rate = 44100;
    }
    return f;
}

// MARK and COMT may come in either order, so whichever names an id first creates the cue and the
// other completes it. A new cue holds the position 0xFFFFFFFF until ReadMarkers sets it.
Aiff::Cue& Aiff::CueById(Walk& walk, uint16_t id) {
    for (auto& c : walk.cues)
        if (c.id == id) return c;
    walk.cues.push_back({0xFFFFFFFFu, {}, {}, id});
    return walk.cues.back();
}

namespace {
// A short read counts as a failure, just like the -1 of a file that does not throw.
bool ReadExact(File& f, void* buffer, int64_t n) {
    return f.Read(buffer, n) == n;
}
} // namespace

// Markers stay inside their chunk: a name that would run past its end ends the list.
void Aiff::ReadMarkers(Walk& walk, int64_t start, int64_t size) {
    // Set before anything is checked, so a second MARK chunk is ignored even when the first one
    // was broken.
    walk.markRead = true;
    uint8_t b[8];
    if (size < 2 || file_.Seek(start, File::Begin) != start || !ReadExact(file_, b, 2)) return;
    int64_t count = Be16(b);
    // A marker takes at least 7 bytes: id 2, position 4 and name length 1. A count that cannot fit
    // is refused before the loop.
    if (size < count * 7 + 2) return;
    const int64_t end = start + size;
    int64_t pos = start + 2;
    for (int64_t i = 0; i < count; ++i) {
        if (pos + 7 > end || !ReadExact(file_, b, 7)) return;
        uint16_t id = Be16(b);
        uint32_t position = Be32(b + 2);
        int n = b[6];
        // The length byte and the name together fill an even number of bytes. A name of 4 is
        // stored as 5 (1 + 5 = 6), one of 3 stays 3 (1 + 3 = 4), and an empty one still has a pad
        // byte.
        int stored = n + ((n & 1) == 0 ? 1 : 0);
        if (pos + 7 + n > end) return;
        std::string name(size_t(stored), '\0');
        if (stored > 0 && !ReadExact(file_, name.data(), stored)) return;
        name.resize(size_t(n));
        pos += 7 + stored;
        // A repeated id overwrites the earlier marker. Markers taken before a broken one are kept,
        // since the returns above leave the list as it stands.
        Cue& cue = CueById(walk, id);
        cue.position = position;
        cue.name = Text::FromAnsi(name.c_str());
    }
}

void Aiff::ReadComments(Walk& walk, int64_t start, int64_t size) {
    walk.comtRead = true;
    uint8_t b[8];
    if (size < 2 || file_.Seek(start, File::Begin) != start || !ReadExact(file_, b, 2)) return;
    int64_t count = Be16(b);
    if (size < count * 8 + 2) return;
    const int64_t end = start + size;
    int64_t pos = start + 2;
    for (int64_t i = 0; i < count; ++i) {
        if (pos + 8 > end || !ReadExact(file_, b, 8)) return;
        // The first four bytes of a comment are its timestamp, which is skipped; the marker id and
        // the text length follow.
        uint16_t id = Be16(b + 4);
        int n = Be16(b + 6);
        // The length field is two bytes here, so the padding rule is the reverse of the marker
        // names': odd texts get a pad byte, 5 being stored as 6.
        int stored = n + (n & 1);
        if (pos + 8 + n > end) return;
        std::string text(size_t(stored), '\0');
        if (stored > 0 && !ReadExact(file_, text.data(), stored)) return;
        text.resize(size_t(n));
        pos += 8 + stored;
        CueById(walk, id).comment = Text::FromAnsi(text.c_str());
    }
}

// Expects the file to stand right behind the chunk header, where ReadChunks leaves it. Running out
// of memory is the one error returned; a missing metadata object or an empty chunk gives 0.
int Aiff::ReadTextChunk(const wchar_t* key, int64_t size) {
    if (!metadata_ || size <= 0) return 0;
    const wchar_t* existing = metadata_->GetText(key);
    if (existing && *existing) return 0;
    Heap<char> text;
    int64_t n = std::min(size, kMaxText);
    if (!text.Alloc(size_t(n) + 1)) return Berr::OutOfMemory;
    int64_t got = file_.Read(text.Get(), n);
    // Terminated after the bytes that really arrived, so a short or failed read gives a shorter or
    // empty text.
    text[size_t(std::max<int64_t>(got, 0))] = 0;
    Bap::MetadataItem* item = metadata_->Get(key, 1);
    if (item && item->Kind() == Bap::MetadataKind::Text)
        static_cast<Bap::MetadataText*>(item)->SetNarrow(text.Get(), Bap::EncodingAnsi);
    return 0;
}

// Walks the chunks up to `end`. Every size is compared with what remains, in 64-bit arithmetic,
// before anything is read.
int Aiff::ReadChunks(Walk& walk, int64_t end) {
    const bool svx = read_.kind == AiffFormat::Amiga;
    bool framesBeyondFile = false;
    int64_t pos = 12;
    const int64_t fileSize = file_.Size();
    // Starts behind the 12 bytes of the FORM header. A chunk header with nothing after it before
    // the end is not read.
    while (pos < end - 8) {
        uint8_t ch[8];
        if (file_.Seek(pos, File::Begin) != pos || !ReadExact(file_, ch, 8)) break;
        const int64_t start = pos + 8;
        int64_t size = Be32(ch + 4);
        const int64_t statedSize = size;
        // A chunk that claims more than is left is cut to the end, provided the user agrees.
        // sizeAsked_ is shared with OpenFile, so the question comes once for a file; statedSize
        // keeps the claim for the SSND case.
        if (start + size > end) {
            if (!sizeAsked_) {
                if (!Ask(Bap::Question::InternalSize)) return Berr::Cancelled;
                sizeAsked_ = true;
            }
            size = std::max<int64_t>(0, end - start);
        }
        uint8_t b[24];
        if (Is(ch, "COMM")) {
            if (svx) return Berr::FormatChanges;
            if (size < 18) return Berr::Damaged;
            if (!ReadExact(file_, b, 18)) return Berr::Damaged;
            int channels = Be16(b);
            uint32_t frames = Be32(b + 2);
            int bits = Be16(b + 6);
            if (read_.kind == AiffFormat::AppleC && size > 22) {
                if (!ReadExact(file_, b + 18, 4)) return Berr::Damaged;
                const AiffCompression* c = FindAiffCompression(reinterpret_cast<char*>(b + 18));
                // "NONE" has a table size of 0 and accepts any width at this point; "ulaw" must
                // state 8 bits and "fl64" 64.
                if (!c || (c->sampleSize != 0 && c->sampleSize != bits)) {
                    std::wstring type;
                    // Bytes outside printable ASCII are shown as question marks, so the message
                    // stays readable.
                    for (int i = 18; i < 22; ++i)
                        type += b[i] >= 0x20 && b[i] < 0x7F ? wchar_t(b[i]) : L'?';
                    NoteRefusal(c ? L"AIFF-C \"" + type + L"\" with " + std::to_wstring(bits) +
                                        L" bits per sample is not supported"
                                  : L"AIFF-C compression \"" + type + L"\" is not supported");
                    return Berr::BadFormat;
                }
                std::memcpy(read_.compression, c->type, 4);
            }
            if (bits != 8 && bits != 12 && bits != 16 && bits != 24 && bits != 32 && bits != 64)
                return Berr::BadFormat;
            if (channels > 2) return Berr::BadFormat;
            // The rate becomes an int only when it is a finite value that fits one.
            double rate = FromExtended(b + 8) + 0.1;
            // Written as a negated range test so that NaN, which FromExtended returns for
            // infinities, fails it too.
            if (!(rate >= 0.0 && rate < 2147483647.0)) return Berr::Damaged;
            read_.channels = channels;
            read_.bits = bits;
            // The conversion cuts the fraction. The 0.1 added above carries a rate stored slightly
            // low over the edge: 44099.95 becomes 44100.05 and then 44100.
            read_.rate = int(rate);
            walk.frames = frames;
            walk.dataBytes = int64_t(channels) * frames * (bits / 8);
            // A writer that cannot seek back (sox to a pipe) leaves a huge placeholder count.
            // The walk goes on so the SSND chunk is found and bounds the count; the file is
            // still reported inconsistent at the end.
            if (walk.dataBytes > fileSize) framesBeyondFile = true;
        } else if (Is(ch, "SSND")) {
            if (svx) return Berr::FormatChanges;
            if (size < 8) return Berr::Damaged;
            if (!ReadExact(file_, b, 8)) return Berr::Damaged;
            int64_t offset = Be32(b);
            walk.dataOffset = start + 8 + offset;
            // The samples start `offset` bytes into the chunk's sound data.
            int64_t available = std::max<int64_t>(0, size - 8 - offset);
            walk.soundBytes = available;
            // Set just when the chunk was cut at the end, so OpenFile can later tell how much
            // sound the file claimed to hold.
            if (statedSize > size)
                walk.statedSoundBytes = std::max<int64_t>(0, statedSize - 8 - offset);
            // A frame count of 0 means "derive it from the bytes later". If COMM promises 1000
            // frames of 4 bytes and the chunk holds 3000 bytes, dataBytes becomes 3000 and the
            // count ends up as 750.
            if (walk.frames == 0 || available < walk.dataBytes) {
                walk.dataBytes = available;
                walk.frames = 0;
            }
        } else if (Is(ch, "VHDR")) {
            if (!svx) return Berr::FormatChanges;
            if (size < 20 || !ReadExact(file_, b, 20)) return Berr::Damaged;
            // Byte 15 states the compression. Create writes 0 there, and other values are refused
            // because the samples are decoded as plain bytes.
            if (b[15] != 0) return Berr::BadFormat;
            read_.rate = Be16(b + 12);
        } else if (Is(ch, "BODY")) {
            // A data offset that is already set means a second BODY, which is refused.
            if (!svx || walk.dataOffset != 0) return Berr::FormatChanges;
            // A stereo frame takes 2 bytes, so a BODY of 2000 bytes holds 1000 frames.
            int perFrame = read_.channels * (read_.bits / 8);
            walk.frames = perFrame > 0 ? size / perFrame : 0;
            walk.dataBytes = size;
            walk.dataOffset = start;
        } else if (Is(ch, "CHAN")) {
            if (svx) {
                if (size != 4) return Berr::Damaged;
                if (!ReadExact(file_, b, 4)) return Berr::Damaged;
                // Stereo is the value 6. Our writer stores it most significant byte first
                // (00 00 00 06), as the other programs that write 8SVX do; files stored least
                // significant byte first (06 00 00 00) mean stereo too.
                bool stereo = Be32(b) == 6 || Be32(b) == 0x06000000u;
                read_.channels = stereo ? 2 : 1;
            }
        } else if (Is(ch, "FVER")) {
            if (size != 4) return Berr::Damaged;
        } else if (Is(ch, "MARK")) {
            // Without a cue list from the caller the chunk is simply passed over; the same goes
            // for COMT.
            if (cueList_ && !walk.markRead) ReadMarkers(walk, start, size);
        } else if (Is(ch, "COMT")) {
            if (cueList_ && !walk.comtRead) ReadComments(walk, start, size);
        } else {
            // Ids that are not in the table fall through the loop and the chunk is skipped.
            for (const auto& t : kTextRead) {
                if (!Is(ch, t.id)) continue;
                if (int code = ReadTextChunk(t.key, size)) return code;
                break;
            }
        }
        // Worked out from the chunk's start, so it does not matter how much a branch has read. Odd
        // chunks are followed by a pad byte: after a size of 5 the next header is at start + 6.
        pos = start + size + (size & 1);
    }
    // OpenFile set these to 0 where a chunk has to supply them, so a zero here means that COMM or
    // VHDR was missing or held nothing usable.
    if (read_.bits == 0 || read_.rate == 0 || read_.channels == 0) return Berr::Damaged;
    // A COMM after the SSND may promise more frames than the SSND holds: as when it comes
    // first, only the frames that fit, never the chunks after the sound read as sound.
    if (walk.soundBytes >= 0 && walk.dataBytes > walk.soundBytes) {
        walk.dataBytes = walk.soundBytes;
        walk.frames = 0;
    }
    if (framesBeyondFile && walk.dataOffset != 0) {
        // Whatever the chunk order, only the bytes the file holds after the sound data's start.
        const int64_t held = std::max<int64_t>(0, std::min(end, fileSize) - walk.dataOffset);
        if (walk.dataBytes > held) {
            walk.dataBytes = held;
            walk.frames = 0;
        }
    }
    if (walk.frames == 0 && walk.dataBytes == 0) return Berr::NoAudio;
    // The checks above make both divisors nonzero: channels is not 0 and the accepted widths start
    // at 8 bits.
    if (walk.frames == 0) walk.frames = walk.dataBytes / read_.channels / (read_.bits / 8);
    // Cues are handed over after the walk because a marker counts frames and the rate may come in
    // a later chunk. Frame 22050 at 44100 Hz becomes 0.5 seconds.
    if ((walk.markRead || walk.comtRead) && cueList_) {
        for (const Cue& c : walk.cues) {
            Bap::MetadataCue cue{double(c.position) / read_.rate, c.name.c_str(),
                                 c.comment.c_str()};
            cueList_->Add(cue);
        }
    }
    // The walk's results are complete even in this failing case, so OpenFile can ask the user and
    // go on with them.
    return framesBeyondFile ? Berr::Damaged : 0;
}

void Aiff::OpenFile(const wchar_t* path) {
    opened_ = false;
    sizeAsked_ = false;
    const FileCloser closer = OpenToScan(path);

    uint8_t head[12];
    if (!ReadExact(file_, head, 12) || !Is(head, "FORM")) throw Berr::Exception(Berr::NoReader);
    int64_t formSize = Be32(head + 4);
    const int64_t fileSize = file_.Size();
    // The FORM size counts what follows its first 8 bytes, so a 1008-byte file can hold 1000. A
    // claim of 5000 leads to the question and is then cut to 1000.
    if (fileSize - 8 < formSize) {
        if (!Ask(Bap::Question::InternalSize)) throw Berr::Exception(Berr::Cancelled);
        formSize = fileSize - 8;
        sizeAsked_ = true;
    }
    if (Is(head + 8, "AIFC")) {
        read_.kind = AiffFormat::AppleC;
        // Zeroed so that ReadChunks can tell when no COMM chunk has filled them in.
        read_.bits = read_.channels = 0;
    } else if (Is(head + 8, "AIFF")) {
        // Kind and compression are reset, so nothing of an earlier file opened by this object
        // stays in place.
        read_.kind = AiffFormat::Apple;
        read_.bits = read_.channels = 0;
    } else if (Is(head + 8, "8SVX")) {
        read_.kind = AiffFormat::Amiga;
        // No chunk of an 8SVX file states the width here, so it is fixed at 8 bits, and the sound
        // counts as mono until a CHAN chunk says otherwise.
        read_.bits = 8;
        read_.channels = 1;
    } else {
        throw Berr::Exception(Berr::NoReader);
    }
    read_.rate = 0;
    std::memcpy(read_.compression, "NONE", 4);

    Walk walk;
    int code = Berr::Guard([&] { return ReadChunks(walk, formSize + 8); });
    if (code == Berr::Cancelled) throw Berr::Exception(code);
    // A failed walk can still be used when width, rate and sound bytes are known and the user
    // agrees. The checks below then judge what was gathered, so they must stay after this step.
    if (code != 0 && read_.bits != 0 && read_.rate != 0 && walk.dataBytes != 0 &&
        Ask(Bap::Question::InconsistentData))
        code = 0;
    if (code != 0) throw Berr::Exception(code);

    const int bits = read_.bits, channels = read_.channels;
    int frameBits = bits * channels;
    // The bytes of a frame must equal the whole bytes of a sample times the channels. 16-bit
    // stereo gives 4 on both sides; 12-bit mono gives 1 against 2 and is refused.
    if (frameBits / 8 < 1 || frameBits / 8 != (bits + 7) / 8 * channels || channels > 2)
        throw Berr::Exception(Berr::Damaged);
    if (channels < 1 || read_.rate < 1) throw Berr::Exception(Berr::Damaged);
    length_ = walk.frames;
    read_.SetFlags(read_.Flags() & ~4);
    if (walk.dataBytes == 0 || length_ == 0 || walk.dataOffset == 0)
        throw Berr::Exception(Berr::NoAudio);
    // Sound data that the file ends before its chunk does: read as far as it goes, and the end
    // is said. Plain samples carry no marks: bytes deleted inside them cannot be told from a
    // cut.
    if (walk.statedSoundBytes > walk.dataBytes && read_.kind != AiffFormat::Amiga &&
        (std::memcmp(read_.compression, "NONE", 4) == 0 ||
         std::memcmp(read_.compression, "sowt", 4) == 0) &&
        frameBits % 8 == 0) {
        // With 8000 stated bytes and 4 bytes to a frame this is 2000 frames, while length_ keeps
        // the number really present.
        statedFrames_ = walk.statedSoundBytes / (frameBits / 8);
        missingAnywhere_ = true;
    }

    std::unique_ptr<AudioDecoder> dec;
    // Stereo 8SVX is the one layout with separate channels. Mono 8SVX goes through NewDecoder as
    // 8-bit "NONE", the compression set above.
    if (read_.kind == AiffFormat::Amiga && channels == 2)
        dec = std::make_unique<SvxPlanarDecoder>(path, walk.dataOffset, walk.dataBytes);
    else
        dec = NewDecoder(read_.compression, bits,
                         new CodecFileReader(path, walk.dataOffset, walk.dataBytes), channels);
    StartDecoder(std::move(dec));
    dataOffset_ = walk.dataOffset;
    // Set last, so NewFormat copies read_ only when the whole open has succeeded.
    opened_ = true;
}

int Aiff::Open(const wchar_t* path, intptr_t) {
    const int code = OpenGuarded([&] { OpenFile(path); });
    // After a failure read_ may be half filled; with this cleared, NewFormat falls back to the
    // defaults.
    if (code != 0) opened_ = false;
    return code;
}

// ---- Writing -------------------------------------------------------------------------------

int Aiff::Create(const wchar_t* path, const Bap::Format* format) {
    if (encoder_) return Berr::NotOpen;
    if (!format) return Berr::BadFormat;
    const wchar_t* family = format->Name();
    if (!Bap::SameFamily(family, AmigaName) && !Bap::SameFamily(family, AppleCName) &&
        !Bap::SameFamily(family, AppleName))
        return Berr::BadFormat;
    // The family name alone is not enough: a format object of another class with the same name is
    // refused here as well.
    auto* af = dynamic_cast<const AiffFormat*>(format);
    // No channels describes no frame: refused as a format that cannot be written.
    if (!af || af->rate == 0 || af->bits > 64 || af->bits < 1 || af->channels > 2 ||
        af->channels < 1)
        return Berr::BadFormat;
    if (af->kind == AiffFormat::Amiga && af->rate > 65535) return Berr::BadFormat;
    // Kept as a copy because the header, the encoder and FinishFile need it after this call has
    // returned.
    write_ = *af;
    return StartWriting(path, 0, [&]() -> std::unique_ptr<AudioEncoder> {
        std::vector<uint8_t> h;
        PutId(h, "FORM");
        // Sizes and counts not known yet are written as 0; FinishFile comes back and fills them in
        // at the same places.
        PutBe32(h, 0);
        if (write_.kind == AiffFormat::Amiga) {
            PutId(h, "8SVX");
            PutId(h, "VHDR");
            // The fields below add up to this size: three counts of 4 bytes, the rate 2, two
            // single bytes, and a last value of 4, together 20.
            PutBe32(h, 20);
            frameCountPos_ = int64_t(h.size());
            PutBe32(h, 0);
            PutBe32(h, 0);
            PutBe32(h, 0);
            PutBe16(h, uint32_t(write_.rate));
            h.push_back(1);
            h.push_back(0);
            PutBe32(h, 0x00010000);
            if (write_.channels > 1) {
                // Stereo: the value 6 most significant byte first (00 00 00 06), like every
                // other number in the file and as other programs write and read it.
                PutId(h, "CHAN");
                PutBe32(h, 4);
                PutBe32(h, 6);
            }
            PutId(h, "BODY");
            PutBe32(h, 0);
        } else {
            const bool c = write_.kind == AiffFormat::AppleC;
            const bool none = std::memcmp(write_.compression, "NONE", 4) == 0;
            PutId(h, c ? "AIFC" : "AIFF");
            if (c) {
                PutId(h, "FVER");
                PutBe32(h, 4);
                h.insert(h.end(), kTimestamp, kTimestamp + 4);
            }
            PutId(h, "COMM");
            // The fixed part is 2 + 4 + 2 + 10 = 18 bytes. AIFF-C adds the 4-byte code and a name:
            // two bytes for the empty name give 24, sixteen for "not compressed" give 38.
            PutBe32(h, !c ? 18 : none ? 38 : 24);
            PutBe16(h, uint32_t(write_.channels));
            frameCountPos_ = int64_t(h.size());
            PutBe32(h, 0);
            PutBe16(h, uint32_t(write_.bits));
            uint8_t ext[10];
            ToExtended(double(write_.rate), ext);
            h.insert(h.end(), ext, ext + 10);
            if (c) {
                h.insert(h.end(), write_.compression, write_.compression + 4);
                if (none) {
                    // The first byte is the length, 14. With the text that makes 15 bytes, and the
                    // literal's terminating zero serves as the pad byte that makes it even.
                    static const char kName[16] = "\x0Enot compressed";
                    h.insert(h.end(), kName, kName + 16);
                } else {
                    h.insert(h.end(), {0, 0});
                }
            }
            PutId(h, "SSND");
            // Three fields follow the id: the chunk size, the offset and the block size. The size
            // therefore lies 12 bytes before the sound data, where FinishFile looks for it.
            PutBe32(h, 0);
            PutBe32(h, 0);
            PutBe32(h, 0);
        }
        file_.Write(h.data(), int64_t(h.size()));
        // The samples start right behind the header. FinishFile derives both the sound's length
        // and the place of its size field from this value.
        dataOffset_ = int64_t(h.size());
        if (!FindAiffCompression(write_.compression)) throw Berr::Exception(Berr::BadFormat);
        return NewEncoder(write_.compression, write_.bits, new CodecFileWriter(&file_),
                          write_.channels);
    });
}

namespace {
// Overwrites one big-endian number and returns to where the file stood, so FinishFile can patch in
// the middle and go on appending.
struct Patcher {
    File& file;
    void At(int64_t position, uint32_t value) {
        int64_t here = file.Seek(0, File::Current);
        std::vector<uint8_t> b;
        PutBe32(b, value);
        file.Seek(position, File::Begin);
        file.Write(b.data(), 4);
        file.Seek(here, File::Begin);
    }
};
// A size beyond 32 bits is stored as 0xFFFFFFFF; a plain cast would wrap, turning 0x100000010 into
// 0x10.
uint32_t Clamp32(int64_t v) {
    return uint32_t(std::clamp<int64_t>(v, 0, 0xFFFFFFFFLL));
}
} // namespace

void Aiff::WriteMarkers() {
    // Ids and the marker count are 16-bit fields, which limits the number of cues.
    const int n = std::min(cueList_->count, 65535);
    const double rate = write_.rate;
    std::vector<uint8_t> mark, comt;
    PutId(mark, "MARK");
    PutBe32(mark, 0);
    PutBe16(mark, uint32_t(n));
    PutId(comt, "COMT");
    PutBe32(comt, 0);
    PutBe16(comt, 0);
    int comments = 0;
    for (int i = 0; i < n; ++i) {
        const Bap::MetadataCue* cue = cueList_->Cue(i);
        // Seconds become the nearest frame: 0.00002 s at 44100 Hz is 0.882, plus 0.5 is 1.382, so
        // frame 1. A missing cue still gets an entry at position 0, which keeps the count in the
        // header right.
        double at = cue ? cue->time * rate + 0.5 : 0.0;
        // The cue's index serves as its id here and in the COMT entry, and CueById joins the two
        // by it when the file is read.
        PutBe16(mark, uint32_t(i));
        PutBe32(mark, at >= 0 && at < 4294967296.0 ? uint32_t(at) : 0);
        // Names keep at most 255 bytes and comments 65535: what their count fields can say.
        std::string name = Text::ToAnsi(cue && cue->name ? cue->name : L"");
        if (name.size() > 255) name.resize(255);
        mark.push_back(uint8_t(name.size()));
        mark.insert(mark.end(), name.begin(), name.end());
        if ((name.size() & 1) == 0) mark.push_back(0);
        std::string comment = Text::ToAnsi(cue && cue->text ? cue->text : L"");
        // A cue without text gets no COMT entry, so the comments have their own count, filled in
        // after the loop.
        if (comment.empty()) continue;
        if (comment.size() > 65535) comment.resize(65535);
        comt.insert(comt.end(), kTimestamp, kTimestamp + 4);
        PutBe16(comt, uint32_t(i));
        PutBe16(comt, uint32_t(comment.size()));
        comt.insert(comt.end(), comment.begin(), comment.end());
        if (comment.size() & 1) comt.push_back(0);
        ++comments;
    }
    auto patch = [](std::vector<uint8_t>& v) {
        // The chunk size leaves out the 8 bytes of id and size. Names and comments were padded as
        // they were added, so both chunks have an even length and need no further pad byte.
        uint32_t s = uint32_t(v.size() - 8);
        for (int i = 0; i < 4; ++i)
            v[4 + size_t(i)] = uint8_t(s >> (24 - 8 * i));
    };
    patch(mark);
    patch(comt);
    comt[8] = uint8_t(comments >> 8);
    comt[9] = uint8_t(comments);
    file_.Write(mark.data(), int64_t(mark.size()));
    file_.Write(comt.data(), int64_t(comt.size()));
}

void Aiff::WriteTextChunks() {
    for (const auto& t : kTextWrite) {
        Bap::MetadataItem* item = metadata_->Get(t.key, 0);
        if (!item || item->Kind() != Bap::MetadataKind::Text) continue;
        auto* text = static_cast<Bap::MetadataText*>(item);
        const wchar_t* wide = text->Text();
        // Keys without text produce no chunk at all.
        if (!wide || !*wide) continue;
        const char* narrow = text->Narrow(Bap::EncodingAnsi);
        std::vector<uint8_t> c;
        PutId(c, t.id);
        size_t n = narrow ? std::strlen(narrow) : 0;
        // The size is the text's own length; the pad byte that follows an odd text is not counted
        // in it.
        PutBe32(c, Clamp32(int64_t(n)));
        if (n) c.insert(c.end(), narrow, narrow + n);
        if (n & 1) c.push_back(0);
        file_.Write(c.data(), int64_t(c.size()));
    }
}

// The encoder wrote stereo 8SVX frames interleaved; the BODY keeps the left channel first,
// then the right. The left samples move forwards in place (each write trails the reads), the
// right ones wait in an unnamed temporary file and follow them.
void Aiff::SplitSvxChannels(int64_t dataBytes) {
    const int64_t frames = dataBytes / 2;
    std::FILE* side = std::tmpfile();
    if (!side) throw Berr::Exception(Berr::CreateFailed);
    // Closes the temporary file when a throw leaves the function too, and closing it also removes
    // it.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> guard(side, std::fclose);
    std::vector<uint8_t> chunk(1 << 16), right(1 << 15);
    for (int64_t done = 0; done < frames;) {
        const int64_t n = std::min<int64_t>(frames - done, int64_t(right.size()));
        // Frame "done" starts at byte 2 * done, while its left sample goes to byte done. In the
        // second round 65536 onwards is read and 32768 to 65535 is written, a range that has
        // already been read.
        file_.Seek(dataOffset_ + 2 * done, File::Begin);
        if (file_.Read(chunk.data(), 2 * n) != 2 * n) throw Berr::Exception(Berr::ReadError);
        for (int64_t i = 0; i < n; ++i) {
            // L0 R0 L1 R1 becomes L0 L1 in the same buffer. Index i stays below 2 * i + 1, so the
            // right sample fetched next has not been overwritten.
            chunk[size_t(i)] = chunk[size_t(2 * i)];
            right[size_t(i)] = chunk[size_t(2 * i + 1)];
        }
        file_.Seek(dataOffset_ + done, File::Begin);
        file_.Write(chunk.data(), n);
        if (std::fwrite(right.data(), 1, size_t(n), side) != size_t(n))
            throw Berr::Exception(Berr::WriteError);
        done += n;
    }
    // C streams need a repositioning call between writing and reading, and the right samples are
    // wanted from the first one.
    std::rewind(side);
    file_.Seek(dataOffset_ + frames, File::Begin);
    for (int64_t done = 0; done < frames;) {
        const size_t n = size_t(std::min<int64_t>(frames - done, int64_t(right.size())));
        if (std::fread(right.data(), 1, n, side) != n) throw Berr::Exception(Berr::ReadError);
        file_.Write(right.data(), int64_t(n));
        done += int64_t(n);
    }
    // Leaves the file at the end of the sound, where FinishFile goes on with the pad byte and the
    // further chunks.
    file_.Seek(dataOffset_ + dataBytes, File::Begin);
}

void Aiff::FinishFile() {
    Patcher patch{file_};
    // The file must still stand where the encoder stopped: the sound's length is this position
    // minus dataOffset_, and that must be known before other chunks are appended.
    int64_t end = file_.Seek(0, File::Current);
    int64_t dataBytes = end - dataOffset_;
    if (write_.kind == AiffFormat::Amiga && write_.channels == 2 && dataBytes > 0)
        SplitSvxChannels(dataBytes);
    if (write_.kind == AiffFormat::Amiga) {
        // The BODY size is the last field before the samples.
        patch.At(dataOffset_ - 4, Clamp32(dataBytes));
    } else {
        // The chunk size includes the 8 bytes of offset and block size: 4000 bytes of sound are
        // stored as 4008.
        patch.At(dataOffset_ - 12, Clamp32(dataBytes + 8));
    }
    patch.At(frameCountPos_, Clamp32(framesWritten_));
    // The pad byte must come before the next chunk, because readers expect chunks at even
    // distances. The size patched above does not count it.
    if (dataBytes & 1) {
        const uint8_t zero = 0;
        file_.Write(&zero, 1);
    }
    if (cueList_ && cueList_->count > 0) WriteMarkers();
    if (metadata_) WriteTextChunks();
    int64_t fileEnd = file_.Seek(0, File::Current);
    // Comes last, since the FORM size covers everything behind its first 8 bytes, the cue and text
    // chunks included.
    patch.At(4, Clamp32(fileEnd - 8));
}

void Aiff::FinishWriting() {
    FinishFile();
}
