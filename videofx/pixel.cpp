#include "videofx/pixel.h"

#include "platform/filters/pixels.h"
#include "platform/filters/wide.h"
#include "videofx/colour.h"
#include "videofx/rows.h"

#include <QPainter>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <numbers>

namespace {

const char* const kGradientItems[] = {"Rainbow", "Hot"};
const char* const kNoiseModes[] = {"No Alpha", "Alpha", "Only Alpha"};
const char* const kDirections[] = {"Vertically", "Horizontally"};

uint32_t Mix(uint32_t a, uint32_t b, uint32_t c) noexcept {
    uint64_t x =
        (static_cast<uint64_t>(a) << 32) ^ (static_cast<uint64_t>(b) * 0x9E3779B97F4A7C15ull) ^ c;
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return static_cast<uint32_t>(x);
}

// The seed of a Noise or Snow effect: from the effect alone (its place in its list and its
// window), so that its pattern is the same in every run and whatever other effects exist, and
// two such effects of one chain differ.
uint32_t SeedOf(const VideoEffect& effect) noexcept {
    const auto bits = [](double seconds) {
        const double ms = std::isfinite(seconds) ? std::round(seconds * 1000) : 0.0;
        return static_cast<uint32_t>(static_cast<int64_t>(std::clamp(ms, -2e9, 2e9)));
    };
    return Mix(effect.Place() + 1, bits(effect.Start()), bits(effect.Finish()));
}

struct Stop {
    double offset;
    uint32_t argb;
};

// A colour row of 256 entries: entry g is the gradient at offset g / 255, linearly
// interpolated between the stops (so the first and last entries are the end stops).
std::array<uint32_t, 256> ColourRow(std::initializer_list<Stop> stops) {
    std::array<uint32_t, 256> row{};
    const std::vector<Stop> s(stops);
    for (int g = 0; g < 256; ++g) {
        const double t = g / 255.0;
        size_t i = 0;
        while (i + 2 < s.size() && t > s[i + 1].offset)
            ++i;
        const Stop& a = s[i];
        const Stop& b = s[i + 1];
        const double f = b.offset > a.offset
                             ? std::clamp((t - a.offset) / (b.offset - a.offset), 0.0, 1.0)
                             : 0.0;
        uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const double ca = (a.argb >> shift) & 0xFF, cb = (b.argb >> shift) & 0xFF;
            out |= static_cast<uint32_t>(std::lround(ca + (cb - ca) * f)) << shift;
        }
        row[g] = out; // every stop is opaque: premultiplied as it is
    }
    return row;
}

// The levels of one Noise call (see NoiseEffect::Render).
struct NoiseLevels {
    int lo, range, keep, mode; // mode 0: B, G, R; 1: all four; 2: alpha only
};

// Noise draws its random numbers sixteen at a time from one generator per row: the generator's
// values x1, x2, ... in order, each giving the 16-bit v = x >> 16 and the 15-bit r = v >> 1 (its
// best bits). Value i of a draw (0 .. 15) is the draw's x(i + 1); the wide kernel holds them as
// sixteen lanes that each step sixteen values on.
//
// A group of sixteen pixels takes its draws in this order, value i of a draw going to:
//   B, G, R ("No Alpha"): draw 0: B (i even) and R (i odd) of pixel i / 2; draw 1: the same for
//     pixels 8 + i / 2; draw 2: G of pixel kSpread[i];
//   all four ("Alpha"): draws 0 and 1: B and R, then G and A, of pixel i / 2; draws 2 and 3: the
//     same for pixels 8 + i / 2;
//   alpha only: draw 0: A of pixel kSpread[i].
// A row's last group goes through a copy padded to sixteen pixels, so it draws in full too.
constexpr int kSpread[16] = {0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15};

struct NoiseStep {
    uint32_t multiply = 1, add = 0; // sixteen steps of the generator as one: x := x multiply + add
    NoiseStep() noexcept {
        for (int k = 0; k < 16; ++k) {
            multiply *= Random15::kMultiplier;
            add = add * Random15::kMultiplier + Random15::kIncrement;
        }
    }
};

// n = (r range) / 32767 of the value v.
inline int NoiseOf(uint32_t v, int range) noexcept {
    return static_cast<int>(v >> 1) * range / 32767;
}

