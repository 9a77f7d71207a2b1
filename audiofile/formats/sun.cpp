/*
 * Reads and writes Sun audio files and describes their formats. Opening parses the 24-byte header
 * in either byte order, settles where the samples lie and how many there are, then passes a
 * decoder matched to the encoding to StartDecoder. Creating leaves room for the header and picks
 * an encoder; FinishWriting fills the header in once the frame count is known. The formats read
 * and written are kept apart in read_ and write_, and NewFormat answers from the former.
 */
#include "audiofile/formats/sun.h"
#include "audiofile/refusal.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int64_t kHeaderBytes = 24;
// As a data size this means "not stated": OpenFile then takes the rest of the file, and
// FinishWriting stores it for sizes that do not fit.
constexpr uint32_t kSizeToEnd = 0xFFFFFFFFu;

// Each byte is widened to unsigned before the shift, so a first byte of 0x80 or more does not run
// into the sign bit of an int.
uint32_t Big32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint32_t Little32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void PutBig32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (24 - 8 * i));
}

// Stored bytes of one sample; 0 for codes this format does not know.
int BytesPerSample(int32_t encoding) {
    switch (encoding) {
    case SunFormat::MuLaw:
    case SunFormat::Pcm8:
    case SunFormat::ALaw:
        return 1;
    case SunFormat::Pcm16:
        return 2;
    default:
        return 0;
    }
}

// Rates slightly above 8000 still count as the web form: mono mu-law at 8012 Hz is marked web, at
// 8015 Hz it is not.
bool IsWebRate(int rate) {
    return rate >= 8000 && rate <= 8014;
}

} // namespace

// ---- SunFormat -----------------------------------------------------------------------------

int SunFormat::SetChannels(int n) {
    if (n != 1 && n != 2) return Berr::NotSupported;
    data_.channels = n;
    return 0;
}

int SunFormat::BitsPerSecond() const {
    return data_.rate * data_.channels * (data_.encoding == Pcm16 ? 16 : 8);
}

// Two formats that differ only in rate or flags match here, while the web form stays distinct from
// ordinary mono mu-law.
bool SunFormat::SameEncoding(const SunFormatData& b) const {
    return b.channels == data_.channels && b.encoding == data_.encoding && b.web == data_.web;
}

const wchar_t* SunFormat::Description() const {
    if (data_.web) {
        // The text lives in description_, so the returned pointer holds only until the next call
        // on this object or its destruction.
        description_ = L"Java/Web, \u00B5-Law, 8000 Hz, 64 kbps, mono";
        return description_.c_str();
    }
    std::wstring encoding;
    int bits = data_.encoding == Pcm16 ? 16 : 8;
    if (data_.encoding == Pcm16 || data_.encoding == Pcm8)
        encoding = L"PCM signed " + std::to_wstring(bits) + L" bit";
    else if (data_.encoding == ALaw)
        encoding = L"A-Law";
    else
        encoding = L"\u00B5-Law";
    std::wstring rate;
    // A rate of 0 means none has been chosen, as in most list entries, so the rate and kbps are
    // left out. 44100 Hz, 16 bit, stereo gives 1411200 / 1000 = 1411 kbps.
    if (data_.rate != 0)
        rate = std::to_wstring(data_.rate) + L" Hz, " +
               std::to_wstring(int64_t(data_.rate) * bits * data_.channels / 1000) + L" kbps, ";
    description_ = encoding + L", " + rate +
                   (data_.channels == 1 ? std::wstring(L"mono")
                    : data_.channels == 2 || data_.channels == 0
                        ? std::wstring(L"stereo")
                        : std::to_wstring(data_.channels) + L" channel");
    return description_.c_str();
}

// ---- SunFormatList -------------------------------------------------------------------------

SunFormatList::SunFormatList() {
    using F = SunFormat;
    // Only the web entry fixes a rate; the others have 0 and need one set before Create accepts
    // them.
    const SunFormatData rows[9] = {
        {F::MuLaw, 8000, 1, 1, true}, {F::Pcm8, 0, 2, 4, false},  {F::Pcm8, 0, 1, 4, false},
        {F::Pcm16, 0, 2, 5, false},   {F::Pcm16, 0, 1, 4, false}, {F::MuLaw, 0, 2, 4, false},
        {F::MuLaw, 0, 1, 4, false},   {F::ALaw, 0, 2, 4, false},  {F::ALaw, 0, 1, 4, false},
    };
    for (int i = 0; i < 9; ++i)
        items_[i] = SunFormat(rows[i]);
    count = 9;
}

