#include "shell/timeline/trackframe.h"

#include "audiofile/brightness.h"
#include "platform/ui/widgetkit.h"
#include "project/section.h"
#include "project/selection.h"
#include "project/timeline.h"
#include "project/track.h"
#include "shell/drag.h"
#include "shell/maincommands.h"
#include "shell/mainform.h"
#include "shell/options.h"
#include "shell/timeline/drags.h"
#include "shell/timeline/glyphs.h"
#include "shell/timeline/sectionframe.h"
#include "shell/timeline/timeline.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPauseAnimation>
#include <QPointer>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QToolButton>
#include <QVariant>

#include <algorithm>
#include <climits>
#include <cmath>

std::function<void(TTrackFrame&)> TTrackFrame::optionsDialog;

void HideRowsOutsideModel(QWidget* content) {
    if (!content) return;
    const auto& list = TrackList();
    for (QObject* child : content->children())
        if (auto* row = dynamic_cast<TTrackFrame*>(child))
            if (std::find(list.begin(), list.end(), &row->GetTrack()) == list.end() &&
                !row->isHidden())
                row->hide();
}

namespace {

// The sub-widgets of a row: paint boxes that hand their painting to the frame. Presses they
// do not use go on to the row.
class PaintBox : public QWidget {
public:
    PaintBox(QWidget* parent, std::function<void(QPainter&, const QRect&)> paint)
        : QWidget(parent), paint_(std::move(paint)) {}
    PaintBox(QWidget* parent, std::function<void(QPainter&)> paint)
        : PaintBox(parent, [paint = std::move(paint)](QPainter& p, const QRect&) { paint(p); }) {}

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        paint_(p, event->rect());
    }

private:
    std::function<void(QPainter&, const QRect&)> paint_;
};

// The header's own controls take the keyboard focus from Tab (a click leaves it where it is)
// and keep the keys they use (Space, the arrows) from the main window's shortcuts.
void TakeTabFocus(QWidget* control) {
    control->setFocusPolicy(Qt::TabFocus);
    control->setProperty(kOwnsItsKeys, true);
}

QToolButton* MakeToggle(QWidget* parent, const char* name, const QString& text, const QString& hint,
                        const QColor& glow) {
    auto* b = MakeToolButton(parent, name, text, hint, ToolCheckable);
    // The letter stands for the button's picture: the tip names it, as screen readers do.
    b->setToolTip(hint);
    TakeTabFocus(b);
    b->setAutoRaise(false);
    b->setStyleSheet(
        QStringLiteral(
            "QToolButton { color: #e8ecf2; font-weight: bold; background: "
            "qlineargradient(x1:0,y1:0,x2:0,y2:1,"
            " stop:0 #5a6170, stop:1 #3b404b); border: 1px solid #22262d; border-radius: 3px; }"
            "QToolButton:hover { border-color: #8b95a8; }"
            "QToolButton:checked { color: #101010; background: %1; }"
            "QToolButton:focus { border: 2px solid #ffffff; }")
            .arg(glow.name()));
    return b;
}

// The header reads as a button named after the track; pressing it opens the track settings.
class HeaderBox : public PaintBox {
public:
    HeaderBox(TTrackFrame* frame, std::function<void(QPainter&, const QRect&)> paint)
        : PaintBox(frame, std::move(paint)), frame_(frame) {}
    TTrackFrame* Frame() const { return frame_; }

private:
    TTrackFrame* frame_;
};

class HeaderAccessible final : public QAccessibleWidget {
public:
    explicit HeaderAccessible(HeaderBox* box)
        : QAccessibleWidget(box, QAccessible::Button), box_(box) {}
    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (name != pressAction()) {
            QAccessibleWidget::doAction(name);
            return;
        }
        // The settings dialog is modal: the screen reader's call returns first.
        QPointer<HeaderBox> box = box_;
        QTimer::singleShot(0, box_, [box] {
            if (box) box->Frame()->TrackOptions();
        });
    }

private:
    HeaderBox* box_;
};

