#include "videofx/colour.h"

#include "platform/base/rounding.h"
#include "platform/filters/pixels.h"
#include "platform/filters/wide.h"
#include "videofx/filtereffect.h"
#include "videofx/rows.h"

#include <algorithm>
#include <cmath>

namespace {

const char* const kProcessItems[] = {"Monochrome", "HSL", "SL", "Transparent", "Pure Hue"};
const char* const kOperationItems[] = {"Add", "Subtract", "Multiply", "And", "Or",
                                       "Xor", "Not",      "Zero",     "One"};
const char* const kLayerItems[] = {"Top Layer", "Back Layer", "Original", "Clipboard"};

inline uint32_t Pack(uint32_t a, uint32_t r, uint32_t g, uint32_t b) noexcept {
    return (a << 24) | (r << 16) | (g << 8) | b;
}

} // namespace

// ---- Shared helpers ----

int ListValue(Param::Parameter* parameter, double time) {
    const double v = parameter->ValueAt(time);
    if (!(v > -2147483648.0 && v < 2147483647.0)) return 0;
    return Rounding::To<int>(v);
}

bool Workable(const QImage* picture) noexcept {
    return picture && Filters::IsWorkPicture(*picture);
}

void RgbToHsl(int r8, int g8, int b8, float& h, float& s, float& l) noexcept {
    const float r = r8 / 255.0f, g = g8 / 255.0f, b = b8 / 255.0f;
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
    l = (mx + mn) * 0.5f;
    if (mx == mn) {
        h = s = 0;
        return;
    }
    const float d = mx - mn;
    s = l > 0.5f ? d / (2.0f - mx - mn) : d / (mx + mn);
    if (mx == r)
        h = (g - b) / d + (g < b ? 6.0f : 0.0f);
    else if (mx == g)
        h = (b - r) / d + 2.0f;
    else
        h = (r - g) / d + 4.0f;
    h /= 6.0f;
}

namespace {
float HueToChannel(float p, float q, float t) noexcept {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0f / 6) return p + (q - p) * 6 * t;
    if (t < 0.5f) return q;
    if (t < 2.0f / 3) return p + (q - p) * (2.0f / 3 - t) * 6;
    return p;
}
int ToByte(float v) noexcept {
    const float b = v * 255.0f + 0.5f;
    return b <= 0 ? 0 : b >= 255 ? 255 : static_cast<int>(b);
}

// "SL" of one pixel, in levels (0 .. 255), with mx and mn its largest and smallest channel:
//   L = (mx + mn) / 2, S = (mx - mn) / (255 - |mx + mn - 255|), S' = min(1, S sat),
//   L' = min(255, L lum), C' = (255 - |2 L' - 255|) S',
//   c' = L' + C' ((c - mn) / (mx - mn) - 1/2) = L' + k (c - (mn + mx) / 2), k = C' / (mx - mn),
// so each channel keeps its place between the smallest and the largest (the hue stays); a grey
// pixel becomes L'. S' (mx - mn) = min(span, sat d) d / span with d = mx - mn <= span, so
// k = (255 - |2 L' - 255|) min(span, sat d) / (d span): one division, and each channel is
// (L' + 1/2 - k (mx + mn) / 2) + k c, truncated (within 0 .. 255), in single precision.
//
// At Luminosity 1 (`sameLum`), L' = L and the two spans are equal, so k = min(sat, span / d),
// at most 2, and each channel is L + 1/2 + k (c - L). That road works in whole numbers of
// 16 bits, in 1/128 of a level:
//   K = min(65535, trunc(min(span 2^23 / (d 2^8), sat 2^15))), k in 1/32768 (the one float
//       division; d = 0 gives sat: a grey pixel is L whatever k is),
//   O = (sum 128 + 128) / 2 - hi(sum 128 K), with hi(x) = x / 65536 truncated,
//   c' = (O + hi(c 256 K)) / 128, truncated.
// Each product is truncated once, so a channel is within 2/128 of a level of L + 1/2 + k (c - L)
// and never outside 0 .. 255. The plain and the wide form take the same steps and give the same
// bytes.
struct SlSettings {
    float halfLum, sat;
    bool sameLum;
    float satK; // sat 2^15, for the whole-number road
};

SlSettings MakeSlSettings(float sat, float lum) noexcept {
    const float held = sat > 0 ? std::min(sat, 2.0f) : 0.0f;
    return {lum * 0.5f, sat, lum == 1.0f, held * 32768.0f};
}

inline float SlSpanOf(float v) noexcept {
    return 255.0f - std::abs(v - 255.0f);
}

inline uint32_t SlHigh(uint32_t a, uint32_t b) noexcept {
    return (a * b) >> 16;
}

