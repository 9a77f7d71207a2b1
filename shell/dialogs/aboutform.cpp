/*
 * Draws an animated about box whose picture depends only on the time since it was built. A 30 ms
 * timer asks for repaints, paintEvent turns the elapsed clock into seconds, and PaintScene passes
 * angle, colour and opacity to DrawLetter for the two letters. The letters are painted on the
 * dialog itself, in the space the layout leaves free above the link and the bottom strip.
 * ShowAboutBox runs the box modally and then returns the focus to its owner.
 */
#include "shell/dialogs/aboutform.h"

#include "platform/ui/baseform.h"
#include "platform/ui/desktop.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// A clickable label (the link).
class LinkLabel : public QLabel {
public:
    using QLabel::QLabel;
    // May stay empty: the release handler tests it first, because calling an empty std::function
    // throws.
    std::function<void()> onClick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && onClick) onClick();
    }
};

// The bottom strip: light grey to black.
class Strip : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, QColor(200, 200, 204));
        g.setColorAt(1, Qt::black);
        p.fillRect(rect(), g);
    }
};

// Blends each channel linearly: t = 0 gives a, t = 1 gives b. Callers keep t within 0 to 1, and
// the result is opaque whatever the alpha of the inputs. Mixing from black with t = 0.45 therefore
// dims a colour to 45 percent.
QColor Mix(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                            float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// One extruded letter turning about its vertical axis: the face is squeezed by the cosine of
// the angle, the side layers step away along the angle's sine, and the light falls on the face
// by how squarely it looks at the viewer.
void DrawLetter(QPainter& p, const QString& letter, QPointF centre, QSizeF size, double angle,
                QColor colour, double opacity) {
    QFont font(QStringLiteral("Arial"));
    font.setBold(true);
    font.setPixelSize(int(size.height()));
    QPainterPath glyph;
    glyph.addText(0, 0, font, letter);
    const QRectF bounds = glyph.boundingRect();
    // QTransform applies the last call first, so the glyph is centred on the origin and then
    // stretched to exactly the requested size. Turning about the origin later keeps the letter in
    // place.
    QTransform fit;
    fit.scale(size.width() / bounds.width(), size.height() / bounds.height());
    fit.translate(-bounds.center().x(), -bounds.center().y());
    glyph = fit.map(glyph);

    const double c = std::cos(angle), s = std::sin(angle);
    const double depth = 35 * 0.6;
    const int layers = 14;
    p.save();
    p.setOpacity(opacity);
    p.translate(centre);
    // The 30 degree tilt about the x axis: the letter leans back a little.
    p.scale(1.0, std::cos(30 * M_PI / 180));
    const bool backFacing = c < 0;
    // Runs from the deepest layer to the face, since later paths cover earlier ones. With a depth
    // of 21, layer 14 lies 21 back, layer 7 lies 10.5 back and layer 0, the face, is not shifted.
    for (int i = layers; i >= 0; --i) {
        const double d = depth * i / layers;
        QTransform t;
        // The sideways step changes sign when the letter faces away, so the layers still trail
        // behind the face. At 30 degrees the deepest layer moves 10.5 left and 5.25 up.
        t.translate(-s * d * (backFacing ? -1 : 1), -d * 0.25);
        // The absolute cosine keeps the letter readable from behind instead of mirrored, and the
        // floor of 0.04 leaves a thin sliver at 90 degrees, where the width would otherwise drop
        // to nothing.
        t.scale(std::max(0.04, std::fabs(c)), 1.0);
        // The face ranges from 0.45 edge-on to 1.0 head-on. The sides range from 0.25 at the back
        // to about 0.44 next to the face, so they stay darker than the face at every angle.
        const double shade =
            i == 0 ? 0.45 + 0.55 * std::fabs(c) : 0.25 + 0.2 * (1.0 - double(i) / layers);
        QColor fill = Mix(Qt::black, colour, shade);
        if (i == 0) {
            // A highlight sweeping across the face, from the high white light.
            QLinearGradient g(-size.width() / 2, -size.height() / 2, size.width() / 2,
                              size.height() / 2);
            g.setColorAt(0, Mix(fill, Qt::white, 0.45 * std::fabs(c)));
            g.setColorAt(0.6, fill);
            g.setColorAt(1, Mix(fill, Qt::black, 0.35));
            p.setBrush(g);
            p.setPen(QPen(Mix(fill, Qt::white, 0.3), 1.2));
        } else {
            p.setBrush(fill);
            p.setPen(Qt::NoPen);
        }
        p.drawPath(t.map(glyph));
    }
    p.restore();
}

} // namespace

