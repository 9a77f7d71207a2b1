#pragma once
// Endpoint-style sound devices over the PulseAudio client API (also served by PipeWire):
// output endpoints are sinks, input endpoints are sources, and every sink can be recorded
// through its monitor source ("loopback"). Streams carry 32-bit float samples at the
// endpoint's own rate and channel count (its mix format), so the server neither resamples nor
// remixes; the engine resamples where the caller's rate differs. Every call returns at once.
//
// Endpoint IDs are the server's sink and source names. The short calls (listing, formats,
// volume, state) share one connection, kept while it stays connected; an open stream keeps its
// own.
#include <memory>
#include <string>
#include <vector>

namespace Sound::Pulse {

enum class Flow { Render, Capture };

struct Endpoint {
    std::string id;    // sink or source name
    std::wstring name; // the server's description
};

// True when a sound server answers (for callers and tests that need one).
bool ServerAvailable();

// Lists the sinks (Render) or the sources that are not monitors (Capture), in the server's
// order, and the name of the default endpoint of that flow (empty when there is none).
// False when no server answers or a query fails; entries listed before a failure stay.
bool ListEndpoints(Flow flow, std::vector<Endpoint>& out, std::string& defaultId);
// Both flows with one wait for the server: what ListEndpoints(Capture) then, when it succeeded,
// ListEndpoints(Render) give. False when either fails; `render` is filled only when the capture
// list succeeded.
bool ListCaptureAndRender(std::vector<Endpoint>& capture, std::string& captureDefault,
                          std::vector<Endpoint>& render, std::string& renderDefault);

// The endpoint's own rate and channel count (channels capped at 8). For a loopback the
// endpoint is a sink and the answer is its monitor's format.
bool GetMixFormat(const std::string& id, Flow flow, unsigned& rate, unsigned& channels);

enum class State { Active = 0, Absent = 1, Disabled = 2, Unknown = 3 };
// Active when the endpoint exists and its port is not unplugged; Absent when the server no
// longer knows it or its active port reports unplugged; Unknown when the server does not
// answer.
State GetState(const std::string& id, Flow flow);

// Endpoint volume in dB (the average over its channels). The range reported is
// kMinVolumeDb to kMaxVolumeDb; SetVolume refuses levels outside it.
inline constexpr double kMinVolumeDb = -96.0;
double MaxVolumeDb();
bool GetVolume(const std::string& id, Flow flow, double& levelDb);
bool SetVolume(const std::string& id, Flow flow, double levelDb);

// One open stream of 32-bit float frames. Playback streams take frames through
// GetBuffer/ReleaseBuffer; capture streams hand out packets through
// NextPacketFrames/GetPacket/ReleasePacket. One thread at a time uses a stream.
class Stream {
public:
    Stream();
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Opens a stream on the endpoint at the given format with a buffer of about bufferMs.
    // A loopback capture records the monitor of the sink named by id. The stream starts
    // paused.
    bool Open(const std::string& id, Flow flow, bool loopback, unsigned rate, unsigned channels,
              unsigned bufferMs);
    void Close() noexcept;
    [[nodiscard]] bool IsOpen() const noexcept;

    [[nodiscard]] unsigned BufferFrames() const noexcept { return bufferFrames_; }

    bool Start();
    bool Stop();
    // Drops whatever is queued (playback) or captured (capture).
    bool Reset();

    // Playback: frames queued and not yet played (the buffer's fill); negative on failure.
    long Padding();
    // Playback: a buffer for `frames` frames (at most BufferFrames()), valid until
    // ReleaseBuffer, which queues the first `frames` frames of it.
    float* GetBuffer(unsigned frames);
    bool ReleaseBuffer(unsigned frames);

    // Capture: frames in the next packet (0 when none); negative on failure.
    long NextPacketFrames();
    // Capture: the packet NextPacketFrames announced; silent when the server reported a
    // gap (its data is then null). Valid until ReleasePacket.
    bool GetPacket(const float*& data, unsigned& frames, bool& silent);
    bool ReleasePacket();

private:
    bool OpenStream(const std::string& id, Flow flow, bool loopback, unsigned rate,
                    unsigned channels, unsigned bufferMs);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    unsigned bufferFrames_ = 0;
};

} // namespace Sound::Pulse
