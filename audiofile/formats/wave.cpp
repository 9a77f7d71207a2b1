/*
 * Reads and writes RIFF wave files and describes the sample formats they carry. Opening walks the
 * chunks once, collects the format record, the data position, cues and tags, then picks a decoder
 * by the record's effective tag and settles the length in frames. Creating writes a header whose
 * sizes are still zero and picks the matching encoder; the trailer later patches those sizes and
 * appends the fact, cue and text chunks. Both directions share record_ and dataOffset_, and the
 * same tag test also decides how formats are named, compared and listed.
 */
#include "audiofile/formats/wave.h"
#include "audiofile/refusal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <string_view>

#include "audiofile/formats/mpeg.h"
#include "audiofile/formats/raw.h"
#include "platform/base/text.h"

namespace {

// The first two bytes hold a format tag and the other fourteen are the same for every tag stored
// this way. EffectiveTag therefore compares only from byte 2 on.
constexpr uint8_t kSubtypePcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                     0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// Texts of labels, notes and tags longer than this are cut: they are read whole into memory.
constexpr int64_t kMaxText = 1 << 20;

// The id has room for four characters and the terminator, but comparisons use the four characters
// alone and are case-sensitive. Both ReadInfo and WriteTrailer use the table, so an entry added
// here is read and written.
struct InfoTag {
    char id[5];
    const wchar_t* key;
};
const InfoTag kInfoTags[13] = {
    {"IPRD", Bap::MetaKey::Album},     {"IART", Bap::MetaKey::Author},
    {"ICOP", Bap::MetaKey::Copyright}, {"ICMT", Bap::MetaKey::Description},
    {"ICRD", Bap::MetaKey::Date},      {"IGNR", Bap::MetaKey::Genre},
    {"INAM", Bap::MetaKey::Title},     {"iurl", Bap::MetaKey::URL},
    {"ISFT", Bap::MetaKey::Tool},      {"itrk", Bap::MetaKey::TrackNumber},
    {"isrc", Bap::MetaKey::ISRC},      {"iaar", Bap::MetaKey::AlbumArtist},
    {"icom", Bap::MetaKey::Composer},
};

// Builds the value byte by byte, so the pointer needs no alignment. Each byte is widened first
// because shifting a promoted int left by 24 could reach the sign bit. Bytes 10 01 00 00 (hex)
// give 0x110, or 272.
uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t U16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Sets neither the rate nor the byte rate; a caller that needs a definite rate fills in both. The
// block size covers one sample of every channel: 24 bits and 2 channels give 2 * 24 / 8 = 6 bytes.
Acm::WaveFormatEx PcmRecord(int bits, int channels) {
    Acm::WaveFormatEx w;
    w.wFormatTag = Acm::TagPcm;
    w.nChannels = uint16_t(channels);
    w.wBitsPerSample = uint16_t(bits);
    w.nBlockAlign = uint16_t(channels * bits / 8);
    return w;
}

// One bit is set per speaker, so the number of set bits equals the channel count: 0x60F has six.
// Channel counts that are not listed get 0, which assigns no speakers.
int ChannelMask(int channels) {
    switch (channels) {
    case 1:
        return 0x4;
    case 2:
        return 0x3;
    case 4:
        return 0xF;
    case 6:
        return 0x60F;
    case 8:
        return 0x63F;
    default:
        return 0;
    }
}

// The record is 40 bytes: the 18-byte base and 22 extra bytes. Within the extra bytes the valid
// bit count is at 0, the speaker mask at 2 and the sub-format at 6, the layout EffectiveTag relies
// on.
AcmFormat Extensible(int bits, int channels) {
    AcmFormat f;
    f.Allocate(18 + 22);
    Acm::WaveFormatEx w = PcmRecord(bits, channels);
    w.wFormatTag = Acm::TagExtensible;
    w.cbSize = 22;
    std::memcpy(f.Get(), &w, 18);
    auto* extra = reinterpret_cast<uint8_t*>(f.Get()) + 18;
    extra[0] = uint8_t(bits);
    extra[1] = 0;
    Put32(extra + 2, uint32_t(ChannelMask(channels)));
    std::memcpy(extra + 6, kSubtypePcm, 16);
    return f;
}

AcmFormat Plain(const Acm::WaveFormatEx& w) {
    AcmFormat f;
    f.Assign(&w);
    return f;
}

} // namespace

// ---- Tags and names ------------------------------------------------------------------------

int EffectiveTag(const Acm::WaveFormatEx& w, uint32_t bytes) {
    // Callers switch on this result instead of wFormatTag, so an extensible record holding PCM is
    // handled like a plain PCM one. An extensible record with an unrecognised sub-format keeps the
    // extensible tag and is left to the codecs.
    if (w.wFormatTag != Acm::TagExtensible) return w.wFormatTag;
    // The sub-format occupies bytes 24 to 39, so both the record's own claim and the real byte
    // count must cover it before it is read. The result 0 marks a malformed record, which OpenFile
    // rejects as damaged.
    if (w.cbSize < 22 || bytes < 18 + 22) return 0;
    const auto* sub = reinterpret_cast<const uint8_t*>(&w) + 18 + 6;
    if (std::memcmp(sub + 2, kSubtypePcm + 2, 14) == 0) return U16(sub);
    return Acm::TagExtensible;
}

const wchar_t* BuiltInFamilyName(const Acm::WaveFormatEx& w, uint32_t bytes) {
    // A null result also serves as the test for a format that needs a codec driver. StoredBits
    // compares these very texts, so a changed name must be changed there too.
    switch (EffectiveTag(w, bytes)) {
    case Acm::TagPcm:
        // Only the plain tag with more than 16 bits gets the longer name; the same samples in an
        // extensible record are called PCM.
        return w.wFormatTag == Acm::TagPcm && w.wBitsPerSample > 16 ? L"(obsolete) PCM" : L"PCM";
    case Acm::TagIeeeFloat:
        return L"IEEE float";
    case Acm::TagALaw:
        return L"A-Law";
    case Acm::TagMuLaw:
        return L"\u00B5-Law";
    default:
        return nullptr;
    }
}

