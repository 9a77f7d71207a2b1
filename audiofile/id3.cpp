/*
 * Moves ID3 tags between a file and the metadata container. Reading starts at the current
 * position: a version 2 tag is walked frame by frame, and without one the 128 bytes at the end of
 * the file are tried as a version 1 tag. Frames that have no key of their own may be stored raw
 * under numbered names, which the writer looks up again. Writing builds a whole version 2.3 tag in
 * memory, puts it at the start of the file and reports where its length frame lies, so that
 * WriteID3LengthFrame can replace that frame once the duration is known.
 */
#include "audiofile/id3.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/berr.h"
#include "platform/base/text.h"

// Indexed directly by the genre byte of a version 1 tag, 0 for Blues and 17 for Rock, so entries
// must not be moved, sorted or removed.
const char* const Id3GenreNames[Id3GenreCount] = {"Blues",
                                                  "Classic Rock",
                                                  "Country",
                                                  "Dance",
                                                  "Disco",
                                                  "Funk",
                                                  "Grunge",
                                                  "Hip-Hop",
                                                  "Jazz",
                                                  "Metal",
                                                  "New Age",
                                                  "Oldies",
                                                  "Other",
                                                  "Pop",
                                                  "R&B",
                                                  "Rap",
                                                  "Reggae",
                                                  "Rock",
                                                  "Techno",
                                                  "Industrial",
                                                  "Alternative",
                                                  "Ska",
                                                  "Death Metal",
                                                  "Pranks",
                                                  "Soundtrack",
                                                  "Euro-Techno",
                                                  "Ambient",
                                                  "Trip-Hop",
                                                  "Vocal",
                                                  "Jazz+Funk",
                                                  "Fusion",
                                                  "Trance",
                                                  "Classical",
                                                  "Instrumental",
                                                  "Acid",
                                                  "House",
                                                  "Game",
                                                  "Sound Clip",
                                                  "Gospel",
                                                  "Noise",
                                                  "AlternRock",
                                                  "Bass",
                                                  "Soul",
                                                  "Punk",
                                                  "Space",
                                                  "Meditative",
                                                  "Instrumental Pop",
                                                  "Instrumental Rock",
                                                  "Ethnic",
                                                  "Gothic",
                                                  "Darkwave",
                                                  "Techno-Industrial",
                                                  "Electronic",
                                                  "Pop-Folk",
                                                  "Eurodance",
                                                  "Dream",
                                                  "Southern Rock",
                                                  "Comedy",
                                                  "Cult",
                                                  "Gangsta",
                                                  "Top 40",
                                                  "Christian Rap",
                                                  "Pop/Funk",
                                                  "Jungle",
                                                  "Native American",
                                                  "Cabaret",
                                                  "New Wave",
                                                  "Psychadelic",
                                                  "Rave",
                                                  "Showtunes",
                                                  "Trailer",
                                                  "Lo-Fi",
                                                  "Tribal",
                                                  "Acid Punk",
                                                  "Acid Jazz",
                                                  "Polka",
                                                  "Retro",
                                                  "Musical",
                                                  "Rock & Roll",
                                                  "Hard Rock",
                                                  "Folk",
                                                  "Folk-Rock",
                                                  "National Folk",
                                                  "Swing",
                                                  "Fast Fusion",
                                                  "Bebob",
                                                  "Latin",
                                                  "Revival",
                                                  "Celtic",
                                                  "Bluegrass",
                                                  "Avantgarde",
                                                  "Gothic Rock",
                                                  "Progressive Rock",
                                                  "Psychedelic Rock",
                                                  "Symphonic Rock",
                                                  "Slow Rock",
                                                  "Big Band",
                                                  "Chorus",
                                                  "Easy Listening",
                                                  "Acoustic",
                                                  "Humour",
                                                  "Speech",
                                                  "Chanson",
                                                  "Opera",
                                                  "Chamber Music",
                                                  "Sonata",
                                                  "Symphony",
                                                  "Booty Bass",
                                                  "Primus",
                                                  "Porn Groove",
                                                  "Satire",
                                                  "Slow Jam",
                                                  "Club",
                                                  "Tango",
                                                  "Samba",
                                                  "Folklore",
                                                  "Ballad",
                                                  "Power Ballad",
                                                  "Rhythmic Soul",
                                                  "Freestyle",
                                                  "Duet",
                                                  "Punk Rock",
                                                  "Drum Solo",
                                                  "A capella",
                                                  "Euro-House",
                                                  "Dance Hall",
                                                  "Goa",
                                                  "Drum & Bass",
                                                  "Club House",
                                                  "Hardcore",
                                                  "Terror",
                                                  "Indie",
                                                  "BritPop",
                                                  "NegerPunk",
                                                  "Polsk Punk",
                                                  "Beat",
                                                  "Christian Gangsta",
                                                  "Heavy Metal",
                                                  "Black Metal",
                                                  "Crossover",
                                                  "Contemporary C",
                                                  "Christian Rock",
                                                  "Merengue",
                                                  "Salsa",
                                                  "Thrash Metal",
                                                  "Anime",
                                                  "JPop",
                                                  "SynthPop"};

