// The video screen window in its three layouts and the trim preview popup.
#include "shell/videoform.h"

#include "audiofile/settings.h"
#include "platform/ui/desktop.h"
#include "platform/ui/placement.h"
#include "playback/playback_settings.h"
#include "playback/ui/playback_options_form.h"
#include "project/picturesection.h"
#include "project/projectsettings.h"
#include "project/track.h"
#include "shell/icons.h"
#include "shell/maincommands.h"
#include "shell/mainform.h"
#include "shell/overlays.h"
#include "shell/timeline/drags.h"
#include "shell/timeline/glyphs.h"
#include "shell/timeline/timeline.h"

#include <QAction>
#include <QCloseEvent>
#include <QCursor>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// A window's place moved inside the screens; their right and bottom edges are the first pixels
// beyond them.
QPoint KeptOnScreen(QPoint p, QSize outer) {
    const ScreenEdges screen = GetVirtualScreenEdges();
    if (p.x() + outer.width() > screen.right) p.setX(screen.right - outer.width());
    if (p.y() + outer.height() > screen.bottom) p.setY(screen.bottom - outer.height());
    if (p.x() < screen.left) p.setX(screen.left);
    if (p.y() < screen.top) p.setY(screen.top);
    return p;
}

// The rounded box of the play buttons: half-transparent black inside a 3 px outline of
// 0x502030FF, each pixel painted once (a style sheet paints the corners' ends twice).
class ButtonBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The fill reaches under the outline, as far as the outline's outer edge.
        QPainterPath whole;
        whole.addRoundedRect(QRectF(rect()), 9.5, 9.5);
        p.fillPath(whole, QColor::fromRgba(0x80000000u));
        QPainterPath outline;
        outline.addRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 8, 8);
        p.strokePath(outline, QPen(QColor::fromRgba(0x502030FFu), 3));
    }
};

TVideoForm* theForm = nullptr;
TVideoTrimPreviewForm* trimPreview = nullptr;

// Paints the screen picture fitted into the widget (black around it); a click is ScreenClick.
class PictureView : public QWidget {
public:
    PictureView(QWidget* parent, TVideoForm& form, const QString& name)
        : QWidget(parent), form_(form) {
        setObjectName(name);
        setAccessibleName(QStringLiteral("Video screen"));
        setAttribute(Qt::WA_OpaquePaintEvent);
        setMouseTracking(true);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        const QImage& picture = form_.Picture();
        if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0) return;
        QSize fitted = picture.size().scaled(size(), Qt::KeepAspectRatio);
        QRect target(QPoint(0, 0), fitted);
        target.moveCenter(rect().center());
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // In bands (see PaintInBands): a smooth scaling blends a span a row.
        PaintInBands(p, target, [&] { p.drawImage(target, picture); });
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton)
            QTimer::singleShot(0, &form_, [f = &form_] { f->ScreenClick(); });
    }

private:
    TVideoForm& form_;
};

// The screen over the track content: half-transparent black, so that the tracks stay in sight
// beside the picture, with the picture itself fitted in its middle (an opaque view of its own,
// so that a new frame repaints only the picture, not the tracks under the see-through part).
// The picture shows once the run has drawn one: a project of sound alone, or one still before
// its first picture, leaves the tracks in sight over the whole area. A click anywhere on it is
// ScreenClick.
class IntegratedView : public QWidget {
public:
    IntegratedView(QWidget* parent, TVideoForm& form) : QWidget(parent), form_(form) {
        setObjectName(QStringLiteral("IntegratedScreen"));
        setAccessibleName(QStringLiteral("Video screen"));
        picture_ = new PictureView(this, form, QStringLiteral("IntegratedPicture"));
    }
    // Places the picture for its current size; true when it moved or changed size.
    bool Fit() {
        const QImage& picture = form_.Picture();
        if (!form_.PictureShown() || picture.isNull() || picture.width() <= 0 ||
            picture.height() <= 0) {
            const bool shown = !picture_->isHidden();
            picture_->hide();
            return shown;
        }
        QRect target(QPoint(0, 0), picture.size().scaled(size(), Qt::KeepAspectRatio));
        target.moveCenter(rect().center());
        const bool moved = picture_->geometry() != target || picture_->isHidden();
        picture_->setGeometry(target);
        picture_->show();
        return moved;
    }
    void RefreshPicture() {
        Fit();
        picture_->update();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        // In bands (see PaintInBands): the region left round the picture has two spans a row.
        PaintInBands(
            p, event->rect(), [&] { p.fillRect(event->rect(), QColor(0, 0, 0, 0x80)); },
            OutlineBandRows);
    }
    void resizeEvent(QResizeEvent*) override { Fit(); }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton)
            QTimer::singleShot(0, &form_, [f = &form_] { f->ScreenClick(); });
    }

