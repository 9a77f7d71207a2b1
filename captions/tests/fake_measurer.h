#pragma once
// A measurer with fixed-width glyphs: every character is half the font's pixel size wide, a
// line is as high as the pixel size, and the descent is a fifth of it.
#include "captions/textmeasurer.h"

class FakeMeasurer : public TextMeasurer {
public:
    void SetFont(const std::wstring& family, float pixels, uint8_t style) override {
        family_ = family;
        pixels_ = pixels;
        style_ = style;
    }
    float LineHeight() override { return pixels_; }
    float Width(std::wstring_view text) override {
        float n = 0;
        for (wchar_t c : text)
            if (c != L'\n') n += 1;
        return n * pixels_ * 0.5f;
    }
    float Descent() override { return pixels_ * 0.2f; }
    QFont Font() override {
        QFont f(QString::fromStdWString(family_));
        f.setPixelSize(static_cast<int>(pixels_ > 1 ? pixels_ : 1));
        return f;
    }

private:
    std::wstring family_;
    float pixels_ = 0;
    uint8_t style_ = 0;
};
