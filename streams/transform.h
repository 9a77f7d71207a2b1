#pragma once
// Pull-model sample streams. Every stage of an audio chain (a file or speech reader at the
// head, then resamplers, channel maps, effects, mixers) is a Bfx::Transform that takes frames
// from its source and delivers changed frames to whoever reads it. Frames are interleaved
// 32-bit floats of Channels() channels, at most 8.
//
// A chain is built by the component that consumes it (with SetSource, head to tail), pulled by
// one thread at a time and released by its builder: ReleaseChain on the last stage releases
// every stage, the tail last. Stages are made with new and end in Release.
#include "audiofile/plugin/bap.h"
#include "platform/threads/threads.h"

#include <atomic>
#include <memory>

namespace Bfx {

class Transform {
public:
    Transform() = default;
    Transform(const Transform&) = delete;
    Transform& operator=(const Transform&) = delete;

    // The order of these operations is that of the stage interface the effects implement.
    virtual ~Transform() = default;
    // Deletes the stage.
    virtual void Release() { delete this; }
    // Stores the source (not owned); a non-null one hands down its property, channel count and
    // rate. True.
    virtual bool SetSource(Transform* source);
    virtual int Channels() { return channels_; }
    // An integer the chain hands down from its head (-1 when unset); stages only pass it on.
    virtual int Property() { return property_; }
    virtual int Rate() { return rate_; }
    // Rewind, Position, Start and Length forward to the source. A stage without a source that
    // does not supply its own answers as an empty stream: nothing to rewind, 0 seconds.
    virtual void Rewind();
    virtual long double Position();
    virtual long double Start();
    virtual long double Length();
    // Fills `buffer` with up to `frames` frames; returns how many. Fewer than asked: the source
    // has no more now (end of the stream); 0: nothing more; negative: failure, which consumers
    // treat as the end of the stream with an error.
    virtual int Read(float* buffer, int frames) = 0;
    // Moves the stream to `seconds`; false when the stage cannot.
    virtual bool Seek(double seconds);
    // Passes a request up the chain: 0 when `stage` is this one, otherwise the source's answer
    // (0 without a source).
    virtual int PassUp(Transform* stage, int flag);
    // Releases the source's chain, then this stage.
    virtual void ReleaseChain();

    [[nodiscard]] Transform* Source() const noexcept { return source_; }

protected:
    Transform* source_ = nullptr; // upstream stage, null at the head of a chain
    int property_ = -1;
    int channels_ = 2;
    int rate_ = 44100;
};

// Owners for code that keeps a stage or a whole chain in a scope.
struct ReleaseStage {
    void operator()(Transform* t) const noexcept { t->Release(); }
};
struct ReleaseWholeChain {
    void operator()(Transform* t) const noexcept { t->ReleaseChain(); }
};
using StagePtr = std::unique_ptr<Transform, ReleaseStage>;
using ChainPtr = std::unique_ptr<Transform, ReleaseWholeChain>;

} // namespace Bfx

// The fixed scratch buffer of the device pumps and the resampling stage: channels x 32768
// floats, zeroed, allocated once so that the pumps never allocate per block. Throws
// Berr::Exception(7) when the memory cannot be had.
class TransformBuffer : public Heap<float> {
public:
    static constexpr int kFramesPerChannel = 32768;
    explicit TransformBuffer(int channels);
};

// A worker that runs one unit of work per request. The owner writes the inputs, calls Kick,
// and later WaitDone, then reads the outputs: the two events order every access, so the data
// needs no lock. Several such threads kicked together run in parallel between Kick and
// WaitDone.
//
// If Work throws, the error flag is set, the waiting owner is released and the thread ends:
// every later WaitDone returns false at once. Cleanup runs on the worker when its loop ends.
//
// Kick, WaitDone, Failed and the destructor are called by the owning thread. The system
// thread starts at the first Kick or with Launch, after the object is fully built; a subclass
// whose Work or Cleanup touches its own members calls Stop() in its destructor.
class TransformThread : public Threads::Thread {
public:
    TransformThread();
    ~TransformThread() override;

    // Starts the system thread if it does not run yet; false when it cannot be made.
    bool Launch() noexcept;
    void Kick();
    // Waits for the unit of work started by the last Kick; false when the thread failed.
    bool WaitDone();
    [[nodiscard]] bool Failed() const noexcept { return error_.load(std::memory_order_acquire); }

protected:
    virtual void Work() = 0;
    virtual void Cleanup() {}

private:
    void Execute() final;
    void OnTerminate() final { start_.Set(); }

    Threads::AutoResetEvent start_;
    Threads::AutoResetEvent done_;
    // Release on the worker pairs with acquire in WaitDone/Failed: an owner that sees the flag
    // also sees that the worker has stopped touching its buffers.
    std::atomic<bool> error_{false};
};
