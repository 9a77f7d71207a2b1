// The main window's life: construction, the first show, settings in and out, destruction.
#include "shell/mainform.h"

#include "audiofile/manager.h"
#include "audiofile/settings.h"
#include "audiofile/ui/audiopages.h"
#include "backends/thumbnails.h"
#include "platform/core/paths.h"
#include "platform/http/simplehttp.h"
#include "platform/threads/threads.h"
#include "platform/ui/baseform.h"
#include "platform/ui/hotkeys.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/threadwake.h"
#include "playback/engine_setup.h"
#include "playback/playback_settings.h"
#include "playback/render.h"
#include "playback/ui/audio_recorder_form.h"
#include "project/audiosection.h"
#include "project/edits/settings.h"
#include "project/parameter.h"
#include "project/picturesection.h"
#include "project/projectsettings.h"
#include "project/timeline.h"
#include "project/track.h"
#include "shell/autosave.h"
#include "shell/clipboards.h"
#include "shell/commands.h"
#include "shell/eventlock.h"
#include "shell/maincommands.h"
#include "shell/modelhost.h"
#include "shell/options.h"
#include "shell/overlays.h"
#include "shell/style.h"
#include "shell/timeline/timeline.h"
#include "shell/videoform.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QSlider>

#include <ctime>

TCMMainForm* MainForm = nullptr;
int64_t TCMMainForm::AutoSaveSeconds = 300;

namespace {

// A scanner thread set a ChangeFlags bit: the wake brings the resting event loop round, whose
// idle pass takes the bit. Further bits before it runs need no second wake.
UiThreadWake threadChangeWake;

void WakeForThreadChanges() {
    threadChangeWake.Post();
}

// Sees the events that may change what the window shows: input, queued calls and the timers
// of the program's own objects (a widget's private timers, a caret's blink or an animation's
// frames need no frame tick, and the frame timer's own ticks are no news).
class ActivityWatch : public QObject {
public:
    explicit ActivityWatch(TCMMainForm& form) : QObject(&form), form_(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Timer:
            // The program's timers and delayed calls; not the animations' drivers.
            if (watched == &form_.FrameTimer ||
                !(qobject_cast<QTimer*>(watched) || watched->inherits("QSingleShotTimer")))
                break;
            form_.NoteActivity();
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::Enter:
        case QEvent::Leave:
        case QEvent::FocusIn:
        case QEvent::WindowActivate:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            form_.NoteActivity();
            break;
        case QEvent::MetaCall:
            // Queued calls, but not the animations' own.
            if (watched->inherits("QAnimationTimer") || watched->inherits("QUnifiedTimer")) break;
            form_.NoteActivity();
            break;
        default:
            break;
        }
        return false;
    }

private:
    TCMMainForm& form_;
};

} // namespace

QRect TCMMainForm::DesignedBounds() {
    return {150, 150, 1000, 600};
}

TCMMainForm::TCMMainForm(QWidget* owner) : QMainWindow(owner) {
    setObjectName(QStringLiteral("CMMainForm"));
    MainForm = this;
    SetMainWindow(this);
    InstallShellModelHost();
    // Only this window's own rules decide what is enabled.
    AutoSaves = std::make_unique<AutoSaveCopies>(Platform::StateFolder());
    AutoSavePath = AutoSaves->Path();

    // From here on the UI thread holds the lock whenever it runs.
    GlobalLock::Enter();
    InstallEventLoopLock(QAbstractEventDispatcher::instance());

    Edits::ResetProjectValues();
    LoadPlaybackSettings();
    ChangeFlags |= ChangeViewSpan | ChangeHeaderWidth;
    Ruler = std::make_unique<TrackAxis>(26.0f);

    BuildLayout();
    // Any size the user or the settings give: parts that do not fit are clipped, not forced.
    layout()->setSizeConstraint(QLayout::SetNoConstraint);
    centralWidget()->layout()->setSizeConstraint(QLayout::SetNoConstraint);
    BuildActions();
    BuildMenus();
    BuildToolBar();

    InstallCommands(*this);

    // The formats' options pages and the question box the plug-ins ask through.
    InstallAudioLibraryPages();
    audioManager = std::make_unique<AudioManager>();
    InitialiseEngine();

    LoadSettings();
    StartTips();

    // Shown only while it holds a preview: over the rows, an empty layer would still be
    // blended into every repaint of the tracks.
    ImageOverlayForm = new TImageOverlayForm(TrackView);
    ImageOverlayForm->hide();
    PlaybackCursorForm = new TPlaybackCursorForm(TrackView);
    PlaybackCursorForm->show();
    ZoomByWheelOver(PlaybackCursorForm);

    meter.rate = 1000.0f / 25.0f;
    FrameTimer.setInterval(25);
    connect(&FrameTimer, &QTimer::timeout, this, [this] { FrameTick(); });
    FrameTimer.start();
    ScrollerTimer.setInterval(100);
    // Its timeout wakes the event loop, whose idle pass does the due work.
    HousekeepingTimer.setSingleShot(true);
    connect(&HousekeepingTimer, &QTimer::timeout, this, [this] {
        // The due work at once; the tick runs on as after any event.
        NoteActivity();
        AppIdle();
        UpdateCommandStates();
    });
    threadChangeWake.Install(QAbstractEventDispatcher::instance(), [] {
        if (MainForm) MainForm->NoteActivity();
    });
    SetChangeWake(&WakeForThreadChanges);
    qApp->installEventFilter(new ActivityWatch(*this));

    setWindowTitle(QStringLiteral("Clipmere"));
}

