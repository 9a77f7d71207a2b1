// FLAC metadata blocks: Vorbis comments, the "Cues" application block, pictures and padding.
#include "plugins/flac/flac_plugin.h"

#include "platform/base/text.h"
#include "plugins/frame/frame.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <string_view>

namespace Flac {

namespace {

// Built byte by byte, so neither alignment nor the machine's byte order matters. Each byte is
// widened before shifting so that the top one cannot reach an int's sign bit.
uint32_t Le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int64_t Le64(const unsigned char* p) {
    return static_cast<int64_t>(uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32);
}

void PutLe32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PutLe64(std::string& out, int64_t value) {
    const auto v = static_cast<uint64_t>(value);
    PutLe32(out, static_cast<uint32_t>(v));
    PutLe32(out, static_cast<uint32_t>(v >> 32));
}

// Largest PADDING block a FLAC metadata header can describe (24-bit length).
constexpr int64_t MaxBlockLength = (1 << 24) - 1;

} // namespace

// Reads a 4-byte count, then records of length (4), sample (8), name size (4), name, text size (4)
// and text, all little-endian. Parsing ends at the first record that does not fit; cues already
// handed to the callback stay delivered. Name and text point into the data, so they last no longer
// than it does.
void ParseCues(const unsigned char* data, uint64_t size,
               const std::function<void(const char*, const char*, int64_t)>& add) {
    if (size < 4) return;
    // Taken as signed: a count with the top bit set is negative and yields no cues.
    const int32_t count = static_cast<int32_t>(Le32(data));
    uint64_t at = 4;
    // Every size is checked against what remains before it is used: a record may not reach
    // past the data, the name and the text must fit and end in NUL, and the text size itself
    // must fit after the name.
    for (int32_t read = 0; read < count; ++read) {
        // Cannot wrap: the position only moves over bytes already checked against the size.
        const uint64_t left = size - at;
        if (left < 12 + 4) return; // record length, sample and the name size at least
        const uint64_t record = Le32(data + at);
        if (record > left) return;
        const int64_t sample = Le64(data + at + 4);
        uint64_t p = at + 12;
        const uint64_t nameSize = Le32(data + p);
        p += 4;
        const char* name = "";
        if (nameSize != 0) {
            // The final NUL is required because the callback gets a bare pointer without the size.
            if (nameSize > size - p || data[p + nameSize - 1] != 0) return;
            name = reinterpret_cast<const char*>(data + p);
            p += nameSize;
        }
        if (size - p < 4) return;
        const uint64_t textSize = Le32(data + p);
        p += 4;
        const char* text = nullptr;
        if (textSize != 0) {
            if (textSize > size - p || data[p + textSize - 1] != 0) return;
            text = reinterpret_cast<const char*>(data + p);
            p += textSize;
        }
        add(name, text, sample);
        at = p; // the next record starts right after the text
    }
}

// Entries without '=' and names outside the comment table are skipped. Needs metadata_ to be set.
void AFile::ReadComments(const FLAC__StreamMetadata_VorbisComment& comments) {
    if (!comments.comments) return;
    for (uint32_t i = 0; i < comments.num_comments; ++i) {
        const FLAC__StreamMetadata_VorbisComment_Entry& entry = comments.comments[i];
        if (!entry.entry) continue;
        const std::string text(reinterpret_cast<const char*>(entry.entry), entry.length);
        // Split at the first '=' only, so "TITLE=a=b" gives the value "a=b".
        const size_t equals = text.find('=');
        if (equals == std::string::npos) continue;
        const int index = Plugin::FindCommentName(std::string_view(text).substr(0, equals));
        if (index < 0) continue;
        auto* item = metadata_->Get(Plugin::CommentNameTable[size_t(index)].key, 1);
        if (!item || item->Kind() != Bap::MetadataKind::Text) continue;
        static_cast<Bap::MetadataText*>(item)->SetNarrow(text.c_str() + equals + 1,
                                                         Bap::EncodingUtf8);
    }
}

void AFile::ReadCues(const FLAC__byte* data, uint64_t size) {
    // The time field holds the sample position until the stream's rate is known.
    ParseCues(data, size, [this](const char* name, const char* text, int64_t sample) {
        cues_->AddNarrow(name, text, static_cast<double>(sample), Bap::EncodingUtf8);
    });
}

void AFile::ReadPicture(const FLAC__StreamMetadata_Picture& picture) {
    // The entry built below holds the length as an int, so a larger one could not be represented.
    if (picture.data_length > uint32_t(INT_MAX)) return;
    const std::wstring mime = Text::FromAnsi(picture.mime_type ? picture.mime_type : "");
    const std::wstring description = Text::FromUtf8(
        picture.description ? reinterpret_cast<const char*>(picture.description) : "");
    auto* item = metadata_->Get(Bap::MetaKey::PictureList, 1);
    if (!item || item->Kind() != Bap::MetadataKind::PictureList) return;
    // The two strings behind these pointers are locals and end with this call.
    const Bap::MetadataPicture entry{mime.c_str(), description.c_str(), int(picture.type),
                                     int(picture.data_length), picture.data};
    static_cast<Bap::MetadataPictureList*>(item)->Add(entry);
}

// Rebuilds the list of blocks from nothing. The first failure skips the remaining comment, cue and
// picture steps and is returned, though padding is still tried. writeFormat_ must already hold its
// rate, since cue times are turned into samples with it.
int AFile::PrepareBlocks() {
    blocks_.clear();
    int result = 0;
    if (metadata_) {
        result = AddCommentBlock();
        if (result == 0) result = AddCueBlock();
        if (result == 0) result = AddPictureBlocks();
    }
    AddPaddingBlock();
    return result;
}

// Collects the texts first so that no block is made when there is nothing to store; that case
// counts as success.
int AFile::AddCommentBlock() {
    std::vector<std::string> entries;
    for (const Plugin::CommentName& pair : Plugin::CommentNameTable) {
        const wchar_t* value = metadata_->GetText(pair.key);
        if (!value || !value[0]) continue;
        entries.push_back(std::string(pair.field) + "=" + Text::ToUtf8(value));
    }
    if (entries.empty()) return 0;
    Block block(api_.FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT), {&api_});
    if (!block) return Berr::OutOfMemory;
    for (std::string& text : entries) {
        // The length leaves out the terminating NUL. The entry borrows the string, and the true
        // below makes libFLAC copy it, so the local strings may go afterwards.
        FLAC__StreamMetadata_VorbisComment_Entry entry{static_cast<FLAC__uint32>(text.size()),
                                                       reinterpret_cast<FLAC__byte*>(text.data())};
        if (!api_.FLAC__metadata_object_vorbiscomment_append_comment(block.get(), entry, true))
            return Berr::OutOfMemory;
    }
    blocks_.push_back(std::move(block));
    return 0;
}