private:
    TVideoForm& form_;
    PictureView* picture_;
};

QToolButton* PlayButton(QWidget* parent, TCMMainForm& owner, const char* action,
                        const QString& glyph) {
    auto* b = new QToolButton(parent);
    QAction* a = owner.Action(QString::fromLatin1(action));
    b->setObjectName(QStringLiteral("Screen") + QString::fromLatin1(action).mid(6));
    b->setText(glyph);
    b->setAccessibleName(a ? a->text().remove(QLatin1Char('&')) : glyph);
    b->setToolTip(b->accessibleName());
    b->setFixedSize(32, 26);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setStyleSheet(QStringLiteral(
        "QToolButton { color: white; font-size: 14px; } QToolButton:disabled { color: #777; }"));
    if (a) {
        QObject::connect(b, &QToolButton::clicked, a, &QAction::trigger);
        auto follow = [b, a] { b->setEnabled(a->isEnabled()); };
        QObject::connect(a, &QAction::changed, b, follow);
        follow();
    }
    return b;
}

} // namespace

TVideoForm::TVideoForm(TCMMainForm& owner) : QWidget(&owner, Qt::Dialog), owner_(owner) {
    theForm = this;
    setObjectName(QStringLiteral("VideoForm"));
    setWindowTitle(QStringLiteral("Clipmere Screen"));
    setAccessibleName(QStringLiteral("Clipmere Screen"));
    // Owned by the main window (transient for it on X11): the window manager keeps it above
    // the main window, also when the main window is clicked.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setMouseTracking(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Background = new QWidget(this);
    Background->setObjectName(QStringLiteral("Background"));
    Background->setMouseTracking(true);
    layout->addWidget(Background);
    auto* inner = new QVBoxLayout(Background);
    inner->setContentsMargins(0, 0, 0, 0);
    Screen = new PictureView(Background, *this, QStringLiteral("Screen"));
    inner->addWidget(Screen);

    // The floating play buttons, over the bottom of the picture.
    Controls = new QWidget(this);
    Controls->setObjectName(QStringLiteral("Controls"));
    Controls->setMouseTracking(true);
    Center = new ButtonBox(Controls);
    Center->setObjectName(QStringLiteral("Center"));
    Center->setFixedSize(148, 32);
    auto* row = new QHBoxLayout(Center);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(2);
    row->addWidget(PlayButton(Center, owner, "ActionPlayAll", QStringLiteral("\u25B6")));
    row->addWidget(PlayButton(Center, owner, "ActionStop", QStringLiteral("\u25A0")));
    // Resume has no glyph in the usual fonts: it shows the tool bar's picture.
    QToolButton* resume = PlayButton(Center, owner, "ActionPlayResume", QString());
    resume->setIcon(ToolIcon(QStringLiteral("Resume"), Qt::white));
    resume->setIconSize(QSize(18, 18));
    row->addWidget(resume);
    row->addWidget(PlayButton(Center, owner, "ActionPlayFromMarker", QStringLiteral("\u21E5")));
    controlsOpacity_ = new QGraphicsOpacityEffect(Controls);
    controlsOpacity_->setOpacity(1.0);
    Controls->setGraphicsEffect(controlsOpacity_);
    fadeOut_ = new QPropertyAnimation(controlsOpacity_, "opacity", this);
    fadeOut_->setStartValue(1.0);
    fadeOut_->setEndValue(0.0);
    fadeOut_->setDuration(500);
    fadeDelay_ = new QTimer(this);
    fadeDelay_->setObjectName(QStringLiteral("FadeOutDelay"));
    fadeDelay_->setSingleShot(true);
    fadeDelay_->setInterval(1500);
    connect(fadeDelay_, &QTimer::timeout, fadeOut_, [a = fadeOut_] { a->start(); });
    Background->installEventFilter(this);
    Screen->installEventFilter(this);
    // A click on the button row or its box, beside the buttons, is a click on the screen.
    Controls->installEventFilter(this);
    Center->installEventFilter(this);

    // The integrated view over the track content area and the docked view in the tool bar.
    // Among the track view's overlays, so that the play line can stay over it.
    Integrated = new IntegratedView(
        owner.TrackView ? owner.TrackView : static_cast<QWidget*>(&owner), *this);
    Integrated->hide();
    if (QWidget* dock = owner.ToolBar
                            ? owner.ToolBar->findChild<QWidget*>(QStringLiteral("VideoDock"))
                            : nullptr) {
        Docked = new PictureView(dock, *this, QStringLiteral("DockedScreen"));
        Docked->setGeometry(0, 0, dock->width(), dock->height());
        Docked->hide();
    }

    BXRegistry settings(L"VideoForm");
    const BXPoint stored = settings.ReadPoint(L"Position", BXPoint{-1, -1});
    position_ = QPoint(stored.X, stored.Y);
    SetKeyForwardingWindow(this, true);
}

