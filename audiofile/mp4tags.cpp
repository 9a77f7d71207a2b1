/*
 * Reads the tags of an MP4 file into a metadata container and rewrites its item list in place.
 * Walker goes through the atoms recursively and, depending on which pointers it is given, stores
 * tag values or builds an MPEGTree. Writing starts from such a tree: it locates the item list,
 * builds the new content, works out by how many bytes the list grows or shrinks, corrects the
 * chunk offsets in memory, and only then moves the rest of the file and patches the enclosing
 * sizes. Numbers in the file are big-endian and go through the Big and PutBig helpers.
 */
#include "audiofile/mp4tags.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "audiofile/file.h"
#include "audiofile/id3.h"
#include "platform/base/berr.h"
#include "platform/base/text.h"

using Text::FromAnsi;
using Text::FromUtf16;
using Text::FromUtf8;
using Text::FromUtf8Strict;
using Text::ToUtf8;

namespace {

constexpr int kMaxDepth = 16; // nesting deeper than any real file; bounds the recursion
// At most 1,048,576 bytes are held in memory while the rest of the file is shifted.
constexpr int64_t kMoveChunk = 1 << 20;

// Each byte is widened before the shift; as a plain int, a first byte of 0x80 or more would
// overflow at << 24. The bytes 00 00 00 1C give 28.
uint32_t Big32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint64_t Big64(const uint8_t* p) {
    return uint64_t(Big32(p)) << 32 | Big32(p + 4);
}
void PutBig32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (24 - 8 * i));
}
void PutBig64(uint8_t* p, uint64_t v) {
    PutBig32(p, uint32_t(v >> 32));
    PutBig32(p + 4, uint32_t(v));
}

// A UTF-16 byte-order mark, either order.
bool IsMark(uint8_t a, uint8_t b) {
    return (a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF);
}

// Builds the atom types that start with the byte 0xA9 from their three remaining letters:
// A9("nam") is 0xA96E616D.
constexpr uint32_t A9(const char (&t)[4]) {
    return 0xA9u << 24 | uint32_t(uint8_t(t[0])) << 16 | uint32_t(uint8_t(t[1])) << 8 |
           uint32_t(uint8_t(t[2]));
}

struct TagAtom {
    uint32_t type;
    const wchar_t* key; // null: the cover picture
};

// Several types may feed one key. The file order decides between them, not the order here, because
// Value keeps the first nonempty text it meets for a key.
constexpr TagAtom kRead[] = {{A9("nam"), Bap::MetaKey::Title},
                             {Mp4Type("titl"), Bap::MetaKey::Title},
                             {A9("ART"), Bap::MetaKey::Author},
                             {Mp4Type("perf"), Bap::MetaKey::Author},
                             {Mp4Type("aART"), Bap::MetaKey::AlbumArtist},
                             {A9("alb"), Bap::MetaKey::Album},
                             {A9("gen"), Bap::MetaKey::Genre},
                             {Mp4Type("gnre"), Bap::MetaKey::Genre},
                             {A9("url"), Bap::MetaKey::URL},
                             {Mp4Type("trkn"), Bap::MetaKey::TrackNumber},
                             {A9("cmt"), Bap::MetaKey::Description},
                             {A9("des"), Bap::MetaKey::Description},
                             {Mp4Type("dscp"), Bap::MetaKey::Description},
                             {Mp4Type("cprt"), Bap::MetaKey::Copyright},
                             {A9("cpy"), Bap::MetaKey::Copyright},
                             {A9("day"), Bap::MetaKey::Date},
                             {Mp4Type("covr"), nullptr}};

// One type for each key, in the order the items are stored. The cover is not listed because
// AppendMp4Cover adds it last.
constexpr TagAtom kWritten[] = {{A9("nam"), Bap::MetaKey::Title},
                                {A9("cmt"), Bap::MetaKey::Description},
                                {Mp4Type("cprt"), Bap::MetaKey::Copyright},
                                {A9("alb"), Bap::MetaKey::Album},
                                {A9("url"), Bap::MetaKey::URL},
                                {A9("gen"), Bap::MetaKey::Genre},
                                {Mp4Type("trkn"), Bap::MetaKey::TrackNumber},
                                {A9("day"), Bap::MetaKey::Date},
                                {A9("ART"), Bap::MetaKey::Author},
                                {Mp4Type("aART"), Bap::MetaKey::AlbumArtist}};

