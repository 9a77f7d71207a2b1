/*
 * Carries tags between the Vorbis comment header and the host's metadata, in both directions.
 * ReadComments splits each entry at its equals sign and stores text under the key found in the
 * shared name table, while pictures go through AddPictureComment, which decodes base64 and parses
 * a binary block. FillComments walks the same table the other way and has PictureCommentValue
 * build that block. The two picture functions must agree on field order and word size.
 */
#include "plugins/vorbis/vorbis_plugin.h"

#include "platform/base/text.h"
#include "plugins/frame/frame.h"

#include <climits>
#include <cstring>
#include <string_view>
#include <vector>

namespace Vorbis {

namespace {

constexpr std::string_view PictureField = "METADATA_BLOCK_PICTURE";
constexpr char Base64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The -1 for other characters, '=' included, is what ends decoding.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Decodes up to the first character outside the alphabet ('=' padding included).
std::vector<unsigned char> DecodeBase64(std::string_view text) {
    std::vector<unsigned char> bytes;
    bytes.reserve(text.size() / 4 * 3 + 3);
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const int v = Base64Value(c);
        if (v < 0) break;
        // Old bits are never cleared; they shift out of the top, and only the low count bits still
        // matter. For "TW", 19 and 22 give 1238 with count 12, so the byte is 1238 >> 4 = 77 and 4
        // bits stay pending.
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<unsigned char>((bits >> count) & 0xFF));
        }
    }
    // Fewer than 8 pending bits are dropped: "QQ==" yields the single byte 65.
    return bytes;
}