// b := n + ((b keep) >> 8) + lo, held to 0 .. 255.
inline uint8_t NoiseByte(uint8_t b, int n, const NoiseLevels& l) noexcept {
    const int v = n + ((b * l.keep) >> 8) + l.lo;
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// One row of Noise, sixteen pixels at a time, as the wide kernel takes it.
void NoiseRowPlain(uint32_t* line, int w, uint32_t x, const NoiseLevels& l) noexcept {
    for (int x0 = 0; x0 < w; x0 += 16) {
        uint8_t group[64] = {};
        const int count = std::min(16, w - x0);
        std::memcpy(group, line + x0, static_cast<size_t>(count) * 4);
        const auto draw = [&](int out[16]) {
            for (int i = 0; i < 16; ++i) {
                x = x * Random15::kMultiplier + Random15::kIncrement;
                out[i] = NoiseOf(x >> 16, l.range);
            }
        };
        int n[16];
        const auto pairs = [&](int first, int c0, int c1) { // channels c0, c1 of 8 pixels
            draw(n);
            for (int i = 0; i < 16; ++i) {
                uint8_t* b = group + (first + i / 2) * 4 + (i % 2 ? c1 : c0);
                *b = NoiseByte(*b, n[i], l);
            }
        };
        const auto spread = [&](int c) { // channel c of all sixteen pixels
            draw(n);
            for (int i = 0; i < 16; ++i) {
                uint8_t* b = group + kSpread[i] * 4 + c;
                *b = NoiseByte(*b, n[i], l);
            }
        };
        if (l.mode == 0) {
            pairs(0, 0, 2);
            pairs(8, 0, 2);
            spread(1);
        } else if (l.mode == 1) {
            pairs(0, 0, 2);
            pairs(0, 1, 3);
            pairs(8, 0, 2);
            pairs(8, 1, 3);
        } else {
            spread(3);
        }
        auto* pixels = reinterpret_cast<uint32_t*>(group);
        for (int i = 0; i < count; ++i)
            line[x0 + i] = Filters::ClampToAlpha(pixels[i]);
    }
}

#ifdef FILTERS_X86
#define NOISE_INLINE FILTERS_AVX2 __attribute__((always_inline)) inline

// The generator's sixteen lanes: value i of the next draw is lane i / 2 of `even` (i even) or of
// `odd`; a draw steps every lane sixteen values on.
struct NoiseLanes {
    __m256i even, odd, multiply, add;
};

// The next draw's n + lo, n = (r range) / 32767, value i in 16-bit lane i. With q = r range <
// 2^24 and n0 = q >> 15 (the high half of 2r range), q / 32767 = n0 + (n0 + (q & 0x7FFF)) /
// 32767, and n0 + (q & 0x7FFF) < 2 x 32767: n is n0, plus 1 where that sum reaches 32767.
NOISE_INLINE __m256i NoiseDraw(NoiseLanes& g, __m256i range, __m256i lo) noexcept {
    const __m256i v = _mm256_blend_epi16(_mm256_srli_epi32(g.even, 16), g.odd, 0xAA);
    g.even = _mm256_add_epi32(_mm256_mullo_epi32(g.even, g.multiply), g.add);
    g.odd = _mm256_add_epi32(_mm256_mullo_epi32(g.odd, g.multiply), g.add);
    const __m256i twice = _mm256_and_si256(v, _mm256_set1_epi16(static_cast<short>(0xFFFE)));
    const __m256i n0 = _mm256_mulhi_epu16(twice, range);
    const __m256i low = _mm256_srli_epi16(_mm256_mullo_epi16(twice, range), 1); // q & 0x7FFF
    const __m256i sum = _mm256_adds_epi16(low, n0);
    return _mm256_sub_epi16(_mm256_add_epi16(n0, lo),
                            _mm256_cmpeq_epi16(sum, _mm256_set1_epi16(32767)));
}

// v := ((v keep) >> 8) + (n + lo) over two channels of eight pixels in 16-bit lanes (may leave
// 0 .. 255: the packing that follows holds them to it). With keep 256 a channel whose n + lo
// lane is 0 keeps its byte.
template <bool Whole>
NOISE_INLINE __m256i NoisePair(__m256i v, __m256i nlo, __m256i keep) noexcept {
    const __m256i kept = Whole ? v : _mm256_srli_epi16(_mm256_mullo_epi16(v, keep), 8);
    return _mm256_add_epi16(kept, nlo);
}

// Eight pixels from their B|R and G|A pairs (16-bit lanes), held to 0 .. 255; unless Whole, the
// channels not `changed` taken from p; the colours clamped to the (new) alpha.
template <bool Whole>
NOISE_INLINE __m256i NoisePack(__m256i p, __m256i br, __m256i ga, __m256i changed) noexcept {
    // Per 128-bit lane: B0 R0 B1 R1 B2 R2 B3 R3 G0 A0 G1 A1 G2 A2 G3 A3.
    const __m256i packed = _mm256_packus_epi16(br, ga);
    const __m256i order = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0,
                                           8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
    __m256i out = _mm256_shuffle_epi8(packed, order);
    if constexpr (!Whole) out = _mm256_blendv_epi8(p, out, changed);
    const __m256i spread = _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15,
                                            3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    return _mm256_min_epu8(out, _mm256_shuffle_epi8(out, spread));
}

// Sixteen pixels at `at` (the same values as NoiseRowPlain).
template <int Mode, bool Whole>
NOISE_INLINE void NoiseSixteen(uint32_t* at, NoiseLanes& g, __m256i range, __m256i keep,
                               __m256i lo) noexcept {
    auto* v = reinterpret_cast<__m256i*>(at);
    const __m256i p0 = _mm256_loadu_si256(v), p1 = _mm256_loadu_si256(v + 1);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i takeBR =
        _mm256_setr_epi8(0, -1, 2, -1, 4, -1, 6, -1, 8, -1, 10, -1, 12, -1, 14, -1, 0, -1, 2, -1, 4,
                         -1, 6, -1, 8, -1, 10, -1, 12, -1, 14, -1);
    const __m256i takeGA =
        _mm256_setr_epi8(1, -1, 3, -1, 5, -1, 7, -1, 9, -1, 11, -1, 13, -1, 15, -1, 1, -1, 3, -1, 5,
                         -1, 7, -1, 9, -1, 11, -1, 13, -1, 15, -1);
    const __m256i br0 = _mm256_shuffle_epi8(p0, takeBR), br1 = _mm256_shuffle_epi8(p1, takeBR);
    const __m256i ga0 = _mm256_shuffle_epi8(p0, takeGA), ga1 = _mm256_shuffle_epi8(p1, takeGA);
    __m256i nbr0 = zero, nbr1 = zero, nga0, nga1;
    __m256i changed;
    if constexpr (Mode == 0) {
        nbr0 = NoiseDraw(g, range, lo);
        nbr1 = NoiseDraw(g, range, lo);
        const __m256i green = NoiseDraw(g, range, lo);
        nga0 = _mm256_unpacklo_epi16(green, zero);
        nga1 = _mm256_unpackhi_epi16(green, zero);
        changed = _mm256_set1_epi32(0x00FFFFFF);
    } else if constexpr (Mode == 1) {
        nbr0 = NoiseDraw(g, range, lo);
        nga0 = NoiseDraw(g, range, lo);
        nbr1 = NoiseDraw(g, range, lo);
        nga1 = NoiseDraw(g, range, lo);
        changed = _mm256_set1_epi32(-1);
    } else {
        const __m256i alpha = NoiseDraw(g, range, lo);
        nga0 = _mm256_unpacklo_epi16(zero, alpha);
        nga1 = _mm256_unpackhi_epi16(zero, alpha);
        changed = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    }
    _mm256_storeu_si256(v, NoisePack<Whole>(p0, NoisePair<Whole>(br0, nbr0, keep),
                                            NoisePair<Whole>(ga0, nga0, keep), changed));
    _mm256_storeu_si256(v + 1, NoisePack<Whole>(p1, NoisePair<Whole>(br1, nbr1, keep),
                                                NoisePair<Whole>(ga1, nga1, keep), changed));
}
#undef NOISE_INLINE

template <int Mode, bool Whole>
FILTERS_AVX2 void NoiseRowWideOf(uint32_t* line, int w, uint32_t x, const NoiseLevels& l) noexcept {
    static const NoiseStep step;
    alignas(32) uint32_t even[8], odd[8];
    for (int k = 0; k < 8; ++k) {
        even[k] = x = x * Random15::kMultiplier + Random15::kIncrement;
        odd[k] = x = x * Random15::kMultiplier + Random15::kIncrement;
    }
    NoiseLanes g{_mm256_load_si256(reinterpret_cast<const __m256i*>(even)),
                 _mm256_load_si256(reinterpret_cast<const __m256i*>(odd)),
                 _mm256_set1_epi32(static_cast<int>(step.multiply)),
                 _mm256_set1_epi32(static_cast<int>(step.add))};
    const __m256i range = _mm256_set1_epi16(static_cast<short>(l.range));
    const __m256i keep = _mm256_set1_epi16(static_cast<short>(l.keep));
    const __m256i lo = _mm256_set1_epi16(static_cast<short>(l.lo));
    const int whole = w & ~15;
    for (int x0 = 0; x0 < whole; x0 += 16)
        NoiseSixteen<Mode, Whole>(line + x0, g, range, keep, lo);
    if (whole == w) return;
    alignas(32) uint32_t rest[16] = {};
    std::copy(line + whole, line + w, rest);
    NoiseSixteen<Mode, Whole>(rest, g, range, keep, lo);
    std::copy(rest, rest + (w - whole), line + whole);
}

void NoiseRowWide(uint32_t* line, int w, uint32_t x, const NoiseLevels& l) noexcept {
    const bool whole = l.keep == 256;
    if (l.mode == 0)
        return whole ? NoiseRowWideOf<0, true>(line, w, x, l)
                     : NoiseRowWideOf<0, false>(line, w, x, l);
    if (l.mode == 1)
        return whole ? NoiseRowWideOf<1, true>(line, w, x, l)
                     : NoiseRowWideOf<1, false>(line, w, x, l);
    return whole ? NoiseRowWideOf<2, true>(line, w, x, l) : NoiseRowWideOf<2, false>(line, w, x, l);
}
#endif

} // namespace