// Only these types are descended into. The content of any other atom stays out of the tree, so
// every step of a path given to MPEGTree::Find, except the last, must be listed here.
bool IsContainer(uint32_t t) {
    // The cast is valid because each literal is four letters and a terminator, exactly the char[5]
    // that Mp4Type takes.
    for (const char* c : {"moov", "trak", "mdia", "minf", "stbl", "udta", "ilst", "meta"})
        if (t == Mp4Type(*reinterpret_cast<const char(*)[5]>(c))) return true;
    return false;
}

// One pass over an open file. A null md_ turns off the reading of values, a null parent in Walk
// turns off the building of the tree. Read errors are thrown, so they leave the recursion from any
// depth at once; format errors travel back as return codes.
class Walker {
public:
    Walker(File& file, Bap::Metadata* md) : file_(file), md_(md) {}

    // Handles the sibling atoms in [start, start + length) and calls itself for containers. The
    // first nonzero result, from a value or a nested walk, ends the whole walk. An empty range
    // counts as damaged, which is why the recursive call is made only for a container that has
    // content.
    int Walk(int64_t start, int64_t length, int depth, MPEGTree* parent) {
        if (length <= 0) return Berr::Damaged;
        if (depth > kMaxDepth) return Berr::Damaged;
        const int64_t end = start + length;
        int64_t pos = start;
        while (pos < end) {
            if (end - pos < 8) return Berr::Damaged;
            uint8_t h[16];
            Seek(pos);
            Read(h, 8);
            const uint32_t type = Big32(h + 4);
            // pos is an offset in the whole file, so this concerns the first atom alone: a nested
            // walk starts behind its container's header and never sees 0.
            if (pos == 0 && type != Mp4Type("ftyp")) return Berr::NoReader;
            int64_t size = Big32(h);
            int header = 8;
            // A 32-bit size of 1 announces that the real size follows the type as 64 bits, which
            // makes the header 16 bytes long.
            if (size == 1) {
                if (end - pos < 16) return Berr::Damaged;
                Read(h + 8, 8);
                const uint64_t big = Big64(h + 8);
                // A size that int64_t cannot hold becomes 0 and is then taken as reaching to the
                // end of the range.
                size = big > uint64_t(INT64_MAX) ? 0 : int64_t(big);
                header = 16;
            }
            int64_t extent = size;
            // With 100 bytes left in the range, a stored size of 0 or of 500 both give an extent
            // of 100. The extent can therefore differ from the size field, and AddToSize works on
            // the stored field instead.
            if (extent == 0 || extent > end - pos) extent = end - pos;
            // An atom must at least hold its own header, so a size of 2 to 7 is refused. This also
            // guarantees that pos advances and the loop ends.
            if (extent < header) return Berr::Damaged;
            MPEGTree* node = nullptr;
            if (parent) {
                auto n = std::make_unique<MPEGTree>();
                n->type = type;
                n->extent = extent;
                n->position = pos;
                n->headerBytes = header;
                n->parent = parent;
                // The parent's vector owns the node; the raw pointer stays valid after the move
                // and becomes the parent of the nested walk.
                node = n.get();
                parent->children.push_back(std::move(n));
            }
            int result = 0;
            if (IsContainer(type)) {
                // A meta atom has 4 bytes of version and flags before its first child. Without
                // skipping them the walk would read the children's sizes and types from the wrong
                // place.
                const int skip = header + (type == Mp4Type("meta") ? 4 : 0);
                if (extent > skip) result = Walk(pos + skip, extent - skip, depth + 1, node);
            } else if (type == Mp4Type("ID32")) {
                if (md_ && extent > header + 6) {
                    // The ID3v2 tag starts behind 4 bytes of version and flags and 2 bytes of
                    // language. Where the reader leaves the file position does not matter, since
                    // each atom begins with a Seek of its own.
                    Seek(pos + header + 6);
                    ReadID3Tags(file_, md_);
                }
            } else {
                // A type that is not in the table, such as the media data, is passed over without
                // reading its content.
                for (const TagAtom& t : kRead)
                    if (t.type == type) {
                        result = Value(pos + header, extent - header, type, t.key);
                        break;
                    }
            }
            if (result != 0) return result;
            pos += extent;
        }
        return 0;
    }

private:
    void Seek(int64_t at) {
        if (file_.Seek(at, File::Begin) != at) throw Berr::Exception(Berr::ReadError);
    }
    void Read(void* buffer, int64_t bytes) {
        if (file_.Read(buffer, bytes) != bytes) throw Berr::Exception(Berr::ReadError);
    }

