#pragma once
// The first stage of a section's sample chain: it has no source, starts at 0 and reports the
// section's timeline length as it was when the stage was made; releasing the chain deletes it.
#include "streams/transform.h"

class ChainHead : public Bfx::Transform {
public:
    long double Start() override { return 0.0L; }
    long double Length() override { return length_; }
    void ReleaseChain() override { Release(); }

protected:
    explicit ChainHead(double lengthSeconds) : length_(lengthSeconds) {}

private:
    double length_;
};
