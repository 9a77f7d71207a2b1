/*
 * Carries a picture over into a second one, working in place on premultiplied 32-bit rows. Each
 * ProcessEffect first rejects a picture that fails IsWorkPicture, turns its settings into a few
 * geometric values on the calling thread, then fills the rows in parallel through EachRow or
 * ForRows. Second brings the Target to the picture's size, so both can be indexed by the same x
 * and y. Blend weights are whole numbers from 0 to 256, where 256 means wholly the second picture.
 * Filters that read pixels away from the one they write first set the old pixels aside, per row or
 * as a full copy.
 */
#include "platform/filters/transition.h"

#include "platform/filters/pixels.h"
#include "platform/filters/pool.h"
#include "platform/filters/random.h"
#include "platform/filters/warp.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace Filters {

namespace {

constexpr QImage::Format kWork = QImage::Format_ARGB32_Premultiplied;
constexpr float kPi = 3.14159265358979323846f;

// Progress 0 .. 100 as 0 .. 1; not a number counts as 0.
float Fraction(float progress) noexcept {
    // The test is negated on purpose: comparisons with NaN are false, so p <= 0 would let it
    // through.
    if (!(progress > 0)) return 0;
    // The top end is exactly 1, so 250 counts as finished, and 25 gives 0.25.
    return progress >= 100 ? 1.0f : progress / 100.0f;
}

// Eases between 0 and 1 with no slope at either end, so soft edges show no crease: 0.25 gives
// 0.0625 * 2.5 = 0.156. Input outside the range is held to its ends.
float SmoothStep(float u) noexcept {
    u = std::clamp(u, 0.0f, 1.0f);
    return u * u * (3 - 2 * u);
}

// A single NaN or infinite coordinate would spread into every distance computed from the point, so
// the filters that ask this leave the picture unchanged instead.
bool Finite(QPointF p) noexcept {
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

// The second picture at the work picture's size and format: the picture itself when it already
// is one (shared, not copied), a smooth stretch of it otherwise, transparent when there is none.
QImage Second(const QImage* picture, int w, int h) {
    if (!picture || picture->isNull() || picture->width() <= 0 || picture->height() <= 0) {
        // A new QImage holds uninitialised memory, so the fill is what makes it transparent.
        QImage none(w, h, kWork);
        none.fill(0u);
        return none;
    }
    // QImage shares its data until one side is written. The conversions below replace only this
    // local handle, so the caller's picture stays unchanged.
    QImage t = *picture;
    if (t.format() != kWork) t = t.convertToFormat(kWork);
    // The aspect ratio is dropped so that the result is exactly w by h; the row loops index it
    // without further bounds checks.
    if (t.width() != w || t.height() != h)
        t = t.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return t;
}

// The seed bits of a RandomSeed value: any change of the value changes them.
uint32_t SeedBits(float seed) noexcept {
    // Takes the bits instead of converting the number: 0.25 and 0.75 would both truncate to 0 and
    // give the same pattern.
    return std::bit_cast<uint32_t>(seed);
}

// The picture's rows for writing from any thread (detaches once, on this thread).
struct Rows {
    uchar* bits;
    qsizetype stride;
    // bits() detaches shared data, so any QImage that shared these pixels keeps the old ones from
    // here on. The pointer is borrowed: the picture must outlive this object and must not be
    // reallocated meanwhile.
    explicit Rows(QImage& picture) : bits(picture.bits()), stride(picture.bytesPerLine()) {}
    [[nodiscard]] uint32_t* operator[](int y) const noexcept {
        // The stride counts bytes, so the offset is added before the cast to pixels.
        return reinterpret_cast<uint32_t*>(bits + y * stride);
    }
};

// Calls fn(out row, y) for every row of the picture, rows split over the pool. `cost` is the
// work per pixel in the pool's units (Filters::ForRows), for its choice of threads.
template <class Fn> void EachRow(QImage& picture, long long cost, Fn fn) {
    const Rows out(picture);
    // Widened before multiplying, so the work per row cannot overflow an int.
    ForRows(picture.height(), static_cast<long long>(picture.width()) * cost,
            [&](int first, int last) {
                // The range is half open. fn runs on several threads at once, so it may write only
                // its own row and must treat whatever else it captures as read-only.
                for (int y = first; y < last; ++y)
                    fn(out[y], y);
            });
}

inline const uint32_t* RowOf(const QImage& picture, int y) noexcept {
    // constScanLine never detaches, so this can be called from the worker threads without copying
    // the image.
    return reinterpret_cast<const uint32_t*>(picture.constScanLine(y));
}

// out = lerp(out, second, k) over whole rows.
void BlendRows(QImage& picture, const QImage& second, uint32_t k) {
    const int w = picture.width();
    EachRow(picture, 12, [&](uint32_t* row, int y) {
        const uint32_t* t = RowOf(second, y);
        // At full weight the row is copied outright, which makes the end of a transition match the
        // second picture bit for bit.
        if (k == 256) {
            std::memcpy(row, t, static_cast<size_t>(w) * 4);
            return;
        }
        // The row is both first input and output, so the blend needs no spare buffer.
        BlendRow(row, t, k, w, row);
    });
}

// The row's value at x + f (f 0 .. 1 as k / 256), edges clamped.
inline uint32_t RowSample(const uint32_t* row, int w, int x, uint32_t k) noexcept {
    // Both taps are clamped separately: x = -3 reads column 0 twice, and x = w - 1 reads the last
    // column twice, so nothing outside the row is touched.
    const int a = std::clamp(x, 0, w - 1), b = std::clamp(x + 1, 0, w - 1);
    return k == 0 ? row[a] : Lerp(row[a], row[b], k);
}

// The first x in [from, to) where pred holds, or to; pred must turn true once and stay so.
template <class Pred> int FirstOf(int from, int to, Pred pred) {
    // Binary search: pred fails everywhere before `from` and holds from `to` onward. In [0, 8)
    // with the change at 5, mid 4 moves from to 5, mid 6 moves to to 6, mid 5 moves to to 5, and 5
    // is returned. An empty range returns its start.
    while (from < to) {
        const int mid = from + (to - from) / 2;
        if (pred(mid))
            to = mid;
        else
            from = mid + 1;
    }
    return from;
}

// A shift in pixels held to a sane range (not a number: none).
float Held(double v, double limit) noexcept {
    // Checked before clamping because clamp passes NaN through, and converting that to an integer
    // later is undefined. Infinity also becomes 0 here, not the limit.
    if (!std::isfinite(v)) return 0;
    return static_cast<float>(std::clamp(v, -limit, limit));
}

// What a warping transition works with between its ends: p = Progress / 100, the picture's
// size, the second picture and its weight k = Weight(p).
struct Midway {
    float p;
    int w, h;
    QImage second;
    // Below 256 whenever a caller sees it, since StartMidway finishes the full-weight case itself.
    uint32_t k;
};

// The Midway of `picture`, or none where nothing is left to warp: at progress 0 (the picture
// stays as it is) and at the end (the picture becomes the second one, done here).
std::optional<Midway> StartMidway(QImage& picture, float progress, const QImage* target) {
    const float p = Fraction(progress);
    if (p == 0) return std::nullopt;
    const int w = picture.width(), h = picture.height();
    QImage second = Second(target, w, h);
    const uint32_t k = Weight(p);
    // Tests the weight, not p, so any progress whose weight reaches 256 ends in a plain copy. The
    // caller gets nothing back and must simply return.
    if (k == 256) {
        BlendRows(picture, second, k);
        return std::nullopt;
    }
    return Midway{p, w, h, std::move(second), k};
}

} // namespace

void FadeTransitionFilter::ProcessEffect(QImage& picture) {
    if (!IsWorkPicture(picture)) return;
    const float p = Fraction(Progress);
    if (p == 0) return;
    // Progress 25 gives weight 64 of 256: three parts of the picture to one of the Target.
    BlendRows(picture, Second(Target, picture.width(), picture.height()), Weight(p));
}

void BlurTransitionFilter::ProcessEffect(QImage& picture) {
    if (!IsWorkPicture(picture)) return;
    const float p = Fraction(Progress);
    if (p == 0) return;
    const int w = picture.width(), h = picture.height();
    // The radius follows half a sine wave: none at either end and 2% of the longer side at the
    // midpoint, so 20 pixels for a side of 1000.
    const int radius = static_cast<int>(
        std::lround(0.02 * std::max(w, h) * std::sin(static_cast<double>(kPi) * p)));
    const QImage second = Second(Target, w, h);
    const uint32_t k = Weight(p);
    // Near the ends, or in a small picture, the radius rounds to 0 and only the blend is left to
    // do.
    if (radius <= 0) {
        BlendRows(picture, second, k);
        return;
    }
    // The blur is linear: blurring the blend is blending the blurred pictures. The blend and
    // the box along the rows go to `across`, the box down the columns back to the picture,
    // as Filters::BoxBlur runs its passes.
    QImage across(w, h, kWork);
    const Rows along(across);
    EachRow(picture, 40, [&](uint32_t* row, int y) {
        // The picture's own row serves as scratch space for the blend; the column pass overwrites
        // it later.
        BlendRow(row, RowOf(second, y), k, w, row);
        BoxRow(row, along[y], w, radius);
    });
    // The column pass may start only once every row of `across` is filled, since a pixel needs
    // rows above and below it.
    const Pixels in(across);
    const Rows out(picture);
    constexpr int kStrip = 64; // pixels: a few cache lines of every row
    // Rounded up so that a partial strip is counted: a width of 130 gives 3 strips, the last
    // covering columns 128 and 129.
    const int strips = (w + kStrip - 1) / kStrip;
    // The pool's "rows" are column strips here, so each thread writes its own range of columns.
    ForRows(strips, static_cast<long long>(h) * kStrip * 20, [&](int first, int last) {
        BoxColumns(in, out.bits, out.stride, first * kStrip, std::min(w, last * kStrip), radius);
    });
}

void BrightTransitionFilter::ProcessEffect(QImage& picture) {
    if (!IsWorkPicture(picture)) return;
    const float p = Fraction(Progress);
    if (p == 0) return;
    const int w = picture.width();
    const QImage second = Second(Target, w, picture.height());
    const uint32_t k = Weight(p);
    const float flash = std::sin(kPi * p);
    // Squaring the sine softens the start and end of the flash: progress 25 gives 0.5, progress 50
    // gives full white. At the end it is forced to 0, because the float sine of pi is not exactly
    // 0 and the result must be the Target itself.
    const uint32_t white = p >= 1 ? 0 : Weight(flash * flash);
    EachRow(picture, 84, [&](uint32_t* row, int y) {
        const uint32_t* t = RowOf(second, y);
        for (int x = 0; x < w; ++x) {
            const uint32_t m = Lerp(row[x], t[x], k);
            row[x] = Lerp(m, WhiteOf(m), white);
        }
    });
}

void WaveTransitionFilter::ProcessEffect(QImage& picture) {
    if (!IsWorkPicture(picture)) return;
    const float p = Fraction(Progress);
    if (p == 0) return;
    const int w = picture.width(), h = picture.height();
    const QImage second = Second(Target, w, h);
    const uint32_t k = Weight(p);
    // The swing is widest at the midpoint, 5% of the width, and vanishes at both ends, so the
    // pictures line up there. Three waves fit the height, and p moves them on by one full cycle.
    const float amplitude = 0.05f * static_cast<float>(w) * std::sin(kPi * p);
    EachRow(picture, 160, [&](uint32_t* row, int y) {
        const uint32_t* t = RowOf(second, y);
        const float shift =
            amplitude *
            std::sin(2 * kPi * (3.0f * (static_cast<float>(y) + 0.5f) / static_cast<float>(h) + p));
        // floor, not truncation, keeps the fraction in 0 .. 1 for shifts to the left: -2.25
        // becomes -3 and 0.75.
        const float at = std::floor(shift);
        const int whole = static_cast<int>(at);
        const uint32_t part = Weight(shift - at);
        // The row is read while it is written: keep the unshifted row aside.
        std::vector<uint32_t> own(row, row + w);
        for (int x = 0; x < w; ++x)
            row[x] = Lerp(RowSample(own.data(), w, x + whole, part),
                          RowSample(t, w, x + whole, part), k);
    });
}

void DissolveTransitionFilter::ProcessEffect(QImage& picture) {
    if (!IsWorkPicture(picture)) return;
    const float p = Fraction(Progress);
    if (p == 0) return;
    const int w = picture.width();
    const QImage second = Second(Target, w, picture.height());
    // The threshold is in steps of 1/32768: progress 50 gives 16384. With RandomSeed held it only
    // grows against the same draws, so a pixel that has switched stays switched.
    const int below = static_cast<int>(std::lround(p * 32768.0f));
    const uint32_t seed = SeedBits(RandomSeed);
    EachRow(picture, 130, [&](uint32_t* row, int y) {
        const uint32_t* t = RowOf(second, y);
        // Each row has its own generator seeded from y, so the pattern does not depend on how the
        // rows are split over threads.
        Random15 random(MixSeed(seed, static_cast<uint32_t>(y), 0xD155u));
        for (int x = 0; x < w; ++x)
            if (random.Next() < below) row[x] = t[x];
    });
}

void BloodTransitionFilter::ProcessEffect(QImage& picture) {
    if (!IsWorkPicture(picture)) return;
    const float p = Fraction(Progress);
    if (p == 0) return;
    const int w = picture.width(), h = picture.height();
    const QImage second = Second(Target, w, h);
    constexpr int kDrops = 24;
    constexpr float kReach = 0.4f;
    Random15 random(MixSeed(SeedBits(RandomSeed), 0xB100Du, 0));
    // Two more than the drops, because i may reach kDrops below and i + 1 is read as well.
    float heights[kDrops + 2];
    for (float& v : heights)
        v = random.Unit();
    // The row above which each column shows the Target.
    std::vector<float> front(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x) {
        const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(w) * kDrops;
        const int i = std::min(static_cast<int>(u), kDrops);
        // Cosine easing between neighbouring heights leaves the curve flat at each of them, which
        // rounds the drops.
        const float c = (1 - std::cos(kPi * (u - static_cast<float>(i)))) / 2;
        const float n = heights[i] * (1 - c) + heights[i + 1] * c;
        // Drawn in column order on this one thread; moving it into the parallel loop would make
        // the pattern depend on timing.
        const float jitter = random.Unit();
        const float profile = std::clamp(0.92f * n + 0.08f * jitter, 0.0f, 1.0f);
        // Columns with profile 1 lag by 0.4 of the height. For h = 100 at p = 0.5 the front lies
        // between 30 and 70; the factor 1 + kReach lets even the slowest column reach the bottom
        // at p = 1.
        front[static_cast<size_t>(x)] =
            static_cast<float>(h) * (p * (1 + kReach) - kReach * profile);
    }
    EachRow(picture, 40, [&](uint32_t* row, int y) {
        const uint32_t* t = RowOf(second, y);
        for (int x = 0; x < w; ++x) {
            // The covered part of the pixel gives a smooth edge: with the front at 30.25, row 29
            // is wholly the Target, row 30 a quarter, and row 31 is untouched.
            const float cover = front[static_cast<size_t>(x)] - static_cast<float>(y);
            if (cover <= 0) continue;
            row[x] = cover >= 1 ? t[x] : Lerp(row[x], t[x], Weight(cover));
        }
    });
}

void CrumpleTransitionFilter::ProcessEffect(QImage& picture) {
    if (!IsWorkPicture(picture)) return;
    const std::optional<Midway> midway = StartMidway(picture, Progress, Target);
    if (!midway) return;
    const auto& [p, w, h, second, k] = *midway;
    constexpr int kX = 16, kY = 9;
    Random15 random(MixSeed(SeedBits(RandomSeed), 0xC1u, 0));
    // One random move for each grid corner, hence one more than the cells each way; both parts run
    // from -1 to 1.
    float moves[kY + 1][kX + 1][2];
    for (auto& line : moves)
        for (auto& m : line) {
            m[0] = 2 * random.Unit() - 1;
            m[1] = 2 * random.Unit() - 1;
        }
    // The crumpling grows steadily to 6% of the width; the width scales the vertical moves too.
    const float reach = 0.06f * static_cast<float>(w) * p;
    // Where each column lies in the grid: the cell and the fraction across it.
    std::vector<int> cell(static_cast<size_t>(w));
    std::vector<float> across(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x) {
        const float gx = (static_cast<float>(x) + 0.5f) / static_cast<float>(w) * kX;
        // Held to the last cell so that corner i + 1 always exists, even if rounding brings gx up
        // to kX.
        const int i = std::min(static_cast<int>(gx), kX - 1);
        cell[static_cast<size_t>(x)] = i;
        across[static_cast<size_t>(x)] = gx - static_cast<float>(i);
    }
    // A full copy, because a warped pixel may come from a row that another thread has already
    // overwritten.
    const QImage source = picture.copy();
    const Pixels s(source);
    const Rows out(picture);
    ForRows(h, static_cast<long long>(w) * 200, [&](int first, int last) {
        // These buffers belong to one call of the lambda, so threads never share them.
        std::vector<float> sx(static_cast<size_t>(w)), sy(static_cast<size_t>(w));
        for (int y = first; y < last; ++y) {
            const float gy = (static_cast<float>(y) + 0.5f) / static_cast<float>(h) * kY;
            const int j = std::min(static_cast<int>(gy), kY - 1);
            const float fy = gy - static_cast<float>(j);
            // This row's moves at the grid's columns.
            float line[kX + 1][2];
            // The vertical interpolation is done once per row, leaving only the horizontal one for
            // each pixel.
            for (int i = 0; i <= kX; ++i)
                for (int c = 0; c < 2; ++c)
                    line[i][c] = moves[j][i][c] * (1 - fy) + moves[j + 1][i][c] * fy;
            for (int x = 0; x < w; ++x) {
                const int i = cell[static_cast<size_t>(x)];
                const float fx = across[static_cast<size_t>(x)];
                const float mx = line[i][0] * (1 - fx) + line[i + 1][0] * fx;
                const float my = line[i][1] * (1 - fx) + line[i + 1][1] * fx;
                sx[static_cast<size_t>(x)] = static_cast<float>(x) + reach * mx;
                sy[static_cast<size_t>(x)] = static_cast<float>(y) + reach * my;
            }
            // Only row y of the Target is handed over, where the water filter hands over the whole
            // picture.
            WarpRow(s, nullptr, RowOf(second, y), sx.data(), sy.data(), k, w, out[y]);
        }
    });
}

void WaterTransitionFilter::ProcessEffect(QImage& picture) {
    if (!IsWorkPicture(picture)) return;
    const std::optional<Midway> midway = StartMidway(picture, Progress, Target);
    if (!midway) return;
    const auto& [p, w, h, second, k] = *midway;
    Random15 random(MixSeed(SeedBits(RandomSeed), 0x3A7Eu, 0));
    // Between 3 and 7 waves across each dimension, drawn from the seed; the order of the draws
    // fixes which value gets which number.
    const float alongY = 2 * kPi * (3 + 4 * random.Unit()) / static_cast<float>(h);
    const float alongX = 2 * kPi * (3 + 4 * random.Unit()) / static_cast<float>(w);
    const float phaseY = 2 * kPi * random.Unit(), phaseX = 2 * kPi * random.Unit();
    const float amplitude = 0.015f * static_cast<float>(w) * std::sin(kPi * p);
    // The sideways move depends only on y and the vertical one only on x, so h + w sines replace
    // two for each pixel.
    std::vector<float> dx(static_cast<size_t>(h)), dy(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y)
        dx[static_cast<size_t>(y)] =
            amplitude * std::sin(alongY * static_cast<float>(y) + phaseY + 2 * kPi * p);
    for (int x = 0; x < w; ++x)
        dy[static_cast<size_t>(x)] =
            amplitude * std::sin(alongX * static_cast<float>(x) + phaseX + 2 * kPi * p);
    const QImage source = picture.copy();
    const Pixels s(source), t(second);
    const Rows out(picture);
    std::vector<float> column(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x)
        column[static_cast<size_t>(x)] = static_cast<float>(x);
    ForRows(h, static_cast<long long>(w) * 200, [&](int first, int last) {
        std::vector<float> sx(static_cast<size_t>(w)), sy(static_cast<size_t>(w));
        for (int y = first; y < last; ++y) {
            const float fy = static_cast<float>(y), ox = dx[static_cast<size_t>(y)];
            for (int x = 0; x < w; ++x) {
                sx[static_cast<size_t>(x)] = column[static_cast<size_t>(x)] + ox;
                sy[static_cast<size_t>(x)] = fy + dy[static_cast<size_t>(x)];
            }
            WarpRow(s, &t, nullptr, sx.data(), sy.data(), k, w, out[y]);
        }
    });
}

void BlindTransitionFilter::ProcessEffect(QImage& picture) {
    if (!IsWorkPicture(picture)) return;
    const float p = Fraction(Progress);
    if (p == 0) return;
    const int w = picture.width(), h = picture.height();
    const QImage second = Second(Target, w, h);
    // A NaN fails the comparison and counts as one blind; the lower bound of 1 also keeps the
    // division below away from zero.
    const double count = NumberOfBlinds >= 1 ? std::min<double>(NumberOfBlinds, 1e6) : 1.0;
    const double band = h / count;
    EachRow(picture, 8, [&](uint32_t* row, int y) {
        // The fraction is the row's place within its blind. With h = 100 and 4 blinds, row 30
        // gives 30.5 / 25 = 1.22, so it switches once progress passes 22. Being below 1, every row
        // has switched at the end.
        const double at = (y + 0.5) / band;
        if (at - std::floor(at) < p) std::memcpy(row, RowOf(second, y), static_cast<size_t>(w) * 4);
    });
}

void CircleTransitionFilter::ProcessEffect(QImage& picture) {
    if (!IsWorkPicture(picture) || !Finite(Center)) return;
    const float p = Fraction(Progress);
    if (p == 0) return;
    const int w = picture.width(), h = picture.height();
    const QImage second = Second(Target, w, h);
    const double cx = Center.x(), cy = Center.y();
    // The distance to the farthest corner, so the finished circle covers the picture wherever the
    // centre lies.
    double far = 0;
    for (const double x : {0.0, static_cast<double>(w)})
        for (const double y : {0.0, static_cast<double>(h)})
            far = std::max(far, std::hypot(x - cx, y - cy));
    const double size = CircleSize >= 0.01f ? std::min(1.0f, CircleSize) : 1.0;
    const double fuzzy = FuzzyAmount > 0 ? std::min(1.0f, FuzzyAmount) : 0.0;
    // A smaller CircleSize enlarges the final circle, so it covers the picture sooner: 0.5 doubles
    // the reach.
    const double reach = far / size;
    // Starts at minus the soft edge so that nothing shows at first, and ends at the full reach.
    // With fuzzy 0.5 and reach 100 it runs from -50 to 100; at p = 0.5 it is 25, fading out at 75.
    const auto radius = static_cast<float>(reach * (p * (1 + fuzzy) - fuzzy));
    const auto edge = static_cast<float>(fuzzy * reach);
    EachRow(picture, 400, [&](uint32_t* row, int y) {
        const uint32_t* t = RowOf(second, y);
        const auto ry = static_cast<float>(y + 0.5 - cy);
        for (int x = 0; x < w; ++x) {
            const auto rx = static_cast<float>(x + 0.5 - cx);
            const float d = std::sqrt(rx * rx + ry * ry);
            float shown;
            // A hard edge is handled apart, since the soft formula would divide by zero.
            if (edge > 0)
                shown = 1 - SmoothStep((d - radius) / edge);
            else
                shown = d < radius ? 1.0f : 0.0f;
            const uint32_t k = Weight(shown);
            if (k != 0) row[x] = Lerp(row[x], t[x], k);
        }
    });
}

void MagnifyTransitionFilter::ProcessEffect(QImage& picture) {
    if (!IsWorkPicture(picture) || !Finite(Center)) return;
    const std::optional<Midway> midway = StartMidway(picture, Progress, Target);
    if (!midway) return;
    const auto& [p, w, h, second, k] = *midway;
    // The zoom grows from 1 to 4 while the Target, read unmagnified, fades in over it.
    const double m = 1 + 3.0 * p;
    const double cx = std::clamp(Center.x(), -1e6, 1e6), cy = std::clamp(Center.y(), -1e6, 1e6);
    // The magnified picture is separable: where each column and each row read from.
    struct Tap {
        int a, b;
        uint32_t f;
    };
    auto taps = [m](int n, double c) {
        std::vector<Tap> v(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            // Maps pixel centres back towards c, which stays fixed. With n = 100, c = 50 and m =
            // 2, pixel 0 reads from 24.75: taps 24 and 25 with weight 192 for the second. The
            // clamp keeps both taps inside.
            const double at = std::clamp(c + (i + 0.5 - c) / m - 0.5, 0.0, n - 1.0);
            const int a = static_cast<int>(at);
            v[static_cast<size_t>(i)] = {a, std::min(a + 1, n - 1),
                                         static_cast<uint32_t>((at - a) * 256 + 0.5)};
        }
        return v;
    };
    const std::vector<Tap> columns = taps(w, cx), rows = taps(h, cy);
    const QImage source = picture.copy();
    const Pixels s(source);
    EachRow(picture, 170, [&](uint32_t* row, int y) {
        const uint32_t* t = RowOf(second, y);
        const Tap& r = rows[static_cast<size_t>(y)];
        const uint32_t* r0 = s.Row(r.a);
        const uint32_t* r1 = s.Row(r.b);
        for (int x = 0; x < w; ++x) {
            const Tap& c = columns[static_cast<size_t>(x)];
            const uint32_t moved =
                Lerp(Lerp(r0[c.a], r0[c.b], c.f), Lerp(r1[c.a], r1[c.b], c.f), r.f);
            row[x] = Lerp(moved, t[x], k);
        }
    });
}

void SlideTransitionFilter::ProcessEffect(QImage& picture) {
    if (!IsWorkPicture(picture)) return;
    const float p = Fraction(Progress);
    const int w = picture.width(), h = picture.height();
    // Pixels are read from x + ax, so a positive amount moves the picture left. The limit of four
    // widths keeps the conversion and the sums below within int.
    const int ax = static_cast<int>(std::lround(Held(SlideAmount.x() * p, 4.0 * w)));
    const int ay = static_cast<int>(std::lround(Held(SlideAmount.y() * p, 4.0 * h)));
    // Covers progress 0 too, which is why p has no test of its own here.
    if (ax == 0 && ay == 0) return;
    const QImage second = Second(Target, w, h);
    const QImage source = picture.copy();
    EachRow(picture, 72, [&](uint32_t* row, int y) {
        const int sy = y + ay;
        const bool rowInside = sy >= 0 && sy < h;
        const uint32_t* s = rowInside ? RowOf(source, sy) : nullptr;
        // The remainder takes the sign of sy in C++, so h is added and the remainder taken again:
        // -3 with h = 100 gives 97. The Target thus tiles the area the picture leaves.
        const uint32_t* t = RowOf(second, ((sy % h) + h) % h);
        for (int x = 0; x < w; ++x) {
            const int sx = x + ax;
            if (rowInside && sx >= 0 && sx < w)
                row[x] = s[sx];
            else
                row[x] = t[((sx % w) + w) % w];
        }
    });
}

void LineTransitionFilter::ProcessEffect(QImage& picture) {
    if (!IsWorkPicture(picture) || !Finite(Normal) || !Finite(Origin)) return;
    const double length = std::hypot(Normal.x(), Normal.y());
    // A zero normal has no direction and would divide by zero below.
    if (!(length > 0)) return;
    const int w = picture.width(), h = picture.height();
    const double nx = Normal.x() / length, ny = Normal.y() / length;
    // The picture's size measured along the unit normal, which is how far the line travels: 300 by
    // 400 with normal (0.6, 0.8) gives 180 + 320 = 500.
    const double extent = std::abs(nx) * w + std::abs(ny) * h;
    const double moved = Fraction(Progress) * extent;
    const double ox = std::clamp(Origin.x(), -1e7, 1e7) + nx * moved;
    const double oy = std::clamp(Origin.y(), -1e7, 1e7) + ny * moved;
    const double edge = (FuzzyAmount > 0 ? std::min(1.0f, FuzzyAmount) : 0.0f) * extent;
    const QImage second = Second(Target, w, h);
    EachRow(picture, 280, [&](uint32_t* row, int y) {
        const uint32_t* t = RowOf(second, y);
        // Signed distance ahead of the line: the Target lies behind it.
        const double first = nx * (0.5 - ox) + ny * (y + 0.5 - oy);
        for (int x = 0; x < w; ++x) {
            const double ahead = first + nx * x;
            uint32_t k;
            // The fade spans `edge` on both sides of the line: wholly the Target at -edge, half on
            // the line, none at +edge.
            if (edge > 0)
                k = Weight(1 - SmoothStep(static_cast<float>((ahead + edge) / (2 * edge))));
            else
                k = ahead < 0 ? 256 : 0;
            if (k != 0) row[x] = Lerp(row[x], t[x], k);
        }
    });
}

void SwipeTransitionFilter::ProcessEffect(QImage& picture) {
    if (!IsWorkPicture(picture) || !Finite(MousePoint) || !Finite(CornerPoint)) return;
    const double vx = MousePoint.x() - CornerPoint.x(), vy = MousePoint.y() - CornerPoint.y();
    const double length = std::hypot(vx, vy);
    // Too short a pull gives no usable direction for the fold. Progress plays no part in this
    // filter; the two points alone set its state.
    if (!(length >= 1e-3) || !std::isfinite(length)) return; // nothing turned
    const int w = picture.width(), h = picture.height();
    const double nx = vx / length, ny = vy / length;
    // The fold: the points halfway between the corner and where it is pulled to.
    const double qx = (MousePoint.x() + CornerPoint.x()) / 2,
                 qy = (MousePoint.y() + CornerPoint.y()) / 2;
    const float depth = Deep > 0 ? std::min(100.0f, Deep) / 100.0f : 0.0f;
    const double diagonal = std::hypot(w, h);
    // The shadow's width grows with Deep: a diagonal of 1000 and Deep 40 give 20 pixels.
    const double shadow = 0.05 * diagonal * depth;
    const double curl = 0.12 * diagonal;
    const QImage second = Second(Target, w, h);
    // The flap reads the page as it was: a copy when the page is the picture itself. Pixels
    // that stay keep their value in place.
    const QImage back = (Back == nullptr || Back == &picture) ? picture.copy() : Second(Back, w, h);
    const Pixels s(back);
    const Fold fold{qx, qy, nx, ny, w, h, depth, curl};
    EachRow(picture, 88, [&](uint32_t* row, int y) {
        const uint32_t* t = RowOf(second, y);
        // Side is monotonic along the row: the lifted part (side < 0) is one run of pixels, and
        // so is its shadow (side > -shadow) next to the fold.
        auto lifted = [&](int x) { return fold.Side(x, y) < 0; };
        auto shaded = [&](int x) { return -fold.Side(x, y) < shadow; };
        int liftedFrom = 0, liftedTo = 0; // [from, to)
        // FirstOf needs a test that turns from false to true. With nx >= 0 Side rises along the
        // row, so the lifted run starts at 0 and its end is sought; otherwise it ends at w and its
        // start is sought.
        if (nx >= 0) {
            liftedTo = FirstOf(0, w, [&](int x) { return !lifted(x); });
        } else {
            liftedFrom = FirstOf(0, w, lifted);
            liftedTo = w;
        }
        if (liftedFrom < liftedTo) {
            // Lifted away: the Target, in the page's shadow near the fold.
            std::memcpy(row + liftedFrom, t + liftedFrom,
                        static_cast<size_t>(liftedTo - liftedFrom) * 4);
            if (shadow > 0) {
                int from = liftedFrom, to = liftedTo;
                if (nx >= 0)
                    from = FirstOf(liftedFrom, liftedTo, shaded);
                else
                    to = FirstOf(liftedFrom, liftedTo, [&](int x) { return !shaded(x); });
                for (int x = from; x < to; ++x) {
                    // 1 at the fold and 0 at the shadow's far edge. Squared, it fades quickly:
                    // with depth 0.4 the darkening is 0.18 at the fold and 0.045 halfway out.
                    const double near = 1 + fold.Side(x, y) / shadow;
                    row[x] = Lerp(row[x], BlackOf(row[x]),
                                  Weight(static_cast<float>(0.45 * depth * near * near)));
                }
            }
        }
        // Mirrored in the fold: where the flap lands, if it comes from the page.
        if (liftedFrom > 0) FoldRow(s, fold, y, 0, liftedFrom, row);
        if (liftedTo < w) FoldRow(s, fold, y, liftedTo, w, row);
    });
}

} // namespace Filters