// The volume slider of a header. The vertical one stands the other way round: its value is the
// maximum minus the percent (0 at the top), and its controls are turned too: Up and Page Up
// raise the volume as the handle rises.
class VolumeBar : public QSlider {
public:
    VolumeBar(QWidget* parent, bool vertical)
        : QSlider(vertical ? Qt::Vertical : Qt::Horizontal, parent), vertical_(vertical) {
        setRange(0, VolumeMaximum);
        setSingleStep(1);
        if (vertical) {
            setInvertedAppearance(true);
            setInvertedControls(true);
            // The lit part of the groove is the volume: below the handle.
            setStyleSheet(QStringLiteral(
                "QSlider::groove:vertical { width: 4px; border-radius: 2px; background: #5c6270; }"
                "QSlider::sub-page:vertical { width: 4px; border-radius: 2px; background: #5c6270; "
                "}"
                "QSlider::add-page:vertical { width: 4px; border-radius: 2px; background: #3daee9; "
                "}"
                "QSlider::handle:vertical { height: 12px; margin: 0 -7px; border-radius: 3px;"
                " border: 1px solid #6c7280; background: qlineargradient(x1:0,y1:0,x2:0,y2:1,"
                " stop:0 #ffffff, stop:1 #d8dbe0); }"
                "QSlider::handle:vertical:focus { border: 2px solid #ffffff; }"));
        }
    }
    [[nodiscard]] int Percent() const { return vertical_ ? maximum() - value() : value(); }
    // Return does nothing on the slider: it stays with it, not going on to the header (whose own
    // Return opens the track settings). Space plays by the window's shortcut before it gets
    // here; with nothing to play it stops here too.
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        if (event->modifiers() == Qt::NoModifier &&
            (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
            event->accept();
            return;
        }
        QSlider::keyPressEvent(event);
    }
    void SetPercent(int percent) { setValue(vertical_ ? maximum() - percent : percent); }
    // The handle's rectangle in the slider.
    [[nodiscard]] QRect HandleRect() const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    }

private:
    bool vertical_;
};

// A screen reader reads the volume in percent whichever way the slider stands, and sets it so.
class VolumeAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit VolumeAccessible(VolumeBar* bar)
        : QAccessibleWidget(bar, QAccessible::Slider), bar_(bar) {}
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return QStringLiteral("%1%").arg(bar_->Percent());
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return bar_->Percent(); }
    void setCurrentValue(const QVariant& value) override {
        bar_->SetPercent(std::clamp(value.toInt(), 0, VolumeMaximum));
    }
    QVariant maximumValue() const override { return VolumeMaximum; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    VolumeBar* bar_;
};

void InstallHeaderAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(
            [](const QString& key, QObject* object) -> QAccessibleInterface* {
                if (key == QLatin1String("QSlider")) {
                    auto* bar = dynamic_cast<VolumeBar*>(object);
                    return bar ? new VolumeAccessible(bar) : nullptr;
                }
                if (key != QLatin1String("QWidget")) return nullptr;
                auto* box = dynamic_cast<HeaderBox*>(object);
                return box ? new HeaderAccessible(box) : nullptr;
            });
        return true;
    }();
    (void)installed;
}

// Qt asks for a widget's accessible interface from inside the widget's base constructor when
// its parent is disabled (it announces the enabled state the child takes), as the track rows
// are while a progress window blocks the main window during a load. The interface made then is
// the plain widget's and stays cached: once the widget is whole, such an interface is let go,
// so that a screen reader's next question makes the widget's own.
template <class Ours> void RenewAccessible(QObject* object) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    if (iface && !dynamic_cast<Ours*>(iface))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}

