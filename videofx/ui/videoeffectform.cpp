// The video effect editor's frame: its controls, the hooks of the editor base, adding effects,
// area settings (clipboard and locked aspect), the composed background and the preview play.
#include "videofx/ui/videoeffectform.h"

#include "audiofile/video.h"
#include "platform/ui/colourcombo.h"
#include "platform/ui/floatcontrols.h"
#include "platform/ui/paintbox.h"
#include "platform/ui/widgetkit.h"
#include "project/projectsettings.h"
#include "project/section.h"
#include "project/ticks.h"
#include "videofx/ui/previewrenderer.h"
#include "videofx/ui/selectionhandles.h"
#include "videofx/ui/videoeffectslistform.h"
#include "videofx/videoeffect.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QResizeEvent>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

// The frame around the preview: a dark margin, and behind the preview (which keeps the
// project's aspect ratio inside it) a checkerboard that shows through transparent parts.
class PreviewFrame final : public QFrame {
public:
    explicit PreviewFrame(QWidget* parent) : QFrame(parent), tile_(20, 20, QImage::Format_ARGB32) {
        tile_.fill(0xFFA0A0A0u);
        // One tile holds four 10-pixel squares; the top left and bottom right ones are darkened,
        // so repeats of the tile join into an unbroken checkerboard.
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                if ((x < 10) == (y < 10)) tile_.setPixel(x, y, 0xFF606060u);
    }
    QWidget* preview = nullptr;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0x2B, 0x2B, 0x2B));
        if (preview) p.fillRect(preview->geometry(), QBrush(tile_));
    }
    void resizeEvent(QResizeEvent*) override {
        if (!preview) return;
        const QRect inner = rect().adjusted(5, 5, -5, -5);
        // The width is tried first and the height derived from it. If that is too tall, the height
        // is capped and the width derived instead: with 600 by 300 inside and a derived height of
        // 338, the height becomes 300 and the width is what WidthForHeight(300) gives, held
        // between 1 and 600.
        int w = std::max(inner.width(), 1);
        int h = HeightForWidth(w);
        if (h > inner.height()) {
            h = std::max(inner.height(), 1);
            w = std::min(std::max(WidthForHeight(h), 1), std::max(inner.width(), 1));
        }
        preview->setGeometry(inner.left() + (inner.width() - w) / 2,
                             inner.top() + (inner.height() - h) / 2, w, h);
    }

private:
    QImage tile_;
};

QToolButton* MakeSwatch(QWidget* parent, const char* name, const QString& accessible, int x, int y,
                        int w) {
    auto* b = MakeToolButton(parent, name, QString(), accessible);
    b->setGeometry(x, y, w, 25);
    return b;
}

} // namespace

// Turns a time within the source, in seconds, into an instant in ticks. The distance from From()
// is divided by the speed, since a faster section uses up more source in the same span: at speed 2
// with From() at 1 s, 5 s lies (5 - 1) / 2 = 2 s after Start(). A speed of zero or below counts as
// 1.
long long TimelineInstantOf(const Section& section, double seconds) {
    const double speed = section.Speed() > 0 ? section.Speed() : 1.0;
    return section.Start() + SecondsToTicks((seconds - TicksToSeconds(section.From())) / speed);
}

void HueMiddles(double hueMin, double hueMax, double& low, double& high) {
    low = (hueMax + hueMin) * 0.5;
    high = hueMax + (1 - hueMax + hueMin) * 0.5;
    if (high > 1) high -= 1;
}

// ---------------------------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------------------------

TVideoEffectForm::TVideoEffectForm(QWidget* owner, const VideoEffectsInterface& effects,
                                   std::unique_ptr<VideoPreviewServices> services)
    : TEffectForm(owner, effects), Services(std::move(services)) {
    setWindowTitle(QStringLiteral("Video Effects"));
    SetHelpKey(QStringLiteral("EffectEditorVideo.html"));
    ValueColumnWidth = 210;

    // The picture source, opened once; the renderer reads it.
    const double playbackRate = Services ? Services->FrameRate() : 30.0;
    if (EditedSection) {
        // A source that fails to open, by exception or by a null return, leaves the form usable
        // without its picture; Time is then not set up and PreviewClick does nothing.
        try {
            SourceVideo = EditedSection->OpenVideoSource(true, playbackRate);
        } catch (...) {
            SourceVideo = nullptr;
        }
    }
    if (SourceVideo) {
        Bvid::Format* format = SourceVideo->Format();
        const int w = format ? format->Width() : 0, h = format ? format->Height() : 0;
        SourceFrameRate = format ? format->FrameRate() : 0;
        if (w > 0 && h > 0) {
            SourceSize = QSize(w, h);
        } else {
            // Without a usable size the source is given up here, closed and released by hand,
            // because the renderer below then gets null and has nothing to close.
            SourceVideo->Close();
            SourceVideo->Release();
            SourceVideo = nullptr;
        }
    }
    // After each picture the renderer posts an event that carries nothing; the picture itself
    // passes through the renderer's lock (Take).
    static const auto kPreviewReady = QEvent::Type(QEvent::registerEventType());
    PreviewReadyEvent = kPreviewReady;
    Renderer = std::make_unique<VideoPreviewRenderer>(SourceVideo, SourceSize, this, kPreviewReady);

    BuildPreview();
    if (SourceVideo) Time->Setup(SectionFrom(), SectionTo(), 3, 1.0 / PreviewFrameRate());
    // BuildPreview checks Compose before connecting its signal, so the first background has to be
    // opened here. The renderer must exist by now, as it receives the background.
    if (Compose->isChecked()) ComposeChange();
}

