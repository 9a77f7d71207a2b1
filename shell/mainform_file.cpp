// Replacing the project as a whole: new, open, recover, save, the window caption, the recent
// list and the question about unsaved changes. The File commands build on these roads.
#include "platform/base/text.h"
#include "platform/threads/threads.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/progressform.h"
#include "playback/render.h"
#include "playback/ui/audio_recorder_form.h"
#include "project/edits/project.h"
#include "project/edits/settings.h"
#include "project/edits/sources.h"
#include "project/filesection.h"
#include "project/preparedmedia.h"
#include "project/projectfile.h"
#include "project/projectsettings.h"
#include "project/section.h"
#include "project/selection.h"
#include "project/timeline.h"
#include "project/track.h"
#include "project/undo.h"
#include "shell/autosave.h"
#include "shell/clipboards.h"
#include "shell/filedialogs.h"
#include "shell/maincommands.h"
#include "shell/mainform.h"
#include "shell/options.h"
#include "shell/timeline/timeline.h"
#include "shell/videoform.h"

#include <QAction>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

const QString kFilter = QStringLiteral("Clipmere|*.Clipmere");

// The recent-list caption of an entry: its number, a blank and the path led by "&" with every
// "&" inside doubled, so it shows as written with its first character as the access key. (A
// closing "&" would show nothing but reach screen readers as part of the name.) Long paths
// keep their first 40 and last 60 characters.
QString HistoryCaption(int index, const std::wstring& path) {
    std::wstring text = path;
    if (text.size() > 110) text = text.substr(0, 40) + L"..." + text.substr(text.size() - 60);
    QString shown = QString::fromStdWString(text);
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return QString::number(index + 1) + QStringLiteral(" &") + shown;
}

} // namespace

void TCMMainForm::New(bool ask) {
    if (ask && !FormCloseQuery()) return;
    ResetForNewProject();
    SetProjectFileName(std::wstring());
    InsertTrack(std::make_unique<Track>(), 0);
    LayoutTrackRows();
    ChangeFlags |= ChangeModified;
}

void TCMMainForm::ResetForNewProject() {
    PlayStop(*this);
    // A stopped run's players may still be winding down: they are not waited for. Freeing the
    // tracks is an edit, which makes every reader let go of its section and find its track
    // gone from the list; they end on their own, and the frame tick frees them.
    CloseProjectCore();
    Edits::ResetProjectValues();
    TrackBox->verticalScrollBar()->setValue(0);
    QSignalBlocker quiet(Volume);
    Volume->setValue(150 - int(std::lround(Project().volume * 100)));
    ElapsedPosition = 0;
    PlacePlaybackCursor(0);
    ShowCursorFrame(*this);
}

void TCMMainForm::CloseProjectCore() {
    ForgetMediaAdds();
    Edits::CloseProject();
    ResetTimeline();
    ChangeFlags |= ChangeTrackLayout | ChangeModified;
}

void TCMMainForm::InsertTrack(std::unique_ptr<Track> track, int index) {
    InsertTrackRow(track.release(), index);
}

void TCMMainForm::LayoutTrackRows() {
    LayoutRows();
}

namespace {

// Takes a read project into the model.
void ApplyState(TCMMainForm& form, ProjectState& state) {
    form.LayoutTrackRows();
    for (auto& t : state.tracks)
        form.InsertTrack(std::move(t), -1);
    state.tracks.clear();
    Edits::TakeLoadedSelection(state.selectedSections, state.selectedTrack);
    form.LayoutTrackRows();
    // A file without a stored view opens at the shortest view from its start.
    SetViewRange(state.viewStart, state.viewFinish);
    TrackCounter = int(TrackList().size()) + 1;
    ChangeFlags |= ChangeSelection | ChangeHeaderWidth;
    SetCursorRange(state.cursorStart, state.cursorFinish);
}

} // namespace