using Text::FromLatin1;
using Text::FromUtf16;
using Text::FromUtf8;
using Text::ToLatin1;
using Text::ToUtf16;

namespace {

// One row serves both directions. A version 2.2 identifier is first translated to the
// four-character one, so the rest of the frame walk deals with a single set of names.
struct FrameKey {
    const char* id;  // ID3v2.3/2.4
    const char* v22; // ID3v2.2
    const wchar_t* key;
};

// Table order: the order frames are written in (COMM and WOAR follow the texts).
constexpr FrameKey kFrames[13] = {
    {"TALB", "TAL", Bap::MetaKey::Album},     {"TPE1", "TP1", Bap::MetaKey::Author},
    {"TCOP", "TCR", Bap::MetaKey::Copyright}, {"COMM", "COM", Bap::MetaKey::Description},
    {"TYER", "TYE", Bap::MetaKey::Date},      {"TCON", "TCO", Bap::MetaKey::Genre},
    {"TIT2", "TT2", Bap::MetaKey::Title},     {"WOAR", "WAR", Bap::MetaKey::URL},
    {"TSSE", "TSS", Bap::MetaKey::Tool},      {"TRCK", "TRK", Bap::MetaKey::TrackNumber},
    {"TSRC", "TRC", Bap::MetaKey::ISRC},      {"TPE2", "TP2", Bap::MetaKey::AlbumArtist},
    {"TCOM", "TCM", Bap::MetaKey::Composer}};

// Frames that are dropped when not decoded. Several describe the audio they came with, such as its
// seek points, event times, size or length, and would be wrong beside newly written audio. TLEN
// would also appear twice, as the writer adds its own.
constexpr const char* kNeverKept[] = {"ASPI", "AENC", "ETCO", "EQU2", "MLLT",
                                      "POSS", "SEEK", "SYLT", "SYTC", "RVA2",
                                      "TENC", "TLEN", "TSIZ", "TSSE", "PRIV"};
// A number counting from 0 follows the prefix. The writer stops at the first number it does not
// find, so the names have to run without gaps.
constexpr const wchar_t* kRawPrefix = L"BXRaw_ID3Unknown";

uint32_t Big32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
// Seven bits per byte with the top bit ignored: 00 00 02 01 is 2 * 128 + 1 = 257. The largest
// value is 2^28 - 1, which is also the writer's limit.
uint32_t SyncSafe(const uint8_t* p) {
    return uint32_t(p[0] & 0x7F) << 21 | uint32_t(p[1] & 0x7F) << 14 | uint32_t(p[2] & 0x7F) << 7 |
           uint32_t(p[3] & 0x7F);
}
void PutBig32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (24 - 8 * i));
}

// Restores the file's error mode on the way out.
struct ThrowingScope {
    File& file;
    bool was;
    // The old mode is saved in the initialiser, before the body switches throwing on; the other
    // way round the destructor would restore the wrong mode.
    explicit ThrowingScope(File& f) : file(f), was(f.Throwing()) { f.SetThrowing(true); }
    ~ThrowingScope() { file.SetThrowing(was); }
};

// A tag that runs past the end of the file: the walk ends there, keeping what it read. Errors
// of the file itself are thrown by the file.
struct ShortRead {};

void ReadExact(File& file, void* buffer, int64_t bytes) {
    if (file.Read(buffer, bytes) != bytes) throw ShortRead{};
}