    // Takes the value of one tag atom from the "data" atom at the start of its content: size,
    // "data", a version byte, a 3-byte type code, 4 bytes not used here, then the payload. Only
    // the first data atom is looked at. A nonzero result stops the walk.
    int Value(int64_t content, int64_t length, uint32_t type, const wchar_t* key) {
        if (!md_) return 0;
        if (key) {
            // The first nonempty text wins: once a title is stored, a later title atom is skipped
            // before its sizes are even checked. Covers have no key and are not limited this way.
            const wchar_t* old = md_->GetText(key);
            if (old && old[0]) return 0;
        }
        if (length < 8) return Berr::Damaged;
        uint8_t h[16];
        Seek(content);
        Read(h, 8);
        // 3GPP user-data atoms and similar carry no "data" child: nothing to take, go on.
        if (Big32(h + 4) != Mp4Type("data")) return 0;
        const int64_t dataSize = Big32(h);
        if (dataSize == 0) return Berr::NoAudio;
        // The data atom must fit into its parent and hold its 16 bytes of header fields. A 4-byte
        // text has a dataSize of 20, so n below is 4.
        if (dataSize > length || dataSize < 16) return Berr::Damaged;
        Read(h + 8, 8);
        if (h[8] != 0) return Berr::NotSupported;
        const uint32_t code = Big32(h + 8) & 0xFFFFFF;
        const int64_t n = dataSize - 16;
        std::vector<uint8_t> p;
        try {
            // The two extra zero bytes keep the buffer nonempty when n is 0. An allocation failure
            // becomes a code here instead of leaving the walk as an exception.
            p.assign(size_t(n) + 2, 0);
        } catch (const std::bad_alloc&) {
            return Berr::OutOfMemory;
        }
        if (n > 0) Read(p.data(), n);
        std::wstring text;
        bool have = false;
        // A cover of the binary, text or integer type holds nothing to take.
        if (!key)
            return code <= 1 || code == 21 ? int(Berr::NoAudio) : Cover(code, p.data(), int(n));
        switch (code) {
        case 0:
            if ((type == A9("gen") || type == Mp4Type("gnre")) && n >= 2) {
                // The stored genre number counts from 1, so 1 selects Id3GenreNames[0].
                const int g = p[1];
                text = g >= 1 && g <= Id3GenreCount ? FromAnsi(Id3GenreNames[g - 1])
                                                    : std::to_wstring(g - 1);
                have = true;
            } else if (type == Mp4Type("trkn") && n >= 6) {
                // The payload 00 00 00 03 00 0C 00 00 gives "3/12". With a total of 0, or a
                // payload shorter than 8 bytes, only "3" is stored.
                const int track = p[2] << 8 | p[3];
                const int total = n > 7 ? (p[4] << 8 | p[5]) : 0;
                text = total ? std::to_wstring(track) + L"/" + std::to_wstring(total)
                             : std::to_wstring(track);
                have = true;
            }
            break;
        case 1: {
            std::string_view s(reinterpret_cast<const char*>(p.data()), size_t(n));
            if (type != Mp4Type("cprt")) {
                text = FromUtf8(s);
                have = true;
            } else {
                // The older writer put two lead bytes (E2 84) before UTF-16 or ANSI text and
                // wrote the copyright sign as 0x97, so its E2 84 97 is a copyright sign (other
                // readers show the sound-recording sign), and its registered, trade mark or
                // degree sign would read as a UTF-8 letterlike sign nobody begins a text with.
                // After that lead only the signs that do begin rights texts in files of other
                // programs (trade mark, service mark, numero) keep their UTF-8 reading.
                // Everything else that is valid UTF-8 is plain text, as we and other programs
                // write it; invalid UTF-8 is the older form whatever its lead.
                const bool older = n >= 5 && p[0] == 0xE2 && p[1] == 0x84 && p[2] != 0xA2 &&
                                   p[2] != 0xA0 && p[2] != 0x96;
                if (!older && FromUtf8Strict(s, text)) {
                    have = true;
                } else if (n >= 5) {
                    // n is at least 5, so three or more bytes remain after the lead and rest[0]
                    // exists. A shorter text that is not valid UTF-8 leaves have false and ends as
                    // NoAudio.
                    std::string_view rest = s.substr(2);
                    if (n >= 6 && IsMark(p[2], p[3])) {
                        const bool little = p[2] == 0xFF;
                        std::u16string u;
                        // Starts behind the byte-order mark; an odd last byte is dropped. After FF
                        // FE, the bytes 41 00 give 0x0041, "A".
                        for (size_t i = 2; i + 1 < rest.size(); i += 2) {
                            const uint8_t a = uint8_t(rest[i]), b = uint8_t(rest[i + 1]);
                            u.push_back(char16_t(little ? (a | b << 8) : (a << 8 | b)));
                        }
                        text = FromUtf16(u);
                    } else {
                        // The first sign is ANSI (0x97 standing for the copyright sign); what
                        // follows it is ANSI, or UTF-8 in a text of ours that began with a
                        // letterlike sign.
                        const uint8_t first = uint8_t(rest[0]);
                        std::wstring after;
                        if (!FromUtf8Strict(rest.substr(1), after))
                            after = FromAnsi(rest.substr(1));
                        text = (first == 0x97 ? std::wstring(L"\u00A9")
                                              : FromAnsi(rest.substr(0, 1))) +
                               after;
                    }
                    have = true;
                }
            }
            break;
        }
        default:
            break;
        }
        // An empty text is a value too: it is stored and the walk goes on.
        if (!have) return Berr::NoAudio;
        try {
            // A stored empty text does not block the key: the test at the top of Value lets a
            // later atom replace it.
            md_->SetText(key, text.c_str());
        } catch (...) {
            return Berr::OutOfMemory;
        }
        return 0;
    }

