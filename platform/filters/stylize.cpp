#include "platform/filters/stylize.h"

#include "platform/filters/blur.h"
#include "platform/filters/pixels.h"
#include "platform/filters/pool.h"
#include "platform/filters/wide.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Filters {

namespace {

// row[x] := fn(row[x]) over every pixel, in parallel. Where the wide kernels run, wideRow(row, w)
// first does a leading part of each row and returns how many pixels it did.
template <class Wide, class Fn>
void EachPixel(QImage& picture, long long pixelCost, Wide wideRow, Fn fn) {
    if (!IsWorkPicture(picture)) return;
    const int w = picture.width();
    uchar* bits = picture.bits(); // detaches on this thread, before the workers start
    const qsizetype stride = picture.bytesPerLine();
    const bool wide = WideKernels();
    ForRows(picture.height(), w * pixelCost, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(bits + y * stride);
            for (int x = wide ? wideRow(row, w) : 0; x < w; ++x)
                row[x] = fn(row[x]);
        }
    });
}
template <class Fn> void EachPixel(QImage& picture, Fn fn) {
    // Its callers take each pixel's straight colours in floats.
    EachPixel(
        picture, 96, [](uint32_t*, int) { return 0; }, fn);
}

// Straight colour channel (0 .. 255) of a premultiplied channel; alpha 0 gives 0.
inline float Straight(uint32_t c, uint32_t a) noexcept {
    return a == 0 ? 0.0f : std::min(255.0f, c * 255.0f / a);
}
// A premultiplied word of straight channels 0 .. 255 (clamped) and alpha.
inline uint32_t Premultiplied(float r, float g, float b, uint32_t a) noexcept {
    auto ch = [a](float v) {
        return static_cast<uint32_t>(std::clamp(v, 0.0f, 255.0f) * a / 255.0f + 0.5f);
    };
    return (a << 24) | (ch(r) << 16) | (ch(g) << 8) | ch(b);
}

// A hue turn in sextants of HSV's colour wheel: whole ones (0 .. 5) and the part of one, as a
// float and in 1/32768 (for the opaque pixels' integer steps).
struct HueTurn {
    int whole;
    float part;
    int part15;
};

// The channels of a colour in hue sextant s: the largest and smallest stay, and the one that
// moves in that sextant is q (falling) or u (rising).
template <class T>
inline void PlaceSextant(int s, T mx, T mn, T q, T u, T& R, T& G, T& B) noexcept {
    switch (s) {
    case 0:
        R = mx, G = u, B = mn;
        break;
    case 1:
        R = q, G = mx, B = mn;
        break;
    case 2:
        R = mn, G = mx, B = u;
        break;
    case 3:
        R = mn, G = q, B = mx;
        break;
    case 4:
        R = u, G = mn, B = mx;
        break;
    default:
        R = mx, G = mn, B = q;
        break;
    }
}

// One pixel turned. In a sextant the hue's place, num / c (c = max - min), moves on by the
// turn's part; past either end of the sextant it steps into the next one. The place times c is
// all that is needed, so there is no division. An opaque pixel's channels are whole numbers and
// so is all of it but part c, rounded once: its result is the exact one, rounded. A translucent
// pixel works on its straight colour in floats and is premultiplied again.
inline uint32_t HuePixel(uint32_t p, const HueTurn& turn) noexcept {
    const uint32_t a = p >> 24;
    if (a == 0) return p;
    if (a == 255) {
        const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        const int mx = std::max({r, g, b}), mn = std::min({r, g, b}), c = mx - mn;
        const int num = mx == r ? g - b : mx == g ? b - r : r - g;
        const int offset = mx == r ? 0 : mx == g ? 2 : 4;
        const int t = num + ((c * turn.part15 + 16384) >> 15);
        const int step = t < 0 ? -1 : t >= c ? 1 : 0;
        const int cf = t - step * c;
        const int q = mx - cf, u = mn + cf;
        int R, G, B;
        PlaceSextant((offset + turn.whole + step + 6) % 6, mx, mn, q, u, R, G, B);
        return 0xFF000000u | static_cast<uint32_t>(R << 16 | G << 8 | B);
    }
    const float r = Straight((p >> 16) & 0xFF, a), g = Straight((p >> 8) & 0xFF, a),
                b = Straight(p & 0xFF, a);
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b}), c = mx - mn;
    if (c <= 0) return p;
    const float num = mx == r ? g - b : mx == g ? b - r : r - g;
    const int offset = mx == r ? 0 : mx == g ? 2 : 4;
    const float t = num + turn.part * c;
    const int step = t < 0 ? -1 : t >= c ? 1 : 0;
    const float cf = step < 0 ? t + c : step > 0 ? t - c : t;
    const float q = mx - cf, u = mn + cf;
    float R, G, B;
    PlaceSextant((offset + turn.whole + step + 6) % 6, mx, mn, q, u, R, G, B);
    return Premultiplied(R, G, B, a);
}

// The luma plane (0 .. 255) of the straight colours, and grey pictures built from it.
// The luma of one pixel's straight colours.
inline uint8_t StraightLuma(uint32_t p) noexcept {
    const uint32_t a = p >> 24;
    return static_cast<uint8_t>(a == 0 ? 0 : std::min(255u, (LumaOf(p) * 255 + a / 2) / a));
}