// K of the whole-number road from sum 128 and d 256: the wide form's division, minimum (the
// second operand where the quotient is not a number) and truncation.
inline uint32_t SlFactor(uint32_t sum128, uint32_t d256, float satK) noexcept {
    const uint32_t span128 = std::min(sum128, 65280 - sum128);
    const float q = static_cast<float>(span128 << 16) / static_cast<float>(d256);
    return std::min(65535u, static_cast<uint32_t>(q < satK ? q : satK));
}

// One pixel of "SL", alpha kept.
uint32_t SlPixel(uint32_t p, SlSettings s) noexcept {
    if (s.sameLum) {
        const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        const uint32_t mx = std::max({r, g, b}), mn = std::min({r, g, b});
        const uint32_t sum128 = (mx + mn) << 7;
        const uint32_t k = SlFactor(sum128, (mx - mn) << 8, s.satK);
        const uint32_t offset = ((sum128 + 128) >> 1) - SlHigh(sum128, k);
        const auto channel = [&](uint32_t c) { return ((offset + SlHigh(c << 8, k)) >> 7) & 0xFF; };
        return Filters::ClampToAlpha(Pack(p >> 24, channel(r), channel(g), channel(b)));
    }
    const float r = static_cast<float>((p >> 16) & 0xFF), g = static_cast<float>((p >> 8) & 0xFF),
                b = static_cast<float>(p & 0xFF);
    const float mx = std::max(std::max(r, g), b), mn = std::min(std::min(r, g), b);
    const float sum = mx + mn, d = mx - mn, span = SlSpanOf(sum);
    const float l = std::min(sum * s.halfLum, 255.0f);
    const float k = SlSpanOf(l + l) * std::min(span, s.sat * d) / std::max(d * span, 1.0f);
    const float offset = (l + 0.5f) - k * (sum * 0.5f);
    const auto channel = [&](float c) {
        return static_cast<uint32_t>(static_cast<int>(offset + k * c));
    };
    return Filters::ClampToAlpha(Pack(p >> 24, channel(r), channel(g), channel(b)));
}

#ifdef FILTERS_X86
FILTERS_AVX2 inline __m256 SlSpanWide(__m256 v) noexcept {
    const __m256 top = _mm256_set1_ps(255.0f);
    return _mm256_sub_ps(top, _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_sub_ps(v, top)));
}

// One channel: the truncation of offset + k c.
FILTERS_AVX2 inline __m256i SlChannelWide(__m256 offset, __m256 k, __m256 c) noexcept {
    return _mm256_cvttps_epi32(_mm256_add_ps(offset, _mm256_mul_ps(k, c)));
}

// Byte `at` of each 32-bit lane of p as a float.
FILTERS_AVX2 inline __m256 SlByteWide(__m256i p, int at) noexcept {
    const char z = -1, i = static_cast<char>(at), j = static_cast<char>(at + 4),
               k = static_cast<char>(at + 8), l = static_cast<char>(at + 12);
    return _mm256_cvtepi32_ps(
        _mm256_shuffle_epi8(p, _mm256_setr_epi8(i, z, z, z, j, z, z, z, k, z, z, z, l, z, z, z, i,
                                                z, z, z, j, z, z, z, k, z, z, z, l, z, z, z)));
}

// "SL" at a Luminosity other than 1 over every pixel of one row, eight at a time: the same
// float steps as SlPixel.
FILTERS_AVX2 int SaturationLuminosityWide(uint32_t* row, int w, SlSettings s) noexcept {
    const __m256i spread = _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15,
                                            3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    const __m256 halfLum = _mm256_set1_ps(s.halfLum), sat = _mm256_set1_ps(s.sat),
                 top = _mm256_set1_ps(255.0f), one = _mm256_set1_ps(1.0f),
                 half = _mm256_set1_ps(0.5f);
    const int eights = w & ~7;
    for (int x = 0; x < eights; x += 8) {
        auto* at = reinterpret_cast<__m256i*>(row + x);
        const __m256i p = _mm256_loadu_si256(at);
        const __m256 r = SlByteWide(p, 2), g = SlByteWide(p, 1), b = SlByteWide(p, 0);
        const __m256 mx = _mm256_max_ps(_mm256_max_ps(r, g), b);
        const __m256 mn = _mm256_min_ps(_mm256_min_ps(r, g), b);
        const __m256 sum = _mm256_add_ps(mx, mn), d = _mm256_sub_ps(mx, mn);
        const __m256 span = SlSpanWide(sum);
        const __m256 l = _mm256_min_ps(_mm256_mul_ps(sum, halfLum), top);
        const __m256 k = _mm256_div_ps(_mm256_mul_ps(SlSpanWide(_mm256_add_ps(l, l)),
                                                     _mm256_min_ps(span, _mm256_mul_ps(sat, d))),
                                       _mm256_max_ps(_mm256_mul_ps(d, span), one));
        const __m256 offset =
            _mm256_sub_ps(_mm256_add_ps(l, half), _mm256_mul_ps(k, _mm256_mul_ps(sum, half)));
        // Bytes B G R A.
        __m256i out =
            _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(SlChannelWide(offset, k, r), 16),
                                            _mm256_slli_epi32(SlChannelWide(offset, k, g), 8)),
                            _mm256_or_si256(SlChannelWide(offset, k, b),
                                            _mm256_andnot_si256(_mm256_set1_epi32(0xFFFFFF), p)));
        // Colours clamped to alpha.
        out = _mm256_min_epu8(out, _mm256_shuffle_epi8(out, spread));
        _mm256_storeu_si256(at, out);
    }
    return eights;
}