Bap::Format* SunFormatList::Item(int index) const {
    if (index < 0 || index >= 9) return nullptr;
    return &items_[index];
}

// ---- Sun: reading --------------------------------------------------------------------------

const FormatEntry& Sun::Entry() {
    static const FormatEntry entry{L"Sun", L"au", Bap::CanRead | Bap::CanWrite, Probe,
                                   NewAudioFile<Sun>};
    return entry;
}

// 25 is the whole header plus at least one byte of data.
bool Sun::Probe(const wchar_t*, const uint8_t* head, int count, const wchar_t*) {
    return head && count >= 25 &&
           (std::memcmp(head, ".snd", 4) == 0 || std::memcmp(head, "dns.", 4) == 0);
}

// Both sides are closed here because FinishWriting is virtual: once this destructor has ended, a
// call from a base class no longer reaches the Sun version.
Sun::~Sun() {
    CloseRead();
    CloseWrite();
}

void Sun::OpenFile(const wchar_t* path) {
    const FileCloser closer = OpenToScan(path);
    const int64_t fileLength = file_.Size();

    uint8_t h[kHeaderBytes];
    if (file_.Read(h, kHeaderBytes) != kHeaderBytes) throw Berr::Exception(Berr::NoReader);
    // The signature decides the byte order of the header words and, further down, of 16-bit
    // samples.
    bool big = std::memcmp(h, ".snd", 4) == 0;
    if (!big && std::memcmp(h, "dns.", 4) != 0) throw Berr::Exception(Berr::NoReader);
    auto word = [&](int i) { return big ? Big32(h + 4 * i) : Little32(h + 4 * i); };
    int64_t offset = word(1);
    int64_t size = word(2);
    const int32_t encoding = int32_t(word(3));
    const uint32_t rate = word(4);
    const uint32_t channels = word(5);

    bool asked = false;
    // An offset inside the header or past the end of the file cannot be right. If the question is
    // answered with yes, the data is taken to start straight after the 24 bytes.
    if (offset < kHeaderBytes || offset > fileLength) {
        if (!Ask(Bap::Question::InternalSize)) throw Berr::Exception(Berr::Damaged);
        offset = kHeaderBytes;
        asked = true;
    }
    if (size == 0 || size == kSizeToEnd) size = fileLength - offset;
    // Data shorter than stated: read as far as it goes, and the end is said.
    int64_t statedSize = 0;
    // With 1024 bytes in the file, an offset of 24 and a stated size of 2000, size becomes 1000
    // and statedSize keeps 2000. A yes to the offset question covers this one too, so the user is
    // asked once.
    if (fileLength - offset < size) {
        if (!asked && !Ask(Bap::Question::InconsistentData)) throw Berr::Exception(Berr::Damaged);
        statedSize = size;
        size = fileLength - offset;
    }
    // Checked while still unsigned, so the conversions to int below cannot overflow and the frame
    // size is not zero when it divides.
    if (rate < 1000 || rate > 500000 || channels < 1 || channels > 2)
        throw Berr::Exception(Berr::Damaged);
    read_ = {encoding, int(rate), int(channels), 0, false};
    if (size <= 0) throw Berr::Exception(Berr::NoAudio);

    const int bytes = BytesPerSample(encoding);
    if (bytes == 0) {
        NoteRefusal(L"Sun audio encoding " + std::to_wstring(encoding) +
                    L" is not supported (only 8- and 16-bit PCM, \u00B5-law and A-law are)");
        throw Berr::Exception(Berr::BadFormat);
    }
    // Unknown encodings have already thrown, so each branch below passes this raw pointer on to a
    // decoder.
    auto* reader = new CodecFileReader(path, offset, size);
    std::unique_ptr<AudioDecoder> dec;
    switch (encoding) {
    case SunFormat::MuLaw:
        dec = std::make_unique<BasicDecoderFn<unsigned char>>(reader, int(channels), MuLawExpand);
        break;
    case SunFormat::ALaw:
        dec = std::make_unique<BasicDecoderFn<unsigned char>>(reader, int(channels), ALawExpand);
        break;
    case SunFormat::Pcm8:
        dec = std::make_unique<BasicDecoder<signed char>>(reader, int(channels));
        break;
    default: // 16-bit: samples take the byte order of the header form
        if (big)
            dec = std::make_unique<BasicSwapDecoder<short>>(reader, int(channels));
        else
            dec = std::make_unique<BasicDecoder<short>>(reader, int(channels));
        break;
    }
    if (encoding == SunFormat::MuLaw && channels == 1 && IsWebRate(int(rate))) read_.web = true;

    // The division drops an incomplete last frame: 1003 bytes of 16-bit stereo give 250 frames of
    // 4 bytes.
    const int64_t frames = size / (int64_t(channels) * bytes);
    if (frames == 0) throw Berr::Exception(Berr::NoAudio);
    if (statedSize > size) {
        statedFrames_ = statedSize / (int64_t(channels) * bytes);
        // Plain samples carry no marks: bytes deleted inside them cannot be told from a cut.
        missingAnywhere_ = true;
    }
    StartDecoder(std::move(dec));
    dataOffset_ = offset;
    length_ = frames;
}