TVideoForm::~TVideoForm() {
    // The place of the screen's own window, shown or docked; an integrated screen leaves the
    // stored place as it is.
    if (!IsTransparent()) {
        if (isVisible()) position_ = pos();
        BXRegistry settings(L"VideoForm");
        settings.WritePoint(L"Position", BXPoint{position_.x(), position_.y()});
    }
    if (mode_ >= ScreenIntegrated && mode_ <= ScreenToolbar) {
        Playback().screenMode = mode_;
        SavePlaybackScreenMode();
    }
    SetKeyForwardingWindow(this, false);
    // The two views outside this window paint its picture: they go with it.
    delete Integrated;
    delete Docked;
    delete trimPreview;
    if (theForm == this) theForm = nullptr;
}

void TVideoForm::SetBounds(int left, int top, int width, int height) {
    const QPoint local = Integrated->parentWidget()->mapFromGlobal(QPoint(left, top));
    Integrated->setGeometry(local.x(), local.y(), std::max(1, width), std::max(1, height));
}

void TVideoForm::ShowPicture(bool shown) {
    if (shown == pictureShown_) return;
    pictureShown_ = shown;
    if (mode_ == ScreenIntegrated && Integrated && Integrated->isVisible())
        static_cast<IntegratedView*>(Integrated.data())->Fit();
}

void TVideoForm::SetVisible(bool visible) {
    if (mode_ == ScreenIntegrated) {
        // The next run shows its own picture once it has one.
        if (!visible) pictureShown_ = false;
        // Shown over the tracks for as long as the project plays, with or without pictures.
        Integrated->setVisible(visible);
        if (visible) {
            static_cast<IntegratedView*>(Integrated.data())->Fit();
            Integrated->raise();
            // The play line stays on top: it can be seen and dragged while the project plays.
            if (owner_.PlaybackCursorForm &&
                owner_.PlaybackCursorForm->parentWidget() == Integrated->parentWidget())
                owner_.PlaybackCursorForm->raise();
        }
    } else if (mode_ == ScreenWindow) {
        setVisible(visible);
    }
}

void TVideoForm::BringToFront() {
    if (mode_ != ScreenWindow) return;
    show();
    raise();
}

void TVideoForm::ApplyMode(int mode) {
    switch (mode) {
    case ScreenIntegrated:
        IntegratedLayout();
        break;
    case ScreenWindow:
        WindowLayout(false);
        break;
    case ScreenToolbar:
        WindowLayout(true);
        break;
    default:
        return;
    }
}