#ifdef FILTERS_X86
// StraightLuma over a row, eight pixels at a time where all eight are opaque (their luma is
// their value as it is).
FILTERS_AVX2 void LumaRowWide(const uint32_t* row, int w, uint8_t* out) noexcept {
    const __m256i byte = _mm256_set1_epi32(0xFF), half = _mm256_set1_epi32(32768);
    const __m256i kr = _mm256_set1_epi32(13933), kg = _mm256_set1_epi32(46871),
                  kb = _mm256_set1_epi32(4732);
    int x = 0;
    for (; x + 8 <= w; x += 8) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_srli_epi32(p, 24), byte)) != -1) {
            for (int k = 0; k < 8; ++k)
                out[x + k] = StraightLuma(row[x + k]);
            continue;
        }
        const __m256i sum = _mm256_add_epi32(
            _mm256_add_epi32(
                _mm256_mullo_epi32(_mm256_and_si256(_mm256_srli_epi32(p, 16), byte), kr),
                _mm256_mullo_epi32(_mm256_and_si256(_mm256_srli_epi32(p, 8), byte), kg)),
            _mm256_add_epi32(_mm256_mullo_epi32(_mm256_and_si256(p, byte), kb), half));
        const __m256i l = _mm256_srli_epi32(sum, 16);
        const __m128i words =
            _mm_packus_epi32(_mm256_castsi256_si128(l), _mm256_extracti128_si256(l, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
    }
    for (; x < w; ++x)
        out[x] = StraightLuma(row[x]);
}
#endif

std::vector<uint8_t> LumaPlane(const QImage& picture) {
    const int w = picture.width(), h = picture.height();
    std::vector<uint8_t> luma(static_cast<size_t>(w) * h);
    [[maybe_unused]] const bool wide = WideKernels();
    ForRows(h, static_cast<long long>(w) * 4, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(picture.constScanLine(y));
            uint8_t* out = luma.data() + static_cast<size_t>(y) * w;
#ifdef FILTERS_X86
            if (wide) {
                LumaRowWide(row, w, out);
                continue;
            }
#endif
            for (int x = 0; x < w; ++x)
                out[x] = StraightLuma(row[x]);
        }
    });
    return luma;
}

// Sobel gradient (Gx, Gy) of a plane at (x, y), taps d pixels apart, clamped edges.
inline void Sobel(const std::vector<uint8_t>& plane, int w, int h, int x, int y, int d, int& gx,
                  int& gy) noexcept {
    auto at = [&](int i, int j) {
        i = std::clamp(i, 0, w - 1);
        j = std::clamp(j, 0, h - 1);
        return static_cast<int>(plane[static_cast<size_t>(j) * w + i]);
    };
    const int a = at(x - d, y - d), b = at(x, y - d), c = at(x + d, y - d);
    const int l = at(x - d, y), r = at(x + d, y);
    const int f = at(x - d, y + d), g = at(x, y + d), k = at(x + d, y + d);
    gx = (c + 2 * r + k) - (a + 2 * l + f);
    gy = (f + 2 * g + k) - (a + 2 * b + c);
}

// Writes grey(x, y) (0 .. 255, straight) into every pixel, alpha kept.
template <class Fn> void GreyFromPlane(QImage& picture, Fn grey) {
    const int w = picture.width();
    ForRows(picture.height(), static_cast<long long>(w) * 160, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(picture.scanLine(y));
            for (int x = 0; x < w; ++x) {
                const float v = static_cast<float>(grey(x, y));
                row[x] = Premultiplied(v, v, v, row[x] >> 24);
            }
        }
    });
}

} // namespace

void BrightnessContrast(QImage& picture, double brightness, double contrast) {
    if (!std::isfinite(brightness) || !std::isfinite(contrast)) return;
    if (!IsWorkPicture(picture)) return;
    // One table per straight value.
    float table[256];
    for (int v = 0; v < 256; ++v)
        table[v] = static_cast<float>(((v / 255.0 - 0.5) * contrast + 0.5 + brightness) * 255.0);
    auto pixel = [&](uint32_t p) {
        const uint32_t a = p >> 24;
        if (a == 0) return p;
        auto t = [&](int sh) {
            return table[static_cast<int>(Straight((p >> sh) & 0xFF, a) + 0.5f)];
        };
        return Premultiplied(t(16), t(8), t(0), a);
    };
    // Opaque pixels, the usual case, through a table of whole results made by the same
    // arithmetic (one byte in, one byte out per channel).
    uint32_t opaque[256];
    for (uint32_t c = 0; c < 256; ++c)
        opaque[c] = pixel(0xFF000000u | c) & 0xFF;
    const int w = picture.width();
    uchar* bits = picture.bits();
    const qsizetype stride = picture.bytesPerLine();
    ForRows(picture.height(), static_cast<long long>(w) * 4, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(bits + y * stride);
            for (int x = 0; x < w; ++x) {
                const uint32_t p = row[x];
                row[x] = p >= 0xFF000000u ? 0xFF000000u | opaque[(p >> 16) & 0xFF] << 16 |
                                                opaque[(p >> 8) & 0xFF] << 8 | opaque[p & 0xFF]
                                          : pixel(p);
            }
        }
    });
}

