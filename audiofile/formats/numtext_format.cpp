#include "audiofile/formats/numtext_format.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/base/numtext.h"

namespace {

// Families are told apart by their name text. Compared by content: the same literal may sit at
// different addresses in different units of an unoptimised build.
constexpr double kLimit = 10.0;
// The sequential decoders are told this rate and bit rate, so a seek to frame n starts at byte
// n of the data and parsing resumes at the next number.
constexpr int kSeekBitsPerSecond = 120000;
constexpr int kSeekRate = 15000;

bool IsSpace(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
bool IsDigit(uint8_t c) {
    return c >= '0' && c <= '9';
}
float Limit(double v) {
    if (std::isnan(v)) return 0.0f;
    return float(std::clamp(v, -kLimit, kLimit));
}
bool StartsWithNoCase(const uint8_t* p, size_t n, const char* word) {
    size_t k = std::strlen(word);
    if (n < k) return false;
    for (size_t i = 0; i < k; ++i)
        if ((p[i] | 0x20) != uint8_t(word[i])) return false;
    return true;
}

int HexDigit(uint8_t c) {
    if (IsDigit(c)) return c - '0';
    c |= 0x20;
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// A hexadecimal number without its sign, as strtod reads one: "0x", hexadecimal digits with an
// optional point, an optional binary exponent "p" with decimal digits. False when no digit
// follows the "0x" (strtod then reads the "0" alone).
bool ParseHexFloat(const uint8_t* p, size_t n, double& value, size_t& used) {
    if (n < 3 || p[0] != '0' || (p[1] | 0x20) != 'x') return false;
    size_t i = 2;
    uint64_t mantissa = 0;
    int64_t exponent = 0;
    bool any = false, point = false;
    for (; i < n; ++i) {
        if (p[i] == '.' && !point) {
            point = true;
            continue;
        }
        const int d = HexDigit(p[i]);
        if (d < 0) break;
        any = true;
        // Digits beyond what a double holds only move the point.
        if (mantissa < (uint64_t(1) << 56)) {
            mantissa = mantissa * 16 + uint64_t(d);
            if (point) exponent -= 4;
        } else if (!point) {
            exponent += 4;
        }
    }
    if (!any) return false;
    if (i < n && (p[i] | 0x20) == 'p') {
        size_t j = i + 1;
        bool negativeExponent = false;
        if (j < n && (p[j] == '+' || p[j] == '-')) negativeExponent = p[j++] == '-';
        if (j < n && IsDigit(p[j])) {
            int64_t e = 0;
            for (; j < n && IsDigit(p[j]); ++j)
                e = std::min<int64_t>(e * 10 + (p[j] - '0'), 100000);
            exponent += negativeExponent ? -e : e;
            i = j;
        }
    }
    used = i;
    value = std::ldexp(double(mantissa), int(std::clamp<int64_t>(exponent, -200000, 200000)));
    return true;
}

// The longest decimal number at the start of `p`, as the C library's strtod reads one (leading
// blanks skipped, sign, digits, fraction, exponent, "inf", "nan", hexadecimal). The text of the
// number goes through the locale-free converter. False when no number starts here.
bool ParseFloat(const uint8_t* p, size_t n, double& value, size_t& used) {
    size_t i = 0;
    while (i < n && IsSpace(p[i]))
        ++i;
    size_t begin = i;
    bool negative = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
    if (StartsWithNoCase(p + i, n - i, "inf")) {
        used = i + (StartsWithNoCase(p + i, n - i, "infinity") ? 8 : 3);
        value = negative ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    if (StartsWithNoCase(p + i, n - i, "nan")) {
        used = i + 3;
        value = 0.0;
        return true;
    }
    if (ParseHexFloat(p + i, n - i, value, used)) {
        if (negative) value = -value;
        used += i;
        return true;
    }
    size_t digits = 0;
    while (i < n && IsDigit(p[i])) {
        ++i;
        ++digits;
    }
    if (i < n && p[i] == '.') {
        ++i;
        while (i < n && IsDigit(p[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) return false;
    bool negativeExponent = false;
    if (i < n && (p[i] == 'e' || p[i] == 'E')) {
        size_t j = i + 1;
        bool neg = false;
        if (j < n && (p[j] == '+' || p[j] == '-')) neg = p[j++] == '-';
        if (j < n && IsDigit(p[j])) {
            while (j < n && IsDigit(p[j]))
                ++j;
            i = j;
            negativeExponent = neg;
        }
    }
    used = i;
    std::string_view text(reinterpret_cast<const char*>(p + begin), i - begin);
    if (auto v = NumText::ParseDouble(text)) {
        value = *v;
    } else {
        // Out of the double range: tiny values are 0, huge ones are limited anyway.
        value = negativeExponent ? 0.0 : negative ? -HUGE_VAL : HUGE_VAL;
    }
    return true;
}

// An integer at the start of `p` as strtol reads one with base 0: "0x" selects hexadecimal and
// a leading zero octal. Values beyond the 64-bit range saturate.
bool ParseInteger(const uint8_t* p, size_t n, int64_t& value, size_t& used) {
    size_t i = 0;
    while (i < n && IsSpace(p[i]))
        ++i;
    bool negative = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
    int base = 10;
    if (i + 2 < n && p[i] == '0' && (p[i + 1] | 0x20) == 'x' &&
        std::isxdigit(static_cast<unsigned char>(p[i + 2]))) {
        base = 16;
        i += 2;
    } else if (i < n && p[i] == '0') {
        base = 8;
    }
    constexpr uint64_t kMax = uint64_t(INT64_MAX);
    uint64_t v = 0;
    size_t digits = 0;
    for (; i < n; ++i) {
        int d;
        uint8_t c = p[i];
        if (IsDigit(c))
            d = c - '0';
        else if (base == 16 && (c | 0x20) >= 'a' && (c | 0x20) <= 'f')
            d = (c | 0x20) - 'a' + 10;
        else
            break;
        if (d >= base) break;
        v = v > (kMax - uint64_t(d)) / uint64_t(base) ? kMax : v * uint64_t(base) + uint64_t(d);
        ++digits;
    }
    if (digits == 0) return false;
    used = i;
    value = negative ? -int64_t(v) : int64_t(v);
    return true;
}

// Values parsed from text, one per line; the two decoders differ in how a number reads.
class AsciiDecoder : public SequentialDecoder {
public:
    AsciiDecoder(CodecReader* reader, int channels)
        : SequentialDecoder(reader, kSeekBitsPerSecond, kSeekRate, channels) {}

protected:
    virtual bool ParseOne(const uint8_t* p, size_t n, float& value, size_t& used) = 0;

    void Convert(const uint8_t* in, uint8_t* out, int& inBytes, int& outBytes, bool last) override {
        const int n = inBytes;
        int limit = n;
        if (!last) {
            // A number at the very end may continue in the next block: it and the blanks
            // before it wait for more input.
            int e = n;
            while (e > 0 && !IsSpace(in[e - 1]))
                --e;
            int w = e;
            while (w > 0 && IsSpace(in[w - 1]))
                --w;
            if (e > 0) limit = w;
        }
        auto* values = reinterpret_cast<float*>(out);
        const int room = outBytes / 4;
        int produced = 0, pos = 0, lastStart = 0;
        while (pos < limit && produced < room) {
            if (IsSpace(in[pos])) {
                ++pos;
                continue;
            }
            float v;
            size_t used = 0;
            if (ParseOne(in + pos, size_t(limit - pos), v, used) && used > 0) {
                float stored = v;
                std::memcpy(values + produced, &stored, 4);
                ++produced;
                lastStart = pos;
                pos += int(used);
            } else {
                ++pos;
            }
        }
        int consumed = pos;
        if (channels_ == 2 && (produced & 1)) {
            --produced;
            consumed = lastStart;
        } else if (last && pos >= limit) {
            consumed = n;
        }
        inBytes = consumed;
        outBytes = produced * 4;
    }
};

class AsciiFDecoder : public AsciiDecoder {
public:
    using AsciiDecoder::AsciiDecoder;

protected:
    bool ParseOne(const uint8_t* p, size_t n, float& value, size_t& used) override {
        double v;
        if (!ParseFloat(p, n, v, used)) return false;
        value = Limit(v);
        return true;
    }
};

class AsciiIDecoder : public AsciiDecoder {
public:
    AsciiIDecoder(CodecReader* reader, int channels, double scale)
        : AsciiDecoder(reader, channels), scale_(scale) {}

protected:
    bool ParseOne(const uint8_t* p, size_t n, float& value, size_t& used) override {
        int64_t v;
        if (!ParseInteger(p, n, v, used)) return false;
        value = Limit(double(v) * scale_);
        return true;
    }

private:
    double scale_;
};

// One value per line, "<number> \r\n".
class AsciiEncoder : public SequentialEncoder {
public:
    AsciiEncoder(CodecWriter* writer, int channels) : SequentialEncoder(writer, channels, 0x8000) {}
    // Writes the values still held, whichever module closes the coder.
    void Close() override {
        Flush();
        SequentialEncoder::Close();
    }

protected:
    virtual std::string FormatOne(double value) const = 0;

    void Convert(const uint8_t* in, uint8_t* out, int& inBytes, int& outBytes, bool) override {
        const int count = inBytes / 4;
        int produced = 0, taken = 0, lastLength = 0;
        while (taken < count && outBytes - produced >= 30) {
            float v;
            std::memcpy(&v, in + 4 * taken, 4);
            std::string text = FormatOne(double(Limit(double(v)))) + " \r\n";
            std::memcpy(out + produced, text.data(), text.size());
            produced += int(text.size());
            lastLength = int(text.size());
            ++taken;
        }
        if (channels_ == 2 && (taken & 1)) {
            --taken;
            produced -= lastLength;
        }
        inBytes = taken * 4;
        outBytes = produced;
    }
};

class AsciiFEncoder : public AsciiEncoder {
public:
    AsciiFEncoder(CodecWriter* writer, int channels, int decimals)
        : AsciiEncoder(writer, channels), decimals_(decimals) {}

protected:
    std::string FormatOne(double v) const override { return NumText::FormatFixed(v, decimals_); }

private:
    int decimals_;
};

class AsciiIEncoder : public AsciiEncoder {
public:
    AsciiIEncoder(CodecWriter* writer, int channels, double scale)
        : AsciiEncoder(writer, channels), scale_(scale) {}

protected:
    std::string FormatOne(double v) const override {
        // Cut toward zero (a value read from such a file is an exact multiple of the step, so
        // it writes back unchanged). Text holds the values beyond full scale (up to the
        // format's limit of 10) too.
        return NumText::Format(int64_t(std::trunc(v * scale_)));
    }

private:
    double scale_;
};

int FlagsCode(int encoding) {
    switch (encoding) {
    case RawFormat::AsciiInt16:
        return 1;
    case RawFormat::AsciiPreciseFloat:
        return 2;
    case RawFormat::AsciiInt24:
        return 3;
    default:
        return 0;
    }
}

int EncodingOfCode(uint32_t code) {
    switch (code) {
    case 1:
        return RawFormat::AsciiInt16;
    case 2:
        return RawFormat::AsciiPreciseFloat;
    case 3:
        return RawFormat::AsciiInt24;
    default:
        return RawFormat::AsciiFloat;
    }
}

} // namespace

std::unique_ptr<AudioDecoder> NewTextDecoder(const RawFormat& format, CodecReader* reader) {
    std::unique_ptr<CodecReader> owner(reader);
    const int ch = format.channels;
    if (ch < 1) return nullptr;
    std::unique_ptr<AudioDecoder> d;
    switch (format.encoding) {
    case RawFormat::AsciiFloat:
    case RawFormat::AsciiPreciseFloat:
        d = std::make_unique<AsciiFDecoder>(reader, ch);
        break;
    case RawFormat::AsciiInt16:
        d = std::make_unique<AsciiIDecoder>(reader, ch, 1.0 / 32768);
        break;
    case RawFormat::AsciiInt24:
        d = std::make_unique<AsciiIDecoder>(reader, ch, 1.0 / 8388608);
        break;
    default:
        return nullptr;
    }
    owner.release();
    return d;
}

std::unique_ptr<AudioEncoder> NewTextEncoder(const RawFormat& format, CodecWriter* writer) {
    std::unique_ptr<CodecWriter> owner(writer);
    const int ch = format.channels;
    if (ch < 1) return nullptr;
    std::unique_ptr<AudioEncoder> e;
    switch (format.encoding) {
    case RawFormat::AsciiFloat:
        e = std::make_unique<AsciiFEncoder>(writer, ch, 6);
        break;
    case RawFormat::AsciiPreciseFloat:
        e = std::make_unique<AsciiFEncoder>(writer, ch, 9);
        break;
    case RawFormat::AsciiInt16:
        e = std::make_unique<AsciiIEncoder>(writer, ch, 32768.0);
        break;
    case RawFormat::AsciiInt24:
        e = std::make_unique<AsciiIEncoder>(writer, ch, 8388608.0);
        break;
    default:
        return nullptr;
    }
    owner.release();
    return e;
}

// The header's numbers are scanned as the C library's scanner reads "%u": a blank in the
// pattern matches any run of blanks, each number may follow blanks.
bool ParseTextHeader(const uint8_t* head, int count, uint32_t& rate, uint32_t& channels,
                     uint32_t& samples, uint32_t& flags, int& dataStart) {
    if (!head || count < 6) return false;
    int n = std::min(count, RawText::HeaderBytes - 1);
    for (int i = 0; i < n; ++i)
        if (head[i] == 0) {
            n = i;
            break;
        }
    static const char* kPattern = "[ASCII %uHz, Channels: %u, Samples: %u, Flags: %u";
    uint32_t* values[4] = {&rate, &channels, &samples, &flags};
    int value = 0, i = 0;
    for (const char* f = kPattern; *f; ++f) {
        if (*f == ' ') {
            while (i < n && IsSpace(head[i]))
                ++i;
        } else if (*f == '%' && f[1] == 'u') {
            ++f;
            while (i < n && IsSpace(head[i]))
                ++i;
            // "%u" takes a minus sign too and negates the number as an unsigned value.
            bool minus = false;
            if (i < n && (head[i] == '+' || head[i] == '-')) minus = head[i++] == '-';
            uint64_t v = 0;
            int digits = 0;
            while (i < n && IsDigit(head[i])) {
                v = std::min<uint64_t>(v * 10 + uint64_t(head[i] - '0'), 0xFFFFFFFFull);
                ++i;
                ++digits;
            }
            if (digits == 0) return false;
            *values[value++] = minus ? uint32_t(0u - uint32_t(v)) : uint32_t(v);
        } else {
            if (i >= n || head[i] != uint8_t(*f)) return false;
            ++i;
        }
    }
    for (; i < n; ++i)
        if (head[i] == ']') {
            dataStart = i + 1;
            return true;
        }
    return false;
}

// ---- Formats -------------------------------------------------------------------------------

TextFormatList::TextFormatList() {
    for (int encoding : {RawFormat::AsciiFloat, RawFormat::AsciiPreciseFloat, RawFormat::AsciiInt16,
                         RawFormat::AsciiInt24})
        for (int ch : {2, 1}) {
            auto* f = new (std::nothrow) TextFormat;
            if (!f) return;
            f->encoding = encoding;
            f->channels = ch;
            f->rate = 0;
            f->headerBytes = RawText::HeaderBytes;
            f->SetFlags(RawFormat::FlagRawDerived | RawFormat::FlagFreeRate |
                        RawFormat::FlagsCoded |
                        (encoding == RawFormat::AsciiFloat ? RawFormat::FlagDefault : 0));
            Add(f);
        }
}

// ---- RawText -------------------------------------------------------------------------------

const FormatEntry& RawText::Entry() {
    static const FormatEntry entry{L"Numerical Text", L"txt", Bap::CanRead | Bap::CanWrite, Probe,
                                   NewAudioFile<RawText>};
    return entry;
}

bool RawText::Probe(const wchar_t*, const uint8_t* head, int count, const wchar_t*) {
    if (!head || count < HeaderBytes || std::memcmp(head, "[ASCII", 6) != 0) return false;
    uint32_t rate, channels, samples, flags;
    int start;
    return ParseTextHeader(head, count, rate, channels, samples, flags, start);
}

void RawText::OpenFile(const wchar_t* path) {
    read_ = false;
    OpenForReading(path);
    uint8_t head[HeaderBytes];
    int64_t got = file_.Size() >= HeaderBytes ? file_.Read(head, HeaderBytes) : 0;
    file_.Close();
    if (got < HeaderBytes) throw Berr::Exception(Berr::NoReader);
    head[HeaderBytes - 1] = 0;
    uint32_t rate, channels, samples, flags;
    int start = 0;
    if (!ParseTextHeader(head, HeaderBytes, rate, channels, samples, flags, start))
        throw Berr::Exception(Berr::NoReader);
    if (rate < 1 || rate > 500000 || channels < 1 || channels > 2)
        throw Berr::Exception(Berr::Damaged);
    RawFormat format;
    format.encoding = EncodingOfCode(flags);
    format.rate = int(rate);
    format.channels = int(channels);
    format.headerBytes = HeaderBytes;
    format.SetFlags((format.Flags() & ~RawFormat::FlagFreeRate) | RawFormat::FlagsCoded);
    current_ = format;
    if (samples == 0) throw Berr::Exception(Berr::NoAudio);
    auto dec = NewTextDecoder(current_, new CodecFileReader(path, start, CodecFileReader::ToEnd));
    StartDecoder(std::move(dec));
    dataOffset_ = start;
    length_ = samples;
    read_ = true;
}

Bap::Format* RawText::NewFormat() {
    auto* f = new (std::nothrow) TextFormat;
    if (f && read_ && decoder_)
        static_cast<RawFormat&>(*f) = current_;
    else if (f) // before a file is read: the encoding a new file is written in by default
        f->encoding = RawFormat::AsciiFloat;
    return f;
}

int RawText::Create(const wchar_t* path, const Bap::Format* format) {
    if (encoder_) return Berr::NotOpen;
    if (!format || !Bap::SameFamily(format->Name(), TextFormat::FamilyName)) return Berr::BadFormat;
    auto* raw = dynamic_cast<const RawFormat*>(format);
    if (!raw || raw->rate == 0 || raw->channels < 1 || raw->channels > 2) return Berr::BadFormat;
    writing_ = *raw;
    writing_.headerBytes = HeaderBytes;
    writing_.header.clear();
    return StartWriting(path, File::ShareRead, [&]() -> std::unique_ptr<AudioEncoder> {
        uint8_t zeros[HeaderBytes] = {};
        file_.Write(zeros, HeaderBytes);
        dataOffset_ = HeaderBytes;
        return NewTextEncoder(writing_, new CodecFileWriter(&file_));
    });
}

void RawText::FinishWriting() {
    auto u = [](int64_t v) { return NumText::Format(std::clamp<int64_t>(v, 0, 0xFFFFFFFFLL)); };
    std::string text = "[ASCII " + u(writing_.rate) + "Hz, Channels: " + u(writing_.channels) +
                       ", Samples: " + u(framesWritten_) +
                       ", Flags: " + u(FlagsCode(writing_.encoding)) + "]";
    text.resize(HeaderBytes - 2, ' ');
    text += "\r\n";
    file_.Seek(0, File::Begin);
    file_.Write(text.data(), HeaderBytes);
}