// Posted events are delivered in the form's own thread, so PreviewFinished can work on widgets
// directly. Other events go on to the base form.
bool TVideoEffectForm::event(QEvent* event) {
    if (event->type() == PreviewReadyEvent) {
        PreviewFinished();
        return true;
    }
    return TEffectForm::event(event);
}

TVideoEffectForm::~TVideoEffectForm() {
    DetachControls(this); // before anything of this form goes
    TimerPreview->stop();
    // The renderer stops before the effects it reads go (it closes the source).
    Renderer.reset();
    SourceVideo = nullptr;
}

void TVideoEffectForm::BuildPreview() {
    resize(1032, 718);

    // The effect list above the settings in a column at the left; the preview, time, graph
    // and options fill the rest.
    delete LDetails->layout();
    auto* details = new QVBoxLayout(LDetails);
    details->setContentsMargins(5, 5, 0, 5);
    details->setSpacing(5);
    LAdd->setMinimumWidth(0);
    LAdd->setMaximumWidth(QWIDGETSIZE_MAX);
    LAdd->setFixedHeight(171);
    details->addWidget(LAdd);
    details->addWidget(SettingsPane, 1);
    if (auto* set = qobject_cast<QBoxLayout*>(SettingsPane->layout()))
        set->setContentsMargins(0, 0, 0, 0);
    LDetails->setFixedWidth(350);
    // The presets panel (296 px, its list 236) stands right of the "Settings:" caption; where the
    // font leaves the column too narrow for both, the panel and its list give up what is
    // missing, so that the panel's buttons stay whole inside the column.
    if (QWidget* bar = Presets->parentWidget(); bar && bar->layout()) {
        int used = 0, items = 0;
        for (QWidget* w : bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w != Presets && !w->isHidden()) {
                used += w->sizeHint().width();
                ++items;
            }
        const QMargins m = details->contentsMargins();
        // One spacing between each two shown items; the stretch between the caption and the
        // panel takes none (a layout gives no spacing beside an empty item).
        const int room = 350 - m.left() - m.right() - used - items * bar->layout()->spacing();
        const int designed = Presets->maximumWidth();
        // For example, a 60 px caption and a spacing of 5 leave 350 - 5 - 0 - 60 - 5 = 280 px: the
        // panel shrinks from 296 to 280 and its list by the same 16, from 236 to 220.
        const int panel = std::min(designed, room);
        PresetsList->setFixedWidth(PresetsList->maximumWidth() - (designed - panel));
        Presets->setFixedWidth(panel);
    }
    auto* columns = new QWidget(Body());
    columns->setObjectName(QStringLiteral("Columns"));
    auto* columnsRow = new QHBoxLayout(columns);
    columnsRow->setContentsMargins(0, 0, 0, 0);
    columnsRow->setSpacing(0);
    columnsRow->addWidget(LDetails);
    columnsRow->addWidget(GraphPane, 1);
    Body()->layout()->addWidget(columns);
    Splitter->hide();

    // The preview above the time controls, with a splitter between.
    auto* var = qobject_cast<QVBoxLayout*>(GraphPane->layout());
    auto* rest = new QWidget;
    rest->setObjectName(QStringLiteral("GraphPaneControls"));
    auto* restColumn = new QVBoxLayout(rest);
    restColumn->setContentsMargins(0, 0, 0, 0);
    restColumn->setSpacing(0);
    // Everything the graph pane held moves to the new widget in its old order. A widget is
    // reparented by addWidget and its old layout item deleted; any other item is handed over whole
    // and must not be deleted here. Only GraphBorder takes the spare height.
    while (QLayoutItem* item = var->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            restColumn->addWidget(w, w == GraphBorder ? 1 : 0);
            delete item;
        } else {
            restColumn->addItem(item);
        }
    }
    auto* border = new PreviewFrame(GraphPane);
    PreviewBorder = border;
    PreviewBorder->setObjectName(QStringLiteral("PreviewBorder"));
    PreviewBorder->setMinimumHeight(50);
    Preview = new TPaintBox(PreviewBorder);
    border->preview = Preview;
    Preview->setObjectName(QStringLiteral("Preview"));
    Preview->setAccessibleName(QStringLiteral("Preview"));
    Preview->setAccessibleDescription(
        QStringLiteral("The section's picture at the editing time with the effects applied"));
    // A starting size for code that runs before the first layout, such as OpenBackground, which
    // opens nothing for an empty preview.
    Preview->setGeometry(5, 5, 662, 372);
    Preview->onPaint = [this](QPainter& p) {
        // Ask for the picture at the editing time and show the newest finished one.
        painting_ = true;
        if (WaitForPictures)
            RenderPreview();
        else
            RequestPreview();
        painting_ = false;
        if (!PreviewPicture.isNull()) {
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(QRectF(Preview->rect()), PreviewPicture);
        }
    };
    Preview->onResize = [this] { PreviewResize(); };
    Preview->onMouseDown = [this](QMouseEvent* e) { PreviewMouseDown(e); };
    Preview->onMouseMove = [this](QMouseEvent* e) { PreviewMouseMove(e); };
    Preview->onMouseUp = [this](QMouseEvent* e) { PreviewMouseUp(e); };

    PreviewGrid = new TPaintBox(Preview);
    PreviewGrid->setObjectName(QStringLiteral("PreviewGrid"));
    // The grid lies over the whole preview, so mouse events have to pass through it to reach the
    // handlers of Preview.
    PreviewGrid->setAttribute(Qt::WA_TransparentForMouseEvents);
    PreviewGrid->onPaint = [this](QPainter& p) {
        if (Grid->isChecked()) PaintGrid(p, QRectF(PreviewGrid->rect()), 10, 10, true);
    };

    PreviewPoint = new TSelectionPoint(Preview);
    PreviewPoint->setObjectName(QStringLiteral("PreviewPoint"));
    PreviewPoint->setAccessibleName(QStringLiteral("Position handle"));
    PreviewPoint->setAccessibleDescription(
        QStringLiteral("Drag to place the position; arrow keys move it"));
    PreviewPoint->hide();
    PreviewPoint->onTrack = [this](QPointF) { PreviewPointTrack(); };

    PreviewRectangle = new TSelectionRectangle(Preview);
    PreviewRectangle->setObjectName(QStringLiteral("PreviewRectangle"));
    PreviewRectangle->setAccessibleName(QStringLiteral("Area handle"));
    PreviewRectangle->setAccessibleDescription(
        QStringLiteral("Drag to move the area, its grips to size it; arrow keys move it"));
    PreviewRectangle->hide();
    PreviewRectangle->onTrack = [this] { PreviewRectangleTrack(); };
    PreviewRectangle->setContextMenuPolicy(Qt::CustomContextMenu);

    // The colour scan panel.
    ColourScan = new QFrame(Preview);
    ColourScan->setObjectName(QStringLiteral("ColourScan"));
    ColourScan->setGeometry(8, 8, 170, 115);
    ColourScan->setStyleSheet(QStringLiteral(
        "#ColourScan { background: #DAD6B4; border-radius: 10px; } QLabel { color: black; }"));
    auto* opacity = new QGraphicsOpacityEffect(ColourScan);
    opacity->setOpacity(0.75);
    ColourScan->setGraphicsEffect(opacity);
    auto* title = new QLabel(QStringLiteral("Colour Scan"), ColourScan);
    QFont big = title->font();
    big.setPixelSize(14);
    title->setFont(big);
    title->setGeometry(8, 2, 140, 20);
    CSMin = MakeSwatch(ColourScan, "CSMin", QStringLiteral("RGB Min"), 5, 25, 50);
    CSAvg = MakeSwatch(ColourScan, "CSAvg", QStringLiteral("RGB Avg"), 60, 25, 50);
    CSMax = MakeSwatch(ColourScan, "CSMax", QStringLiteral("RGB Max"), 115, 25, 50);
    CSHMin = MakeSwatch(ColourScan, "CSHMin", QStringLiteral("Hue Min"), 5, 70, 50);
    // The two hue averages share the 50 px of one column, 25 each, which is why seven swatches
    // need only six captions.
    CSHAvgLo = MakeSwatch(ColourScan, "CSHAvgLo", QStringLiteral("Hue Avg low"), 60, 70, 25);
    CSHAvgHi = MakeSwatch(ColourScan, "CSHAvgHi", QStringLiteral("Hue Avg high"), 85, 70, 25);
    CSHMax = MakeSwatch(ColourScan, "CSHMax", QStringLiteral("Hue Max"), 115, 70, 50);
    const std::pair<const char*, int> captions[] = {{"RGB Min", 5},   {"RGB Avg", 60},
                                                    {"RGB Max", 115}, {"Hue Min", 5},
                                                    {"Hue Avg", 60},  {"Hue Max", 115}};
    int n = 0;
    for (auto [text, x] : captions) {
        auto* l = new QLabel(QString::fromLatin1(text), ColourScan);
        QFont small = l->font();
        small.setPixelSize(10);
        l->setFont(small);
        l->setAlignment(Qt::AlignHCenter);
        l->setGeometry(x, n++ < 3 ? 51 : 96, 50, 14);
    }
    for (QToolButton* s : {CSMin, CSAvg, CSMax, CSHMin, CSHAvgLo, CSHAvgHi, CSHMax}) {
        SetSwatch(s, 0xFF000000u);
        connect(s, &QToolButton::clicked, this, [this, s] { CSClick(s); });
    }
    CSClose = new QToolButton(ColourScan);
    CSClose->setObjectName(QStringLiteral("CSClose"));
    CSClose->setText(QStringLiteral("X"));
    CSClose->setAccessibleName(QStringLiteral("Close colour scan"));
    QFont bold = big;
    bold.setBold(true);
    CSClose->setFont(bold);
    CSClose->setAutoRaise(true);
    CSClose->setGeometry(150, 0, 20, 22);
    connect(CSClose, &QToolButton::clicked, this, [this] { CSCloseClick(); });
    ColourScan->hide();

    Splitter1 = new QSplitter(Qt::Vertical, GraphPane);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(5);
    Splitter1->setChildrenCollapsible(false);
    Splitter1->addWidget(PreviewBorder);
    Splitter1->addWidget(rest);
    // The preview keeps its 400 px; the graph below takes every resize.
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({400, 270});
    var->addWidget(Splitter1);

    // Options: the picture without effects and the composed background.
    auto* options = qobject_cast<QHBoxLayout*>(LOptions->layout());
    Original = new QCheckBox(QStringLiteral("Original"), LOptions);
    Original->setObjectName(QStringLiteral("Original"));
    connect(Original, &QCheckBox::toggled, this, [this](bool) { OriginalChange(); });
    Compose = new QCheckBox(QStringLiteral("Compose background"), LOptions);
    Compose->setObjectName(QStringLiteral("Compose"));
    Compose->setChecked(true);
    connect(Compose, &QCheckBox::toggled, this, [this](bool) { ComposeChange(); });
    options->insertWidget(1, Original);
    options->insertWidget(2, Compose);
    connect(Grid, &QCheckBox::toggled, this, [this](bool) { GridChange(); });

    TimerPreview = new QTimer(this);
    TimerPreview->setObjectName(QStringLiteral("TimerPreview"));
    connect(TimerPreview, &QTimer::timeout, this, [this] { PreviewTick(); });
    connect(ButtonPreview, &QToolButton::clicked, this, [this] { PreviewClick(); });

    // The area clipboard.
    ActionAreaCopy = new QAction(QStringLiteral("Copy Area"), this);
    ActionAreaCopy->setObjectName(QStringLiteral("ActionAreaCopy"));
    ActionAreaCopy->setIconText(QStringLiteral("Copy"));
    ActionAreaPaste = new QAction(QStringLiteral("Paste Area"), this);
    ActionAreaPaste->setObjectName(QStringLiteral("ActionAreaPaste"));
    ActionAreaPaste->setIconText(QStringLiteral("Paste"));
    // Starts off; AreaPasteUpdate switches it on when the handles and the copied area allow it.
    // The buttons in the group headers follow through the action's changed signal.
    ActionAreaPaste->setEnabled(false);
    connect(ActionAreaCopy, &QAction::triggered, this, [this] { AreaCopy(); });
    connect(ActionAreaPaste, &QAction::triggered, this, [this] { AreaPaste(); });
    MenuArea = new QMenu(this);
    MenuArea->setObjectName(QStringLiteral("MenuArea"));
    MenuArea->addAction(ActionAreaCopy);
    MenuArea->addAction(ActionAreaPaste);
    connect(MenuArea, &QMenu::aboutToShow, this, [this] { AreaPasteUpdate(); });
    connect(PreviewRectangle, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { MenuArea->popup(PreviewRectangle->mapToGlobal(p)); });
}