#ifdef FILTERS_X86
namespace {
// Straight channel of the premultiplied channel at `shift` (as Straight: c 255 / a, at most 255;
// c itself where every alpha is 255, which that division gives exactly).
FILTERS_AVX2 inline __m256 StraightWide(__m256i p, int shift, __m256 a, bool opaque) noexcept {
    const __m256 c =
        _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(p, shift), _mm256_set1_epi32(0xFF)));
    if (opaque) return c;
    const __m256 f255 = _mm256_set1_ps(255.0f);
    return _mm256_min_ps(f255, _mm256_div_ps(_mm256_mul_ps(c, f255), a));
}
// A premultiplied channel from a straight one (as Premultiplied), at `shift`.
FILTERS_AVX2 inline __m256i PremultipliedWide(__m256 v, __m256 a, int shift) noexcept {
    const __m256 f255 = _mm256_set1_ps(255.0f);
    v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), f255);
    const __m256 scaled =
        _mm256_add_ps(_mm256_div_ps(_mm256_mul_ps(v, a), f255), _mm256_set1_ps(0.5f));
    return _mm256_slli_epi32(_mm256_cvttps_epi32(scaled), shift);
}
// Lanes whose i is j or k.
FILTERS_AVX2 inline __m256 Either(__m256i i, int j, int k) noexcept {
    return _mm256_castsi256_ps(_mm256_or_si256(_mm256_cmpeq_epi32(i, _mm256_set1_epi32(j)),
                                               _mm256_cmpeq_epi32(i, _mm256_set1_epi32(k))));
}

// HuePixel's translucent steps for eight pixels none of which is opaque, in the same
// single-precision steps (each IEEE step rounds alike): the same pixels.
FILTERS_AVX2 __m256i HueTranslucentEight(__m256i p, const HueTurn& turn) noexcept {
    const __m256 zero = _mm256_setzero_ps();
    const __m256i ai = _mm256_srli_epi32(p, 24);
    const __m256 a = _mm256_cvtepi32_ps(ai);
    const __m256 r = StraightWide(p, 16, a, false), g = StraightWide(p, 8, a, false),
                 b = StraightWide(p, 0, a, false);
    const __m256 mx = _mm256_max_ps(_mm256_max_ps(r, g), b);
    const __m256 mn = _mm256_min_ps(_mm256_min_ps(r, g), b);
    const __m256 c = _mm256_sub_ps(mx, mn);
    // Lanes left as they are: transparent or grey.
    const __m256 keep =
        _mm256_or_ps(_mm256_cmp_ps(a, zero, _CMP_EQ_OQ), _mm256_cmp_ps(c, zero, _CMP_LE_OQ));
    if (_mm256_movemask_ps(keep) == 0xFF) return p;
    const __m256 isR = _mm256_cmp_ps(mx, r, _CMP_EQ_OQ), isG = _mm256_cmp_ps(mx, g, _CMP_EQ_OQ);
    const __m256 num = _mm256_blendv_ps(
        _mm256_blendv_ps(_mm256_sub_ps(r, g), _mm256_sub_ps(b, r), isG), _mm256_sub_ps(g, b), isR);
    const __m256i offset = _mm256_castps_si256(
        _mm256_blendv_ps(_mm256_blendv_ps(_mm256_castsi256_ps(_mm256_set1_epi32(4)),
                                          _mm256_castsi256_ps(_mm256_set1_epi32(2)), isG),
                         zero, isR));
    // The sextant's step: -1 below the sextant, 1 past it (each compare gives -1 or 0).
    const __m256 t = _mm256_add_ps(num, _mm256_mul_ps(_mm256_set1_ps(turn.part), c));
    const __m256 below = _mm256_cmp_ps(t, zero, _CMP_LT_OQ), past = _mm256_cmp_ps(t, c, _CMP_GE_OQ);
    const __m256 cf =
        _mm256_add_ps(_mm256_sub_ps(t, _mm256_and_ps(past, c)), _mm256_and_ps(below, c));
    __m256i i =
        _mm256_add_epi32(_mm256_add_epi32(offset, _mm256_set1_epi32(turn.whole + 6)),
                         _mm256_sub_epi32(_mm256_castps_si256(below), _mm256_castps_si256(past)));
    // (offset + whole + step) mod 6, from 5 .. 16.
    const __m256i five = _mm256_set1_epi32(5), six = _mm256_set1_epi32(6);
    for (int k = 0; k < 2; ++k)
        i = _mm256_sub_epi32(i, _mm256_and_si256(_mm256_cmpgt_epi32(i, five), six));
    const __m256 q = _mm256_sub_ps(mx, cf), u = _mm256_add_ps(mn, cf);
    // Sextant: 0 (mx, u, mn), 1 (q, mx, mn), 2 (mn, mx, u), 3 (mn, q, mx), 4 (u, mn, mx),
    // 5 (mx, mn, q).
    const __m256 R = _mm256_blendv_ps(
        _mm256_blendv_ps(_mm256_blendv_ps(mn, u, Either(i, 4, 4)), q, Either(i, 1, 1)), mx,
        Either(i, 0, 5));
    const __m256 G = _mm256_blendv_ps(
        _mm256_blendv_ps(_mm256_blendv_ps(mn, q, Either(i, 3, 3)), u, Either(i, 0, 0)), mx,
        Either(i, 1, 2));
    const __m256 B = _mm256_blendv_ps(
        _mm256_blendv_ps(_mm256_blendv_ps(mn, q, Either(i, 5, 5)), u, Either(i, 2, 2)), mx,
        Either(i, 3, 4));
    const __m256i out =
        _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(ai, 24), PremultipliedWide(R, a, 16)),
                        _mm256_or_si256(PremultipliedWide(G, a, 8), PremultipliedWide(B, a, 0)));
    return _mm256_castps_si256(
        _mm256_blendv_ps(_mm256_castsi256_ps(out), _mm256_castsi256_ps(p), keep));
}