// ---- WaveFormat ----------------------------------------------------------------------------

int WaveFormat::SetChannels(int n) {
    if (IsAcm() || record_.Empty()) return Berr::NotSupported;
    Acm::WaveFormatEx& w = *record_.Get();
    if (n == w.nChannels) return 0;
    // The limits match what OpenFile accepts: up to 8 channels for PCM, 2 for float, A-law and
    // mu-law.
    int limit = EffectiveTag(w, record_.Bytes()) == Acm::TagPcm ? 8 : 2;
    if (n <= 0 || n > limit) return Berr::NotSupported;
    w.nChannels = uint16_t(n);
    // The block size must be updated before the byte rate, which is computed from it. 16-bit
    // stereo at 44100 Hz changed to mono gives a block of 2 bytes and 88200 bytes per second.
    w.nBlockAlign = uint16_t(n * w.wBitsPerSample / 8);
    w.nAvgBytesPerSec = w.nBlockAlign * w.nSamplesPerSec;
    description_.clear();
    return 0;
}

// Both sides are compared as 64-bit values, so a negative argument cannot match a large unsigned
// rate. For a 4-byte block, 48000 Hz gives 192000 bytes per second.
int WaveFormat::SetRate(int r) {
    if (IsAcm() || record_.Empty()) return Berr::NotSupported;
    Acm::WaveFormatEx& w = *record_.Get();
    // The rate it already has is kept and accepted; only a change must be a real rate.
    if (int64_t(r) != int64_t(w.nSamplesPerSec)) {
        if (r <= 0) return Berr::NotSupported;
        w.nSamplesPerSec = uint32_t(r);
        w.nAvgBytesPerSec = uint32_t(r) * w.nBlockAlign;
        description_.clear();
    }
    return 0;
}

int WaveFormat::BitsPerSecond() const {
    if (record_.Empty()) return 0;
    const auto& w = *record_.Get();
    // Without a byte rate, as in an entry whose rate is still open, the result is the bits of one
    // block: 4 bytes give 32. With 176400 bytes per second it is 1411200. The 64-bit product is
    // capped so that it fits an int.
    int64_t v = w.nAvgBytesPerSec ? int64_t(w.nAvgBytesPerSec) * 8 : int64_t(w.nBlockAlign) * 8;
    return int(std::min<int64_t>(v, 0x7FFFFFFF));
}

int WaveFormat::StoredBits(bool* isFloat) const {
    if (isFloat) *isFloat = false;
    if (record_.Empty()) return 0;
    const wchar_t* family = BuiltInFamilyName(*record_.Get(), record_.Bytes());
    if (!family) return 0;
    const std::wstring_view f(family);
    const bool floats = f == L"IEEE float";
    // A-law and mu-law are built in, yet they return 0 because their 8 stored bits are not linear
    // samples. Formats of a codec driver have already returned 0 above.
    if (!floats && f != L"PCM" && f != L"(obsolete) PCM") return 0;
    if (isFloat) *isFloat = floats;
    return record_->wBitsPerSample;
}

bool WaveFormat::Equals(const Bap::Format* other) const {
    if (!other || !Bap::SameFamily(other->Name(), FamilyName)) return false;
    auto* o = dynamic_cast<const WaveFormat*>(other);
    if (!o || record_.Empty() || o->record_.Empty()) return false;
    const auto& a = *record_.Get();
    const auto& b = *o->record_.Get();
    // The raw tags are compared, not the effective ones, so plain 24-bit PCM and extensible 24-bit
    // PCM count as different formats.
    if (a.wFormatTag != b.wFormatTag || a.nChannels != b.nChannels ||
        a.wBitsPerSample != b.wBitsPerSample)
        return false;
    // For a built-in family one free-rate side is enough to ignore the rate, which lets a list
    // entry without a rate match a real file's format. Codec formats below must agree in block
    // size, rate and byte rate as well.
    if (BuiltInFamilyName(a, record_.Bytes()))
        return (flags_ & FlagFreeRate) || (o->flags_ & FlagFreeRate) ||
               a.nAvgBytesPerSec == b.nAvgBytesPerSec;
    return a.nBlockAlign == b.nBlockAlign && a.nSamplesPerSec == b.nSamplesPerSec &&
           a.nAvgBytesPerSec == b.nAvgBytesPerSec;
}

const wchar_t* WaveFormat::Description() const {
    if (record_.Empty()) return L"";
    const auto& w = *record_.Get();
    std::wstring text;
    if (const wchar_t* family = BuiltInFamilyName(w, record_.Bytes())) {
        text = family;
        int tag = EffectiveTag(w, record_.Bytes());
        if (tag == Acm::TagPcm || tag == Acm::TagIeeeFloat)
            text += std::wstring(w.wBitsPerSample <= 8 ? L" unsigned " : L" signed ") +
                    std::to_wstring(w.wBitsPerSample) + L" bit";
        text += L", ";
        // An entry with no rate chosen shows neither hertz nor kbps. The kbps value is truncated
        // here: 176400 bytes per second is 1411.2 and prints as 1411. Six channels print as "6
        // channel (5.1)".
        if (w.nSamplesPerSec != 0)
            text += std::to_wstring(w.nSamplesPerSec) + L" Hz, " +
                    std::to_wstring(uint64_t(w.nAvgBytesPerSec) * 8 / 1000) + L" kbps, ";
        if (w.nChannels == 1)
            text += L"mono";
        else if (w.nChannels == 0 || w.nChannels == 2)
            text += L"stereo";
        else
            text += std::to_wstring(w.nChannels) + L" channel (" +
                    std::to_wstring(w.nChannels - 1) + L".1)";
    } else {
        // The driver supplies both texts, the tag's name and then the format's details. Either
        // query may fail, in which case its part is left out and the rest is still used.
        Acm::FormatTagDetails t;
        t.dwFormatTag = w.wFormatTag;
        if (Acm::GetFormatTagDetails(nullptr, &t, Acm::FormatTagDetailsTag) == Acm::NoError)
            text = t.szFormatTag;
        Acm::FormatDetails d;
        d.dwFormatTag = w.wFormatTag;
        d.pwfx = record_.Get();
        d.cbwfx = record_.Bytes();
        if (Acm::GetFormatDetails(nullptr, &d, Acm::FormatDetailsFormat) == Acm::NoError &&
            d.szFormat[0] && text.size() < 127)
            text += std::wstring(L" ") + d.szFormat;
        // A driver's text may already state a bit rate, so one is added only when no "bps" is
        // found. Adding 500 rounds to the nearest: 15999 bytes per second is 127992 bits and
        // prints as 128 kbps, not 127.
        if (text.find(L"bps") == std::wstring::npos && text.size() < 118)
            text +=
                L", " + std::to_wstring((uint64_t(w.nAvgBytesPerSec) * 8 + 500) / 1000) + L" kbps";
    }
    if (text.size() > 129) text.resize(129);
    // The returned pointer refers to this member, so it holds only until the next call of
    // Description or a change of rate or channels.
    description_ = text;
    return description_.c_str();
}

