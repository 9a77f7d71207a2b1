#include "captions/textmeasurer.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QString>

#include <cmath>
#include <functional>
#include <unordered_map>

namespace {

// 72 dots per inch in dots per metre, as QImage rounds it back.
constexpr int kDotsPerMetre72 = 2835;

QString ToQString(std::wstring_view text) {
    return QString::fromWCharArray(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

QImage MakeCaptionCanvas(int width, int height) {
    if (width <= 0 || height <= 0) return {};
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return image;
    image.setDotsPerMeterX(kDotsPerMetre72);
    image.setDotsPerMeterY(kDotsPerMetre72);
    image.fill(0);
    return image;
}

// Hashes owned and viewed texts alike, so a look-up needs no copy of the text.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::wstring_view text) const noexcept {
        return std::hash<std::wstring_view>{}(text);
    }
};

struct QtTextMeasurer::Entry {
    QFont font;
    QFontMetricsF metrics;
    float lineHeight;
    float descent;
    // Advances of short texts (words, mostly) already measured in this font: a layout measures
    // the same words again after every keystroke.
    std::unordered_map<std::wstring, float, TextHash, std::equal_to<>> widths;
    Entry(const QFont& f, QPaintDevice* device)
        : font(f), metrics(f, device), lineHeight(static_cast<float>(metrics.height())),
          descent(static_cast<float>(metrics.descent())) {}
};

QtTextMeasurer::QtTextMeasurer() : device_(MakeCaptionCanvas(1, 1)) {}

QtTextMeasurer::~QtTextMeasurer() = default;

void QtTextMeasurer::SetFont(const std::wstring& family, float pixels, uint8_t style) {
    // Sizes from files may be anything; a font needs a finite positive size of sane scale.
    if (!std::isfinite(pixels) || pixels < 0.5f) pixels = 0.5f;
    if (pixels > 5000.0f) pixels = 5000.0f;
    auto key = std::make_tuple(family, pixels, style);
    auto it = cache_.find(key);
    if (it == cache_.end()) {
        QFont font(ToQString(family));
        font.setPointSizeF(pixels);
        font.setBold((style & FontBold) != 0);
        font.setItalic((style & FontItalic) != 0);
        font.setUnderline((style & FontUnderline) != 0);
        // fontconfig substitutes families it knows metric-compatible aliases for (Arial ->
        // Liberation Sans); a family that is neither installed nor such an alias gets one
        // stated default instead of whatever the font database offers first.
        if (!QFontDatabase::hasFamily(font.family()) &&
            !QFontInfo(font).family().startsWith(QStringLiteral("Liberation")))
            font.setFamily(QString::fromWCharArray(FallbackFontFamily));
        it = cache_.emplace(std::move(key), std::make_unique<Entry>(font, &device_)).first;
    }
    current_ = it->second.get();
}

float QtTextMeasurer::LineHeight() {
    return current_ ? current_->lineHeight : 0.0f;
}

float QtTextMeasurer::Width(std::wstring_view text) {
    if (!current_ || text.empty()) return 0.0f;
    // Words are short; long texts are rarely measured twice and would only fill the memo.
    constexpr size_t kMemoLength = 48;
    constexpr size_t kMemoEntries = 1 << 16;
    auto& widths = current_->widths;
    if (text.size() <= kMemoLength) {
        const auto found = widths.find(text);
        if (found != widths.end()) return found->second;
    }
    QString s = ToQString(text);
    if (text.find(L'\n') != std::wstring_view::npos) s.remove(QChar('\n'));
    const float width =
        s.isEmpty() ? 0.0f : static_cast<float>(current_->metrics.horizontalAdvance(s));
    if (text.size() <= kMemoLength) {
        if (widths.size() >= kMemoEntries) widths.clear();
        widths.emplace(std::wstring(text), width);
    }
    return width;
}

float QtTextMeasurer::Descent() {
    return current_ ? current_->descent : 0.0f;
}

QFont QtTextMeasurer::Font() {
    return current_ ? current_->font : QFont();
}
