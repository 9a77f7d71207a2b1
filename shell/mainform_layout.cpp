// The main window's widgets: tool bar, find bar, effect bar, the track view with its ruler,
// track box and time scroll bar, meters and volume bar, the status bar and the start-up tips.
#include "effects/bar/effectbarframe.h"
#include "platform/ui/widgetkit.h"
#include "project/edits/settings.h"
#include "project/projectsettings.h"
#include "project/timeline.h"
#include "project/track.h"
#include "shell/icons.h"
#include "shell/maincommands.h"
#include "shell/mainform.h"
#include "shell/overlays.h"
#include "shell/timeline/glyphs.h"
#include "shell/trackarea.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadialGradient>
#include <QScrollArea>
#include <QScrollBar>
#include <QSequentialAnimationGroup>
#include <QSlider>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <string_view>
#include <utility>

namespace {

// A tool button is named after its action ("ActionCut" gives "ButtonCut"); the adding, effect and
// zoom buttons carry the shorter names the hover previews know them by.
QString ButtonName(const char* action) {
    static const std::pair<const char*, const char*> renamed[] = {
        {"ActionEffectAdd", "ButtonAddEffect"},        {"ActionTrackAddAudio", "ButtonAddAudio"},
        {"ActionTrackAddVideo", "ButtonAddVideo"},     {"ActionTrackAddImage", "ButtonAddImage"},
        {"ActionTrackAddCaption", "ButtonAddCaption"}, {"ActionViewZoomIn", "ButtonZoomIn"},
        {"ActionViewZoomOut", "ButtonZoomOut"},
    };
    for (const auto& [from, to] : renamed)
        if (std::string_view(action) == from) return QString::fromLatin1(to);
    return QStringLiteral("Button") + QString::fromLatin1(action).mid(6);
}

// The paint box the level meter draws into.
class MetersView : public QWidget, public MeterBox {
public:
    MetersView(QWidget* parent, Meter& meter) : QWidget(parent), meter_(meter) {
        meter_.box = this;
    }
    ~MetersView() override { meter_.box = nullptr; }
    float Width() const override { return float(width()); }
    float Height() const override { return float(height()); }
    void Invalidate() override { update(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        meter_.Paint(p);
    }

private:
    Meter& meter_;
};

// The rounded black-to-grey box at the right that holds the meters and the volume bar.
class MetersFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, QColor(12, 12, 14));
        g.setColorAt(1, QColor(96, 98, 104));
        p.setBrush(g);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(rect().adjusted(1, 1, -1, -1), 5, 5);
    }
};

// A tinted group of tool buttons (the add group, the play group).
class ToolGroup : public QWidget {
public:
    ToolGroup(QWidget* parent, QColor tint) : QWidget(parent), tint_(tint) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(tint_.darker(130), 1));
        p.setBrush(tint_);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 2.5, -0.5, -2.5), 6, 6);
    }

private:
    QColor tint_;
};

// Tool buttons are this high, and so is the bar.
constexpr int kButtonHeight = 50;
// The effect bar's place under the tool bar.
constexpr int kEffectBarHeight = 150;

// The tool bar's own metrics: its buttons fill its whole height and stand side by side, with no
// frame, margin or gap around them.
class ToolBarStyle final : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        if (metric == PM_ToolBarFrameWidth || metric == PM_ToolBarItemMargin ||
            metric == PM_ToolBarItemSpacing)
            return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
    // The bar's background in bands of rows cut in columns, its fill and the lines across it
    // kept on the window thread (see PaintInBands).
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        if (element != CE_ToolBar || !painter) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        PaintInBands(
            *painter, option->rect,
            [&] { QProxyStyle::drawControl(element, option, painter, widget); }, OutlineBandRows,
            LineBandColumns);
    }
};

QStyle* ToolBarMetrics() {
    // One for every main window of the run; the application frees it.
    static QPointer<QStyle> style;
    if (!style) {
        style = new ToolBarStyle;
        style->setParent(qApp);
    }
    return style;
}