// Paints a volume tip: a rounded note over its contents rectangle, united with `pointer`,
// and the tip's text in the note.
void PaintTip(QLabel& tip, const QPainterPath& pointer) {
    QPainter p(&tip);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath note;
    note.addRoundedRect(QRectF(tip.contentsRect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.setPen(QColor(0x80, 0x85, 0x7A));
    p.setBrush(QColor(0xFF, 0xFF, 0xF0));
    p.drawPath(note.united(pointer));
    p.setPen(QColor(0x20, 0x20, 0x20));
    p.drawText(tip.contentsRect(), Qt::AlignCenter, tip.text());
}

// The volume tip of the vertical header: a note with a pointer at its bottom, towards the
// slider's handle below it.
class VolumeTipLabel : public QLabel {
public:
    static constexpr int Pointer = 7;    // how far the pointer stands out below the note
    static constexpr int PointerAt = 11; // where the pointer's base starts along the bottom
    static constexpr int PointerWidth = 10;
    explicit VolumeTipLabel(QWidget* parent) : QLabel(parent) {
        setContentsMargins(0, 0, 0, Pointer);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const QRectF body = QRectF(contentsRect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath pointer;
        pointer.moveTo(PointerAt, body.bottom() - 1);
        pointer.lineTo(PointerAt + PointerWidth * 0.5, height() - 0.5);
        pointer.lineTo(PointerAt + PointerWidth, body.bottom() - 1);
        pointer.closeSubpath();
        PaintTip(*this, pointer);
    }
};

// The volume tip of the compact header: a note with a pointer on its right, towards the
// slider's handle right of it.
class SideTipLabel : public QLabel {
public:
    static constexpr int Pointer = 10;       // how far the pointer stands out on the right
    static constexpr int PointerHeight = 15; // the pointer's base along the right edge
    explicit SideTipLabel(QWidget* parent) : QLabel(parent) {
        setContentsMargins(0, 0, Pointer, 0);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const QRectF body = QRectF(contentsRect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const double mid = body.center().y();
        QPainterPath pointer;
        pointer.moveTo(body.right() - 1, mid - PointerHeight * 0.5);
        pointer.lineTo(width() - 0.5, mid);
        pointer.lineTo(body.right() - 1, mid + PointerHeight * 0.5);
        pointer.closeSubpath();
        PaintTip(*this, pointer);
    }
};

// The compact header, left to right inside 4 px margins (5 px above and below): the meter box,
// solo and mute, the volume slider, then the title.
constexpr int CompactInsetX = 4;
constexpr int CompactInsetY = 5;
constexpr int CompactMetersWidth = 50;
constexpr int CompactControlsX = CompactInsetX + CompactMetersWidth + 2;
constexpr int CompactVolumeWidth = 50;
constexpr int CompactTitleX = CompactControlsX + 50 + CompactVolumeWidth + 4;

// The vertical header's columns: the meter, the buttons over the volume bar, the title.
constexpr int VerticalInset = 6;
constexpr int VerticalMetersX = 4;
constexpr int VerticalControlsX = 35;
constexpr int VerticalTitleX = 63;
constexpr int VerticalTitleWidth = 22;

QPointer<QMenu> trackMenu;
QPointer<QMenu> volumeMenu;
TTrackFrame* menuTrackFrame = nullptr;

} // namespace

QMenu* TTrackFrame::MenuTrack() {
    if (trackMenu || !MainForm) return trackMenu;
    trackMenu = new QMenu(MainForm);
    trackMenu->setObjectName(QStringLiteral("MenuTrack"));
    const char* items[][2] = {{"MenuTrackSettings", "ActionOptionsTrack"},
                              {"MenuTrackPlayFromHere", "ActionPlayFromHere"},
                              {"MenuTrackPasteHere", "ActionPasteHere"},
                              {"MenuTrackAddSection", "ActionTrackAddFileHere"},
                              {"MenuTrackMoveMarkerHere", "ActionMoveMarkerHere"},
                              {"MenuTrackAdd", "ActionTrackAdd"},
                              {"MenuTrackUp", "ActionTrackUp"},
                              {"MenuTrackDown", "ActionTrackDown"},
                              {"MenuTrackSelectAllMarkerRight", "ActionSelectAllMarkerRightTrack"},
                              {"MenuTrackSelectAll", "ActionSelectAllInTrack"},
                              {"MenuTrackDelete", "ActionTrackDelete"}};
    for (const auto& item : items) {
        if (QAction* a = MainForm->Action(QString::fromLatin1(item[1]))) {
            trackMenu->addAction(a);
            a->setProperty("menuItemName", QString::fromLatin1(item[0]));
        }
    }
    return trackMenu;
}

TTrackFrame::TTrackFrame(QWidget* owner, Track& track, bool vertical)
    : QWidget(owner), track_(track), vertical_(vertical) {
    setObjectName(QStringLiteral("Track"));
    setAccessibleName(QStringLiteral("Track"));
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    meter_.box = this;
    meter_.rate = 20;

    InstallHeaderAccessibility();
    header_ = new HeaderBox(this, [this](QPainter& p, const QRect& exposed) {
        PaintInBands(
            p, exposed, [&] { PaintHeader(p); }, OutlineBandRows);
    });
    RenewAccessible<HeaderAccessible>(header_);
    header_->setObjectName(QStringLiteral("Header"));
    header_->setAccessibleName(QStringLiteral("Track"));
    header_->setAccessibleDescription(QStringLiteral("Enter opens the track settings"));
    TakeTabFocus(header_);
    header_->installEventFilter(this);
    content_ =
        new PaintBox(this, [this](QPainter& p, const QRect& exposed) { PaintContent(p, exposed); });
    // The content paints every pixel (so a pan can move its pixels instead of painting them).
    content_->setAttribute(Qt::WA_OpaquePaintEvent);
    content_->setObjectName(QStringLiteral("Content"));
    content_->setAccessibleName(QStringLiteral("Track sections"));
    park_ = new QWidget(this);
    park_->setObjectName(QStringLiteral("OutOfSight"));
    park_->setAccessibleName(QStringLiteral("Sections out of sight"));
    park_->hide();
    meters_ = new PaintBox(header_, [this](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing);
        // Across the box: from the left in the compact header, from the top in the vertical one.
        QLinearGradient g(0, 0, vertical_ ? 0 : meters_->width(),
                          vertical_ ? meters_->height() : 0);
        g.setColorAt(0, Qt::black);
        g.setColorAt(1, QColor(0x50, 0x50, 0x50));
        p.setPen(QColor(0xC0, 0xC0, 0xC0));
        p.setBrush(g);
        p.drawRoundedRect(QRectF(meters_->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        p.translate(2, 2);
        meter_.Paint(p);
    });
    meters_->setObjectName(QStringLiteral("Meters"));
    meters_->setAccessibleName(QStringLiteral("Track level"));

    solo_ = MakeToggle(header_, "Solo", QStringLiteral("S"), QStringLiteral("Solo"),
                       QColor(0x40, 0xFF, 0x40));
    mute_ = MakeToggle(header_, "Mute", QStringLiteral("M"), QStringLiteral("Mute"),
                       QColor(0xFF, 0x50, 0x50));
    // The track follows the buttons' state, however it changed (a click, Space, a screen
    // reader's toggle); the buttons set to show the track's state change nothing.
    connect(solo_, &QToolButton::toggled, this, [this](bool on) {
        if (!showing_ && on != (SoloTrack() == &track_)) SoloClick();
    });
    connect(mute_, &QToolButton::toggled, this, [this](bool on) {
        if (!showing_ && on != track_.Mute()) MuteClick();
    });

    volume_ = new VolumeBar(header_, vertical_);
    RenewAccessible<VolumeAccessible>(volume_);
    volume_->setObjectName(QStringLiteral("Volume"));
    volume_->setAccessibleName(QStringLiteral("Track volume"));
    SetVolumeControl(100);
    TakeTabFocus(volume_);
    volume_->setContextMenuPolicy(Qt::CustomContextMenu);
    volume_->installEventFilter(this);
    connect(volume_, &QSlider::valueChanged, this, [this](int v) { VolumeChange(v); });
    connect(volume_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (!volumeMenu) {
            volumeMenu = new QMenu(MainForm);
            volumeMenu->setObjectName(QStringLiteral("MenuVolume"));
            for (int percent : {100, 75, 50, 25}) {
                QAction* a = volumeMenu->addAction(QStringLiteral("%1%").arg(percent));
                a->setObjectName(QStringLiteral("VolumeMenu%1").arg(percent));
                connect(a, &QAction::triggered, volumeMenu, [percent] {
                    if (menuTrackFrame) menuTrackFrame->VolumePreset(percent);
                });
            }
        }
        menuTrackFrame = this;
        volumeMenu->exec(volume_->mapToGlobal(at));
        menuTrackFrame = nullptr;
    });

    if (vertical_) {
        tip_ = new VolumeTipLabel(this);
        tip_->resize(35, 40);
    } else {
        tip_ = new SideTipLabel(this);
        tip_->resize(52, 25);
    }
    tip_->setText(QStringLiteral("100%"));
    tip_->setObjectName(QStringLiteral("VolumeTip"));
    tip_->setAlignment(Qt::AlignCenter);
    tip_->setAttribute(Qt::WA_TransparentForMouseEvents);
    tip_->hide();
    // The tip fades out: it stays 0.4 s, then goes over 0.5 s.
    tipOpacity_ = new QGraphicsOpacityEffect(tip_);
    tipOpacity_->setOpacity(1.0);
    tip_->setGraphicsEffect(tipOpacity_);
    auto* fade = new QPropertyAnimation(tipOpacity_, "opacity");
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    fade->setDuration(500);
    tipFade_ = new QSequentialAnimationGroup(this);
    tipFade_->setObjectName(QStringLiteral("VolumeTipFade"));
    tipFade_->addPause(400);
    tipFade_->addAnimation(fade);
    connect(tipFade_, &QAbstractAnimation::finished, this, [this] {
        tip_->hide();
        tipOpacity_->setOpacity(1.0);
    });

    timer_ = new QTimer(this);
    timer_->setInterval(50);
    connect(timer_, &QTimer::timeout, this, [this] {
        if (!meter_.Tick()) timer_->stop();
    });

    setMinimumHeight(CompactTrackHeight);
    resize(800, TrackHeight);
    PlaceParts();
}

TTrackFrame::~TTrackFrame() {
    meter_.box = nullptr;
    if (menuTrackFrame == this) menuTrackFrame = nullptr;
    // Section frames belong to their sections: they leave before the row goes.
    for (QWidget* holder : {content_, park_})
        for (QObject* child : holder->children())
            if (auto* frame = dynamic_cast<TSectionFrame*>(child)) frame->LeaveRow();
}

float TTrackFrame::HeaderWidth() const {
    return static_cast<float>(vertical_ ? VerticalHeaderWidth : CompactHeaderWidth);
}

RectF TTrackFrame::ContentRect() const {
    const QRect r = content_->geometry();
    return {float(r.left()), float(r.top()), float(r.right() + 1), float(r.bottom() + 1)};
}

void TTrackFrame::resizeEvent(QResizeEvent*) {
    PlaceParts();
}

void TTrackFrame::PlaceParts() {
    const int hw = int(HeaderWidth());
    const int h = height();
    const int margin = vertical_ ? 1 : 3;
    header_->setGeometry(0, 0, hw, h);
    content_->setGeometry(hw, margin, std::max(0, width() - hw), std::max(0, h - 2 * margin));
    // Where the content lies, so a frame out of sight maps its points as a shown one does.
    park_->setGeometry(content_->geometry());
    if (vertical_) {
        // Columns of the row's inner height (6 px margins top and bottom): the meter, then solo
        // above mute above the volume bar, then the turned title (TitleBox).
        const int top = VerticalInset, inner = std::max(0, h - 2 * VerticalInset);
        meters_->setGeometry(VerticalMetersX, top, 27, inner);
        meters_->setVisible(true);
        solo_->setGeometry(VerticalControlsX, top, 25, 25);
        mute_->setGeometry(VerticalControlsX, top + 25, 25, 25);
        volume_->setGeometry(VerticalControlsX, top + 51, 24, std::max(0, inner - 51));
    } else {
        meters_->setGeometry(CompactInsetX, CompactInsetY, CompactMetersWidth, 25);
        meters_->setVisible(true);
        solo_->setGeometry(CompactControlsX, CompactInsetY, 25, 25);
        mute_->setGeometry(CompactControlsX + 25, CompactInsetY, 25, 25);
        volume_->setGeometry(CompactControlsX + 50, CompactInsetY, CompactVolumeWidth, 24);
    }
    // Frames out of sight fit when they show.
    for (TSectionFrame* frame : ShownFrames())
        frame->FitHeight();
}

float TTrackFrame::Width() const {
    return float(meters_->width() - 4);
}
float TTrackFrame::Height() const {
    return float(meters_->height() - 4);
}
void TTrackFrame::Invalidate() {
    meters_->update();
}

void TTrackFrame::SetTitle(const std::wstring& name) {
    title_ = name;
    setAccessibleName(QStringLiteral("Track ") + QString::fromStdWString(name));
    header_->setAccessibleName(QString::fromStdWString(name));
    header_->update();
}

void TTrackFrame::RefreshTitle() {
    header_->update();
}

void TTrackFrame::SetSoloPressed(bool pressed) {
    // Shows the track's state: no edit of its own (an undo may be half way through).
    const bool was = showing_;
    showing_ = true;
    solo_->setChecked(pressed);
    showing_ = was;
}

void TTrackFrame::SetMutePressed(bool pressed) {
    const bool was = showing_;
    showing_ = true;
    mute_->setChecked(pressed);
    showing_ = was;
}

void TTrackFrame::SetVolumePercent(float percent) {
    SetVolumeControl(percent);
}

void TTrackFrame::SetVolumeControl(float percent) {
    const QSignalBlocker quiet(volume_);
    static_cast<VolumeBar*>(volume_)->SetPercent(static_cast<int>(std::lround(percent)));
}

float TTrackFrame::VolumeControl() const {
    return static_cast<float>(static_cast<VolumeBar*>(volume_)->Percent());
}

void TTrackFrame::SetSelected(bool on) {
    if (selected_ == on) return;
    selected_ = on;
    header_->update();
}

void TTrackFrame::SetPeaks(const float* peaks, int count) {
    meter_.SetLevels(peaks, count);
    if (!timer_->isActive()) timer_->start();
}

void TTrackFrame::TrackOptions() {
    pressed_ = false;
    if (optionsDialog) optionsDialog(*this);
}

void TTrackFrame::InvalidateContent() {
    if (scrolled_) return;
    content_->update();
}

void TTrackFrame::ScrollContent(int dx) {
    content_->scroll(dx, 0);
    scrolled_ = true;
}

std::vector<TSectionFrame*> TTrackFrame::ShownFrames() const {
    std::vector<TSectionFrame*> frames;
    for (QObject* child : content_->children())
        if (auto* frame = dynamic_cast<TSectionFrame*>(child); frame && !frame->isHidden())
            frames.push_back(frame);
    return frames;
}

void TTrackFrame::OrderFramesLater() {
    if (ordering_) return;
    ordering_ = true;
    QTimer::singleShot(0, this, [this] {
        ordering_ = false;
        std::vector<TSectionFrame*> frames = ShownFrames();
        std::stable_sort(frames.begin(), frames.end(),
                         [](const QWidget* a, const QWidget* b) { return a->x() < b->x(); });
        FollowShownOrder(std::vector<QWidget*>(frames.begin(), frames.end()));
    });
}

void TTrackFrame::ParkHiddenFrames() {
    if (content_->children().size() <= HiddenFramesKept) return;
    std::vector<TSectionFrame*> hidden;
    for (QObject* child : content_->children())
        if (auto* frame = dynamic_cast<TSectionFrame*>(child); frame && frame->isHidden())
            hidden.push_back(frame);
    if (hidden.size() <= size_t(HiddenFramesKept)) return;
    for (TSectionFrame* frame : hidden)
        frame->setParent(park_);
}

void TTrackFrame::DropSectionPictures() {
    for (TSectionFrame* frame : ShownFrames())
        frame->DropPicture();
}

void TTrackFrame::RedrawSections() {
    for (TSectionFrame* frame : ShownFrames())
        frame->InvalidateAll();
}

void TTrackFrame::RelayoutInView() {
    InvalidateContent();
    std::vector<TSectionFrame*> shown = ShownFrames();
    const ViewRange& v = GetViewRange();
    const std::vector<Section*>& sections = track_.Sections();
    // Sections are in Start order and never overlap, so their ends never decrease either.
    auto from = std::partition_point(sections.begin(), sections.end(),
                                     [&](const Section* s) { return s->End() < v.start; });
    for (auto it = from; it != sections.end() && (*it)->Start() <= v.end; ++it)
        (*it)->UpdateFrame();
    for (TSectionFrame* frame : shown) {
        Section& s = frame->GetSection();
        if (s.End() < v.start || s.Start() > v.end) s.UpdateFrame();
    }
    ParkHiddenFrames();
}

void TTrackFrame::SetOpacity(float opacity) {
    opacity_ = opacity;
    update();
}

void TTrackFrame::MuteClick() {
    const bool wasSolo = SoloTrack() == &track_;
    Edits::SetTrackMute(track_, mute_->isChecked());
    if (wasSolo) solo_->setChecked(false);
}

void TTrackFrame::SoloClick() {
    Edits::SetTrackSolo(track_, solo_->isChecked());
    if (solo_->isChecked())
        for (Track* t : TrackList())
            if (t->Header()) t->Header()->SetSoloPressed(t == &track_);
    // Solo and mute exclude each other.
    mute_->setChecked(track_.Mute());
}

void TTrackFrame::ShowTip() {
    tip_->setText(QStringLiteral("%1%").arg(static_cast<int>(std::trunc(VolumeControl() + 0.1))));
    const QRect v = volume_->geometry();
    if (vertical_) {
        // Above the handle, the pointer at the middle of the bar; inside the row.
        const QRect handle = static_cast<VolumeBar*>(volume_)->HandleRect().translated(
            header_->mapTo(this, v.topLeft()));
        const int x = v.center().x() - VolumeTipLabel::PointerAt - VolumeTipLabel::PointerWidth / 2;
        const int y =
            std::clamp(handle.top() - tip_->height(), 0, std::max(0, height() - tip_->height()));
        tip_->move(x, y);
    } else {
        // Left of the handle, the pointer at it, level with the slider.
        const QRect handle = static_cast<VolumeBar*>(volume_)->HandleRect().translated(
            header_->mapTo(this, v.topLeft()));
        tip_->move(std::max(0, handle.left() - tip_->width()), v.center().y() - tip_->height() / 2);
    }
    // Shown whole, with no fade running.
    tipFade_->stop();
    tipOpacity_->setOpacity(1.0);
    tip_->show();
    tip_->raise();
}

void TTrackFrame::VolumeChange(int) {
    // A continuous slider drag (nothing else recorded in between) is one undo step.
    ShowTip();
    tipFade_->start();
    Edits::SetTrackVolume(track_, VolumeControl() * 0.01f);
}

void TTrackFrame::VolumePreset(int percent) {
    static_cast<VolumeBar*>(volume_)->SetPercent(percent); // fires VolumeChange
}

bool TTrackFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == header_) {
        // A press selects; a vertical move of more than 4 px starts a track drag.
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* me = static_cast<QMouseEvent*>(event);
            SetSelectedTrack(&track_);
            if (me->button() == Qt::RightButton) {
                StartRightPress(me->globalPosition(), MenuTrack());
            } else if (me->button() == Qt::LeftButton) {
                pressed_ = true;
                press_ = me->globalPosition();
            }
            return true;
        }
        case QEvent::MouseMove: {
            auto* me = static_cast<QMouseEvent*>(event);
            const double dy = me->globalPosition().y() - press_.y();
            if (pressed_ && dy * dy > 16) {
                pressed_ = false;
                // Grabbed where the pointer is now: the row's picture starts over the row and
                // follows from there.
                if (TrackList().size() > 1) new DragTrack(me->globalPosition());
            }
            return true;
        }
        case QEvent::MouseButtonRelease:
            pressed_ = false;
            return true;
        case QEvent::MouseButtonDblClick:
            TrackOptions();
            return true;
        case QEvent::FocusIn:
            // Reaching a track from the keyboard selects it, as a press on its header does.
            SetSelectedTrack(&track_);
            header_->update();
            break;
        case QEvent::FocusOut:
            header_->update();
            break;
        case QEvent::KeyPress: {
            // Only the header's own keys: a key its controls leave unused (Space or Return on
            // the volume slider) comes up to the header too, and stays with the control.
            if (QApplication::focusWidget() != header_) break;
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Not while a mouse button is held: the press has the track.
            if (QGuiApplication::mouseButtons() != Qt::NoButton) break;
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space ||
                key == Qt::Key_F2) {
                TrackOptions();
                return true;
            }
            break;
        }
        default:
            break;
        }
    }
    if (watched == volume_) {
        // A right press on the slider is its own: it opens the slider's menu (the context
        // menu event follows), not the track's.
        if (event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
            return true;
        if (event->type() == QEvent::Enter) {
            ShowTip();
        } else if (event->type() == QEvent::Leave) {
            tipFade_->start();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TTrackFrame::PaintHeader(QPainter& p) {
    const QRectF r(header_->rect());
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, r.height());
    g.setColorAt(0, selected_ ? QColor(0x4A, 0x56, 0x78) : QColor(0x4E, 0x54, 0x60));
    g.setColorAt(1, selected_ ? QColor(0x2E, 0x36, 0x52) : QColor(0x33, 0x37, 0x40));
    p.fillRect(r, g);
    if (selected_) {
        // The selection glow: blue fading inward from the edges.
        for (int i = 0; i < 5; ++i) {
            p.setPen(QPen(QColor(0x30, 0x30, 0xFF, 200 - i * 40), 1));
            p.setBrush(Qt::NoBrush);
            p.drawRect(r.adjusted(0.5 + i, 0.5 + i, -0.5 - i, -0.5 - i));
        }
    }
    p.setPen(QColor(0x1C, 0x1F, 0x25));
    p.drawLine(QPointF(r.right() - 0.5, 0), QPointF(r.right() - 0.5, r.bottom()));
    p.drawLine(QPointF(0, r.bottom() - 0.5), QPointF(r.right(), r.bottom() - 0.5));
    QFont f = p.font();
    f.setPixelSize(14);
    p.setFont(f);
    // The title's box in its own upright frame: in the vertical header the painter turns by
    // -90 degrees about the strip's bottom-left corner, so the name reads upwards from the
    // bottom of the strip.
    const QRectF strip = TitleBox();
    const QRectF titleBox = vertical_ ? QRectF(0, 0, strip.height(), strip.width()) : strip;
    if (vertical_) {
        p.translate(strip.left(), strip.bottom());
        p.rotate(-90);
    }
    // The shadow (down and to the right on the screen either way) and the title show the same
    // text, cut off at the box's end when it is longer.
    const QString text = QString::fromStdWString(title_);
    p.setPen(QColor(0, 0, 0, 128));
    p.drawText(titleBox.translated(vertical_ ? -1 : 1, 1), Qt::AlignLeft | Qt::AlignVCenter, text);
    p.setPen(Qt::white);
    p.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter, text);
    if (header_->hasFocus()) {
        // The keyboard focus: a white dotted frame around the name.
        const QRectF shown =
            p.fontMetrics().boundingRect(titleBox.toRect(), Qt::AlignLeft | Qt::AlignVCenter, text);
        p.setPen(QPen(Qt::white, 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(shown.adjusted(-3.5, -1.5, 3.5, 1.5)
                       .intersected(titleBox.adjusted(0.5, 0.5, -0.5, -0.5)));
    }
}

QRectF TTrackFrame::TitleBox() const {
    const QRectF r(header_->rect());
    if (vertical_)
        return {double(VerticalTitleX), double(VerticalInset), double(VerticalTitleWidth),
                std::max(0.0, r.height() - 2 * VerticalInset)};
    return {double(CompactTitleX), 0, std::max(0.0, r.width() - CompactTitleX - CompactInsetX),
            r.height()};
}

void TTrackFrame::PaintContent(QPainter& p, const QRect& exposed) {
    const QRectF r(content_->rect());
    QPen major(QColor(0, 0, 0), 1);
    QPen minor = major;
    minor.setDashPattern({1, 3});
    // Only the exposed part (a moving line exposes a strip), in bands of rows.
    PaintInBands(p, exposed, [&] {
        p.fillRect(r, selected_ ? QColor(0x47, 0x4C, 0x58) : QColor(0x40, 0x44, 0x4D));
        p.setPen(QColor(0x35, 0x38, 0x40));
        p.drawLine(QPointF(0, r.bottom() - 0.5), QPointF(r.right(), r.bottom() - 0.5));
        ForEachGridLine(GetViewRange(), [&](bool isMinor, Ticks t) {
            const double x = std::floor(TimeToX(t)) + 0.5;
            if (x < exposed.left() - 1 || x > exposed.right() + 1) return true;
            p.setPen(isMinor ? minor : major);
            p.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
            return true;
        });
    });
    PaintMarks(p, exposed);
}

std::vector<TTrackFrame::Mark> TTrackFrame::Marks() const {
    std::vector<Mark> marks;
    const ViewRange& v = GetViewRange();
    if (!(v.right > v.left)) return marks;
    const std::vector<Section*>& sections = track_.Sections();
    auto it = std::partition_point(sections.begin(), sections.end(),
                                   [&](const Section* s) { return s->End() <= v.start; });
    for (; it != sections.end() && (*it)->Start() < v.end; ++it) {
        Section* s = *it;
        if (s->Hidden()) continue; // being dragged
        // The frame's own rule (Section::UpdateFrame, TSectionFrame::SetBounds): it shows when
        // it is over a pixel wide and takes two whole pixels.
        const float x = TimeToXClamped(s->Start());
        const float w = TimeToXClamped(s->End()) - x;
        const int left = static_cast<int>(std::floor(x));
        const int right = static_cast<int>(std::floor(x + w));
        if (w > 1 && right - left >= 2) continue;
        marks.push_back({left, std::max(right, left + 1), s});
    }
    return marks;
}

Section* TTrackFrame::MarkAt(QPointF at) const {
    const QRect box = content_->geometry();
    if (at.y() < box.top() || at.y() >= box.bottom() + 1) return nullptr;
    const double x = at.x() - box.left();
    const Ticks t = XToTime(float(x));
    // Of the marks on the pressed pixel, the section under the pointer's time, else the first;
    // without one there, the nearest a pixel off.
    Section* best = nullptr;
    double bestDistance = 2;
    for (const Mark& m : Marks()) {
        if (m.left > x + 1) break;
        const double d = x < m.left ? m.left - x : x >= m.right ? x - m.right + 1 : 0;
        const bool under = d == 0 && m.section->Start() <= t && t < m.section->End();
        if (d < bestDistance || under) {
            best = m.section;
            bestDistance = d;
            if (under) break;
        }
    }
    return best;
}

void TTrackFrame::PaintMarks(QPainter& p, const QRect& exposed) {
    const std::vector<Mark> marks = Marks();
    if (marks.empty()) return;
    const int h = content_->height();
    const int header = std::min(TSectionFrame::kHeaderHeight, h);
    const QColor content(0, 0, 0, std::clamp(int(std::lround(opacity_ * 255)), 0, 255));
    // As the frame draws itself: the title bar in the section's colour (its gradient from 1.1 to
    // 0.5 brightness), the content black at the row's opacity; a selected section is the
    // selection's blue from top to bottom, over any other in the same pixel. Marks that add no
    // pixel to the span already drawn are left out, so a run of thousands costs a fill a pixel.
    auto paintPass = [&](bool selectedPass) {
        int spanLeft = 0, spanRight = INT_MIN;
        uint32_t spanColour = 0;
        auto flush = [&] {
            if (spanRight <= spanLeft || spanRight < exposed.left() ||
                spanLeft > exposed.right() + 1)
                return;
            const int w = spanRight - spanLeft;
            if (selectedPass) {
                p.fillRect(QRect(spanLeft, 0, w, h), QColor(0, 0, 0xFF));
                return;
            }
            QLinearGradient g(0, 0, 0, header);
            g.setColorAt(0, QColor::fromRgba(AdjustBrightness(spanColour, 1.1)));
            g.setColorAt(1, QColor::fromRgba(AdjustBrightness(spanColour, 0.5)));
            p.fillRect(QRect(spanLeft, 0, w, header), g);
            if (h > header) p.fillRect(QRect(spanLeft, header, w, h - header), content);
        };
        for (const Mark& m : marks) {
            if (IsSelected(m.section) != selectedPass) continue;
            const uint32_t colour = m.section->Colour() | 0xFF000000u;
            if (m.right <= spanRight) continue;
            if (m.left <= spanRight && colour == spanColour) {
                spanRight = m.right;
                continue;
            }
            flush();
            spanLeft = std::max(m.left, spanRight == INT_MIN ? m.left : spanRight);
            spanRight = m.right;
            spanColour = colour;
        }
        flush();
    };
    paintPass(false);
    paintPass(true);
}

void TTrackFrame::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) {
        if (Section* s = MarkAt(event->position())) {
            if (auto* frame = dynamic_cast<TSectionFrame*>(s->Frame())) {
                // As a press on the section's title bar.
                event->accept();
                markPress_ = frame;
                frame->HeaderMouseDown(event->button(), event->modifiers(),
                                       event->globalPosition());
                return;
            }
        }
    }
    SetSelectedTrack(&track_);
    if (event->button() == Qt::RightButton) {
        StartRightPress(event->globalPosition(), MenuTrack());
        return;
    }
    event->accept();
}

void TTrackFrame::mouseMoveEvent(QMouseEvent* event) {
    if (markPress_) markPress_->PressedMove(event->globalPosition());
}

void TTrackFrame::mouseReleaseEvent(QMouseEvent* event) {
    if (!markPress_) return;
    TSectionFrame* frame = markPress_;
    markPress_ = nullptr;
    if (event->button() == Qt::LeftButton) frame->PressedRelease(event->modifiers());
}

bool OpenTrackMenuFromKeyboard(QWidget* control) {
    TTrackFrame* frame = nullptr;
    for (QWidget* w = control; w && !frame; w = w->parentWidget())
        frame = dynamic_cast<TTrackFrame*>(w);
    if (!frame || !frame->Header()->isAncestorOf(control)) return false;
    QMenu* menu = TTrackFrame::MenuTrack();
    if (!menu) return false;
    SetSelectedTrack(&frame->GetTrack());
    const QPoint at = frame->Header()->mapToGlobal(QPoint(10, 10));
    // The "here" commands act at the edit marker on this track's row.
    const float x = HeaderWidth() + TimeToXClamped(GetCursorRange().start);
    SetHerePoint(frame->mapToGlobal(QPoint(int(x), frame->height() / 2)));
    OpenMenuForKeyboard(menu, at);
    return true;
}
