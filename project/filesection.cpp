/*
 * Ties a section to a file on disk: it keeps the path and modification time, and searches for the
 * file when a project is read and it is gone. Dates, change checks and the search all get their
 * facts from StampFile, which answers from the active FileStampScope when it can. ReadXml stamps
 * the stored path, turns to LocateFile when no regular file is there, then reads the date of
 * whatever path results. The replacement folder and the cancelled and relocated marks live in
 * Model(), so a folder chosen for one section serves the next.
 */
#include "project/filesection.h"

#include "platform/base/regularfile.h"

#include "audiofile/file.h"
#include "project/edits/hold.h"
#include "project/host.h"
#include "project/model.h"
#include "project/projectfile.h"
#include "project/projectsettings.h"

#include <cmath>
#include <sys/stat.h>
#include <unordered_map>

namespace {

size_t LastSeparator(const std::wstring& path) {
    return path.find_last_of(L"/\\");
}

// Only the last extension goes: "a/take.01.wav" gives "take.01". A dot in first place is kept, so
// ".wav" does not become an empty name.
std::wstring BaseName(const std::wstring& path) {
    std::wstring name = FileNamePart(path);
    const size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos && dot > 0) name.erase(dot);
    return name;
}

} // namespace

std::wstring& ReplacementFolder() noexcept {
    return Model().replacementFolder;
}

bool& ProjectLoadCancelled() noexcept {
    return Model().loadCancelled;
}

bool& ProjectFilesRelocated() noexcept {
    return Model().loadRelocated;
}

