/*
 * Shifts sound between the two channels of a pair, in place, with a balance evaluated for each
 * frame. What one channel loses is added to the other, so the sum of the pair stays the same.
 */
#include "effects/audio/pan.h"

#include "effects/audio/framegraph.h"

BXPanEffect::BXPanEffect(std::wstring name, double start, double finish)
    : BXEffect(std::move(name), start, finish, false) {
    balance_ = AddParameter(std::make_unique<Param::ParameterNumber>(L"Balance", Param::UnitNone,
                                                                     -1, 1, 0, 0.01, 3, true));
}

int BXPanEffect::Process(float* buffer, int frames) {
    const int r = ReadInput(buffer, frames);
    if (r <= 0) return r;
    const int ch = channels_;
    // Pairs (0, 1), (4, 5), (6, 7) below the channel count rounded down to even.
    static constexpr int kPairs[3] = {0, 4, 6};
    // Two or four channels give one pair, six give two and eight give three; mono gives none and
    // leaves the input as read.
    const int even = ch & ~1;
    int pairs = 0;
    while (pairs < 3 && kPairs[pairs] + 1 < even)
        ++pairs;
    if (pairs == 0) return r;
    ForEachFrameOfGraph(*balance_, static_cast<double>(position_) / rate_, secondsPerFrame_, buffer,
                        r, ch, [&](float* p, float b) {
                            // A balance of 0.5 gives gl = 0.5 and gr = 1: the left keeps half, and
                            // the right gains the other half on top of its own signal.
                            const float gl = b < 0 ? 1.0f : 1.0f - b;
                            const float gr = b < 0 ? 1.0f + b : 1.0f;
                            for (int j = 0; j < pairs; ++j) {
                                float& l = p[kPairs[j]];
                                float& rr = p[kPairs[j] + 1];
                                const float left = l, right = rr;
                                l = right * (1.0f - gr) + left * gl;
                                rr = left * (1.0f - gl) + right * gr;
                            }
                        });
    return r;
}