// ---- Thermal ----

ThermalEffect::ThermalEffect(std::wstring name, double start, double finish)
    : MQVideoEffect(std::move(name), start, finish) {
    gradient_ =
        AddParameter(std::make_unique<Param::ParameterList>(L"Gradient", kGradientItems, 2, 0));
    rows_[0] = ColourRow({{0, 0xFF000000},
                          {0.1, 0xFF800080},
                          {0.2, 0xFF8000B0},
                          {0.3, 0xFF0000D0},
                          {0.4, 0xFF00E0E0},
                          {0.5, 0xFF00E000},
                          {0.6, 0xFFFFFF00},
                          {0.8, 0xFFFF0000},
                          {1, 0xFFFFFFFF}});
    rows_[1] = ColourRow({{0, 0xFF400000}, {0.55, 0xFFFF0000}, {0.8, 0xFFFFD000}, {1, 0xFFFFFFFF}});
}

// pixel := row[grey], grey the luma of the pixel (Filters::Monochrome's formula): the whole
// pixel is replaced, so transparent parts become opaque.
void ThermalEffect::Render(Layers& layers, double time) {
    QImage* top = layers.TopLayer();
    if (!Workable(top)) return;
    int c = ListValue(gradient_, time);
    if (c != 0 && c != 1) c = 0;
    const auto& row = rows_[c];
    ForEachRow(*top, [&](uint32_t* line, int w, int) {
        for (int x = 0; x < w; ++x)
            line[x] = row[Filters::LumaOf(line[x])];
    });
}