// "SL" at Luminosity 1 over every pixel of one row, sixteen at a time in 16-bit lanes: the
// whole-number steps of SlPixel. The lanes hold pixels 0 .. 3 of the first eight, 0 .. 3 of the
// second, 4 .. 7 of the first, 4 .. 7 of the second (as the channels' sort leaves them; the
// unpacks put them back). Each channel c is held as c 256, so that sum 128 is their rounded
// mean and hi(c 256 K) needs no shift.
FILTERS_AVX2 int SaturationSameLumWide(uint32_t* row, int w, SlSettings s) noexcept {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i sort = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0,
                                          4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m256i top = _mm256_set1_epi16(static_cast<short>(65280)), half = _mm256_set1_epi16(127),
                  alphaBits = _mm256_set1_epi32(-16777216);
    const __m256 satK = _mm256_set1_ps(s.satK);
    const int whole = static_cast<int>(std::min(65535.0f, s.satK));
    const __m256i satWhole = _mm256_set1_epi16(static_cast<short>(whole)),
                  oneWhole = _mm256_set1_epi16(static_cast<short>(std::min(32768, whole))),
                  satCeil = _mm256_set1_epi16(
                      static_cast<short>(static_cast<int>(std::min(65535.0f, std::ceil(s.satK)))));
    const int sixteens = w & ~15;
    for (int x = 0; x < sixteens; x += 16) {
        auto* at0 = reinterpret_cast<__m256i*>(row + x);
        auto* at1 = reinterpret_cast<__m256i*>(row + x + 8);
        const __m256i p0 = _mm256_loadu_si256(at0), p1 = _mm256_loadu_si256(at1);
        // Each half's bytes sorted by channel (B, G, R, A; four pixels each), the same channel
        // of p0 and p1 side by side, each channel byte the high byte of its lane.
        const __m256i s0 = _mm256_shuffle_epi8(p0, sort), s1 = _mm256_shuffle_epi8(p1, sort);
        const __m256i bg8 = _mm256_unpacklo_epi32(s0, s1), ra8 = _mm256_unpackhi_epi32(s0, s1);
        const __m256i b = _mm256_unpacklo_epi8(zero, bg8), g = _mm256_unpackhi_epi8(zero, bg8);
        const __m256i r = _mm256_unpacklo_epi8(zero, ra8);
        const __m256i mx = _mm256_max_epu16(_mm256_max_epu16(r, g), b);
        const __m256i mn = _mm256_min_epu16(_mm256_min_epu16(r, g), b);
        const __m256i sum128 = _mm256_avg_epu16(mx, mn), d256 = _mm256_sub_epi16(mx, mn);
        const __m256i span128 = _mm256_min_epu16(sum128, _mm256_sub_epi16(top, sum128));
        // K without the division where every lane allows it: span >= sat d (tested as
        // span 64 > hi(d 128 ceil(sat 2^15)), which implies it) or span = d; see the widest form.
        // Otherwise eight lanes at a time in floats: span 2^23 over d 2^8.
        __m256i k;
        const __m256i oneLanes = _mm256_cmpeq_epi16(_mm256_slli_epi16(span128, 1), d256);
        const __m256i easy = _mm256_or_si256(
            oneLanes, _mm256_cmpgt_epi16(_mm256_srli_epi16(span128, 1),
                                         _mm256_mulhi_epu16(_mm256_srli_epi16(d256, 1), satCeil)));
        if (_mm256_movemask_epi8(easy) == -1) {
            k = _mm256_blendv_epi8(satWhole, oneWhole, oneLanes);
        } else {
            const __m256 q0 =
                _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_unpacklo_epi16(zero, span128)),
                              _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(d256, zero)));
            const __m256 q1 =
                _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_unpackhi_epi16(zero, span128)),
                              _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(d256, zero)));
            k = _mm256_packus_epi32(_mm256_cvttps_epi32(_mm256_min_ps(q0, satK)),
                                    _mm256_cvttps_epi32(_mm256_min_ps(q1, satK)));
        }
        const __m256i offset =
            _mm256_sub_epi16(_mm256_avg_epu16(sum128, half), _mm256_mulhi_epu16(sum128, k));
        __m256i B = _mm256_srli_epi16(_mm256_add_epi16(offset, _mm256_mulhi_epu16(b, k)), 7);
        __m256i G = _mm256_srli_epi16(_mm256_add_epi16(offset, _mm256_mulhi_epu16(g, k)), 7);
        __m256i R = _mm256_srli_epi16(_mm256_add_epi16(offset, _mm256_mulhi_epu16(r, k)), 7);
        // Colours clamped to alpha, unless all sixteen are opaque.
        if (!_mm256_testc_si256(_mm256_and_si256(p0, p1), alphaBits)) {
            const __m256i a = _mm256_unpackhi_epi8(ra8, zero);
            B = _mm256_min_epi16(B, a);
            G = _mm256_min_epi16(G, a);
            R = _mm256_min_epi16(R, a);
        }
        // Words B | G << 8 and R | A << 8, unpacked into the pixels' places.
        const __m256i bg = _mm256_or_si256(B, _mm256_slli_epi16(G, 8));
        const __m256i ra = _mm256_or_si256(R, _mm256_unpackhi_epi8(zero, ra8));
        _mm256_storeu_si256(at0, _mm256_unpacklo_epi16(bg, ra));
        _mm256_storeu_si256(at1, _mm256_unpackhi_epi16(bg, ra));
    }
    return sixteens;
}

