#pragma once
// Helpers of the effect tests: a first stage over frames held in memory, a list to hang
// effects on, and readers that pull a whole chain.
#include "effects/audioeffect.h"
#include "effects/presets.h"
#include "project/tests/host_fixture.h"
#include "testsupport/support.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace fxtest {

// Delivers `samples` (interleaved) from a position; can be made to deliver short reads or to
// fail.
class MemoryInput : public AudioEffect {
public:
    MemoryInput(std::vector<float> samples, int channels, double rate)
        : AudioEffect(L"", 0, 0), samples_(std::move(samples)), channels_(channels), rate_(rate) {}

    double Rate() override { return rate_; }
    int Channels() override { return channels_; }
    int Property() override { return 7; }
    int64_t Length() override { return Frames(); }
    int Read(float* buffer, int frames) override {
        ++reads;
        if (failAfter >= 0 && reads > failAfter) return -3;
        int k = static_cast<int>(std::min<int64_t>(frames, Frames() - pos_));
        if (maxRead > 0) k = std::min(k, maxRead);
        if (k < 0) k = 0;
        std::copy(samples_.begin() + pos_ * channels_, samples_.begin() + (pos_ + k) * channels_,
                  buffer);
        pos_ += k;
        return k;
    }

    [[nodiscard]] int64_t Frames() const {
        return static_cast<int64_t>(samples_.size()) / channels_;
    }
    [[nodiscard]] int64_t Pos() const { return pos_; }
    void SeekFrame(int64_t f) { pos_ = f; }

    int maxRead = 0;    // > 0: no read delivers more than this
    int failAfter = -1; // >= 0: reads after this many fail with -3
    int reads = 0;

private:
    std::vector<float> samples_;
    int channels_;
    double rate_;
    int64_t pos_ = 0;
};

// Ramps make every frame tell its index: sample = (frame + 1) * 0.0001 * (channel + 1).
inline std::vector<float> Ramp(int64_t frames, int channels) {
    std::vector<float> v(static_cast<size_t>(frames * channels));
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            v[i * channels + c] = static_cast<float>((i + 1) * 0.0001 * (c + 1));
    return v;
}

inline std::vector<float> Sine(int64_t frames, int channels, double rate, double hz, double amp) {
    std::vector<float> v(static_cast<size_t>(frames * channels));
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            v[i * channels + c] =
                static_cast<float>(amp * std::sin(2 * std::numbers::pi * hz * i / rate));
    return v;
}

// Reads a stage to its end (or `limit` frames) in reads of `chunk` frames.
inline std::vector<float> ReadAll(AudioEffect& stage, int chunk = 1000, int64_t limit = -1) {
    std::vector<float> out;
    const int ch = stage.Channels();
    std::vector<float> buf(static_cast<size_t>(chunk) * ch);
    int64_t total = 0;
    for (;;) {
        int want = chunk;
        if (limit >= 0) want = static_cast<int>(std::min<int64_t>(chunk, limit - total));
        if (want <= 0) break;
        const int r = stage.Read(buf.data(), want);
        if (r <= 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<size_t>(r) * ch);
        total += r;
    }
    return out;
}

inline double Rms(const float* x, size_t n, int stride = 1) {
    double s = 0;
    size_t count = 0;
    for (size_t i = 0; i < n; i += stride, ++count)
        s += double(x[i]) * x[i];
    return count ? std::sqrt(s / count) : 0;
}

inline double Db(double v) {
    return 20 * std::log10(std::max(v, 1e-30));
}

// Sets a parameter to one constant value (its only point).
inline void SetConstant(Param::Parameter& p, double value) {
    p.SetVarying(false);
    p.Points().front().value = value;
    p.InvalidateCache();
}

inline void SetConstant(Fx::Effect& e, const std::wstring& name, double value) {
    SetConstant(*e.FindParameter(name), value);
}

using testsupport::TempDir;

// A private presets file for the test's duration: the test host hands out its path.
class PresetsFileScope {
public:
    explicit PresetsFileScope(TestHost& host) : file_(dir_ / "ClipmerePresets.xml") {
        host.presetsPath = file_.wstring();
    }
    [[nodiscard]] const std::filesystem::path& File() const { return file_; }
    [[nodiscard]] const TempDir& Dir() const { return dir_; }

private:
    TempDir dir_;
    std::filesystem::path file_;
};

} // namespace fxtest
