// The main window's pacing: the idle work that runs each time the event queue empties, the
// 25 ms frame tick, the periodic auto-save, the first idle after start (install work, the
// project from the command line, recovery) and the status update that consumes ChangeFlags.
#include "audiofile/timetext.h"
#include "effects/presets.h"
#include "platform/base/berr.h"
#include "platform/base/text.h"
#include "platform/threads/threads.h"
#include "platform/ui/msgbox.h"
#include "playback/render.h"
#include "project/audiosection.h"
#include "project/projectfile.h"
#include "project/projectsettings.h"
#include "project/readlosses.h"
#include "project/timeline.h"
#include "project/track.h"

#include "shell/autosave.h"
#include "shell/drag.h"
#include "shell/maincommands.h"
#include "shell/mainform.h"
#include "shell/options.h"
#include "shell/overlays.h"
#include "shell/startup.h"
#include "shell/timeline/timeline.h"
#include "shell/updatecheck.h"
#include "shell/videoform.h"
#include <set>

#include <QAction>
#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <sys/stat.h>

namespace {

bool FileExists(const std::wstring& path) {
    struct stat info {};
    return ::stat(Text::ToUtf8(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

int64_t Now() {
    return int64_t(std::time(nullptr));
}

} // namespace

void TCMMainForm::ScheduleIdle() {
    // Called when the event loop is about to block: the queue is empty, so the idle work runs
    // next, once; after it the loop may block until the next event.
    if (idleJustRan_) {
        idleJustRan_ = false;
        return;
    }
    if (idleScheduled_ || closing_) return;
    idleScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            idleScheduled_ = false;
            AppIdle();
            UpdateCommandStates();
            idleJustRan_ = true;
        },
        Qt::QueuedConnection);
}

void TCMMainForm::AppIdle() {
    {
        // The sleep bounds the interface's share of the processor and lets the threads that
        // need the lock have it.
        GlobalLock::LeaveScope away;
        Threads::SleepMs(PlayRender ? 30 : 15);
    }

    if (IsModified()) {
        if (AutoSaveRestart) {
            AutoSaveRestart = false;
            AutoSaveClock = Now();
        } else if (!PlayRender && !GetActiveDrag() && Now() - AutoSaveClock > AutoSaveSeconds) {
            AutoSaveRestart = true;
            WriteAutoSave();
        }
    }

    if (FirstIdlePending) {
        FirstIdlePending = false;
        // The window itself starts with the keys: Space plays, where a first tool bar button
        // given the focus by the activation would take it.
        setFocus(Qt::OtherFocusReason);
        activateWindow();
        // A video screen in a window of its own stays in front of the window just activated.
        RaiseVideoForm();
        FirstIdle();
        // A crashed editor's work comes first, also before a project named on the command
        // line: that one is opened when nothing is recovered.
        const std::wstring project = ProjectArgument();
        if (!OfferRecovery() && !project.empty()) OpenProject(project);
    }

    ReportUnreadableFiles();
    if (UpdateCheckTime != 0) CheckForUpdate(*this);
    if (UpdateRequest && UpdateRequestDone(*this)) HandleUpdateReply(*this);
    UpdateStatus();
}

bool TCMMainForm::OfferRecovery() {
    if (!AutoSaves) return false;
    std::vector<std::wstring> copies = AutoSaves->ClaimLeftovers();
    copies.erase(std::remove_if(copies.begin(), copies.end(),
                                [](const std::wstring& c) { return !FileExists(c); }),
                 copies.end());
    bool recovered = false;
    for (const std::wstring& copy : copies) {
        std::wstring question = L"An unsaved project was found.  Recover the project?";
        // Among several copies, each question says which one it offers.
        if (copies.size() > 1) question += L"\n\n" + DescribeCopy(copy);
        const int answer = AskYesNoOrDismiss(question);
        // Only an explicit No deletes the copy; a dismissed question keeps it for a later start.
        if (answer == MsgResult::No) {
            AutoSaves->Discard(copy);
            continue;
        }
        if (answer != MsgResult::Yes) continue;
        // A copy that cannot be read stays for a later start; the next one is offered.
        if (RecoverProject(copy)) {
            recovered = true;
            break;
        }
    }
    AutoSaves->ReleaseClaims();
    return recovered;
}

std::wstring TCMMainForm::DescribeCopy(const std::wstring& copy) const {
    const std::wstring project = AutoSaves ? AutoSaves->ProjectPathOf(copy) : std::wstring();
    const QString name = project.empty()
                             ? QStringLiteral("unnamed")
                             : QFileInfo(QString::fromStdWString(project)).completeBaseName();
    struct stat info {};
    QString changed;
    if (::stat(Text::ToUtf8(copy).c_str(), &info) == 0)
        changed = QDateTime::fromSecsSinceEpoch(int64_t(info.st_mtime))
                      .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return L"Project: " + name.toStdWString() +
           (changed.isEmpty() ? std::wstring() : L"\nLast changed: " + changed.toStdWString());
}

bool TCMMainForm::WriteAutoSave() {
    // A copy, not a save of the project's file: the project still counts as unsaved.
    if (AutoSaves) AutoSaves->SetProjectPath(Project().projectPath);
    if (WriteProject(AutoSavePath, false)) return true;
    DeleteAutoSave();
    return false;
}

void TCMMainForm::ReportUnreadableFiles() {
    // One message at a time: the timer's idle work runs on while a message is open.
    if (reportingReadFailures_) return;
    reportingReadFailures_ = true;
    for (const SectionReadFailure& f : TakeSectionReadFailures())
        ShowError(L"The audio file cannot be read past " + TimeToText(f.seconds, -3, 2) + L": " +
                  Berr::Message(f.code) + L".\n\n" + f.file +
                  L"\n\nIts sections play only up to that point, and a fuse that reaches it "
                  L"stops with this error.");
    // Stretches that could not be decoded and data that ends early: once per file.
    static uint64_t lossMark = 0;             // losses taken so far
    static std::set<std::wstring> toldLosses; // files whose losses were said
    const std::vector<SectionReadLoss> losses = ReadLossesSince(lossMark);
    for (const FileLossSummary& f : SummariseLosses(losses)) {
        if (!toldLosses.insert(f.file).second) continue;
        // What the sections make of it: silence where stretches were lost, silence past a
        // data end, and a time that may be off after damage that could not be measured.
        std::wstring after;
        if (f.stretches > 0)
            after = L"Silence of the same length stands in its place, so its sections keep "
                    L"their time.";
        else if (f.endsAt >= 0)
            after = L"Its sections are silent past the end of its data.";
        if (f.unsureFrom >= 0)
            after += std::wstring(after.empty() ? L"" : L" ") +
                     L"After the damage its sound may play a little early or late.";
        ShowWarning(L"Part of the audio file cannot be read from " + TimeToText(f.from, -3, 2) +
                    L": " + DescribeLosses(f) + L".\n\n" + f.file + L"\n\n" + after);
    }
    reportingReadFailures_ = false;
}

void TCMMainForm::FirstIdle() {
    if (FindSwitch(L"install") == 0) return;
    Fx::MergeEffectPresets();
    if (InstallTime == 0) {
        InstallTime = Now();
        BXRegistry options(Opt::Branch);
        WriteInt64(options, Opt::Installed, InstallTime);
        WriteInt64(options, Opt::UpdateCheck, InstallTime);
        if (QAction* updates = Action(QStringLiteral("MenuOptionsUpdates")))
            updates->setChecked(true);
    }
}

bool TCMMainForm::EndingPlaysLeftTheSound() const {
    return std::all_of(EndingPlays.begin(), EndingPlays.end(),
                       [](const auto& run) { return run->SoundEnded(); });
}

void TCMMainForm::FinishEndingPlays(bool wait) {
    std::vector<std::unique_ptr<PlaybackRender>> ended;
    for (auto it = EndingPlays.begin(); it != EndingPlays.end();) {
        if (wait || (*it)->Ended()) {
            ended.push_back(std::move(*it));
            it = EndingPlays.erase(it);
        } else {
            ++it;
        }
    }
    if (!ended.empty()) {
        // Freeing an ended run waits for nothing; waiting for one that still runs (wait) lets
        // its threads have the lock.
        GlobalLock::LeaveScope away;
        ended.clear();
    }
    if (!EndingPlaysLeftTheSound() || !PendingPlay || closing_) return;
    const std::function<void()> play = std::move(PendingPlay);
    PendingPlay = nullptr;
    play();
    UpdateCommandStates();
}

void TCMMainForm::FrameTick() {
    if (!EndingPlays.empty()) FinishEndingPlays();
    if (PlayRender) {
        if (PlayRender->IsFinished()) {
            const std::wstring failure = PlayRender->OutputFailure();
            // The video player may still run: it winds down beside the window as after Stop.
            PlayRender->RequestStop();
            EndingPlays.push_back(std::move(PlayRender));
            FinishEndingPlays();
            RelayoutVideoFormAfterPlay();
            SetPlayingIndicator(*this, false);
            PlacePlaybackCursor(ElapsedPosition);
            if (!failure.empty()) {
                UpdateCommandStates();
                // Said from the event loop: the tick itself must not wait on a modal box. The
                // next Play tries the output afresh.
                QTimer::singleShot(0, this, [failure] {
                    ShowError(L"No sound output could be opened, so nothing plays.\n\n" + failure +
                              L"\n\nStart a sound server (PulseAudio) or connect a sound card, "
                              L"or choose another device in Options > Playback Settings.");
                });
            }
        } else if (MouseMode() != MousePlayDrag) {
            // While the user drags the play line it stays where the pointer has it.
            ElapsedPosition = PlayRender->GetTime();
            if (FollowPlayback() && MouseMode() == MouseIdle && !QWidget::mouseGrabber()) {
                const ViewRange& v = GetViewRange();
                CentreView(ElapsedPosition, v.end - v.start);
            }
            PlacePlaybackCursor(ElapsedPosition);
        }
    }
    meterLit_ = meter.Tick();
    {
        GlobalLock::LeaveScope away;
        Threads::SleepMs(1);
    }
    // Idle work also happens while events keep the queue busy.
    if (++frameTicks_ >= 21) {
        frameTicks_ = 0;
        AppIdle();
        UpdateCommandStates();
    }
    if (OnFrame) OnFrame();
    PaceFrameTimer();
}

void TCMMainForm::NoteActivity() {
    ticksSinceActivity_ = 0;
    if (!closing_ && !FrameTimer.isActive()) FrameTimer.start();
}

void TCMMainForm::PaceFrameTimer() {
    if (closing_) return;
    if (ticksSinceActivity_ < kRestAfterTicks) ++ticksSinceActivity_;
    const bool still =
        FrameRender && (FrameRender->Pending() || FrameRender->FramesMade() != StillFramesShown);
    const bool drag = PeekActiveDrag() != nullptr;
    // An idle pass (every 21st tick) after the last event: what it changed has been taken.
    const bool busy = ticksSinceActivity_ < kRestAfterTicks || PlayRender || meterLit_ || still ||
                      UpdateRequest || drag || MouseMode() != MouseIdle || !EndingPlays.empty() ||
                      PendingPlay;
    if (busy) {
        if (!FrameTimer.isActive()) FrameTimer.start();
    } else if (FrameTimer.isActive()) {
        FrameTimer.stop();
        frameTicks_ = 0;
        ++RestCount;
    }
    // The auto-scroll timer serves drags only.
    if (drag) {
        if (!ScrollerTimer.isActive()) ScrollerTimer.start();
    } else if (ScrollerTimer.isActive()) {
        ScrollerTimer.stop();
    }
    if (busy) {
        HousekeepingTimer.stop();
        return;
    }
    // Resting: the next auto-save and the next update check fall due at known times.
    int64_t due = -1; // seconds from now
    const int64_t now = Now();
    if (IsModified())
        due = AutoSaveRestart ? 0 : std::max<int64_t>(0, AutoSaveClock + AutoSaveSeconds + 1 - now);
    if (UpdateCheckTime != 0) {
        const int64_t check = std::max<int64_t>(0, UpdateCheckTime + kUpdateInterval - now);
        due = due < 0 ? check : std::min(due, check);
    }
    if (due < 0) {
        HousekeepingTimer.stop();
        return;
    }
    const int ms = int(std::clamp<int64_t>(due, 1, 3600) * 1000);
    if (!HousekeepingTimer.isActive() || HousekeepingTimer.remainingTime() > ms)
        HousekeepingTimer.start(ms);
}

void TCMMainForm::UpdateStatus() {
    auto take = [](uint32_t bit) {
        const bool set = (ChangeFlags.load() & bit) != 0;
        if (set) ChangeFlags &= ~bit;
        return set;
    };
    if (take(ChangeTrackLayout)) LayoutTrackRows();
    if (take(ChangeRepaintTracks)) {
        ChangeFlags &= ~uint32_t(ChangeScanned);
        RepaintTracks();
    }
    if (take(ChangeScanned)) RefreshScannedSections();
    if (take(ChangeHeaderWidth)) ChangeFlags |= ChangeViewSpan;
    if (take(ChangeViewSpan)) {
        const float span = float(TrackBox->viewport()->width() - int(HeaderWidth()));
        const ViewRange& v = GetViewRange();
        if (v.left != 0 || v.right != span) SetPixelSpan(0, span);
        ChangeFlags &= ~uint32_t(ChangeViewSpan);
        RefreshTimeView();
        TimeLine->update();
        PlaceOverlays();
    }
    if (take(ChangeSelection)) RefreshSelectionLook();
    // While the marker is dragged the bit waits: the line stays with the pointer.
    if (MouseMode() != MouseMarkerDrag && take(ChangeShowCursor)) {
        ChangeFlags |= ChangePreview;
        PlaceEditMarker();
    }
    if (take(ChangeModified)) {
        const bool modified = IsModified();
        Modified->setText(modified ? QStringLiteral("Modified") : QStringLiteral("Unchanged"));
        Modified->setStyleSheet(modified ? QStringLiteral("color: #ff0000;") : QString());
    }
    if (take(ChangePreview)) ShowCursorFrame(*this);
}

void TCMMainForm::PlaceOverlays() {
    if (!TrackBox || !ImageOverlayForm) return;
    // The hint picture lies over the whole track area, headers included.
    const QRect box = TrackBox->geometry();
    const QRect area(box.left(), box.top(), std::max(1, TrackBox->viewport()->width()),
                     box.height());
    if (ImageOverlayForm->geometry() != area) ImageOverlayForm->setGeometry(area);
    ImageOverlayForm->raise();
    if (MouseMode() != MousePlayDrag) PlacePlaybackCursor(ElapsedPosition);
}

void TCMMainForm::PlacePlaybackCursor(Ticks t) {
    ElapsedPosition = t;
    if (!PlaybackCursorForm || !TrackBox) return;
    const ViewRange& v = GetViewRange();
    const bool inView = t >= v.start && t <= v.end && v.right > v.left;
    PlaybackCursorForm->setVisible(inView);
    if (!inView) return;
    const bool playing = PlayRender != nullptr;
    PlaybackCursorForm->SetPlaying(playing);
    // Its left edge: half the 7 px width left of the time, that half rounded toward zero while
    // playing.
    const double half = playing ? 3 : 3.5;
    const int x = int(std::trunc(TimeToXClamped(t) + HeaderWidth() - half)) + 3;
    // The line runs the track view's whole height: the ruler, the rows and the time bar.
    PlaybackCursorForm->PlaceAt(x, 0, TrackView->height());
    PlaybackCursorForm->raise();
}