// SaturationSameLumWide thirty-two pixels at a time (the same steps in twice the lanes). The
// zero-masked forms (all lanes kept) are the same instructions, written so because the plain
// forms' undefined sources draw the compiler's uninitialized warnings.
FILTERS_AVX512 int SaturationSameLumWidest(uint32_t* row, int w, SlSettings s) noexcept {
    constexpr __mmask16 all = 0xFFFF;
    const __m512i zero = _mm512_setzero_si512();
    const __m512i sort = _mm512_maskz_broadcast_i32x4(
        all, _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
    const __m512i top = _mm512_set1_epi16(static_cast<short>(65280)), half = _mm512_set1_epi16(127),
                  alphaBits = _mm512_set1_epi32(-16777216);
    const __m512 satK = _mm512_set1_ps(s.satK);
    // K where there is no division: trunc(sat 2^15) and min(2^15, that), held to 65535.
    const int whole = static_cast<int>(std::min(65535.0f, s.satK));
    const __m512i satWhole = _mm512_set1_epi16(static_cast<short>(whole)),
                  oneWhole = _mm512_set1_epi16(static_cast<short>(std::min(32768, whole))),
                  satCeil = _mm512_set1_epi16(
                      static_cast<short>(static_cast<int>(std::min(65535.0f, std::ceil(s.satK)))));
    const int runs = w & ~31;
    for (int x = 0; x < runs; x += 32) {
        auto* at0 = reinterpret_cast<__m512i*>(row + x);
        auto* at1 = reinterpret_cast<__m512i*>(row + x + 16);
        const __m512i p0 = _mm512_loadu_si512(at0), p1 = _mm512_loadu_si512(at1);
        const __m512i s0 = _mm512_shuffle_epi8(p0, sort), s1 = _mm512_shuffle_epi8(p1, sort);
        const __m512i bg8 = _mm512_maskz_unpacklo_epi32(all, s0, s1),
                      ra8 = _mm512_maskz_unpackhi_epi32(all, s0, s1);
        const __m512i b = _mm512_unpacklo_epi8(zero, bg8), g = _mm512_unpackhi_epi8(zero, bg8);
        const __m512i r = _mm512_unpacklo_epi8(zero, ra8);
        const __m512i mx = _mm512_max_epu16(_mm512_max_epu16(r, g), b);
        const __m512i mn = _mm512_min_epu16(_mm512_min_epu16(r, g), b);
        const __m512i sum128 = _mm512_avg_epu16(mx, mn), d256 = _mm512_sub_epi16(mx, mn);
        const __m512i span128 = _mm512_min_epu16(sum128, _mm512_sub_epi16(top, sum128));
        // K without the division where every lane allows it: span >= sat d (K = trunc(sat
        // 2^15); tested as span 128 > hi(d 256 ceil(sat 2^15)), which implies it, and the float
        // quotient is then at least sat 2^15 too) or span = d (k = 1, or sat if that is less; a
        // grey lane's channels do not depend on K).
        __m512i k;
        const __mmask32 satLanes =
            _mm512_cmpgt_epu16_mask(span128, _mm512_mulhi_epu16(d256, satCeil));
        const __mmask32 oneLanes = _mm512_cmpeq_epi16_mask(_mm512_slli_epi16(span128, 1), d256);
        if (static_cast<__mmask32>(satLanes | oneLanes) == 0xFFFFFFFFu) {
            k = _mm512_mask_blend_epi16(oneLanes, satWhole, oneWhole);
        } else {
            const __m512 q0 =
                _mm512_div_ps(_mm512_maskz_cvtepi32_ps(all, _mm512_unpacklo_epi16(zero, span128)),
                              _mm512_maskz_cvtepi32_ps(all, _mm512_unpacklo_epi16(d256, zero)));
            const __m512 q1 =
                _mm512_div_ps(_mm512_maskz_cvtepi32_ps(all, _mm512_unpackhi_epi16(zero, span128)),
                              _mm512_maskz_cvtepi32_ps(all, _mm512_unpackhi_epi16(d256, zero)));
            k = _mm512_packus_epi32(
                _mm512_maskz_cvttps_epi32(all, _mm512_maskz_min_ps(all, q0, satK)),
                _mm512_maskz_cvttps_epi32(all, _mm512_maskz_min_ps(all, q1, satK)));
        }
        const __m512i offset =
            _mm512_sub_epi16(_mm512_avg_epu16(sum128, half), _mm512_mulhi_epu16(sum128, k));
        __m512i B = _mm512_srli_epi16(_mm512_add_epi16(offset, _mm512_mulhi_epu16(b, k)), 7);
        __m512i G = _mm512_srli_epi16(_mm512_add_epi16(offset, _mm512_mulhi_epu16(g, k)), 7);
        __m512i R = _mm512_srli_epi16(_mm512_add_epi16(offset, _mm512_mulhi_epu16(r, k)), 7);
        const __m512i alphas = _mm512_and_si512(_mm512_and_si512(p0, p1), alphaBits);
        if (_mm512_cmpneq_epi32_mask(alphas, alphaBits) != 0) {
            const __m512i a = _mm512_unpackhi_epi8(ra8, zero);
            B = _mm512_min_epi16(B, a);
            G = _mm512_min_epi16(G, a);
            R = _mm512_min_epi16(R, a);
        }
        const __m512i bg = _mm512_or_si512(B, _mm512_slli_epi16(G, 8));
        const __m512i ra = _mm512_or_si512(R, _mm512_unpackhi_epi8(zero, ra8));
        _mm512_storeu_si512(at0, _mm512_unpacklo_epi16(bg, ra));
        _mm512_storeu_si512(at1, _mm512_unpackhi_epi16(bg, ra));
    }
    return runs;
}
#endif
} // namespace