// ---- Silhouette ----

SilhouetteEffect::SilhouetteEffect(std::wstring name, double start, double finish)
    : MQVideoEffect(std::move(name), start, finish) {
    threshold_ =
        AddParameter(std::make_unique<ParameterVariable>(L"Threshold", 0, 1, 0.4, 0.01, 3));
}

// grey < trunc(Threshold x 255): black, else white; alpha kept (white premultiplied: a, a, a).
void SilhouetteEffect::Render(Layers& layers, double time) {
    QImage* top = layers.TopLayer();
    if (!Workable(top)) return;
    const uint32_t th = static_cast<uint32_t>(threshold_->ValueAt(time) * 255);
    ForEachRow(*top, [&](uint32_t* line, int w, int) {
        for (int x = 0; x < w; ++x) {
            const uint32_t p = line[x];
            const uint32_t a = p >> 24;
            line[x] =
                Filters::LumaOf(p) < th ? (p & 0xFF000000u) : (a << 24) | (a << 16) | (a << 8) | a;
        }
    });
}

// ---- Noise ----

NoiseEffect::NoiseEffect(std::wstring name, double start, double finish)
    : MQVideoEffect(std::move(name), start, finish), seed_(SeedOf(*this)) {
    minimum_ =
        AddParameter(std::make_unique<ParameterPercent>(L"Minimum", -50, -100, 100, L"Range", 0));
    maximum_ =
        AddParameter(std::make_unique<ParameterPercent>(L"Maximum", 50, -100, 100, L"Range", 0));
    original_ = AddParameter(std::make_unique<ParameterPercent>(L"Original", 100, 0, 100));
    mode_ = AddParameter(std::make_unique<Param::ParameterList>(L"Mode", kNoiseModes, 3, 0));
}