// Decodes ID3 text of one encoding byte. `join`: the first zero character before the end (the
// end of a comment's description) becomes a space.
std::wstring DecodeText(const std::vector<uint8_t>& bytes, int encoding, bool join) {
    std::wstring text;
    // Encodings 0 and 3 are byte texts, Latin-1 and UTF-8. The other branch takes 1, UTF-16 with a
    // byte-order mark, and 2, big-endian UTF-16 without one.
    if (encoding == 0 || encoding == 3) {
        std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        text = encoding == 0 ? FromLatin1(raw) : FromUtf8(raw);
    } else {
        // An odd byte at the end is ignored.
        size_t units = bytes.size() / 2;
        std::u16string u(units, u'\0');
        bool swap = encoding == 2;
        for (size_t i = 0; i < units; ++i) {
            // Units are put together as little-endian first. The big-endian mark FE FF then shows
            // up as 0xFFFE, which tells that the whole text has to be swapped.
            u[i] = char16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
            if (encoding == 1 && u[i] == 0xFFFE) swap = true;
        }
        if (swap)
            for (char16_t& c : u)
                c = char16_t((c >> 8) | (c << 8));
        // Marks are removed wherever they stand, not just at the front, because the description
        // and the text of a comment each bring their own.
        std::u16string kept;
        for (char16_t c : u)
            if (c != 0xFEFF) kept.push_back(c);
        text = FromUtf16(kept);
    }
    if (join) {
        // A zero in the last place is a plain terminator and is left for the cut below. A
        // description "a" with the text "b" becomes "a b"; an empty description leaves a leading
        // space, which is taken off further down.
        size_t z = text.find(L'\0');
        if (z != std::wstring::npos && z + 1 < text.size()) text[z] = L' ';
    }
    size_t end = text.find(L'\0');
    if (end != std::wstring::npos) text.resize(end);
    if (!text.empty() && text[0] == L' ') text.erase(0, 1);
    for (wchar_t& c : text)
        if (c == L'\n' || c == L'\r') c = L' ';
    return text;
}

// An empty text never replaces anything. With firstWins an existing value stays, as used for
// comments; without it the text is set regardless, so for repeated text frames the later one is
// passed on too.
void SetIfEmpty(Bap::Metadata* md, const wchar_t* key, const std::wstring& text, bool firstWins) {
    if (text.empty()) return;
    if (firstWins) {
        const wchar_t* old = md->GetText(key);
        if (old && old[0]) return;
    }
    md->SetText(key, text.c_str());
}

// Null when there is no list or when the key holds an item of another kind; the check of the kind
// is what makes the cast valid.
Bap::MetadataPictureList* Pictures(Bap::Metadata* md, bool create) {
    Bap::MetadataItem* item = md->Get(Bap::MetaKey::PictureList, create ? 1 : 0);
    if (!item || item->Kind() != Bap::MetadataKind::PictureList) return nullptr;
    return static_cast<Bap::MetadataPictureList*>(item);
}

// Appends a frame header.
void FrameHeader(std::vector<uint8_t>& out, const char* id, uint32_t size, uint8_t status = 0) {
    // The size counts the content without these ten header bytes and is plain big-endian, as
    // version 2.3 has it. Version 2.4 sizes use seven bits per byte, so this header does not suit
    // that version.
    out.insert(out.end(), id, id + 4);
    uint8_t s[4];
    PutBig32(s, size);
    out.insert(out.end(), s, s + 4);
    out.push_back(status);
    out.push_back(0);
}

// The content of a text frame (T...), a comment or lyrics (COMM, USLT) in UTF-8 (encoding 3,
// which version 2.3 lacks) as UTF-16 with byte-order marks; other content as it is.
std::vector<uint8_t> AsVersion3Content(std::string_view id, std::vector<uint8_t> content) {
    // The number of bytes before the first string: the encoding byte for text frames, the encoding
    // byte and a three-letter language for comments and lyrics.
    const size_t lead = id[0] == 'T' ? 1 : (id == "COMM" || id == "USLT") ? 4 : 0;
    if (lead == 0 || content.size() < lead || content[0] != 3) return content;
    std::vector<uint8_t> out(content.begin(), content.begin() + lead);
    out[0] = 1;
    // Each zero-terminated string (the last one may end without) on its own.
    size_t from = lead;
    // Each string gets its own mark, even an empty one. The content 03 "eng" 00 "Hi" becomes 01
    // "eng" FF FE 00 00 FF FE 48 00 69 00: the first string keeps a terminator, now two bytes
    // wide, and the last had none to keep.
    while (from < content.size()) {
        size_t to = from;
        while (to < content.size() && content[to] != 0)
            ++to;
        const std::string_view utf8(reinterpret_cast<const char*>(content.data()) + from,
                                    to - from);
        out.push_back(0xFF);
        out.push_back(0xFE);
        for (char16_t c : ToUtf16(FromUtf8(utf8))) {
            out.push_back(uint8_t(c & 0xFF));
            out.push_back(uint8_t(c >> 8));
        }
        if (to < content.size()) {
            out.push_back(0);
            out.push_back(0);
        }
        from = to + 1;
    }
    return out;
}

