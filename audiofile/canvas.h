#pragma once
// Small drawing helpers of the user interface over QPainter. Colours are ARGB values.
#include "audiofile/brightness.h"

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <cstdint>

// Fills the rectangle with the painter's current brush at the opacity, square corners.
void FillRect(QPainter& canvas, const QRectF& rect, double opacity);
// Sets the brush to a solid colour, then FillRect.
void FillRectColor(QPainter& canvas, const QRectF& rect, uint32_t colour, double opacity);
// Outlines the rectangle inset by half the thickness, mitred joins, full opacity.
void FrameRect(QPainter& canvas, const QRectF& rect, double thickness, uint32_t colour);
// Styles: 0 white shadow right-down then grey 0xFF808080; 1 white then grey shadow;
// 2 once in the current brush colour; 3 once in black; 4 brush colour right-down then white.
// Without a rectangle the text is laid out in (x, y, canvas width, canvas height).
void DrawEmbossedText(QPainter& canvas, double x, double y, const QString& text, int style,
                      const QRectF* rect = nullptr);