// Finds the first key at or after the loop position and blends from the key before it. At 2.5 s, t
// is 0.5, halfway between red at 0.40 and yellow at 0.60, which gives orange; 7.5 s gives the
// same. The first and last keys are both blue, so the loop closes without a jump.
QColor TAboutForm3D::LoopColour(double seconds) {
    struct Key {
        double at;
        QColor colour;
    };
    static const Key keys[] = {{0.0, Qt::blue},  {0.05, Qt::blue},   {0.22, QColor(255, 0, 255)},
                               {0.40, Qt::red},  {0.60, Qt::yellow}, {0.78, QColor(0, 255, 0)},
                               {0.95, Qt::blue}, {1.0, Qt::blue}};
    const double t = std::fmod(seconds, 5.0) / 5.0;
    for (size_t i = 1; i < std::size(keys); ++i)
        if (t <= keys[i].at) {
            const double span = keys[i].at - keys[i - 1].at;
            return Mix(keys[i - 1].colour, keys[i].colour,
                       span > 0 ? (t - keys[i - 1].at) / span : 0);
        }
    return Qt::blue;
}

TAboutForm3D::TAboutForm3D(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("AboutForm3D"));
    setWindowTitle(QStringLiteral("About Clipmere"));
    setFixedSize(445, 315);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The stretch takes the height above the link, and no widget covers it, so what paintEvent
    // draws there stays visible.
    column->addStretch(1);

    auto* link = new LinkLabel(this);
    link->setObjectName(QStringLiteral("Link"));
    link->setText(QStringLiteral("clipmere.org"));
    link->setAccessibleName(QStringLiteral("clipmere.org web site"));
    QFont lf = link->font();
    lf.setPixelSize(25);
    lf.setUnderline(true);
    link->setFont(lf);
    link->setStyleSheet(QStringLiteral("color: #4682b4; background: transparent;"));
    link->setAlignment(Qt::AlignCenter);
    link->setCursor(Qt::PointingHandCursor);
    link->onClick = [this] { URLClick(); };
    Link = link;
    column->addWidget(Link);

    auto* strip = new Strip(this);
    strip->setObjectName(QStringLiteral("Strip"));
    // paintEvent subtracts the same 78 to find the area of the letters, so both numbers must
    // change together.
    strip->setFixedHeight(78);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(12, 8, 12, 8);
    auto* picture = new QLabel(strip);
    picture->setPixmap(windowIcon().pixmap(32, 32));
    picture->setFixedSize(32, 32);
    row->addWidget(picture);
    auto* texts = new QVBoxLayout;
    Name = new QLabel(QStringLiteral("Clipmere v") + QString::fromStdWString(VersionText()), strip);
    Name->setObjectName(QStringLiteral("Name"));
    QFont nf = Name->font();
    nf.setPixelSize(17);
    nf.setBold(true);
    Name->setFont(nf);
    Name->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
    auto* notice = new QLabel(QStringLiteral("A multitrack audio and video editor."), strip);
    notice->setObjectName(QStringLiteral("Notice"));
    notice->setStyleSheet(QStringLiteral("color: #e8e8e8; background: transparent;"));
    texts->addWidget(Name);
    texts->addWidget(notice);
    row->addLayout(texts, 1);
    OK = new QPushButton(QStringLiteral("OK"), strip);
    OK->setObjectName(QStringLiteral("OK"));
    OK->setDefault(true);
    OK->setFixedSize(80, 25);
    connect(OK, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(OK, 0, Qt::AlignBottom);
    column->addWidget(strip);

    OK->setFocus();
    // The clock sets the animation and the timer only requests repaints, so a late tick skips
    // ahead instead of slowing the letters down.
    clock_.start();
    frames_.setInterval(30);
    connect(&frames_, &QTimer::timeout, this, [this] { update(); });
    frames_.start();
}

void TAboutForm3D::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Its frame centred on the main window's frame.
    QPointer<QWidget> main(MainWindow());
    if (!main || main == this) return;
    PlaceByFrame(this, main, [main, this](QSize frame) {
        if (!main) return frameGeometry().topLeft();
        const QRect m = main->frameGeometry();
        return QPoint(m.left() + (m.width() - frame.width()) / 2,
                      m.top() + (m.height() - frame.height()) / 2);
    });
}

void TAboutForm3D::URLClick() {
    OpenWebPage(kProductSite);
}

void TAboutForm3D::PaintScene(QPainter& p, double seconds, const QRect& area) const {
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(area, Qt::black);
    const QPointF centre(area.center().x(), area.top() + 108);
    // "M" turns once every 10 s and fades in over 2 s; "C" turns the other way and fades in
    // over 1 s. Both sit at the same spot.
    const double angle = seconds * 2 * M_PI / 10.0;
    DrawLetter(p, QStringLiteral("C"), centre, QSizeF(130, 170), -angle, QColor(40, 110, 255),
               std::min(1.0, seconds / 1.0));
    DrawLetter(p, QStringLiteral("M"), centre, QSizeF(170, 170), angle, LoopColour(seconds),
               std::min(1.0, seconds / 2.0));
}

void TAboutForm3D::paintEvent(QPaintEvent*) {
    QPainter p(this);
    PaintScene(p, clock_.elapsed() / 1000.0, QRect(0, 0, width(), height() - 78 - Link->height()));
}

void ShowAboutBox(QWidget* owner) {
    // The box lives on the stack and exec blocks until it closes, so its timer and clock end with
    // this call.
    TAboutForm3D box(owner);
    box.exec();
    if (owner && owner->isVisible()) owner->activateWindow();
}