void TVideoForm::IntegratedLayout() {
    if (mode_ == ScreenWindow && isVisible()) position_ = pos();
    hide();
    Dock(false);
    hide();
    SetMode(ScreenIntegrated);
    const QWidget* viewport = owner_.TrackBox->viewport();
    const QPoint topLeft = viewport->mapToGlobal(QPoint(int(HeaderWidth()), 0));
    SetBounds(topLeft.x(), topLeft.y(), viewport->width() - int(HeaderWidth()), viewport->height());
    Integrated->hide();
}

void TVideoForm::WindowLayout(bool docked) {
    // A window laid out again (a new picture height or aspect) stays where the user put it.
    if (mode_ == ScreenWindow && isVisible()) position_ = pos();
    Integrated->hide();
    const int h = Playback().resolutionHeight > 0 ? Playback().resolutionHeight : 270;
    const int w = std::max(1, WidthForHeight(h));
    resize(w, h);
    picture_ = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    picture_.fill(0xFF000000u);
    const QSize outer = OuterSize(QSize(w, h));
    if (position_.x() < 0 || position_.y() < 0) {
        // Placed by its frame once the window manager has drawn it, and again once the main
        // window shown a moment ago is where the window manager put it.
        placedAt_ = KeptOnScreen(DefaultPlace(outer), outer);
        position_ = placedAt_;
        move(position_);
        if (!docked) {
            auto* watch = new QTimer(this);
            watch->setInterval(20);
            connect(watch, &QTimer::timeout, this, [this, watch, tries = 0]() mutable {
                const bool framed = isVisible() && frameGeometry().size() != size();
                if (!framed && isVisible() && ++tries < 50) return;
                watch->stop();
                watch->deleteLater();
                if (framed) PlaceAgain();
            });
            watch->start();
            PlaceAgainWhenOwnerExposed(*this, &owner_, [this] { PlaceAgain(); });
        }
    } else {
        position_ = KeptOnScreen(position_, outer);
        move(position_);
    }
    Dock(docked);
    SetMode(docked ? ScreenToolbar : ScreenWindow);
    setVisible(!docked);
    Screen->update();
    // The new picture is black: the picture at the marker is composed at the next update.
    ChangeFlags |= ChangePreview;
}

QSize TVideoForm::OuterSize(QSize client) const {
    // Its own frame once it has shown, else the one the main window has.
    const QWidget& framed =
        frameGeometry().size() != size() ? static_cast<const QWidget&>(*this) : owner_;
    return {client.width() + framed.frameGeometry().width() - framed.width(),
            client.height() + framed.frameGeometry().height() - framed.height()};
}

QPoint TVideoForm::DefaultPlace(QSize outer) const {
    const int statusTop =
        owner_.statusBar() ? owner_.statusBar()->geometry().top() : owner_.height();
    const int viewRight =
        owner_.TrackView->mapTo(&owner_, QPoint(0, 0)).x() + owner_.TrackView->width();
    return owner_.mapToGlobal(QPoint(viewRight - outer.width(), statusTop - outer.height()));
}

void TVideoForm::PlaceAgain() {
    if (mode_ != ScreenWindow || !isVisible()) return;
    // Put there by its frame, or by its picture while the frame was not known yet; anywhere
    // else the user has moved it.
    if (frameGeometry().topLeft() != placedAt_ && geometry().topLeft() != placedAt_) return;
    const QSize outer = OuterSize(size());
    placedAt_ = KeptOnScreen(DefaultPlace(outer), outer);
    position_ = placedAt_;
    if (frameGeometry().topLeft() != placedAt_) move(placedAt_);
}

void TVideoForm::Dock(bool dock) {
    if (!Docked) return;
    QWidget* slot = Docked->parentWidget();
    // The tool bar keeps its place for the picture hidden until something is docked.
    for (QAction* a : owner_.ToolBar->actions())
        if (owner_.ToolBar->widgetForAction(a) == slot) a->setVisible(dock);
    Docked->setVisible(dock);
    if (dock) {
        Docked->setGeometry(0, 0, slot->width(), slot->height());
        hide();
        SetMode(ScreenToolbar);
    }
}