// Keeps the view's zoom buttons on the tool bar at every width: they stand outside its row, in
// a place the bar keeps free at its right end, just after the row's last item while everything
// fits and at the right edge once the row is cut. Whatever the row cannot show then (the
// docked picture first, the play group next) goes into the bar's overflow menu, never these.
class ZoomButtonsPlace final : public QObject {
public:
    ZoomButtonsPlace(QToolBar* bar, QWidget* buttons) : QObject(bar), bar_(bar), buttons_(buttons) {
        QMargins m = bar->contentsMargins();
        m.setRight(m.right() + buttons->width());
        bar->setContentsMargins(m);
        bar->installEventFilter(this);
        Place();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == bar_ &&
            (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest ||
             event->type() == QEvent::Show))
            Place();
        return false;
    }

private:
    void Place() {
        // The row's own width, without the place kept for the buttons.
        const int reserved = bar_->contentsMargins().right();
        const int rowEnd = bar_->layout() ? bar_->layout()->sizeHint().width() : 0;
        const int x = std::max(0, std::min(rowEnd, bar_->width() - reserved));
        buttons_->move(x, (bar_->height() - buttons_->height()) / 2);
        buttons_->raise();
    }
    QToolBar* bar_;
    QWidget* buttons_;
};

// The master volume as a screen reader sees it: the project volume in per cent (0..150). The
// slider itself runs the other way (its value is 150 minus the volume, the top being loudest).
class MasterVolumeAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit MasterVolumeAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Slider) {}
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return QString::number(Volume()) + QLatin1Char('%');
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return Volume(); }
    void setCurrentValue(const QVariant& value) override {
        slider()->setValue(slider()->maximum() - value.toInt());
    }
    QVariant maximumValue() const override { return slider()->maximum(); }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    [[nodiscard]] QSlider* slider() const { return static_cast<QSlider*>(widget()); }
    [[nodiscard]] int Volume() const { return slider()->maximum() - slider()->value(); }
};

QAccessibleInterface* MasterVolumeFactory(const QString& key, QObject* object) {
    if (key != QLatin1String("QSlider") || !object ||
        object->objectName() != QLatin1String("Volume"))
        return nullptr;
    QObject* box = object->parent();
    if (!box || box->objectName() != QLatin1String("MetersBox")) return nullptr;
    return new MasterVolumeAccessible(static_cast<QWidget*>(object));
}

// A status box reads as its text (the time), its description saying what the text is.
QLabel* StatusBox(QWidget* parent, const char* name, const QString& text,
                  const QString& description) {
    auto* l = MakeValueLabel(parent, name, text, description);
    l->setFrameShape(QFrame::StyledPanel);
    l->setFrameShadow(QFrame::Sunken);
    l->setMinimumWidth(110);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

} // namespace

