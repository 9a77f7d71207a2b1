#pragma once
// "Pan": moves part of one channel of each pair (0, 1), (4, 5), (6, 7) into the other by
// "Balance" (-1 .. 1). Mono is unchanged; channels 2 and 3 are never touched.
#include "effects/bxeffect.h"

class BXPanEffect : public BXEffect {
public:
    BXPanEffect(std::wstring name, double start, double finish);

protected:
    int Process(float* buffer, int frames) override;

private:
    Param::Parameter* balance_;
};