// Writes the layout ParseCues reads; a change to one needs the same change in the other.
int AFile::AddCueBlock() {
    if (!cues_ || cues_->count <= 0) return 0;
    std::string data;
    PutLe32(data, static_cast<uint32_t>(cues_->count));
    const double rate = writeFormat_.rate;
    for (int i = 0; i < cues_->count; ++i) {
        const Bap::MetadataCue* cue = cues_->Cue(i);
        // The count is already written, so leaving one cue out would make it wrong; the whole
        // block is given up instead.
        if (!cue) return Berr::OutOfMemory;
        const std::string name = Text::ToUtf8(cue->name ? cue->name : L"");
        const std::string text = Text::ToUtf8(cue->text ? cue->text : L"");
        // Adding 0.5 before the cut to an integer rounds to the nearest sample: 0.00002 s at 44100
        // Hz is 0.882, becomes 1.382 and gives sample 1. The limits lie just inside the 64-bit
        // range, since converting a double beyond it is undefined; such positions become 0.
        const double position = rate * cue->time + 0.5;
        const int64_t sample = std::isfinite(position) && position > -9.2e18 && position < 9.2e18
                                   ? static_cast<int64_t>(position)
                                   : 0;
        // The 20 covers the record length (4), sample (8) and two size fields (4 each); each
        // string adds its NUL. Name "A" with empty text gives 20 + 2 + 1 = 23.
        PutLe32(data, static_cast<uint32_t>(20 + name.size() + 1 + text.size() + 1));
        PutLe64(data, sample);
        PutLe32(data, static_cast<uint32_t>(name.size() + 1));
        data.append(name.c_str(), name.size() + 1);
        PutLe32(data, static_cast<uint32_t>(text.size() + 1));
        data.append(text.c_str(), text.size() + 1);
    }
    // The 4 is the application id, which counts towards the block's 24-bit length along with the
    // data.
    if (data.size() + 4 > size_t(MaxBlockLength)) return Berr::BadFormat;
    Block block(api_.FLAC__metadata_object_new(FLAC__METADATA_TYPE_APPLICATION), {&api_});
    if (!block) return Berr::OutOfMemory;
    std::memcpy(block->data.application.id, "Cues", 4);
    if (!api_.FLAC__metadata_object_application_set_data(
            block.get(), reinterpret_cast<FLAC__byte*>(data.data()), uint32_t(data.size()), true))
        return Berr::OutOfMemory;
    blocks_.push_back(std::move(block));
    return 0;
}

