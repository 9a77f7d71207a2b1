#include "videofx/pixel.h"

#include "platform/filters/pixels.h"
#include "platform/filters/wide.h"
#include "videofx/colour.h"
#include "videofx/rows.h"

#include <QPainter>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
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
    int lo, range, keep, first, last; // first .. last: the channels changed
};

#ifdef FILTERS_X86
#define NOISE_INLINE FILTERS_AVX2 __attribute__((always_inline)) inline

// The next eight values n = (r range) / 32767 of one channel's generator, which moves eight
// steps on.
NOISE_INLINE __m256i NoiseValues(__m256i& state, __m256i range, __m256i step,
                                 __m256i add) noexcept {
    const __m256i r = _mm256_and_si256(_mm256_srli_epi32(state, 16), _mm256_set1_epi32(0x7FFF));
    // r range < 2^25, and (q + (q >> 15) + 1) >> 15 is q / 32767 below 2^30.
    const __m256i q = _mm256_madd_epi16(r, range);
    state = _mm256_add_epi32(_mm256_mullo_epi32(state, step), add);
    return _mm256_srli_epi32(
        _mm256_add_epi32(_mm256_add_epi32(q, _mm256_srli_epi32(q, 15)), _mm256_set1_epi32(1)), 15);
}

// v := n + ((v keep) >> 8) + lo, held to 0 .. 255, over channels two to a lane in 16 bits.
NOISE_INLINE __m256i NoisePair(__m256i v, __m256i n, __m256i keep, __m256i lo) noexcept {
    const __m256i kept = _mm256_srli_epi16(_mm256_mullo_epi16(v, keep), 8);
    const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(n, kept), lo);
    return _mm256_min_epi16(_mm256_max_epi16(sum, _mm256_setzero_si256()), _mm256_set1_epi16(255));
}

// Eight pixels of Noise: the same values as the plain loop, with channel c's eight random
// numbers taken from the eight lanes of state[c] (lane k is the generator's state k steps on),
// which then move eight steps on. The channels are worked two to a lane in 16 bits (B with R,
// G with A), where every step fits: n <= 512, the kept part <= 255, lo within -256 .. 256.
// The channels changed are B, G and R (first 0), and A (last 3).
NOISE_INLINE __m256i NoiseEight(__m256i p, __m256i* state, const NoiseLevels& l, __m256i step,
                                __m256i add) noexcept {
    const __m256i range = _mm256_set1_epi32(l.range), pairs = _mm256_set1_epi32(0x00FF00FF);
    __m256i n0 = _mm256_setzero_si256(), n1 = n0, n2 = n0, n3 = n0;
    uint32_t changed = 0;
    if (l.first == 0) {
        n0 = NoiseValues(state[0], range, step, add);
        n1 = NoiseValues(state[1], range, step, add);
        n2 = NoiseValues(state[2], range, step, add);
        changed = 0x00FFFFFFu;
    }
    if (l.last == 3) {
        n3 = NoiseValues(state[3], range, step, add);
        changed |= 0xFF000000u;
    }
    const __m256i keep = _mm256_set1_epi16(static_cast<short>(l.keep));
    const __m256i lo = _mm256_set1_epi16(static_cast<short>(l.lo));
    const __m256i br = NoisePair(_mm256_and_si256(p, pairs),
                                 _mm256_or_si256(n0, _mm256_slli_epi32(n2, 16)), keep, lo);
    const __m256i ga = NoisePair(_mm256_and_si256(_mm256_srli_epi32(p, 8), pairs),
                                 _mm256_or_si256(n1, _mm256_slli_epi32(n3, 16)), keep, lo);
    const __m256i out = _mm256_blendv_epi8(p, _mm256_or_si256(br, _mm256_slli_epi32(ga, 8)),
                                           _mm256_set1_epi32(static_cast<int>(changed)));
    // Colours clamped to the (new) alpha; the alpha byte stays.
    const __m256i spread = _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15,
                                            3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    return _mm256_min_epu8(out, _mm256_shuffle_epi8(out, spread));
}
#undef NOISE_INLINE