// ---- WaveFormatList ------------------------------------------------------------------------

WaveFormatList::WaveFormatList() {
    try {
        for (int bits : {8, 16, 24, 32}) {
            for (int ch : {8, 6, 4, 2, 1}) {
                // Rates are left open in these entries, so a caller sets one before creating a
                // file. The default flag goes to all five 16-bit entries, not to a single one.
                int flags = WaveFormat::FlagFreeRate | (bits == 16 ? WaveFormat::FlagDefault : 0);
                // Plain records serve only 8 and 16 bits with one or two channels; everything
                // wider or with more channels needs the extensible record. At 24 bits mono and
                // stereo are added a second time as plain records.
                if (bits >= 24 || ch > 2)
                    Add(new WaveFormat(Extensible(bits, ch), flags));
                else
                    Add(new WaveFormat(Plain(PcmRecord(bits, ch)), flags));
                if (bits == 24 && ch <= 2) Add(new WaveFormat(Plain(PcmRecord(bits, ch)), flags));
            }
        }
        for (int bits : {32, 64})
            for (int ch : {2, 1}) {
                Acm::WaveFormatEx w = PcmRecord(bits, ch);
                w.wFormatTag = Acm::TagIeeeFloat;
                Add(new WaveFormat(Plain(w), WaveFormat::FlagFreeRate));
            }
        for (uint16_t tag : {Acm::TagMuLaw, Acm::TagALaw}) {
            for (int ch : {2, 1}) {
                Acm::WaveFormatEx w = PcmRecord(8, ch);
                w.wFormatTag = tag;
                Add(new WaveFormat(Plain(w), WaveFormat::FlagFreeRate));
            }
            // Besides the two open-rate entries, each law gets one fixed mono entry. One byte per
            // sample at 8000 Hz gives 8000 bytes per second, and without the free-rate flag the
            // rate takes part in comparisons.
            Acm::WaveFormatEx w = PcmRecord(8, 1);
            w.wFormatTag = tag;
            w.nSamplesPerSec = 8000;
            w.nAvgBytesPerSec = 8000;
            Add(new WaveFormat(Plain(w), 0));
        }
        // The codecs' formats.
        static constexpr uint16_t kSkip[] = {0x0001, 0x0007, 0x0006, 0x0032, 0x0062,
                                             0x0042, 0x0402, 0x0160, 0x0161, 0x0130};
        // The buffers below are allocated at this size because a record's length varies by codec.
        // If the query fails, the list keeps the built-in entries added above.
        uint32_t largest = 0;
        if (Acm::Metrics(Acm::MetricMaxSizeFormat, &largest) != Acm::NoError) return;
        for (Acm::DriverHandle d : Acm::Drivers()) {
            if (!(d->Support() & Acm::SupportCodec)) continue;
            // The count of tags is not asked for: the loop ends when the driver refuses an index.
            for (uint32_t ti = 0;; ++ti) {
                Acm::FormatTagDetails t;
                t.dwFormatTagIndex = ti;
                if (Acm::GetFormatTagDetails(d, &t, Acm::FormatTagDetailsIndex) != Acm::NoError)
                    break;
                // The tags for PCM, mu-law and A-law are among those skipped, since their entries
                // were added above. A skipped tag moves on to the next index, while a failed query
                // ends the driver's loop.
                if (std::find(std::begin(kSkip), std::end(kSkip), t.dwFormatTag) != std::end(kSkip))
                    continue;
                for (uint32_t fi = 0; fi < t.cFormats; ++fi) {
                    std::unique_ptr<uint8_t[]> buf(new uint8_t[largest]());
                    Acm::FormatDetails fd;
                    fd.dwFormatTag = t.dwFormatTag;
                    fd.dwFormatIndex = fi;
                    fd.pwfx = reinterpret_cast<Acm::WaveFormatEx*>(buf.get());
                    fd.cbwfx = largest;
                    if (Acm::GetFormatDetails(d, &fd, Acm::FormatDetailsIndex) != Acm::NoError)
                        break;
                    AcmFormat record;
                    // The buffer moves into the record here, so each pass of the loop allocates a
                    // new one. Zero-filling it leaves the bytes a driver does not write at a known
                    // value.
                    record.Attach(std::move(buf), largest);
                    bool named = BuiltInFamilyName(*record.Get(), largest) != nullptr;
                    Add(new WaveFormat(record,
                                       named ? WaveFormat::FlagFreeRate
                                             : WaveFormat::FlagAcm | WaveFormat::FlagCompressed));
                }
            }
        }
    } catch (...) {
        // A failure leaves the entries added so far.
    }
}