int AFile::AddPictureBlocks() {
    auto* item = metadata_->Get(Bap::MetaKey::PictureList, 0);
    if (!item || item->Kind() != Bap::MetadataKind::PictureList) return 0;
    const auto* pictures = static_cast<const Bap::MetadataPictureList*>(item);
    for (int i = 0; i < pictures->count; ++i) {
        const Bap::MetadataPicture* picture = pictures->Picture(i);
        if (!picture) continue;
        Block block(api_.FLAC__metadata_object_new(FLAC__METADATA_TYPE_PICTURE), {&api_});
        if (!block) return Berr::OutOfMemory;
        block->data.picture.type = static_cast<FLAC__StreamMetadata_Picture_Type>(picture->type);
        std::string mime = Text::ToAnsi(picture->mime ? picture->mime : L"");
        std::string description = Text::ToUtf8(picture->description ? picture->description : L"");
        const uint32_t length =
            picture->data && picture->length > 0 ? uint32_t(picture->length) : 0;
        // The setters take the mime type and description as NUL-terminated strings, which data()
        // provides, and true makes them copy, so the block does not depend on these locals.
        if (!api_.FLAC__metadata_object_picture_set_mime_type(block.get(), mime.data(), true) ||
            !api_.FLAC__metadata_object_picture_set_description(
                block.get(), reinterpret_cast<FLAC__byte*>(description.data()), true) ||
            !api_.FLAC__metadata_object_picture_set_data(
                block.get(), const_cast<FLAC__byte*>(picture->data), length, true))
            return Berr::OutOfMemory;
        blocks_.push_back(std::move(block));
    }
    return 0;
}

// Returns nothing because padding is optional: if its block cannot be made, the file is written
// without it.
void AFile::AddPaddingBlock() {
    if (!metadata_) return;
    auto* item = metadata_->Get(Bap::MetaKey::Padding, 0);
    if (!item || item->Kind() != Bap::MetadataKind::Padding) return;
    const int64_t bytes = static_cast<const Bap::MetadataPadding*>(item)->value;
    if (bytes <= 0) return;
    Block block(api_.FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING), {&api_});
    if (!block) return;
    // Padding has no content to attach, so setting the length is enough. A request above 16777215
    // bytes is cut to that.
    block->length = static_cast<uint32_t>(std::min(bytes, MaxBlockLength));
    blocks_.push_back(std::move(block));
}

} // namespace Flac