// A channel's role in each hue sextant s0 .. s5 (mn 0, u 1, q 2, mx 3) in the top two bits of
// a byte, as a table of sextant (n - 1) mod 6 at byte n (0 .. 11) of each half.
FILTERS_AVX2 inline __m256i RoleTable(char s0, char s1, char s2, char s3, char s4,
                                      char s5) noexcept {
    const char t[6] = {static_cast<char>(s0 << 6), static_cast<char>(s1 << 6),
                       static_cast<char>(s2 << 6), static_cast<char>(s3 << 6),
                       static_cast<char>(s4 << 6), static_cast<char>(s5 << 6)};
    return _mm256_setr_epi8(t[5], t[0], t[1], t[2], t[3], t[4], t[5], t[0], t[1], t[2], t[3], t[4],
                            0, 0, 0, 0, t[5], t[0], t[1], t[2], t[3], t[4], t[5], t[0], t[1], t[2],
                            t[3], t[4], 0, 0, 0, 0);
}

// Each lane's value of the role its index picks from `roles`.
FILTERS_AVX2 inline __m256i PlaceRole(__m256i roles, __m256i index, __m256i mn, __m256i u,
                                      __m256i q, __m256i mx) noexcept {
    const __m256i role = _mm256_shuffle_epi8(roles, index);
    const __m256i low = _mm256_slli_epi16(role, 1);
    return _mm256_blendv_epi8(_mm256_blendv_epi8(mn, u, low), _mm256_blendv_epi8(q, mx, low), role);
}

// HuePixel's opaque steps for sixteen pixels each opaque or transparent, in 16-bit lanes: the
// same whole numbers, so the same pixels. The lanes hold pixels 0 .. 3 of p0, 0 .. 3 of p1,
// 4 .. 7 of p0, 4 .. 7 of p1 (as the channels' sort leaves them; the unpacks put them back).
FILTERS_AVX2 void HueOpaqueSixteen(__m256i& p0, __m256i& p1, const HueTurn& turn,
                                   bool anyClear) noexcept {
    const __m256i zero = _mm256_setzero_si256();
    // Each half's bytes sorted by channel (B, G, R, A; four pixels each), the same channel of
    // p0 and p1 side by side, widened to 16 bits.
    const __m256i sort = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0,
                                          4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m256i s0 = _mm256_shuffle_epi8(p0, sort), s1 = _mm256_shuffle_epi8(p1, sort);
    const __m256i bg8 = _mm256_unpacklo_epi32(s0, s1), ra8 = _mm256_unpackhi_epi32(s0, s1);
    const __m256i b = _mm256_unpacklo_epi8(bg8, zero), g = _mm256_unpackhi_epi8(bg8, zero);
    const __m256i r = _mm256_unpacklo_epi8(ra8, zero), alpha = _mm256_unpackhi_epi8(ra8, zero);
    const __m256i mx = _mm256_max_epi16(_mm256_max_epi16(r, g), b);
    const __m256i mn = _mm256_min_epi16(_mm256_min_epi16(r, g), b);
    const __m256i c = _mm256_sub_epi16(mx, mn);
    const __m256i isR = _mm256_cmpeq_epi16(mx, r), isG = _mm256_cmpeq_epi16(mx, g);
    const __m256i num =
        _mm256_blendv_epi8(_mm256_blendv_epi8(_mm256_sub_epi16(r, g), _mm256_sub_epi16(b, r), isG),
                           _mm256_sub_epi16(g, b), isR);
    const __m256i offset = _mm256_blendv_epi8(
        _mm256_blendv_epi8(_mm256_set1_epi16(4), _mm256_set1_epi16(2), isG), zero, isR);
    // (c part15 + 16384) >> 15: the rounded product.
    const __m256i t = _mm256_add_epi16(
        num, _mm256_mulhrs_epi16(c, _mm256_set1_epi16(static_cast<short>(turn.part15))));
    const __m256i below = _mm256_cmpgt_epi16(zero, t);
    const __m256i past = _mm256_cmpgt_epi16(t, _mm256_sub_epi16(c, _mm256_set1_epi16(1)));
    const __m256i cf = _mm256_add_epi16(_mm256_sub_epi16(t, _mm256_and_si256(past, c)),
                                        _mm256_and_si256(below, c));
    // The sextant is (offset + whole + step) mod 6: each channel's table gives its role there
    // by offset + whole + 1 + step (0 .. 11), in both bytes of each lane.
    const __m256i at = _mm256_add_epi16(
        _mm256_add_epi16(offset, _mm256_set1_epi16(static_cast<short>(turn.whole + 1))),
        _mm256_sub_epi16(below, past));
    const __m256i index = _mm256_or_si256(at, _mm256_slli_epi16(at, 8));
    const __m256i q = _mm256_sub_epi16(mx, cf), u = _mm256_add_epi16(mn, cf);
    // Sextant: 0 (mx, u, mn), 1 (q, mx, mn), 2 (mn, mx, u), 3 (mn, q, mx), 4 (u, mn, mx),
    // 5 (mx, mn, q).
    const __m256i R = PlaceRole(RoleTable(3, 2, 0, 0, 1, 3), index, mn, u, q, mx);
    const __m256i G = PlaceRole(RoleTable(1, 3, 3, 2, 0, 0), index, mn, u, q, mx);
    const __m256i B = PlaceRole(RoleTable(0, 0, 1, 3, 3, 2), index, mn, u, q, mx);
    // Words B | G << 8 and R | A << 8, unpacked into the pixels' places; transparent pixels
    // (`anyClear`: there are some) are left as they are.
    const __m256i bg = _mm256_or_si256(B, _mm256_slli_epi16(G, 8));
    const __m256i ra = _mm256_or_si256(R, _mm256_slli_epi16(alpha, 8));
    const __m256i out0 = _mm256_unpacklo_epi16(bg, ra), out1 = _mm256_unpackhi_epi16(bg, ra);
    if (!anyClear) {
        p0 = out0;
        p1 = out1;
        return;
    }
    p0 = _mm256_blendv_epi8(out0, p0, _mm256_cmpeq_epi32(_mm256_srli_epi32(p0, 24), zero));
    p1 = _mm256_blendv_epi8(out1, p1, _mm256_cmpeq_epi32(_mm256_srli_epi32(p1, 24), zero));
}