void NoiseEffect::CopyTo(Fx::Effect& target) const {
    MQVideoEffect::CopyTo(target);
    if (auto* noise = dynamic_cast<NoiseEffect*>(&target)) noise->seed_ = seed_;
}

void NoiseEffect::Reset(int, int) {
    frame_ = 0;
    seed_ = SeedOf(*this);
}

// For every chosen byte v: v := n + ((v keep) >> 8) + lo, clamped to 0..255, where
//   lo = trunc(Minimum x 2.56), hi = trunc(Maximum x 2.56), keep = trunc(Original x 2.56),
//   n = (r (|hi - lo|)) / 32767 for a fresh 15-bit random r.
// Channels: B, G, R ("No Alpha"), alpha only ("Only Alpha") or all four ("Alpha"). Each row
// draws from its own generator seeded by the effect, the frame number of the run and the row,
// so the rows can run in parallel and the picture does not depend on the threads.
void NoiseEffect::Render(Layers& layers, double time) {
    QImage* top = layers.TopLayer();
    if (!Workable(top)) return;
    const int lo = static_cast<int>(minimum_->ValueAt(time) * 2.56);
    const int hi = static_cast<int>(maximum_->ValueAt(time) * 2.56);
    const int keep = static_cast<int>(original_->ValueAt(time) * 2.56);
    int mode = ListValue(mode_, time);
    if (mode != 0 && mode != 2) mode = 1;
    const NoiseLevels levels{lo, std::abs(hi - lo), keep, mode};
    const uint32_t frame = frame_++;
    // The wide road's products stay in 16-bit lanes while these hold (always, from the
    // parameters' own ranges).
    [[maybe_unused]] const bool wide = Filters::WideKernels() && levels.range <= 512 && keep >= 0 &&
                                       keep <= 256 && lo >= -256 && lo <= 256;
    ForEachRow(*top, [&](uint32_t* line, int w, int y) {
        const uint32_t x = Mix(seed_, frame, static_cast<uint32_t>(y));
#ifdef FILTERS_X86
        if (wide) return NoiseRowWide(line, w, x, levels);
#endif
        NoiseRowPlain(line, w, x, levels);
    });
}

bool NoiseEffect::SetDemo() {
    DemoPoint(minimum_, 0, -50, true);
    DemoPoint(minimum_, 1, -100, true);
    DemoPoint(maximum_, 0, 50, true);
    DemoPoint(maximum_, 1, -100, true);
    DemoPoint(original_, 0, 1, false);
    return true;
}

// ---- Snow ----

SnowEffect::SnowEffect(std::wstring name, double start, double finish)
    : MQVideoEffect(std::move(name), start, finish) {
    density_ = AddParameter(std::make_unique<ParameterVariable>(L"Density", 0, 1, 0.1, 0.01, 3));
    size_ = AddParameter(std::make_unique<ParameterVariable>(L"Size", 0.01, 1, 0.25, 0.01, 3));
    speed_ = AddParameter(std::make_unique<ParameterVariable>(L"Speed", 0.01, 1, 0.1, 0.01, 3));
    direction_ =
        AddParameter(std::make_unique<ParameterVariable>(L"Direction", 240, 300, 270, 0.1, 1));
    variation_ =
        AddParameter(std::make_unique<ParameterVariable>(L"Variation", 0, 1, 0.1, 0.01, 3));
    random_.Seed(static_cast<uint32_t>(std::time(nullptr)));
    // An opaque pale-blue centre fading to a faint rim.
    flake_ = QImage(40, 40, QImage::Format_ARGB32_Premultiplied);
    flake_.fill(0u);
    QPainter painter(&flake_);
    painter.setRenderHint(QPainter::Antialiasing);
    QRadialGradient gradient(QPointF(20, 20), 20);
    gradient.setColorAt(0.0, QColor::fromRgba(0xFFE0E0FFu));
    gradient.setColorAt(0.6, QColor::fromRgba(0xC0E0E0FFu));
    gradient.setColorAt(1.0, QColor::fromRgba(0x30E0E0FFu));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(QRectF(0, 0, 40, 40));
}

// Only the scatter flag: the flakes are spread anew at the next render, with its picture's
// size; the generator goes on where it stands.
void SnowEffect::Reset(int, int) {
    scatter_ = true;
}