    // Adds one picture to the list, so a file with several cover atoms yields several pictures.
    // The type codes are the ones AppendMp4Cover writes; a format added in one place is needed in
    // the other.
    int Cover(uint32_t code, const uint8_t* data, int bytes) {
        const wchar_t* mime;
        switch (code) {
        case 12:
            mime = L"image/gif";
            break;
        case 13:
            mime = L"image/jpeg";
            break;
        case 14:
            mime = L"image/png";
            break;
        case 27:
            mime = L"image/bmp";
            break;
        default:
            return Berr::NotSupported;
        }
        Bap::MetadataItem* item = md_->Get(Bap::MetaKey::PictureList, 1);
        if (!item || item->Kind() != Bap::MetadataKind::PictureList) return Berr::OutOfMemory;
        // The picture is entered as a front cover (type 3). Its data pointer refers to Value's
        // buffer, which is gone once Value returns.
        Bap::MetadataPicture pic{mime, L"", 3, bytes, data};
        return static_cast<Bap::MetadataPictureList*>(item)->Add(pic) ? 0 : Berr::OutOfMemory;
    }

    File& file_;
    Bap::Metadata* md_;
};

// Common entry of both readers. The root is reset before the walk, so a reused tree keeps no old
// atoms; after a failure it holds the part walked so far.
int WalkFile(const wchar_t* path, Bap::Metadata* md, MPEGTree* root) {
    return Berr::Guard([&] {
        File file;
        if (!file.Open(path, File::ModeRead | File::ShareRead)) return int(Berr::NotFound);
        const int64_t size = file.Size();
        if (root) {
            root->type = 0;
            root->extent = size;
            root->position = 0;
            root->parent = nullptr;
            root->children.clear();
        }
        Walker w(file, md);
        return w.Walk(0, size, 0, root);
    });
}

// Appends one item in the layout Value reads: an 8-byte item header, then a data atom with 16
// bytes of fields before the payload. For 4 payload bytes the item size is 28 and the data size
// 20. The codes passed in are small, so the top byte, which Value checks as the version, stays 0.
void Item(std::vector<uint8_t>& out, uint32_t type, uint32_t code, const uint8_t* payload,
          size_t bytes) {
    uint8_t h[24];
    PutBig32(h, uint32_t(24 + bytes));
    PutBig32(h + 4, type);
    PutBig32(h + 8, uint32_t(16 + bytes));
    std::memcpy(h + 12, "data", 4);
    PutBig32(h + 16, code);
    PutBig32(h + 20, 0);
    out.insert(out.end(), h, h + 24);
    out.insert(out.end(), payload, payload + bytes);
}