// HueRotate over one row: sixteen pixels at a time where each is opaque or transparent, eight
// at a time where none is opaque, one by one otherwise; the same pixels as HuePixel. Never
// inlined into a widest kernel, where its float steps could be fused.
__attribute__((noinline)) FILTERS_AVX2 int HueRotateWide(uint32_t* row, int w,
                                                         const HueTurn& turn) noexcept {
    const __m256i byte = _mm256_set1_epi32(0xFF), zero = _mm256_setzero_si256();
    const int sixteens = w & ~15;
    for (int x = 0; x < sixteens; x += 16) {
        auto* at0 = reinterpret_cast<__m256i*>(row + x);
        auto* at1 = reinterpret_cast<__m256i*>(row + x + 8);
        __m256i p0 = _mm256_loadu_si256(at0), p1 = _mm256_loadu_si256(at1);
        const __m256i a0 = _mm256_srli_epi32(p0, 24), a1 = _mm256_srli_epi32(p1, 24);
        const int opaque0 = _mm256_movemask_epi8(_mm256_cmpeq_epi32(a0, byte)),
                  opaque1 = _mm256_movemask_epi8(_mm256_cmpeq_epi32(a1, byte));
        const int clear0 = _mm256_movemask_epi8(_mm256_cmpeq_epi32(a0, zero)),
                  clear1 = _mm256_movemask_epi8(_mm256_cmpeq_epi32(a1, zero));
        if ((opaque0 | clear0) == -1 && (opaque1 | clear1) == -1) {
            HueOpaqueSixteen(p0, p1, turn, (clear0 | clear1) != 0);
            _mm256_storeu_si256(at0, p0);
            _mm256_storeu_si256(at1, p1);
            continue;
        }
        if (opaque0 == 0)
            _mm256_storeu_si256(at0, HueTranslucentEight(p0, turn));
        else
            for (int k = 0; k < 8; ++k)
                row[x + k] = HuePixel(row[x + k], turn);
        if (opaque1 == 0)
            _mm256_storeu_si256(at1, HueTranslucentEight(p1, turn));
        else
            for (int k = 8; k < 16; ++k)
                row[x + k] = HuePixel(row[x + k], turn);
    }
    return sixteens;
}

// PlaceRole in 16-bit masks: the role's two bits are the top bits of each lane's high byte.
FILTERS_AVX512 inline __m512i PlaceRoleWidest(__m256i roles, __m512i index, __m512i mn, __m512i u,
                                              __m512i q, __m512i mx) noexcept {
    const __m512i role = _mm512_shuffle_epi8(_mm512_maskz_broadcast_i64x4(0xFF, roles), index);
    const __mmask32 low = _mm512_movepi16_mask(_mm512_slli_epi16(role, 1));
    return _mm512_mask_blend_epi16(_mm512_movepi16_mask(role), _mm512_mask_blend_epi16(low, mn, u),
                                   _mm512_mask_blend_epi16(low, q, mx));
}