int Sun::Open(const wchar_t* path, intptr_t) {
    const int code = OpenGuarded([&] { OpenFile(path); });
    // The defaults are themselves a full format, so NewFormat then returns 8000 Hz mono mu-law in
    // the web form.
    if (code != 0) read_ = SunFormatData{};
    return code;
}

// The format of the file read last, also after CloseRead.
Bap::Format* Sun::NewFormat() {
    if (read_.encoding != 0 && read_.rate != 0 && read_.channels != 0)
        return new (std::nothrow) SunFormat(read_);
    return new (std::nothrow) SunFormat;
}

// ---- Sun: writing --------------------------------------------------------------------------

int Sun::Create(const wchar_t* path, const Bap::Format* format) {
    // An existing encoder means a file is still being written; write_ must not change under it,
    // since FinishWriting reads it.
    if (encoder_) return Berr::NotOpen;
    if (!format || !Bap::SameFamily(format->Name(), SunFormat::FamilyName)) return Berr::BadFormat;
    auto* sf = dynamic_cast<const SunFormat*>(format);
    if (!sf || sf->Data().rate == 0 || sf->Data().channels > 2 || sf->Data().channels < 1)
        return Berr::BadFormat;
    write_ = sf->Data();
    return StartWriting(path, 0, [&]() -> std::unique_ptr<AudioEncoder> {
        // Samples start after the space kept for the header, whose size field depends on the
        // number of frames written.
        file_.Seek(kHeaderBytes, File::Begin);
        auto* writer = new CodecFileWriter(&file_);
        const int ch = write_.channels;
        std::unique_ptr<AudioEncoder> enc;
        switch (write_.encoding) {
        case SunFormat::MuLaw:
            enc = std::make_unique<BasicEncoderFn<unsigned char>>(writer, ch, MuLawCompress);
            break;
        case SunFormat::ALaw:
            enc = std::make_unique<BasicEncoderFn<unsigned char>>(writer, ch, ALawCompress);
            break;
        case SunFormat::Pcm8:
            enc = std::make_unique<BasicEncoder<signed char>>(writer, ch);
            break;
        case SunFormat::Pcm16:
            enc = std::make_unique<BasicSwapEncoder<short>>(writer, ch);
            break;
        default:
            // No encoder has received the writer yet, so it has to be deleted here before the
            // throw.
            delete writer;
            throw Berr::Exception(Berr::BadFormat);
        }
        return enc;
    });
}

void Sun::FinishWriting() {
    // Data sizes the 32-bit field cannot hold are stored as "up to the end of the file".
    int64_t bytes = framesWritten_ * write_.channels * BytesPerSample(write_.encoding);
    uint8_t h[kHeaderBytes];
    std::memcpy(h, ".snd", 4);
    PutBig32(h + 4, uint32_t(kHeaderBytes));
    // Compared in 64 bits before narrowing, as the cast alone would wrap: 1000 frames of 16-bit
    // stereo store 4000, while 5000000000 bytes store kSizeToEnd.
    PutBig32(h + 8, bytes >= int64_t(kSizeToEnd) ? kSizeToEnd : uint32_t(bytes));
    PutBig32(h + 12, uint32_t(write_.encoding));
    PutBig32(h + 16, uint32_t(write_.rate));
    PutBig32(h + 20, uint32_t(write_.channels));
    file_.Seek(0, File::Begin);
    file_.Write(h, kHeaderBytes);
}
