// The effect editor's frame, its effect list and its settings tree with value editing.
#include "effects/ui/effectform.h"

#include "effects/effectlist.h"
#include "platform/ui/floatcontrols.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/paintbox.h"
#include "platform/ui/widgetkit.h"
#include "project/edits/points.h"
#include "project/section.h"
#include "project/ticks.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace {

// A setting's caption with, for a numeric setting, its legend line along the bottom: a 2 px
// line in the colour and dash of the setting's curve, under the caption's text.
class LegendLabel final : public QLabel {
public:
    explicit LegendLabel(QWidget* parent) : QLabel(parent) {}
    // Off until AddParameterRow gives the label a curve style, so list settings have no line.
    bool legend = false;
    QColor colour;
    Qt::PenStyle dash = Qt::SolidLine;

protected:
    void paintEvent(QPaintEvent* event) override {
        QLabel::paintEvent(event);
        if (!legend) return;
        const int textWidth = fontMetrics().horizontalAdvance(text());
        const QRect area = contentsRect();
        // The caption is right-aligned, so its line runs from the right edge back by the text's
        // width. With contents from 0 to 99 and 40 px of text it starts at 59; text wider than the
        // label is cut at the left edge. QRect::right() is the last pixel inside, hence the + 1
        // when drawing.
        const int right = area.right(), left = std::max(area.left(), right - textWidth);
        QPainter p(this);
        QPen pen(colour, 2, dash, Qt::FlatCap);
        p.setPen(pen);
        p.drawLine(QPointF(left, area.bottom()), QPointF(right + 1, area.bottom()));
    }
};

// A white veil that fills its parent and pulses between opacity 0.5 and 0.8, half a second
// each way, while it is shown; it takes no input.
class PulsingVeil final : public QWidget {
public:
    explicit PulsingVeil(QWidget* parent) : QWidget(parent), pulse_(this) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(parent->rect());
        // The veil lies in no layout, so it watches its parent and copies each new size itself.
        parent->installEventFilter(this);
        pulse_.setStartValue(0.5);
        pulse_.setKeyValueAt(0.5, 0.8);
        pulse_.setEndValue(0.5);
        pulse_.setDuration(1000);
        pulse_.setLoopCount(-1);
        connect(&pulse_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            opacity_ = v.toDouble();
            update();
        });
    }
    [[nodiscard]] double Opacity() const noexcept { return opacity_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        // The event is only observed; returning true would keep the resize from the graph, which
        // places its point handles on it.
        return false;
    }
    // The animation runs only while the veil is visible, so a hidden veil causes no repaints.
    void showEvent(QShowEvent*) override { pulse_.start(); }
    void hideEvent(QHideEvent*) override { pulse_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setOpacity(opacity_);
        p.fillRect(rect(), Qt::white);
    }

private:
    QVariantAnimation pulse_;
    // Used for painting until the animation reports its first value.
    double opacity_ = 0.7;
};

// The settings list as a screen reader sees it: a list of its rows (each row names its setting
// and holds its editors), since a tree's own interface shows only its items, never the editors
// placed in them; it takes the focus, so it reads as the list it is, not as a panel.
// The graph, which takes the focus and the keys that edit its points, is a canvas.
QAccessibleInterface* SettingsAccessible(const QString& key, QObject* object) {
    // Qt calls this for any object it needs an interface for, naming the object's class and then
    // its base classes. Null means "not mine" and leaves the object to Qt's other factories.
    if (!object) return nullptr;
    QAccessible::Role role;
    if (key == QLatin1String("QTreeWidget") && object->objectName() == QLatin1String("Settings"))
        role = QAccessible::List;
    else if (key == QLatin1String("QWidget") && object->objectName() == QLatin1String("Graph"))
        role = QAccessible::Canvas;
    else
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    // The class and object names could occur elsewhere in the application, so the widget must also
    // sit somewhere inside an effect form.
    for (QWidget* w = widget->parentWidget(); w; w = w->parentWidget())
        if (dynamic_cast<TEffectForm*>(w)) return new QAccessibleWidget(widget, role);
    return nullptr;
}

// Makes `button` trigger `action`: the button shows its own symbol as the action's short text
// and keeps its own name for screen readers; the hint stays the action's.
QToolButton* BindButton(QToolButton* button, QAction* action) {
    // Both are read first because setDefaultAction replaces the button's text and hint with the
    // action's. The symbol survives as the action's icon text, which a tool button prefers to the
    // full text.
    const QString text = button->text(), name = button->accessibleName();
    action->setIconText(text);
    button->setDefaultAction(action);
    button->setAccessibleName(name);
    return button;
}

} // namespace

PointHandle::~PointHandle() {
    // The point keeps a pointer back to its handle, which SetParameterValue follows. Clearing it
    // here prevents a dangling pointer, and it is why handles must be destroyed before the effects
    // that own the points.
    if (GetValue()) GetValue()->point = nullptr;
}

unsigned CurveColour(int n) noexcept {
    static constexpr unsigned colours[8] = {0xFFFFFFFF, 0xFFFF0000, 0xFFFFA500, 0xFFFFFF00,
                                            0xFF00FF00, 0xFF00FFFF, 0xFF0000FF, 0xFF800080};
    // The double modulo keeps the index within 0 to 7 for negative numbers too: 9 gives 1, and -1
    // gives -1 + 8 = 7.
    return colours[((n % 8) + 8) % 8];
}

Qt::PenStyle CurveDash(int n) noexcept {
    static constexpr Qt::PenStyle dashes[4] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine,
                                               Qt::DashDotLine};
    // The dash changes after each full round of the eight colours: curves 0 to 7 are solid, 8 to
    // 15 dashed. Colour and dash together give 32 different looks, and curve 32 looks like curve 0
    // again.
    return dashes[((n / 8) % 4 + 4) % 4];
}

void SetupParameterSpinBox(Param::Parameter& parameter, TFloatSpinBox& box, std::wstring& caption) {
    const double mn = parameter.GetNumber(Param::InfoMinimum);
    const double mx = parameter.GetNumber(Param::InfoMaximum);
    const std::wstring unit = parameter.GetText(Param::InfoUnit);
    // The caption goes in and out: an empty one takes the parameter's name, then the unit is
    // added, so "Gain" with the unit "dB" becomes "Gain (dB)". A second call with the same string
    // would add the unit twice.
    if (caption.empty()) caption = parameter.Name();
    if (!unit.empty()) caption += L" (" + unit + L")";
    // The range must be in place before a value is set, so callers set the value after this call.
    box.Setup(mn, mx, static_cast<int>(parameter.GetNumber(Param::InfoDigits)),
              parameter.GetNumber(Param::InfoStep));
    box.setAccessibleName(QString::fromStdWString(caption));
}

// ---------------------------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------------------------

TEffectForm::TEffectForm(QWidget* owner, const Fx::EffectsInterface& effects) : TBaseForm(owner) {
    // The static's initialiser runs once per process, so opening more editors does not install the
    // factory again. It comes before BuildLayout so that the factory is there when the settings
    // list and the graph are made.
    static const bool settingsAccessible = [] {
        QAccessible::installFactory(SettingsAccessible);
        return true;
    }();
    (void)settingsAccessible;
    // May be null; SectionFrom and SectionTo then both give 0, and the time controls get the range
    // 0 to 0.
    EditedSection = Fx::FindSectionOf(effects);
    setWindowTitle(QStringLiteral("Effects"));
    SetHelpKey(QStringLiteral("EffectEditorAudio.html"));
    // The actions must come first: BuildLayout binds its buttons and the point menu to them.
    BuildActions();
    BuildLayout();
    resize(740, 631);

    // Time controls over the section's source range: the boxes first, as the bar's new value
    // goes into the Time box (and from there into the time beside it).
    const double from = SectionFrom(), to = SectionTo();
    for (TFloatSpinBox* box : {Time, Start, Finish})
        box->Setup(from, to, 3, 0.01);
    TimeBar->SetRange(from, to, 0.01);
    RangeClip[0] = from;
    RangeClip[1] = to;

    ActionAdd->setEnabled(true);
    // The stored default is clamped to 0 to 3, so a value outside that range still picks one of
    // the entries.
    PointDefaultAnchor->setCurrentIndex(std::clamp(Param::DefaultAnchor.load(), 0, 3));
    PointDefaultCurve->setChecked(Param::DefaultCurve.load() == 1);
    PointDefaultLine->setChecked(Param::DefaultCurve.load() == 0);
    ShowEffect();
    // The empty state above hides the veil; it stays over the graph until an effect is shown.
    Hilight->show();
    UpdateActions();
}

