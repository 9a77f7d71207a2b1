#pragma once
// How the caption layout measures text. The layout needs only three things of a font: the
// height of one line, the advance width of a text, and (for painting) the font itself. The
// real measurer uses QFontMetricsF on a 72 dpi QImage canvas, so a font's point size is its
// size in caption pixels; tests use a measurer with fixed-width glyphs.
//
// Fonts: a family is looked up through fontconfig, which maps "Arial" to its metric-compatible
// Liberation Sans; a family that fontconfig cannot match falls back to DejaVu Sans.
#include <QFont>
#include <QImage>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

inline constexpr uint8_t FontBold = 0x01;
inline constexpr uint8_t FontItalic = 0x02;
inline constexpr uint8_t FontUnderline = 0x04;

// The family used when the requested one is not installed.
inline constexpr const wchar_t* FallbackFontFamily = L"DejaVu Sans";

class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    // Selects the font of the following measurements.
    virtual void SetFont(const std::wstring& family, float pixels, uint8_t style) = 0;
    // The height of one line of the current font (the height of "X").
    [[nodiscard]] virtual float LineHeight() = 0;
    // The advance of `text` in the current font; line feeds are not measured.
    [[nodiscard]] virtual float Width(std::wstring_view text) = 0;
    // The distance from a line's bottom to the baseline.
    [[nodiscard]] virtual float Descent() = 0;
    // The current font for drawing.
    [[nodiscard]] virtual QFont Font() = 0;
};

// A QImage of the given size in premultiplied ARGB whose resolution is 72 dpi (so that point
// sizes are pixel sizes), cleared to transparent. Null image when it cannot be allocated.
[[nodiscard]] QImage MakeCaptionCanvas(int width, int height);

class QtTextMeasurer : public TextMeasurer {
public:
    QtTextMeasurer();
    ~QtTextMeasurer() override;
    void SetFont(const std::wstring& family, float pixels, uint8_t style) override;
    float LineHeight() override;
    float Width(std::wstring_view text) override;
    float Descent() override;
    QFont Font() override;

private:
    struct Entry;
    QImage device_;
    std::map<std::tuple<std::wstring, float, uint8_t>, std::unique_ptr<Entry>> cache_;
    Entry* current_ = nullptr;
};
