#pragma once
// The program's style: Fusion, with its tall frames, panels and complex controls painted in
// bands (platform/filters/bands.h). Qt's raster engine hands a blend of 96 spans or more to Qt's
// thread pool and waits for it; a group box's frame, a tab page's outline or a tall slider makes
// such blends, and on a busy machine every hand-off is a wait for a free processor in the middle
// of a window's paint. Painted in bands of rows, each blend stays on the window thread, and the
// pixels are those of Fusion's own paint.
//
// Left whole, as Fusion does not paint the same pixels when they are clipped: scroll bars, and
// the plain controls (tabs, progress bars; buttons and labels are short anyway). UI thread only.
#include <QProxyStyle>

class BandedStyle final : public QProxyStyle {
public:
    // Takes `base` (Fusion when null).
    explicit BandedStyle(QStyle* base = nullptr);

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;

    // Whether a paint of `control` is painted in bands.
    [[nodiscard]] static bool Bands(ComplexControl control) noexcept;
};

// Makes the banded Fusion the application's style, once: later calls keep the one made.
void UseBandedStyle();