// Adds delta to the size field of an atom in the file.
// A stored size of 0 means "to the end of the file" and stays so.
void AddToSize(File& file, const MPEGTree& atom, int64_t delta) {
    uint8_t b[8];
    if (atom.headerBytes == 16) {
        file.Seek(atom.position + 8, File::Begin);
        file.Read(b, 8);
        if (Big64(b) == 0) return;
        // The sum is formed as a signed number so that a negative delta shrinks the size: 300 with
        // -50 gives 250.
        PutBig64(b, uint64_t(int64_t(Big64(b)) + delta));
        file.Seek(atom.position + 8, File::Begin);
        file.Write(b, 8);
    } else {
        file.Seek(atom.position, File::Begin);
        file.Read(b, 4);
        if (Big32(b) == 0) return;
        PutBig32(b, uint32_t(int64_t(Big32(b)) + delta));
        file.Seek(atom.position, File::Begin);
        file.Write(b, 4);
    }
}

// The chunk offset tables of every track. False when one of them cannot be read whole.
bool OffsetTables(File& file, const MPEGTree& moov,
                  std::vector<std::pair<const MPEGTree*, std::vector<uint8_t>>>& out) {
    // Collects each table as the complete bytes of its atom, header included, so that it can be
    // edited in memory and written back in one piece. The pointers in out refer to nodes of the
    // tree, which must outlive it.
    for (const auto& trak : moov.children) {
        if (trak->type != Mp4Type("trak")) continue;
        const MPEGTree* stbl = trak->Find("mdia.minf.stbl");
        if (!stbl) continue;
        for (const auto& t : stbl->children) {
            if (t->type != Mp4Type("stco") && t->type != Mp4Type("co64")) continue;
            const int64_t bytes = t->extent;
            if (bytes < 16 || bytes > (int64_t(1) << 30)) return false;
            std::vector<uint8_t> data(static_cast<size_t>(bytes));
            file.Seek(t->position, File::Begin);
            if (file.Read(data.data(), bytes) != bytes) return false;
            const int hdr = t->headerBytes;
            if (bytes < hdr + 8) return false;
            const uint64_t count = Big32(&data[size_t(hdr + 4)]);
            const uint64_t width = t->type == Mp4Type("co64") ? 8 : 4;
            // The entries start behind the header, 4 bytes of version and flags and the 4-byte
            // count. Three 32-bit entries after an 8-byte header need 16 + 12 = 28 bytes. The
            // product is formed in 64 bits, so no count can wrap it, and the caller may index all
            // entries without further checks.
            if (uint64_t(hdr + 8) + count * width > uint64_t(bytes)) return false;
            out.emplace_back(t.get(), std::move(data));
        }
    }
    return true;
}

} // namespace

MPEGTree* MPEGTree::Child(uint32_t childType) const {
    for (const auto& c : children)
        if (c->type == childType) return c.get();
    return nullptr;
}

// Each step takes the first child of the type and does not come back to try a later sibling. An
// empty path returns the node itself.
MPEGTree* MPEGTree::Find(const char* path) const {
    const MPEGTree* at = this;
    std::string_view p(path);
    while (at && !p.empty()) {
        if (p.size() < 4) return nullptr;
        char t[5] = {p[0], p[1], p[2], p[3], 0};
        at = at->Child(Mp4Type(t));
        // Removes the four letters and the separator, or just the letters at the end of the path.
        // The separator may be any character.
        p.remove_prefix(p.size() > 4 ? 5 : 4);
    }
    return const_cast<MPEGTree*>(at);
}

int ReadMp4Tags(const wchar_t* path, Bap::Metadata* metadata) {
    return WalkFile(path, metadata, nullptr);
}

// Without metadata the walk skips all values, so an unsupported or empty tag cannot keep the tree
// from being built.
int ReadMp4Tree(const wchar_t* path, MPEGTree& root) {
    return WalkFile(path, nullptr, &root);
}