void HslToRgb(float h, float s, float l, int& r, int& g, int& b) noexcept {
    if (s <= 0) {
        r = g = b = ToByte(l);
        return;
    }
    const float q = l < 0.5f ? l * (1 + s) : l + s - l * s;
    const float p = 2 * l - q;
    r = ToByte(HueToChannel(p, q, h + 1.0f / 3));
    g = ToByte(HueToChannel(p, q, h));
    b = ToByte(HueToChannel(p, q, h - 1.0f / 3));
}

// ---- Tint ----

TintEffect::TintEffect(std::wstring name, double start, double finish)
    : MQVideoEffect(std::move(name), start, finish) {
    tint_ = AddParameter(std::make_unique<ParameterColour>(L"Tint", 0x2000FF00u));
}

// Source-over of the colour c = (ca, cr, cg, cb) on every pixel:
//   out = c premultiplied + v (255 - ca) / 255, i.e. channel = (c ca + 127) / 255 +
//   (v (255 - ca) + 127) / 255 and alpha = ca + (a (255 - ca) + 127) / 255.
void TintEffect::Render(Layers& layers, double time) {
    QImage* top = layers.TopLayer();
    if (!Workable(top)) return;
    const uint32_t word = ColourWord(tint_->ValueAt(time));
    const uint32_t ca = word >> 24;
    if (ca == 0) return;
    const uint32_t inv = 255 - ca;
    const uint32_t pr = (((word >> 16) & 0xFF) * ca + 127) / 255;
    const uint32_t pg = (((word >> 8) & 0xFF) * ca + 127) / 255;
    const uint32_t pb = ((word & 0xFF) * ca + 127) / 255;
    ForEachRow(*top, [&](uint32_t* row, int w, int) {
        for (int x = 0; x < w; ++x) {
            const uint32_t p = row[x];
            const uint32_t a = ca + ((p >> 24) * inv + 127) / 255;
            const uint32_t r = pr + (((p >> 16) & 0xFF) * inv + 127) / 255;
            const uint32_t g = pg + (((p >> 8) & 0xFF) * inv + 127) / 255;
            const uint32_t b = pb + ((p & 0xFF) * inv + 127) / 255;
            row[x] = Pack(a, r, g, b);
        }
    });
}

bool TintEffect::SetDemo() {
    DemoPoint(tint_, 0, 0x4000FF00u, false);
    return false;
}

// ---- Colour Levels ----

ColourLevelsEffect::ColourLevelsEffect(std::wstring name, double start, double finish)
    : MQVideoEffect(std::move(name), start, finish) {
    red_ = AddParameter(std::make_unique<ParameterPercent>(L"Red", 100, 0, 200));
    green_ = AddParameter(std::make_unique<ParameterPercent>(L"Green", 100, 0, 200));
    blue_ = AddParameter(std::make_unique<ParameterPercent>(L"Blue", 100, 0, 200));
}

