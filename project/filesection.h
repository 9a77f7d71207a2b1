#pragma once
// A section whose medium is a file on disk: audio, speech, video and image sections derive from
// it. It keeps the path and the file's modification time for change detection, reads and
// writes the FileName child and the Speed attribute, and relocates a file that has moved since
// the project was saved: first through the replacement folder the user chose last, then by
// asking the user for a folder.
//
// UI thread only.
#include "project/modelonly.h"
#include "project/section.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// What one look at a file (stat, following links) found.
struct FileStamp {
    uint64_t device = 0, inode = 0;
    int64_t size = 0;
    int64_t seconds = 0, nanoseconds = 0; // modification time
    bool regular = false;                 // a regular file (not a folder, FIFO, device, ...)

    // The modification time in seconds since 1970, with its fraction.
    [[nodiscard]] double Date() const noexcept {
        return static_cast<double>(seconds) + static_cast<double>(nanoseconds) * 1e-9;
    }
};
// False when the file cannot be found (or the path is empty). Inside a FileStampScope a path
// found once is not looked at again.
[[nodiscard]] bool StampFile(const std::wstring& path, FileStamp& stamp);

// While one exists on a thread, StampFile on that thread looks at each path once and answers
// later questions about it from what it found then (a path that is missing or not a regular
// file is looked at again each time). A project load holds one (through FileProbeScope), so ten
// thousand sections on one file cost one look at it; a file changed during the load is seen by the
// next load. Scopes nest: an inner one starts empty and the outer one is active again after it.
class FileStampScope {
public:
    FileStampScope();
    ~FileStampScope();
    FileStampScope(const FileStampScope&) = delete;
    FileStampScope& operator=(const FileStampScope&) = delete;

private:
    friend bool StampFile(const std::wstring& path, FileStamp& stamp);
    struct Cache;
    std::unique_ptr<Cache> cache_;
    FileStampScope* previous_;
};

class FileSection : public Section {
public:
    // A section on `fileName`, named after the file without folder and extension; reads the
    // file's date.
    explicit FileSection(const std::wstring& fileName);
    // The Section part from the node, then ReadXml.
    explicit FileSection(pugi::xml_node node);

    [[nodiscard]] std::unique_ptr<Section> Clone() const override;
    // True once when the file's date differs from the stored one (a vanished file counts as
    // date 0), storing the new date; false on any failure of the query.
    CLIPMERE_MODEL_ONLY bool CheckFileChanged() override;
    [[nodiscard]] bool SourceDateChanged() const override;
    // The Section part, a FileName child (only for a non-empty path), Speed with 8 decimals.
    // + Speed; + FileName (when there is one).
    void WriteXmlAttributes(XmlOut& out) const override;
    void WriteXmlContent(XmlOut& out) const override;

    // FileName child (relocated when missing), the file date, and Speed: 1.0 when missing or
    // not a number; outside 0.1 .. 10 it becomes 1.0 and marks the load with 4.
    CLIPMERE_MODEL_ONLY void ReadXml(pugi::xml_node node);

    [[nodiscard]] const std::wstring& FileName() const noexcept { return fileName_; }
    // Replaces the path; the date is not read again.
    CLIPMERE_MODEL_ONLY void SetFileName(const std::wstring& fileName);
    [[nodiscard]] double FileDate() const noexcept { return fileDate_; }

    // Finds a missing file while a project is read (see the .cpp); marks the load cancelled
    // (6) when the user cancels.
    CLIPMERE_MODEL_ONLY void LocateFile();

protected:
    void ReadFileDate() noexcept;
    // The look at the file that the last ReadXml or ReadFileDate took, once: a subclass that
    // needs the file's identity right after uses it instead of looking again (a project load
    // then looks at each section's file once). Empty when that look failed or was taken.
    [[nodiscard]] std::optional<FileStamp> TakeStamp() noexcept {
        std::optional<FileStamp> stamp = stamp_;
        stamp_.reset();
        return stamp;
    }

private:
    std::wstring fileName_;
    double fileDate_ = 0;
    std::optional<FileStamp> stamp_;
};

// The modification time of a file in seconds since 1970 (with its fraction), or 0 when the file
// cannot be found.
[[nodiscard]] double QueryFileDate(const std::wstring& path);
// The name without its folder ('/' or '\' separated).
[[nodiscard]] std::wstring FileNamePart(const std::wstring& path);
// The folder with its trailing separator, or empty.
[[nodiscard]] std::wstring FolderPart(const std::wstring& path);

// The folder the user chose last when a file could not be found (with a trailing separator).
// Shared by all sections and project loads of the run.
[[nodiscard]] std::wstring& ReplacementFolder() noexcept;

// Set when the user cancels a project load (in the relocation prompts or the progress window);
// the project reader clears it before it reads. Kept apart from the load's repair marks, which
// share their bits with the cancel code, so a repair never stops a load.
[[nodiscard]] bool& ProjectLoadCancelled() noexcept;
// Set when the project reader found a missing file in another folder, so the project differs
// from its file; cleared when a project is read.
[[nodiscard]] bool& ProjectFilesRelocated() noexcept;