// With probability 5 D S a flake starts active, at a random place; f = trunc(cos(direction) W)
// widens the span of starting columns on the side the flakes come from.
void SnowEffect::Scatter(int width, int height) {
    scatter_ = false;
    const double t = Start();
    const double d = density_->ValueAt(t), s = speed_->ValueAt(t);
    const double theta = direction_->ValueAt(t) * std::numbers::pi / 180;
    const int f = static_cast<int>(std::cos(theta) * width);
    for (Flake& flake : flakes_) {
        flake.active = false;
        if (0.0005 * d * s * 10000 > random_.Unit()) {
            flake.active = true;
            flake.x = f < 0 ? random_.Unit() * (width - f) : random_.Unit() * (width + f) - f;
            flake.y = random_.Unit() * height;
            flake.scale = static_cast<float>((random_.Next() % 10 + 1) * 0.1);
            flake.drift = 0;
        }
    }
}

// Per frame and flake: an inactive flake starts above the top edge with probability
// 0.05 D S; an active one is drawn (side H scale 0.05 Z, at least 2 pixels) and then moves by
//   x += cos(direction) S 0.1 H scale + drift,
//   y -= dy, dy = sin(direction) S 0.1 H scale, minus H div 200 when dy > -(H div 200),
//   drift += (u - 0.5) Variation W 0.002,
// and stops once below the bottom edge. Motion is per rendered frame.
void SnowEffect::Render(Layers& layers, double time) {
    QImage* top = layers.TopLayer();
    if (!Workable(top)) return;
    const int w = top->width(), h = top->height();
    if (scatter_) Scatter(w, h);
    const double d = density_->ValueAt(time), z = size_->ValueAt(time), s = speed_->ValueAt(time);
    const double theta = direction_->ValueAt(time) * std::numbers::pi / 180;
    const double v = variation_->ValueAt(time);
    const double cosT = std::cos(theta), sinT = std::sin(theta);
    const int m = h / 200;
    QPainter painter(top);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Smoothly, at the flake's own fractional place and size: a slow flake glides rather than
    // jumping from pixel to pixel.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (Flake& flake : flakes_) {
        if (!flake.active && 0.0005 * d * 100 * s > random_.Unit()) {
            flake.active = true;
            const int f = static_cast<int>(cosT * w);
            flake.scale = static_cast<float>((random_.Next() % 10 + 1) * 0.1);
            flake.drift = 0;
            flake.x = f < 0 ? random_.Unit() * (w - f) : random_.Unit() * (w + f) - f;
            flake.y = -(random_.Unit() * static_cast<float>(s * h) * flake.scale);
        }
        if (!flake.active) continue;
        float side = static_cast<float>(h) * flake.scale * 0.025f * static_cast<float>(z) * 2;
        if (side < 2) side = 2;
        if (std::abs(flake.x) < 1e6f && std::abs(flake.y) < 1e6f)
            painter.drawImage(QRectF(flake.x, flake.y, side, side), flake_);
        flake.x += static_cast<float>(cosT * s * 0.1 * h * flake.scale) + flake.drift;
        float dy = static_cast<float>(sinT * s * 0.1 * h * flake.scale);
        if (dy > -m) dy -= static_cast<float>(m);
        flake.y -= dy;
        flake.drift += static_cast<float>((random_.Unit() - 0.5) * v * w * 0.002);
        if (flake.y > h) flake.active = false;
    }
}

bool SnowEffect::SetDemo() {
    DemoPoint(size_, 0, 1, false);
    DemoPoint(density_, 0, 0.03, false);
    DemoPoint(speed_, 0, 0.25, false);
    return true;
}

// ---- Flip and Invert Alpha ----

BitmapFunction::BitmapFunction(std::wstring name, double start, double finish, int function)
    : MQVideoEffect(std::move(name), start, finish), function_(function) {
    if (function == 0)
        direction_ = AddParameter(
            std::make_unique<Param::ParameterList>(L"Direction", kDirections, 2, function));
}

void BitmapFunction::Render(Layers& layers, double time) {
    QImage* top = layers.TopLayer();
    if (!Workable(top)) return;
    switch (function_) {
    case 0:
    case 1: {
        const int d = direction_ ? ListValue(direction_, time) : 0;
        if (d >= 1)
            Filters::FlipHorizontal(*top);
        else
            Filters::FlipVertical(*top);
        break;
    }
    case 2:
        Filters::InvertAlpha(*top);
        break;
    default:
        break;
    }
}