// One APIC/PIC frame's content; false when it cannot be read as a picture.
bool ReadPicture(Bap::Metadata* md, const std::vector<uint8_t>& c, int version) {
    // The content is an encoding byte, the image type, a picture type byte, a zero-terminated
    // description and then the image data. Each step checks that bytes are left, so cut content
    // ends in false.
    if (c.size() <= 3) return false;
    const int encoding = c[0];
    if (encoding > 3) return false;
    size_t p = 1;
    std::wstring mime;
    // Version 2.2 names the image by a fixed three-letter code, where later versions have a
    // zero-terminated MIME type. A code other than these two is refused.
    if (version == 2) {
        std::string_view f(reinterpret_cast<const char*>(&c[1]), 3);
        if (f == "PNG")
            mime = L"image/png";
        else if (f == "JPG")
            mime = L"image/jpeg";
        else
            return false;
        p = 4;
    } else {
        size_t z = p;
        while (z < c.size() && c[z])
            ++z;
        if (z >= c.size()) return false;
        mime = FromLatin1(std::string_view(reinterpret_cast<const char*>(&c[p]), z - p));
        p = z + 1;
    }
    if (p >= c.size()) return false;
    const int type = c[p++];
    const bool wide = encoding == 1 || encoding == 2;
    size_t z = p;
    // Steps by whole units, as a pair of zero bytes may straddle two characters: 41 00 00 01 is
    // "A" followed by U+0100, not a terminated "A".
    if (wide) {
        while (z + 1 < c.size() && (c[z] || c[z + 1]))
            z += 2;
        if (z + 1 >= c.size()) return false;
    } else {
        while (z < c.size() && c[z])
            ++z;
        if (z >= c.size()) return false;
    }
    std::wstring description =
        DecodeText(std::vector<uint8_t>(c.begin() + long(p), c.begin() + long(z)), encoding, false);
    p = z + (wide ? 2 : 1);
    Bap::MetadataPictureList* list = Pictures(md, true);
    if (!list) return false;
    // The picture points into the local strings and the caller's content, so all of them must live
    // until Add returns. Image data of length 0 is passed on as it is.
    Bap::MetadataPicture picture{mime.c_str(), description.c_str(), type, int(c.size() - p),
                                 c.data() + p};
    return list->Add(picture);
}

bool ReadID3v1(File& file, Bap::Metadata* md) {
    // The position is put back after the look at the end of the file, because the caller expects
    // to go on from where the audio starts.
    const int64_t back = file.Seek(0, File::Current);
    const int64_t size = file.Size();
    if (size < 128) return false;
    uint8_t t[128];
    file.Seek(size - 128, File::Begin);
    ReadExact(file, t, 128);
    file.Seek(back, File::Begin);
    if (std::memcmp(t, "TAG", 3) != 0) return false;
    // With no container the call just answers whether a version 1 tag is present.
    if (!md) return true;
    // Fields have a fixed width and need no terminator when full, so the scan stops at the width
    // or at the first zero, whichever comes first.
    auto field = [&](int at, int width) {
        int n = 0;
        while (n < width && t[at + n])
            ++n;
        return FromLatin1(std::string_view(reinterpret_cast<const char*>(t + at), size_t(n)));
    };
    auto set = [&](const wchar_t* key, const std::wstring& text) {
        if (!text.empty()) md->SetText(key, text.c_str());
    };
    set(Bap::MetaKey::Title, field(3, 30));
    set(Bap::MetaKey::Author, field(33, 30));
    set(Bap::MetaKey::Album, field(63, 30));
    set(Bap::MetaKey::Date, field(93, 4));
    // Version 1.1 takes the last two comment bytes for a zero and a track number. The comment then
    // ends at 97 + 28 = 125, and a byte 126 of 7 gives track "7".
    const bool v11 = t[125] == 0 && t[126] != 0;
    set(Bap::MetaKey::Description, field(97, v11 ? 28 : 30));
    if (v11) set(Bap::MetaKey::TrackNumber, std::to_wstring(t[126]));
    // Genre bytes beyond the table leave the genre unset.
    if (t[127] < Id3GenreCount) set(Bap::MetaKey::Genre, FromLatin1(Id3GenreNames[t[127]]));
    return true;
}

// Identifiers are capital letters and digits. Padding consists of zero bytes, which fail this
// test, and that is how the frame walk notices that the frames are over.
bool IdChars(const char* id, int n) {
    for (int i = 0; i < n; ++i)
        if (!((id[i] >= 'A' && id[i] <= 'Z') || (id[i] >= '0' && id[i] <= '9'))) return false;
    return true;
}

