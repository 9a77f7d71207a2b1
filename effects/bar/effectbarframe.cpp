#include "effects/bar/effectbarframe.h"

#include "effects/bar/effecticon.h"
#include "effects/bar/samplepictures.h"
#include "effects/ui/audioeffectslistform.h"
#include "platform/ui/widgetkit.h"
#include "videofx/ui/videoeffectslistform.h"
#include "videofx/videoeffect.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace {

// The sample pair of each mode button: the picture an effect processes and the one under it.
struct SamplePair {
    const char* front;
    const char* back;
};
constexpr SamplePair kPairs[] = {
    {"Shapes1", "Shapes2"}, {"Shapes3", "Shapes4"}, {"Photo1", "Photo2"}};

// Still frames by effect name and mode, for the whole run: a bar made again, or a mode chosen
// again, shows them at once.
std::mutex cacheLock;
std::map<std::pair<QString, int>, QImage>& StillCache() {
    static std::map<std::pair<QString, int>, QImage> cache;
    return cache;
}

bool CachedStill(const QString& name, int mode, QImage& out) {
    std::lock_guard guard(cacheLock);
    const auto found = StillCache().find({name, mode});
    if (found == StillCache().end()) return false;
    out = found->second;
    return true;
}

void KeepStill(const QString& name, int mode, const QImage& picture) {
    std::lock_guard guard(cacheLock);
    StillCache()[{name, mode}] = picture;
}

// The caption "Effects", written upwards.
class TRotatedLabel : public QLabel {
public:
    using QLabel::QLabel;
    [[nodiscard]] QSize sizeHint() const override {
        const QSize s = QLabel::sizeHint();
        return {s.height(), s.width()};
    }
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.translate(0, height());
        p.rotate(270);
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font());
        p.drawText(QRect(0, 0, height(), width()), Qt::AlignCenter, text());
    }
};

// A tab's box of tiles as a screen reader sees it: a pane (it takes the focus to scroll the
// tiles with the keys), not a nameless part of the window.
QAccessibleInterface* TilesAccessible(const QString& key, QObject* object) {
    if (key != QLatin1String("QScrollArea") || !object ||
        object->objectName() != QLatin1String("EffectTiles"))
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Pane);
}

// The scroll box of one tab: its tiles stand left to right in the content widget, placed by
// the running x position kept in the box's "tag" property.
QWidget* BoxContent(QScrollArea* box) {
    return box->widget();
}

} // namespace

// One still frame to render: an effect instance of the job's own and the sample pair.
struct TEffectBarFrame::Job {
    TEffectIcon* icon; // lives as long as the bar, which waits for the worker
    QString name;
    std::unique_ptr<VideoEffect> effect;
    QImage front, back;
    QImage result;
    // The event that tells the UI thread the picture is there, made on the UI thread (an
    // event made by the worker would be memory the UI thread reads before any lock of ours).
    std::unique_ptr<QEvent> wake;
};

// One run of the workers (one mode's stills). Everything the UI thread and the workers share
// passes through `lock` (the jobs before the workers start, each finished picture as it is
// handed over, the workers' last writes when they end) or is atomic, so the hand-offs are plain
// to a checker of the threads (which does not see Qt's own locks); the events that wake the UI
// thread carry nothing and are made on it.
struct TEffectBarFrame::Rendering {
    struct Arrival {
        TEffectIcon* icon;
        QImage picture;
    };
    std::mutex lock;
    std::vector<Job> jobs; // filled before the workers start
    std::atomic<int> next{0};
    std::atomic<bool> cancel{false};
    std::vector<Arrival> arrived; // under lock
};