void TCMMainForm::BuildLayout() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("Client"));
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The find bar, hidden until Find.
    FindBar = new QWidget(central);
    FindBar->setObjectName(QStringLiteral("FindBar"));
    FindBar->setFixedHeight(30);
    // Opaque, so the caret's blinks in its field repaint the bar alone, not the window beneath.
    FindBar->setAutoFillBackground(true);
    {
        auto* row = new QHBoxLayout(FindBar);
        row->setContentsMargins(6, 5, 6, 3);
        auto* label = new QLabel(QStringLiteral("Name of section:"), FindBar);
        auto* edit = new QLineEdit(FindBar);
        edit->setObjectName(QStringLiteral("FindEdit"));
        edit->setAccessibleName(QStringLiteral("Name of section"));
        label->setBuddy(edit);
        auto* next = new QPushButton(QStringLiteral("Next"), FindBar);
        next->setObjectName(QStringLiteral("FindNext"));
        auto* previous = new QPushButton(QStringLiteral("Previous"), FindBar);
        previous->setObjectName(QStringLiteral("FindPrevious"));
        auto* close = new QToolButton(FindBar);
        close->setObjectName(QStringLiteral("FindClose"));
        close->setText(QStringLiteral("\u2715"));
        close->setAccessibleName(QStringLiteral("Close find bar"));
        connect(close, &QToolButton::clicked, FindBar, &QWidget::hide);
        row->addWidget(label);
        row->addWidget(edit, 1);
        row->addWidget(next);
        row->addWidget(previous);
        row->addWidget(close);
    }
    FindBar->hide();
    column->addWidget(FindBar);

    // The effect bar: the effects a user drags onto sections. It fills itself when first shown.
    auto* effectBar = new TEffectBarFrame(central);
    // Its place in the window is a little lower than the bar's own design.
    effectBar->setFixedHeight(kEffectBarHeight);
    EffectBarFrame = effectBar;
    // The effect tip floats over the bar's tiles.
    auto* tip = new TFadingTip(QStringLiteral("Drag-and-drop effects to add them to sections.\n"
                                              "Use 'Effect' toolbar button to adjust settings."),
                               effectBar);
    tip->setObjectName(QStringLiteral("TipEffect"));
    QFont tipFont = tip->font();
    tipFont.setPointSizeF(tipFont.pointSizeF() * 0.9);
    tip->setFont(tipFont);
    tip->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    tip->setAutoFillBackground(true);
    tip->setContentsMargins(6, 3, 6, 3);
    effectBar->SetTip(tip);
    TipEffect = tip;
    column->addWidget(EffectBarFrame);

    // The track view and, at its right, the meters and the volume bar.
    auto* middle = new QHBoxLayout;
    middle->setSpacing(2);
    TrackView = new QWidget(central);
    TrackView->setObjectName(QStringLiteral("TrackView"));
    auto* trackColumn = new QVBoxLayout(TrackView);
    trackColumn->setContentsMargins(0, 0, 0, 0);
    trackColumn->setSpacing(0);
    TimeLine = new TimeRuler(TrackView);
    TimeLine->setObjectName(QStringLiteral("TimeLine"));
    TimeLine->setAccessibleName(QStringLiteral("Time line"));
    TimeLine->setFixedHeight(26);
    TimeLine->setContextMenuPolicy(Qt::CustomContextMenu);
    trackColumn->addWidget(TimeLine);
    TrackBox = new QScrollArea(TrackView);
    TrackBox->setObjectName(QStringLiteral("TrackBox"));
    TrackBox->setAccessibleName(QStringLiteral("Tracks"));
    TrackBox->setWidgetResizable(true);
    TrackBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TrackBox->setFrameShape(QFrame::NoFrame);
    // The window's keys act wherever the focus is: the area itself is no stop of the Tab order
    // (a reader would meet an empty filler there); its track headers' controls are.
    TrackBox->setFocusPolicy(Qt::NoFocus);
    TrackContent = new TrackRowsView(TrackBox);
    TrackContent->setObjectName(QStringLiteral("TrackRows"));
    TrackContent->setContextMenuPolicy(Qt::CustomContextMenu);
    TrackBox->setWidget(TrackContent);
    trackColumn->addWidget(TrackBox, 1);
    Time = new QScrollBar(Qt::Horizontal, TrackView);
    Time->setObjectName(QStringLiteral("Time"));
    Time->setAccessibleName(QStringLiteral("Time scroll bar"));
    Time->setFixedHeight(16);
    Time->setEnabled(false); // until a view narrower than the project enables it
    trackColumn->addWidget(Time);
    middle->addWidget(TrackView, 1);

    MetersBox = new MetersFrame(central);
    MetersBox->setObjectName(QStringLiteral("MetersBox"));
    MetersBox->setFixedWidth(43);
    {
        auto* box = new QHBoxLayout(MetersBox);
        box->setContentsMargins(3, 6, 2, 6);
        box->setSpacing(2);
        Meters = new MetersView(MetersBox, meter);
        Meters->setObjectName(QStringLiteral("Meters"));
        Meters->setAccessibleName(QStringLiteral("Output level"));
        box->addWidget(Meters, 1);
        static const bool factory = [] {
            QAccessible::installFactory(MasterVolumeFactory);
            return true;
        }();
        (void)factory;
        Volume = new QSlider(Qt::Vertical, MetersBox);
        Volume->setObjectName(QStringLiteral("Volume"));
        Volume->setAccessibleName(QStringLiteral("Master volume"));
        Volume->setToolTip(QStringLiteral("Master volume"));
        Volume->setFixedWidth(20);
        // 0 .. 1.5 in steps of 0.01; the volume is the maximum minus the value, so the top of
        // the bar is the loudest.
        Volume->setRange(0, 150);
        Volume->setSingleStep(1);
        Volume->setPageStep(10);
        Volume->setValue(50);
        Volume->setInvertedAppearance(true);
        Volume->setInvertedControls(true);
        connect(Volume, &QSlider::valueChanged, this, [this](int v) { VolumeChange(v); });
        box->addWidget(Volume);
    }
    middle->addWidget(MetersBox);
    column->addLayout(middle, 1);
    setCentralWidget(central);

    // Status bar: modified label, cursor time, elapsed time.
    QStatusBar* status = statusBar();
    status->setObjectName(QStringLiteral("StatusBar"));
    status->setFixedHeight(22);
    // The window is resized by its frame: no grip in the corner.
    status->setSizeGripEnabled(false);
    Modified = MakeValueLabel(status, "Modified", QStringLiteral("Unchanged"),
                              QStringLiteral("Project state"));
    Modified->setMinimumWidth(90);
    CursorTime = StatusBox(status, "CursorTime", QStringLiteral("00:00:00.000"),
                           QStringLiteral("Marker time"));
    ElapsedTime = StatusBox(status, "ElapsedTime", QStringLiteral("00:00:00.0"),
                            QStringLiteral("Elapsed time"));
    // The two clocks are bold, 16 px high (the toolkit's 16 pt at 96 dots an inch).
    for (QLabel* clock : {CursorTime, ElapsedTime}) {
        QFont font = clock->font();
        font.setBold(true);
        font.setPixelSize(16);
        clock->setFont(font);
    }
    status->addWidget(Modified);
    status->addPermanentWidget(CursorTime);
    status->addPermanentWidget(ElapsedTime);

    // The add tip lies over the track area, under the add buttons.
    TipAdd =
        new TFadingTip(QStringLiteral("Use buttons above to add files to a track."), TrackView);
    TipAdd->setObjectName(QStringLiteral("TipAdd"));
    TipAdd->setStyleSheet(
        QStringLiteral("QLabel { background: #fff8c8; border: 1px solid #c8b860; "
                       "border-radius: 5px; padding: 6px 10px; color: #3a3320; }"));
    TipAdd->adjustSize();
    TipAdd->move(110, 34);
    TipAdd->raise();
}

