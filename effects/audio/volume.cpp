/*
 * Multiplies all channels of a frame by a percentage graph, in place. Process looks the graph up
 * by position on each call instead of keeping a pointer, so a parameter placed first in the list
 * takes effect at the next call.
 */
#include "effects/audio/volume.h"

#include "effects/audio/framegraph.h"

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
    // With an empty list the input passes through unscaled.
    if (!volume) return r;
    const int ch = channels_;
    ForEachFrameOfGraph(*volume, static_cast<double>(position_) / rate_, secondsPerFrame_, buffer,
                        r, ch, [ch](float* p, float gain) {
                            // The graph is in percent: 100 leaves the samples unchanged and 200
                            // doubles them.
                            const float v = gain * 0.01f;
                            for (int c = 0; c < ch; ++c)
                                p[c] *= v;
                        });
    return r;
}