// Takes the higher of the services' and the source's rate, so that the preview steps finely enough
// for both: 25 and 50 give 50. A missing rate counts as 30, and a result that is zero, negative or
// not finite also becomes 30.
double TVideoEffectForm::PreviewFrameRate() const {
    const double source = SourceVideo && SourceFrameRate > 0 ? SourceFrameRate : 30.0;
    const double rate = std::max(Services ? Services->FrameRate() : 30.0, source);
    return rate > 0 && std::isfinite(rate) ? rate : 30.0;
}

// Seconds on a steady clock, which does not jump when the system time is set; only the difference
// between two calls means anything.
double TVideoEffectForm::Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The size handed to new effects. Without a source it falls back to the latest picture, which can
// itself be empty before one has been made.
QSize TVideoEffectForm::EffectSize() const {
    return SourceSize.isEmpty() ? PreviewPicture.size() : SourceSize;
}

// Changes that affect the picture come through here. Nothing is rendered yet: the flag marks the
// picture as out of date, and update() leads to onPaint, where the request is made. Qt merges
// several updates into one paint, so repeated calls cost little.
void TVideoEffectForm::InvalidatePreview() {
    PreviewDirty = true;
    Preview->update();
}

// Editors call this before ValueEdited, which works on CurrentParameter: a change in a row that is
// not current must first make that row current, or it would be applied to another setting.
void TVideoEffectForm::SelectRowOf(Param::Parameter* parameter) {
    if (CurrentParameter == parameter) return;
    auto it = Rows.find(parameter);
    if (it != Rows.end() && it->second.Item) Settings->setCurrentItem(it->second.Item);
}