namespace {

// Paints a radial green glow behind the Play All button's picture while the project plays;
// the button draws its picture and caption over it.
class PlayingGlow : public QObject {
public:
    explicit PlayingGlow(QToolButton* button) : QObject(button), button_(button) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == button_ && event->type() == QEvent::Paint &&
            button_->property("playing").toBool()) {
            QPainter p(button_);
            p.setRenderHint(QPainter::Antialiasing);
            // Centred on the 24 px picture above the caption.
            const QPointF centre(button_->width() / 2.0, 16.0);
            QRadialGradient glow(centre, 17.0);
            glow.setColorAt(0.0, QColor(60, 255, 60, 235));
            glow.setColorAt(0.45, QColor(30, 210, 30, 170));
            glow.setColorAt(1.0, QColor(0, 160, 0, 0));
            p.setPen(Qt::NoPen);
            p.setBrush(glow);
            p.drawEllipse(centre, 17.0, 17.0);
        }
        return false;
    }

private:
    QToolButton* button_;
};

} // namespace

void SetPlayingIndicator(TCMMainForm& form, bool playing) {
    QToolButton* b = form.PlayAllButton;
    if (!b || b->property("playing").toBool() == playing) return;
    b->setProperty("playing", playing);
    // A screen reader hears the state that the glow shows.
    b->setAccessibleDescription(playing ? QStringLiteral("Playing") : QString());
    b->update();
}

