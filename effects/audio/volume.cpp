#include "effects/audio/volume.h"

#include <algorithm>

namespace {
constexpr int kChunk = 512; // frames whose gains are evaluated together
}

BXVolumeEffect::BXVolumeEffect(std::wstring name, double start, double finish)
    : BXEffect(std::move(name), start, finish, false) {
    AddParameter(std::make_unique<Param::ParameterNumber>(L"Volume", Param::UnitPercent, 0, 200,
                                                          100, 1, 1, true));
}

int BXVolumeEffect::Process(float* buffer, int frames) {
    const int r = ReadInput(buffer, frames);
    if (r <= 0) return r;
    // Whatever graph stands first in the list: the playback reader puts a track's volume
    // graph there.
    Param::Parameter* volume = GetParameter(0);
    if (!volume) return r;
    const int ch = channels_;
    float gains[kChunk];
    double t = static_cast<double>(position_) / rate_;
    for (int done = 0; done < r;) {
        const int k = std::min(kChunk, r - done);
        EvaluateBlock(*volume, t, secondsPerFrame_, k, gains);
        float* p = buffer + static_cast<size_t>(done) * ch;
        for (int i = 0; i < k; ++i) {
            const float v = gains[i] * 0.01f;
            for (int c = 0; c < ch; ++c)
                p[c] *= v;
            p += ch;
        }
        done += k;
        t += k * secondsPerFrame_;
    }
    return r;
}
