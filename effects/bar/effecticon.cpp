#include "effects/bar/effecticon.h"

#include "effects/bar/samplepictures.h"
#include "platform/ui/msgbox.h"
#include "videofx/layers.h"
#include "videofx/videoeffect.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QTimer>
#include <QVariantAnimation>

namespace {

TEffectIcon::DragStarter& Starter() {
    static TEffectIcon::DragStarter starter;
    return starter;
}

} // namespace

QImage RenderEffectSample(VideoEffect& effect, const QImage& front, const QImage* back,
                          double time) {
    QImage work = front.copy();
    QImage under = back ? back->copy() : QImage();
    QImage result;
    if (back) {
        result = back->copy();
    } else {
        result = QImage(front.size(), QImage::Format_ARGB32_Premultiplied);
        result.fill(Qt::transparent);
    }
    try {
        Layers layers(&work, back ? &under : nullptr);
        effect.Render(layers, time);
        layers.DrawOnto(result, 1.0f);
    } catch (...) {
        // A failing effect shows the untouched sample rather than nothing.
        result = back ? back->copy() : result;
        QPainter p(&result);
        p.drawImage(0, 0, front);
    }
    return result;
}

// The part of the tile that takes the mouse and shows the picture in its border.
class TEffectArea : public QWidget {
public:
    explicit TEffectArea(TEffectIcon& icon) : QWidget(&icon), icon_(icon) {
        setObjectName(QStringLiteral("Effect"));
        setAttribute(Qt::WA_Hover);
        setGeometry(0, 0, TEffectIcon::kWidth, TEffectIcon::kHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        icon_.PaintArea(p);
    }
    void enterEvent(QEnterEvent*) override { icon_.EffectMouseEnter(); }
    void leaveEvent(QEvent*) override { icon_.EffectMouseLeave(); }
    void mousePressEvent(QMouseEvent* e) override {
        icon_.EffectMouseDown(e->button());
        e->accept();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (e->buttons() & Qt::LeftButton) icon_.EffectMouseMove(e->position());
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        const bool click = icon_.clickPending_ && e->button() == Qt::LeftButton &&
                           rect().contains(e->position().toPoint());
        icon_.EffectMouseUp(e->button());
        if (click) icon_.EffectClick();
    }

private:
    TEffectIcon& icon_;
};

TEffectIcon::TEffectIcon(QWidget* owner) : QWidget(owner) {
    setFixedSize(kWidth, kHeight);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // The tile has no background of its own: the bar shows through around the picture, and a
    // picture of the tile (the faded copy a drag shows) is the bordered sample and its name.
    setAttribute(Qt::WA_NoSystemBackground);
    result_ = QImage(kSampleSide, kSampleSide, QImage::Format_ARGB32_Premultiplied);
    result_.fill(Qt::transparent);

    Effect = new TEffectArea(*this);
    Text = new QLabel(Effect);
    Text->setObjectName(QStringLiteral("Text"));
    // Small and bold, so that three lines of a long name fit under the picture.
    QFont bold = Text->font();
    bold.setBold(true);
    bold.setPixelSize(10);
    Text->setFont(bold);
    Text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Text->setWordWrap(true);
    Text->setAttribute(Qt::WA_TransparentForMouseEvents);
    // 78 x 36 at the bottom, 3 px from either side.
    Text->setGeometry(3, kHeight - 36, 78, 36);

    Progress = new QVariantAnimation(this);
    Progress->setObjectName(QStringLiteral("Progress"));
    Progress->setStartValue(0.0);
    Progress->setEndValue(1.0);
    Progress->setDuration(2000);
    Progress->setLoopCount(-1);
    Still = new QVariantAnimation(this);
    Still->setObjectName(QStringLiteral("Still"));
    Still->setEndValue(kStillTime);
    Still->setDuration(500);
    for (QVariantAnimation* a : {Progress, Still})
        connect(a, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            tag_ = v.toDouble();
            Animate();
        });
    connect(Progress, &QVariantAnimation::finished, this, [this] { Finish(); });
    // The loop begins 0.6 s after the mouse came in.
    progressDelay_ = new QTimer(this);
    progressDelay_->setSingleShot(true);
    progressDelay_->setInterval(600);
    connect(progressDelay_, &QTimer::timeout, this, [this] { Progress->start(); });
}

