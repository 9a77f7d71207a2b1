// The transition filters' vector row kernels give the bytes of their plain forms (full HD at
// the progress ends and between, odd sizes, the last column and row), and the blur transition
// is the fade box-blurred as Filters::BoxBlur does it.
#include "platform/filters/blur.h"
#include "platform/filters/transition.h"
#include "platform/filters/warp.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

using namespace Filters;

namespace {

// Noise in every channel, alpha included, as valid premultiplied pixels.
QImage Noise(int w, int h, uint32_t seed) {
    QImage p(w, h, QImage::Format_ARGB32_Premultiplied);
    uint32_t state = seed * 2654435761u + 1;
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(p.scanLine(y));
        for (int x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            const uint32_t a = state >> 24;
            const uint32_t r = ((state >> 16) & 0xFF) * a / 255;
            const uint32_t g = ((state >> 8) & 0xFF) * a / 255;
            const uint32_t b = ((state >> 3) & 0xFF) * a / 255;
            row[x] = a << 24 | r << 16 | g << 8 | b;
        }
    }
    return p;
}

// The number of bytes that differ.
long long Differing(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.format() != b.format()) return -1;
    long long n = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* p = a.constScanLine(y);
        const uchar* q = b.constScanLine(y);
        for (int i = 0; i < a.width() * 4; ++i)
            n += p[i] != q[i];
    }
    return n;
}

struct Case {
    std::string name;
    std::function<std::unique_ptr<TransitionFilter>(int w, int h, const QImage* back)> make;
};

// Every filter that runs through the row kernels; Turn Page with the fold in three places.
std::vector<Case> Cases() {
    std::vector<Case> v;
    v.push_back(
        {"Fade", [](int, int, const QImage*) { return std::make_unique<FadeTransitionFilter>(); }});
    v.push_back(
        {"Blur", [](int, int, const QImage*) { return std::make_unique<BlurTransitionFilter>(); }});
    v.push_back({"Crumple", [](int, int, const QImage*) {
                     auto f = std::make_unique<CrumpleTransitionFilter>();
                     f->RandomSeed = 0.3f;
                     return f;
                 }});
    v.push_back({"Water", [](int, int, const QImage*) {
                     auto f = std::make_unique<WaterTransitionFilter>();
                     f->RandomSeed = 0.7f;
                     return f;
                 }});
    auto page = [](double cx, double cy, double mx, double my, float deep, bool ownBack) {
        return [=](int w, int h, const QImage* back) -> std::unique_ptr<TransitionFilter> {
            auto f = std::make_unique<SwipeTransitionFilter>();
            f->CornerPoint = QPointF(cx * w, cy * h);
            f->MousePoint = QPointF(mx * w, my * h);
            f->Deep = deep;
            f->Back = ownBack ? nullptr : back;
            return f;
        };
    };
    v.push_back({"Turn Page, top left to the right", page(0, 0, 0.8, 0.4, 60, true)});
    v.push_back({"Turn Page, bottom right, deep, own back", page(1, 1, 0.15, 0.65, 100, false)});
    v.push_back({"Turn Page, bottom left, flat", page(0, 1, 0.99, 0, 0, true)});
    v.push_back({"Turn Page, straight up", page(0.5, 1, 0.5, 0.2, 60, true)});
    return v;
}

QImage Render(const Case& c, RowKernels kernels, const QImage& picture, const QImage& target,
              float progress) {
    UseRowKernels(kernels);
    QImage out = picture.copy();
    auto f = c.make(out.width(), out.height(), &out);
    f->Target = &target;
    f->Progress = progress;
    f->ProcessEffect(out);
    return out;
}

// Leaves the processor's best kernels in use when a test ends.
struct BestKernelsAfter {
    ~BestKernelsAfter() { UseRowKernels(RowKernels::Avx2); }
};

bool HaveVectorKernels() {
    return UseRowKernels(RowKernels::Avx2) == RowKernels::Avx2;
}

} // namespace

TEST(TransitionKernels, VectorFormsGiveThePlainBytesOnFullHd) {
    if (!HaveVectorKernels()) GTEST_SKIP() << "no AVX2 on this processor";
    BestKernelsAfter restore;
    const QImage picture = Noise(1920, 1080, 1), target = Noise(1920, 1080, 2);
    for (const Case& c : Cases())
        for (const float progress : {0.0f, 37.0f, 50.0f, 100.0f}) {
            SCOPED_TRACE(c.name + " at " + std::to_string(progress));
            const QImage plain = Render(c, RowKernels::Plain, picture, target, progress);
            const QImage vector = Render(c, RowKernels::Avx2, picture, target, progress);
            EXPECT_EQ(Differing(plain, vector), 0);
            if (progress == 37.0f) {
                EXPECT_GT(Differing(plain, picture), 0) << "nothing happened";
            }
        }
}

// Widths that leave a tail after the eight-pixel steps, pictures one or two pixels across
// (no pair of columns or rows to read), and a Target of another size.
TEST(TransitionKernels, VectorFormsGiveThePlainBytesAtOddSizes) {
    if (!HaveVectorKernels()) GTEST_SKIP() << "no AVX2 on this processor";
    BestKernelsAfter restore;
    const struct {
        int w, h, tw, th;
    } sizes[] = {{1, 1, 1, 1},   {1, 9, 1, 9},     {11, 1, 11, 1},    {2, 2, 2, 2},
                 {13, 5, 13, 5}, {67, 31, 67, 31}, {203, 97, 50, 40}, {1000, 9, 1000, 9}};
    for (const auto& s : sizes) {
        const QImage picture = Noise(s.w, s.h, 3), target = Noise(s.tw, s.th, 4);
        for (const Case& c : Cases())
            for (const float progress : {37.0f, 63.0f}) {
                SCOPED_TRACE(c.name + " " + std::to_string(s.w) + "x" + std::to_string(s.h) +
                             " at " + std::to_string(progress));
                EXPECT_EQ(Differing(Render(c, RowKernels::Plain, picture, target, progress),
                                    Render(c, RowKernels::Avx2, picture, target, progress)),
                          0);
            }
    }
}

// The blur transition's own passes against the fade followed by the shared box blur, with
// both kernel forms; 1000 x 9 blurs past both the top and the bottom edge.
TEST(TransitionKernels, BlurIsTheFadeBoxBlurred) {
    BestKernelsAfter restore;
    const struct { int w, h; } sizes[] = {{1920, 1080}, {301, 97}, {1000, 9}};
    for (const auto& s : sizes) {
        const QImage picture = Noise(s.w, s.h, 5), target = Noise(s.w, s.h, 6);
        for (const RowKernels kernels : {RowKernels::Plain, RowKernels::Avx2})
            for (const float progress : {37.0f, 50.0f, 81.0f}) {
                SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " at " +
                             std::to_string(progress) + " kernels " +
                             std::to_string(static_cast<int>(kernels)));
                UseRowKernels(kernels);
                FadeTransitionFilter fade;
                fade.Target = &target;
                fade.Progress = progress;
                QImage expected = picture.copy();
                fade.ProcessEffect(expected);
                const double p = progress / 100.0;
                BoxBlur(expected, static_cast<int>(
                                      std::lround(0.02 * std::max(s.w, s.h) * std::sin(M_PI * p))));
                BlurTransitionFilter blur;
                blur.Target = &target;
                blur.Progress = progress;
                QImage out = picture.copy();
                blur.ProcessEffect(out);
                EXPECT_EQ(Differing(out, expected), 0);
            }
    }
}
