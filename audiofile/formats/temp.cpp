/*
 * Opens the temporary float sample format by checking its 12-byte header and turning it into a raw
 * format description, which OpenWith from the Raw base then uses to read the samples. NewFormat
 * reports that description again while the file is open.
 */
#include "audiofile/formats/temp.h"

#include <cstring>

namespace {

constexpr uint32_t kMaxRate = 500000;

struct Header {
    uint32_t rate;
    uint16_t channels;
    uint16_t zero;
};

bool Magic(const uint8_t* p) {
    return std::memcmp(p, "BXTM", 4) == 0;
}

Header Parse(const uint8_t* p) {
    return {uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24,
            uint16_t(p[8] | p[9] << 8), uint16_t(p[10] | p[11] << 8)};
}

} // namespace

const FormatEntry& Tmp::Entry() {
    static const FormatEntry entry{L"Brevix Tmp File", L"tmp", Bap::CanRead, Probe,
                                   NewAudioFile<Tmp>};
    return entry;
}

// Looser than OpenFile: zero channels or a zero rate pass here and are refused there with their
// own error codes. 13 is the header plus one byte.
bool Tmp::Probe(const wchar_t*, const uint8_t* head, int count, const wchar_t* extension) {
    if (!extension || std::wcscmp(extension, L".tmp") != 0 || count < 13 || !Magic(head))
        return false;
    Header h = Parse(head);
    return h.channels <= 2 && h.rate <= kMaxRate && h.zero == 0;
}

void Tmp::OpenFile(const wchar_t* path) {
    // Cleared first, so that after a failed open NewFormat falls back to a default format.
    read_ = false;
    length_ = 0;
    uint8_t head[12];
    file_.SetThrowing(false);
    if (!file_.Open(path, File::ModeRead | File::ShareRead)) throw Berr::Exception(Berr::NotFound);
    int64_t got = file_.Read(head, 12);
    file_.Close();
    if (got < 12) throw Berr::Exception(Berr::NoAudio);
    if (!Magic(head)) throw Berr::Exception(Berr::NoReader);
    Header h = Parse(head);
    // No channels describes no frame: refused before anything divides by it.
    if (h.channels > 2 || h.channels == 0 || h.rate > kMaxRate || h.zero != 0)
        throw Berr::Exception(Berr::Damaged);
    if (h.rate == 0) throw Berr::Exception(Berr::BadFormat);
    TmpFormat format;
    format.encoding = RawFormat::IeeeFloat;
    format.bits = 32;
    format.rate = int(h.rate);
    format.channels = h.channels;
    // Makes the raw reader start behind the header.
    format.headerBytes = 12;
    OpenWith(path, format);
    read_ = true;
}

Bap::Format* Tmp::NewFormat() {
    if (read_ && decoder_) {
        auto* f = new (std::nothrow) TmpFormat;
        // Copies just the RawFormat part, so the new object keeps its TmpFormat type.
        if (f) static_cast<RawFormat&>(*f) = current_;
        return f;
    }
    return new (std::nothrow) TmpFormat;
}
