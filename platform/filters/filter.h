#pragma once
// The filter objects the filter family of video effects drives: each one holds its settings as
// properties, says how its output is composed with the picture it processes, and processes a
// picture in place. The video effect sets the properties before every frame; a filter keeps no
// state between frames besides them. One thread uses a filter object at a time.
#include <QImage>
#include <QPointF>
#include <QRectF>

namespace Filters {

// How a filter's output meets the unprocessed picture.
enum FilterStyle : unsigned {
    // The output lies over the unprocessed picture (inner glow).
    AfterPaint = 1,
    // The picture is processed in place; nothing else is drawn (every image filter).
    DisablePaint = 2,
    DisablePaintToBitmap = 4,
};

class FilterEffect {
public:
    FilterEffect() = default;
    virtual ~FilterEffect() = default;
    FilterEffect(const FilterEffect&) = delete;
    FilterEffect& operator=(const FilterEffect&) = delete;

    // A combination of FilterStyle bits.
    [[nodiscard]] virtual unsigned EffectStyle() const noexcept = 0;
    // Where the output lies relative to the input (shadows move it).
    [[nodiscard]] virtual QPointF GetOffset() const noexcept { return {}; }
    // The rectangle the output of an input covering `rect` covers.
    [[nodiscard]] virtual QRectF GetRect(const QRectF& rect) const noexcept { return rect; }
    // Processes the picture (QImage::Format_ARGB32_Premultiplied) in place.
    virtual void ProcessEffect(QImage& picture) = 0;
};

// Grey by luma (Filters::Monochrome); no properties.
class MonochromeFilter : public FilterEffect {
public:
    [[nodiscard]] unsigned EffectStyle() const noexcept override { return DisablePaint; }
    void ProcessEffect(QImage& picture) override;
};

} // namespace Filters
