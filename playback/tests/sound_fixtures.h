#pragma once
// Shared pieces of the sound device tests: a private ALSA configuration whose "default" plays
// into a file and records from one, and small sample sources with known contents.
#include "streams/transform.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace soundtest {

namespace fs = std::filesystem;

inline std::vector<unsigned char> ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// "default": plays into out.raw and records from in.raw (through the null device);
// "nul": the null device; "speakers": a second described output.
class AlsaFixture : public ::testing::Test {
protected:
    void SetUp() override {
        out_ = dir_ / "out.raw";
        in_ = dir_ / "in.raw";
        std::ofstream(in_, std::ios::binary);
        std::ofstream conf(dir_ / "asound.conf");
        conf << "pcm.!default { type file slave.pcm \"nul\" file \"" << out_.string()
             << "\" infile \"" << in_.string()
             << "\" format \"raw\" hint { show on description \"Test sink\" } }\n"
             << "pcm.nul { type null hint { show on description \"Null device\" } }\n"
             << "pcm.speakers { type null hint { show on description \"Speakers\" } }\n";
        conf.close();
        alsaConfig_.emplace("ALSA_CONFIG_PATH", (dir_ / "asound.conf").string());
    }
    void TearDown() override { alsaConfig_.reset(); }

    testsupport::TempDir temp_{"cmplay"};
    fs::path dir_ = temp_.Path(), out_, in_;
    std::optional<testsupport::ScopedEnv> alsaConfig_;
};

// Frames of a fixed pattern: sample c of frame i is Value(i, c); `length` frames, then the
// stream ends. Can be told to fail.
class PatternSource : public Bfx::Transform {
public:
    PatternSource(int channels, int rate, long length) : length_(length) {
        channels_ = channels;
        rate_ = rate;
    }
    static float Value(long frame, int channel) {
        return float(((frame * 7 + channel * 1001) % 2001) - 1000) / 1024.0f;
    }
    int Read(float* buffer, int frames) override {
        if (fail_) return -1;
        int n = 0;
        for (; n < frames && pos_ < length_; ++n, ++pos_)
            for (int c = 0; c < channels_; ++c)
                buffer[n * channels_ + c] = Value(pos_, c);
        return n;
    }
    void Rewind() override { pos_ = 0; }
    long pos_ = 0;
    long length_;
    bool fail_ = false;
};

// An endless sine of `amp` at `freq` Hz on every channel.
class SineSource : public Bfx::Transform {
public:
    SineSource(int channels, int rate, double freq, double amp) : freq_(freq), amp_(amp) {
        channels_ = channels;
        rate_ = rate;
    }
    int Read(float* buffer, int frames) override {
        for (int n = 0; n < frames; ++n, ++pos_) {
            const float v =
                float(amp_ * std::sin(2 * std::numbers::pi * freq_ * double(pos_) / rate_));
            for (int c = 0; c < channels_; ++c)
                buffer[n * channels_ + c] = v;
        }
        return frames;
    }
    long pos_ = 0;
    double freq_, amp_;
};

} // namespace soundtest