// ---------------------------------------------------------------------------------------------
// Hooks of the editor base
// ---------------------------------------------------------------------------------------------

QTreeWidgetItem* TVideoEffectForm::AddGroupHeader(Param::Parameter& first, int index) {
    // The base builds the header. The area controls are added only to a group whose first
    // parameter is of the OverlayEdges kind, and only while an effect is current, since the stored
    // ratio is read from it.
    QTreeWidgetItem* item = TEffectForm::AddGroupHeader(first, index);
    if (static_cast<int>(first.GetNumber(Param::InfoComponent)) != OverlayEdges || !CurrentEffect)
        return item;
    QWidget* row = Settings->itemWidget(item, 0);
    auto* layout = row ? qobject_cast<QHBoxLayout*>(row->layout()) : nullptr;
    if (!layout) return item;
    const std::wstring group = first.GetText(Param::InfoGroup);
    // ParameterSelected and KeepAreaAspect build the same key to read the ratio, and
    // ProportionalChange writes under it, so the spelling must stay the same in all of them.
    const std::wstring key = group + L".AspectRatio";
    // The buttons show their commands' names and run them, following their enabled state; a
    // button bound to an action would also show its text again as a tip.
    auto bound = [row](QAction* action, const QString& name) {
        auto* b = new QToolButton(row);
        b->setText(action->iconText());
        b->setAccessibleName(name);
        b->setEnabled(action->isEnabled());
        b->setFixedWidth(40);
        connect(b, &QToolButton::clicked, action, &QAction::trigger);
        // The button is the context object, so the connection ends with the button, while the
        // action belongs to the form and lives on.
        connect(action, &QAction::changed, b, [b, action] { b->setEnabled(action->isEnabled()); });
        return b;
    };
    auto* paste = bound(ActionAreaPaste, QString::fromStdWString(group) + QStringLiteral(" paste"));
    auto* copy = bound(ActionAreaCopy, QString::fromStdWString(group) + QStringLiteral(" copy"));
    auto* proportional = new QComboBox(row);
    proportional->setObjectName(QStringLiteral("Proportional"));
    proportional->addItems({QStringLiteral("Independent"), QStringLiteral("Proportional")});
    proportional->setFixedWidth(100);
    proportional->setProperty("ratioKey", QString::fromStdWString(key));
    proportional->setAccessibleName(QString::fromStdWString(group) + QStringLiteral(" aspect"));
    const std::wstring stored = CurrentEffect->GetSetting(key);
    // No stored ratio shows as Proportional, a stored 0 as Independent. The index is set before
    // the signals are connected, so filling the box writes nothing to the effect.
    proportional->setCurrentIndex(stored.empty() || TextToFloatDef(stored, 0) != 0 ? 1 : 0);
    connect(proportional, &QComboBox::currentIndexChanged, this,
            [this, proportional](int) { ProportionalChange(proportional); });
    // Choosing the item already shown counts too: "Proportional" on an area with no stored
    // ratio writes the ratio and locks the handle.
    connect(proportional, &QComboBox::activated, this, [this, proportional](int index) {
        if (index == proportional->currentIndex()) ProportionalChange(proportional);
    });
    // The three controls and the Var button stand 3 px apart.
    layout->setSpacing(3);
    layout->insertWidget(1, proportional);
    layout->insertWidget(2, copy);
    layout->insertWidget(3, paste);
    item->setSizeHint(0, QSize(0, 32));
    return item;
}

