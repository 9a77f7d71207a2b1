// The View and Play commands: view lengths, zoom, the view at the marker, selection, track end
// and elapsed time, grid snapping, playing the project or a range through the playback
// renderer and stopping it, the meters while playing, and finding sections by name.
#include "audiofile/timetext.h"
#include "platform/threads/threads.h"
#include "platform/ui/msgbox.h"
#include "playback/render.h"
#include "project/edits/sections.h"
#include "project/projectsettings.h"
#include "project/section.h"
#include "project/selection.h"
#include "project/timeline.h"
#include "project/track.h"
#include "project/undo.h"
#include "shell/maincommands.h"
#include "shell/mainform.h"
#include "shell/options.h"
#include "shell/overlays.h"
#include "shell/timeline/timeline.h"
#include "shell/videoform.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVariantAnimation>

#include <algorithm>
#include <array>
#include <utility>

namespace {

QPoint herePoint;
Section* findCurrent = nullptr;

RectF32 TrackContentRect(TCMMainForm& form) {
    const QPoint topLeft = form.TrackBox->viewport()->mapToGlobal(QPoint(int(HeaderWidth()), 0));
    const int w = std::max(1, form.TrackBox->viewport()->width() - int(HeaderWidth()));
    const int h = std::max(1, form.TrackBox->viewport()->height());
    return RectF32{float(topLeft.x()), float(topLeft.y()), float(topLeft.x() + w),
                   float(topLeft.y() + h)};
}

// Whether a run from start to end has anything to play: an end below 0 stands for the
// project's end. An empty or reversed range (To Marker with the marker at the left of the view,
// also at 0; From Marker, Resume or Play From Here at or past the end) plays nothing: an end of
// 0 is never read as the project's end.
bool RangePlays(Ticks start, Ticks end) {
    const Ticks projectEnd = GetProjectEnd();
    return projectEnd > 0 && start >= 0 && start < (end < 0 ? projectEnd : end);
}

// False, nothing started, when the range has nothing to play.
bool StartPlayback(TCMMainForm& form, Ticks start, Ticks end, bool selectedOnly) {
    if (!RangePlays(start, end)) return false;
    if (!form.EndingPlaysLeftTheSound()) {
        // The last run's sound still winds down (its stream, its readers): this one starts
        // when it has ended, without the window waiting for it.
        // Until then the window shows the play as asked: Stop and Space forget it.
        form.PendingPlay = [&form, start, end, selectedOnly] {
            if (!StartPlayback(form, start, end, selectedOnly)) SetPlayingIndicator(form, false);
        };
        SetPlayingIndicator(form, true);
        form.UpdateCommandStates();
        form.PaceFrameTimer();
        return true;
    }
    form.PlayRender = std::make_unique<PlaybackRender>(VideoScreenOf(form), TrackContentRect(form),
                                                       start, end, selectedOnly, nullptr);
    SetPlayingIndicator(form, true);
    // The play line turns solid at once, before the first tick moves it.
    if (form.PlaybackCursorForm) form.PlaybackCursorForm->SetPlaying(true);
    form.UpdateCommandStates();
    // The play line moves from the first tick on.
    form.PaceFrameTimer();
    return true;
}

bool SectionStillThere(Section* s) {
    if (!s) return false;
    for (Track* t : TrackList())
        for (Section* x : t->Sections())
            if (x == s) return true;
    return false;
}

// The frame Find draws around the section it found: a white 3 px outline with a white glow
// that fades in over the first fifth of half a second and out over the rest, then hides.
class FindHighlight : public QWidget {
public:
    static constexpr int kGlow = 4;

    explicit FindHighlight(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("Highlight"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
        hide();
        fade_.setDuration(500);
        fade_.setStartValue(0.0);
        fade_.setKeyValueAt(0.2, 0.85);
        fade_.setEndValue(0.0);
        connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            opacity_ = v.toDouble();
            update();
        });
        connect(&fade_, &QVariantAnimation::finished, this, &QWidget::hide);
    }
    // Shows the frame around `r` (in the parent's coordinates) and runs the fade.
    void Flash(const QRect& r) {
        setGeometry(r.adjusted(-kGlow, -kGlow, kGlow, kGlow));
        fade_.stop();
        opacity_ = 0;
        show();
        raise();
        fade_.start();
    }
    [[nodiscard]] double Opacity() const noexcept { return opacity_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setOpacity(opacity_);
        p.setBrush(Qt::NoBrush);
        for (int i = 0; i < kGlow; ++i) {
            p.setPen(QPen(QColor(255, 255, 255, 40 + 30 * i), 1));
            p.drawRect(QRectF(rect()).adjusted(i + 0.5, i + 0.5, -i - 0.5, -i - 0.5));
        }
        p.setPen(QPen(Qt::white, 3));
        p.drawRect(QRectF(rect()).adjusted(kGlow + 1.5, kGlow + 1.5, -kGlow - 1.5, -kGlow - 1.5));
    }

private:
    QVariantAnimation fade_;
    double opacity_ = 0;
};