void ReadID3v2Frames(File& file, Bap::Metadata* md, int version, int64_t start, uint8_t flags,
                     int64_t remaining);

// True means that a tag was found, not that its frames could be read. The version 1 tag is
// consulted only when no acceptable version 2 header stands here, so the two are never merged.
bool ReadID3v2(File& file, Bap::Metadata* md) {
    const int64_t start = file.Seek(0, File::Current);
    uint8_t h[10];
    const int64_t got = file.Read(h, 10);
    if (got != 10 || std::memcmp(h, "ID3", 3) != 0 || h[3] < 2 || h[3] > 4 || h[4] == 0xFF) {
        file.Seek(start, File::Begin);
        return ReadID3v1(file, md);
    }
    const int version = h[3];
    const uint8_t flags = h[5];
    int64_t remaining = SyncSafe(h + 6);
    // The size leaves out the 10-byte header and, in version 2.4, the footer of another 10 bytes.
    // A stored size of 257 ends at start + 267, or at start + 277 with a footer.
    const int64_t end = start + 10 + remaining + ((version == 4 && (flags & 0x10)) ? 10 : 0);
    // Unsynchronised tags are skipped whole, as are compressed version 2.2 tags (their
    // compression scheme was never defined).
    if ((flags & 0x80) || !md || (version == 2 && (flags & 0x40))) {
        file.Seek(end, File::Begin);
        return true;
    }
    // Running out of file inside a frame ends the walk quietly and what was stored so far remains.
    // Other exceptions pass through to the caller.
    try {
        ReadID3v2Frames(file, md, version, start, flags, remaining);
    } catch (const ShortRead&) {
    }
    // The walk may stop early at padding, an odd identifier or a bad size, so the position is set
    // from the header and not from where the walk ended.
    file.Seek(end, File::Begin);
    return true;
}