// HueOpaqueSixteen for thirty-two pixels (p0, p1: sixteen each) in 32-bit masks instead of
// blends of compares: the same whole numbers, so the same pixels. The zero-masked forms (all
// lanes kept) are the same instructions, written so because the plain forms' undefined sources
// draw the compiler's uninitialized warnings.
FILTERS_AVX512 void HueOpaqueThirtyTwo(__m512i& p0, __m512i& p1, const HueTurn& turn,
                                       __mmask16 clear0, __mmask16 clear1) noexcept {
    constexpr __mmask16 all = 0xFFFF;
    const __m512i zero = _mm512_setzero_si512(), one = _mm512_set1_epi16(1);
    const __m512i sort = _mm512_maskz_broadcast_i32x4(
        all, _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
    const __m512i s0 = _mm512_shuffle_epi8(p0, sort), s1 = _mm512_shuffle_epi8(p1, sort);
    const __m512i bg8 = _mm512_maskz_unpacklo_epi32(all, s0, s1),
                  ra8 = _mm512_maskz_unpackhi_epi32(all, s0, s1);
    const __m512i b = _mm512_unpacklo_epi8(bg8, zero), g = _mm512_unpackhi_epi8(bg8, zero);
    const __m512i r = _mm512_unpacklo_epi8(ra8, zero), alpha = _mm512_unpackhi_epi8(ra8, zero);
    const __m512i mx = _mm512_max_epi16(_mm512_max_epi16(r, g), b);
    const __m512i mn = _mm512_min_epi16(_mm512_min_epi16(r, g), b);
    const __m512i c = _mm512_sub_epi16(mx, mn);
    const __mmask32 isR = _mm512_cmpeq_epi16_mask(mx, r), isG = _mm512_cmpeq_epi16_mask(mx, g);
    const __m512i num = _mm512_mask_blend_epi16(
        isR, _mm512_mask_blend_epi16(isG, _mm512_sub_epi16(r, g), _mm512_sub_epi16(b, r)),
        _mm512_sub_epi16(g, b));
    // offset + whole + 1 (offset 0, 2 or 4 as R, G or B is the largest), then the step.
    __m512i at = _mm512_mask_blend_epi16(
        isR,
        _mm512_mask_blend_epi16(isG, _mm512_set1_epi16(static_cast<short>(turn.whole + 5)),
                                _mm512_set1_epi16(static_cast<short>(turn.whole + 3))),
        _mm512_set1_epi16(static_cast<short>(turn.whole + 1)));
    const __m512i t = _mm512_add_epi16(
        num, _mm512_mulhrs_epi16(c, _mm512_set1_epi16(static_cast<short>(turn.part15))));
    const __mmask32 below = _mm512_cmpgt_epi16_mask(zero, t);
    const __mmask32 past = _mm512_cmpgt_epi16_mask(t, _mm512_sub_epi16(c, one));
    const __m512i cf = _mm512_mask_add_epi16(_mm512_mask_sub_epi16(t, past, t, c), below,
                                             _mm512_mask_sub_epi16(t, past, t, c), c);
    at = _mm512_mask_add_epi16(_mm512_mask_sub_epi16(at, below, at, one), past,
                               _mm512_mask_sub_epi16(at, below, at, one), one);
    const __m512i index = _mm512_or_si512(at, _mm512_slli_epi16(at, 8));
    const __m512i q = _mm512_sub_epi16(mx, cf), u = _mm512_add_epi16(mn, cf);
    const __m512i R = PlaceRoleWidest(RoleTable(3, 2, 0, 0, 1, 3), index, mn, u, q, mx);
    const __m512i G = PlaceRoleWidest(RoleTable(1, 3, 3, 2, 0, 0), index, mn, u, q, mx);
    const __m512i B = PlaceRoleWidest(RoleTable(0, 0, 1, 3, 3, 2), index, mn, u, q, mx);
    const __m512i bg = _mm512_or_si512(B, _mm512_slli_epi16(G, 8));
    const __m512i ra = _mm512_or_si512(R, _mm512_slli_epi16(alpha, 8));
    // Transparent pixels are left as they are.
    p0 = _mm512_mask_blend_epi32(clear0, _mm512_unpacklo_epi16(bg, ra), p0);
    p1 = _mm512_mask_blend_epi32(clear1, _mm512_unpackhi_epi16(bg, ra), p1);
}

// HueRotateWide thirty-two pixels at a time where each is opaque or transparent; other runs of
// thirty-two go to HueRotateWide.
FILTERS_AVX512 int HueRotateWidest(uint32_t* row, int w, const HueTurn& turn) noexcept {
    const __m512i byte = _mm512_set1_epi32(0xFF), zero = _mm512_setzero_si512();
    const int runs = w & ~31;
    for (int x = 0; x < runs; x += 32) {
        auto* at0 = reinterpret_cast<__m512i*>(row + x);
        auto* at1 = reinterpret_cast<__m512i*>(row + x + 16);
        __m512i p0 = _mm512_loadu_si512(at0), p1 = _mm512_loadu_si512(at1);
        const __m512i a0 = _mm512_maskz_srli_epi32(0xFFFF, p0, 24),
                      a1 = _mm512_maskz_srli_epi32(0xFFFF, p1, 24);
        const __mmask16 clear0 = _mm512_cmpeq_epi32_mask(a0, zero),
                        clear1 = _mm512_cmpeq_epi32_mask(a1, zero);
        const __mmask16 kept0 = _mm512_cmpeq_epi32_mask(a0, byte) | clear0,
                        kept1 = _mm512_cmpeq_epi32_mask(a1, byte) | clear1;
        if ((kept0 & kept1) != 0xFFFF) {
            HueRotateWide(row + x, 32, turn);
            continue;
        }
        HueOpaqueThirtyTwo(p0, p1, turn, clear0, clear1);
        _mm512_storeu_si512(at0, p0);
        _mm512_storeu_si512(at1, p1);
    }
    return runs;
}
} // namespace
#else
namespace {
// Without the wide kernels (never called: WideKernels() is false there).
int HueRotateWide(uint32_t*, int, const HueTurn&) noexcept {
    return 0;
}
int HueRotateWidest(uint32_t*, int, const HueTurn&) noexcept {
    return 0;
}
int InvertWide(uint32_t*, int) noexcept {
    return 0;
}
} // namespace
#endif

void HueRotate(QImage& picture, double turns) {
    if (!std::isfinite(turns)) return;
    turns -= std::floor(turns);
    if (turns == 0) return;
    const double sextants = turns * 6;
    const int whole = std::min(5, static_cast<int>(sextants));
    const double part = sextants - whole;
    const HueTurn turn{whole, static_cast<float>(part),
                       std::min(32767, static_cast<int>(std::lround(part * 32768)))};
    const bool widest = WidestKernels();
    EachPixel(
        picture, 16,
        [&turn, widest](uint32_t* row, int w) {
            const int x = widest ? HueRotateWidest(row, w, turn) : 0;
            return x + HueRotateWide(row + x, w - x, turn);
        },
        [&turn](uint32_t p) { return HuePixel(p, turn); });
}

