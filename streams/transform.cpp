/*
 * Passes stream questions up the source links, with zero answers where they end, and runs a worker
 * by two events. Kick sets start_, Execute wakes for Work and sets done_, and WaitDone waits for
 * that. The error flag, once raised, stays raised.
 */
#include "streams/transform.h"

namespace Bfx {

// Copies the format once; a later change upstream arrives only with another SetSource.
bool Transform::SetSource(Transform* source) {
    source_ = source;
    if (source) {
        property_ = source->Property();
        channels_ = source->Channels();
        rate_ = source->Rate();
    }
    return true;
}

void Transform::Rewind() {
    if (source_) source_->Rewind();
}

long double Transform::Position() {
    return source_ ? source_->Position() : 0.0L;
}
long double Transform::Start() {
    return source_ ? source_->Start() : 0.0L;
}
long double Transform::Length() {
    return source_ ? source_->Length() : 0.0L;
}

bool Transform::Seek(double) {
    return false;
}

int Transform::PassUp(Transform* stage, int flag) {
    if (stage == this) return 0;
    return source_ ? source_->PassUp(stage, flag) : 0;
}

void Transform::ReleaseChain() {
    // Detach first: the source's chain goes, then this stage, tail last.
    Transform* source = source_;
    source_ = nullptr;
    if (source) source->ReleaseChain();
    Release();
}

} // namespace Bfx

TransformBuffer::TransformBuffer(int channels) {
    AllocOrThrow(static_cast<size_t>(channels > 0 ? channels : 0) * kFramesPerChannel);
}

TransformThread::TransformThread() = default;

TransformThread::~TransformThread() {
    Stop();
}

bool TransformThread::Launch() noexcept {
    if (Started()) return true;
    try {
        Start();
        return true;
    } catch (...) {
        return false;
    }
}

void TransformThread::Kick() {
    if (!Launch()) {
        // A failed launch raises the same flag, so WaitDone returns instead of waiting for a
        // worker that does not exist.
        error_.store(true, std::memory_order_release);
        return;
    }
    start_.Set();
}

bool TransformThread::WaitDone() {
    // Checked before waiting, since an ended worker sets done_ no more and the wait could hang.
    if (Failed()) return false;
    done_.Wait();
    return !Failed();
}

void TransformThread::Execute() {
    while (!Terminated()) {
        start_.Wait();
        if (!Terminated()) {
            try {
                Work();
            } catch (...) {
                // Stored before done_ is set, so the woken owner's second check sees the failure.
                error_.store(true, std::memory_order_release);
                done_.Set();
                break;
            }
        }
        done_.Set();
    }
    Cleanup();
}