TEffectForm::~TEffectForm() {
    // Deleted while shown, the form hides in QWidget's destructor: the Start and Finish boxes'
    // editingFinished, and the boxes' typed values, must not reach it then.
    DetachControls(this);
    // Handles first: they point into the effects' points.
    SelectedPoint = nullptr;
    PointHandles.clear();
    EffectList.clear();
}

void TEffectForm::BuildActions() {
    ActionAdd =
        MakeAction(this, "ActionAdd", QStringLiteral("Add"), QStringLiteral("Adds an effect"));
    ActionRemove = MakeAction(this, "ActionRemove", QStringLiteral("Remove"),
                              QStringLiteral("Removes the selected effect"));
    ActionUp = MakeAction(this, "ActionUp", QStringLiteral("Up"),
                          QStringLiteral("Moves the selected effect up in the list"));
    ActionDown = MakeAction(this, "ActionDown", QStringLiteral("Down"),
                            QStringLiteral("Moves the selected effect down in the list"));
    ActionFunction = MakeAction(this, "ActionFunction", QStringLiteral("f(x)..."),
                                QStringLiteral("Generates a shape for the setting"));
    ActionPresetAdd = MakeAction(this, "ActionPresetAdd", QStringLiteral("Add Preset"),
                                 QStringLiteral("Adds a new preset"));
    ActionPresetRemove = MakeAction(this, "ActionPresetRemove", QStringLiteral("Remove Preset"),
                                    QStringLiteral("Removes the selected preset"));
    ActionPointDelete = MakeAction(this, "ActionPointDelete", QStringLiteral("Delete Point"), {});
    ActionPointAllCopy =
        MakeAction(this, "ActionPointAllCopy", QStringLiteral("Copy All Points At This Time"), {});
    ActionPointAllCut =
        MakeAction(this, "ActionPointAllCut", QStringLiteral("Cut All Points At This Time"), {});
    ActionPointAllPaste = MakeAction(this, "ActionPointAllPaste",
                                     QStringLiteral("Paste All Points At This Time"), {});
    ActionPointAllCreate = MakeAction(this, "ActionPointAllCreate",
                                      QStringLiteral("Create All Points At This Time"), {});
    // The dialogs open from the event loop, so a screen reader's "press" returns at once.
    connect(ActionAdd, &QAction::triggered, this,
            [this] { QTimer::singleShot(0, this, [this] { Add(); }); });
    connect(ActionRemove, &QAction::triggered, this, [this] { Remove(); });
    connect(ActionUp, &QAction::triggered, this, [this] { Up(); });
    connect(ActionDown, &QAction::triggered, this, [this] { Down(); });
    connect(ActionFunction, &QAction::triggered, this, [this] { Function(); });
    connect(ActionPresetAdd, &QAction::triggered, this,
            [this] { QTimer::singleShot(0, this, [this] { PresetAdd(); }); });
    connect(ActionPresetRemove, &QAction::triggered, this, [this] { PresetRemove(); });
    connect(ActionPointDelete, &QAction::triggered, this, [this] { PointDelete(); });
    connect(ActionPointAllCopy, &QAction::triggered, this, [this] { PointCopyAll(); });
    connect(ActionPointAllCut, &QAction::triggered, this, [this] { PointCutAll(); });
    connect(ActionPointAllPaste, &QAction::triggered, this, [this] { PointPasteAll(); });
    connect(ActionPointAllCreate, &QAction::triggered, this, [this] { PointCreateAll(); });
}

