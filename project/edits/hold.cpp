/*
 * Passes model edits on to whichever provider is installed, through an atomic pointer that starts
 * null. A Hold brackets a change with Enter and Leave, the checks query the same provider, and
 * HoldFault ends the program unless a handler takes the report.
 */
#include "project/edits/hold.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace Edits {
namespace {
std::atomic<HoldProvider*> installed{nullptr};
std::atomic<HoldFaultHandler> faultHandler{nullptr};
} // namespace

void SetHoldProvider(HoldProvider* provider) noexcept {
    installed.store(provider, std::memory_order_release);
}

HoldProvider* CurrentHoldProvider() noexcept {
    return installed.load(std::memory_order_acquire);
}

// The provider is read once and kept, so Leave goes to the object that got Enter even if another
// is installed in between.
Hold::Hold() : provider_(CurrentHoldProvider()) {
    if (provider_) provider_->Enter();
}

Hold::~Hold() {
    if (provider_) provider_->Leave();
}

bool HoldMissing() noexcept {
    const HoldProvider* provider = CurrentHoldProvider();
    return provider && provider->Unguarded();
}

bool ReaderRegistered() noexcept {
    const HoldProvider* provider = CurrentHoldProvider();
    return provider && provider->ReaderRegistered();
}

void HoldFault(const char* what) {
    if (HoldFaultHandler handler = faultHandler.load(std::memory_order_acquire)) {
        handler(what);
        return;
    }
    std::fprintf(stderr, "%s changed the model outside its hold while a reader is registered\n",
                 what);
    std::abort();
}

HoldFaultHandler SetHoldFaultHandler(HoldFaultHandler handler) noexcept {
    return faultHandler.exchange(handler, std::memory_order_acq_rel);
}

} // namespace Edits