namespace {

// The progress window of a load: shown once the tracks are counted, Cancel (or Esc, or the
// close box) stops the load after the section being read; closed before the load's report.
// The window is brought up to date at most every 15 ms: a project of tens of thousands of
// sections reads one in a few microseconds, and drawing the bar and taking the events after
// each one would make its load half as slow again. A Cancel is seen within those 15 ms.
class LoadProgressWindow : public LoadProgress {
public:
    explicit LoadProgressWindow(QWidget* owner) : form_(owner) {}
    void Start(double total) override {
        form_.Total = total > 0 ? total : 1.0;
        // Begun while the files were opened ahead: a Cancel pressed then still holds.
        if (!begun_) form_.Begin();
        begun_ = true;
        shown_.start();
    }
    bool SetProgress(double value) override {
        if (shown_.isValid() && shown_.elapsed() < 15) return form_.Cancelled();
        shown_.restart();
        return form_.SetProgress(value);
    }
    void Finish() override { form_.End(); }

private:
    TProgressForm form_;
    QElapsedTimer shown_;
    bool begun_ = false;
};

// Reads the project file and opens the media files its sections name on a thread of its own,
// as the load would open them on the window thread: a project of long recordings, videos and
// large pictures takes many seconds to open on a busy machine, and the window answers
// meanwhile under the load's progress window (its bar counts the files; Cancel stops the
// opening after the file being opened, and the load then stops at once). Null when the
// document could not be made (the load reads the file itself).
std::unique_ptr<ProjectDocument> OpenAhead(const std::wstring& path, PreparedMedia& media,
                                           LoadProgressWindow& progress) {
    std::unique_ptr<ProjectDocument> document;
    std::atomic<bool> stop{false}, done{false};
    std::atomic<int> opened{0}, total{0};
    std::thread worker([&] {
        try {
            auto read = std::make_unique<ProjectDocument>(path);
            if (const pugi::xml_node root = read->Root()) {
                total.store(PreparedMedia::CountProjectFiles(root), std::memory_order_relaxed);
                media.OpenProjectFiles(root, stop, opened);
            }
            document = std::move(read);
        } catch (...) { // out of memory: the load reads and opens what it needs itself
        }
        done.store(true, std::memory_order_release);
    });
    progress.Start(1.0);
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(15);
    bool showing = false;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done.load(std::memory_order_acquire)) {
            loop.quit();
            return;
        }
        if (showing) return; // the bar's own event round
        showing = true;
        const int n = total.load(std::memory_order_relaxed);
        const double part = n > 0 ? double(opened.load(std::memory_order_relaxed)) / n : 0.0;
        if (progress.SetProgress(part)) stop.store(true, std::memory_order_relaxed);
        showing = false;
    });
    tick.start();
    if (!done.load(std::memory_order_acquire)) loop.exec();
    // Its work is done: the window does not wait for its last steps.
    JoinLater(std::move(worker));
    return document;
}

// Reads a project under its progress window; an error the reader raises (a track Volume that
// is not a number) is shown and fails the read.
bool ReadShowingErrors(QWidget* owner, const std::wstring& path, ProjectState& state) {
    try {
        LoadProgressWindow progress(owner);
        PreparedMedia media;
        const std::unique_ptr<ProjectDocument> document = OpenAhead(path, media, progress);
        PreparedMedia::Use use(media);
        return document ? ReadProject(*document, state, &progress)
                        : ReadProject(path, state, &progress);
    } catch (const Berr::Exception& e) {
        ShowError(Berr::Message(e));
    }
    return false;
}

} // namespace

bool TCMMainForm::OpenProject(const std::wstring& path) {
    const MediaAddsWait wait;
    ResetForNewProject();
    ProjectState state;
    if (!ReadShowingErrors(this, path, state)) {
        if (!(Project().loadErrorFlags & (LoadRangeRepaired | LoadValueRepaired)))
            UpdateHistoryMenu(path, false);
        New(false);
        return false;
    }
    ApplyState(*this, state);
    SetProjectFileName(path);
    UpdateHistoryMenu(path, false);
    // Files found in another folder are new paths that only a save keeps.
    if (ProjectFilesRelocated()) SetModified(true);
    QSignalBlocker quiet(Volume);
    Volume->setValue(150 - int(std::lround(Project().volume * 100)));
    ChangeFlags |= ChangeModified;
    UpdateStatus();
    ShowCursorFrame(*this);
    return true;
}

bool TCMMainForm::RecoverProject(const std::wstring& copy) {
    // Opening the copy by its own path would name the project after it and delete it at once:
    // the recovered project stays unnamed and modified, and the copy stays until the project is
    // saved under a name of the user's choosing. It becomes this editor's own copy, so a
    // second crash leaves it for the next start again.
    const MediaAddsWait wait;
    ResetForNewProject();
    ProjectState state;
    if (!ReadShowingErrors(this, copy, state)) {
        New(false);
        return false;
    }
    if (AutoSaves) AutoSaves->Adopt(copy);
    ApplyState(*this, state);
    QSignalBlocker quiet(Volume);
    Volume->setValue(150 - int(std::lround(Project().volume * 100)));
    SetModified(true);
    AutoSaveRestart = true;
    ChangeFlags |= ChangeModified;
    UpdateStatus();
    return true;
}