void TVideoEffectForm::CreateValueEditor(SettingRow& row, Param::Parameter& p,
                                         std::wstring& caption) {
    const double t = EditingTime();
    const std::wstring type = p.TypeName();
    Param::Parameter* param = &p;
    if (type == L"Colour") {
        auto* combo = new ColourCombo(row.ValueLayout, true);
        combo->SetColour(static_cast<uint32_t>(std::trunc(p.ValueAt(t) + 0.5)));
        combo->OnChosen([this, param](uint32_t) {
            if (Guards & GuardValue) return;
            SelectRowOf(param);
            ValueEdited();
        });
        row.ValueEditor = combo;
        return;
    }
    if (type == L"Text") {
        auto* edit = new QLineEdit(row.ValueLayout);
        edit->setText(QString::fromStdWString(p.TextAt(t)));
        // Typed or put in by a screen reader, the text is the setting's; filled here, it is not.
        connect(edit, &QLineEdit::textChanged, this, [this, param](const QString&) {
            if (Guards & GuardValue) return;
            SelectRowOf(param);
            ValueEdited();
        });
        row.ValueEditor = edit;
        return;
    }
    TEffectForm::CreateValueEditor(row, p, caption);
    if (!dynamic_cast<ParameterHue*>(&p) || !row.Buddy) return;
    // A hue gets a track bar over the colour circle in place of the plain one.
    auto* box = dynamic_cast<TFloatSpinBox*>(row.ValueEditor);
    auto* hue = new THueTrackBar(row.ValueLayout);
    // Range, step and value are copied before onChange is set, so the new bar starts in step with
    // the box without reporting a move.
    if (box) {
        hue->SetRange(box->minimum(), box->maximum(), box->singleStep());
        hue->SetValue(box->value());
    }
    hue->onChange = [this, param] {
        if ((Guards & GuardValue) || !CurrentParameter) return;
        SelectRowOf(param);
        BuddyMoved();
    };
    delete row.Buddy;
    row.Buddy = hue;
}

// Offers the area menu for the two kinds that describe an area, and null for the rest. The menu is
// shared and belongs to the form, so a caller must not delete it.
QMenu* TVideoEffectForm::SettingPopupMenu(Param::Parameter* parameter, bool) {
    if (!parameter) return nullptr;
    const int kind = static_cast<int>(parameter->GetNumber(Param::InfoComponent));
    return kind == OverlayEdges || kind == OverlayViewport ? MenuArea : nullptr;
}

void TVideoEffectForm::ShowEffect() {
    TEffectForm::ShowEffect();
    // Colour names and texts need more room than the numbers' boxes the rows are made for.
    for (auto& [parameter, row] : Rows) {
        if (dynamic_cast<ColourCombo*>(row.ValueEditor))
            row.ValueEditor->setFixedWidth(150);
        else if (dynamic_cast<QLineEdit*>(row.ValueEditor))
            row.ValueEditor->setFixedWidth(ValueColumnWidth - 10);
    }
    InvalidatePreview();
}

void TVideoEffectForm::EffectEnabledChanged() {
    InvalidatePreview();
}

void TVideoEffectForm::ListChanging() {
    // The renderer lets go of the list while its order or length changes; a job that names the
    // old list never runs.
    Renderer->Pause(true);
    // Tells ListChanged that there is a pause to end; without a preceding ListChanging it leaves
    // the renderer as it is.
    resumeRenderer_ = true;
}

