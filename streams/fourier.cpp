#include "streams/fourier.h"

#include "platform/cmaccel/oscillator.h"
#include "platform/cmaccel/vec.h"
#include "platform/cmaccel/window.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

namespace {
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr float kInaudible = 5e-10f;

// peak[i] <- the local maximum of m[0 .. count) reached from bin i by climbing to the larger
// neighbour. The bins reaching one peak form a run.
void ClimbToPeaks(const float* m, int count, int* peak) noexcept {
    for (int i = 0; i < count; ++i) {
        const float left = i > 0 ? m[i - 1] : -1.0f;
        const float right = i + 1 < count ? m[i + 1] : -1.0f;
        if (right > m[i] && right >= left)
            peak[i] = -2; // climbs to the right
        else if (left > m[i])
            peak[i] = -1; // climbs to the left
        else
            peak[i] = i;
    }
    // A bin climbing left never follows one climbing right, and the other way round.
    for (int i = 1; i < count; ++i)
        if (peak[i] == -1) peak[i] = peak[i - 1];
    for (int i = count - 2; i >= 0; --i)
        if (peak[i] == -2) peak[i] = peak[i + 1];
}
// What the oscillator bank makes of a steady sine of amplitude 1 at a bin centre: the bins of
// the analysis window's main lobe (out to where the magnitude stops falling) each carry an
// amplitude of normalisation x |W(d)| / 2 on the table's h, with W the analysis window's
// transform at d bins off the centre, and their oscillators add in phase. Exactly 1 for the
// Hann window, whose lobe is 1/2, 1, 1/2; about 1.16 (1.3 dB) for the Kaiser window of
// beta 7, whose lobe is wider.
double BankGain(const float* analysis, int n, double normalisation) noexcept {
    auto magnitude = [&](int d) {
        double re = 0.0, im = 0.0;
        for (int j = 0; j < n; ++j) {
            const double angle = kTwoPi * d * j / n;
            re += analysis[j] * std::cos(angle);
            im -= analysis[j] * std::sin(angle);
        }
        return std::hypot(re, im);
    };
    double sum = magnitude(0), last = sum;
    for (int d = 1; d < n / 2; ++d) {
        const double m = magnitude(d);
        if (m >= last) break;
        sum += 2.0 * m; // the lobe is symmetric: d and -d
        last = m;
    }
    const double gain = 0.5 * (n / 2) * normalisation * sum;
    return gain > 0.0 ? gain : 1.0;
}

// The spectral changes of Vocoder::ModifySpectrum on h complex bins: each bin keeps its phase
// and takes the magnitude the change gives. A bin of magnitude 0 has phase 0, so a magnitude it
// gains lies on the real axis.
void ScaleBins(float* bins, const float* table, int h, int kind) noexcept {
    if (kind == Vocoder::Multiply) {
        for (int i = 0; i < h; ++i) {
            bins[2 * i] *= table[i];
            bins[2 * i + 1] *= table[i];
        }
        return;
    }
    if (kind != Vocoder::Gate && kind != Vocoder::Subtract && kind != Vocoder::Limit) return;
    for (int i = 0; i < h; ++i) {
        float& re = bins[2 * i];
        float& im = bins[2 * i + 1];
        const float m = std::sqrt(re * re + im * im);
        float changed = m;
        if (kind == Vocoder::Gate)
            changed = m < table[i] ? 0.0f : m;
        else if (kind == Vocoder::Subtract)
            changed = std::max(m - table[i], 0.0f);
        else
            changed = m > table[i] ? table[i] : m;
        if (changed == m) continue;
        if (m > 0.0f) {
            const float scale = changed / m;
            re *= scale;
            im *= scale;
        } else {
            re = changed;
            im = 0.0f;
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Fourier
// ---------------------------------------------------------------------------------------------

Fourier::Fourier(int order) {
    SetOrder(order);
}

Fourier::~Fourier() = default;

void Fourier::SetOrder(int order) {
    if (order == 0 || order == order_) return;
    if (order < 1 || order > 24) throw std::bad_alloc();
    const int h = 1 << (order - 1);
    if (h > capacity_) {
        Free();
        magnitude_ = Cmaccel::AllocFloats(h + 1);
        phase_ = Cmaccel::AllocFloats(h + 1);
        window_ = Cmaccel::AllocFloats(2 * h);
        data_ = Cmaccel::AllocFloats(2 * h + 2);
        capacity_ = h;
    }
    fft_.reset();
    fft_ = std::make_unique<Cmaccel::RealFft>(order, Cmaccel::RealFft::Scaling::DivForwardByN);
    order_ = order;
    half_ = h;
    BuildWindow();
}

void Fourier::SetWindow(int kind) {
    windowKind_ = kind;
    if (window_ && half_ > 0) BuildWindow();
}

void Fourier::BuildWindow() {
    const int n = 2 * half_;
    float* w = window_.get();
    Cmaccel::Set(1.0f, w, n);
    switch (windowKind_) {
    case Hann:
        Cmaccel::WinHann(w, n);
        break;
    case Bartlett:
        Cmaccel::WinBartlett(w, n);
        break;
    case Kaiser: {
        // beta 7 over N points centred on h: w[i] = I0(7 sqrt(i (N - i)) / h) / I0(7).
        const long double i0beta = Cmaccel::BesselI0(7.0L);
        for (int i = 0; i < n; ++i) {
            const long double r = std::sqrt(static_cast<long double>(i) * (n - i)) / half_;
            w[i] = static_cast<float>(Cmaccel::BesselI0(7.0L * r) / i0beta);
        }
        break;
    }
    default:
        break; // rectangular
    }
    normalisation_ = 1.0f / Cmaccel::Sum(w, n);
}

void Fourier::Execute(bool inverse) {
    if (!fft_) return;
    if (inverse)
        fft_->Inverse(data_.get());
    else
        fft_->Forward(data_.get());
}

void Fourier::ToPolar() noexcept {
    polarPending_ = false;
    if (data_) Cmaccel::CartToPolar(data_.get(), magnitude_.get(), phase_.get(), half_ + 1);
}

void Fourier::FromPolar() noexcept {
    if (data_) Cmaccel::PolarToCart(magnitude_.get(), phase_.get(), data_.get(), half_ + 1);
}

void Fourier::Free() noexcept {
    fft_.reset();
    window_.reset();
    data_.reset();
    magnitude_.reset();
    phase_.reset();
    capacity_ = 0;
    order_ = 0;
    half_ = 0;
    normalisation_ = 1.0f;
    polarPending_ = false;
}

// ---------------------------------------------------------------------------------------------
// Vocoder
// ---------------------------------------------------------------------------------------------

void Vocoder::FreeVocoder() noexcept {
    inRing_.reset();
    outRing_.reset();
    analysis_.reset();
    synthesis_.reset();
    previous_.reset();
    accumulated_.reset();
    cosTable_.reset();
    oscPhase_.reset();
    oscLast_.reset();
    oscBlock_.reset();
    oscBank_.reset();
    peak_.reset();
}

void Vocoder::Setup(int order, int overlaps, float ratio, int rate) {
    SetOrder(order);
    if (!fft_) throw std::bad_alloc(); // no order was ever given
    FreeVocoder();
    const int n = Size(), h = Half();
    analysis_ = Cmaccel::AllocFloats(n);
    synthesis_ = Cmaccel::AllocFloats(n);
    inRing_ = Cmaccel::AllocFloats(n);
    outRing_ = Cmaccel::AllocFloats(n);
    previous_ = Cmaccel::AllocFloats(h + 1);
    accumulated_ = Cmaccel::AllocFloats(h + 1);
    peak_ = std::make_unique<int[]>(h + 1);

    // Hops outside 1 .. N would stall the rings or run past them: keep them inside.
    if (overlaps < 1) overlaps = 1;
    inputHop_ = std::clamp(n / overlaps, 1, n);
    const double out = std::trunc(inputHop_ * static_cast<double>(ratio) + 0.5);
    outputHop_ = out >= 1.0 ? static_cast<int>(std::min<double>(out, n)) : 1;

    Reset();
    rate_ = rate;

    // Analysis window: the normalised table. Synthesis window: analysis / s, where s sums the
    // squared analysis window at output-hop spacing, so that analysis x synthesis over the
    // frames overlapping one output sample adds up to 1.
    const float* w = Window();
    float* a = analysis_.get();
    float* s = synthesis_.get();
    for (int i = 0; i < h; ++i)
        a[i] = a[n - 1 - i] = normalisation_ * w[i];
    double sum = 0.0;
    for (int k = 0; k < n; k += outputHop_)
        sum += static_cast<double>(a[k]) * a[k];
    // A window that is zero at every hop position (Hann with one frame per hop) has no such
    // sum; the synthesis window is then the analysis window rather than a division by zero.
    const double scale = sum > 0.0 ? 1.0 / sum : 1.0;
    for (int i = 0; i < h; ++i)
        s[i] = s[n - 1 - i] = static_cast<float>(a[i] * scale);
    bankGain_ = BankGain(a, n, normalisation_);
}

void Vocoder::Reset() noexcept {
    const int n = Size();
    if (inRing_) std::memset(inRing_.get(), 0, sizeof(float) * n);
    if (outRing_) std::memset(outRing_.get(), 0, sizeof(float) * n);
    inPos_ = 0;
    outPos_ = 0;
    ready_ = false;
}

void Vocoder::Analyse(const float* samples) {
    if (!inRing_) return;
    const int n = Size(), hop = inputHop_;
    float* ring = inRing_.get();
    // The hop ends at the input position, so the oldest sample of the frame sits there.
    int start = inPos_ - hop;
    if (start < 0) start += n;
    const int first = std::min(hop, n - start);
    std::memcpy(ring + start, samples, sizeof(float) * first);
    std::memcpy(ring, samples + first, sizeof(float) * (hop - first));

    // data[j] = ring[j] x analysis[(j - inPos) mod N]: samples keep their ring index, so the
    // phases refer to absolute time modulo N.
    float* data = data_.get();
    const float* a = analysis_.get();
    Cmaccel::Mul(ring + inPos_, a, data + inPos_, n - inPos_);
    Cmaccel::Mul(ring, a + (n - inPos_), data, inPos_);
    frameStart_ = inPos_;
    inPos_ = (inPos_ + hop) % n;

    Execute(false);
    if (oscillatorMode_ || inputHop_ != outputHop_)
        FrequencyAnalysis();
    else
        polarPending_ = true;
}

void Vocoder::FrequencyAnalysis() noexcept {
    ToPolar();
    const int h = Half();
    float* phase = phase_.get();
    float* previous = previous_.get();
    const double toFreq = rate_ / (inputHop_ * kTwoPi);
    const double binWidth = static_cast<double>(rate_) / Size();
    for (int i = 0; i <= h; ++i) {
        double d = phase[i] - previous[i];
        previous[i] = phase[i];
        while (d > std::numbers::pi)
            d -= kTwoPi;
        while (d < -std::numbers::pi)
            d += kTwoPi;
        phase[i] = static_cast<float>(d * toFreq + binWidth * i);
    }
}

bool Vocoder::Synthesise(float* block) {
    if (!outRing_) return false;
    if (oscillatorMode_ || inputHop_ != outputHop_) SyncPolar(); // the mode changed since
    if (oscillatorMode_) {
        Oscillate(block);
        return true;
    }
    const int n = Size(), h = Half();
    if (inputHop_ != outputHop_) {
        // Phase vocoder: accumulate each bin's deviation from its centre frequency and turn it
        // into the phase advance of the output hop.
        float* phase = phase_.get();
        float* acc = accumulated_.get();
        const double binWidth = static_cast<double>(rate_) / n;
        const double toPhase = outputHop_ * kTwoPi / rate_;
        for (int i = 0; i <= h; ++i) {
            acc[i] = static_cast<float>(acc[i] + phase[i] - binWidth * i);
            phase[i] = static_cast<float>(acc[i] * toPhase);
        }
        // The bins of one partial only add up to its level with the phase relations the
        // analysis saw, which separately accumulated phases lose at every onset. Each bin
        // therefore keeps its analysed phase offset from the magnitude peak it climbs to,
        // moved from the analysis frame's time to the output frame's, and carries on from
        // there at the next frame.
        int* peak = peak_.get();
        const float* analysed = previous_.get(); // this frame's analysis phases
        ClimbToPeaks(magnitude_.get(), h + 1, peak);
        const double shift = kTwoPi * (outPos_ - frameStart_) / n;
        for (int i = 0; i <= h; ++i) {
            const int p = peak[i];
            if (p == i) continue;
            const double locked = phase[p] + (analysed[i] - analysed[p]) + (p - i) * shift;
            phase[i] = static_cast<float>(std::remainder(locked, kTwoPi));
            acc[i] = static_cast<float>(phase[i] / toPhase);
        }
    }
    // A spectrum still in cartesian form goes back unchanged.
    if (polarPending_)
        polarPending_ = false;
    else
        FromPolar();
    Execute(true);

    // Overlap-add with the synthesis window aligned as the analysis window was.
    float* ring = outRing_.get();
    const float* data = data_.get();
    const float* s = synthesis_.get();
    for (int j = outPos_; j < n; ++j)
        ring[j] += data[j] * s[j - outPos_];
    for (int j = 0; j < outPos_; ++j)
        ring[j] += data[j] * s[j + n - outPos_];

    const int old = outPos_;
    outPos_ += outputHop_;
    if (outPos_ >= n) {
        outPos_ -= n;
        ready_ = true;
    }
    const int first = std::min(outputHop_, n - old);
    if (ready_) {
        std::memcpy(block, ring + old, sizeof(float) * first);
        std::memcpy(block + first, ring, sizeof(float) * (outputHop_ - first));
    }
    std::memset(ring + old, 0, sizeof(float) * first);
    std::memset(ring, 0, sizeof(float) * (outputHop_ - first));
    return ready_;
}

void Vocoder::Oscillate(float* block) {
    const int h = Half(), hop = outputHop_;
    const int bins = pitchRatio_ > 1.0f ? static_cast<int>(h / pitchRatio_) : h;
    if (!cosTable_) {
        // h cos(2 pi k / 32768), computed for one quarter and mirrored so that the table's
        // symmetries are exact.
        auto table = Cmaccel::AllocFloats(kTableSize);
        float* t = table.get();
        const int quarter = kTableSize / 4, halfTable = kTableSize / 2;
        t[0] = static_cast<float>(h);
        t[quarter] = t[3 * quarter] = 0.0f;
        t[halfTable] = static_cast<float>(-h);
        for (int k = 1; k < quarter; ++k) {
            const float v = static_cast<float>(h * std::cos(kTwoPi * k / kTableSize));
            t[k] = t[kTableSize - k] = v;
            t[halfTable - k] = t[halfTable + k] = -v;
        }
        oscPhase_ = Cmaccel::AllocFloats(h);
        oscLast_ = Cmaccel::AllocFloats(2 * static_cast<size_t>(h));
        oscBlock_ = Cmaccel::AllocFloats(hop);
        oscBank_ = Cmaccel::AllocFloats(5 * static_cast<size_t>(h));
        cosTable_ = std::move(table);
    }
    float* out = oscBlock_.get();
    std::memset(out, 0, sizeof(float) * hop);
    const float* magnitude = magnitude_.get();
    const float* frequency = phase_.get();
    float* oscPhase = oscPhase_.get();
    float* last = oscLast_.get();
    int* peak = peak_.get();

    // One partial spreads over the bins of its window's main lobe, each of which sees the same
    // true frequency. Their oscillators only add up to the partial's level while they stay in
    // phase, and separately integrated estimates drift apart at every onset (where each bin's
    // first estimates differ) until the bins cancel. So every bin follows the local magnitude
    // peak it climbs to: the bins of one peak share its phase and its increment, and their
    // amplitudes add.
    ClimbToPeaks(magnitude, bins, peak);

    // Each sounding peak becomes one oscillator of the bank: its start values and per-sample
    // steps go to the bank's arrays, and the values it reaches at the end of the hop are
    // stored at once (the bank reads only its own arrays).
    float* bankPhase = oscBank_.get();
    float* bankInc = bankPhase + h;
    float* bankIncStep = bankInc + h;
    float* bankAmp = bankIncStep + h;
    float* bankAmpStep = bankAmp + h;
    int count = 0;
    // A steady sine comes out at its own level whatever the window.
    const double ampScale = static_cast<double>(Size()) * normalisation_ / bankGain_;
    const double incScale = static_cast<double>(pitchRatio_) * kTableSize / rate_;
    for (int begin = 0, end = 0; begin < bins; begin = end) {
        const int p = peak[begin];
        double from = 0.0, to = 0.0;
        for (end = begin; end < bins && peak[end] == p; ++end) {
            const double amplitude = ampScale * magnitude[end];
            if (amplitude < kInaudible) continue; // adds nothing and keeps its last amplitude
            from += last[2 * end];
            to += amplitude;
        }
        if (to == 0.0) continue; // the peak's oscillator keeps its phase and last values
        const double increment = incScale * frequency[p];
        const double inc = last[2 * p + 1];
        const double dinc = (increment - inc) / hop;
        bankPhase[count] = oscPhase[p];
        bankInc[count] = static_cast<float>(inc);
        bankIncStep[count] = static_cast<float>(dinc);
        bankAmp[count] = static_cast<float>(from);
        bankAmpStep[count] = static_cast<float>((to - from) / hop);
        ++count;
        // The phase after the hop: the increments ramp linearly, so they sum to
        // hop x inc + dinc x hop (hop - 1) / 2.
        double ph = oscPhase[p] + hop * inc + dinc * (0.5 * hop * (hop - 1));
        ph -= std::floor(ph * (1.0 / kTableSize)) * kTableSize;
        if (ph >= kTableSize) ph -= kTableSize; // a phase a rounding below a whole turn
        // Every bin of the peak leaves the hop where the peak did, so a peak moving to a
        // neighbouring bin carries on without a jump.
        for (int i = begin; i < end; ++i) {
            const double amplitude = ampScale * magnitude[i];
            if (amplitude >= kInaudible) last[2 * i] = static_cast<float>(amplitude);
            last[2 * i + 1] = static_cast<float>(increment);
            oscPhase[i] = static_cast<float>(ph);
        }
    }
    Cmaccel::OscillatorBank bank;
    bank.table = cosTable_.get();
    bank.size = kTableSize;
    bank.phase = bankPhase;
    bank.increment = bankInc;
    bank.incrementStep = bankIncStep;
    bank.amplitude = bankAmp;
    bank.amplitudeStep = bankAmpStep;
    bank.count = count;
    Cmaccel::AddOscillators(bank, out, hop);
    std::memcpy(block, out, sizeof(float) * hop);
}

bool Vocoder::ModifySpectrum(float* block, const float* table, int kind) {
    if (!outRing_) return false;
    const int h = Half();
    if (polarPending_) {
        // Every change keeps the bin's phase, so it scales the complex bin by new magnitude /
        // old magnitude instead of going to polar form and back.
        ScaleBins(data_.get(), table, h, kind);
        return Synthesise(block);
    }
    float* m = magnitude_.get();
    switch (kind) {
    case Gate:
        for (int i = 0; i < h; ++i)
            m[i] = m[i] < table[i] ? 0.0f : m[i];
        break;
    case Multiply:
        Cmaccel::MulInPlace(table, m, h);
        break;
    case Subtract:
        Cmaccel::SubInPlace(table, m, h);
        Cmaccel::ThresholdLT(m, h, 0.0f);
        break;
    case Limit:
        for (int i = 0; i < h; ++i)
            m[i] = m[i] > table[i] ? table[i] : m[i];
        break;
    default:
        break;
    }
    return Synthesise(block);
}