void TEffectForm::BuildLayout() {
    auto* outer = new QVBoxLayout(Body());
    outer->setContentsMargins(0, 0, 0, 0);
    Splitter = new QSplitter(Qt::Vertical, Body());
    Splitter->setObjectName(QStringLiteral("Splitter"));
    Splitter->setChildrenCollapsible(false);
    outer->addWidget(Splitter);

    // ---- Top: effect list and settings ----
    LDetails = new QWidget(Splitter);
    LDetails->setObjectName(QStringLiteral("LDetails"));
    LDetails->setMinimumHeight(140);
    auto* details = new QHBoxLayout(LDetails);
    details->setContentsMargins(5, 5, 5, 5);

    LAdd = new QWidget(LDetails);
    LAdd->setObjectName(QStringLiteral("LAdd"));
    LAdd->setFixedWidth(181);
    auto* addColumn = new QVBoxLayout(LAdd);
    addColumn->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QWidget(LAdd);
    bar->setObjectName(QStringLiteral("EffectButons"));
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(0, 0, 0, 0);
    barRow->addWidget(MakeLabel(bar, nullptr, QStringLiteral("Effects:")));
    barRow->addStretch(1);
    ButtonAdd = MakeToolButton(bar, "ButtonAdd", QStringLiteral("+"), QStringLiteral("Add effect"),
                               ToolFlat);
    ButtonUp = MakeToolButton(bar, "ButtonUp", QStringLiteral("\u25B2"), QStringLiteral("Move up"),
                              ToolFlat);
    ButtonDown = MakeToolButton(bar, "ButtonDown", QStringLiteral("\u25BC"),
                                QStringLiteral("Move down"), ToolFlat);
    ButtonRemove = MakeToolButton(bar, "ButtonRemove", QStringLiteral("\u2212"),
                                  QStringLiteral("Remove effect"), ToolFlat);
    // This is also the buttons' order from left to right, since each is added to the bar as it is
    // bound.
    const std::pair<QToolButton*, QAction*> bound[] = {{ButtonAdd, ActionAdd},
                                                       {ButtonUp, ActionUp},
                                                       {ButtonDown, ActionDown},
                                                       {ButtonRemove, ActionRemove}};
    for (auto [button, action] : bound)
        barRow->addWidget(BindButton(button, action));
    addColumn->addWidget(bar);
    EffectsBox = new QListWidget(LAdd);
    EffectsBox->setObjectName(QStringLiteral("EffectsBox"));
    EffectsBox->setAccessibleName(QStringLiteral("Effects"));
    EffectsBox->setContextMenuPolicy(Qt::CustomContextMenu);
    addColumn->addWidget(EffectsBox, 1);
    MenuEffectsBox = new QMenu(this);
    MenuEffectsBox->setObjectName(QStringLiteral("MenuEffectsBox"));
    // Both entries act on the current row, not on the position clicked, through SelectedIndex.
    connect(MenuEffectsBox->addAction(QStringLiteral("Copy")), &QAction::triggered, this,
            [this] { Copy(); });
    connect(MenuEffectsBox->addAction(QStringLiteral("Delete")), &QAction::triggered, this,
            [this] { RemoveEffect(); });
    connect(EffectsBox, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { MenuEffectsBox->popup(EffectsBox->mapToGlobal(p)); });
    // Any change of the current row rebuilds the settings, even one made in code. Methods that
    // briefly have the rows and EffectList out of step therefore block the list's signals.
    connect(EffectsBox, &QListWidget::currentRowChanged, this, [this](int) { EffectsBoxChange(); });
    // Qt sends this for any change to an item's data, including the tag that SettingsBoxChange
    // stores; the handler sorts out real check box changes.
    connect(EffectsBox, &QListWidget::itemChanged, this,
            [this](QListWidgetItem* item) { EffectsBoxCheckChange(item); });
    connect(EffectsBox, &QListWidget::itemPressed, this, [this](QListWidgetItem*) {});
    // A click into the empty list adds an effect.
    EffectsBox->viewport()->installEventFilter(this);
    connect(EffectsBox->model(), &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex&, int from, int, const QModelIndex&, int to) {
                // Qt reports the row before which the item lands, counted while the item is still
                // in its old place. Dragging row 0 below row 2 reports 3, and the final row is 3 -
                // 1 = 2; when moving up the number already is the final row.
                EffectsBoxMoved(from, to > from ? to - 1 : to);
            });
    details->addWidget(LAdd);

    SettingsPane = new QWidget(LDetails);
    SettingsPane->setObjectName(QStringLiteral("SettingsPane"));
    auto* setColumn = new QVBoxLayout(SettingsPane);
    setColumn->setContentsMargins(5, 0, 0, 0);
    auto* lsh = new QWidget(SettingsPane);
    lsh->setObjectName(QStringLiteral("LSH"));
    auto* lshRow = new QHBoxLayout(lsh);
    lshRow->setContentsMargins(0, 0, 0, 0);
    lshRow->addWidget(MakeLabel(lsh, nullptr, QStringLiteral("Settings:")));
    ButtonCopy = MakeToolButton(lsh, "ButtonCopy", QStringLiteral("Copy"),
                                QStringLiteral("Copy All Points At This Time"), ToolFlat);
    ButtonPaste = MakeToolButton(lsh, "ButtonPaste", QStringLiteral("Paste"),
                                 QStringLiteral("Paste All Points At This Time"), ToolFlat);
    ButtonCopy->hide();
    ButtonPaste->hide();
    connect(ButtonCopy, &QToolButton::clicked, this, [this] { PointCopyAll(); });
    connect(ButtonPaste, &QToolButton::clicked, this, [this] { PointPasteAll(); });
    lshRow->addWidget(ButtonCopy);
    lshRow->addWidget(ButtonPaste);
    lshRow->addStretch(1);
    Presets = new QWidget(lsh);
    Presets->setObjectName(QStringLiteral("Presets"));
    Presets->setFixedWidth(296);
    auto* presetsRow = new QHBoxLayout(Presets);
    presetsRow->setContentsMargins(0, 0, 0, 0);
    presetsRow->setSpacing(5);
    PresetsList = MakeComboBox(Presets, "PresetsList", {}, QStringLiteral("Presets"));
    // A list box reads its choice as its name: a hidden label tells a screen reader what it is.
    MakeLabel(Presets, nullptr, QStringLiteral("Presets"), PresetsList)->hide();
    PresetsList->setFixedWidth(236);
    PresetsList->setMaxVisibleItems(25);
    // Fires for changes made in code too, so ShowEffect blocks this signal while it refills the
    // list.
    connect(PresetsList, &QComboBox::currentIndexChanged, this, [this](int) { PresetChange(); });
    presetsRow->addWidget(PresetsList);
    ButtonAddPreset = MakeToolButton(Presets, "ButtonAddPreset", QStringLiteral("+"),
                                     QStringLiteral("Add preset"), ToolFlat);
    ButtonRemovePreset = MakeToolButton(Presets, "ButtonRemovePreset", QStringLiteral("\u2212"),
                                        QStringLiteral("Remove preset"), ToolFlat);
    for (auto [button, action] :
         {std::pair{ButtonAddPreset, ActionPresetAdd}, {ButtonRemovePreset, ActionPresetRemove}}) {
        BindButton(button, action)->setFixedWidth(25);
        presetsRow->addWidget(button);
    }
    lshRow->addWidget(Presets);
    setColumn->addWidget(lsh);
    Settings = new QTreeWidget(SettingsPane);
    Settings->setObjectName(QStringLiteral("Settings"));
    // A screen reader may have met the list before it had its name and so read it as a plain
    // tree: it meets it afresh, as the list of rows SettingsAccessible makes.
    if (QAccessibleInterface* early = QAccessible::queryAccessibleInterface(Settings);
        early && early->role() != QAccessible::List)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(early));
    Settings->setAccessibleName(QStringLiteral("Settings"));
    Settings->setHeaderHidden(true);
    Settings->setColumnCount(1);
    Settings->setIndentation(12);
    // Rows differ in height: 30 px inside a group, 28 px outside.
    Settings->setUniformRowHeights(false);
    // Selecting a row is what makes its setting the current one; the editors in the rows rely on
    // this and select their row before they write a value.
    connect(Settings, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem*, QTreeWidgetItem*) { SettingsBoxChange(); });
    setColumn->addWidget(Settings, 1);
    details->addWidget(SettingsPane, 1);

    // ---- Bottom: time, range bar, graph, point bar ----
    GraphPane = new QWidget(Splitter);
    GraphPane->setObjectName(QStringLiteral("GraphPane"));
    auto* var = new QVBoxLayout(GraphPane);
    var->setContentsMargins(5, 0, 5, 0);
    var->setSpacing(0);
    BuildTimeArea(GraphPane);

    GraphBorder = new QFrame(GraphPane);
    GraphBorder->setObjectName(QStringLiteral("GraphBorder"));
    GraphBorder->setStyleSheet(QStringLiteral(
        "#GraphBorder { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #666666, "
        "stop:1 #373737); }"));
    auto* border = new QGridLayout(GraphBorder);
    border->setContentsMargins(5, 5, 5, 5);
    Graph = new TPaintBox(GraphBorder);
    Graph->setObjectName(QStringLiteral("Graph"));
    Graph->setAccessibleName(QStringLiteral("Graph"));
    Graph->setAccessibleDescription(QStringLiteral(
        "Click to add a point; Delete removes the selected point; Tab moves to the point bar"));
    Graph->setFocusPolicy(Qt::StrongFocus);
    Graph->installEventFilter(this); // its keyboard focus mark
    // Tracked so that a point's handle shows the cross cursor under the pointer.
    Graph->setMouseTracking(true);
    Graph->setMinimumHeight(60);
    Graph->setContextMenuPolicy(Qt::PreventContextMenu);
    Graph->onPaint = [this](QPainter& p) { GraphPaint(p); };
    Graph->onMouseDown = [this](QMouseEvent* e) {
        GraphMouseDown(e->button(), e->modifiers(), e->position());
    };
    Graph->onMouseMove = [this](QMouseEvent* e) { GraphMouseMove(e->modifiers(), e->position()); };
    Graph->onMouseUp = [this](QMouseEvent*) { GraphMouseUp(); };
    // Handles store their position in pixels, so every new graph size needs them placed again from
    // their points.
    Graph->onResize = [this] { PlacePointHandles(); };
    // Returns true when the key was used. Delete and the arrows count only while a point is
    // selected; otherwise they are handed on.
    Graph->onKey = [this](QKeyEvent* e) {
        if (e->key() == Qt::Key_Delete && SelectedPoint) {
            PointDelete();
            return true;
        }
        if (e->key() == Qt::Key_N && e->modifiers() == Qt::NoModifier) {
            PointNextClick();
            return true;
        }
        // Arrows move the selected point by a pixel (value up and down, time left and right),
        // as a drag would.
        const int k = e->key();
        if (SelectedPoint && CurrentParameter &&
            (k == Qt::Key_Up || k == Qt::Key_Down || k == Qt::Key_Left || k == Qt::Key_Right)) {
            // Pixels count downwards, so Up subtracts from y: a point at (40, 25) goes to (40,
            // 24), and Right takes it to (41, 25).
            QPointF to = SelectedPoint->Position;
            to += QPointF(k == Qt::Key_Left    ? -1
                          : k == Qt::Key_Right ? 1
                                               : 0,
                          k == Qt::Key_Up     ? -1
                          : k == Qt::Key_Down ? 1
                                              : 0);
            // PointTrack gets a modifier chosen by the arrow, Ctrl for a vertical and Shift for a
            // horizontal step, in place of the modifiers really held down.
            const Qt::KeyboardModifiers only =
                k == Qt::Key_Up || k == Qt::Key_Down ? Qt::ControlModifier : Qt::ShiftModifier;
            PointTrack(SelectedPoint, to, to, only);
            return true;
        }
        return false;
    };
    border->addWidget(Graph, 0, 0);
    // A child of the graph, so it covers it exactly; as it is transparent to the mouse, clicks
    // still reach the graph below.
    Hilight = new PulsingVeil(Graph);
    Hilight->setObjectName(QStringLiteral("Hilight"));
    TextSetting = new QLabel(GraphBorder);
    TextSetting->setObjectName(QStringLiteral("TextSetting"));
    TextSetting->setStyleSheet(QStringLiteral("color: yellow; background: transparent;"));
    TextSetting->setAttribute(Qt::WA_TransparentForMouseEvents);
    TextSetting->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    TextSetting->setContentsMargins(8, 6, 0, 0);
    // Put in the same grid cell as the graph, so the caption lies over it instead of taking space;
    // the mouse passes through it.
    border->addWidget(TextSetting, 0, 0);
    var->addSpacing(5);
    var->addWidget(GraphBorder, 1);
    MenuPoint = new QMenu(this);
    MenuPoint->setObjectName(QStringLiteral("MenuPoint"));
    for (QAction* a : {ActionPointDelete, ActionPointAllCopy, ActionPointAllCut,
                       ActionPointAllPaste, ActionPointAllCreate})
        MenuPoint->addAction(a);
    BuildPointBar(GraphPane);
    // The list and settings keep their 296 px; the graph takes every resize.
    Splitter->addWidget(LDetails);
    Splitter->addWidget(GraphPane);
    // Stretch factor 0 keeps the upper pane's height when the window grows, and 1 gives all of the
    // extra height to the graph.
    Splitter->setStretchFactor(0, 0);
    Splitter->setStretchFactor(1, 1);
    Splitter->setSizes({296, 280});

    Tip = new QLabel(ButtonRow());
    Tip->setObjectName(QStringLiteral("Tip"));
    Tip->setContentsMargins(5, 0, 0, 0);
    // Placed before the buttons with stretch 1, the tip takes the free width. If the row's layout
    // is not a box layout, the label is merely not inserted.
    if (auto* row = qobject_cast<QBoxLayout*>(ButtonRow()->layout())) row->insertWidget(0, Tip, 1);
}

