#pragma once
// The engine's exclusive hold over the model, as the edits below the engine reach it.
//
// Playback's reader threads walk track section lists and read sections, effects and graph
// points while a run plays; every change of the track list, of a track's section list, of a
// section's place, range, routing or effects and of the selection happens inside the engine's
// edit hold (playback/modelaccess.h), which the engine installs here as the HoldProvider. The
// point lists of parameters have their own lock (project/parameter.h), which point edits take
// inside the hold. Without a provider (tools and tests without playback) a hold does nothing.
//
// Holds nest on their thread. UI thread only.
//
// The rule is checked: in checking builds (debug and sanitizer builds, and every build with its
// tests, whose generated clipmere_holdchecks.h defines CLIPMERE_CHECK_HOLDS)
// every mutator of the model (a track's section list, name, volume and mute; a section's place,
// range, routing and mute; the selection; the solo track) asks CLIPMERE_REQUIRE_HOLD
// whether it runs inside the hold while a reader is registered, and a change outside it stops
// the program with the mutator's name (HoldFault). Objects outside the model (a section in no
// track, a track out of the track list) change freely. A parameter's point writer asks
// CLIPMERE_REQUIRE_POINT_LOCK whether its caller holds the parameter's lock, which the fields
// of the point it hands out are written under. Release builds without tests compile the
// checks out.
#include "clipmere_holdchecks.h"

#if !defined(NDEBUG) || defined(CLIPMERE_CHECK_HOLDS)
#define CLIPMERE_HOLD_CHECKS 1
#endif

namespace Edits {

class HoldProvider {
public:
    virtual ~HoldProvider() = default;
    // Enter and leave the exclusive hold (nesting on the calling thread).
    virtual void Enter() = 0;
    virtual void Leave() noexcept = 0;
    // Whether a reader is registered (a run plays) while the calling thread holds no edit hold:
    // a change of the model now would race the readers. Cheap; asked by the checks only.
    [[nodiscard]] virtual bool Unguarded() const noexcept { return false; }
    // Whether a reader is registered (from any thread's view). Asked by the checks only.
    [[nodiscard]] virtual bool ReaderRegistered() const noexcept { return false; }
};

// Installs the provider (not owned; null: holds do nothing). Called once by the engine at start.
void SetHoldProvider(HoldProvider* provider) noexcept;
[[nodiscard]] HoldProvider* CurrentHoldProvider() noexcept;

// One edit's hold: every operation of project/edits takes one around its change.
class Hold {
public:
    Hold();
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    HoldProvider* provider_;
};

// ---- The checks ----

// Whether checking builds compiled the checks into the model (tests of the checks skip
// otherwise).
[[nodiscard]] constexpr bool HoldChecksCompiled() noexcept {
#ifdef CLIPMERE_HOLD_CHECKS
    return true;
#else
    return false;
#endif
}
// Whether the installed provider reports an unguarded change (false without a provider).
[[nodiscard]] bool HoldMissing() noexcept;
// Whether the installed provider reports a registered reader.
[[nodiscard]] bool ReaderRegistered() noexcept;
// A change of the model outside the hold: the handler is told (tests), or without one the
// fault is printed with `what` on standard error and the program aborts.
void HoldFault(const char* what);
// Replaces the fault's handler (null: print and abort); returns the previous one.
using HoldFaultHandler = void (*)(const char* what);
HoldFaultHandler SetHoldFaultHandler(HoldFaultHandler handler) noexcept;

} // namespace Edits

// In a mutator: `inModel` says whether the changed object is part of the model readers walk
// (evaluated only when the hold is missing).
#ifdef CLIPMERE_HOLD_CHECKS
#define CLIPMERE_REQUIRE_HOLD(inModel, what)                                                       \
    do {                                                                                           \
        if (::Edits::HoldMissing() && (inModel)) ::Edits::HoldFault(what);                         \
    } while (0)
#else
#define CLIPMERE_REQUIRE_HOLD(inModel, what) ((void)0)
#endif

// In a point writer of a parameter: while a reader is registered, the caller holds `lock` (the
// parameter's own lock), so that every field it writes into the point is written under it.
#ifdef CLIPMERE_HOLD_CHECKS
#define CLIPMERE_REQUIRE_POINT_LOCK(lock, what)                                                    \
    do {                                                                                           \
        if (::Edits::ReaderRegistered() && !(lock).HeldHere()) ::Edits::HoldFault(what);           \
    } while (0)
#else
#define CLIPMERE_REQUIRE_POINT_LOCK(lock, what) ((void)0)
#endif