void TVideoEffectForm::ListChanged() {
    if (resumeRenderer_) Renderer->Resume();
    resumeRenderer_ = false;
    InvalidatePreview();
}

void TVideoEffectForm::RemoveEffect() {
    // The renderer is held off while the base takes the effect out of the list, and the new
    // picture is asked for only after it has resumed.
    Renderer->Pause(true);
    TEffectForm::RemoveEffect();
    Renderer->Resume();
    InvalidatePreview();
}

std::vector<std::unique_ptr<Fx::Effect>> TVideoEffectForm::TakeEffects() {
    // The effects leave the dialog: the renderer must not read them any more.
    TimerPreview->stop();
    // There is no matching Resume: the effects belong to the caller from here on, so previewing
    // has ended for this form.
    Renderer->Pause(true);
    return TEffectForm::TakeEffects();
}

void TVideoEffectForm::TimeChanged() {
    // A negative clock means that play has no reference point, so a jump to another time is not
    // mixed up with time that has passed. PreviewTick sets the clock again after its own move.
    PlayClock = -1;
    TEffectForm::TimeChanged();
    InvalidatePreview();
    PlaceOverlay();
}

void TVideoEffectForm::SetParameterValue(double value, Param::Parameter* parameter, int flags) {
    TEffectForm::SetParameterValue(value, parameter, flags);
    // A value that comes from moving a handle must not place the handle again, or converting back
    // and forth could shift it under the pointer.
    if (!(flags & ValueFromMove)) PlaceOverlay();
    InvalidatePreview();
}

void TVideoEffectForm::ShowParameterValue(double value, Param::Parameter* parameter) {
    Param::Parameter* p = parameter ? parameter : CurrentParameter;
    if (p && p->TypeName() == L"Colour") {
        auto it = Rows.find(p);
        if (it != Rows.end())
            if (auto* combo = dynamic_cast<ColourCombo*>(it->second.ValueEditor)) {
                const auto colour = static_cast<uint32_t>(std::trunc(value + 0.5));
                if (combo->Colour() != colour) combo->SetColour(colour);
            }
    } else {
        TEffectForm::ShowParameterValue(value, parameter);
    }
    InvalidatePreview();
}

// Works out which handle fits the selected parameter's group. A change of group hides both handles
// before anything else, so an early return leaves none of the old group's on show; within the same
// group they stay as they are.
void TVideoEffectForm::ParameterSelected(Param::Parameter* parameter) {
    // Paste follows the kind of the handles, whichever way this ends.
    struct PasteFollows {
        TVideoEffectForm* form;
        ~PasteFollows() { form->AreaPasteUpdate(); }
    } follow{this};
    const std::wstring group = parameter ? parameter->GetText(Param::InfoGroup) : std::wstring();
    if (group != OverlayGroup) {
        OverlayKind = OverlayNone;
        OverlayGroup = group;
        PreviewPoint->hide();
        PreviewRectangle->hide();
    }
    if (!parameter || group.empty() || !CurrentEffect) return;
    const int i = FindGroupParameter(group);
    if (i < 0) return;
    OverlayKind = static_cast<int>(CurrentEffect->GetParameter(i)->GetNumber(Param::InfoComponent));
    // A point takes two consecutive parameters and an area four, counted from the group's first.
    // Other kinds have no handle, and a group that would run past the effect's last parameter is
    // treated the same way.
    const int count = OverlayKind == OverlayPoint                                     ? 2
                      : OverlayKind == OverlayEdges || OverlayKind == OverlayViewport ? 4
                                                                                      : 0;
    if (count == 0 || i + count > CurrentEffect->ParameterCount()) {
        OverlayKind = OverlayNone;
        return;
    }
    OverlayParameters.fill(nullptr);
    for (int k = 0; k < count; ++k)
        OverlayParameters[k] = CurrentEffect->GetParameter(i + k);
    // Only the edges kind can lock its aspect. A ratio that was never stored reads as 0, which
    // means unlocked.
    if (OverlayKind == OverlayEdges)
        PreviewRectangle->Proportional =
            TextToFloatDef(CurrentEffect->GetSetting(group + L".AspectRatio"), 0) != 0;
    else
        PreviewRectangle->Proportional = false;
    PlaceOverlay();
}

// Colours and texts have editors made by this form, so they are read here and return early;
// everything else goes to the base, followed by the aspect lock.
void TVideoEffectForm::ValueEdited() {
    Param::Parameter* p = CurrentParameter;
    if (!p) return;
    const std::wstring type = p->TypeName();
    auto it = Rows.find(p);
    if (type == L"Colour") {
        auto* combo =
            it != Rows.end() ? dynamic_cast<ColourCombo*>(it->second.ValueEditor) : nullptr;
        if (!combo) return;
        SelectPresetName(L"");
        SetParameterValue(static_cast<double>(combo->Colour()), p, ValueShown);
        Changed = true;
        return;
    }
    if (type == L"Text") {
        auto* edit = it != Rows.end() ? dynamic_cast<QLineEdit*>(it->second.ValueEditor) : nullptr;
        if (!edit) return;
        SelectPresetName(L"");
        {
            // The lock spans both the new text and the cache reset, so another thread that takes
            // it cannot meet one without the other. The text goes to the point at 0, whatever the
            // editing time, and the block ends the lock before a repaint is asked for.
            CSLock lock(p->Lock());
            Param::Value* point = p->AddPoint(0.0);
            point->text = edit->text().toStdWString();
            p->InvalidateCache();
        }
        Changed = true;
        InvalidatePreview();
        return;
    }
    TEffectForm::ValueEdited();
    // The base has dealt with the edited edge by now; KeepAreaAspect reads the edges back to work
    // out the one that follows.
    if (OverlayKind == OverlayEdges && PreviewRectangle->Proportional) KeepAreaAspect();
}

