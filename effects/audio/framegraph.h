#pragma once
// The loop of effects that scale each frame by a graph: the graph's values are evaluated for a
// block of frames at a time, then handed out frame by frame.
#include "effects/bxeffect.h"

#include <algorithm>
#include <cstddef>

// Calls apply(frame, value) for each of the `frames` interleaved frames of `buffer` (`channels`
// samples each) with the graph's value at the frame's time: `t0` seconds for the first frame,
// `step` seconds more for each next one.
template <class Apply>
void ForEachFrameOfGraph(Param::Parameter& graph, double t0, double step, float* buffer, int frames,
                         int channels, Apply apply) {
    constexpr int kChunk = 512; // frames whose values are evaluated together
    float values[kChunk];
    double t = t0;
    for (int done = 0; done < frames;) {
        const int k = std::min(kChunk, frames - done);
        EvaluateBlock(graph, t, step, k, values);
        float* p = buffer + static_cast<size_t>(done) * channels;
        for (int i = 0; i < k; ++i) {
            apply(p, values[i]);
            p += channels;
        }
        done += k;
        t += k * step;
    }
}