// Keys without text produce no item. As WriteMp4Tags replaces the whole list with this content,
// clearing a text removes the tag from the file.
std::vector<uint8_t> BuildMp4Ilst(Bap::Metadata* md) {
    std::vector<uint8_t> out;
    if (!md) return out;
    for (const TagAtom& t : kWritten) {
        const wchar_t* text = md->GetText(t.key);
        if (!text || !text[0]) continue;
        if (t.type == Mp4Type("trkn")) {
            int track = 0, total = 0;
            std::swscanf(text, L"%d/%d", &track, &total);
            // "3/12" becomes 00 00 00 03 00 0C 00 00, and "3" leaves the total 0. All 8 bytes are
            // needed, because Value takes a total only from a payload of that length.
            uint8_t p[8] = {
                0, 0, uint8_t(track >> 8), uint8_t(track), uint8_t(total >> 8), uint8_t(total),
                0, 0};
            Item(out, t.type, 0, p, 8);
        } else {
            // Every text, the copyright too, is plain UTF-8.
            const std::string u = ToUtf8(text);
            Item(out, t.type, 1, reinterpret_cast<const uint8_t*>(u.data()), u.size());
        }
    }
    AppendMp4Cover(out, md);
    return out;
}

void AppendMp4Cover(std::vector<uint8_t>& out, Bap::Metadata* md) {
    if (!md) return;
    Bap::MetadataItem* item = md->Get(Bap::MetaKey::PictureList, 0);
    if (item && item->Kind() == Bap::MetadataKind::PictureList) {
        auto* list = static_cast<Bap::MetadataPictureList*>(item);
        const Bap::MetadataPicture* pick = nullptr;
        for (int i = 0; i < list->count && !pick; ++i)
            if (const auto* p = list->Picture(i); p && p->type == 3) pick = p;
        // Without a front cover the first picture stands in, whatever its type.
        if (!pick && list->count > 0) pick = list->Picture(0);
        if (pick && pick->data && pick->length > 0) {
            std::wstring mime = pick->mime ? pick->mime : L"";
            const size_t slash = mime.rfind(L'/');
            // Only the part after the last slash counts, in lower case: "image/PNG" and "png" both
            // give 14. Any other format gives 0 and no item is appended.
            std::wstring sub = slash == std::wstring::npos ? mime : mime.substr(slash + 1);
            for (wchar_t& c : sub)
                c = wchar_t(std::towlower(wint_t(c)));
            uint32_t code = sub == L"gif"    ? 12
                            : sub == L"jpeg" ? 13
                            : sub == L"png"  ? 14
                            : sub == L"bmp"  ? 27
                                             : 0;
            if (code) Item(out, Mp4Type("covr"), code, pick->data, size_t(pick->length));
        }
    }
}