void HighlightFound(TCMMainForm& form, const Section& found) {
    const Track* track = found.OwningTrack();
    if (!track || !form.TrackView) return;
    auto* frame = dynamic_cast<FindHighlight*>(form.TrackView->findChild<QWidget*>(
        QStringLiteral("Highlight"), Qt::FindDirectChildrenOnly));
    if (!frame) frame = new FindHighlight(form.TrackView);
    const QRectF r = SectionScreenRect(track->row, found.Start(), found.End(), false);
    const QPoint origin = form.TrackBox->viewport()->mapTo(form.TrackView, QPoint(0, 0));
    frame->Flash(r.toAlignedRect().translated(origin));
}

void FindNext(TCMMainForm& form, bool forward) {
    auto* edit = form.FindBar->findChild<QLineEdit*>(QStringLiteral("FindEdit"));
    if (!SectionStillThere(findCurrent)) findCurrent = nullptr;
    findCurrent =
        FindSection(edit ? edit->text().toStdWString() : std::wstring(), findCurrent, forward);
    if (!findCurrent) return;
    Edits::SelectFoundSection(*findCurrent);
    form.UpdateStatus();
    if (Track* t = findCurrent->OwningTrack())
        form.TrackBox->ensureVisible(0, int(t->top + std::max(1.f, t->height) / 2), 0,
                                     int(std::max(1.f, t->height) / 2));
    HighlightFound(form, *findCurrent);
}

// Next and Previous (Enter and Shift+Enter) act inside the find bar while it shows. Hidden by
// Find again they stay armed and act anywhere in the window; Close disarms them.
void SetFindKeysWindowWide(TCMMainForm& form, bool windowWide) {
    for (const char* name : {"ActionFindNext", "ActionFindPrevious"}) {
        QAction* a = form.Action(QString::fromLatin1(name));
        if (!a) continue;
        if (windowWide) {
            if (!form.actions().contains(a)) form.addAction(a);
            a->setShortcutContext(Qt::WindowShortcut);
        } else {
            form.removeAction(a);
            a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        }
    }
}

void ToggleFindBar(TCMMainForm& form) {
    const bool hadFocus = form.FindBar->isAncestorOf(QApplication::focusWidget());
    form.FindBar->setVisible(!form.FindBar->isVisible());
    const bool shown = form.FindBar->isVisible();
    SetFindKeysWindowWide(form, !shown);
    if (!shown) {
        if (hadFocus) form.setFocus(); // the window's keys again, Enter searching on
        return;
    }
    findCurrent = nullptr;
    for (const char* name : {"ActionFindNext", "ActionFindPrevious"})
        form.Action(QString::fromLatin1(name))->setEnabled(true);
    if (auto* edit = form.FindBar->findChild<QLineEdit*>(QStringLiteral("FindEdit"))) {
        edit->clear();
        edit->setFocus();
    }
}

// The status bar's two time boxes: the marker and the playback position, kept current by the
// frame tick (texts change only when the times do). A click views the time; a double-click on
// the marker box opens Move Marker.
class TimeBoxes : public QObject {
public:
    explicit TimeBoxes(TCMMainForm& form) : QObject(&form), form_(form) {
        for (QLabel* box : {form.CursorTime, form.ElapsedTime})
            if (box) box->installEventFilter(this);
    }
    void Refresh() {
        // The marker to the millisecond; the playback position to the tenth.
        Show(form_.CursorTime, GetCursorRange().start, cursor_, 3);
        Show(form_.ElapsedTime, form_.ElapsedPosition, elapsed_, 1);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool cursorBox = watched == form_.CursorTime;
        if (event->type() == QEvent::MouseButtonPress) {
            CentreView(cursorBox ? GetCursorRange().start : form_.ElapsedPosition, 0);
            form_.UpdateStatus();
            form_.UpdateCommandStates();
            return true;
        }
        if (event->type() == QEvent::MouseButtonDblClick) {
            // The commands' states may lag behind the window becoming active again.
            form_.UpdateCommandStates();
            QAction* move = form_.Action(QStringLiteral("ActionMoveMarker"));
            if (cursorBox && move && move->isEnabled()) move->trigger();
            return true;
        }
        return false;
    }

private:
    static void Show(QLabel* box, Ticks t, Ticks& shown, int decimals) {
        if (!box || t == shown) return;
        shown = t;
        box->setText(QString::fromStdWString(TimeToText(TicksToSeconds(t), -decimals, 1)));
    }
    TCMMainForm& form_;
    Ticks cursor_ = -1, elapsed_ = -1;
};

