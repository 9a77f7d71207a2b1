/*
 * Reads and writes mono 16-bit sample files in which a text header with the sample count comes
 * first, then the samples, then a trailer that holds the rate. Opening therefore has to settle the
 * count before it can find the trailer and learn the rate, and only then starts a decoder confined
 * to the samples. Writing puts the samples behind a gap, and finishing adds the trailer after them
 * and the header in front, both of which depend on what was recorded.
 */
#include "audiofile/formats/smp.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char kMagic[] = "SOUND SAMPLE DATA ";
constexpr size_t kMagicBytes = 18;
constexpr char kComment[] = "These are the default comments for a SampleVision soundfile.";
constexpr int kRateAt = 203;

// Assembled byte by byte, so neither the host's byte order nor the odd offset of the rate matters.
uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
// Relies on Put16 dropping everything above the low 16 bits.
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

// The trailer of written files: empty loops and markers, unity note 60, the rate.
void Trailer(uint8_t* t, int rate) {
    std::memset(t, 0, SmpFormat::TrailerBytes);
    for (int i = 0; i < 8; ++i) {
        // Eight loops of 11 bytes from offset 2 end at 90, where the markers begin; eight markers
        // of 14 bytes end at 202, the place of the note.
        uint8_t* loop = t + 2 + 11 * i;
        Put32(loop, 0xFFFFFFFFu); // start
        Put32(loop + 4, 0);       // end; type and count stay 0
    }
    for (int i = 0; i < 8; ++i) {
        uint8_t* marker = t + 90 + 14 * i;
        std::memcpy(marker, "Untitled  ", 10);
        Put32(marker + 10, 0xFFFFFFFFu);
    }
    t[202] = 60;
    Put32(t + kRateAt, uint32_t(rate));
    Put32(t + 207, 0);
    Put32(t + 211, 0xFFFFFFFFu);
}

} // namespace

// ---- SmpFormat -----------------------------------------------------------------------------

SmpFormat::SmpFormat() : SmpFormat(0, FlagFreeRate) {}

SmpFormat::SmpFormat(int rate, int flags) : rate_(rate) {
    flags_ = flags;
    DefaultHeader(header_);
}

void SmpFormat::DefaultHeader(uint8_t* h) {
    std::memcpy(h, kMagic, kMagicBytes);
    std::memcpy(h + 18, "2.1 ", 4);
    // The comment field runs from 22 to 82, where the name starts; another text length would leave
    // a gap or overrun the text array.
    static_assert(sizeof(kComment) - 1 == 60);
    std::memcpy(h + 22, kComment, 60);
    std::memcpy(h + 82, "Untitled", 8);
    std::memset(h + 90, ' ', 22);
    // The count stays 0 here; FinishWriting puts the real one over it.
    Put32(h + 112, 0);
}

void SmpFormat::SetHeader(const uint8_t* header) noexcept {
    std::memcpy(header_, header, HeaderBytes);
}

int SmpFormat::SetChannels(int n) {
    return n == 1 ? 0 : int(Berr::NotSupported);
}

int SmpFormat::SetRate(int r) {
    if (r < 1 || r > 500000) return Berr::NotSupported;
    rate_ = r;
    return 0;
}

bool SmpFormat::Equals(const Bap::Format* other) const {
    if (!other || !Bap::SameFamily(other->Name(), FamilyName)) return false;
    auto* o = dynamic_cast<const SmpFormat*>(other);
    if (!o) return false;
    // Channels and sample width are fixed, so within the family only the rate can differ, and a
    // free rate on either side matches.
    return (flags_ & FlagFreeRate) || (o->flags_ & FlagFreeRate) || o->rate_ == rate_;
}

const wchar_t* SmpFormat::Description() const {
    std::wstring rate;
    if (rate_ != 0)
        rate = std::to_wstring(rate_) + L" Hz, " + std::to_wstring(int64_t(rate_) * 16 / 1000) +
               L" kbps, ";
    description_ = L"PCM signed 16 bit, " + rate + L"mono";
    return description_.c_str();
}

// ---- Smp -----------------------------------------------------------------------------------

const FormatEntry& Smp::Entry() {
    static const FormatEntry entry{L"Sample Vision", L"smp", Bap::CanRead | Bap::CanWrite, Probe,
                                   NewAudioFile<Smp>};
    return entry;
}

bool Smp::Probe(const wchar_t*, const uint8_t* head, int count, const wchar_t*) {
    // The header takes 116 bytes, so at least one byte must follow it.
    return head && count >= 117 && std::memcmp(head, kMagic, kMagicBytes) == 0;
}