TEffectBarFrame::TEffectBarFrame(QWidget* owner) : QFrame(owner) {
    static const bool tilesAccessible = [] {
        QAccessible::installFactory(TilesAccessible);
        return true;
    }();
    (void)tilesAccessible;
    setObjectName(QStringLiteral("EffectBarFrame"));
    setAccessibleName(QStringLiteral("Effect toolbar"));
    setFixedHeight(kHeight);
    resize(902, kHeight);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);

    EffectButtons = new QWidget(this);
    EffectButtons->setObjectName(QStringLiteral("EffectButtons"));
    EffectButtons->setFixedWidth(22);
    auto* column = new QVBoxLayout(EffectButtons);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* close = new QToolButton(EffectButtons);
    close->setObjectName(QStringLiteral("EffectBarClose"));
    close->setText(QStringLiteral("\u2715"));
    close->setAccessibleName(QStringLiteral("Close effect toolbar"));
    close->setToolTip(QStringLiteral("Close effect toolbar"));
    close->setFixedSize(22, 22);
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, [this] { CloseEffectBar(); });
    EffectBarClose = close;
    column->addWidget(close);
    Label = new TRotatedLabel(QStringLiteral("Effects"), EffectButtons);
    Label->setObjectName(QStringLiteral("Label"));
    QFont caption = Label->font();
    caption.setPixelSize(13);
    Label->setFont(caption);
    column->addWidget(Label, 1, Qt::AlignHCenter);

    mode_ = new QButtonGroup(this);
    mode_->setObjectName(QStringLiteral("Mode"));
    mode_->setExclusive(true);
    const char* names[] = {"EffectA", "EffectB", "EffectC"};
    const char* letters[] = {"A", "B", "C"};
    const char* hints[] = {"Shapes sample pictures", "Pattern sample pictures",
                           "Photo sample pictures"};
    QAbstractButton* buttons[3];
    for (int i = 0; i < 3; ++i) {
        auto* b = new QToolButton(EffectButtons);
        b->setObjectName(QString::fromLatin1(names[i]));
        b->setText(QString::fromLatin1(letters[i]));
        b->setAccessibleName(QString::fromLatin1(hints[i]));
        b->setToolTip(QString::fromLatin1(hints[i]));
        b->setCheckable(true);
        // One choice of three: Tab reaches the pressed one and the arrows choose among them
        // (ModeKey).
        b->setProperty(kKeepsArrows, true);
        b->installEventFilter(this);
        b->setFixedSize(22, 22);
        // Pressed buttons glow lime inside.
        AddPressedGlow(b, 0xFF00FF00, 0.9);
        mode_->addButton(b, i);
        column->addWidget(b);
        buttons[i] = b;
    }
    EffectA = buttons[0];
    EffectB = buttons[1];
    EffectC = buttons[2];
    EffectA->setChecked(true);
    TabToPressedMode();
    // The tiles follow the pressed mode however it was pressed: a click, the keys or a screen
    // reader's toggle.
    connect(mode_, &QButtonGroup::idToggled, this, [this](int, bool on) {
        TabToPressedMode();
        if (on) ChangeImagesClick();
    });
    row->addWidget(EffectButtons);

    EffectBar = new QTabWidget(this);
    EffectBar->setObjectName(QStringLiteral("EffectBar"));
    EffectBar->setAccessibleName(QStringLiteral("Effect groups"));
    // The focus goes to the group tabs themselves, never to the frame around them.
    EffectBar->setFocusPolicy(Qt::NoFocus);
    EffectBar->setTabPosition(QTabWidget::North);
    EffectBar->setDocumentMode(true);
    EffectBar->setUsesScrollButtons(true);
    // The tabs' arrows choose a group, not the window's marker.
    EffectBar->tabBar()->setProperty(kKeepsArrows, true);
    row->addWidget(EffectBar, 1);
    connect(EffectBar, &QTabWidget::currentChanged, this, [this](int) { PlaceTip(); });
}

TEffectBarFrame::~TEffectBarFrame() {
    StopRendering();
}