int TEffectForm::Run() {
    return exec();
}

std::wstring TEffectForm::Caption() const {
    return windowTitle().toStdWString();
}

std::vector<std::unique_ptr<Fx::Effect>> TEffectForm::TakeEffects() {
    // Handles, the current pointers and Rows all point into the effects, so they are dropped
    // before ownership passes to the caller. EffectList is empty afterwards, so SelectedIndex
    // gives -1 whatever rows the list box still shows.
    HidePointHandles();
    CurrentParameter = nullptr;
    CurrentEffect = nullptr;
    Rows.clear();
    std::vector<std::unique_ptr<Fx::Effect>> out;
    out.swap(EffectList);
    return out;
}

double TEffectForm::SectionFrom() const {
    // Without a section the range starts at 0, and SectionTo ends it at 0 as well.
    return EditedSection ? TicksToSecondsFloat(EditedSection->From()) : 0.0;
}
double TEffectForm::SectionTo() const {
    return EditedSection ? TicksToSecondsFloat(EditedSection->To()) : 0.0;
}

double TEffectForm::EditingTime() const {
    // The time bar, not the Time box, holds the editing time; code that moves the time must move
    // the bar.
    return TimeBar->Value();
}

bool TEffectForm::IsNumeric(const Param::Parameter& p) const {
    // The kind is told by the type name's text. A parameter that is neither "Variable" nor "List"
    // gets a row with a caption but no editor.
    return p.TypeName() == L"Variable";
}
bool TEffectForm::IsList(const Param::Parameter& p) const {
    return p.TypeName() == L"List";
}

void TEffectForm::Repaint() {
    Graph->update();
    TimeRange->update();
}

// ---------------------------------------------------------------------------------------------
// Close query
// ---------------------------------------------------------------------------------------------

bool TEffectForm::FormCloseQuery(int& result) {
    // Returns whether the form may close and can change the result. OK or an unchanged list closes
    // without a question. Yes turns a cancel into OK so the edits are kept, No leaves the cancel
    // as it is, and any other answer keeps the form open.
    if (result == kResultOk || !Changed) return true;
    switch (AskYesNoCancel(L"Effects have been changed.\nSave changes?")) {
    case MsgResult::Yes:
        result = kResultOk;
        return true;
    case MsgResult::No:
        return true;
    default:
        return false;
    }
}

void TEffectForm::reject() {
    int result = kResultCancel;
    if (!FormCloseQuery(result)) return;
    // Ends with done() rather than the base's reject(), since the answer Yes may have turned the
    // result into OK.
    done(result);
}

void TEffectForm::closeEvent(QCloseEvent* event) {
    int result = kResultCancel;
    if (!FormCloseQuery(result)) {
        // An ignored close event leaves the window open with its edits intact.
        event->ignore();
        return;
    }
    event->accept();
    done(result);
}

// ---------------------------------------------------------------------------------------------
// Effect list
// ---------------------------------------------------------------------------------------------

void TEffectForm::LoadEffects(const Fx::EffectList& list) {
    // With nothing to load, the list box keeps what it shows for an empty list.
    if (list.Count() > 0) EffectsBox->clear();
    for (const auto& e : list.Effects()) {
        // The form edits clones, so the given list is not touched when the user cancels. An effect
        // that cannot be cloned gets neither an entry nor a row, which keeps row numbers and
        // EffectList indexes equal.
        std::unique_ptr<Fx::Effect> clone = e->Clone();
        if (!clone) continue;
        EffectList.push_back(std::move(clone));
        AppendEffectToList(EffectList.back().get());
    }
}

void TEffectForm::AppendEffectToList(Fx::Effect* effect) {
    auto* item = new QListWidgetItem(QString::fromStdWString(effect->Name()));
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable |
                   Qt::ItemIsDragEnabled);
    item->setData(Qt::UserRole, 0); // the tag: the effect's last selected setting
    {
        // The check box is set up from the effect, so nothing here may reach the handlers as a
        // change by the user.
        const QSignalBlocker block(EffectsBox);
        item->setCheckState(effect->Enabled ? Qt::Checked : Qt::Unchecked);
        EffectsBox->addItem(item);
    }
    // Dragging makes sense only with two rows or more; RemoveEffect turns it off again.
    const bool drag = EffectsBox->count() > 1;
    EffectsBox->setDragDropMode(drag ? QAbstractItemView::InternalMove
                                     : QAbstractItemView::NoDragDrop);
    // Done with signals on: the change of row runs EffectsBoxChange, which shows the new effect.
    // The effect must therefore already be the last entry of EffectList when this method is
    // called, as ShowEffect looks it up by row.
    EffectsBox->setCurrentRow(EffectsBox->count() - 1);
    UpdateActions();
}

int TEffectForm::SelectedIndex() const {
    const int i = EffectsBox->currentRow();
    // A row without a matching effect counts as no selection, so callers can index EffectList with
    // any result that is not -1.
    return i >= 0 && i < static_cast<int>(EffectList.size()) ? i : -1;
}

void TEffectForm::Add() {
    // AddEffect is overridden by the concrete editor and may add nothing, for instance when its
    // dialog is cancelled; the actions are refreshed either way.
    AddEffect();
    UpdateActions();
}

void TEffectForm::Remove() {
    RemoveEffect();
}