// Each colour byte v := min(255, (v f) >> 8) with f = trunc(percent x 2.55) (the product in
// floating point, so 200 % gives 509 and a byte of 129 or more becomes 255). A channel at
// exactly 100 % is left as it is, and so is alpha: the scale's own factor there (254 / 256, and
// 255 / 256 for alpha) would darken every picture and make it see-through at the defaults. A
// channel is then held at or below alpha, so that a brightened see-through picture still blends
// as a premultiplied one.
void ColourLevelsEffect::Render(Layers& layers, double time) {
    QImage* top = layers.TopLayer();
    if (!Workable(top)) return;
    constexpr uint32_t kKeep = ~0u; // a channel at 100 %
    auto factor = [&](ParameterPercent* p) {
        const double percent = p->ValueAt(time);
        if (percent == 100.0) return kKeep;
        return static_cast<uint32_t>(percent * 2.55);
    };
    const uint32_t fr = factor(red_), fg = factor(green_), fb = factor(blue_);
    if (fr == kKeep && fg == kKeep && fb == kKeep) return;
    uint8_t lr[256], lg[256], lb[256];
    auto fill = [](uint8_t* table, uint32_t f) {
        for (uint32_t v = 0; v < 256; ++v)
            table[v] = static_cast<uint8_t>(f == kKeep ? v : std::min(255u, (v * f) >> 8));
    };
    fill(lr, fr);
    fill(lg, fg);
    fill(lb, fb);
    ForEachRow(*top, [&](uint32_t* row, int w, int) {
        for (int x = 0; x < w; ++x) {
            const uint32_t p = row[x];
            const uint32_t a = p >> 24;
            const uint32_t r = std::min<uint32_t>(lr[(p >> 16) & 0xFF], a);
            const uint32_t g = std::min<uint32_t>(lg[(p >> 8) & 0xFF], a);
            const uint32_t b = std::min<uint32_t>(lb[p & 0xFF], a);
            row[x] = Pack(a, r, g, b);
        }
    });
}

bool ColourLevelsEffect::SetDemo() {
    DemoPoint(red_, 0, 25, true);
    DemoPoint(red_, 0.5, 110, true);
    DemoPoint(red_, 1, 50, true);
    DemoPoint(green_, 0, 25, true);
    DemoPoint(green_, 1, 110, true);
    DemoPoint(blue_, 0, 110, true);
    DemoPoint(blue_, 1, 25, true);
    return true;
}

// ---- Colour Filter ----

ColourFilterEffect::ColourFilterEffect(std::wstring name, double start, double finish)
    : MQVideoEffect(std::move(name), start, finish) {
    hueFrom_ = AddParameter(std::make_unique<ParameterHue>(L"Hue From", 0));
    hueTo_ = AddParameter(std::make_unique<ParameterHue>(L"Hue To", 0.1));
    process_ =
        AddParameter(std::make_unique<Param::ParameterList>(L"Process", kProcessItems, 5, 0));
    hue_ = AddParameter(std::make_unique<ParameterHue>(L"Hue", 0));
    saturation_ =
        AddParameter(std::make_unique<ParameterVariable>(L"Saturation", 0, 2, 1, 0.01, 3));
    luminosity_ =
        AddParameter(std::make_unique<ParameterVariable>(L"Luminosity", 0, 2, 1, 0.01, 3));
}