void TEffectBarFrame::StopRendering() {
    if (!rendering_) return;
    rendering_->cancel.store(true);
    for (auto& worker : workers_)
        worker->wait();
    workers_.clear();
    // The workers took the lock last before they ended (the end of a Qt thread is not visible
    // to a checker): what they wrote is the UI thread's again from here on.
    { std::lock_guard guard(rendering_->lock); }
    rendering_.reset();
}

void TEffectBarFrame::TabToPressedMode() {
    for (QAbstractButton* b : mode_->buttons())
        b->setFocusPolicy(b->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

bool TEffectBarFrame::ModeKey(QAbstractButton* button, const QKeyEvent* key) {
    if (key->modifiers() & ~Qt::KeypadModifier) return false;
    int step = 0;
    switch (key->key()) {
    case Qt::Key_Up:
    case Qt::Key_Left:
        step = -1;
        break;
    case Qt::Key_Down:
    case Qt::Key_Right:
        step = 1;
        break;
    default:
        return false;
    }
    // The next or previous mode, round the three: pressed, with the focus on it.
    const QList<QAbstractButton*> buttons = mode_->buttons();
    const qsizetype count = buttons.size();
    const qsizetype at = buttons.indexOf(button);
    if (at < 0 || count == 0) return false;
    QAbstractButton* next = buttons[(at + step + count) % count];
    next->setFocus(step < 0 ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    next->click();
    return true;
}

bool TEffectBarFrame::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress)
        if (auto* button = qobject_cast<QAbstractButton*>(watched);
            button && mode_->buttons().contains(button))
            return ModeKey(button, static_cast<QKeyEvent*>(event));
    return QFrame::eventFilter(watched, event);
}

bool TEffectBarFrame::event(QEvent* event) {
    if (event->type() == StillsEvent()) {
        CollectStills();
        return true;
    }
    return QFrame::event(event);
}

QEvent::Type TEffectBarFrame::StillsEvent() {
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

bool TEffectBarFrame::Filled() const {
    return EffectBar->count() > 0;
}

void TEffectBarFrame::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (!Filled() && !filling_) Fill();
}

void TEffectBarFrame::Fill() {
    if (Filled() || filling_) return;
    filling_ = true;
    // The groups and their order come from the video effect list's tree.
    if (TVideoEffectsListForm* list = GetVideoEffectsListForm()) {
        QTreeWidget* tree = list->List;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* group = tree->topLevelItem(i);
            AddGroupIcons(group, AddTab(group->text(0)));
        }
    }
    QScrollArea* audio = AddTab(QStringLiteral("Audio Effects"));
    if (TAudioEffectsListForm* list = GetAudioEffectsListForm();
        list && list->List->topLevelItemCount()) {
        const QTreeWidgetItem* group = list->List->topLevelItem(0);
        for (int i = 0; i < group->childCount(); ++i) {
            TEffectIcon* icon = CreateEffectIcon(group->child(i)->text(0), audio);
            icon->SetSampleImages(&SamplePicture(QStringLiteral("Audio")), nullptr);
        }
    }
    ApplySampleImages();
    filling_ = false;
    // The tiles are laid out once the event loop turns: the tip follows them then.
    QTimer::singleShot(0, this, [this] { PlaceTip(); });
}

void TEffectBarFrame::SetTip(QWidget* tip) {
    tip_ = tip;
    if (!tip) return;
    tip->setParent(this);
    tip->setAttribute(Qt::WA_TransparentForMouseEvents);
    tip->show();
    PlaceTip();
}

