#pragma once
// "Collect All Files In Project": copies every media file the project's file sections use into
// one folder, points the sections at the copies and saves the project there.
//
// A file of the same name already in the folder is replaced (the user agreed to that when the
// folder held files), unless it is the source itself or an earlier copy of it (same size and
// time: the sections just point at it). Files the project uses and names another file of this
// run takes are never replaced: such a name moves on to the next free number. Every target name
// is reserved before the first copy (equal names get numbers), and each copy is written to a
// hidden partial file beside its target that replaces the target only when complete, so a
// failed copy leaves the folder as it was. UI thread only; the copy pumps events between
// blocks.
#include "platform/ui/baseform.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class FileSection;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QLabel;

class TCollectForm : public TBaseForm {
public:
    struct FileDetails {
        int uses = 0;
        int64_t size = 0;
        int64_t time = 0; // modification time, nanoseconds since the epoch
        std::vector<FileSection*> sections;
    };

    explicit TCollectForm(QWidget* owner);

    QLabel* LInfo;
    QTableWidget* Files;
    QProgressBar* Progress;
    QLineEdit* Folder;
    QPushButton* Browse;
    QProgressBar* Overall;

    void BrowseClick();
    // "Collect": checks the folder, asks when it holds files, copies, saves; closes with OK
    // when everything was collected.
    void OKClick();
    // The copy itself into `folder`; true when every file is in place and the sections point at
    // it. Shows the failure and stops at the first file that cannot be copied. Cancel, Esc or
    // the close box during the copy stop it after the current block: that file's partial copy
    // goes, the files copied before stay copied with their sections using them, nothing is
    // saved and the dialog closes with Cancel.
    bool CollectInto(const std::wstring& folder);

    // While copying, only asks to stop (see CollectInto).
    void reject() override;
    // A click on the folder text opens the folder chooser, as Browse does.
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The target name of each file in map order, chosen so that no two files share it and no
    // file the project uses is replaced.
    [[nodiscard]] std::vector<std::wstring> PlanNames(const std::wstring& folder) const;

    std::map<std::wstring, FileDetails> fileMap;
    std::map<std::wstring, int> nameMap; // names used by more than one file
    int copyingRow = -1;

private:
    void Gather();
    bool copying_ = false;
    bool stopAsked_ = false;
    void Fill();
};

// The Collect command's dialog over the main window; true when the files were collected.
bool RunCollectDialog(QWidget* owner);