// Hue of a pixel in single precision, 0..1 (-1 for grey):
//   h = ((G - B) / d, (B - R) / d + 2 or (R - G) / d + 4 as R, G or B is the largest) / 6,
//   plus 1 when negative, d = max - min.
// Selected: every pixel when the range is "all" (From = To), else a pixel of h >= 0 inside
// [From, To] (or, when From > To, at or above From or at or below To).
//   0 "Monochrome"  y = (30 B + 150 G + 76 R) >> 8 into B, G and R;
//   1 "HSL"         H := H - centre + Hue (wrapped), S := min(1, S Saturation),
//                   L := min(1, L Luminosity), alpha kept;
//   2 "SL"          the same without changing H (see SlPixel);
//   3 "Transparent" the pixel becomes 0;
//   4 "Pure Hue"    a selected non-grey pixel becomes HSL (h, 1, 0.5), alpha kept.
void ColourFilterEffect::Render(Layers& layers, double time) {
    QImage* top = layers.TopLayer();
    if (!Workable(top)) return;
    const float from = static_cast<float>(hueFrom_->ValueAt(time));
    const float to = static_cast<float>(hueTo_->ValueAt(time));
    bool wraps, all;
    float centre;
    if (from < to) {
        wraps = false;
        all = false;
        centre = (from + to) * 0.5f;
    } else {
        wraps = true;
        all = from == to;
        centre = from + (1 - from + to) * 0.5f;
        if (centre > 1) centre -= 1;
    }
    int mode = ListValue(process_, time);
    if (mode < 0 || mode > 3) mode = 4;
    float hue = 0, sat = 1, lum = 1;
    if (mode == 1 || mode == 2) {
        hue = static_cast<float>(hue_->ValueAt(time));
        sat = static_cast<float>(saturation_->ValueAt(time));
        lum = static_cast<float>(luminosity_->ValueAt(time));
    }
    auto hueOf = [](int r, int g, int b) -> float {
        const int mx = std::max({r, g, b}), mn = std::min({r, g, b});
        if (mx == mn) return -1.0f;
        const float d = static_cast<float>(mx - mn);
        float h;
        if (r == mx)
            h = (g - b) / d;
        else if (g == mx)
            h = (b - r) / d + 2;
        else
            h = (r - g) / d + 4;
        h *= 0.16666667f;
        if (h < 0) h += 1;
        return h;
    };
    auto inside = [&](float h) { return wraps ? (h >= from || h <= to) : (h >= from && h <= to); };
    const bool needHue = !all || mode == 1 || mode == 4;
    const SlSettings sl = MakeSlSettings(sat, lum);
    [[maybe_unused]] const bool wideSL = all && mode == 2 && Filters::WideKernels();
    [[maybe_unused]] const bool widestSL = wideSL && sl.sameLum && Filters::WidestKernels();
    ForEachRow(*top, [&](uint32_t* row, int w, int) {
        int x = 0;
#ifdef FILTERS_X86
        if (wideSL) {
            if (widestSL) x = SaturationSameLumWidest(row, w, sl);
            x += sl.sameLum ? SaturationSameLumWide(row + x, w - x, sl)
                            : SaturationLuminosityWide(row, w, sl);
        }
#endif
        for (; x < w; ++x) {
            const uint32_t p = row[x];
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            // The hue is needed to select, to move it, and for "Pure Hue".
            const float h = needHue ? hueOf(r, g, b) : -1.0f;
            const bool selected = all || (h >= 0 && inside(h));
            if (!selected) continue;
            const uint32_t a = p >> 24;
            switch (mode) {
            case 0: {
                const uint32_t y = static_cast<uint32_t>(b * 30 + g * 150 + r * 76) >> 8;
                row[x] = Pack(a, y, y, y);
                break;
            }
            case 2:
                row[x] = SlPixel(p, sl);
                break;
            case 1: {
                // HSL of the pixel from its largest and smallest channel: L = (mx + mn) / 2,
                // S = (mx - mn) / (1 - |2 L - 1|); the hue is h from above.
                const int mx = std::max({r, g, b}), mn = std::min({r, g, b});
                const float l = (mx + mn) * (0.5f / 255.0f);
                const float chroma = (mx - mn) * (1.0f / 255.0f);
                const float span = 1.0f - std::abs(2.0f * l - 1.0f);
                const float s = span > 0 ? std::min(1.0f, chroma / span) : 0.0f;
                const float s2 = std::min(1.0f, s * sat);
                const float l2 = std::min(1.0f, l * lum);
                // The hue moves so that the range's centre lands on Hue; grey has no hue
                // to move.
                float hh = (h < 0 ? 0.0f : h) - centre + hue;
                if (hh < 0)
                    hh += 1;
                else if (hh > 1)
                    hh -= 1;
                int nr, ng, nb;
                HslToRgb(hh, s2, l2, nr, ng, nb);
                row[x] = Filters::ClampToAlpha(Pack(a, nr, ng, nb));
                break;
            }
            case 3:
                row[x] = 0;
                break;
            default:
                if (h >= 0) {
                    int nr, ng, nb;
                    HslToRgb(h, 1, 0.5f, nr, ng, nb);
                    row[x] = Filters::ClampToAlpha(Pack(a, nr, ng, nb));
                }
                break;
            }
        }
    });
}

bool ColourFilterEffect::SetDemo() {
    DemoPoint(hueFrom_, 0, 0, true);
    DemoPoint(hueFrom_, 1, 1, true);
    DemoPoint(hueTo_, 0, 0.2, true);
    DemoPoint(hueTo_, 0.8, 1, true);
    DemoPoint(hueTo_, 0.8001, 0, true);
    DemoPoint(hueTo_, 1, 0.2, true);
    return true;
}

// ---- Opacity ----

OpacityEffect::OpacityEffect(std::wstring name, double start, double finish)
    : MQVideoEffect(std::move(name), start, finish) {
    opacity_ = AddParameter(std::make_unique<ParameterPercent>(L"Opacity", 100, 0, 100));
}