void TEffectBarFrame::PlaceTip() {
    if (!tip_) return;
    // Right of the shown group's last tile, centred in the tiles' height, its words wrapped
    // where the room is narrower than its lines; never over a tile: where the tiles leave no
    // room for it, the tip stays hidden.
    const QRect pages = EffectBar->geometry();
    const int top = pages.top() + EffectBar->tabBar()->height() + 2;
    const int area = height() - top;
    int tilesRight = pages.left();
    // Tiles only (the tile class has no meta-object of its own, so the box's other widgets
    // would pass a qobject_cast).
    if (QWidget* page = EffectBar->currentWidget())
        for (QWidget* child : page->findChildren<QWidget*>())
            if (auto* icon = dynamic_cast<TEffectIcon*>(child); icon && icon->isVisible())
                tilesRight = std::max(tilesRight, icon->mapTo(this, QPoint(icon->width(), 0)).x());
    const int right = width() - 8;
    const int room = right - (tilesRight + 4);
    auto* label = qobject_cast<QLabel*>(tip_.data());
    if (label) label->setWordWrap(false);
    tip_->adjustSize();
    QSize size = tip_->size();
    if (label && size.width() > room && room > 0) {
        label->setWordWrap(true);
        size = QSize(room, label->heightForWidth(room));
        // The longest word must fit on its line.
        const QString text = label->text();
        int widest = 0;
        for (const QString& word : text.split(QRegularExpression(QStringLiteral("\\s+"))))
            widest = std::max(widest, label->fontMetrics().horizontalAdvance(word));
        const QMargins m = label->contentsMargins();
        if (widest + m.left() + m.right() > room) size = QSize(room + 1, area + 1);
    }
    if (size.width() > room || size.height() > area) {
        tip_->setVisible(false);
        return;
    }
    tip_->resize(size);
    tip_->move(right - size.width(), top + (area - size.height()) / 2);
    tip_->setVisible(true);
    tip_->raise();
}

void TEffectBarFrame::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    PlaceTip();
    // The tabs lay their pages out after this: the tip follows the tiles again then.
    QTimer::singleShot(0, this, [this] { PlaceTip(); });
}

void TEffectBarFrame::CloseEffectBar() {
    // Closed from the keyboard, the window takes the keys back (Space plays again), not the
    // next button after the bar.
    const bool hadFocus = isAncestorOf(QApplication::focusWidget());
    hide();
    if (hadFocus) window()->setFocus(Qt::OtherFocusReason);
}

void TEffectBarFrame::ChangeImagesClick() {
    ApplySampleImages();
}

QScrollArea* TEffectBarFrame::AddTab(const QString& caption) {
    auto* box = new QScrollArea(EffectBar);
    box->setObjectName(QStringLiteral("EffectTiles"));
    box->setAccessibleName(caption);
    box->setFrameShape(QFrame::NoFrame);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    box->setWidgetResizable(false);
    // Its arrows scroll the tiles, not the window's marker.
    box->setProperty(kKeepsArrows, true);
    box->horizontalScrollBar()->setAccessibleName(caption + QStringLiteral(" tiles"));
    auto* content = new QWidget(box);
    content->setProperty("tag", 0);
    content->resize(0, TEffectIcon::kHeight);
    box->setWidget(content);
    EffectBar->addTab(box, caption);
    return box;
}

TEffectIcon* TEffectBarFrame::CreateEffectIcon(const QString& name, QScrollArea* box) {
    QWidget* content = BoxContent(box);
    auto* icon = new TEffectIcon(content);
    const int x = content->property("tag").toInt();
    icon->move(x, 0);
    content->setProperty("tag", x + icon->width());
    content->resize(x + icon->width(), TEffectIcon::kHeight);
    icon->SetEffectName(name);
    icon->show();
    return icon;
}

void TEffectBarFrame::AddGroupIcons(const QTreeWidgetItem* item, QScrollArea* box) {
    for (int i = 0; i < item->childCount(); ++i) {
        const QTreeWidgetItem* child = item->child(i);
        if (child->childCount() > 0) {
            AddGroupIcons(child, box);
            continue;
        }
        TEffectIcon* icon = CreateEffectIcon(child->text(0), box);
        videoIcons_.push_back(icon);
        icon->SetVideo(true);
        icon->SetEffect(CreateVideoEffect(child->text(0).toStdWString(), 0.0, 1.0));
    }
}