void TEffectForm::RemoveEffect() {
    const int i = SelectedIndex();
    if (i < 0 || !CurrentEffect) return;
    Changed = true;
    // Handles go first, as they point into the points of the effect that is about to be destroyed.
    HidePointHandles();
    ParameterSelected(nullptr);
    // The effect is taken out of the list but lives on in this local until its row and the
    // pointers to it are gone; removed.reset() then destroys it.
    std::unique_ptr<Fx::Effect> removed = std::move(EffectList[i]);
    EffectList.erase(EffectList.begin() + i);
    CurrentEffect = nullptr;
    CurrentParameter = nullptr;
    Rows.clear();
    {
        // Taking out the row would move the current row and show some effect halfway through. With
        // signals blocked the row is set to -1, so that the selection below counts as a change.
        const QSignalBlocker block(EffectsBox);
        delete EffectsBox->takeItem(i);
        EffectsBox->setCurrentRow(-1);
    }
    removed.reset();
    if (!EffectList.empty()) {
        // The row above takes over: removing row 2 selects 1, and removing row 0 selects the new
        // row 0.
        EffectsBox->setCurrentRow(i > 0 ? i - 1 : 0);
        EffectsBoxChange();
    } else {
        ShowEffect();
        // With no effect left, the range bar spans the full width.
        rangeX_ = 0;
        rangeW_ = TimeRange->width();
        TimeRange->update();
    }
    if (EffectsBox->count() < 2) EffectsBox->setDragDropMode(QAbstractItemView::NoDragDrop);
    UpdateActions();
}

void TEffectForm::Copy() {
    const int i = SelectedIndex();
    if (i < 0) return;
    std::unique_ptr<Fx::Effect> clone = EffectList[i]->Clone();
    // Leaves before ListChanging, so that each ListChanging call here is followed by its
    // ListChanged.
    if (!clone) return;
    ListChanging();
    // The copy goes to the end of the list, not beside its original, because AppendEffectToList
    // adds and selects the last row.
    EffectList.push_back(std::move(clone));
    CurrentEffect = EffectList.back().get();
    AppendEffectToList(CurrentEffect);
    ListChanged();
}

void TEffectForm::EffectsBoxMoved(int from, int to) {
    const int n = static_cast<int>(EffectList.size());
    // Here the row has already moved in the list box and only EffectList must follow. Positions
    // outside the list and moves to the same place are ignored.
    if (from < 0 || from >= n || to < 0 || to >= n || from == to) return;
    ListChanging();
    std::unique_ptr<Fx::Effect> moved = std::move(EffectList[from]);
    EffectList.erase(EffectList.begin() + from);
    // The index counts after the erase, which suits a final row number: moving A from 0 to 2 in A,
    // B, C first leaves B, C, and inserting at 2 gives B, C, A.
    EffectList.insert(EffectList.begin() + to, std::move(moved));
    Changed = true;
    EffectsBox->setCurrentRow(to);
    EffectsBoxChange();
    UpdateActions();
    ListChanged();
}

void TEffectForm::Up() {
    const int i = SelectedIndex();
    // Covers both the first row and no selection (-1).
    if (i <= 0) return;
    ListChanging();
    {
        // Between takeItem and the swap the rows and EffectList disagree, and a row change would
        // show the wrong effect. The model reports this as a removal and an insertion, not as a
        // row move, so EffectsBoxMoved does not swap a second time.
        const QSignalBlocker block(EffectsBox);
        // takeItem hands over the item without deleting it, so its check mark and its remembered
        // setting move along.
        QListWidgetItem* item = EffectsBox->takeItem(i);
        EffectsBox->insertItem(i - 1, item);
        std::swap(EffectList[i], EffectList[i - 1]);
        EffectsBox->setCurrentRow(i - 1);
    }
    Changed = true;
    // Called by hand because the blocked signals did not report the new current row.
    EffectsBoxChange();
    UpdateActions();
    ListChanged();
}

void TEffectForm::Down() {
    const int i = SelectedIndex();
    // The last effect has nowhere to go: with three effects, row 2 stops here.
    if (i < 0 || i >= static_cast<int>(EffectList.size()) - 1) return;
    ListChanging();
    {
        // As in Up, the rows and the effects change places together before a handler can see them.
        const QSignalBlocker block(EffectsBox);
        QListWidgetItem* item = EffectsBox->takeItem(i);
        EffectsBox->insertItem(i + 1, item);
        std::swap(EffectList[i], EffectList[i + 1]);
        EffectsBox->setCurrentRow(i + 1);
    }
    Changed = true;
    EffectsBoxChange();
    UpdateActions();
    ListChanged();
}

void TEffectForm::EffectsBoxChange() {
    ShowEffect();
    UpdateActions();
}

void TEffectForm::EffectsBoxCheckChange(QListWidgetItem* item) {
    const int i = EffectsBox->row(item);
    if (i < 0 || i >= static_cast<int>(EffectList.size())) return;
    const bool on = item->checkState() == Qt::Checked;
    // Item changes that leave the check mark alone, such as a new tag, end here, since Enabled
    // already matches.
    if (EffectList[i]->Enabled == on) return;
    // A check box can be clicked on a row that is not current; that effect is then shown first.
    // ShowEffect copies the check mark into Enabled, so nested item changes return early, and this
    // outer call alone marks the change and reports it.
    if (i != SelectedIndex()) EffectsBox->setCurrentRow(i);
    EffectList[i]->Enabled = on;
    Changed = true;
    EffectEnabledChanged();
}

void TEffectForm::UpdateActions() {
    const int i = SelectedIndex();
    const int n = static_cast<int>(EffectList.size());
    ActionRemove->setEnabled(i >= 0 && CurrentEffect);
    ActionUp->setEnabled(i > 0);
    // The last row cannot move down: with three effects, row 2 fails i < 2.
    ActionDown->setEnabled(i >= 0 && i < n - 1);
    ActionPresetAdd->setEnabled(CurrentEffect != nullptr);
    // Entry 0 is the custom settings line, not a preset, so it cannot be removed.
    ActionPresetRemove->setEnabled(CurrentEffect && PresetsList->currentIndex() > 0);
    ActionPointDelete->setEnabled(SelectedPoint != nullptr);
    ActionPointAllCopy->setEnabled(SelectedPoint != nullptr);
    ActionPointAllCut->setEnabled(SelectedPoint != nullptr);
    ActionPointAllPaste->setEnabled(PointCopyExists());
    ActionPointAllCreate->setEnabled(true);
}

// ---------------------------------------------------------------------------------------------
// Showing an effect
// ---------------------------------------------------------------------------------------------