void TVideoForm::SetMode(int mode) {
    mode_ = mode;
    // The screen's place is the playback settings' "Screen" as soon as it changes, by the
    // window's own controls too: the settings dialog shows it, and its OK keeps it.
    if (mode >= ScreenIntegrated && mode <= ScreenToolbar) Playback().screenMode = mode;
}

void TVideoForm::ScreenClick() {
    switch (mode_) {
    case ScreenToolbar:
        Dock(false);
        SetMode(ScreenWindow);
        show();
        BringToFront();
        break;
    case ScreenWindow:
        BringToFront();
        break;
    case ScreenIntegrated:
        WindowLayout(false);
        break;
    default:
        break;
    }
}

void TVideoForm::RefreshPicture() {
    if (mode_ == ScreenIntegrated && Integrated->isVisible())
        static_cast<IntegratedView*>(Integrated.data())->RefreshPicture();
    else if (mode_ == ScreenWindow && isVisible())
        Screen->update();
    else if (mode_ == ScreenToolbar && Docked)
        Docked->update();
}

void TVideoForm::closeEvent(QCloseEvent* event) {
    // The program ends (the application closes every window after the main one): the mode
    // stays what it was, for the next start.
    if (!owner_.isVisible()) {
        event->accept();
        return;
    }
    // Closing hides the window and docks the picture into the tool bar.
    event->ignore();
    position_ = pos();
    hide();
    Dock(true);
}

void TVideoForm::mouseMoveEvent(QMouseEvent* event) {
    if (mode_ == ScreenWindow) {
        // Every move starts the wait again: the buttons fade 1.5 s after the pointer stops.
        fadeOut_->stop();
        controlsOpacity_->setOpacity(1.0);
        fadeDelay_->start();
    }
    QWidget::mouseMoveEvent(event);
}

