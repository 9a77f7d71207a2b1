#include "videofx/layers.h"

#include <QPainter>
#include <cmath>

void Layers::DrawOnto(QImage& output, float opacity) const {
    if (!topLayer_ || topLayer_->isNull() || output.isNull()) return;
    if (!(opacity > 0.0f)) return; // also NaN
    if (opacity > 1.0f) opacity = 1.0f;
    QPainter painter(&output);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(opacity);
    painter.drawImage(0, 0, *topLayer_);
}
