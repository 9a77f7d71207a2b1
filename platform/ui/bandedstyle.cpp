#include "platform/ui/bandedstyle.h"

#include "platform/filters/bands.h"

#include <QApplication>
#include <QPaintEngine>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

namespace {

// Inside a banded paint: the style's own calls back into itself (a group box painting its
// frame) paint inside the band they were called in.
thread_local int banding = 0;

template <class Paint> void Banded(const QStyleOption* option, QPainter* painter, Paint&& paint) {
    if (banding > 0 || !painter || !option || option->rect.height() <= OutlineBandRows ||
        !painter->paintEngine() || painter->paintEngine()->type() != QPaintEngine::Raster ||
        painter->transform().isRotating()) {
        paint();
        return;
    }
    ++banding;
    try {
        // An outline's rows make two spans or more: bands short enough for it.
        PaintInBands(*painter, option->rect, paint, OutlineBandRows);
    } catch (...) {
        --banding;
        throw;
    }
    --banding;
}

} // namespace

BandedStyle::BandedStyle(QStyle* base)
    : QProxyStyle(base ? base : QStyleFactory::create(QStringLiteral("Fusion"))) {}

bool BandedStyle::Bands(ComplexControl control) noexcept {
    return control != CC_ScrollBar;
}

void BandedStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                QPainter* painter, const QWidget* widget) const {
    Banded(option, painter, [&] { QProxyStyle::drawPrimitive(element, option, painter, widget); });
}

void BandedStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                     QPainter* painter, const QWidget* widget) const {
    if (!Bands(control)) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    Banded(option, painter,
           [&] { QProxyStyle::drawComplexControl(control, option, painter, widget); });
}

void UseBandedStyle() {
    if (dynamic_cast<BandedStyle*>(QApplication::style())) return;
    QApplication::setStyle(new BandedStyle);
}
