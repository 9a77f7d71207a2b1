#pragma once
// The editor's main window: menus, tool bar, find bar, effect bar, the track view (ruler, track
// box, time scroll bar), meters and volume bar, and the status bar; the life of the program
// from construction (settings, audio manager, overlays) through the idle work and the 25 ms
// frame tick (auto-save, recovery, update check, command enabling) to destruction, which
// writes the settings back.
//
// The implementation is split by concern: mainform.cpp (life and settings), mainform_layout.cpp
// (widgets), mainform_actions.cpp (actions, menus, tool bar, enabling), mainform_idle.cpp (idle,
// frame tick, auto-save, first idle), mainform_file.cpp (replacing the project), and
// mainform_host.cpp (the model's host). Later commands add files of their own and reach the
// window through Action(), the public widgets and the fields below.
//
// UI thread only; the UI thread holds GlobalLock whenever it runs code here.
#include "project/meter.h"
#include "project/ticks.h"

#include <QMainWindow>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class PlaybackRender;
class RenderFrame;
class SimpleHTTP;
class TImageOverlayForm;
class TPlaybackCursorForm;
class AudioManager;
class AutoSaveCopies;
class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QScrollArea;
class QScrollBar;
class QSlider;
class QToolBar;
class QToolButton;
class TrackAxis;

class TCMMainForm : public QMainWindow {
public:
    explicit TCMMainForm(QWidget* owner = nullptr);
    ~TCMMainForm() override;

    // ---- Commands ----
    // The action of that object name ("ActionOpen" ...); null for an unknown name.
    [[nodiscard]] QAction* Action(const QString& name) const;
    [[nodiscard]] const std::vector<QAction*>& AllActions() const noexcept { return actions_; }
    // A menu by object name ("MenuFile", "MenuEdit", ..., "ClientMenu", "TimeLineMenu").
    [[nodiscard]] QMenu* Menu(const QString& name) const;
    // Binds a command: the action's triggered signal runs `handler` (replacing an earlier one).
    // An unknown name is a fault of the program: std::logic_error naming it.
    void SetHandler(const QString& actionName, std::function<void()> handler);
    // Whether a handler is bound to the action.
    [[nodiscard]] bool HasHandler(const QString& actionName) const {
        return handlers_.count(actionName) != 0;
    }
    // Sets every action's enabled state by the rules of the window (runs after each idle pass
    // and when the window is activated).
    void UpdateCommandStates();

    // ---- Life ----
    void AppIdle();
    // Tells of the audio files the peak scans could not read to their end.
    void ReportUnreadableFiles();
    void FirstIdle();
    void FrameTick();
    // Consumes ChangeFlags: layout, view span, selection look, cursor, modified label.
    void UpdateStatus();
    void ApplyStyle(const QString& name);
    // Draws the tool bar's pictures again in the scheme's colours.
    void RefreshToolPictures();
    [[nodiscard]] QString StyleName() const { return style_; }

    // ---- The project as a whole ----
    // Empties the project and starts a new one with one track (no question when !ask).
    void New(bool ask);
    // Replaces the project by the file; true on success. Named after the file.
    bool OpenProject(const std::wstring& path);
    // Replaces the project by a leftover auto-save copy (claimed from AutoSaves): unnamed and
    // modified; the copy becomes this editor's own and stays until the project is saved.
    bool RecoverProject(const std::wstring& copy);
    // Offers the copies of editors that ended without deleting them, newest first: Yes
    // recovers one (true), No deletes it and asks about the next, a dismissed question keeps
    // it for a later start and asks about the next.
    bool OfferRecovery();
    // What a recovery question offers: the project's name (or "unnamed") and when the copy
    // was last changed.
    [[nodiscard]] std::wstring DescribeCopy(const std::wstring& copy) const;
    void ResetForNewProject();
    void CloseProjectCore();
    void SetProjectFileName(const std::wstring& path);
    void UpdateHistoryMenu(const std::wstring& path, bool putFirst);
    // Asks about unsaved changes; true when the project may be replaced or the window closed.
    bool FormCloseQuery();
    // Writes the project to its file (Save As when unnamed); true when written.
    bool Save();
    bool SaveAs();
    // Writes the project to `path` and only then names it after the file and remembers the
    // file's folder as the project folder; a failed write says so and leaves the name, the
    // caption, the folder and the auto-save copy as they were. True when written.
    bool SaveProjectAs(const std::wstring& path);
    // The Open command: asks about unsaved changes, then the open dialog.
    void OpenWithDialog();
    void DeleteAutoSave();
    // Writes the auto-save copy now (the idle handler does it when due).
    bool WriteAutoSave();

    // Moves the playback cursor line to the time (hidden outside the view).
    void PlacePlaybackCursor(Ticks t);
    // Keeps the picture layer over the track content area.
    void PlaceOverlays();
    // The width of the compact track header column; where the track content starts at the
    // current row height is HeaderWidth() (shell/timeline/timeline.h).
    static constexpr int kHeaderWidth = 160;

    // Adds a track at `index` (-1: the end) and selects it.
    void InsertTrack(std::unique_ptr<class Track> track, int index);
    // Row indexes and the track box's rows after the track list changed.
    void LayoutTrackRows();