TEffectIcon::~TEffectIcon() {
    Progress->stop();
    Still->stop();
    ReleaseEffect();
}

void TEffectIcon::ReleaseEffect() {
    if (iconEffect_) iconEffect_->ReleaseResources();
    iconEffect_.reset();
}

void TEffectIcon::SetEffect(std::unique_ptr<VideoEffect> effect) {
    ReleaseEffect();
    iconEffect_ = std::move(effect);
    isTransition_ = false;
    animates_ = false;
    if (!iconEffect_) return;
    isTransition_ = iconEffect_->Name().find(L"Transition") != std::wstring::npos;
    iconEffect_->Reset(result_.width(), result_.height());
    animates_ = iconEffect_->SetDemo();
    tag_ = kStillTime;
}

void TEffectIcon::SetSampleImages(const QImage* front, const QImage* back, bool render) {
    sampleFront_ = front;
    sampleBack_ = back;
    if (iconEffect_) iconEffect_->Reset(kSampleSide, kSampleSide);
    if (render) Animate();
}

QString TEffectIcon::EffectName() const {
    return Text->text();
}

void TEffectIcon::SetEffectName(const QString& name) {
    Text->setText(name);
    setAccessibleName(name);
    Effect->setAccessibleName(name);
    Effect->setAccessibleDescription(
        QStringLiteral("Drag-and-drop this effect on the section in which you want to apply it."));
}

void TEffectIcon::SetResult(QImage picture) {
    result_ = std::move(picture);
    Effect->update();
}

bool TEffectIcon::Animating() const {
    return progressDelay_->isActive() || Progress->state() == QAbstractAnimation::Running ||
           Still->state() == QAbstractAnimation::Running;
}

void TEffectIcon::Animate() {
    if (!sampleFront_) return;
    if (!iconEffect_)
        SetResult(sampleFront_->copy());
    else
        SetResult(RenderEffectSample(*iconEffect_, *sampleFront_, sampleBack_, tag_));
}

void TEffectIcon::Finish() {
    Still->setStartValue(tag_);
    Still->start();
}

void TEffectIcon::EffectMouseEnter() {
    if (!animates_) return;
    // An easing back still under way runs to its end (0.5 s, before the loop's 0.6 s delay is
    // over), so the sample rests on the still frame until the loop begins.
    progressDelay_->start();
}

void TEffectIcon::EffectMouseLeave() {
    if (!animates_) return;
    const bool running = Progress->state() == QAbstractAnimation::Running;
    progressDelay_->stop();
    Progress->stop();
    // Stopping a looping animation does not report it finished: do what its end does.
    if (running || tag_ != kStillTime) Finish();
}

void TEffectIcon::EffectMouseDown(Qt::MouseButton button) {
    if (button != Qt::LeftButton) return;
    pressed_ = true;
    clickPending_ = true;
}

void TEffectIcon::EffectMouseMove(QPointF local) {
    if (!pressed_) return;
    pressed_ = false;
    clickPending_ = false;
    if (QWidget::mouseGrabber() == Effect) Effect->releaseMouse();
    if (Starter()) Starter()(*this, local);
}

void TEffectIcon::EffectMouseUp(Qt::MouseButton button) {
    if (button != Qt::LeftButton) return;
    pressed_ = false;
}

void TEffectIcon::EffectClick() {
    clickPending_ = false;
    ShowInformation(L"Drag-and-drop this effect on the section in which you want to apply it.");
}

void TEffectIcon::SetDragStarter(DragStarter starter) {
    Starter() = std::move(starter);
}

void TEffectIcon::PaintArea(QPainter& canvas) {
    canvas.setRenderHint(QPainter::Antialiasing);
    // Border: black, royal-blue 2 px stroke, margins 8 / 4 / 8 and padding 2 around the picture.
    const QRectF border(8, 4, kWidth - 16, kSampleSide + 4);
    canvas.setPen(QPen(QColor(0x41, 0x69, 0xE1), 2));
    canvas.setBrush(Qt::black);
    canvas.drawRect(border.adjusted(1, 1, -1, -1));
    const QRectF picture = border.adjusted(2, 2, -2, -2);
    canvas.drawImage(picture, result_);
}
