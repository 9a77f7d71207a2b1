#include "shell/overlays.h"

#include "platform/ui/baseform.h"
#include "shell/timeline/glyphs.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A rounded panel with a pointer on its top edge (a callout), with a soft shadow.
class Callout : public QWidget {
public:
    Callout(QWidget* parent, int pointerOffset, int pointerWidth, int pointerLength)
        : QWidget(parent), offset_(pointerOffset), width_(pointerWidth), length_(pointerLength) {
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(10);
        shadow->setOffset(1, 2);
        shadow->setColor(QColor(0, 0, 0, 110));
        setGraphicsEffect(shadow);
        setAttribute(Qt::WA_TranslucentBackground);
    }
    [[nodiscard]] int PointerLength() const noexcept { return length_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF body(0.5, length_ + 0.5, width() - 1.0, height() - length_ - 1.0);
        QPainterPath path;
        path.addRoundedRect(body, 6, 6);
        QPainterPath tip;
        tip.moveTo(offset_ - width_ / 2.0, length_ + 1);
        tip.lineTo(offset_, 0.5);
        tip.lineTo(offset_ + width_ / 2.0, length_ + 1);
        tip.closeSubpath();
        path = path.united(tip);
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, QColor(255, 255, 250));
        g.setColorAt(1, QColor(236, 238, 230));
        p.setBrush(g);
        p.setPen(QPen(QColor(130, 134, 120), 1));
        p.drawPath(path);
    }

private:
    int offset_, width_, length_;
};

// The playback cursor's line: transparent edges, black, lime in the middle; drawn at opacity 1
// while the project plays and 0.4 while it stands still (SetPlaying).
class CursorLine : public QWidget {
public:
    using QWidget::QWidget;
    double opacity = 0.4;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setOpacity(opacity);
        QLinearGradient g(0, 0, width(), 0);
        g.setColorAt(0.2, Qt::transparent);
        g.setColorAt(0.33, Qt::black);
        g.setColorAt(0.5, QColor(0, 255, 0));
        g.setColorAt(0.667, Qt::black);
        g.setColorAt(0.8, Qt::transparent);
        PaintInBands(p, rect(), [&] { p.fillRect(rect(), g); });
    }
};

QPointer<TConfirmForm> confirmForm;
QPointer<TPopupCoordinateForm> coordinateForm;

QWidget* CalloutParent() {
    QWidget* main = MainWindow();
    return main;
}

} // namespace

TOverlayForm::TOverlayForm(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    resize(600, 411);
}

TImageOverlayForm::TImageOverlayForm(QWidget* parent) : TOverlayForm(parent) {
    setObjectName(QStringLiteral("ImageOverlayForm"));
    // The layer only shows pictures: the mouse reaches the tracks below it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    ResetBuffer();
}

void TImageOverlayForm::ResetBuffer() {
    Buffer =
        QImage(std::max(1, width()), std::max(1, height()), QImage::Format_ARGB32_Premultiplied);
    Buffer.fill(Qt::transparent);
}

void TImageOverlayForm::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, Buffer);
}

void TImageOverlayForm::resizeEvent(QResizeEvent*) {
    // A hidden layer gets a new picture when it is next shown (each use starts with
    // ResetBuffer): making a picture of the whole track area on every resize of the window
    // cost the window tens of milliseconds of processor time on a busy machine.
    if (isHidden())
        Buffer = QImage();
    else
        ResetBuffer();
}

TPlaybackCursorForm::TPlaybackCursorForm(QWidget* parent) : TOverlayForm(parent) {
    setObjectName(QStringLiteral("PlaybackCursorForm"));
    setAccessibleName(QStringLiteral("Play position"));
    resize(7, 411);
    PlaybackCursor = new CursorLine(this);
    PlaybackCursor->setObjectName(QStringLiteral("PlaybackCursor"));
    PlaybackCursor->setCursor(Qt::SizeHorCursor);
    PlaybackCursor->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(PlaybackCursor);
    setCursor(Qt::SizeHorCursor);
}

