#pragma once
// Short-time Fourier tools for the spectral audio effects. Fourier wraps the real FFT with an
// analysis window; Vocoder analyses one channel frame by frame into magnitudes and phases (or
// magnitudes and true frequencies), lets the caller change the spectrum, and resynthesises by
// windowed overlap-add, by a phase vocoder when the output hop differs from the input hop, or
// by an oscillator bank for pitch shifting. The phase vocoder and the bank keep the bins around
// each magnitude peak in the phase relation of one partial, so a tone keeps its level. One object
// per channel, used by one thread.
#include "platform/cmaccel/fft.h"
#include "platform/cmaccel/memory.h"

#include <memory>

class Fourier {
public:
    enum WindowKind { Rectangular = 0, Hann = 1, Bartlett = 2, Kaiser = 3 };

    // order 0 leaves the object without a transform until SetOrder.
    explicit Fourier(int order = 0);
    virtual ~Fourier();
    Fourier(const Fourier&) = delete;
    Fourier& operator=(const Fourier&) = delete;

    // Frames of N = 2^order samples. Order 0 or the current order changes nothing. Throws
    // std::bad_alloc when the transform cannot be made (an order beyond 1..24 included).
    void SetOrder(int order);
    // Hann (the default), Bartlett, Kaiser (beta 7); any other kind is rectangular. The table
    // is rebuilt when one exists.
    void SetWindow(int kind);
    // In place on Data(): forward (results divided by N) or inverse (unscaled).
    void Execute(bool inverse);
    // Data() <-> Magnitude() and Phase(), bins 0 .. h.
    void ToPolar() noexcept;
    void FromPolar() noexcept;
    // Frees every buffer and the transform.
    void Free() noexcept;

    [[nodiscard]] int Order() const noexcept { return order_; }
    [[nodiscard]] int Half() const noexcept { return half_; }     // h = N / 2
    [[nodiscard]] int Size() const noexcept { return 2 * half_; } // N
    [[nodiscard]] int WindowType() const noexcept { return windowKind_; }
    // The window table (N values) and 1 / its sum (1 before any table exists).
    [[nodiscard]] const float* Window() const noexcept { return window_.get(); }
    [[nodiscard]] float Normalisation() const noexcept { return normalisation_; }
    // N + 2 floats: a real frame, or after the forward transform h + 1 interleaved complex bins.
    [[nodiscard]] float* Data() noexcept { return data_.get(); }
    // The polar form of the spectrum; a vocoder that has so far kept its analysed spectrum
    // in Data() converts it on first request.
    [[nodiscard]] float* Magnitude() noexcept {
        SyncPolar();
        return magnitude_.get();
    }
    [[nodiscard]] float* Phase() noexcept {
        SyncPolar();
        return phase_.get();
    }

protected:
    int order_ = 0;
    int half_ = 0;
    int capacity_ = 0; // the largest h the buffers hold
    int windowKind_ = Hann;
    float normalisation_ = 1.0f;
    std::unique_ptr<Cmaccel::RealFft> fft_;
    Cmaccel::FloatArray window_;
    Cmaccel::FloatArray data_;
    Cmaccel::FloatArray magnitude_;
    Cmaccel::FloatArray phase_;
    // The spectrum in Data() has not been converted to Magnitude() and Phase() yet.
    bool polarPending_ = false;

    void SyncPolar() noexcept {
        if (polarPending_) ToPolar();
    }

private:
    void BuildWindow();
};

class Vocoder : public Fourier {
public:
    // Spectral changes of ModifySpectrum.
    enum Modify { Gate = 1, Multiply = 2, Subtract = 3, Limit = 4 };

    Vocoder() = default;
    ~Vocoder() override = default;

    // Frames of 2^order, an input hop of N / overlaps and an output hop of input hop x ratio
    // (both kept within 1 .. N), frequencies expressed per `rate` (1: cycles per sample).
    // Reallocates every buffer and restarts the rings. Throws std::bad_alloc when the
    // transform cannot be made.
    void Setup(int order, int overlaps, float ratio, int rate);
    // Clears the rings between unrelated signals; phases and oscillators are kept.
    void Reset() noexcept;
    // Takes InputHop() samples and leaves their frame's spectrum in Magnitude() and Phase()
    // (the phase holds each bin's true frequency when the hops differ or the oscillator bank
    // is on). With equal hops and no bank the polar form is only made when asked for: a
    // spectrum that is resynthesised unchanged, or changed by ModifySpectrum, never takes
    // the round trip through it.
    void Analyse(const float* samples);
    // Writes OutputHop() samples into `block` and returns true, or returns false while the
    // output ring is still filling (the first N / output hop - 1 calls).
    bool Synthesise(float* block);
    // Changes magnitudes of bins 0 .. h - 1 by `table` (h values), then Synthesise.
    bool ModifySpectrum(float* block, const float* table, int kind);

    // Pitch shifting by an oscillator bank: the pitch effect sets the ratio and switches the
    // bank on.
    void SetPitchRatio(float ratio) noexcept { pitchRatio_ = ratio; }
    void SetOscillatorMode(bool on) noexcept { oscillatorMode_ = on; }
    [[nodiscard]] float PitchRatio() const noexcept { return pitchRatio_; }
    [[nodiscard]] bool OscillatorMode() const noexcept { return oscillatorMode_; }

    [[nodiscard]] int InputHop() const noexcept { return inputHop_; }
    [[nodiscard]] int OutputHop() const noexcept { return outputHop_; }
    [[nodiscard]] int Rate() const noexcept { return rate_; }
    [[nodiscard]] const float* AnalysisWindow() const noexcept { return analysis_.get(); }
    [[nodiscard]] const float* SynthesisWindow() const noexcept { return synthesis_.get(); }

    static constexpr int kTableSize = 32768; // entries of the oscillator bank's cosine table

private:
    void FrequencyAnalysis() noexcept;
    void Oscillate(float* block);
    void FreeVocoder() noexcept;

    Cmaccel::FloatArray inRing_, outRing_;
    int inPos_ = 0, outPos_ = 0;
    int inputHop_ = 0, outputHop_ = 0;
    int rate_ = 1;
    Cmaccel::FloatArray analysis_, synthesis_;
    Cmaccel::FloatArray previous_, accumulated_; // h + 1 each
    std::unique_ptr<int[]> peak_;                // h + 1: the magnitude peak each bin follows
    int frameStart_ = 0;                         // ring position of the last frame's start
    // Oscillator bank, allocated on first use.
    Cmaccel::FloatArray cosTable_; // kTableSize values of h cos(2 pi k / kTableSize)
    Cmaccel::FloatArray oscPhase_; // h table positions
    Cmaccel::FloatArray oscLast_;  // h pairs: last amplitude, last increment
    Cmaccel::FloatArray oscBlock_; // output hop samples
    Cmaccel::FloatArray oscBank_;  // 5 x h: the sounding peaks' oscillators of one hop
    float pitchRatio_ = 0.0f;
    double bankGain_ = 1.0; // the bank's level for a sine of level 1, divided out
    bool ready_ = false;
    bool oscillatorMode_ = false;
};