void CloseFindBar(TCMMainForm& form) {
    form.FindBar->hide();
    SetFindKeysWindowWide(form, false);
    for (const char* name : {"ActionFindNext", "ActionFindPrevious"})
        form.Action(QString::fromLatin1(name))->setEnabled(false);
    form.setFocus(); // the window's keys again
}

} // namespace

void SetHerePoint(QPoint global) {
    herePoint = global;
}

QPoint HerePoint() {
    return herePoint;
}

Ticks HereTime(TCMMainForm& form) {
    const QPoint local = form.TrackBox->viewport()->mapFromGlobal(herePoint);
    return std::max<Ticks>(0, XToTime(float(local.x() - int(HeaderWidth()))));
}

void PlayStop(TCMMainForm& form) {
    if (form.FrameRender) {
        form.FrameRender->WaitFrame();
    }
    SetPlayingIndicator(form, false);
    form.PendingPlay = nullptr;
    if (form.PlayRender) {
        form.PlayRender->RequestStop();
        form.EndingPlays.push_back(std::move(form.PlayRender));
        form.FinishEndingPlays();
    }
    RelayoutVideoFormAfterPlay();
    LeaveOverlay(form);
    form.PlacePlaybackCursor(form.ElapsedPosition);
}

void PlayAll(TCMMainForm& form) {
    PlayStop(form);
    if (GetProjectEnd() <= 0) return;
    (void)StartPlayback(form, 0, -1, false);
}

void PlayRange(TCMMainForm& form, QAction* action) {
    PlayStop(form);
    const Ticks projectEnd = GetProjectEnd();
    if (projectEnd <= 0 || !action) return;
    const QString name = action->objectName();
    const ViewRange& v = GetViewRange();
    const Ticks cursor = GetCursorRange().start;
    Ticks start = 0, end = -1;
    bool selectedOnly = false;
    if (name == QLatin1String("ActionPlayResume")) {
        if (projectEnd < form.ElapsedPosition) form.ElapsedPosition = 0;
        start = form.ElapsedPosition;
    } else if (name == QLatin1String("ActionPlayFromMarker")) {
        start = cursor;
    } else if (name == QLatin1String("ActionPlayToMarker")) {
        start = v.start;
        end = cursor;
    } else if (name == QLatin1String("ActionPlayView")) {
        start = v.start;
        end = v.end;
    } else if (name == QLatin1String("ActionPlaySelection")) {
        GetSelectionRange(start, end);
        selectedOnly = true;
    } else if (name == QLatin1String("ActionPlayFromHere")) {
        start = HereTime(form);
    }
    (void)StartPlayback(form, start, end, selectedOnly);
}

void UpdateMeters(TCMMainForm& form) {
    if (!form.PlayRender) return;
    const int channels = std::clamp(Project().channels.Get(), 1, 8);
    std::array<float, 8> levels{};
    std::array<float, 8> track{};
    for (Track* t : TrackList()) {
        track.fill(0);
        form.PlayRender->GetTrackPeaks(t, track.data(), channels);
        t->SetPeaks(track.data(), channels);
        for (int i = 0; i < channels; ++i)
            levels[size_t(i)] = std::max(levels[size_t(i)], track[size_t(i)]);
    }
    form.meter.SetLevels(levels.data(), channels);
}

Section* FindSection(const std::wstring& text, Section* current, bool forward) {
    const QString t = QString::fromStdWString(text).toLower();
    if (!current) forward = true;
    Section* last = nullptr;
    Section* first = nullptr;
    bool passed = false;
    for (Track* track : TrackList())
        for (Section* s : track->Sections()) {
            if (!current || (forward && current == last) || (!forward && current == s && last))
                passed = true;
            const bool match =
                t.isEmpty() || QString::fromStdWString(s->Name()).toLower().contains(t);
            if (!match) continue;
            if (passed) return forward ? s : last;
            last = s;
            if (!first) first = s;
        }
    Section* wrapped = forward ? first : last;
    if (!wrapped) ShowInformation(L"Section cannot be found.");
    return wrapped;
}