bool TVideoForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && (watched == Controls || watched == Center) &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        QTimer::singleShot(0, this, [this] { ScreenClick(); });
        return true;
    }
    if (event->type() == QEvent::MouseMove && watched != Controls && watched != Center)
        mouseMoveEvent(static_cast<QMouseEvent*>(event));
    if (event->type() == QEvent::Resize && (watched == Background || watched == Screen)) {
        Controls->setGeometry(0, height() - 32 - 10, width(), 32);
        Center->move((width() - Center->width()) / 2, 0);
        Controls->raise();
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Trim preview ----

namespace {
// The callout's place in the popup: 5 px to its left, right and bottom for the shadow; the
// picture 5 px inside it, 20 px below its top (its point takes the first 15).
constexpr int kCalloutMargin = 5, kPoint = 15, kImageLeft = 5, kImageTop = 20, kImageBottom = 5;
// The shadow: 3 px towards 45 degrees (right and down), softness 0.3, 60 % black.
constexpr double kShadowDistance = 3.0, kShadowDirection = 45.0, kShadowSoftness = 0.3,
                 kShadowOpacity = 0.6;

QPainterPath CalloutPath(int width, int height) {
    const double left = kCalloutMargin, right = width - kCalloutMargin,
                 bottom = height - kCalloutMargin, centre = width / 2.0;
    QPainterPath box;
    box.addRoundedRect(QRectF(left, kPoint, right - left, bottom - kPoint), 5, 5);
    QPainterPath point;
    point.moveTo(centre - kPoint / 2.0, kPoint + 1.0); // into the box: no seam between them
    point.lineTo(centre, 0.0);
    point.lineTo(centre + kPoint / 2.0, kPoint + 1.0);
    point.closeSubpath();
    return box.united(point);
}

// Box blur of the alpha channel, `radius` px each way, twice (close to a Gaussian).
void BlurAlpha(QImage& image, int radius) {
    if (radius < 1) return;
    const int w = image.width(), h = image.height();
    std::vector<int> line(static_cast<size_t>(std::max(w, h)));
    auto pass = [&](bool rows) {
        const int outer = rows ? h : w, inner = rows ? w : h;
        for (int o = 0; o < outer; ++o) {
            auto at = [&](int i) -> QRgb& {
                return reinterpret_cast<QRgb*>(image.scanLine(rows ? o : i))[rows ? i : o];
            };
            for (int i = 0; i < inner; ++i)
                line[static_cast<size_t>(i)] = qAlpha(at(i));
            for (int i = 0; i < inner; ++i) {
                int sum = 0;
                for (int k = -radius; k <= radius; ++k) {
                    const int j = i + k;
                    if (j >= 0 && j < inner) sum += line[static_cast<size_t>(j)];
                }
                at(i) = qRgba(0, 0, 0, sum / (2 * radius + 1));
            }
        }
    };
    for (int round = 0; round < 2; ++round) {
        pass(true);
        pass(false);
    }
}
} // namespace

TVideoTrimPreviewForm::TVideoTrimPreviewForm(QWidget* owner) : QWidget(owner) {
    setObjectName(QStringLiteral("VideoTrimPreviewForm"));
    // A see-through child over the main window: what lies around the callout's point and under
    // its shadow shows through on every X server, composited or not.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    trimPreview = this;
    hide();
    resize(200 + 2 * kCalloutMargin, kImageTop + 180 + kImageBottom + kCalloutMargin);
}

TVideoTrimPreviewForm::~TVideoTrimPreviewForm() {
    if (trimPreview == this) trimPreview = nullptr;
}

void TVideoTrimPreviewForm::ShowFrame(const QImage& frame) {
    if (frame.isNull() || frame.height() <= 0) return;
    const int w = std::max(1, frame.width() * 180 / frame.height());
    resize(kCalloutMargin + kImageLeft + w + kImageLeft + kCalloutMargin,
           kImageTop + 180 + kImageBottom + kCalloutMargin);
    image_ = QImage(w, 180, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image_);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(QRect(0, 0, w, 180), frame);
    p.end();
    update();
}

void TVideoTrimPreviewForm::MoveTo(int x, int y) {
    // x and y are on the screen; the popup lies in its owner.
    const QPoint at(x - width() / 2, y);
    move(parentWidget() ? parentWidget()->mapFromGlobal(at) : at);
    raise();
}

void TVideoTrimPreviewForm::paintEvent(QPaintEvent*) {
    const QPainterPath callout = CalloutPath(width(), height());
    if (shadow_.size() != size()) {
        shadow_ = QImage(size(), QImage::Format_ARGB32_Premultiplied);
        shadow_.fill(Qt::transparent);
        QPainter s(&shadow_);
        s.setRenderHint(QPainter::Antialiasing);
        const double angle = kShadowDirection * M_PI / 180.0;
        s.translate(kShadowDistance * std::cos(angle), kShadowDistance * std::sin(angle));
        s.fillPath(callout, Qt::black);
        s.end();
        BlurAlpha(shadow_, static_cast<int>(std::lround(kShadowSoftness * 10.0 / 2.0)));
    }
    QPainter p(this);
    p.setOpacity(kShadowOpacity);
    p.drawImage(0, 0, shadow_);
    p.setOpacity(1.0);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(callout, QColor(40, 40, 40));
    if (!image_.isNull()) p.drawImage(kCalloutMargin + kImageLeft, kImageTop, image_);
}

TVideoTrimPreviewForm* TrimPreviewForm() {
    return trimPreview;
}

void ShowTrimPreview(const QImage* picture, const Drag* drag, bool leftEdge) {
    TVideoForm* form = VideoForm();
    if (!form) return;
    if (form->Mode() != ScreenIntegrated) {
        // The window's own screen shows the frame whole, centred on black, and comes forward.
        if (picture && !picture->isNull()) {
            QImage& screen = form->Picture();
            screen.fill(0xFF000000u);
            QRect target(QPoint(0, 0), picture->size().scaled(screen.size(), Qt::KeepAspectRatio));
            target.moveCenter(screen.rect().center());
            QPainter p(&screen);
            p.drawImage(target, *picture);
            p.end();
            form->RefreshPicture();
            form->BringToFront();
        }
        return;
    }
    if (!picture || !drag) {
        if (trimPreview) trimPreview->hide();
        return;
    }
    if (!trimPreview) new TVideoTrimPreviewForm(form->parentWidget());
    trimPreview->ShowFrame(*picture);
    // The callout points at the dragged edge from below the part it keeps, so the edge and
    // its marks stay in sight; a drag of another kind places it below the pointer.
    QPoint at = QCursor::pos() + QPoint(0, 20);
    if (const auto* edge = dynamic_cast<const DragEdge*>(drag);
        edge && !edge->keptOnScreen.isNull())
        at = QPoint(
            int(std::trunc(leftEdge ? edge->keptOnScreen.left() : edge->keptOnScreen.right())),
            int(std::trunc(edge->keptOnScreen.bottom())));
    trimPreview->MoveTo(at.x(), at.y());
    trimPreview->show();
}

void SetupVideoForm(TCMMainForm& form) {
    if (!theForm) new TVideoForm(form);
    theForm->ApplyMode(Playback().screenMode);
}

void RunPlaybackOptions(TCMMainForm& form) {
    const PlaybackSettings before = Playback();
    if (!ShowPlaybackOptions()) return;
    const PlaybackSettings& after = Playback();
    if (after.screenMode != before.screenMode) PlayStop(form);
    // The screen is laid out again only when its place or its picture's height changed: an OK
    // that changed neither leaves the screen where the user put it.
    if (!theForm || after.screenMode != before.screenMode ||
        after.resolutionHeight != before.resolutionHeight)
        SetupVideoForm(form);
}

namespace {
bool relayoutAfterPlay = false;
}

void RelayoutVideoForm() {
    if (!theForm) return;
    // A run that plays keeps composing frames of the shape it started with: a picture of its
    // own (the window's, the docked one) takes the new shape when the run stops, since one of
    // another size would show none of them. The integrated screen fits what it is given.
    if (MainForm && MainForm->PlayRender && theForm->Mode() != ScreenIntegrated) {
        relayoutAfterPlay = true;
        return;
    }
    relayoutAfterPlay = false;
    theForm->ApplyMode(theForm->Mode());
}

void RelayoutVideoFormAfterPlay() {
    if (relayoutAfterPlay) RelayoutVideoForm();
}

void SetVideoFormVisible(bool visible) {
    if (!theForm) return;
    if (theForm->Mode() == ScreenWindow) {
        const bool shown = visible && !theForm->isVisible();
        theForm->setVisible(visible);
        // Still pictures wait while the window is hidden; the marker may have moved since.
        if (shown) ChangeFlags |= ChangePreview;
    } else if (theForm->Mode() == ScreenIntegrated && !visible)
        theForm->Integrated->hide();
}

void RaiseVideoForm() {
    if (theForm && theForm->Mode() == ScreenWindow) theForm->BringToFront();
}

TVideoForm* VideoForm() {
    return theForm;
}

VideoScreen* VideoScreenOf(TCMMainForm&) {
    return theForm;
}

void ShowFrameAt(TCMMainForm& form, Ticks time) {
    if (form.PlayRender) return;
    // The window and the docked screen show the still at once, for a project just opened too:
    // the commands follow it before the next idle does.
    if (theForm && theForm->Mode() != ScreenIntegrated) form.UpdateCommandStates();
    QAction* playAll = form.Action(QStringLiteral("ActionPlayAll"));
    if (!playAll || !playAll->isEnabled() || !theForm) return;
    // Still pictures show only in a screen of their own; the integrated screen shows the
    // picture while playing alone.
    if (theForm->IsTransparent()) return;
    // Nor while the window is hidden (the screen recorder hides it for a recording): the
    // picture at the marker is composed when it shows again.
    if (theForm->Mode() == ScreenWindow && !theForm->isVisible()) return;
    if (!form.FrameRender) form.FrameRender = std::make_unique<RenderFrame>(theForm);
    form.FrameRender->SetTime(time);
}

void ShowCursorFrame(TCMMainForm& form) {
    ShowFrameAt(form, -1);
    ShowFrameAt(form, GetCursorRange().start);
}

void FreeVideoForm() {
    delete trimPreview;
    delete theForm;
}