// ---- Reading -------------------------------------------------------------------------------

struct Wave::Walk {
    std::vector<Cue> cues;
    // Each flag is set when the first chunk of its kind is met, even if that chunk proves
    // malformed, so later chunks of the same kind are ignored.
    bool cueRead = false;
    bool adtlRead = false;
    bool infoRead = false;
};

const FormatEntry& Wave::Entry() {
    static const FormatEntry entry{L"Wave", L"wav",
                                   Bap::CanRead | Bap::CanWrite | Bap::HasText | Bap::HasCues,
                                   Probe, NewAudioFile<Wave>};
    return entry;
}

bool Wave::Probe(const wchar_t* path, const uint8_t* head, int count, const wchar_t* extension) {
    // 36 bytes cover the 12-byte RIFF header, an 8-byte chunk header and the 16 bytes of a basic
    // format record.
    if (count < 36 || !head) return false;
    if (extension && std::wcscmp(extension, L".mp2") == 0) return false;
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return false;
    // The signature alone is not enough: a scratch object must open the file completely, so a
    // probe costs a full chunk walk and a codec query.
    Wave probe;
    return probe.Open(path, 0) == 0;
}

// Cue points and their labels arrive in separate chunks in either order, so whichever comes first
// creates the entry. Position -1 marks a cue known only from a label or note. The returned
// reference is valid only until the next entry is added.
Wave::Cue& Wave::CueById(std::vector<Cue>& cues, uint32_t id) {
    for (auto& c : cues)
        if (c.id == id) return c;
    cues.push_back({id, -1.0, {}, {}});
    return cues.back();
}

// Accepts a position as a chunk only when four printable ASCII characters are followed by a size
// that stays inside the file. Silent 16-bit samples, for instance, are zero bytes and fail the
// first test. The file position moves, which the walk tolerates because it seeks before each
// header.
bool Wave::ChunkAt(int64_t pos, int64_t fileSize) {
    uint8_t ch[8];
    if (pos + 8 > fileSize || file_.Seek(pos, File::Begin) != pos || file_.Read(ch, 8) != 8)
        return false;
    for (int i = 0; i < 4; ++i)
        if (ch[i] < 0x20 || ch[i] > 0x7E) return false;
    return pos + 8 + int64_t(U32(ch + 4)) <= fileSize;
}

void Wave::ReadCues(Walk& walk, int64_t start, int64_t size) {
    walk.cueRead = true;
    uint8_t buf[24];
    if (size < 4 || file_.Seek(start, File::Begin) != start || file_.Read(buf, 4) != 4) return;
    int64_t count = U32(buf);
    // The count comes from the file, so it must fit the chunk before the loop starts: 2 cues need
    // 2 * 24 + 4 = 52 bytes. The 64-bit product cannot overflow for a 32-bit count.
    if (size < count * 24 + 4) return;
    for (int64_t i = 0; i < count; ++i) {
        if (file_.Read(buf, 24) != 24) return;
        uint32_t id = U32(buf);
        uint32_t pos = U32(buf + 4);
        // Some records carry the place only in their last field, the sample offset at byte 20, so
        // that one is used when the first is 0. A repeated id overwrites the earlier position.
        if (pos == 0) pos = U32(buf + 20);
        CueById(walk.cues, id).position = pos;
    }
}

namespace {
// Reads `bytes` (cut to kMaxText) at the file's position as NUL-terminated ANSI text.
std::wstring ReadAnsi(File& file, int64_t bytes) {
    std::string s(size_t(std::clamp<int64_t>(bytes, 0, kMaxText)), '\0');
    int64_t got = file.Read(s.data(), int64_t(s.size()));
    s.resize(size_t(std::max<int64_t>(got, 0)));
    // Drops the stored terminator and whatever follows it; a text stored without one is kept
    // whole.
    s.resize(std::strlen(s.c_str()));
    return Text::FromAnsi(s);
}
} // namespace

void Wave::ReadAdtl(Walk& walk, int64_t pos, int64_t end) {
    walk.adtlRead = true;
    uint8_t head[12];
    while (pos + 8 <= end) {
        if (file_.Seek(pos, File::Begin) != pos || file_.Read(head, 8) != 8) return;
        int64_t size = U32(head + 4);
        // An entry that claims to reach past the list ends the reading; those already read are
        // kept.
        if (pos + 8 + size > end) return;
        bool label = std::memcmp(head, "labl", 4) == 0;
        bool note = std::memcmp(head, "note", 4) == 0;
        // The smallest useful entry is 6 bytes: a 4-byte cue id, one character and the terminator.
        // Reading the id last leaves the file exactly at the text, where ReadAnsi starts.
        if ((label || note) && size >= 6 && file_.Read(head + 8, 4) == 4) {
            uint32_t id = U32(head + 8);
            std::wstring text = ReadAnsi(file_, size - 4);
            Cue& cue = CueById(walk.cues, id);
            (label ? cue.label : cue.note) = std::move(text);
        }
        // An odd body is followed by a pad byte that its size leaves out. A label of 9 bytes, the
        // id and "Part" with its terminator, advances by 8 + 9 + 1 = 18.
        pos += 8 + size + (size & 1);
    }
}

void Wave::ReadInfo(int64_t pos, int64_t end) {
    uint8_t head[8];
    while (pos + 8 <= end) {
        if (file_.Seek(pos, File::Begin) != pos || file_.Read(head, 8) != 8) return;
        int64_t size = U32(head + 4);
        if (pos + 8 + size > end) return;
        // A lone terminator is no text, so shorter entries are passed over. An id missing from the
        // table matches nothing and is ignored.
        if (size >= 2) {
            for (const auto& tag : kInfoTags) {
                if (std::memcmp(head, tag.id, 4) != 0) continue;
                std::wstring text = ReadAnsi(file_, size);
                metadata_->SetText(tag.key, text.c_str());
                break;
            }
        }
        pos += 8 + size + (size & 1);
    }
}

