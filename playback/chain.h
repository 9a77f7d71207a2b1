#pragma once
// Adapters between sample streams (Bfx::Transform) and effect chains: the first stage that a
// chain is bound behind, answering from a Bfx::Transform, and the stream stage that reads the
// end of a chain. A reader builds: source transform -> TransformInput -> BuildChain ->
// ChainOutput, and reads ChainOutput like any other transform.
// Neither owns what it reads from; both are used by the one thread that reads the chain.
#include "effects/audioeffect.h"
#include "streams/transform.h"

class TransformInput : public AudioEffect {
public:
    explicit TransformInput(Bfx::Transform* source = nullptr);
    void SetTransform(Bfx::Transform* source) noexcept { source_ = source; }
    [[nodiscard]] Bfx::Transform* Transform() const noexcept { return source_; }

    [[nodiscard]] double Rate() override;
    [[nodiscard]] int Channels() override;
    [[nodiscard]] int Property() override;
    int Read(float* buffer, int frames) override;
    [[nodiscard]] int64_t Length() override;

private:
    Bfx::Transform* source_;
};

class ChainOutput : public Bfx::Transform {
public:
    explicit ChainOutput(AudioEffect* last = nullptr);
    void SetLast(AudioEffect* last);
    [[nodiscard]] AudioEffect* Last() const noexcept { return last_; }

    int Channels() override;
    int Property() override;
    int Rate() override;
    int Read(float* buffer, int frames) override;

private:
    AudioEffect* last_;
};