// Every byte v := (v m + 128) >> 8 with m = round(opacity x 256): the picture drawn at that
// opacity onto transparent black. The record gets a new picture unless it already owns the
// Top Layer, which is then changed in place (the Original is never changed).
void OpacityEffect::Render(Layers& layers, double time) {
    QImage* top = layers.TopLayer();
    if (!Workable(top)) return;
    const float o = static_cast<float>(opacity_->ValueAt(time) * 0.01);
    const uint32_t m = static_cast<uint32_t>(std::clamp(std::lround(o * 256.0f), 0L, 256L));
    auto scale = [m](uint32_t v) { return (v * m + 128) >> 8; };
    auto apply = [&](uint32_t p) {
        return Pack(scale(p >> 24), scale((p >> 16) & 0xFF), scale((p >> 8) & 0xFF),
                    scale(p & 0xFF));
    };
    if (layers.OwnsTop() && top != layers.Original()) {
        if (m == 256) return;
        ForEachRow(*top, [&](uint32_t* row, int w, int) {
            for (int x = 0; x < w; ++x)
                row[x] = apply(row[x]);
        });
        return;
    }
    std::unique_ptr<QImage> picture = NewPicture(top->width(), top->height());
    ForEachRow2(*picture, *top, [&](uint32_t* out, const uint32_t* in, int w, int) {
        for (int x = 0; x < w; ++x)
            out[x] = apply(in[x]);
    });
    layers.SetTop(std::move(picture));
}

bool OpacityEffect::SetDemo() {
    DemoPoint(opacity_, 0, 100, true);
    DemoPoint(opacity_, 1, 50, true);
    return true;
}

// ---- Math ----

MathEffect::MathEffect(std::wstring name, double start, double finish)
    : MQVideoEffect(std::move(name), start, finish) {
    operation_ =
        AddParameter(std::make_unique<Param::ParameterList>(L"Operation", kOperationItems, 9, 0));
    layer_ = AddParameter(std::make_unique<Param::ParameterList>(L"Layer", kLayerItems, 4, 1));
}

// Byte by byte, t of the Top Layer and s of the operand at the same place (alpha included):
//   Add min(255, t + s); Subtract max(0, t - s); Multiply (t s) >> 8; And, Or, Xor bitwise;
//   Not 255 - s; Zero 0; One 255.
// The operand is the chosen layer, cut or padded (transparent) to the Top Layer's size from its
// top-left corner; "Zero", "One" and the Top Layer itself need none. Without the chosen layer
// (no Clipboard) nothing changes. The bytes are taken as they are: no premultiplied form is
// restored afterwards ("Not" of an opaque pixel has alpha 0 and its colours inverted).
void MathEffect::Render(Layers& layers, double time) {
    QImage* top = layers.TopLayer();
    if (!Workable(top)) return;
    const int op = ListValue(operation_, time);
    const int number = ListValue(layer_, time);
    const int w = top->width(), h = top->height();
    QImage* s = layers.Layer(number);
    const QImage* operand = top;
    std::unique_ptr<QImage> scaled;
    if (op < 7 && s != top) {
        if (!s) return;
        if (s->width() == w && s->height() == h &&
            s->format() == QImage::Format_ARGB32_Premultiplied) {
            operand = s;
        } else {
            // A chosen picture without pixels (a Clipboard cut from an area of no width or
            // height) is there all the same: the operand is then wholly transparent.
            scaled = NewPicture(w, h);
            if (!s->isNull())
                DrawPicture(*scaled, QRectF(0, 0, w, h), *s, QRectF(0, 0, w, h), 1.0f, false);
            operand = scaled.get();
        }
    }
    auto run = [&](auto fn) {
        ForEachRow2(*top, *operand, [&](uint32_t* t, const uint32_t* o, int width, int) {
            auto* tb = reinterpret_cast<uint8_t*>(t);
            const auto* sb = reinterpret_cast<const uint8_t*>(o);
            const int n = width * 4;
            for (int i = 0; i < n; ++i)
                tb[i] = fn(tb[i], sb[i]);
        });
    };
    switch (op) {
    case 0:
        run([](uint32_t t, uint32_t s) { return static_cast<uint8_t>(std::min(255u, t + s)); });
        break;
    case 1:
        run([](uint32_t t, uint32_t s) { return static_cast<uint8_t>(t > s ? t - s : 0); });
        break;
    case 2:
        run([](uint32_t t, uint32_t s) { return static_cast<uint8_t>((t * s) >> 8); });
        break;
    case 3:
        run([](uint32_t t, uint32_t s) { return static_cast<uint8_t>(t & s); });
        break;
    case 4:
        run([](uint32_t t, uint32_t s) { return static_cast<uint8_t>(t | s); });
        break;
    case 5:
        run([](uint32_t t, uint32_t s) { return static_cast<uint8_t>(t ^ s); });
        break;
    case 6:
        run([](uint32_t, uint32_t s) { return static_cast<uint8_t>(255 - s); });
        break;
    case 7:
        top->fill(0u);
        break;
    case 8:
        top->fill(0xFFFFFFFFu);
        break;
    default:
        break;
    }
}