// ---------------------------------------------------------------------------------------------
// Adding an effect
// ---------------------------------------------------------------------------------------------

void TVideoEffectForm::AddEffect() {
    if (!EditedSection) return;
    TVideoEffectsListForm* dialog = GetVideoEffectsListForm();
    if (dialog->exec() != kResultOk) return;
    double start = 0, finish = 0;
    dialog->ChosenWindow(SectionFrom(), SectionTo(), start, finish);
    std::unique_ptr<VideoEffect> effect = dialog->CreateSelectedEffect(start, finish);
    if (!effect) return;
    const bool full = dialog->Duration->currentIndex() == 0;
    if (dialog->Placement->currentIndex() == 0) {
        // At the beginning: the whole section follows both edges, a fixed length the start.
        effect->AnchorStart = Fx::EdgeFromStart;
        effect->AnchorFinish = full ? Fx::EdgeFromEnd : Fx::EdgeFromStart;
    } else {
        // At the end, a fixed length ties both edges to the section's end, so the effect moves
        // along with it; a whole-section effect still ties its start to the section's start.
        effect->AnchorStart = full ? Fx::EdgeFromStart : Fx::EdgeFromEnd;
        effect->AnchorFinish = Fx::EdgeFromEnd;
    }
    Changed = true;
    if (EffectList.empty()) EffectsBox->clear();
    const QSize size = EffectSize();
    // Reset gets the picture size before the effect joins the list, so it is already set up when
    // its row is made and the preview asks for it. The list then owns it.
    effect->Reset(size.width(), size.height());
    EffectList.push_back(std::move(effect));
    AppendEffectToList(EffectList.back().get());
    InvalidatePreview();
}

// ---------------------------------------------------------------------------------------------
// Areas: locked aspect and clipboard
// ---------------------------------------------------------------------------------------------

void TVideoEffectForm::KeepAreaAspect() {
    if (!CurrentEffect || !CurrentParameter || OverlayKind != OverlayEdges) return;
    const std::wstring group = CurrentParameter->GetText(Param::InfoGroup);
    const double ratio = TextToFloatDef(CurrentEffect->GetSetting(group + L".AspectRatio"), 0);
    // A ratio of 0 means unlocked, and it would also be the divisor below.
    if (ratio == 0 || !std::isfinite(ratio)) return;
    const double t = EditingTime();
    Param::Parameter** e = OverlayParameters.data();
    if (!e[0] || !e[1] || !e[2] || !e[3]) return;
    const double L = e[0]->ValueAt(t), T = e[1]->ValueAt(t), R = e[2]->ValueAt(t),
                 B = e[3]->ValueAt(t);
    // A changed left or right edge moves the bottom; a changed top or bottom moves the right edge.
    // Values grow upward, so the height is T - B. With ratio 2, L = 20, T = 50 and R = 100, the
    // bottom becomes 50 - 80 / 2 = 10. With T = 50 and B = 20 instead, the right edge becomes 30 *
    // 2 + 20 = 80.
    if (CurrentParameter == e[0] || CurrentParameter == e[2])
        SetParameterValue(T - (R - L) / ratio, e[3], ValueFromMove);
    else if (CurrentParameter == e[1] || CurrentParameter == e[3])
        SetParameterValue((T - B) * ratio + L, e[2], ValueFromMove);
    // ValueFromMove kept SetParameterValue from placing the handle, so it is placed once here,
    // with all four edges in step.
    PlaceOverlay();
}

void TVideoEffectForm::ProportionalChange(QComboBox* box) {
    if (!CurrentEffect || !box) return;
    const std::wstring key = box->property("ratioKey").toString().toStdWString();
    const std::wstring group = key.substr(0, key.find(L'.'));
    // Stays 0 for Independent, for an area without height and where four parameters are not to be
    // had; a stored 0 is read back as unlocked. Edges L = 10, T = 60, R = 110 and B = 10 give 100
    // / 50 = 2.
    double ratio = 0;
    const int i = FindGroupParameter(group);
    if (box->currentIndex() == 1 && i >= 0 && i + 3 < CurrentEffect->ParameterCount()) {
        const double t = EditingTime();
        const double L = CurrentEffect->GetParameter(i)->ValueAt(t);
        const double T = CurrentEffect->GetParameter(i + 1)->ValueAt(t);
        const double R = CurrentEffect->GetParameter(i + 2)->ValueAt(t);
        const double B = CurrentEffect->GetParameter(i + 3)->ValueAt(t);
        if (T - B != 0) ratio = (R - L) / (T - B);
    }
    CurrentEffect->SetSetting(key, FloatToText(ratio, 6));
    Changed = true;
    // The handle on show follows only if it belongs to this group; the box of another group
    // changes just the stored setting.
    if (group == OverlayGroup) PreviewRectangle->Proportional = ratio != 0;
}