    // ---- Fields shared with the commands ----
    bool CommandsDisabled = false;
    int64_t AutoSaveClock = 0;                 // seconds since 1970 when the current interval began
    bool AutoSaveRestart = true;               // the next modified idle restarts the clock
    std::wstring AutoSavePath;                 // this editor's own copy
    std::unique_ptr<AutoSaveCopies> AutoSaves; // holds this editor's claim on it
    bool FirstIdlePending = true;
    int UsageCount = 1;
    int64_t InstallTime = 0;
    int64_t UpdateCheckTime = 0; // 0: checking off
    std::unique_ptr<SimpleHTTP> UpdateRequest;
    std::vector<std::wstring> RecentFiles; // newest first
    std::array<QAction*, 10> HistoryItems{};
    std::unique_ptr<PlaybackRender> PlayRender; // exists exactly while playing
    // Runs stopped whose players still wind down on their own threads: the window does not wait
    // for them. Each goes (freed on this thread) once its players have ended.
    std::vector<std::unique_ptr<PlaybackRender>> EndingPlays;
    // A play asked while a stopped run's sound still winds down: it starts once every ending
    // run has let go of the sound device (their pictures may still end beside it). Any stop
    // forgets it.
    std::function<void()> PendingPlay;
    [[nodiscard]] bool EndingPlaysLeftTheSound() const;
    // Frees the ending runs whose players have ended, and starts the pending play once every
    // one has left the sound. `wait`: waits for them all first (closing the window).
    void FinishEndingPlays(bool wait = false);
    std::unique_ptr<RenderFrame> FrameRender;
    Ticks ElapsedPosition = 0;
    Meter meter;
    std::unique_ptr<TrackAxis> Ruler; // the model's side of the time ruler
    std::unique_ptr<AudioManager> audioManager;
    TImageOverlayForm* ImageOverlayForm = nullptr;
    TPlaybackCursorForm* PlaybackCursorForm = nullptr;
    bool FollowPlayback() const;
    bool EffectBarVisible() const;

    // ---- Designed parts ----
    QToolBar* ToolBar = nullptr;
    QWidget* FindBar = nullptr;
    QWidget* EffectBarFrame = nullptr;
    QWidget* TrackView = nullptr;
    QWidget* TimeLine = nullptr;
    QScrollArea* TrackBox = nullptr;
    QWidget* TrackContent = nullptr; // the track box's content: track rows are its children
    QScrollBar* Time = nullptr;
    QWidget* MetersBox = nullptr;
    QWidget* Meters = nullptr;
    QSlider* Volume = nullptr;
    QLabel* Modified = nullptr;
    QLabel* CursorTime = nullptr;
    QLabel* ElapsedTime = nullptr;
    QWidget* TipAdd = nullptr;
    QWidget* TipEffect = nullptr;
    QToolButton* PlayAllButton = nullptr;
    QTimer FrameTimer;
    QTimer ScrollerTimer;
    // Wakes the idle editor for its next auto-save or update check (single shot).
    QTimer HousekeepingTimer;
    // The frame work besides the play line (meters, time boxes, the still picture); run by each
    // frame tick, and by each idle pass while the frame timer rests.
    std::function<void()> OnFrame;
    // Still pictures of FrameRender already shown.
    int StillFramesShown = -1;
    // The frame timer runs while something needs it: for 22 ticks after each event (input, a
    // queued call, a timer), so that an idle pass (every 21st tick) takes what it changed,
    // and while playback, the meters' decay, a still picture on its way, an update request, a
    // drag or a press on the timeline go on. Otherwise it rests, and the housekeeping timer
    // wakes the editor when an auto-save or update check falls due. Run after each frame tick.
    void PaceFrameTimer();
    // An event arrived: the frame timer runs (again) from now.
    void NoteActivity();
    static constexpr int kRestAfterTicks = 22;
    // How often the frame timer went to rest.
    int RestCount = 0;

    // Seconds between auto-saves (300; tests shorten it).
    static int64_t AutoSaveSeconds;
    // Runs AppIdle when the event loop empties (see mainform_idle.cpp).
    void ScheduleIdle();
    // The bounds the window has without stored settings: left 150, top 150, client 1000 x 600.
    static QRect DesignedBounds();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildLayout();
    void BuildActions();
    void BuildMenus();
    void BuildToolBar();
    void LoadSettings();
    void SaveSettings();
    void PlaceWindow(const QRect& stored, int state);
    void StartTips();
    void VolumeChange(int value);
    void SectionDetailClick(int level);
    void UpdatesClick(bool checked);
    QAction* AddAction(const struct ActionSpec& spec);

    std::vector<QAction*> actions_;
    std::map<QString, QAction*> actionByName_;
    std::map<QString, QMenu*> menus_;
    std::map<QString, QMetaObject::Connection> handlers_;
    QAction* menuFileHistory_ = nullptr;
    QAction* followPlayback_ = nullptr;
    QAction* checkForUpdates_ = nullptr;
    QActionGroup* sectionDetail_ = nullptr;
    QString style_;
    bool idleScheduled_ = false;
    bool idleJustRan_ = false;
    bool reportingReadFailures_ = false; // a message of ReportUnreadableFiles is open
    bool closing_ = false;
    int frameTicks_ = 0;
    bool meterLit_ = false;      // the main meter still decays
    int ticksSinceActivity_ = 0; // frame ticks since the last event (up to kRestAfterTicks)
};

// The one main window (null before GetMainForm and after FreeMainForm).
extern TCMMainForm* MainForm;
// Creates the window on the first call: applies the stored scheme, shows the window with a new
// project, starts the window services. Returns it.
TCMMainForm* GetMainForm();
void FreeMainForm();