TCMMainForm::~TCMMainForm() {
    // Nothing that reaches back into this window may run once it is gone: the timers stop
    // first, then the players, the update request and the frame renderer end (all wait for
    // threads, so without the lock).
    closing_ = true;
    SetChangeWake(nullptr);
    threadChangeWake.Remove();
    FrameTimer.stop();
    ScrollerTimer.stop();
    HousekeepingTimer.stop();
    FrameTimer.disconnect();
    ScrollerTimer.disconnect();
    HousekeepingTimer.disconnect();
    {
        PendingPlay = nullptr;
        FinishEndingPlays(true);
        GlobalLock::LeaveScope away;
        PlayRender.reset();
        FrameRender.reset();
        UpdateRequest.reset();
    }
    CloseProjectCore();
    // The copied sections go while the libraries they reach (pictures, readers, scanners) live.
    FreeSectionClipboard();
    SetProjectFileName(std::wstring());
    SaveSettings();
    // The video window keeps its place and the screen mode for the next start; the audio
    // recorder (asked by the close query) goes with its window.
    FreeVideoForm();
    FreeAudioRecorder();

    delete ImageOverlayForm;
    ImageOverlayForm = nullptr;
    delete PlaybackCursorForm;
    PlaybackCursorForm = nullptr;
    {
        // The thumbnail scanners end after the sections they drew for; they wait for a decode.
        // So does the stills' picture thread (the picture readers go at exit).
        GlobalLock::LeaveScope away;
        ShutdownVideoScannerPool();
        EndPictureDecodes();
        EndMediaAdds();
        // (So do the readers deleted sections' peak scans were still opening.)
        AudioSection::EndPeakOpenings();
    }
    // The widgets go while the window is still whole: the filters and handlers that watch them
    // read this window's fields as they are destroyed.
    std::vector<QPointer<QWidget>> widgets;
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        widgets.emplace_back(w);
    for (const QPointer<QWidget>& w : widgets)
        delete w.data(); // one may have taken another with it
    Modified = CursorTime = ElapsedTime = nullptr;
    TrackBox = nullptr;
    TrackContent = TrackView = TimeLine = MetersBox = Meters = FindBar = EffectBarFrame = nullptr;
    TipAdd = TipEffect = nullptr;
    ToolBar = nullptr;
    Time = nullptr;
    Volume = nullptr;
    PlayAllButton = nullptr;
    audioManager.reset();
    AutoSaves.reset();
    RemoveEventLoopLock();
    RemoveShellModelHost();
    SetMainWindow(nullptr);
    MainForm = nullptr;
    GlobalLock::Leave();
}

void TCMMainForm::LoadSettings() {
    {
        BXRegistry folders(Opt::FoldersBranch);
        Places().mediaFolder = folders.ReadString(L"Any", std::wstring());
        Places().audioFolder = folders.ReadString(L"Audio", std::wstring());
        Places().videoFolder = folders.ReadString(L"Video", std::wstring());
        Places().imageFolder = folders.ReadString(L"Image", std::wstring());
    }
    {
        BXRegistry history(Opt::HistoryBranch);
        RecentFiles.clear();
        for (int i = 0; i < 10; ++i) {
            const std::wstring path = history.ReadString(std::to_wstring(i), std::wstring());
            if (!path.empty()) RecentFiles.push_back(path);
        }
    }
    UpdateHistoryMenu(std::wstring(), false);

    BXRegistry options(Opt::Branch);
    UsageCount = int(std::min<int64_t>(ReadInt64(options, Opt::Usage, 0) + 1, INT32_MAX));
    InstallTime = ReadInt64(options, Opt::Installed, 0);
    UpdateCheckTime = ReadInt64(options, Opt::UpdateCheck, 0);
    checkForUpdates_->setChecked(UpdateCheckTime != 0);
    const int detail = options.ReadInteger(Opt::MenuSectionDetail, 3);
    SectionDetail = detail == 0 ? 0 : detail == 7 ? 7 : 3;
    for (QAction* a : sectionDetail_->actions())
        a->setChecked(a->data().toInt() == SectionDetail);
    followPlayback_->setChecked(options.ReadBool(Opt::MenuViewFollowPlayback, false));

    const QRect d = DesignedBounds();
    const BXRect stored =
        options.ReadRect(Opt::MainWindowLocation,
                         BXRect{d.left(), d.top(), d.left() + d.width(), d.top() + d.height()});
    const int state = options.ReadInteger(Opt::MainWindowState, 0);
    PlaceWindow(
        QRect(stored.Left, stored.Top, stored.Right - stored.Left, stored.Bottom - stored.Top),
        state);

    LoadGridSettings(options);
    // "Snap To Grid" shows the stored snapping from the start.
    if (QAction* snap = Action(QStringLiteral("MenuGridSnap"))) snap->setChecked(Grid().snap);
    const bool effectBar = options.ReadBool(Opt::MenuEffectBar, true);
    EffectBarFrame->setVisible(effectBar);
    Action(QStringLiteral("ActionEffectBar"))->setChecked(effectBar);
    Param::DefaultAnchor = options.ReadInteger(Opt::DefaultAnchor, 1);
    Param::DefaultCurve = options.ReadInteger(Opt::DefaultCurve, 1);
}