namespace {

// Equal within the single-precision tolerance the area clipboard's test uses.
bool SameValue(double a, double b) {
    // The tolerance grows with the larger value: around 400 it is 0.0005, so 400 and 400.0003
    // count as equal. Two zeros give no scale, and the tiny fixed tolerance then makes them equal.
    const double scale = std::max(std::abs(a), std::abs(b));
    return std::abs(a - b) <= (scale == 0 ? 6.25e-37 : 1.25e-6 * scale);
}

} // namespace

void TVideoEffectForm::AreaCopy() {
    if (OverlayKind != OverlayEdges && OverlayKind != OverlayViewport) return;
    const QRectF r = PreviewRectangle->Rect();
    // Holds four edges, not a width and height, in the preview's pixels, since the handle is a
    // child of Preview. It takes the handle as placed rather than the parameters' values, so an
    // area can be pasted into a group of the other area kind.
    AreaClipboard = {r.left(), r.top(), r.right(), r.bottom()};
    AreaPasteUpdate();
}

void TVideoEffectForm::AreaPasteUpdate() {
    // The current handle must be of an area kind, and the copied area needs both a width and a
    // height.
    const bool usable = (OverlayKind == OverlayEdges || OverlayKind == OverlayViewport) &&
                        !SameValue(AreaClipboard[2], AreaClipboard[0]) &&
                        !SameValue(AreaClipboard[3], AreaClipboard[1]);
    ActionAreaPaste->setEnabled(usable);
}

void TVideoEffectForm::AreaPaste() {
    AreaPasteUpdate();
    if (!ActionAreaPaste->isEnabled()) return;
    PreviewRectangle->SetRect(QRectF(AreaClipboard[0], AreaClipboard[1],
                                     AreaClipboard[2] - AreaClipboard[0],
                                     AreaClipboard[3] - AreaClipboard[1]));
    // SetRect moves the handle silently, so the tracking that a drag would cause is called by hand
    // to bring the parameters after it.
    PreviewRectangleTrack();
}

// ---------------------------------------------------------------------------------------------
// Background and play
// ---------------------------------------------------------------------------------------------

void TVideoEffectForm::ComposeChange() {
    OpenBackground();
    InvalidatePreview();
}

// Opens a background for the editing time at the preview's present size. With composing off, no
// section, no services or an empty preview the pointer stays null, and it is passed on all the
// same, so that unchecking Compose replaces the earlier background with none.
void TVideoEffectForm::OpenBackground() {
    std::unique_ptr<VideoPreviewBackground> background;
    if (Services && EditedSection && Compose->isChecked() && Preview->width() > 0 &&
        Preview->height() > 0)
        background = Services->OpenBackground(EditedSection->OwningTrack(), Preview->width(),
                                              Preview->height(), PreviewFrameRate(),
                                              TimelineInstantOf(*EditedSection, EditingTime()));
    Renderer->SetBackground(std::move(background));
}

void TVideoEffectForm::OriginalChange() {
    InvalidatePreview();
}

void TVideoEffectForm::GridChange() {
    PreviewGrid->update();
}

void TVideoEffectForm::PreviewClick() {
    if (!SourceVideo) return;
    if (TimerPreview->isActive()) {
        TimerPreview->stop();
    } else {
        // Cut to whole milliseconds, 33 for 30 pictures a second. Play does not drift for that,
        // since PreviewTick measures the time really passed. At least 1, because a timer set to 0
        // fires whenever the event loop is idle.
        TimerPreview->setInterval(std::max(1, static_cast<int>(1000 / PreviewFrameRate())));
        TimerPreview->start();
        const double t = EditingTime();
        // From 99.5 percent of the effect's finish on, play counts as being at its end: with
        // Finish() at 10, starting at 9.95 or later goes back to 0.25 s before the effect begins,
        // so that its start is seen.
        if (!EffectList.empty() && CurrentEffect && t >= 0.995 * CurrentEffect->Finish()) {
            TimeBar->SetValue(CurrentEffect->Start() - 0.25);
            ResetPreviewEffects();
        } else if (t >= 0.995 * SectionTo()) {
            TimeBar->SetValue(0);
        }
        // Cleared so that time spent before play began is not counted; a tick that finds the clock
        // negative only refreshes the preview.
        PlayClock = -1;
        InvalidatePreview();
    }
    const bool on = TimerPreview->isActive();
    ButtonPreview->setText(on ? QStringLiteral("\u25A0") : QStringLiteral("\u25B6"));
    ButtonPreview->setAccessibleName(on ? QStringLiteral("Stop preview")
                                        : QStringLiteral("Preview"));
}

void TVideoEffectForm::PreviewTick() {
    if (PlayClock >= 0) {
        const double now = Now();
        // The step is the time really passed, so slow pictures make play skip ahead rather than
        // run slow: from 2.00 s, a tick 0.12 s later gives 2.12 s.
        const double t = EditingTime() + (now - PlayClock);
        TimeBar->SetValue(t); // the time moves: TimeChanged marks the clock to be restarted
        // Has to follow SetValue, because TimeChanged sets the clock to -1; in the other order the
        // next tick would find no reference and not advance.
        PlayClock = now;
        if (t >= SectionTo()) TimerPreview->stop();
    }
    // Read after the step, which may have stopped the timer at the section's end; the button then
    // goes back to its play sign.
    const bool on = TimerPreview->isActive();
    ButtonPreview->setText(on ? QStringLiteral("\u25A0") : QStringLiteral("\u25B6"));
    ButtonPreview->setAccessibleName(on ? QStringLiteral("Stop preview")
                                        : QStringLiteral("Preview"));
    InvalidatePreview();
}