void TCMMainForm::BuildToolBar() {
    ToolBar = addToolBar(QStringLiteral("Tools"));
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setAccessibleName(QStringLiteral("Tool bar"));
    ToolBar->setMovable(false);
    ToolBar->setFloatable(false);
    ToolBar->setStyle(ToolBarMetrics());
    ToolBar->setFixedHeight(kButtonHeight);
    ToolBar->setIconSize(QSize(24, 24));
    ToolBar->setContextMenuPolicy(Qt::PreventContextMenu);
    auto button = [this](QWidget* parent, const char* action, const char* caption, int width) {
        auto* b = new QToolButton(parent);
        QAction* a = Action(QString::fromLatin1(action));
        // The button keeps its own short caption and picture; it runs the action and follows
        // its enabled state and hint.
        connect(b, &QToolButton::clicked, a, &QAction::trigger);
        auto follow = [b, a] {
            b->setEnabled(a->isEnabled());
            b->setToolTip(a->toolTip());
        };
        connect(a, &QAction::changed, b, follow);
        follow();
        b->setObjectName(ButtonName(action));
        const QString text = caption
                                 ? QString::fromLatin1(caption)
                                 : a->text().remove(QLatin1Char('&')).remove(QStringLiteral("..."));
        b->setText(text);
        b->setAccessibleName(a->text().remove(QLatin1Char('&')).remove(QStringLiteral("...")));
        b->setProperty("picture", caption ? QString::fromLatin1(caption) : text);
        b->setProperty("tinted", parent != ToolBar);
        b->setIcon(ToolIcon(b->property("picture").toString()));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setIconSize(QSize(24, 24));
        QFont small = b->font();
        small.setPointSizeF(std::max(6.5, small.pointSizeF() - 1.5));
        b->setFont(small);
        b->setFixedSize(width, kButtonHeight);
        b->setAutoRaise(true);
        return b;
    };
    auto plain = [this, &button](const char* action, const char* caption) {
        ToolBar->addWidget(button(ToolBar, action, caption, 40));
    };
    auto group = [this, &button](QColor tint, int width, int buttonWidth,
                                 std::initializer_list<std::pair<const char*, const char*>> items) {
        auto* g = new ToolGroup(ToolBar, tint);
        g->setFixedSize(width, kButtonHeight);
        auto* row = new QHBoxLayout(g);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        std::vector<QToolButton*> made;
        for (auto [action, caption] : items) {
            made.push_back(button(g, action, caption, buttonWidth));
            row->addWidget(made.back());
        }
        ToolBar->addWidget(g);
        return made;
    };
    plain("ActionOpen", "Open");
    plain("ActionSave", "Save");
    group(QColor(255, 250, 205), 160, 40,
          {{"ActionTrackAddAudio", "Audio"},
           {"ActionTrackAddVideo", "Video"},
           {"ActionTrackAddImage", "Image"},
           {"ActionTrackAddCaption", "Text"}});
    plain("ActionUndo", "Undo");
    plain("ActionRedo", "Redo");
    plain("ActionCopy", "Copy");
    plain("ActionCut", "Cut");
    plain("ActionPaste", "Paste");
    plain("ActionDelete", "Delete");
    plain("ActionSplit", "Split");
    plain("ActionTrimLeft", "Left");
    plain("ActionTrimRight", "Right");
    plain("ActionEffectAdd", "Effect");
    const auto playButtons = group(QColor(214, 245, 214), 184, 46,
                                   {{"ActionPlayAll", "Play"},
                                    {"ActionStop", "Stop"},
                                    {"ActionPlayResume", "Resume"},
                                    {"ActionPlayFromMarker", "Marker"}});
    PlayAllButton = playButtons.front();
    PlayAllButton->setText(QStringLiteral("Play All"));
    PlayAllButton->installEventFilter(new PlayingGlow(PlayAllButton));
    auto* videoPlace = new QWidget(ToolBar);
    videoPlace->setObjectName(QStringLiteral("VideoDock"));
    videoPlace->setFixedSize(88, kButtonHeight);
    ToolBar->addWidget(videoPlace)->setVisible(false);
    auto* zoom = new QWidget(ToolBar);
    zoom->setObjectName(QStringLiteral("ZoomButtons"));
    zoom->setFixedSize(3 * 40, kButtonHeight);
    auto* zoomRow = new QHBoxLayout(zoom);
    zoomRow->setContentsMargins(0, 0, 0, 0);
    zoomRow->setSpacing(0);
    for (auto [action, caption] :
         {std::pair{"ActionViewZoomIn", "In"}, std::pair{"ActionViewZoomOut", "Out"},
          std::pair{"ActionViewAll", "All"}}) {
        QToolButton* b = button(zoom, action, caption, 40);
        b->setProperty("tinted", false); // on the bar itself, not in a tinted group
        zoomRow->addWidget(b);
    }
    new ZoomButtonsPlace(ToolBar, zoom);
}

