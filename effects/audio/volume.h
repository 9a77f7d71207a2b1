#pragma once
// "Volume": every channel multiplied by the first parameter of the list ("Volume", 0..200 %).
// The playback reader puts a track's volume graph in that place to apply it.
#include "effects/bxeffect.h"

class BXVolumeEffect : public BXEffect {
public:
    BXVolumeEffect(std::wstring name, double start, double finish);

protected:
    int Process(float* buffer, int frames) override;
};