#ifdef FILTERS_X86
namespace {
// Invert over one row, eight pixels at a time: a - c for every colour byte is the saturating
// difference of the pixel's alpha and the byte (never below 0, as a - min(a, c)).
FILTERS_AVX2 int InvertWide(uint32_t* row, int w) noexcept {
    const __m256i spread = _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15,
                                            3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    const __m256i alphaBytes = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const int eights = w & ~7;
    for (int x = 0; x < eights; x += 8) {
        auto* at = reinterpret_cast<__m256i*>(row + x);
        const __m256i p = _mm256_loadu_si256(at);
        const __m256i a = _mm256_shuffle_epi8(p, spread);
        const __m256i colour = _mm256_andnot_si256(alphaBytes, _mm256_subs_epu8(a, p));
        _mm256_storeu_si256(at, _mm256_or_si256(colour, _mm256_and_si256(p, alphaBytes)));
    }
    return eights;
}
} // namespace
#endif

void Invert(QImage& picture) {
    EachPixel(
        picture, 4, [](uint32_t* row, int w) { return InvertWide(row, w); },
        [](uint32_t p) {
            const uint32_t a = p >> 24;
            const uint32_t r = a - std::min(a, (p >> 16) & 0xFF),
                           g = a - std::min(a, (p >> 8) & 0xFF), b = a - std::min(a, p & 0xFF);
            return (a << 24) | (r << 16) | (g << 8) | b;
        });
}

void MaskToAlpha(QImage& picture) {
    EachPixel(picture, [](uint32_t p) {
        const uint32_t a = p >> 24;
        if (a == 0) return p;
        const uint32_t luma = std::min(255u, (LumaOf(p) * 255 + a / 2) / a);
        const uint32_t na = (a * luma + 127) / 255;
        return Premultiplied(Straight((p >> 16) & 0xFF, a), Straight((p >> 8) & 0xFF, a),
                             Straight(p & 0xFF, a), na);
    });
}

void ColourKey(QImage& picture, uint32_t key, double tolerance) {
    if (!(tolerance >= 0)) return;
    const float limit = static_cast<float>(tolerance * 255.0) + 0.5f;
    const auto kr = static_cast<float>((key >> 16) & 0xFF),
               kg = static_cast<float>((key >> 8) & 0xFF), kb = static_cast<float>(key & 0xFF);
    EachPixel(picture, [&](uint32_t p) {
        const uint32_t a = p >> 24;
        if (a == 0) return p;
        const float d = std::max({std::abs(Straight((p >> 16) & 0xFF, a) - kr),
                                  std::abs(Straight((p >> 8) & 0xFF, a) - kg),
                                  std::abs(Straight(p & 0xFF, a) - kb)});
        return d <= limit ? 0u : p;
    });
}

void Emboss(QImage& picture, double amount, double width) {
    if (!IsWorkPicture(picture) || !std::isfinite(amount) || !std::isfinite(width)) return;
    const int w = picture.width(), h = picture.height();
    const std::vector<uint8_t> luma = LumaPlane(picture);
    const int d = static_cast<int>(std::lround(std::clamp(width, 0.0, 1000.0)));
    const float k = static_cast<float>(amount) / 4;
    GreyFromPlane(picture, [&](int x, int y) {
        if (d == 0) return 128.0f;
        int gx, gy;
        Sobel(luma, w, h, x, y, d, gx, gy);
        return 128.0f + k * static_cast<float>(gx + gy);
    });
}

#ifdef FILTERS_X86
namespace {
// Sixteen bytes as 16-bit lanes.
FILTERS_AVX2 inline __m256i Widen16(const uint8_t* p) noexcept {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Pencil's grey of 16 pixels whose Sobel taps all lie inside the plane, written into out (the
// pixels' alpha kept): up, mid and down point at the first pixel in the plane's rows y - d, y
// and y + d. The gradients in 16-bit lanes, |G|^2 by one multiply-add of each (Gx, Gy) pair,
// then the plain loop's float steps (square root, halving, Premultiplied): the same pixels.
FILTERS_AVX2 void PencilSixteen(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int d,
                                uint32_t* out) noexcept {
    const __m256i a = Widen16(up - d), b = Widen16(up), c = Widen16(up + d);
    const __m256i l = Widen16(mid - d), r = Widen16(mid + d);
    const __m256i f = Widen16(down - d), g = Widen16(down), k = Widen16(down + d);
    const __m256i gx =
        _mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(c, k), _mm256_add_epi16(r, r)),
                         _mm256_add_epi16(_mm256_add_epi16(a, f), _mm256_add_epi16(l, l)));
    const __m256i gy =
        _mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(f, k), _mm256_add_epi16(g, g)),
                         _mm256_add_epi16(_mm256_add_epi16(a, c), _mm256_add_epi16(b, b)));
    // Pixels 0 .. 3 and 8 .. 11, then 4 .. 7 and 12 .. 15 (the halves of each 128-bit lane).
    const __m256i low = _mm256_unpacklo_epi16(gx, gy), high = _mm256_unpackhi_epi16(gx, gy);
    const __m256i m0 = _mm256_madd_epi16(low, low), m1 = _mm256_madd_epi16(high, high);
    const __m256i squares[2] = {_mm256_permute2x128_si256(m0, m1, 0x20),
                                _mm256_permute2x128_si256(m0, m1, 0x31)};
    const __m256 full = _mm256_set1_ps(255.0f), half = _mm256_set1_ps(0.5f);
    for (int i = 0; i < 2; ++i) {
        auto* at8 = reinterpret_cast<__m256i*>(out + 8 * i);
        const __m256i p = _mm256_loadu_si256(at8);
        const __m256i alpha = _mm256_srli_epi32(p, 24);
        const __m256 length = _mm256_mul_ps(_mm256_sqrt_ps(_mm256_cvtepi32_ps(squares[i])), half);
        const __m256 v = _mm256_sub_ps(full, _mm256_min_ps(full, length));
        const __m256i grey = _mm256_cvttps_epi32(
            _mm256_add_ps(_mm256_div_ps(_mm256_mul_ps(v, _mm256_cvtepi32_ps(alpha)), full), half));
        const __m256i word = _mm256_or_si256(
            _mm256_or_si256(_mm256_slli_epi32(alpha, 24), _mm256_slli_epi32(grey, 16)),
            _mm256_or_si256(_mm256_slli_epi32(grey, 8), grey));
        _mm256_storeu_si256(at8, word);
    }
}
} // namespace
#endif