void TCMMainForm::SetProjectFileName(const std::wstring& path) {
    const std::wstring old = Project().projectPath;
    if (!old.empty()) UpdateHistoryMenu(old, true);
    Places().projectPath = path;
    setWindowTitle(path.empty() ? QStringLiteral("Clipmere")
                                : QFileInfo(QString::fromStdWString(path)).completeBaseName() +
                                      QStringLiteral(" - Clipmere"));
    // The start-up project leaves a crashed run's copy for the first idle to offer.
    if (!FirstIdlePending) DeleteAutoSave();
    AutoSaveRestart = true;
}

void TCMMainForm::DeleteAutoSave() {
    ::unlink(Text::ToUtf8(AutoSavePath).c_str());
}

void TCMMainForm::UpdateHistoryMenu(const std::wstring& path, bool putFirst) {
    if (path == AutoSavePath) return;
    if (!path.empty()) {
        RecentFiles.erase(std::remove(RecentFiles.begin(), RecentFiles.end(), path),
                          RecentFiles.end());
        if (putFirst) {
            RecentFiles.insert(RecentFiles.begin(), path);
            if (RecentFiles.size() > 10) RecentFiles.resize(10);
        }
    }
    for (size_t i = 0; i < HistoryItems.size(); ++i) {
        QAction* item = HistoryItems[i];
        if (!item) continue;
        if (i < RecentFiles.size()) {
            item->setText(HistoryCaption(int(i), RecentFiles[i]));
            item->setData(QString::fromStdWString(RecentFiles[i]));
            item->setVisible(true);
        } else {
            item->setVisible(false);
        }
    }
    if (QAction* separator = Action(QStringLiteral("MenuFileHistory")))
        separator->setVisible(!RecentFiles.empty());
}

bool TCMMainForm::FormCloseQuery() {
    // A running recording is asked about first, by every road that replaces the project or
    // closes the window.
    if (!AudioRecorderCloseQuery(true)) return false;
    if (!IsModified()) return true;
    switch (AskYesNoCancel(L"Save changes to project?")) {
    case MsgResult::Yes:
        Save();
        return !IsModified();
    case MsgResult::No:
        return true;
    default:
        return false;
    }
}

bool TCMMainForm::Save() {
    const std::wstring path = Project().projectPath;
    if (path.empty()) return SaveAs();
    if (!WriteProject(path)) {
        ShowError(L"Project could not be saved.  Try saving it using a different name.");
        return false;
    }
    DeleteAutoSave();
    AutoSaveRestart = true;
    ChangeFlags |= ChangeModified;
    return true;
}

bool TCMMainForm::SaveAs() {
    BXRegistry folders(Opt::FoldersBranch);
    const QString start = QString::fromStdWString(folders.ReadString(L"Project", std::wstring()));
    int index = 1;
    const QString current = QString::fromStdWString(Project().projectPath);
    QString chosen = RunSaveDialog(this, QStringLiteral("Save Project As"), start,
                                   current.isEmpty() ? QString() : QFileInfo(current).fileName(),
                                   kFilter, index, QStringLiteral("Clipmere"));
    if (chosen.isEmpty()) return false;
    if (!chosen.endsWith(QStringLiteral(".Clipmere"), Qt::CaseInsensitive))
        chosen += QStringLiteral(".Clipmere");
    return SaveProjectAs(chosen.toStdWString());
}

bool TCMMainForm::SaveProjectAs(const std::wstring& path) {
    // The project takes the new name only once it is written there: a failed write leaves
    // the name, the caption, the project folder and the auto-save copy as they were.
    if (!WriteProject(path)) {
        ShowError(L"Project could not be saved.  Try saving it using a different name.");
        return false;
    }
    SetProjectFileName(path);
    BXRegistry(Opt::FoldersBranch)
        .WriteString(L"Project",
                     QFileInfo(QString::fromStdWString(path)).absolutePath().toStdWString());
    ChangeFlags |= ChangeModified;
    return true;
}

void TCMMainForm::OpenWithDialog() {
    if (!FormCloseQuery()) return;
    BXRegistry folders(Opt::FoldersBranch);
    const QString start = QString::fromStdWString(folders.ReadString(L"Project", std::wstring()));
    const QString chosen = RunOpenFileDialog(this, QStringLiteral("Open Project"), start, kFilter);
    if (chosen.isEmpty()) return;
    folders.WriteString(L"Project", QFileInfo(chosen).absolutePath().toStdWString());
    OpenProject(chosen.toStdWString());
}

void CheckChangedSources(TCMMainForm& form) {
    (void)form;
    const std::wstring names = Edits::CheckChangedSources();
    if (names.empty()) return;
    ChangeFlags |= ChangeRepaintTracks;
    ShowInformation(L"Source files for the following sections have been modified.  Durations or "
                    L"alignments may have "
                    L"changed.\n\n" +
                    names);
}