std::wstring FileNamePart(const std::wstring& path) {
    const size_t slash = LastSeparator(path);
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Keeps the separator, so FolderPart plus FileNamePart gives the path back: "a/b.wav" splits into
// "a/" and "b.wav".
std::wstring FolderPart(const std::wstring& path) {
    const size_t slash = LastSeparator(path);
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

struct FileStampScope::Cache {
    std::unordered_map<std::wstring, FileStamp> found;
};

namespace {
thread_local FileStampScope* activeStampScope = nullptr;
} // namespace

FileStampScope::FileStampScope() : cache_(std::make_unique<Cache>()), previous_(activeStampScope) {
    activeStampScope = this;
}

// Restores the scope that was active at construction, so scopes must end in reverse order and on
// the thread that made them.
FileStampScope::~FileStampScope() {
    activeStampScope = previous_;
}

bool StampFile(const std::wstring& path, FileStamp& stamp) {
    if (path.empty()) return false;
    FileStampScope* scope = activeStampScope;
    if (scope) {
        const auto known = scope->cache_->found.find(path);
        if (known != scope->cache_->found.end()) {
            stamp = known->second;
            return true;
        }
    }
    struct stat info {};
    if (::stat(PreparePath(path.c_str()).c_str(), &info) != 0) return false;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.seconds = info.st_mtim.tv_sec;
    stamp.nanoseconds = info.st_mtim.tv_nsec;
    stamp.regular = S_ISREG(info.st_mode);
    // Only regular files are remembered. LocateFile asks about the same path again after a prompt,
    // and must see a file that has turned up meanwhile.
    if (scope && stamp.regular) scope->cache_->found.emplace(path, stamp);
    return true;
}

double QueryFileDate(const std::wstring& path) {
    FileStamp stamp;
    return StampFile(path, stamp) ? stamp.Date() : 0;
}

FileSection::FileSection(const std::wstring& fileName)
    : Section(std::wstring(), 0), fileName_(fileName) {
    SetName(BaseName(fileName));
    ReadFileDate();
}

FileSection::FileSection(pugi::xml_node node) : Section(node) {
    ReadXml(node);
}

std::unique_ptr<Section> FileSection::Clone() const {
    auto copy = std::make_unique<FileSection>(fileName_);
    CopyTo(*copy);
    return copy;
}

// The stamp is cleared first, so a failed look never leaves one from an earlier path. A missing
// file sets the date to 0, while an exception keeps the old date.
void FileSection::ReadFileDate() noexcept {
    stamp_.reset();
    try {
        FileStamp stamp;
        if (StampFile(fileName_, stamp)) {
            fileDate_ = stamp.Date();
            stamp_ = stamp;
        } else {
            fileDate_ = 0;
        }
    } catch (...) {
        // A date that cannot be read leaves the stored one.
    }
}

void FileSection::ReadXml(pugi::xml_node node) {
    fileName_ = ReadChildText(node, "FileName");
    stamp_.reset();
    // A file found where the project says gives its date from the same look.
    FileStamp found;
    if (!fileName_.empty() && StampFile(fileName_, found) && found.regular) {
        fileDate_ = found.Date();
        stamp_ = found;
    } else {
        // LocateFile may replace fileName_, so the date is read after it, from the path it settled
        // on.
        if (!fileName_.empty()) LocateFile();
        ReadFileDate();
    }
    double speed = ReadFloatAttribute(node, "Speed", 1.0);
    // NaN would pass the range test below, since both comparisons are false for it. It becomes 1.0
    // without a mark, whereas a speed of 12 becomes 1.0 and marks the load as repaired.
    if (!std::isfinite(speed)) speed = 1.0;
    if (speed < 0.1 || speed > 10) {
        speed = 1.0;
        Project().loadErrorFlags |= LoadValueRepaired;
    }
    SetSpeed(speed);
}

void FileSection::WriteXmlAttributes(XmlOut& out) const {
    Section::WriteXmlAttributes(out);
    out.FixedAttribute("Speed", Speed(), 8);
}

void FileSection::WriteXmlContent(XmlOut& out) const {
    Section::WriteXmlContent(out);
    if (fileName_.empty()) return;
    out.Open("FileName");
    out.Text(fileName_);
    out.Close();
}

void FileSection::SetFileName(const std::wstring& fileName) {
    if (fileName != fileName_) CLIPMERE_REQUIRE_HOLD(OwningTrack() != nullptr, "SetFileName");
    fileName_ = fileName;
    // The stamp described the old path. fileDate_ stays, so the next change check compares the new
    // file with the old date.
    stamp_.reset();
}

bool FileSection::SourceDateChanged() const {
    try {
        return QueryFileDate(fileName_) != fileDate_;
    } catch (...) {
        return false;
    }
}

// Unlike SourceDateChanged, this stores the date it finds. A file that vanishes reports true once
// (its date against 0), then false, and true again when it returns.
bool FileSection::CheckFileChanged() {
    try {
        const double date = QueryFileDate(fileName_);
        if (date == fileDate_) return false;
        fileDate_ = date;
        return true;
    } catch (...) {
        return false;
    }
}

namespace {
// Media are files: a folder, FIFO, socket or device of that name counts as missing.
bool MediaExists(const std::wstring& path) {
    FileStamp stamp;
    return StampFile(path, stamp) && stamp.regular;
}
} // namespace

void FileSection::LocateFile() {
    if (MediaExists(fileName_)) return;
    const std::wstring name = FileNamePart(fileName_);
    std::wstring& folder = ReplacementFolder();
    // The folder is stored with its separator, so the name can simply be appended. A hit here asks
    // the user nothing.
    if (!folder.empty() && MediaExists(folder + name)) {
        fileName_ = folder + name;
        ProjectFilesRelocated() = true;
        return;
    }
    // A special file in the way is named, so the user knows why the file counts as missing.
    const std::wstring problem = RegularFile::Problem(fileName_);
    if (!UserInterface().CanChooseFolder()) {
        // Nobody can look for it: name the file, and the section's reader reports it missing.
        UserInterface().ShowWarning(L"The file \"" + ShortenForMessage(fileName_) +
                                    L"\" of section \"" + ShortenForMessage(Name()) +
                                    L"\" cannot be found.");
        return;
    }
    const int answer = UserInterface().AskYesNoCancel((problem.empty() ? L"" : problem + L"\n") +
                                                      L"Section \"" + ShortenForMessage(Name()) +
                                                      L"\" cannot be found.  Select new folder?");
    // 7 keeps the missing path and lets the load go on, 6 leads to the folder prompt, and any
    // other answer cancels the whole load.
    if (answer == 7) return; // the section's reader reports the missing file
    if (answer != 6) {
        Project().loadErrorFlags |= LoadCancelled;
        ProjectLoadCancelled() = true;
        return;
    }
    std::wstring candidate = fileName_;
    // Starts with the original path, so a file that came back while the question was open ends the
    // loop without a folder prompt or a relocated mark.
    while (!MediaExists(candidate)) {
        std::wstring chosen;
        if (!UserInterface().ChooseFolder(L"Where is " + Name(), FolderPart(fileName_), folder,
                                          chosen)) {
            Project().loadErrorFlags |= LoadCancelled;
            ProjectLoadCancelled() = true;
            return;
        }
        if (chosen.empty() || (chosen.back() != L'/' && chosen.back() != L'\\')) chosen += L'/';
        // This writes the shared replacement folder even if the file is not in it. The next
        // missing section tries the folder chosen last before asking.
        folder = chosen;
        candidate = folder + name;
    }
    if (candidate != fileName_) ProjectFilesRelocated() = true;
    fileName_ = candidate;
}
