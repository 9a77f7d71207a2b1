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
namespace Edits {

class HoldProvider {
public:
    virtual ~HoldProvider() = default;
    // Enter and leave the exclusive hold (nesting on the calling thread).
    virtual void Enter() = 0;
    virtual void Leave() noexcept = 0;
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

} // namespace Edits