Smp::~Smp() {
    CloseRead();
    CloseWrite();
}

void Smp::OpenFile(const wchar_t* path) {
    // Held in a named local so that it lasts until the function returns or throws; the reads below
    // still need file_.
    const FileCloser closer = OpenToScan(path);
    const int64_t fileLength = file_.Size();

    uint8_t h[SmpFormat::HeaderBytes];
    if (file_.Read(h, SmpFormat::HeaderBytes) != SmpFormat::HeaderBytes ||
        std::memcmp(h, kMagic, kMagicBytes) != 0)
        throw Berr::Exception(Berr::NoReader);
    // Room for the samples between header and trailer; a file too short for both has none.
    // A count the room cannot hold is asked about even then: stopping there is the user's
    // answer, going on finds no samples.
    const int64_t room =
        std::max<int64_t>(0, fileLength - SmpFormat::HeaderBytes - SmpFormat::TrailerBytes);
    // Widened to 64 bits so that doubling the largest 32-bit count cannot overflow.
    int64_t count = U32(h + 112);
    // With room for 1000 bytes and a count of 600, 1200 bytes are needed: the user is asked, and
    // going on cuts the count to 500.
    if (room < count * 2) {
        if (!Ask(Bap::Question::InternalSize)) throw Berr::Exception(Berr::Damaged);
        count = room / 2;
    }
    if (count == 0) throw Berr::Exception(Berr::NoAudio);

    uint8_t t[SmpFormat::TrailerBytes];
    // Uses the count as corrected above; a wrong one would take the rate from sample data.
    const int64_t trailer = SmpFormat::HeaderBytes + count * 2;
    if (file_.Seek(trailer, File::Begin) != trailer ||
        file_.Read(t, SmpFormat::TrailerBytes) != SmpFormat::TrailerBytes)
        throw Berr::Exception(Berr::ReadError);
    const uint32_t rate = U32(t + kRateAt);
    // Compared while still unsigned, so huge values are refused before the conversion to int.
    if (rate < 1000 || rate > 500000) throw Berr::Exception(Berr::Damaged);

    // The samples end where the trailer begins.
    auto dec = std::make_unique<BasicDecoder<short>>(
        new CodecFileReader(path, SmpFormat::HeaderBytes, count * 2), 1);
    StartDecoder(std::move(dec));
    read_ = SmpFormat(int(rate), read_.Flags());
    // Has to follow the assignment, because the constructor fills in the default header.
    read_.SetHeader(h);
    dataOffset_ = SmpFormat::HeaderBytes;
    length_ = count;
}

Bap::Format* Smp::NewFormat() {
    // Passes on rate and flags; the header text of the opened file stays behind in read_.
    if (decoder_) return new (std::nothrow) SmpFormat(read_.Rate(), read_.Flags());
    return new (std::nothrow) SmpFormat;
}

int Smp::Create(const wchar_t* path, const Bap::Format* format) {
    if (encoder_) return Berr::NotOpen;
    if (!format || !Bap::SameFamily(format->Name(), SmpFormat::FamilyName)) return Berr::BadFormat;
    auto* sf = dynamic_cast<const SmpFormat*>(format);
    // A format without a rate is refused, since the trailer needs a definite one.
    if (!sf || sf->Rate() == 0) return Berr::BadFormat;
    write_ = SmpFormat(sf->Rate(), sf->Flags());
    return StartWriting(path, 0, [&]() -> std::unique_ptr<AudioEncoder> {
        file_.Seek(SmpFormat::HeaderBytes, File::Begin);
        return std::make_unique<BasicEncoder<short>>(new CodecFileWriter(&file_), 1);
    });
}

void Smp::FinishWriting() {
    uint8_t t[SmpFormat::TrailerBytes];
    Trailer(t, write_.Rate());
    // Two bytes per frame: 1000 frames put the trailer 2000 bytes after the header.
    const int64_t end = SmpFormat::HeaderBytes + framesWritten_ * 2;
    file_.Seek(end, File::Begin);
    file_.Write(t, SmpFormat::TrailerBytes);
    uint8_t h[SmpFormat::HeaderBytes];
    SmpFormat::DefaultHeader(h);
    // Capped rather than wrapped, so a count beyond 32 bits is stored as the largest value the
    // field holds.
    Put32(h + 112, uint32_t(std::min<int64_t>(framesWritten_, 0xFFFFFFFFLL)));
    file_.Seek(0, File::Begin);
    file_.Write(h, SmpFormat::HeaderBytes);
}