void TEffectForm::ShowEffect() {
    // Clearing the tree deletes the row widgets, and Rows holds pointers to them, so both are
    // emptied together.
    Settings->clear();
    Rows.clear();
    {
        // Otherwise emptying the box would reach PresetChange as if the user had picked a preset.
        const QSignalBlocker block(PresetsList);
        PresetsList->clear();
    }
    Presets->setEnabled(false);
    const int index = SelectedIndex();
    if (index < 0 || EffectList.empty()) {
        // Without an effect everything that points into one is cleared and the graph and time
        // controls are disabled, so later calls find null pointers instead of old ones.
        HidePointHandles();
        GraphBorder->setEnabled(false);
        TimeRange->setEnabled(false);
        TimeArea->setEnabled(false);
        Hilight->hide();
        valueLineVisible_ = false;
        CurrentEffect = nullptr;
        CurrentParameter = nullptr;
        TextSetting->clear();
        Repaint();
        UpdateActions();
        return;
    }
    CurrentEffect = EffectList[index].get();
    {
        const QSignalBlocker block(PresetsList);
        // Always entry 0, so the presets start at 1; UpdateActions relies on that.
        PresetsList->addItem(QStringLiteral(" Custom settings..."));
        QFont italic = PresetsList->font();
        italic.setItalic(true);
        PresetsList->setItemData(0, italic, Qt::FontRole);
        for (const std::wstring& name : CurrentEffect->PresetNames())
            PresetsList->addItem(QString::fromStdWString(name));
    }
    HidePointHandles();
    CurrentParameter = nullptr;
    QListWidgetItem* listItem = EffectsBox->item(index);
    // The row's check mark decides: it is copied into the effect each time the effect is shown.
    CurrentEffect->Enabled = listItem->checkState() == Qt::Checked;

    // The boxes and anchor lists are about to be set from the effect; the guards mark these
    // changes as not made by the user.
    Guards |= GuardTime | GuardRange | GuardAnchors;
    const double from = SectionFrom(), to = SectionTo();
    // The effect's window is cut to the section and written back to the effect: in a section from
    // 5 to 20 s, a window from 3 to 25 s becomes 5 to 20.
    const double start = std::max(CurrentEffect->Start(), from);
    const double finish = std::min(CurrentEffect->Finish(), to);
    CurrentEffect->SetWindow(start, finish);
    Start->SetValueQuietly(start);
    Finish->SetValueQuietly(finish);
    StartAnchor->setCurrentIndex(std::clamp(CurrentEffect->AnchorStart, 0, 2));
    FinishAnchor->setCurrentIndex(std::clamp(CurrentEffect->AnchorFinish, 0, 2));
    // The guards are lifted in steps: the time guard stays on while the range bar is placed and
    // goes before the cursor is.
    Guards &= ~(GuardAnchors | GuardRange);
    PlaceRangeBar();
    Guards &= ~GuardTime;
    PlaceCursor();

    // Settings rows, grouped under headers.
    QTreeWidgetItem* parent = nullptr;
    std::wstring g0;
    int numeric = 0;
    for (int i = 0; i < CurrentEffect->ParameterCount(); ++i) {
        Param::Parameter& p = *CurrentEffect->GetParameter(i);
        const std::wstring g = p.GetText(Param::InfoGroup);
        // A header is made whenever the group name differs from the previous parameter's, so
        // parameters of a group must be neighbours; a name that comes back later gets a second
        // header. The groups "", "A", "A", "B" give one plain row, header A with two rows and
        // header B with one.
        if (g != g0) {
            g0 = g;
            parent = g.empty() ? nullptr : AddGroupHeader(p, i);
        }
        // Only numeric settings count up the curve style; others get -1 and use up no colour.
        // Numeric, list, numeric gives 0, -1, 1.
        AddParameterRow(parent, p, i, IsNumeric(p) ? numeric++ : -1, parent != nullptr);
    }
    // The rows' editors come right after the settings list in the Tab order, in the rows' order
    // (they are made after the controls below the list).
    QWidget* previous = Settings;
    for (int i = 0; i < CurrentEffect->ParameterCount(); ++i) {
        const auto it = Rows.find(CurrentEffect->GetParameter(i));
        if (it == Rows.end()) continue;
        for (QWidget* w : {it->second.ValueEditor, static_cast<QWidget*>(it->second.VarButton)}) {
            // Leaves out the missing Var button of settings that cannot vary, and editors that Tab
            // does not visit.
            if (!w || w->focusPolicy() == Qt::NoFocus) continue;
            QWidget::setTabOrder(previous, w);
            previous = w;
        }
    }
    TimeRange->setEnabled(true);
    TimeArea->setEnabled(true);
    if (Settings->topLevelItemCount() == 0) {
        GraphBorder->setEnabled(false);
    } else {
        GraphBorder->setEnabled(true);
        // The effect's row remembers the index of the setting last selected, so coming back to an
        // effect returns to it. Headers are not in Rows, so only a real setting can match.
        const int tag = listItem->data(Qt::UserRole).toInt();
        QTreeWidgetItem* select = nullptr;
        for (auto& [param, row] : Rows)
            if (row.Item && row.Item->data(0, Qt::UserRole).toInt() == tag) select = row.Item;
        // The first row may be a group header; it carries the index of its first parameter, so a
        // setting is selected in that case too.
        if (!select) select = Settings->topLevelItem(0);
        {
            // Blocked so that SettingsBoxChange runs once, at the end, after the presets are
            // ready.
            const QSignalBlocker block(Settings);
            Settings->setCurrentItem(select);
        }
        Presets->setEnabled(true);
        SelectPresetName(CurrentEffect->PresetName);
    }
    SettingsBoxChange();
    UpdateActions();
}

QTreeWidgetItem* TEffectForm::AddGroupHeader(Param::Parameter& first, int index) {
    const std::wstring group = first.GetText(Param::InfoGroup);
    auto* item = new QTreeWidgetItem(Settings);
    // The header stands for the group's first parameter: SelectedParameter reads this index when
    // the header is selected.
    item->setData(0, Qt::UserRole, index);
    item->setData(0, Qt::UserRole + 1, true); // a header
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(2, 2, 8, 2);
    auto* label = new QLabel(QString::fromStdWString(group), row);
    label->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    layout->addWidget(label, 1);
    // The header's Var button toggles every parameter of the group that has one of its own.
    auto* var = new QPushButton(QStringLiteral("Var"), row);
    var->setFixedWidth(30);
    // This property is how VariableClick tells a header's button from a single setting's, which
    // has none.
    var->setProperty("group", QString::fromStdWString(group));
    var->setAccessibleName(QString::fromStdWString(group) + QStringLiteral(" varies"));
    connect(var, &QPushButton::clicked, this, [this, var] { VariableClick(var); });
    layout->addWidget(var);
    ShadeRow(row);
    item->setSizeHint(0, QSize(0, 28));
    item->setExpanded(true);
    Settings->setItemWidget(item, 0, row);
    // Null means that the group has no context menu.
    if (QMenu* menu = SettingPopupMenu(&first, true)) {
        row->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(row, &QWidget::customContextMenuRequested, this,
                [menu, row](const QPoint& p) { menu->popup(row->mapToGlobal(p)); });
    }
    return item;
}

void TEffectForm::ShadeRow(QWidget* row) {
    // Black at 20 % over the row's own background only: a plain style sheet would darken its
    // editors too.
    row->setObjectName(QStringLiteral("GroupRow"));
    row->setAttribute(Qt::WA_StyledBackground);
    row->setStyleSheet(QStringLiteral("#GroupRow { background: rgba(0,0,0,51); }"));
}

QMenu* TEffectForm::SettingPopupMenu(Param::Parameter*, bool) {
    // The default gives no menu; the row code connects a context menu only when it gets one.
    return nullptr;
}

