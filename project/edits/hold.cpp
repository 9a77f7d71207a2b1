#include "project/edits/hold.h"

#include <atomic>

namespace Edits {
namespace {
std::atomic<HoldProvider*> installed{nullptr};
} // namespace

void SetHoldProvider(HoldProvider* provider) noexcept {
    installed.store(provider, std::memory_order_release);
}

HoldProvider* CurrentHoldProvider() noexcept {
    return installed.load(std::memory_order_acquire);
}

Hold::Hold() : provider_(CurrentHoldProvider()) {
    if (provider_) provider_->Enter();
}

Hold::~Hold() {
    if (provider_) provider_->Leave();
}

} // namespace Edits