void TPlaybackCursorForm::PlaceAt(int x, int top, int height) {
    setGeometry(x - 3, top, 7, height);
}

void TPlaybackCursorForm::SetPlaying(bool playing) {
    // Only the playing position can be taken and dragged; standing still, the faint line lets
    // presses through to what lies under it.
    setAttribute(Qt::WA_TransparentForMouseEvents, !playing);
    auto* line = static_cast<CursorLine*>(PlaybackCursor);
    const double opacity = playing ? 1.0 : 0.4;
    if (line->opacity == opacity) return;
    line->opacity = opacity;
    line->update();
}

double TPlaybackCursorForm::LineOpacity() const {
    return static_cast<const CursorLine*>(PlaybackCursor)->opacity;
}

void TPlaybackCursorForm::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && onCursorMouseDown)
        onCursorMouseDown(mapToParent(event->position().toPoint()));
    else
        TOverlayForm::mousePressEvent(event);
}

void TPlaybackCursorForm::keyPressEvent(QKeyEvent* event) {
    // Keys go to the main window, as if it had the focus.
    if (QWidget* main = MainWindow())
        QApplication::sendEvent(main, event);
    else
        TOverlayForm::keyPressEvent(event);
}

TConfirmForm::TConfirmForm(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ConfirmForm"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    resize(95, 80);
    auto* panel = new Callout(this, kCalloutOffset, 15, 10);
    panel->setObjectName(QStringLiteral("CalloutPanel"));
    panel->setGeometry(0, 0, 95, 80);
    CalloutPanel = panel;
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(8, 16, 8, 6);
    column->setSpacing(4);
    Confirm = new QPushButton(QStringLiteral("Confirm"), panel);
    Confirm->setObjectName(QStringLiteral("Confirm"));
    Confirm->setStyleSheet(
        QStringLiteral("QPushButton { background: #d9534f; color: white; border-radius: 4px; "
                       "padding: 3px; font-weight: bold; }"));
    Cancel = new QPushButton(QStringLiteral("Cancel"), panel);
    Cancel->setObjectName(QStringLiteral("Cancel"));
    for (QPushButton* b : {Confirm, Cancel}) {
        b->setFocusPolicy(Qt::NoFocus);
        column->addWidget(b);
    }
    connect(Confirm, &QPushButton::clicked, this, [this] { ConfirmClick(); });
    connect(Cancel, &QPushButton::clicked, this, [this] { CancelClick(); });
    hide();
}

void TConfirmForm::ConfirmClick() {
    if (callback) callback(this);
    hide();
    if (QWidget* main = MainWindow()) main->activateWindow();
}

void TConfirmForm::CancelClick() {
    hide();
    if (QWidget* main = MainWindow()) main->activateWindow();
}

void TConfirmForm::showEvent(QShowEvent* event) {
    // Enter confirms and Esc cancels while the callout shows, without taking the focus; a
    // press outside it cancels.
    qApp->installEventFilter(this);
    QWidget::showEvent(event);
}

void TConfirmForm::hideEvent(QHideEvent* event) {
    qApp->removeEventFilter(this);
    QWidget::hideEvent(event);
}