void Wave::OpenFile(const wchar_t* path) {
    haveRecord_ = false;
    record_ = AcmFormat();
    formatFlags_ = 0;
    dataSize_ = 0;
    const FileCloser closer = OpenToScan(path);

    uint8_t head[12];
    if (file_.Read(head, 12) != 12 || std::memcmp(head, "RIFF", 4) != 0)
        throw Berr::Exception(Berr::NoReader);
    int64_t riff = U32(head + 4);
    int64_t S = file_.Size();
    // Two cases need the user's consent: the file is shorter than the header claims, or the claim
    // is too small to be real, such as 0 from an unfinished write. The size then comes from the
    // file: 1000 bytes give 992. Extra bytes after a plausible size raise no question.
    if (S - 8 < riff || (riff != S - 8 && riff < 50)) {
        if (!Ask(Bap::Question::InternalSize)) throw Berr::Exception(Berr::Cancelled);
        riff = (S > 0xFFFFFFFFLL ? 0xFFFFFFFALL : S) - 8;
    }
    if (std::memcmp(head + 8, "WAVE", 4) != 0) throw Berr::Exception(Berr::NoReader);

    // The chunk walk. Every size is checked against the end of the RIFF data in 64-bit
    // arithmetic before anything is read.
    const int64_t E = riff + 12;
    Walk walk;
    // Damage is noted rather than thrown at once, so that a file whose format and data were
    // already found can still be opened if the user agrees.
    int walkCode = 0;
    int64_t pos = 12, dataOffset = -1, fact = 0, statedData = 0;
    // E is the stated end, riff + 8, plus four bytes of slack. With riff at 992 E is 1004, and a
    // chunk header is read only while pos is below 996.
    while (pos < E - 8) {
        uint8_t ch[8];
        if (file_.Seek(pos, File::Begin) != pos || file_.Read(ch, 8) != 8) break;
        int64_t start = pos + 8;
        int64_t size = U32(ch + 4);
        if (start > E) {
            walkCode = Berr::Damaged;
            break;
        }
        // A data chunk may reach past a RIFF size that undercounts the file: its own size,
        // bounded by the file, decides.
        const int64_t bound = std::memcmp(ch, "data", 4) == 0 ? S : E;
        if (start + size > bound) {
            if (!Ask(Bap::Question::InternalSize)) throw Berr::Exception(Berr::Cancelled);
            // Sound data cut short: read as far as it goes, the stated end kept to say so.
            // The largest size is no end: a writer that could not know the size (a stream)
            // writes it, and the data reaches to the end of the file.
            if (bound == S && dataOffset < 0 && size != 0xFFFFFFFFLL) statedData = size;
            // From here on the size is clipped, so the branches below can use it without another
            // check against the end.
            size = std::max<int64_t>(0, bound - start);
        }
        if (std::memcmp(ch, "fmt ", 4) == 0) {
            // 14 bytes is the shortest record, one without a bit count. The upper bound limits the
            // allocation, which is at least 18 zeroed bytes so that fields a short chunk lacks
            // read as 0.
            if (size < 14 || size > 65535) {
                walkCode = Berr::Damaged;
                break;
            }
            // The record never claims more extra bytes than the chunk holds.
            std::unique_ptr<uint8_t[]> block(new uint8_t[size_t(std::max<int64_t>(size, 18))]());
            int64_t got = file_.Read(block.get(), size);
            if (got < 14) {
                walkCode = Berr::Damaged;
                break;
            }
            auto* w = reinterpret_cast<Acm::WaveFormatEx*>(block.get());
            // With a 16-byte chunk the extra size is forced to 0; with 40 bytes it can be at most
            // 22. EffectiveTag depends on this when it looks for a sub-format.
            w->cbSize = got >= 18 ? uint16_t(std::min<int64_t>(w->cbSize, got - 18)) : 0;
            record_.Attach(std::move(block), uint32_t(std::max<int64_t>(got, 18)));
            haveRecord_ = true;
        } else if (std::memcmp(ch, "data", 4) == 0) {
            // A program that cannot seek back (writing to a pipe) leaves the data size 0:
            // when what follows is no chunk, the data reaches to the end of the file.
            if (size == 0 && start < S && !ChunkAt(start, S)) {
                if (!Ask(Bap::Question::InternalSize)) throw Berr::Exception(Berr::Cancelled);
                size = S - start;
            }
            // Only the first data chunk is played; a later one is stepped over.
            if (dataOffset < 0) {
                dataOffset = start;
                dataSize_ = size;
            }
        } else if (std::memcmp(ch, "fact", 4) == 0) {
            uint8_t v[4];
            if (size >= 4 && file_.Read(v, 4) == 4) fact = U32(v);
        } else if (std::memcmp(ch, "cue ", 4) == 0) {
            // A null cueList_ or metadata_ means nobody receives the result, so those chunks are
            // skipped unread.
            if (cueList_ && !walk.cueRead) ReadCues(walk, start, size);
        } else if (std::memcmp(ch, "LIST", 4) == 0 && size >= 4) {
            uint8_t type[4];
            if (file_.Read(type, 4) == 4) {
                if (std::memcmp(type, "INFO", 4) == 0 && metadata_ && !walk.infoRead) {
                    walk.infoRead = true;
                    ReadInfo(start + 4, start + size);
                } else if (std::memcmp(type, "adtl", 4) == 0 && cueList_ && !walk.adtlRead) {
                    ReadAdtl(walk, start + 4, start + size);
                }
            }
        }
        pos = start + size + (size & 1);
    }
    if (walkCode == 0 && !haveRecord_) walkCode = Berr::Damaged;
    if (walkCode != 0) {
        // The question is put only when there is something to play: a format record and a data
        // chunk that is not empty. Otherwise the noted code is thrown directly.
        if (!(haveRecord_ && dataSize_ != 0 && Ask(Bap::Question::InconsistentData)))
            throw Berr::Exception(walkCode);
    }

    // This reference points into record_, which must not be reassigned in the rest of the method.
    const Acm::WaveFormatEx& w = *record_.Get();
    const uint32_t recordBytes = record_.Bytes();
    // Positions are counted in frames and handed over in seconds: 88200 at 44100 Hz becomes 2.0.
    // Labels without any cue chunk have no position and add nothing.
    if (walk.cueRead && w.nSamplesPerSec > 0) {
        for (const Cue& c : walk.cues) {
            if (c.position < 0) break;
            Bap::MetadataCue cue{c.position / w.nSamplesPerSec, c.label.c_str(), c.note.c_str()};
            cueList_->Add(cue);
        }
    }
    // Must come before the decoder is chosen, since the length calculations below divide by the
    // block size and the channel count.
    if (w.nChannels == 0 || w.nBlockAlign == 0) throw Berr::Exception(Berr::Damaged);

    // Works on the path rather than on file_, which serves the scan. Without a data chunk the
    // offset falls back to 0, but such a file is refused with NoAudio before the decoder is
    // started.
    auto reader = [&] {
        return new CodecFileReader(path, dataOffset < 0 ? 0 : dataOffset, dataSize_);
    };
    std::unique_ptr<AudioDecoder> dec;
    const int tag = EffectiveTag(w, recordBytes);
    const int chans = w.nChannels, bits = w.wBitsPerSample;
    bool acm = false;
    switch (tag) {
    case 0:
        throw Berr::Exception(Berr::Damaged);
    case Acm::TagPcm:
        // Odd bit counts occupy whole bytes: 20-bit stereo needs 2 * ((20 + 7) / 8) = 6 bytes per
        // block. The decoders step by whole containers, so a record that disagrees is refused.
        if (int64_t(w.nBlockAlign) != int64_t(chans) * ((bits + 7) / 8) || chans > 8 || bits > 32)
            throw Berr::Exception(Berr::Damaged);
        if (bits <= 8)
            dec = std::make_unique<BasicDecoder<unsigned char>>(reader(), chans);
        else if (bits <= 16)
            dec = std::make_unique<BasicDecoder<short>>(reader(), chans);
        else if (bits <= 24)
            dec = std::make_unique<BasicDecoder<pcm24>>(reader(), chans);
        else
            dec = std::make_unique<BasicDecoder<int>>(reader(), chans);
        // The data size decides, and a fact chunk's count is overwritten: 176400 bytes in 4-byte
        // blocks are 44100 frames. Data shorter than one block gives 0 and leads to the
        // missing-fact question below.
        length_ = fact = dataSize_ / w.nBlockAlign;
        formatFlags_ |= WaveFormat::FlagFreeRate;
        break;
    case Acm::TagIeeeFloat:
        if (int64_t(w.nBlockAlign) != int64_t(chans) * bits / 8 || chans > 2 ||
            (bits != 32 && bits != 64))
            throw Berr::Exception(Berr::Damaged);
        if (bits == 32)
            dec = std::make_unique<PassthroughDecoder>(reader(), chans);
        else
            dec = std::make_unique<BasicDecoder<double>>(reader(), chans, 32768);
        length_ = fact = dataSize_ / w.nBlockAlign;
        formatFlags_ |= WaveFormat::FlagFreeRate;
        break;
    case Acm::TagALaw:
    case Acm::TagMuLaw:
        if (bits != 8 || chans > 2) throw Berr::Exception(Berr::Damaged);
        dec = std::make_unique<BasicDecoderFn<unsigned char>>(
            reader(), chans, tag == Acm::TagALaw ? ALawExpand : MuLawExpand);
        length_ = fact = dataSize_ / chans;
        formatFlags_ |= WaveFormat::FlagFreeRate;
        break;
    default:
        // (Whether the codec driver decodes it. Some writers leave the byte rate 0: MPEG audio
        // of a variable rate.)
        if (AcmFormat::DecodedSize(&w, std::max<int64_t>(w.nAvgBytesPerSec, w.nBlockAlign)) == 0) {
            wchar_t hex[8];
            std::swprintf(hex, 8, L"%04X", unsigned(tag) & 0xFFFF);
            NoteRefusal(L"Wave format tag 0x" + std::wstring(hex) + L" is not supported");
            // The answer selects only the error: NoReader if the user agrees, CodecFailure if not.
            // Opening fails either way, with the tag already noted as four hex digits.
            bool other = Ask(Bap::AcmMissingQuestion(unsigned(tag)).c_str());
            throw Berr::Exception(other ? Berr::NoReader : Berr::CodecFailure);
        }
        formatFlags_ |= WaveFormat::FlagAcm | WaveFormat::FlagCompressed;
        dec = NewAcmDecoder(reader(), &w);
        acm = true;
        break;
    }

    // The frames the data decodes to: a block codec's blocks each hold a known number; MPEG
    // audio frames are counted (the driver's size for MPEG data is only a bound for buffers).
    const auto decodedFrames = [&]() -> int64_t {
        if (tag == Acm::TagMpegLayer3) {
            MpegFrameIndex index;
            if (dataOffset < 0) return 0;
            if (!BuildMpegFrameIndex(path, dataOffset, dataOffset + dataSize_, index)) return 0;
            return index.audioFrames * index.samplesPerFrame;
        }
        // The driver decodes to 16-bit samples, hence 2 bytes per channel: 176400 decoded stereo
        // bytes are 44100 frames.
        return AcmFormat::DecodedSize(&w, dataSize_) / (2 * chans);
    };
    // Codec data without a fact count has no stated length, so it is worked out from the data once
    // the user agrees. With a count, that count becomes the length and is checked against the data
    // below.
    if (fact == 0 && dataSize_ != 0) {
        if (!Ask(Bap::Question::NoFactChunk)) throw Berr::Exception(Berr::Cancelled);
        length_ = decodedFrames();
    } else if (length_ == 0) {
        length_ = fact;
    }
    if (acm && w.nBlockAlign > 1) {
        if (w.nAvgBytesPerSec > 10 && w.nSamplesPerSec > 0) {
            double t = double(length_) / w.nSamplesPerSec;
            // The data's own duration: by its blocks where the codec knows how many samples a
            // block holds (writers state a nominal byte rate for ADPCM that its blocks do not
            // keep), else by the stated byte rate.
            const int64_t decoded = decodedFrames();
            double u = decoded > 0 && w.nBlockAlign > 0 && dataSize_ >= w.nBlockAlign
                           ? double(decoded) / w.nSamplesPerSec
                           : double(dataSize_) / w.nAvgBytesPerSec;
            // Small differences are normal, so the user is asked only when the two durations are
            // more than 2 seconds apart and one exceeds a second. With 10 stated and 13 found, 10
            // + 2 < 13 holds, and agreeing sets the length to 12.99 seconds.
            if ((t > 1 || u > 1) && (t + 2 < u || u + 2 < t) &&
                Ask(Bap::Question::InconsistentLength))
                length_ = int64_t((u - 0.01) * w.nSamplesPerSec);
        }
        // The cast is valid because acm is set only where NewAcmDecoder made the decoder. The
        // limit must be set after the correction above, or the decoder would get the uncorrected
        // length.
        static_cast<AcmDecoder*>(dec.get())->SetFrameLimit(length_);
    }
    if (chans < 1 || w.nSamplesPerSec < 1 || w.nBlockAlign < 1 || chans > 16)
        throw Berr::Exception(Berr::Damaged);
    if (dataOffset < 0) throw Berr::Exception(Berr::NoAudio);
    if (statedData > dataSize_ && dataSize_ > 0) {
        // Plain samples carry no marks: bytes deleted inside them cannot be told from a cut.
        // (A part of a frame missing counts as a frame.)
        missingAnywhere_ = !acm;
        // Scales the length by stated over present bytes: 44100 frames in 176400 bytes, with
        // 352800 stated, give 88200. The test for a positive size above keeps the division valid.
        const double stated = double(length_) * double(statedData) / double(dataSize_);
        statedFrames_ = int64_t(missingAnywhere_ ? std::ceil(stated) : stated);
    }
    StartDecoder(std::move(dec));
    dataOffset_ = dataOffset;
}