std::string EncodeBase64(const std::vector<unsigned char>& bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v =
            (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        text += Base64Alphabet[(v >> 18) & 63];
        text += Base64Alphabet[(v >> 12) & 63];
        text += Base64Alphabet[(v >> 6) & 63];
        text += Base64Alphabet[v & 63];
    }
    const size_t rest = bytes.size() - i;
    // One leftover byte becomes two characters and "==", two become three characters and "=". Byte
    // 65 gives "QQ==".
    if (rest > 0) {
        uint32_t v = uint32_t{bytes[i]} << 16;
        if (rest == 2) v |= uint32_t{bytes[i + 1]} << 8;
        text += Base64Alphabet[(v >> 18) & 63];
        text += Base64Alphabet[(v >> 12) & 63];
        text += rest == 2 ? Base64Alphabet[(v >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

// Reads big-endian words and byte runs, refusing anything beyond the decoded bytes.
class BlockReader {
public:
    // Keeps a reference only, so the vector must outlive the reader and stay unchanged.
    explicit BlockReader(const std::vector<unsigned char>& bytes) : bytes_(bytes) {}
    bool Word(uint64_t& value) {
        // at_ never passes the size, so this subtraction cannot wrap.
        if (bytes_.size() - at_ < 4) return false;
        value = (uint64_t{bytes_[at_]} << 24) | (uint64_t{bytes_[at_ + 1]} << 16) |
                (uint64_t{bytes_[at_ + 2]} << 8) | uint64_t{bytes_[at_ + 3]};
        at_ += 4;
        return true;
    }
    bool Bytes(uint64_t count, const unsigned char*& data) {
        // Comparing with what remains avoids the overflow that at_ + count could suffer. On
        // success data points into the vector; a count of zero also succeeds.
        if (count > bytes_.size() - at_) return false;
        data = bytes_.data() + at_;
        at_ += static_cast<size_t>(count);
        return true;
    }

private:
    const std::vector<unsigned char>& bytes_;
    size_t at_ = 0;
};

void PutWord(std::vector<unsigned char>& out, uint32_t v) {
    out.push_back(static_cast<unsigned char>(v >> 24));
    out.push_back(static_cast<unsigned char>(v >> 16));
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}

// The prefix counts bytes after text conversion, and no terminator is written.
void PutBytes(std::vector<unsigned char>& out, const std::string& text) {
    PutWord(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// Folds ASCII letters only, so the result does not depend on the locale.
bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

} // namespace

void AddPictureComment(Bap::Metadata& metadata, const char* base64, size_t length) {
    const std::vector<unsigned char> bytes = DecodeBase64(std::string_view(base64, length));
    // The eight fixed words alone take 32 bytes, so anything shorter cannot be a whole block.
    if (bytes.size() <= 31) return;
    // Every length is checked against the bytes actually decoded, never against the text's size.
    BlockReader reader(bytes);
    uint64_t type = 0, mimeLength = 0, descriptionLength = 0, dataLength = 0, ignored = 0;
    const unsigned char *mime = nullptr, *description = nullptr, *data = nullptr;
    if (!reader.Word(type) || !reader.Word(mimeLength) || !reader.Bytes(mimeLength, mime) ||
        !reader.Word(descriptionLength) || !reader.Bytes(descriptionLength, description))
        return;
    for (int i = 0; i < 4; ++i)
        if (!reader.Word(ignored)) return; // width, height, colour depth, colours used
    // The picture's length field is an int, while a word can reach 4294967295.
    if (!reader.Word(dataLength) || dataLength > INT_MAX || !reader.Bytes(dataLength, data)) return;

    const std::wstring mimeText =
        Text::FromAnsi(std::string_view(reinterpret_cast<const char*>(mime), mimeLength));
    const std::wstring descriptionText = Text::FromUtf8(
        std::string_view(reinterpret_cast<const char*>(description), descriptionLength));
    auto* item = metadata.Get(Bap::MetaKey::PictureList, 1);
    if (!item || item->Kind() != Bap::MetadataKind::PictureList) return;
    // The picture only borrows: its strings belong to the two locals above and data points into
    // bytes, all of which end with this function.
    const Bap::MetadataPicture picture{mimeText.c_str(), descriptionText.c_str(),
                                       static_cast<int>(type), static_cast<int>(dataLength), data};
    static_cast<Bap::MetadataPictureList*>(item)->Add(picture);
}

// Makes no checks itself; the caller must pass non-null pointers and a positive length.
std::string PictureCommentValue(const Bap::MetadataPicture& picture) {
    std::vector<unsigned char> block;
    PutWord(block, static_cast<uint32_t>(picture.type));
    PutBytes(block, Text::ToAnsi(picture.mime));
    PutBytes(block, Text::ToUtf8(picture.description));
    for (int i = 0; i < 4; ++i)
        PutWord(block, 0); // width, height, colour depth, colours used
    PutWord(block, static_cast<uint32_t>(picture.length));
    block.insert(block.end(), picture.data, picture.data + picture.length);
    return EncodeBase64(block);
}

void VorbisFile::ReadComments() {
    // Link 0 is the first logical stream, so tags of later links in a chained file are not read.
    const vorbis_comment* comments = api_.ov_comment(&decoder_, 0);
    if (!comments) return;
    for (int i = 0; i < comments->comments; ++i) {
        const char* entry = comments->user_comments[i];
        if (!entry || comments->comment_lengths[i] < 0) continue;
        const std::string_view text(entry, static_cast<size_t>(comments->comment_lengths[i]));
        // Only the first equals sign splits: "TITLE=a=b" gives the value "a=b". Entries without
        // one are skipped.
        const size_t equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view name = text.substr(0, equals);
        const std::string_view value = text.substr(equals + 1);
        if (SameNameIgnoringCase(name, PictureField)) {
            AddPictureComment(*metadata_, value.data(), value.size());
            continue;
        }
        const int index = Plugin::FindCommentName(name);
        if (index < 0) continue;
        auto* item = metadata_->Get(Plugin::CommentNameTable[static_cast<size_t>(index)].key, 1);
        if (!item || item->Kind() != Bap::MetadataKind::Text) continue;
        // SetNarrow is given no length, so the value is copied into a string that ends in a zero.
        const std::string terminated(value);
        static_cast<Bap::MetadataText*>(item)->SetNarrow(terminated.c_str(), Bap::EncodingUtf8);
    }
}

void VorbisFile::FillComments() {
    for (const Plugin::CommentName& pair : Plugin::CommentNameTable) {
        if (!metadata_->Get(pair.key, 0)) continue;
        const wchar_t* value = metadata_->GetText(pair.key);
        if (!value || !value[0]) continue;
        // The library copies field and value, so the temporary string may die after the call.
        api_.vorbis_comment_add_tag(&comment_, pair.field, Text::ToUtf8(value).c_str());
    }
    auto* item = metadata_->Get(Bap::MetaKey::PictureList, 0);
    if (!item || item->Kind() != Bap::MetadataKind::PictureList) return;
    const auto* pictures = static_cast<const Bap::MetadataPictureList*>(item);
    for (int i = 0; i < pictures->count; ++i) {
        const Bap::MetadataPicture* picture = pictures->Picture(i);
        // PictureCommentValue relies on these checks. A picture that fails them is skipped and the
        // rest are still written.
        if (!picture || !picture->mime || !picture->description || picture->length <= 0 ||
            !picture->data)
            continue;
        // Each picture gets its own tag, so the field name may repeat; ReadComments handles every
        // such entry separately.
        api_.vorbis_comment_add_tag(&comment_, std::string(PictureField).c_str(),
                                    PictureCommentValue(*picture).c_str());
    }
}

} // namespace Vorbis