void InstallPlayCommands(TCMMainForm& form) {
    auto bind = [&form](const char* name, std::function<void()> handler) {
        form.SetHandler(QString::fromLatin1(name), [&form, h = std::move(handler)] {
            h();
            form.UpdateStatus();
            form.UpdateCommandStates();
        });
    };
    // View.
    bind("ActionViewAll", [] {
        const Ticks end = GetProjectEnd();
        SetViewRange(0, end > 0 ? end : DefaultViewLength);
    });
    for (const char* name : {"ActionView1Second", "ActionView10Seconds", "ActionView1Minute",
                             "ActionView5Minutes", "ActionView1Hour"}) {
        QAction* a = form.Action(QString::fromLatin1(name));
        bind(name, [a] {
            const int seconds = a->data().toInt();
            if (seconds > 0) CentreView(GetCursorRange().start, SecondsToTicks(seconds));
        });
    }
    bind("ActionViewTrackEnd", [] {
        if (Track* t = SelectedTrack()) CentreView(t->GetEnd(), 0);
    });
    bind("ActionViewMarker", [] { CentreView(GetCursorRange().start, 0); });
    bind("ActionViewBeginning", [] {
        Ticks a = 0, b = 0;
        GetSelectionRange(a, b);
        CentreView(a, 0);
    });
    bind("ActionViewEnd", [] {
        Ticks a = 0, b = 0;
        GetSelectionRange(a, b);
        CentreView(b, 0);
    });
    // Zoom in halves the view's length about the marker, zoom out doubles it.
    for (auto [name, zoomIn] :
         {std::pair{"ActionViewZoomIn", true}, {"ActionViewZoomOut", false}}) {
        bind(name, [zoomIn] {
            const ViewRange& v = GetViewRange();
            const Ticks length = v.end - v.start;
            CentreView(GetCursorRange().start, zoomIn ? length / 2 : length * 2);
            FitTimeBarToView();
        });
    }
    if (QAction* snap = form.Action(QStringLiteral("MenuGridSnap"))) {
        snap->setChecked(Grid().snap);
        QObject::connect(snap, &QAction::triggered, &form, [&form, snap] {
            Grid().snap = !Grid().snap;
            Grid().visible = Grid().snap;
            snap->setChecked(Grid().snap);
            ChangeFlags |= ChangeRepaintTracks;
            form.UpdateStatus();
        });
    }

    // Play.
    bind("ActionPlayAll", [&form] { PlayAll(form); });
    bind("ActionStop", [&form] { PlayStop(form); });
    for (const char* name : {"ActionPlayResume", "ActionPlayFromMarker", "ActionPlayToMarker",
                             "ActionPlayView", "ActionPlaySelection", "ActionPlayFromHere"}) {
        QAction* a = form.Action(QString::fromLatin1(name));
        bind(name, [&form, a] { PlayRange(form, a); });
    }
    auto* boxes = new TimeBoxes(form);
    form.OnFrame = [&form, boxes] {
        UpdateMeters(form);
        boxes->Refresh();
        // New pictures arrive from the players; the still picture from the frame renderer.
        const int made = form.FrameRender ? form.FrameRender->FramesMade() : 0;
        if (TVideoForm* screen = VideoForm(); screen && (form.PlayRender || form.FrameRender))
            if (form.PlayRender || made != form.StillFramesShown) screen->RefreshPicture();
        if (form.FrameRender) form.StillFramesShown = made;
    };

    // Find.
    bind("ActionFind", [&form] { ToggleFindBar(form); });
    for (const char* name : {"ActionFindNext", "ActionFindPrevious"})
        form.Action(QString::fromLatin1(name))->setEnabled(false);
    form.SetHandler(QStringLiteral("ActionFindNext"), [&form] { FindNext(form, true); });
    form.SetHandler(QStringLiteral("ActionFindPrevious"), [&form] { FindNext(form, false); });
    if (auto* next = form.FindBar->findChild<QPushButton*>(QStringLiteral("FindNext")))
        QObject::connect(next, &QPushButton::clicked, &form, [&form] { FindNext(form, true); });
    if (auto* previous = form.FindBar->findChild<QPushButton*>(QStringLiteral("FindPrevious")))
        QObject::connect(previous, &QPushButton::clicked, &form,
                         [&form] { FindNext(form, false); });
    if (auto* close = form.FindBar->findChild<QToolButton*>(QStringLiteral("FindClose"))) {
        QObject::disconnect(close, &QToolButton::clicked, nullptr, nullptr);
        QObject::connect(close, &QToolButton::clicked, &form, [&form] { CloseFindBar(form); });
    }
}