void TEffectForm::AddParameterRow(QTreeWidgetItem* parent, Param::Parameter& p, int index,
                                  int styleIndex, bool inGroup) {
    // Settings without a group hang directly under the tree.
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(Settings);
    item->setData(0, Qt::UserRole, index);
    // Rows is keyed by the parameter's address, so it must be emptied before the parameters are
    // destroyed.
    SettingRow& row = Rows[&p];
    row.Item = item;
    row.Row = new QWidget;
    auto* layout = new QHBoxLayout(row.Row);
    layout->setContentsMargins(2, 2, 5, 2);
    layout->setSpacing(5);
    auto* label = new LegendLabel(row.Row);
    row.Label = label;
    // LegendLabel draws its line from the right edge, so it relies on this alignment.
    row.Label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row.Label->setMinimumWidth(100);
    row.ValueLayout = new QWidget(row.Row);
    row.ValueLayout->setFixedWidth(ValueColumnWidth);
    auto* valueRow = new QHBoxLayout(row.ValueLayout);
    valueRow->setContentsMargins(0, 0, 0, 0);
    valueRow->setSpacing(4);
    // CreateValueEditor may add the unit to the caption, so the label's text is read only after
    // that call.
    std::wstring caption = p.Name();
    CreateValueEditor(row, p, caption);
    const QString text = QString::fromStdWString(caption);
    row.Label->setText(text + QStringLiteral(":"));
    if (row.ValueEditor) {
        row.ValueEditor->setFixedWidth(100);
        // A list shows its longest item whole, within the value column.
        if (auto* combo = qobject_cast<QComboBox*>(row.ValueEditor))
            combo->setFixedWidth(std::clamp(combo->sizeHint().width(), 100, ValueColumnWidth));
        // eventFilter uses this property to recognise a row's editor when it gets the focus.
        row.ValueEditor->setProperty("tag", index);
        row.ValueEditor->setAccessibleName(text);
        row.Label->setBuddy(row.ValueEditor);
        // A list box reads its choice as its name and what it is from a label beside it: the
        // row's caption sits a level up, so a hidden twin stands beside the box.
        if (qobject_cast<QComboBox*>(row.ValueEditor))
            MakeLabel(row.ValueEditor->parentWidget(), nullptr, text, row.ValueEditor)->hide();
        valueRow->insertWidget(0, row.ValueEditor);
    }
    if (row.Buddy) {
        row.Buddy->setFixedWidth(50);
        // The spin box already gives the keyboard access to the value, so the slider is not a
        // second Tab stop.
        row.Buddy->setFocusPolicy(Qt::NoFocus);
        row.Buddy->setAccessibleName(text + QStringLiteral(" slider"));
        valueRow->addWidget(row.Buddy);
    }
    // The stretch pushes the Var button to the right edge, which lines up the buttons of all rows.
    valueRow->addStretch(1);
    if (row.VarButton) {
        valueRow->addWidget(row.VarButton);
        valueRow->setContentsMargins(0, 0, 3, 0);
    }
    if (styleIndex >= 0) {
        // The legend line: the colour and dash of this parameter's curve in the graph.
        label->legend = true;
        label->colour = QColor::fromRgba(CurveColour(styleIndex));
        label->dash = CurveDash(styleIndex);
    }
    layout->addWidget(row.Label, 1);
    layout->addWidget(row.ValueLayout);
    if (inGroup) ShadeRow(row.Row);
    row.Row->setAccessibleName(text);
    item->setData(0, Qt::AccessibleTextRole, text);
    item->setSizeHint(0, QSize(0, inGroup ? 30 : 28));
    Settings->setItemWidget(item, 0, row.Row);
    if (QMenu* menu = SettingPopupMenu(&p, false)) {
        row.Row->setContextMenuPolicy(Qt::CustomContextMenu);
        QWidget* w = row.Row;
        connect(w, &QWidget::customContextMenuRequested, this,
                [menu, w](const QPoint& pt) { menu->popup(w->mapToGlobal(pt)); });
    }
    // Focus in a row's editor selects the row.
    if (row.ValueEditor) row.ValueEditor->installEventFilter(this);
}

void TEffectForm::CreateValueEditor(SettingRow& row, Param::Parameter& p, std::wstring& caption) {
    const double t = EditingTime();
    if (IsNumeric(p)) {
        auto* box = new TFloatSpinBox(row.ValueLayout);
        SetupParameterSpinBox(p, *box, caption);
        // Set quietly, since showing the value at the editing time is not an edit.
        box->SetValueQuietly(p.ValueAt(t));
        Param::Parameter* param = &p;
        box->onChange = [this, param] {
            // Set while code writes into the editors, so that showing a value does not store it
            // again.
            if (Guards & GuardValue) return;
            if (CurrentParameter != param) {
                // Typing into another row's editor selects that row first.
                auto it = Rows.find(param);
                if (it != Rows.end() && it->second.Item) Settings->setCurrentItem(it->second.Item);
            }
            ValueEdited();
        };
        row.ValueEditor = box;
        auto* buddy = new TFloatTrackBar(row.ValueLayout);
        buddy->SetRange(box->minimum(), box->maximum(), box->singleStep());
        buddy->SetValue(box->value());
        // The slider does not write the parameter itself: BuddyMoved puts its value into the box,
        // the box's onChange runs ValueEdited, and that stores the value.
        buddy->onChange = [this, param] {
            if ((Guards & GuardValue) || !CurrentParameter) return;
            if (CurrentParameter != param) {
                auto it = Rows.find(param);
                if (it != Rows.end() && it->second.Item) Settings->setCurrentItem(it->second.Item);
            }
            BuddyMoved();
        };
        row.Buddy = buddy;
        if (p.CanVary()) {
            auto* var = new QPushButton(QStringLiteral("Var"), row.ValueLayout);
            var->setCheckable(true);
            // Set before the signal is connected, so building the row toggles nothing.
            var->setChecked(p.Varying());
            var->setFixedWidth(30);
            var->setAccessibleName(QString::fromStdWString(p.Name()) + QStringLiteral(" varies"));
            // A pressed Var button glows green inside.
            AddPressedGlow(var, 0xFF00FF00);
            // It follows its state however that changed (a click, Space, a screen reader's
            // toggle), on the setting it belongs to; set to show the setting, it does nothing.
            Param::Parameter* param = &p;
            connect(var, &QPushButton::toggled, this, [this, var, param](bool on) {
                // The button may only have been set to show the parameter's state, as
                // VariableClick does; then there is nothing to do, and a loop between the two is
                // cut here.
                if (param->Varying() == on) return;
                if (CurrentParameter != param) {
                    auto it = Rows.find(param);
                    if (it != Rows.end() && it->second.Item)
                        Settings->setCurrentItem(it->second.Item);
                }
                // VariableClick works on the current setting, so it is called only if selecting
                // the row really made this parameter current.
                if (CurrentParameter == param) VariableClick(var);
            });
            row.VarButton = var;
        }
    } else if (IsList(p)) {
        auto* combo = new QComboBox(row.ValueLayout);
        const int n = static_cast<int>(p.GetNumber(Param::InfoItemCount));
        // The item texts have consecutive info numbers from InfoItem on, so item 2 is asked for as
        // InfoItem + 2.
        for (int i = 0; i < n; ++i)
            combo->addItem(QString::fromStdWString(p.GetText(Param::InfoItem + i)));
        // A list's value is the index of its choice: 2.0 selects the third item. It is set before
        // the signal is connected, so it does not count as an edit.
        combo->setCurrentIndex(static_cast<int>(p.ValueAt(t)));
        combo->setMaxVisibleItems(16);
        Param::Parameter* param = &p;
        connect(combo, &QComboBox::currentIndexChanged, this, [this, param](int) {
            if (Guards & GuardValue) return;
            auto it = Rows.find(param);
            if (CurrentParameter != param && it != Rows.end() && it->second.Item)
                Settings->setCurrentItem(it->second.Item);
            ValueEdited();
        });
        row.ValueEditor = combo;
    }
}

Param::Parameter* TEffectForm::SelectedParameter() const {
    if (!CurrentEffect) return nullptr;
    QTreeWidgetItem* item = Settings->currentItem();
    // With no current row the first parameter is taken; a header gives the first parameter of its
    // group.
    const int tag = item ? item->data(0, Qt::UserRole).toInt() : 0;
    return CurrentEffect->GetParameter(tag);
}

int TEffectForm::FindGroupParameter(const std::wstring& group) const {
    // Parameters without a group have an empty name, which must not match as if it were a group.
    if (!CurrentEffect || group.empty()) return -1;
    for (int i = 0; i < CurrentEffect->ParameterCount(); ++i)
        if (CurrentEffect->GetParameter(i)->GetText(Param::InfoGroup) == group) return i;
    return -1;
}

void TEffectForm::SettingsBoxChange() {
    // The handles belong to the curve of the setting being left, so they go before
    // CurrentParameter changes.
    HidePointHandles();
    CurrentParameter = SelectedParameter();
    ActionFunction->setEnabled(false);
    valueLineVisible_ = false;
    Hilight->hide();
    TextSetting->clear();
    Repaint();
    ParameterSelected(CurrentParameter);
    if (!CurrentParameter) {
        UpdateActions();
        return;
    }
    auto it = Rows.find(CurrentParameter);
    // The focus moves into the row's editor only when the form is visible and neither list has the
    // focus; otherwise walking through a list with the arrow keys would be cut short at the first
    // row.
    if (it != Rows.end() && it->second.ValueEditor && isVisible() &&
        !it->second.ValueEditor->hasFocus() && Settings->hasFocus() == false &&
        !EffectsBox->hasFocus())
        it->second.ValueEditor->setFocus();
    // Stores the setting's index in the effect's row, where ShowEffect looks for it. This changes
    // the item's data and so reaches EffectsBoxCheckChange, which ignores it.
    if (QTreeWidgetItem* item = Settings->currentItem())
        if (QListWidgetItem* effectItem = EffectsBox->currentItem())
            effectItem->setData(Qt::UserRole, item->data(0, Qt::UserRole));
    if (IsNumeric(*CurrentParameter)) {
        TextSetting->setText(QString::fromStdWString(CurrentParameter->Name()));
        // Passes the state the parameter already has, so selecting a setting does not toggle it.
        SetVarying(CurrentParameter->Varying());
        ParameterSelected(CurrentParameter);
    }
    UpdateActions();
}

