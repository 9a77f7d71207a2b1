#pragma once
// The auto-save copies of the editors that run for one user. Each editor keeps its own copy in
// the state folder, "AutoSave-<id>.Clipmere" (the id is the process id, with "-2", "-3"...
// added when a copy of that name is still there), beside the lock file "AutoSave-<id>.lock",
// which the editor holds locked (flock) for as long as it runs. The lock goes with the process,
// however it ends, so a copy whose lock nobody holds was left by an editor that did not end in
// order (a crash, a kill): only such copies are offered for recovery, and no editor ever
// deletes a copy whose editor still runs. The copy "AutoSave.Clipmere" of earlier versions
// counts as such a leftover. The lock file holds the path of the project the copy was made of
// (UTF-8, empty for an unnamed project), so that a recovery question can name it.
//
// UI thread only.
#include <string>
#include <vector>

class AutoSaveCopies {
public:
    // Takes an id in `folder` (ending with a separator) and locks it. When no lock can be
    // made (a read-only folder) the copy still has its name and nothing else is locked.
    explicit AutoSaveCopies(std::wstring folder);
    // Releases every lock and removes this editor's lock file (the copy itself is the
    // window's to delete first).
    ~AutoSaveCopies();
    AutoSaveCopies(const AutoSaveCopies&) = delete;
    AutoSaveCopies& operator=(const AutoSaveCopies&) = delete;

    // This editor's copy.
    [[nodiscard]] const std::wstring& Path() const noexcept { return path_; }
    // Records the path of the project this editor's copy is made of (empty: unnamed).
    void SetProjectPath(const std::wstring& project);
    // The project path recorded for a claimed copy; empty when unnamed or unknown.
    [[nodiscard]] std::wstring ProjectPathOf(const std::wstring& copy) const;

    // The copies whose editors no longer run, newest first. Each is claimed: its lock is held
    // by this editor until Adopt, Discard or ReleaseClaims, so that another editor starting
    // at the same time does not offer it too. Empty lock files left without a copy are
    // removed on the way.
    std::vector<std::wstring> ClaimLeftovers();
    // Makes a claimed copy this editor's own (renamed over Path()); false when it cannot be.
    bool Adopt(const std::wstring& copy);
    // Deletes a claimed copy and its lock file.
    void Discard(const std::wstring& copy);
    // Lets go of the copies still claimed: they stay for a later start.
    void ReleaseClaims();

private:
    struct Claim {
        std::wstring copy;
        int fd;
    };
    std::wstring folder_;
    std::wstring path_;
    std::wstring lockPath_;
    int lockFd_ = -1;
    std::wstring recorded_; // what the lock file holds
    std::vector<Claim> claims_;
};