int Wave::Open(const wchar_t* path, intptr_t) {
    const int code = OpenGuarded([&] { OpenFile(path); });
    // Without this, NewFormat would go on offering the format of a file that was refused after its
    // record had been read.
    if (code != 0) haveRecord_ = false;
    return code;
}

Bap::Format* Wave::NewFormat() {
    // Returns the opened file's own format if there is one, else 16-bit stereo at 44100 Hz, where
    // 44100 * 4 gives 176400 bytes per second. The result is null when memory for the object runs
    // out.
    if (haveRecord_) return new (std::nothrow) WaveFormat(record_, formatFlags_);
    Acm::WaveFormatEx w = PcmRecord(16, 2);
    w.nSamplesPerSec = 44100;
    w.nAvgBytesPerSec = 176400;
    return new (std::nothrow) WaveFormat(Plain(w), WaveFormat::FlagFreeRate);
}

// ---- Writing -------------------------------------------------------------------------------

int Wave::Create(const wchar_t* path, const Bap::Format* format) {
    if (encoder_) return Berr::NotOpen;
    if (!format || !Bap::SameFamily(format->Name(), WaveFormat::FamilyName)) return Berr::BadFormat;
    auto* wf = dynamic_cast<const WaveFormat*>(format);
    // List entries with an open rate are refused here until SetRate has given them one.
    if (!wf || wf->Record().Empty() || wf->Record()->nSamplesPerSec == 0) return Berr::BadFormat;
    // The record is kept in the object because WriteTrailer needs its tag and rate after the sound
    // has been written; it must not change in between.
    record_ = wf->Record();
    formatFlags_ = wf->Flags();
    haveRecord_ = false;
    return StartWriting(path, File::ShareRead, [&]() -> std::unique_ptr<AudioEncoder> {
        const Acm::WaveFormatEx& w = *record_.Get();
        uint32_t fmtSize = record_.Size();
        // The first 20 bytes are the RIFF header and the head of the format chunk. The RIFF size
        // at offset 4 and the data size, the header's last four bytes, stay 0 until WriteTrailer
        // patches them.
        std::vector<uint8_t> head(12 + 8);
        std::memcpy(head.data(), "RIFF\0\0\0\0WAVEfmt ", 16);
        Put32(head.data() + 16, fmtSize);
        head.insert(head.end(), reinterpret_cast<const uint8_t*>(&w),
                    reinterpret_cast<const uint8_t*>(&w) + fmtSize);
        // Chunks are word-aligned: an odd record gets its pad byte.
        if (fmtSize & 1) head.push_back(0);
        head.insert(head.end(), {'d', 'a', 't', 'a', 0, 0, 0, 0});
        file_.Write(head.data(), int64_t(head.size()));
        // An 18-byte record gives 20 + 18 + 8 = 46, so the data size field lies at 42, which is
        // dataOffset_ - 4.
        dataOffset_ = int64_t(head.size());

        std::unique_ptr<AudioEncoder> enc;
        const int tag = EffectiveTag(w, record_.Bytes());
        const int ch = w.nChannels, bits = w.wBitsPerSample;
        auto writer = [&] { return new CodecFileWriter(&file_); };
        if (tag == Acm::TagPcm) {
            if (bits <= 8)
                enc = std::make_unique<BasicEncoder<unsigned char>>(writer(), ch);
            else if (bits <= 16)
                enc = std::make_unique<BasicEncoder<short>>(writer(), ch);
            else if (bits <= 24)
                enc = std::make_unique<BasicEncoder<pcm24>>(writer(), ch);
            else if (bits <= 32)
                enc = std::make_unique<BasicEncoder<int>>(writer(), ch);
        } else if (tag == Acm::TagIeeeFloat) {
            if (bits == 32)
                enc = std::make_unique<PassthroughEncoder>(writer(), ch);
            else if (bits == 64)
                enc = std::make_unique<BasicEncoder<double>>(writer(), ch);
        } else if (tag == Acm::TagALaw || tag == Acm::TagMuLaw) {
            enc = std::make_unique<BasicEncoderFn<unsigned char>>(
                writer(), ch, tag == Acm::TagALaw ? ALawCompress : MuLawCompress);
        } else {
            enc = NewAcmEncoder(writer(), &w);
        }
        // No encoder is chosen for a bit count outside the ranges above, such as 40-bit PCM or
        // 16-bit float.
        if (!enc || ch < 1) throw Berr::Exception(Berr::CodecFailure);
        return enc;
    });
}