void Pencil(QImage& picture, double size) {
    if (!IsWorkPicture(picture) || !std::isfinite(size)) return;
    const int w = picture.width(), h = picture.height();
    const std::vector<uint8_t> luma = LumaPlane(picture);
    const int d = std::max(1, static_cast<int>(std::lround(std::clamp(size, 0.0, 1000.0) / 2)));
    [[maybe_unused]] const bool wide = WideKernels();
    ForRows(h, static_cast<long long>(w) * 16, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(picture.scanLine(y));
            const auto one = [&](int x) {
                int gx, gy;
                Sobel(luma, w, h, x, y, d, gx, gy);
                const float v =
                    255.0f - std::min(255.0f, std::sqrt(static_cast<float>(gx * gx + gy * gy)) / 2);
                row[x] = Premultiplied(v, v, v, row[x] >> 24);
            };
            int x = 0;
#ifdef FILTERS_X86
            // Rows whose taps lie inside the picture: the inner pixels 16 at a time.
            if (wide && y >= d && y + d < h) {
                for (; x < d && x < w; ++x)
                    one(x);
                const uint8_t* mid = luma.data() + static_cast<size_t>(y) * w;
                const size_t apart = static_cast<size_t>(d) * w;
                for (; x + 16 + d <= w; x += 16)
                    PencilSixteen(mid - apart + x, mid + x, mid + apart + x, d, row + x);
            }
#endif
            for (; x < w; ++x)
                one(x);
        }
    });
}

void Sketch(QImage& picture, double size) {
    if (!IsWorkPicture(picture) || !std::isfinite(size)) return;
    const int w = picture.width(), h = picture.height();
    const std::vector<uint8_t> luma = LumaPlane(picture);
    // The inverted grey as an opaque picture, blurred.
    QImage inverted(w, h, QImage::Format_ARGB32_Premultiplied);
    ForRows(h, static_cast<long long>(w) * 16, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(inverted.scanLine(y));
            for (int x = 0; x < w; ++x) {
                const uint32_t v = 255u - luma[static_cast<size_t>(y) * w + x];
                row[x] = 0xFF000000u | v;
            }
        }
    });
    GaussianBlur(inverted, std::clamp(size, 0.0, 1000.0));
    GreyFromPlane(picture, [&](int x, int y) {
        const float g = luma[static_cast<size_t>(y) * w + x];
        const float b = static_cast<float>(inverted.constScanLine(y)[4 * x]);
        return std::min(255.0f, 255.0f * g / (256.0f - b));
    });
}

void Toon(QImage& picture, int levels) {
    if (!IsWorkPicture(picture)) return;
    levels = std::clamp(levels, 2, 256);
    const int w = picture.width(), h = picture.height();
    const std::vector<uint8_t> luma = LumaPlane(picture);
    float table[256];
    for (int v = 0; v < 256; ++v)
        table[v] = std::round(std::round(v * (levels - 1) / 255.0f) * 255.0f / (levels - 1));
    ForRows(h, static_cast<long long>(w) * 280, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(picture.scanLine(y));
            for (int x = 0; x < w; ++x) {
                const uint32_t p = row[x], a = p >> 24;
                if (a == 0) continue;
                int gx, gy;
                Sobel(luma, w, h, x, y, 1, gx, gy);
                if (gx * gx + gy * gy > 160 * 160) {
                    row[x] = a << 24;
                    continue;
                }
                auto t = [&](int sh) {
                    return table[static_cast<int>(Straight((p >> sh) & 0xFF, a) + 0.5f)];
                };
                row[x] = Premultiplied(t(16), t(8), t(0), a);
            }
        }
    });
}

void Bands(QImage& picture, double density, double intensity) {
    if (!IsWorkPicture(picture) || !std::isfinite(density) || !std::isfinite(intensity)) return;
    const int w = picture.width(), h = picture.height();
    ForRows(h, static_cast<long long>(w) * 24, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const double f = 1 - intensity * (0.5 + 0.5 * std::cos(2 * M_PI * density * y / h));
            const auto k = static_cast<uint32_t>(std::clamp(f, 0.0, 1.0) * 256 + 0.5);
            auto* row = reinterpret_cast<uint32_t*>(picture.scanLine(y));
            for (int x = 0; x < w; ++x) {
                const uint32_t p = row[x];
                const uint32_t r = (((p >> 16) & 0xFF) * k) >> 8, g = (((p >> 8) & 0xFF) * k) >> 8,
                               b = ((p & 0xFF) * k) >> 8;
                row[x] = (p & 0xFF000000u) | (r << 16) | (g << 8) | b;
            }
        }
    });
}

void ToonFilter::ProcessEffect(QImage& picture) {
    const float levels = std::isfinite(Levels) ? std::clamp(Levels, 2.0f, 256.0f) : 5.0f;
    Toon(picture, static_cast<int>(std::lround(levels)));
}

} // namespace Filters
