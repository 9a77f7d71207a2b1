#pragma once
// The file handling the fuse roads share (playback/fuse.cpp for sound and decoding,
// playback/fuse_pictures.cpp for video files and stills): names, the size check before writing
// and the temporary file that becomes the target.
#include "playback/fuse.h"

#include <cstdint>
#include <string>

namespace FuseFiles {

extern const wchar_t* const kEmptyRange;

void RemoveFile(const std::wstring& path);
// The extension with its dot ("" when the file part has none).
[[nodiscard]] std::wstring Extension(const std::wstring& name);
[[nodiscard]] std::wstring Lower(std::wstring s);
[[nodiscard]] std::wstring Upper(std::wstring s);
// Before anything is written: a range whose file would be larger than the target format can
// hold, or than the free space of the target's disk, is refused with a message (a section at
// an absurd time must not fill the disk). `bytes` is the expected size, `family` the format's
// name, `limit` its largest file (0: none).
bool FuseFits(const std::wstring& target, double bytes, const std::wstring& family, double limit);

// After a fuse that was written whole: says which files it met parts of that could not be read
// (ReadLossesSince(mark)), where they start and what stands in their place; nothing when none.
void SayReadLosses(uint64_t mark);

// Removes the temporary file unless told that it became the target.
class TempFile {
public:
    explicit TempFile(std::wstring name) : name_(std::move(name)) {}
    ~TempFile() {
        if (!kept_) RemoveFile(name_);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    [[nodiscard]] const std::wstring& Name() const noexcept { return name_; }
    // Renames it over the target; true when that worked (the file is kept either way).
    bool Replace(const std::wstring& target) {
        kept_ = true;
        return ReplaceTarget(name_, target);
    }

private:
    std::wstring name_;
    bool kept_ = false;
};

} // namespace FuseFiles
