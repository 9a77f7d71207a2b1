/*
 * Shows a frameless popup drawn as a rounded panel with a tip and a shadow, holding the fields of
 * one point. Showing it first grabs the screen beneath, and painting lays that picture down before
 * the shadow and the panel. It must therefore be positioned before it is shown. The buttons and
 * the loss of activation all end in done, with a separate result for Delete.
 */
#include "effects/ui/graphpointeditform.h"

#include "platform/ui/floatcontrols.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include <cmath>

TGraphPointEditForm::TGraphPointEditForm(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("GraphPointEditForm"));
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QStringLiteral("Point"));
    setFixedSize(265, 110);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(10, 10 + 10, 10, 8); // the callout's tip is above the panel
    YLabel = new QLabel(QStringLiteral("Y value:"), this);
    YLabel->setObjectName(QStringLiteral("YLabel"));
    Y = new TFloatSpinBox(this);
    Y->setObjectName(QStringLiteral("Y"));
    Y->Setup(0, 100, 1, 1);
    Y->setAccessibleName(QStringLiteral("Y value"));
    YLabel->setBuddy(Y);
    Line = new QToolButton(this);
    Line->setObjectName(QStringLiteral("Line"));
    Line->setText(QStringLiteral("\u2571"));
    Line->setAccessibleName(QStringLiteral("Line"));
    Line->setCheckable(true);
    Line->setChecked(true);
    Curve = new QToolButton(this);
    Curve->setObjectName(QStringLiteral("Curve"));
    Curve->setText(QStringLiteral("\u223F"));
    Curve->setAccessibleName(QStringLiteral("Curve"));
    Curve->setCheckable(true);
    // A button group is exclusive by default, so Line and Curve act as one choice and checking
    // either releases the other.
    auto* shape = new QButtonGroup(this);
    shape->setObjectName(QStringLiteral("Shape"));
    shape->addButton(Line);
    shape->addButton(Curve);
    TimeLabel = new QLabel(QStringLiteral("Time:"), this);
    TimeLabel->setObjectName(QStringLiteral("TimeLabel"));
    Time = new QLineEdit(this);
    Time->setObjectName(QStringLiteral("Time"));
    Time->setAccessibleName(QStringLiteral("Time"));
    TimeLabel->setBuddy(Time);
    Anchor = new QComboBox(this);
    Anchor->setObjectName(QStringLiteral("Anchor"));
    Anchor->addItems({QStringLiteral("None"), QStringLiteral("Start"), QStringLiteral("Finish"),
                      QStringLiteral("Scaled")});
    Anchor->setAccessibleName(QStringLiteral("Anchor"));
    Delete = new QPushButton(QStringLiteral("Delete"), this);
    Delete->setObjectName(QStringLiteral("Delete"));
    Close = new QPushButton(QStringLiteral("OK"), this);
    Close->setObjectName(QStringLiteral("Close"));
    Close->setDefault(true);
    grid->addWidget(YLabel, 0, 0);
    grid->addWidget(Y, 0, 1);
    grid->addWidget(Line, 0, 2);
    grid->addWidget(Curve, 0, 3);
    grid->addWidget(TimeLabel, 1, 0);
    grid->addWidget(Time, 1, 1);
    grid->addWidget(Anchor, 1, 2, 1, 2);
    grid->addWidget(Delete, 2, 1);
    grid->addWidget(Close, 2, 2, 1, 2);
    connect(Delete, &QPushButton::clicked, this, [this] { done(kResultDelete); });
    connect(Close, &QPushButton::clicked, this, [this] { done(kResultApply); });
}

void TGraphPointEditForm::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // This event also arrives when the window gains activation, hence the isActiveWindow test. The
    // visibility test keeps a callout that is already hidden from being closed again.
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow())
        done(kResultApply);
}

void TGraphPointEditForm::setVisible(bool visible) {
    // The grab has to precede the base call, or the picture would contain the callout itself. A
    // repeated show of a visible callout keeps the picture it has.
    if (visible && !isVisible()) {
        QImage under;
        if (QScreen* screen = QGuiApplication::screenAt(geometry().center())) {
            // grabWindow takes coordinates relative to the screen: on a screen starting at x =
            // 1920, a callout at x = 2000 is grabbed from 80.
            const QPoint at = pos() - screen->geometry().topLeft();
            under = screen->grabWindow(0, at.x(), at.y(), width(), height()).toImage();
        }
        // The grab is measured in device pixels, so at a ratio of 2 the 265 x 110 callout needs
        // 530 x 220. A picture of another size would be stretched, so it is dropped.
        SetBackdrop(under.size() == size() * under.devicePixelRatio() ? under : QImage());
    }
    QDialog::setVisible(visible);
}

void TGraphPointEditForm::paintEvent(QPaintEvent*) {
    // The callout: a rounded panel with a 10 x 10 px tip at the top pointing at the point.
    QPainter p(this);
    if (!backdrop_.isNull()) {
        // Source mode replaces the pixels, alpha included, instead of blending with what the
        // window held.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(rect(), backdrop_);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    // Room right and below for the shadow.
    const QRectF panel(1, 10, width() - 2 - ShadowRoom, height() - 11 - ShadowRoom);
    path.addRoundedRect(panel, 4, 4);
    QPainterPath tip;
    // The caller centres the callout under the point, so the tip sits in the middle.
    const double mid = width() / 2.0;
    // The tip's base lies half a pixel inside the panel, so the two shapes overlap and unite into
    // one outline with no border line between them.
    tip.moveTo(mid - 5, 10.5);
    tip.lineTo(mid, 0.5);
    tip.lineTo(mid + 5, 10.5);
    tip.closeSubpath();
    path = path.united(tip);
    // A soft black shadow 3 px away towards the bottom right, at 0.6 opacity: its core at 0.6,
    // the edge fading out over two pixels. Made apart and laid over once, so no pixel of it is
    // darker than 0.6.
    const double d = 3 / std::sqrt(2.0);
    const QPainterPath shadow = path.translated(d, d);
    QImage shade(size(), QImage::Format_ARGB32_Premultiplied);
    shade.fill(Qt::transparent);
    {
        QPainter s(&shade);
        s.setRenderHint(QPainter::Antialiasing, true);
        s.setCompositionMode(QPainter::CompositionMode_Source);
        s.setBrush(Qt::NoBrush);
        // The wider, fainter stroke goes first and the narrower one replaces its middle: 4 px at
        // alpha 51, then 2 px at alpha 102. The fill below then sets the core to 153.
        for (int i = 2; i >= 1; --i) {
            s.setPen(QPen(QColor(0, 0, 0, int(0.6 * 255 * (3 - i) / 3)), 2.0 * i));
            s.drawPath(shadow);
        }
        s.setPen(Qt::NoPen);
        s.setBrush(QColor(0, 0, 0, int(0.6 * 255 + 0.5)));
        s.drawPath(shadow);
    }
    p.drawImage(0, 0, shade);
    p.setPen(QPen(palette().color(QPalette::Mid), 1));
    p.setBrush(palette().color(QPalette::Window));
    // Drawn last, so it covers the shadow beneath it and only the offset edge stays visible.
    p.drawPath(path);
}