void Wave::WriteTrailer() {
    // Must run with the file positioned right after the last sound byte, since the data size is
    // taken from that position. Every chunk is appended in turn and the RIFF size is patched last,
    // when the final end is known.
    const Acm::WaveFormatEx& w = *record_.Get();
    auto pos = [&] { return file_.Seek(0, File::Current); };
    auto write32 = [&](uint32_t v) {
        uint8_t b[4];
        Put32(b, v);
        file_.Write(b, 4);
    };
    // Returns to the old position after patching, so the chunks that follow are still appended at
    // the end.
    auto patch32 = [&](int64_t at, uint32_t v) {
        int64_t here = pos();
        file_.Seek(at, File::Begin);
        write32(v);
        file_.Seek(here, File::Begin);
    };
    const uint8_t zero = 0;

    int64_t end = pos();
    // The size fields hold 32 bits, so the value is capped, leaving room for the header before the
    // data.
    int64_t dataSize = std::min<int64_t>(end - dataOffset_, 0xFFFFFFFFLL - dataOffset_);
    patch32(dataOffset_ - 4, uint32_t(dataSize));
    if (dataSize & 1) file_.Write(&zero, 1);
    // Tests the raw tag, so extensible PCM gets a fact chunk as well; only plain PCM goes without.
    if (w.wFormatTag != Acm::TagPcm) {
        file_.Write("fact", 4);
        write32(4);
        write32(uint32_t(std::min<int64_t>(framesWritten_, 0xFFFFFFFFLL)));
    }
    if (cueList_ && cueList_->count > 0) {
        int n = cueList_->count;
        file_.Write("cue ", 4);
        // Each cue takes 24 bytes after the 4-byte count, so 2 cues give 52. A null cue still gets
        // its record, or the count would not match.
        write32(uint32_t(int64_t(n) * 24 + 4));
        write32(uint32_t(n));
        for (int i = 0; i < n; ++i) {
            const Bap::MetadataCue* c = cueList_->Cue(i);
            double frames = c ? c->time * w.nSamplesPerSec + 0.5 : 0.0;
            // Adding 0.5 above rounds to the nearest frame: 0.5 seconds at 44100 Hz is frame
            // 22050. Negative times and those beyond 32 bits are written as 0, because converting
            // them directly would be undefined.
            uint32_t at = frames >= 0 && frames < 4294967295.0 ? uint32_t(frames) : 0;
            // The index serves as the cue's id, and the labels and notes below repeat it; ReadCues
            // and ReadAdtl join them by it. The position is written in both fields that ReadCues
            // may consult.
            write32(uint32_t(i));
            write32(at);
            file_.Write("data", 4);
            write32(0);
            write32(0);
            write32(at);
        }
        file_.Write("LIST", 4);
        // Holds the offset of the size field, not a size. The placeholder is patched once the list
        // is complete.
        int64_t listSize = pos();
        write32(0);
        file_.Write("adtl", 4);
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < n; ++i) {
                const Bap::MetadataCue* c = cueList_->Cue(i);
                const wchar_t* t = c ? (pass == 0 ? c->name : c->text) : nullptr;
                if (!t || !*t) continue;
                std::string ansi = Text::ToAnsi(t);
                file_.Write(pass == 0 ? "labl" : "note", 4);
                // Counts the id, the text and its terminator: "Intro" gives 4 + 5 + 1 = 10. The
                // pad byte is not counted, and the 4-byte id does not affect whether one is
                // needed.
                write32(uint32_t(ansi.size() + 1 + 4));
                write32(uint32_t(i));
                file_.Write(ansi.c_str(), int64_t(ansi.size() + 1));
                if ((ansi.size() + 1) & 1) file_.Write(&zero, 1);
            }
        }
        // The size covers what follows its own field, so those 4 bytes are subtracted; the "adtl"
        // type is included.
        patch32(listSize, uint32_t(pos() - listSize - 4));
    }
    if (metadata_) {
        // The texts are gathered first so that no empty list is written when every tag is missing
        // or blank.
        std::vector<std::pair<const char*, std::string>> tags;
        for (const auto& tag : kInfoTags) {
            const wchar_t* t = metadata_->GetText(tag.key);
            if (t && *t) tags.emplace_back(tag.id, Text::ToAnsi(t));
        }
        if (!tags.empty()) {
            file_.Write("LIST", 4);
            int64_t listSize = pos();
            write32(0);
            file_.Write("INFO", 4);
            for (const auto& [id, text] : tags) {
                file_.Write(id, 4);
                write32(uint32_t(text.size() + 1));
                file_.Write(text.c_str(), int64_t(text.size() + 1));
                if ((text.size() + 1) & 1) file_.Write(&zero, 1);
            }
            patch32(listSize, uint32_t(pos() - listSize - 4));
        }
    }
    int64_t fileEnd = pos();
    // The RIFF size leaves out the 8 bytes of its id and size field, and is capped at what 32 bits
    // can hold.
    patch32(4, uint32_t(std::min<int64_t>(fileEnd - 8, 0xFFFFFFFFLL)));
}

void Wave::FinishWriting() {
    WriteTrailer();
}