void TCMMainForm::PlaceWindow(const QRect& stored, int state) {
    QRect r = stored;
    r.setWidth(std::max(100, r.width()));
    r.setHeight(std::max(100, r.height()));
    // A rectangle no screen shows (a monitor unplugged since) opens at the designed place.
    bool seen = false;
    for (const QScreen* s : QGuiApplication::screens())
        seen = seen || s->geometry().intersects(r);
    if (!seen && !QGuiApplication::screens().isEmpty()) r.moveTopLeft(DesignedBounds().topLeft());
    setGeometry(r);
    if (state == 2) setWindowState(Qt::WindowMaximized);
}

void TCMMainForm::SaveSettings() {
    {
        BXRegistry history(Opt::HistoryBranch);
        // Every slot is written: entries beyond the list's end are emptied, so a shorter list
        // does not bring back stale names at the next start.
        for (size_t i = 0; i < 10; ++i)
            history.WriteString(std::to_wstring(i),
                                i < RecentFiles.size() ? RecentFiles[i] : std::wstring());
    }
    BXRegistry options(Opt::Branch);
    if (!isMinimized()) {
        const QRect r = (isMaximized() || isFullScreen()) ? normalGeometry() : geometry();
        options.WriteRect(Opt::MainWindowLocation,
                          BXRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
        options.WriteInteger(Opt::MainWindowState, isMaximized() ? 2 : 0);
    }
    WriteInt64(options, Opt::Usage, UsageCount);
    options.WriteInteger(Opt::MenuSectionDetail, SectionDetail);
    options.WriteBool(Opt::MenuViewFollowPlayback, FollowPlayback());
    options.WriteBool(Opt::MenuEffectBar, EffectBarVisible());
    options.WriteBool(Opt::GridSnap, Grid().snap);
    options.WriteInteger(Opt::DefaultAnchor, Param::DefaultAnchor);
    options.WriteInteger(Opt::DefaultCurve, Param::DefaultCurve);
}

bool TCMMainForm::FollowPlayback() const {
    return followPlayback_ && followPlayback_->isChecked();
}

bool TCMMainForm::EffectBarVisible() const {
    return EffectBarFrame && !EffectBarFrame->isHidden();
}

void TCMMainForm::ApplyStyle(const QString& name) {
    style_ = name;
    ApplyScheme(name);
    SetDefaultStyle(name != QLatin1String("Dark") && name != QLatin1String("Transparent"));
    if (ToolBar) RefreshToolPictures();
    update();
}

void TCMMainForm::closeEvent(QCloseEvent* event) {
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    closing_ = true;
    event->accept();
}

void TCMMainForm::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    ChangeFlags |= ChangeViewSpan;
}

void TCMMainForm::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange) {
        if (isActiveWindow()) {
            UpdateCommandStates();
            // Asked from the event loop: the question may show a message box.
            QTimer::singleShot(0, this, [this] { CheckChangedSources(*this); });
        } else {
            LeaveOverlay(*this);
        }
    }
    QMainWindow::changeEvent(event);
}

TCMMainForm* GetMainForm() {
    if (MainForm) return MainForm;
    {
        BXRegistry options(Opt::Branch);
        if (options.ReadBool(Opt::FPUXIgnore, false)) MaskMathErrors(true);
    }
    auto* form = new TCMMainForm;
    QString style;
    {
        BXRegistry options(Opt::Branch);
        style = QString::fromStdWString(options.ReadString(Opt::Style, std::wstring()));
    }
    form->ApplyStyle(style);
    form->show();
    SetupVideoForm(*form);
    // The start-up project must leave a crashed run's auto-save copy for the first idle.
    form->New(false);
    form->UpdateStatus();
    QApplication::processEvents();
    InstallHotKeyHook();
    return form;
}

void FreeMainForm() {
    delete MainForm;
}