bool TConfirmForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && isVisible()) {
        // A press anywhere else closes the callout as Cancel does, and goes on to its target.
        // (Told by where it is: an unused press on the callout passes on to the windows below.)
        const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        if (!rect().contains(mapFromGlobal(at))) CancelClick();
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() == QEvent::KeyPress && isVisible()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape) {
            CancelClick();
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            ConfirmClick();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

TPopupCoordinateForm::TPopupCoordinateForm(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PopupCoordinateForm"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    resize(142, 107);
    auto* panel = new Callout(this, 60, 11, 30);
    panel->setObjectName(QStringLiteral("Panel"));
    panel->setGeometry((142 - 120) / 2, (107 - 95) / 2, 120, 95);
    Panel = panel;
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(4, 30, 4, 4);
    column->setSpacing(0);
    column->addStretch(1);
    auto label = [panel, column](const char* name) {
        auto* l = new QLabel(panel);
        l->setObjectName(QString::fromLatin1(name));
        l->setAlignment(Qt::AlignCenter);
        column->addWidget(l);
        return l;
    };
    Value = label("Value");
    Time = label("Time");
    Absolute = label("Absolute");
    SetPanelShown(false);
}

void TPopupCoordinateForm::SetPanelShown(bool shown) {
    // Hidden by the panel's opacity rather than by closing, as the callout lives all run.
    shown_ = shown;
    Panel->setVisible(shown);
    if (shown) raise();
}

TConfirmForm* ShowConfirm(int x, int y, std::function<void(TConfirmForm*)> callback) {
    QWidget* parent = CalloutParent();
    if (!parent) return nullptr;
    if (!confirmForm) confirmForm = new TConfirmForm(parent);
    TConfirmForm* f = confirmForm;
    f->move(x - TConfirmForm::kCalloutOffset - f->CalloutPanel->x(), y);
    f->callback = std::move(callback);
    f->show();
    f->raise();
    return f;
}

TPopupCoordinateForm* CoordinateForm() {
    if (!coordinateForm) {
        QWidget* parent = CalloutParent();
        if (!parent) return nullptr;
        coordinateForm = new TPopupCoordinateForm(parent);
        coordinateForm->show();
    }
    return coordinateForm;
}

void ShowCoordinate(int x, int y) {
    TPopupCoordinateForm* f = CoordinateForm();
    if (!f) return;
    f->move(x - f->width() / 2, y - f->Panel->y());
    f->SetPanelShown(true);
}

void HideCoordinate() {
    if (coordinateForm) coordinateForm->SetPanelShown(false);
}

void ResetCallouts() {
    delete confirmForm.data();
    delete coordinateForm.data();
}

TFadingTip::TFadingTip(const QString& text, QWidget* parent) : QLabel(text, parent) {}

void TFadingTip::SetOpacity(double opacity) {
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity == opacity_) return;
    if (opacity_ >= 1.0) {
        // The fill would be drawn whole under the picture.
        filled_ = autoFillBackground();
        setAutoFillBackground(false);
    }
    opacity_ = opacity;
    if (opacity_ >= 1.0) setAutoFillBackground(filled_);
    // Each fade starts from a fresh picture, taken once the tip shows: rendering a hidden
    // widget first lays out and resizes every widget of the window.
    if (opacity_ <= 0.0 || opacity_ >= 1.0)
        look_ = QPixmap();
    else if (look_.isNull())
        TakeLook();
    update();
}

void TFadingTip::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    if (opacity_ > 0.0 && opacity_ < 1.0 && look_.isNull()) TakeLook();
}

void TFadingTip::TakeLook() {
    if (taking_) return;
    if (!isVisible()) {
        look_ = QPixmap(); // taken when it shows
        return;
    }
    taking_ = true;
    // As the label draws itself, its background fill included, on a transparent picture.
    const qreal ratio = devicePixelRatioF();
    look_ = QPixmap(size() * ratio);
    look_.setDevicePixelRatio(ratio);
    look_.fill(Qt::transparent);
    setAutoFillBackground(filled_);
    render(&look_, QPoint(), QRegion(), QWidget::DrawChildren);
    setAutoFillBackground(false);
    taking_ = false;
}

void TFadingTip::paintEvent(QPaintEvent* event) {
    if (opacity_ >= 1.0 || taking_) {
        QLabel::paintEvent(event);
        return;
    }
    if (opacity_ <= 0.0 || look_.isNull()) return;
    QPainter p(this);
    p.setOpacity(opacity_);
    p.drawPixmap(0, 0, look_);
}

void TFadingTip::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    if (!look_.isNull()) TakeLook();
}

void TFadingTip::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    const auto type = event->type();
    if (!look_.isNull() && (type == QEvent::FontChange || type == QEvent::StyleChange ||
                            type == QEvent::PaletteChange))
        TakeLook();
}