void ReadID3v2Frames(File& file, Bap::Metadata* md, int version, int64_t start, uint8_t flags,
                     int64_t remaining) {
    // The two versions count the extended header differently. In 2.3 its size leaves out the size
    // field itself, so 6 puts the first frame at start + 20, and the padding it declares is taken
    // off the walk. In 2.4 the size is seven bits per byte and includes itself.
    if ((flags & 0x40) && version >= 3) {
        uint8_t e[10];
        if (version == 3) {
            ReadExact(file, e, 10);
            const int64_t size = Big32(e), padding = Big32(e + 6);
            file.Seek(start + 10 + 4 + size, File::Begin);
            remaining -= 4 + size + padding;
        } else {
            ReadExact(file, e, 4);
            const int64_t size = SyncSafe(e);
            file.Seek(start + 10 + size, File::Begin);
            remaining -= size;
        }
    }
    int rawCounter = 0;
    // Version 2.2 has three identifier characters and three size bytes; later versions have four
    // of each and two flag bytes.
    const int headerBytes = version == 2 ? 6 : 10;
    while (remaining > 10) {
        const int64_t frameStart = file.Seek(0, File::Current);
        uint8_t fh[10] = {};
        if (file.Read(fh, headerBytes) != headerBytes) break;
        char id[5] = {};
        int64_t size;
        uint8_t status = 0, format = 0;
        if (version == 2) {
            if (!IdChars(reinterpret_cast<char*>(fh), 3)) break;
            std::string_view v22(reinterpret_cast<char*>(fh), 3);
            if (v22 == "PIC") {
                std::memcpy(id, "APIC", 4);
            } else {
                bool found = false;
                for (const FrameKey& f : kFrames)
                    if (v22 == f.v22) {
                        std::memcpy(id, f.id, 4);
                        found = true;
                    }
                // An identifier of version 2.2 without a table row ends the whole walk, not just
                // this frame.
                if (!found) break;
            }
            size = int64_t(fh[3]) << 16 | int64_t(fh[4]) << 8 | fh[5];
        } else {
            std::memcpy(id, fh, 4);
            if (!IdChars(id, 4)) break;
            size = version == 3 ? int64_t(Big32(fh + 4)) : int64_t(SyncSafe(fh + 4));
            // Version 2.4 has its status bits one place lower than 2.3. Shifting them left lets
            // the tests below use a single set of masks: 0x40 in the file becomes 0x80.
            status = version == 4 ? uint8_t(fh[8] << 1) : fh[8];
            format = fh[9];
        }
        bool readable = true;
        // These bits mark compressed or encrypted content in version 2.3, and compressed,
        // encrypted or unsynchronised content in 2.4. Such content cannot be decoded here.
        if (version == 3) readable = !(format & 0xC0);
        if (version == 4) readable = !(format & 0x0E);
        // Because of this check no frame makes readContent allocate more than the tag claims to
        // hold.
        if (size > remaining - headerBytes) break;
        int64_t contentStart = frameStart + headerBytes;
        int64_t content = size;
        // This flag announces a four-byte data length ahead of the content. It is skipped, and
        // content counts what remains, while size still gives the step to the next frame.
        if (version == 4 && (format & 0x01) && size >= 4) {
            contentStart += 4;
            content -= 4;
        }
        const std::string_view sid(id, 4);
        // An empty frame counts as done, so it is neither decoded nor kept raw.
        bool handled = size == 0;
        auto readContent = [&](int64_t bytes) {
            std::vector<uint8_t> data(size_t(bytes > 0 ? bytes : 0));
            if (bytes > 0) ReadExact(file, data.data(), bytes);
            return data;
        };
        if (!handled) {
            file.Seek(contentStart, File::Begin);
            if (sid == "COMM") {
                // A comment needs its encoding byte and three language letters before any text.
                if (readable && content >= 4) {
                    uint8_t lead[4];
                    ReadExact(file, lead, 4);
                    // Setting bit 0x20 makes the comparison ignore case, so "ENG" and "eng" both
                    // match, and a language that starts with zero is accepted too. Comments in
                    // other languages stay unhandled and can be kept raw.
                    const bool english =
                        lead[1] == 0 || ((lead[1] | 0x20) == 'e' && (lead[2] | 0x20) == 'n' &&
                                         (lead[3] | 0x20) == 'g');
                    if (english && lead[0] <= 3) {
                        std::wstring text = DecodeText(readContent(content - 4), lead[0], true);
                        // The first comment with text wins. Later English ones still count as
                        // handled, so they do not turn up as raw frames either.
                        SetIfEmpty(md, Bap::MetaKey::Description, text, true);
                        handled = true;
                    }
                }
            } else if (sid == "APIC") {
                // A picture whose status asks for it to be discarded on a change of tag or file is
                // not read here, and the same mask keeps it out of the raw frames below.
                if (!(status & 0xC0) && readable)
                    handled = ReadPicture(md, readContent(content), version);
            } else if (sid != "TSSE") {
                for (const FrameKey& f : kFrames) {
                    if (sid != f.id || sid == "COMM") continue;
                    // Leaving the loop without setting handled passes the frame on to the raw
                    // storage test.
                    if (!readable) break;
                    int encoding = 0;
                    int64_t bytes = content;
                    // The URL frame has no encoding byte; its content is Latin-1 from the first
                    // byte, which is what encoding 0 stands for.
                    if (sid != "WOAR") {
                        if (content < 1) break;
                        uint8_t e;
                        ReadExact(file, &e, 1);
                        encoding = e;
                        --bytes;
                    }
                    // An unknown encoding in a text frame ends the walk of this tag. Values stored
                    // from earlier frames remain.
                    if (encoding > 3) return;
                    SetIfEmpty(md, f.key, DecodeText(readContent(bytes), encoding, false), false);
                    handled = true;
                    break;
                }
            } else {
                handled = true; // the tool text is the writer's, never read back
            }
        }
        // Frames kept whole are written back into a version 2.3 tag, so a version 2.4 frame is
        // kept in that form (plain size, status bits where version 2.3 has them, UTF-8 texts
        // as UTF-16); one whose content is compressed, encrypted, unsynchronised or grouped
        // cannot be, and a version 2.2 picture has another layout.
        const bool keepable =
            version == 3 || (version == 4 && !(format & 0xFE)) || (version == 2 && sid != "APIC");
        if (!handled && keepable && !(status & 0xC0)) {
            bool never = false;
            for (const char* n : kNeverKept)
                if (sid == n) never = true;
            if (!never) {
                std::vector<uint8_t> body;
                if (version == 3) {
                    // A version 2.3 frame is copied with its own header, flags included, since it
                    // goes back into a tag of the same version.
                    body.assign(fh, fh + 10);
                    file.Seek(frameStart + 10, File::Begin);
                    std::vector<uint8_t> rest = readContent(size);
                    body.insert(body.end(), rest.begin(), rest.end());
                } else {
                    // The decoding attempt may already have read part of the content, so the
                    // position has to be set again.
                    file.Seek(contentStart, File::Begin);
                    std::vector<uint8_t> rest = AsVersion3Content(sid, readContent(content));
                    // The header gets the size after conversion, because UTF-8 text grows when it
                    // becomes UTF-16. The mask keeps the three status bits that version 2.3
                    // defines.
                    FrameHeader(body, id, uint32_t(rest.size()), uint8_t(status & 0xE0));
                    body.insert(body.end(), rest.begin(), rest.end());
                }
                Bap::MetadataRaw* raw = md->NewRaw(Bap::MetaKey::Raw, int(body.size()));
                if (raw && raw->data) {
                    std::memcpy(raw->data, body.data(), body.size());
                    std::wstring name = kRawPrefix + std::to_wstring(rawCounter++);
                    // The reference is given up here when the container refuses the item, as it is
                    // when the item came without a buffer.
                    if (!md->Add(name.c_str(), raw)) raw->Release();
                } else if (raw) {
                    raw->Release();
                }
            }
        }
        // The next frame is found from this frame's own start and size, so it does not matter how
        // much of the content was read. Remaining shrinks by at least a header each time, which
        // guarantees that the loop ends.
        file.Seek(frameStart + headerBytes + size, File::Begin);
        remaining -= headerBytes + size;
    }
}