int TEffectBarFrame::Mode() const {
    const int id = mode_->checkedId();
    return id < 0 ? 0 : id;
}

std::vector<TEffectIcon*> TEffectBarFrame::AllIcons() const {
    std::vector<TEffectIcon*> icons;
    for (int t = 0; t < EffectBar->count(); ++t) {
        auto* box = static_cast<QScrollArea*>(EffectBar->widget(t));
        for (QObject* child : BoxContent(box)->children())
            if (auto* icon = dynamic_cast<TEffectIcon*>(child)) icons.push_back(icon);
    }
    return icons;
}

void TEffectBarFrame::ApplySampleImages() {
    StopRendering();
    const int mode = Mode();
    const QImage& front = SamplePicture(QString::fromLatin1(kPairs[mode].front));
    const QImage& back = SamplePicture(QString::fromLatin1(kPairs[mode].back));
    auto run = std::make_shared<Rendering>();
    std::unique_lock filling(run->lock);
    for (TEffectIcon* icon : videoIcons_) {
        icon->SetSampleImages(&front, &back, false);
        if (!icon->IconEffect()) {
            // An effect that cannot be made shows the sample as it is.
            icon->Animate();
            continue;
        }
        icon->SetTag(TEffectIcon::kStillTime);
        QImage still;
        if (CachedStill(icon->EffectName(), mode, still)) {
            icon->SetResult(std::move(still));
            continue;
        }
        // Each job renders on an instance of its own, so the tile's effect stays the UI's.
        auto effect = CreateVideoEffect(icon->EffectName().toStdWString(), 0.0, 1.0);
        if (!effect) continue;
        effect->SetDemo();
        effect->Reset(kSampleSide, kSampleSide);
        run->jobs.push_back(Job{icon,
                                icon->EffectName(),
                                std::move(effect),
                                front,
                                back,
                                {},
                                std::make_unique<QEvent>(StillsEvent())});
    }
    filling.unlock();
    pending_ = static_cast<int>(run->jobs.size());
    if (run->jobs.empty()) {
        if (onReady_) onReady_();
        return;
    }
    rendering_ = run;
    // A few worker threads take the jobs in turn. They are Qt threads, so that what text
    // drawing caches per thread goes with them. The bar waits for them before it goes
    // (StopRendering), and drops what they handed over and it did not take.
    const int threads = std::clamp(QThread::idealThreadCount() - 1, 1, 4);
    for (int t = 0; t < threads; ++t) {
        std::unique_ptr<QThread> worker(QThread::create([run, bar = this, mode] {
            { std::lock_guard guard(run->lock); } // the jobs as the UI thread filled them
            for (;;) {
                const int i = run->next.fetch_add(1);
                if (i >= static_cast<int>(run->jobs.size()) || run->cancel.load()) break;
                Job& job = run->jobs[size_t(i)];
                job.result =
                    RenderEffectSample(*job.effect, job.front, &job.back, TEffectIcon::kStillTime);
                job.effect.reset();
                KeepStill(job.name, mode, job.result);
                std::lock_guard guard(run->lock);
                run->arrived.push_back({job.icon, job.result});
                // The UI thread takes the pictures when its event loop turns.
                QCoreApplication::postEvent(bar, job.wake.release());
            }
            std::lock_guard guard(run->lock);
        }));
        worker->start(QThread::LowPriority);
        workers_.push_back(std::move(worker));
    }
}

void TEffectBarFrame::CollectStills() {
    if (!rendering_) return;
    std::vector<Rendering::Arrival> arrived;
    {
        std::lock_guard guard(rendering_->lock);
        arrived.swap(rendering_->arrived);
    }
    for (auto& still : arrived) {
        if (still.icon && !still.icon->Animating()) still.icon->SetResult(std::move(still.picture));
        if (pending_ > 0 && --pending_ == 0) {
            StopRendering();
            if (onReady_) onReady_();
            return;
        }
    }
}