// Replaces the content of the item list and shifts everything behind it. All steps that can refuse
// the file come before the first write. Without coverOnly, items the file held and the metadata
// does not supply are dropped.
int WriteMp4Tags(const wchar_t* path, Bap::Metadata* metadata, bool coverOnly) {
    MPEGTree root;
    if (ReadMp4Tree(path, root) != 0) return 2;
    MPEGTree* ilst = root.Find("moov.udta.meta.ilst");
    if (!ilst) return Berr::NotSupported;
    // The code below finds the content at position + 8 and its old length as extent - 8, which
    // holds only for the short header.
    if (ilst->headerBytes != 8) return Berr::NotSupported;
    std::vector<uint8_t> content;
    if (!coverOnly) {
        content = BuildMp4Ilst(metadata);
        // Nothing to store means the file is not even opened for writing.
        if (content.empty()) return 0;
    } else {
        AppendMp4Cover(content, metadata);
        if (content.empty()) return 0;
    }
    return Berr::Guard([&] {
        File file;
        if (!file.Open(path, File::ModeRead | File::ModeWrite)) return 4;
        file.SetThrowing(true);
        if (coverOnly) {
            // The items the file holds, but for a cover, come first.
            std::vector<uint8_t> items(size_t(std::max<int64_t>(ilst->extent - 8, 0)));
            file.Seek(ilst->position + 8, File::Begin);
            file.Read(items.data(), int64_t(items.size()));
            std::vector<uint8_t> kept;
            for (size_t at = 0; at + 8 <= items.size();) {
                const size_t size = Big32(&items[at]);
                // A size below 8 would stall the loop and one past the end would copy foreign
                // bytes, so such a list is refused while the file is still unchanged.
                if (size < 8 || size > items.size() - at) return int(Berr::NotSupported);
                if (Big32(&items[at + 4]) != Mp4Type("covr"))
                    kept.insert(kept.end(), items.begin() + int64_t(at),
                                items.begin() + int64_t(at + size));
                at += size;
            }
            content.insert(content.begin(), kept.begin(), kept.end());
        }
        const int64_t fileSize = file.Size();
        // An old list of 108 bytes holds 100 bytes of content; new content of 150 bytes gives a
        // delta of 50. With 0 nothing has to move and the content is simply overwritten.
        const int64_t delta = int64_t(content.size()) - (ilst->extent - 8);
        // Not null here: the path to ilst went through this same first moov.
        MPEGTree* moov = root.Child(Mp4Type("moov"));
        // Chunk offsets point into the media data; when it lies after the item list, every
        // offset table of every track moves along. A table that cannot be fixed refuses the
        // rewrite before anything changes.
        std::vector<std::pair<const MPEGTree*, std::vector<uint8_t>>> tables;
        const int64_t tail = ilst->position + ilst->extent;
        if (delta != 0) {
            if (!OffsetTables(file, *moov, tables)) return int(Berr::NotSupported);
            for (auto& [atom, data] : tables) {
                const size_t hdr = size_t(atom->headerBytes);
                const uint32_t count = Big32(&data[hdr + 4]);
                const bool wide = atom->type == Mp4Type("co64");
                for (uint32_t i = 0; i < count; ++i) {
                    uint8_t* e = &data[hdr + 8 + size_t(i) * (wide ? 8 : 4)];
                    const int64_t off = wide ? int64_t(Big64(e)) : int64_t(Big32(e));
                    // With the list ending at 1000 and a delta of 50, a chunk at 1200 moves to
                    // 1250, while one at 800 lies before the list and keeps its offset.
                    if (off < tail) continue;
                    const int64_t moved = off + delta;
                    // A 32-bit table cannot hold the moved offset, and widening it would change
                    // the size of moov, so the rewrite is refused.
                    if (!wide && (moved > int64_t(UINT32_MAX) || moved < 0))
                        return int(Berr::NotSupported);
                    if (wide)
                        PutBig64(e, uint64_t(moved));
                    else
                        PutBig32(e, uint32_t(moved));
                }
            }
        }
        try {
            if (delta != 0) {
                // The lower bound of 1 matters when the list ends the file: the buffer is then
                // never used, but its size stays valid.
                std::vector<uint8_t> buf(
                    size_t(std::min<int64_t>(kMoveChunk, std::max<int64_t>(fileSize - tail, 1))));
                if (delta > 0) {
                    // Growing copies from the end backwards, since each target overlaps bytes
                    // further on that must have been moved already. With a tail at 1000 and
                    // 3,000,000 bytes in the file, the first chunk starts at 1,951,424.
                    int64_t chunkEnd = fileSize;
                    while (chunkEnd > tail) {
                        const int64_t n = std::min<int64_t>(int64_t(buf.size()), chunkEnd - tail);
                        file.Seek(chunkEnd - n, File::Begin);
                        file.Read(buf.data(), n);
                        file.Seek(chunkEnd - n + delta, File::Begin);
                        file.Write(buf.data(), n);
                        chunkEnd -= n;
                    }
                } else {
                    // Shrinking copies forwards for the same reason: the targets lie before their
                    // sources.
                    for (int64_t at = tail; at < fileSize;) {
                        const int64_t n = std::min<int64_t>(int64_t(buf.size()), fileSize - at);
                        file.Seek(at, File::Begin);
                        file.Read(buf.data(), n);
                        file.Seek(at + delta, File::Begin);
                        file.Write(buf.data(), n);
                        at += n;
                    }
                }
            }
            // Comes after the move, because longer content runs over the place where the tail used
            // to begin.
            file.Seek(ilst->position + 8, File::Begin);
            file.Write(content.data(), int64_t(content.size()));
            // The list and each atom around it change by the same delta; the root has no header
            // and is left out. These headers lie before the tail, so their positions are still
            // right.
            for (MPEGTree* a = ilst; a && a->parent; a = a->parent)
                AddToSize(file, *a, delta);
            // Cuts off the leftover bytes at the end, which have already been copied to their new
            // place.
            if (delta < 0) file.SetSize(fileSize + delta);
            // Written last: the move has carried the old tables along with the tail and would
            // otherwise overwrite the corrected ones.
            for (auto& [atom, data] : tables) {
                // Tables after the item list moved with the tail.
                const int64_t at = atom->position >= tail ? atom->position + delta : atom->position;
                file.Seek(at, File::Begin);
                file.Write(data.data(), int64_t(data.size()));
            }
        } catch (...) {
            return 4;
        }
        return 0;
    });
}