// Adds neither mark nor terminator; callers write those themselves. Characters beyond U+FFFF come
// out as two units of two bytes.
void Utf16Le(std::vector<uint8_t>& out, const std::wstring& text) {
    for (char16_t c : ToUtf16(text)) {
        out.push_back(uint8_t(c & 0xFF));
        out.push_back(uint8_t(c >> 8));
    }
}

std::wstring TextOf(Bap::Metadata* md, const wchar_t* key) {
    const wchar_t* t = md->GetText(key);
    return t ? std::wstring(t) : std::wstring();
}

} // namespace

// File errors are thrown while the tags are read, and the caller's error mode comes back on every
// way out, exceptions included.
bool ReadID3Tags(File& file, Bap::Metadata* metadata) {
    ThrowingScope scope(file);
    return ReadID3v2(file, metadata);
}

// Without a container a version 2 tag is stepped over unread. If there is just a version 1 tag,
// the answer is true and the position stays where it was.
bool SkipID3Tags(File& file) {
    return ReadID3Tags(file, nullptr);
}

// Returns the number of bytes written, 0 when there is nothing worth a tag, or -1 on failure;
// exceptions end up as -1 as well. The reported length position stays 0 unless the tag was
// written.
int WriteID3Tags(File& file, Bap::Metadata* md, int64_t* lengthPosition) {
    if (lengthPosition) *lengthPosition = 0;
    if (!md) return 0;
    try {
        // The tool text alone does not justify a tag, but it is written along with the others once
        // something else does.
        bool any = false;
        for (const FrameKey& f : kFrames)
            if (f.key != Bap::MetaKey::Tool && !TextOf(md, f.key).empty()) any = true;
        std::wstring raw0 = std::wstring(kRawPrefix) + L"0";
        Bap::MetadataPictureList* pictures = Pictures(md, false);
        if (md->Get(raw0.c_str(), 0) || pictures) any = true;
        if (!any) return 0;

        // Ten bytes are held free for the tag header, which needs the final size. As the tag goes
        // to the start of the file, offsets in this vector are file offsets too.
        std::vector<uint8_t> tag(10, 0);
        for (const FrameKey& f : kFrames) {
            if (f.key == Bap::MetaKey::Description || f.key == Bap::MetaKey::URL) continue;
            std::wstring text = TextOf(md, f.key);
            if (text.empty()) continue;
            const std::u16string u = ToUtf16(text);
            // Two bytes per UTF-16 unit plus the encoding byte and the mark: "Rock" gives 2 * 4 +
            // 3 = 11.
            FrameHeader(tag, f.id, uint32_t(2 * u.size() + 3));
            tag.push_back(1);
            tag.push_back(0xFF);
            tag.push_back(0xFE);
            Utf16Le(tag, text);
        }
        if (std::wstring url = TextOf(md, Bap::MetaKey::URL); !url.empty()) {
            std::string a = ToLatin1(url);
            FrameHeader(tag, "WOAR", uint32_t(a.size()));
            tag.insert(tag.end(), a.begin(), a.end());
        }
        if (std::wstring d = TextOf(md, Bap::MetaKey::Description); !d.empty()) {
            // Both strings of a UTF-16 frame carry a byte-order mark, the empty description too:
            // readers that insist on it drop the comment otherwise.
            const uint8_t lead[] = {1, 'E', 'N', 'G', 0xFF, 0xFE, 0, 0, 0xFF, 0xFE};
            // The lead is 10 bytes: encoding, language, a marked and terminated empty description,
            // and the mark of the text. With the text "Hi" the frame size is 14.
            FrameHeader(tag, "COMM", uint32_t(2 * ToUtf16(d).size() + sizeof lead));
            tag.insert(tag.end(), lead, lead + sizeof lead);
            Utf16Le(tag, d);
        }
        if (pictures) {
            for (int i = 0; i < pictures->count; ++i) {
                const Bap::MetadataPicture* p = pictures->Picture(i);
                if (!p) continue;
                // The frame is started with size 0 and patched once its content is in place. An
                // index is kept because a pointer would not survive the growth of the vector; a
                // frame from 50 to 160 gets 160 - 50 - 10 = 100.
                const size_t at = tag.size();
                FrameHeader(tag, "APIC", 0);
                tag.push_back(1);
                std::string mime = ToLatin1(p->mime ? p->mime : L"");
                tag.insert(tag.end(), mime.begin(), mime.end());
                tag.push_back(0);
                tag.push_back(uint8_t(p->type));
                tag.push_back(0xFF);
                tag.push_back(0xFE);
                Utf16Le(tag, p->description ? p->description : L"");
                tag.push_back(0);
                tag.push_back(0);
                if (p->length > 0 && p->data) tag.insert(tag.end(), p->data, p->data + p->length);
                PutBig32(&tag[at + 4], uint32_t(tag.size() - at - 10));
            }
        }
        const int64_t lengthAt = int64_t(tag.size());
        // The length frame is reserved here and completed when writing ends.
        FrameHeader(tag, "TLEN", 13, 0x40);
        // The encoding byte and twelve digits make up the size of 13. WriteID3LengthFrame must
        // produce the same 23 bytes, header included, or it would run into the frame behind.
        tag.push_back(0);
        for (int i = 0; i < 12; ++i)
            tag.push_back('0');
        // Raw frames bring their own headers, so they are appended unchanged. The first missing
        // number, or an item of another kind, ends the list.
        for (int n = 0;; ++n) {
            std::wstring name = kRawPrefix + std::to_wstring(n);
            Bap::MetadataItem* item = md->Get(name.c_str(), 0);
            if (!item || item->Kind() != Bap::MetadataKind::Raw) break;
            auto* raw = static_cast<Bap::MetadataRaw*>(item);
            if (raw->data && raw->size > 0) tag.insert(tag.end(), raw->data, raw->data + raw->size);
        }
        const uint32_t size = uint32_t(tag.size() - 10);
        // The header has room for 4 * 7 = 28 bits of size. A larger tag fails before anything is
        // written to the file.
        if (size >= (1u << 28)) return -1;
        const uint8_t header[10] = {'I',
                                    'D',
                                    '3',
                                    3,
                                    0,
                                    0,
                                    uint8_t((size >> 21) & 0x7F),
                                    uint8_t((size >> 14) & 0x7F),
                                    uint8_t((size >> 7) & 0x7F),
                                    uint8_t(size & 0x7F)};
        std::memcpy(tag.data(), header, 10);
        // The tag overwrites whatever is at the start of the file, so it has to be written before
        // the audio.
        if (file.Seek(0, File::Begin) != 0) return -1;
        if (file.Write(tag.data(), int64_t(tag.size())) != int64_t(tag.size())) return -1;
        if (lengthPosition) *lengthPosition = lengthAt;
        return int(tag.size());
    } catch (...) {
        return -1;
    }
}

// Writes at the current position, so the caller must first seek to the offset that WriteID3Tags
// reported.
bool WriteID3LengthFrame(File& file, double seconds) {
    // Rounds to the nearest millisecond: 2.5 seconds becomes 2500 and is stored as 000000002500.
    const long long ms = (long long)(seconds * 1000 + 0.5);
    char digits[32];
    const int n = std::snprintf(digits, sizeof digits, "%012lld", ms);
    // Zero padding gives at least twelve characters. More than twelve would outgrow the reserved
    // frame, so the call fails and leaves the zeros in place.
    if (n < 0 || n > 12) return false;
    std::vector<uint8_t> frame;
    FrameHeader(frame, "TLEN", uint32_t(n + 1), 0x40);
    frame.push_back(0);
    frame.insert(frame.end(), digits, digits + n);
    return file.Write(frame.data(), int64_t(frame.size())) == int64_t(frame.size());
}