// One row of Noise, eight pixels at a time; the last partial group goes through a copy.
FILTERS_AVX2 void NoiseRowWide(uint32_t* line, int w, const Random15* random,
                               const NoiseLevels& l) noexcept {
    uint32_t step = 1, add = 0; // eight steps of the generator as one: s := s step + add
    for (int k = 0; k < 8; ++k) {
        step *= Random15::kMultiplier;
        add = add * Random15::kMultiplier + Random15::kIncrement;
    }
    __m256i state[4];
    for (int c = l.first; c <= l.last; ++c) {
        alignas(32) uint32_t lanes[8];
        uint32_t s = random[c].State();
        for (uint32_t& lane : lanes)
            lane = s = s * Random15::kMultiplier + Random15::kIncrement;
        state[c] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
    }
    const __m256i stepV = _mm256_set1_epi32(static_cast<int>(step));
    const __m256i addV = _mm256_set1_epi32(static_cast<int>(add));
    const int eights = w & ~7;
    for (int x = 0; x < eights; x += 8) {
        auto* at = reinterpret_cast<__m256i*>(line + x);
        _mm256_storeu_si256(at, NoiseEight(_mm256_loadu_si256(at), state, l, stepV, addV));
    }
    if (eights == w) return;
    uint32_t rest[8] = {};
    std::copy(line + eights, line + w, rest);
    auto* at = reinterpret_cast<__m256i*>(rest);
    _mm256_storeu_si256(at, NoiseEight(_mm256_loadu_si256(at), state, l, stepV, addV));
    std::copy(rest, rest + (w - eights), line + eights);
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
// draws from its own generators seeded by the effect, the frame number of the run and the row,
// so the rows can run in parallel and the picture does not depend on the threads.
void NoiseEffect::Render(Layers& layers, double time) {
    QImage* top = layers.TopLayer();
    if (!Workable(top)) return;
    const int lo = static_cast<int>(minimum_->ValueAt(time) * 2.56);
    const int hi = static_cast<int>(maximum_->ValueAt(time) * 2.56);
    const int keep = static_cast<int>(original_->ValueAt(time) * 2.56);
    const int mode = ListValue(mode_, time);
    const int range = std::abs(hi - lo);
    const NoiseLevels levels{lo, range, keep, mode == 2 ? 3 : 0, mode == 0 ? 2 : 3};
    const uint32_t frame = frame_++;
    // The wide road's products stay in 16-bit halves while these hold (always, from the
    // parameters' own ranges).
    [[maybe_unused]] const bool wide =
        Filters::WideKernels() && range <= 512 && keep >= 0 && keep <= 256;
    ForEachRow(*top, [&](uint32_t* line, int w, int y) {
        // One generator per channel: four independent sequences keep the processor busy.
        Random15 random[4];
        for (uint32_t c = 0; c < 4; ++c)
            random[c].Seed(Mix(seed_, frame, static_cast<uint32_t>(y) * 4 + c));
#ifdef FILTERS_X86
        if (wide) return NoiseRowWide(line, w, random, levels);
#endif
        auto* bytes = reinterpret_cast<uint8_t*>(line);
        for (int x = 0; x < w; ++x) {
            uint8_t* p = bytes + x * 4;
            for (int c = levels.first; c <= levels.last; ++c) {
                const int n = random[c].Next() * range / 32767;
                const int v = n + ((p[c] * keep) >> 8) + lo;
                p[c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
            line[x] = Filters::ClampToAlpha(line[x]);
        }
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
    : MQVideoEffect(std::move(name), start, finish), seed_(SeedOf(*this)) {
    density_ = AddParameter(std::make_unique<ParameterVariable>(L"Density", 0, 1, 0.1, 0.01, 3));
    size_ = AddParameter(std::make_unique<ParameterVariable>(L"Size", 0.01, 1, 0.25, 0.01, 3));
    speed_ = AddParameter(std::make_unique<ParameterVariable>(L"Speed", 0.01, 1, 0.1, 0.01, 3));
    direction_ =
        AddParameter(std::make_unique<ParameterVariable>(L"Direction", 240, 300, 270, 0.1, 1));
    variation_ =
        AddParameter(std::make_unique<ParameterVariable>(L"Variation", 0, 1, 0.1, 0.01, 3));
    random_.Seed(seed_);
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

void SnowEffect::CopyTo(Fx::Effect& target) const {
    MQVideoEffect::CopyTo(target);
    if (auto* snow = dynamic_cast<SnowEffect*>(&target)) {
        snow->seed_ = seed_;
        snow->random_.Seed(seed_);
        snow->scatter_ = true;
    }
}

void SnowEffect::Reset(int, int) {
    scatter_ = true;
    seed_ = SeedOf(*this);
    random_.Seed(seed_);
}

const QImage& SnowEffect::FlakeAt(int side) {
    auto it = sized_.find(side);
    if (it != sized_.end()) return it->second;
    if (sized_.size() > 64) sized_.clear(); // a varying size: keep the cache small
    QImage scaled = flake_.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return sized_.emplace(side, std::move(scaled)).first->second;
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
        const QImage& sprite = FlakeAt(static_cast<int>(std::lround(side)));
        if (std::abs(flake.x) < 1e6f && std::abs(flake.y) < 1e6f)
            painter.drawImage(QPoint(static_cast<int>(std::lround(flake.x)),
                                     static_cast<int>(std::lround(flake.y))),
                              sprite);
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