void TCMMainForm::VolumeChange(int value) {
    // The project volume is part of the project file, so a change is an unsaved edit.
    if (!Edits::SetMasterVolume((150 - value) / 100.0)) return;
    SetModified(true);
    ChangeFlags |= ChangeModified;
}

void TCMMainForm::StartTips() {
    if (UsageCount >= 15) {
        delete TipAdd;
        TipAdd = nullptr;
        delete TipEffect;
        TipEffect = nullptr;
        return;
    }
    // Each step waits, then fades the tip to the next opacity; once its last fade has ended the
    // tip is deleted, so that nothing of it is drawn (or read out by a screen reader)
    // afterwards.
    struct Fade {
        int waitMs;
        double to;
        int durationMs;
    };
    auto show = [](QWidget* w, double from, std::initializer_list<Fade> fades) {
        auto* tip = static_cast<TFadingTip*>(w);
        tip->SetOpacity(from);
        auto* steps = new QSequentialAnimationGroup(tip);
        for (const Fade& f : fades) {
            steps->addPause(f.waitMs);
            auto* fade = new QVariantAnimation(steps);
            fade->setStartValue(from);
            fade->setEndValue(f.to);
            fade->setDuration(f.durationMs);
            QObject::connect(fade, &QVariantAnimation::valueChanged, tip,
                             [tip](const QVariant& v) { tip->SetOpacity(v.toDouble()); });
            steps->addAnimation(fade);
            from = f.to;
        }
        QObject::connect(steps, &QAbstractAnimation::finished, tip, &QObject::deleteLater);
        steps->start();
    };
    // The add tip fades out after 3 s; the effect tip fades in after 3 s and out again 3.5 s
    // later.
    show(TipAdd, 1.0, {{3000, 0.0, 1000}});
    show(TipEffect, 0.0, {{3000, 1.0, 1000}, {3500, 0.0, 1500}});
    connect(TipAdd, &QObject::destroyed, this, [this] { TipAdd = nullptr; });
    connect(TipEffect, &QObject::destroyed, this, [this] { TipEffect = nullptr; });
}

void TCMMainForm::RefreshToolPictures() {
    // Pictures on the bar follow the scheme's text colour; those in the tinted groups keep dark
    // ink, their background stays light.
    const QColor ink = QApplication::palette().color(QPalette::ButtonText);
    for (QToolButton* b : ToolBar->findChildren<QToolButton*>()) {
        const QString picture = b->property("picture").toString();
        if (picture.isEmpty()) continue;
        const bool tinted = b->property("tinted").toBool();
        b->setIcon(tinted ? ToolIcon(picture)
                          : ToolIcon(picture, ink.lightness() > 128 ? ink : QColor(40, 44, 52)));
        if (tinted) {
            // Dark captions on the light tint whatever the scheme (a dark scheme's light text
            // would vanish there); disabled ones grey.
            QPalette palette = b->palette();
            for (auto group : {QPalette::Active, QPalette::Inactive})
                palette.setColor(group, QPalette::ButtonText, QColor(24, 28, 34));
            palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(128, 128, 120));
            b->setPalette(palette);
        }
    }
}