void TEffectForm::VariableClick(QPushButton* button) {
    const QString group = button->property("group").toString();
    if (group.isEmpty()) {
        // The button takes the state that SetVarying returns, which can differ from the one asked
        // for.
        button->setChecked(SetVarying(button->isChecked()));
        return;
    }
    const std::wstring name = group.toStdWString();
    const int first = FindGroupParameter(name);
    if (first < 0) return;
    // Starts at the group's first parameter and stops at the first one of another group, so it
    // relies on groups being neighbours, as the rows do.
    for (int i = first; i < CurrentEffect->ParameterCount(); ++i) {
        Param::Parameter* p = CurrentEffect->GetParameter(i);
        if (p->GetText(Param::InfoGroup) != name) break;
        HidePointHandles();
        // Set directly, without selecting the row, because SetVarying works on the current
        // parameter; SettingsBoxChange at the end returns to the selected one.
        CurrentParameter = p;
        auto it = Rows.find(p);
        // Each setting flips from its own state, so on, off, on becomes off, on, off. Settings
        // without a Var button are passed over.
        if (it != Rows.end() && it->second.VarButton)
            it->second.VarButton->setChecked(SetVarying(!it->second.VarButton->isChecked()));
    }
    SettingsBoxChange();
}

// ---------------------------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------------------------

void TEffectForm::ValueEdited() {
    if (!CurrentParameter) return;
    Changed = true;
    SelectPresetName(L"");
    auto it = Rows.find(CurrentParameter);
    double v = 0;
    if (it != Rows.end()) {
        if (auto* box = dynamic_cast<TFloatSpinBox*>(it->second.ValueEditor)) {
            v = box->EditValue();
            if (it->second.Buddy) {
                // The old guards are restored rather than the bit cleared, so a guard already set
                // by a caller stays on.
                const int saved = Guards;
                Guards |= GuardValue;
                it->second.Buddy->SetValue(v);
                Guards = saved;
            }
        } else if (auto* combo = dynamic_cast<QComboBox*>(it->second.ValueEditor)) {
            v = combo->currentIndex();
        }
    }
    // ValueShown, because the user's input is already in the editor and need not be written there
    // again.
    SetParameterValue(v, CurrentParameter, ValueShown);
}

void TEffectForm::BuddyMoved() {
    auto it = Rows.find(CurrentParameter);
    if (it == Rows.end() || !it->second.Buddy) return;
    if (auto* box = dynamic_cast<TFloatSpinBox*>(it->second.ValueEditor))
        box->setValue(it->second.Buddy->Value());
}

void TEffectForm::SetParameterValue(double value, Param::Parameter* p, int flags) {
    if (!p) return;
    // ValueShown skips the display because the editor already has the value; ValueShowOnly stops
    // after the display and leaves the parameter as it was.
    if (!(flags & ValueShown)) ShowParameterValue(value, p);
    if (flags & ValueShowOnly) return;
    if (p->Varying()) {
        // On a varying setting, a value goes to the selected point if there is one, even if the
        // editing time is elsewhere; otherwise to a point at the editing time.
        const double t = SelectedPoint && SelectedPoint->GetValue()
                             ? SelectedPoint->GetValue()->time
                             : EditingTime();
        // The count tells a new point from a changed one: from 2 points to 3 means a new one,
        // which needs a handle and is selected; still 2 means that an existing handle only moves
        // vertically to the new value.
        const size_t before = p->Points().size();
        Param::Value* point = Edits::AddPointAt(*p, t, value);
        if (point && p == CurrentParameter) {
            if (p->Points().size() != before) {
                SelectPoint(AddPointHandle(*p, *point));
            } else if (point->point) {
                auto* h = static_cast<PointHandle*>(point->point);
                h->Position.setY(ValueToY(*p, value));
                Repaint();
            }
        }
    } else {
        // A setting that does not vary has one value for all times; its line in the graph moves
        // along if it is visible.
        Edits::SetConstantValue(*p, value);
        if (p == CurrentParameter && valueLineVisible_) {
            valueLineY_ = ValueToY(*p, value);
            Repaint();
        }
    }
    TimeRange->update();
}

void TEffectForm::ShowParameterValue(double value, Param::Parameter* p) {
    if (!p) p = CurrentParameter;
    if (!p || !IsNumeric(*p)) return;
    auto it = Rows.find(p);
    if (it == Rows.end()) return;
    auto* box = dynamic_cast<TFloatSpinBox*>(it->second.ValueEditor);
    if (!box) return;
    const int saved = Guards;
    // Keeps the box's and slider's handlers from taking the shown value for an edit and storing
    // it.
    Guards |= GuardValue;
    if (box->value() != value) box->setValue(value);
    if (it->second.Buddy) it->second.Buddy->SetValue(value);
    Guards = saved;
}

bool TEffectForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == EffectsBox->viewport() && event->type() == QEvent::MouseButtonRelease &&
        EffectList.empty()) {
        // A click into the empty list adds an effect (from the event loop, so the press ends).
        QTimer::singleShot(0, this, [this] { Add(); });
        return false;
    }
    if (watched == Graph) {
        const QEvent::Type type = event->type();
        // Remembers the old state so that the end of this branch can tell whether the focus mark
        // must be redrawn.
        const bool was = graphKeyFocus_;
        if (type == QEvent::FocusIn) {
            // The mark appears only when the focus came by keyboard. Switching windows or closing
            // a popup leaves it as it was, so it is still there when the user comes back; gaining
            // the focus in another way, such as by a click, clears it.
            const Qt::FocusReason why = static_cast<QFocusEvent*>(event)->reason();
            if (why == Qt::TabFocusReason || why == Qt::BacktabFocusReason ||
                why == Qt::ShortcutFocusReason)
                graphKeyFocus_ = true;
            else if (why != Qt::ActiveWindowFocusReason && why != Qt::PopupFocusReason)
                graphKeyFocus_ = false;
        } else if (type == QEvent::FocusOut) {
            const Qt::FocusReason why = static_cast<QFocusEvent*>(event)->reason();
            if (why != Qt::ActiveWindowFocusReason && why != Qt::PopupFocusReason)
                graphKeyFocus_ = false;
        } else if (type == QEvent::MouseButtonPress) {
            // A click on a graph that already has the focus brings no FocusIn, so the mark is
            // cleared here too.
            graphKeyFocus_ = false;
        }
        if (was != graphKeyFocus_ || type == QEvent::FocusIn || type == QEvent::FocusOut)
            Graph->update();
        return TBaseForm::eventFilter(watched, event);
    }
    if (event->type() == QEvent::FocusIn) {
        // Focus in a row's editor selects its row (Tab from row to row).
        const QVariant tag = watched->property("tag");
        // Only the editors made by AddParameterRow have the property, so other widgets skip the
        // search.
        if (tag.isValid())
            for (auto& [param, row] : Rows)
                if (row.ValueEditor == watched && row.Item && Settings->currentItem() != row.Item) {
                    // Runs SettingsBoxChange, which leaves the focus alone because this editor
                    // already has it.
                    Settings->setCurrentItem(row.Item);
                    break;
                }
    }
    return TBaseForm::eventFilter(watched, event);
}
