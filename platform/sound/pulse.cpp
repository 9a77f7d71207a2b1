/*
 * Lists sinks and sources, reads and sets their volume, and plays or records float streams through
 * the PulseAudio client library, which it loads at run time. The library is asynchronous. A
 * request is sent with the event loop locked, its callback on the event thread stores the answer
 * in a struct on the caller's stack and signals, and the caller sleeps until the operation ends.
 * The short queries borrow one cached connection, while a stream connects for itself and must be
 * opened before its other calls do anything. Recorded data moves in a fixed cycle: ask for the
 * next packet, read it, release it.
 */
#include "platform/sound/pulse.h"

#include "platform/base/text.h"
#include "platform/dl/dl.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace Sound::Pulse {

namespace {

// Open refuses more channels than this and GetMixFormat caps its answer to it, so a reported
// format can be passed straight back to Open.
constexpr unsigned kMaxChannels = 8;

// The client library is loaded on first use, not linked: a program that never talks to the
// server does not load it, and one that runs without it finds no server instead of failing
// to start. These pointers take the library's names in this namespace, so the calls below go
// through them.
#define CM_PULSE_FUNCTIONS(X)                                                                      \
    X(pa_channel_map_init_extend)                                                                  \
    X(pa_context_connect)                                                                          \
    X(pa_context_disconnect)                                                                       \
    X(pa_context_errno)                                                                            \
    X(pa_context_get_server_info)                                                                  \
    X(pa_context_get_sink_info_by_name)                                                            \
    X(pa_context_get_sink_info_list)                                                               \
    X(pa_context_get_source_info_by_name)                                                          \
    X(pa_context_get_source_info_list)                                                             \
    X(pa_context_get_state)                                                                        \
    X(pa_context_new)                                                                              \
    X(pa_context_set_sink_volume_by_name)                                                          \
    X(pa_context_set_source_volume_by_name)                                                        \
    X(pa_context_set_state_callback)                                                               \
    X(pa_context_unref)                                                                            \
    X(pa_cvolume_avg)                                                                              \
    X(pa_cvolume_set)                                                                              \
    X(pa_cvolume_valid)                                                                            \
    X(pa_frame_size)                                                                               \
    X(pa_operation_get_state)                                                                      \
    X(pa_operation_set_state_callback)                                                             \
    X(pa_operation_unref)                                                                          \
    X(pa_sample_spec_valid)                                                                        \
    X(pa_stream_connect_playback)                                                                  \
    X(pa_stream_connect_record)                                                                    \
    X(pa_stream_cork)                                                                              \
    X(pa_stream_disconnect)                                                                        \
    X(pa_stream_drop)                                                                              \
    X(pa_stream_flush)                                                                             \
    X(pa_stream_get_buffer_attr)                                                                   \
    X(pa_stream_get_state)                                                                         \
    X(pa_stream_new)                                                                               \
    X(pa_stream_peek)                                                                              \
    X(pa_stream_set_state_callback)                                                                \
    X(pa_stream_unref)                                                                             \
    X(pa_stream_writable_size)                                                                     \
    X(pa_stream_write)                                                                             \
    X(pa_sw_volume_from_dB)                                                                        \
    X(pa_sw_volume_to_dB)                                                                          \
    X(pa_threaded_mainloop_free)                                                                   \
    X(pa_threaded_mainloop_get_api)                                                                \
    X(pa_threaded_mainloop_lock)                                                                   \
    X(pa_threaded_mainloop_new)                                                                    \
    X(pa_threaded_mainloop_signal)                                                                 \
    X(pa_threaded_mainloop_start)                                                                  \
    X(pa_threaded_mainloop_stop)                                                                   \
    X(pa_threaded_mainloop_unlock)                                                                 \
    X(pa_threaded_mainloop_wait)                                                                   \
    X(pa_usec_to_bytes)

// The type is taken from the library's own header, where `::` names the real function and not the
// pointer being declared. A newly used pa_ function must be added to the list above, or its call
// would refer to the library's symbol directly and need linking. The pointers are null until Bound
// has run.
#define CM_DECLARE(name) decltype(&::name) name = nullptr;
CM_PULSE_FUNCTIONS(CM_DECLARE)
#undef CM_DECLARE

// Binds the library once; false when it cannot be loaded.
bool Bound() {
    // The static initialiser runs once even when several threads arrive together. Its result is
    // kept, so a failed load is not tried again in this process.
    static const bool bound = [] {
        Dl::Binding lib(L"libpulse.so.0");
#define CM_BIND(name) lib.Bind(name, #name);
        CM_PULSE_FUNCTIONS(CM_BIND)
#undef CM_BIND
        return lib.Complete();
    }();
    return bound;
}

// One connection to the server with its own event thread. Everything that touches the
// context or a stream runs with the loop's lock held; callbacks run on the event thread and
// only store results and signal.
class Connection {
public:
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { Disconnect(); }

    // Returns with the connection ready, or false at the first step that fails. A failure leaves
    // the pieces made so far in place for Disconnect or the destructor to release, so the early
    // returns need no cleanup of their own. Call it only on an object that is not connected, since
    // it overwrites both pointers.
    bool Connect() {
        if (!Bound()) return false;
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return false;
        ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Clipmere");
        if (!ctx_) return false;
        // Set before connecting, so that no state change goes by without a signal.
        pa_context_set_state_callback(ctx_, &Connection::OnState, this);
        // Never start a server of our own: no server means no devices.
        if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
        // The context is set up before the event thread starts, which is why the steps above need
        // no lock and everything below does.
        if (pa_threaded_mainloop_start(loop_) < 0) return false;
        Lock lock(*this);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            // The state is read under the lock, which the event thread also needs to change it. A
            // change therefore cannot fall between this check and the wait below, which gives up
            // the lock while it sleeps.
            pa_context_state_t s = pa_context_get_state(ctx_);
            if (s == PA_CONTEXT_READY) return true;
            if (!PA_CONTEXT_IS_GOOD(s) || std::chrono::steady_clock::now() > deadline) return false;
            pa_threaded_mainloop_wait(loop_);
        }
    }

    // Can be called repeatedly and on a half-made connection, because each pointer is tested and
    // then cleared. The caller must not hold the loop's lock: stopping waits for the event thread
    // to finish, and that thread may need the lock to do so.
    void Disconnect() noexcept {
        // Stopped first: once the event thread has ended no callback can run, so the context can
        // be taken apart without the lock.
        if (loop_) pa_threaded_mainloop_stop(loop_);
        if (ctx_) {
            // Disconnecting changes the context's state, which would call OnState again during
            // teardown.
            pa_context_set_state_callback(ctx_, nullptr, nullptr);
            pa_context_disconnect(ctx_);
            pa_context_unref(ctx_);
            ctx_ = nullptr;
        }
        // The loop goes last because the context was built on its API.
        if (loop_) {
            pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
        }
    }

    pa_threaded_mainloop* Loop() const noexcept { return loop_; }
    pa_context* Context() const noexcept { return ctx_; }
    // Wakes every waiter on this loop. The 0 means the event thread does not pause for the waiter
    // to take notice, so whatever the callback stores has to be complete before the signal.
    void Signal() noexcept { pa_threaded_mainloop_signal(loop_, 0); }

    // Holds the loop's lock for a scope. It keeps the raw loop pointer, so the connection must
    // already have a loop and must outlive the Lock. Functions here declare their shared_ptr
    // before the Lock so that the unlock comes first on return. Not for use in callbacks, which
    // run on the event thread with the lock already held.
    class Lock {
    public:
        explicit Lock(Connection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    // With the lock held: waits until the operation is done; false when it could not start
    // or was cancelled (the connection failed).
    bool Wait(pa_operation* op) {
        // Takes over the caller's reference to the operation. Null is accepted, so the result of a
        // request can be passed in unchecked.
        if (!op) return false;
        // A cancelled operation does not call its own result callback, so without this one the
        // loop below would not be woken when the connection fails.
        pa_operation_set_state_callback(
            op, [](pa_operation*, void* self) { static_cast<Connection*>(self)->Signal(); }, this);
        // The signal is shared by everything that uses this loop, so a wake-up may belong to
        // another request and the state is checked again. An operation that finished during an
        // earlier wait skips the loop.
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
            pa_threaded_mainloop_wait(loop_);
        const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
        pa_operation_unref(op);
        return done;
    }

private:
    static void OnState(pa_context*, void* self) { static_cast<Connection*>(self)->Signal(); }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* ctx_ = nullptr;
};

// The connection the short calls share (listing, formats, state, volume): made at the first
// call and kept while it stays connected, so that a dialog's few questions do not each wait
// for a connection of their own. It is made anew once it has failed (the server went away)
// or when the environment names another server. Null when no server answers.
std::shared_ptr<Connection> Shared() {
    static std::mutex lock;
    static std::string server;
    static std::shared_ptr<Connection> held;
    // Key for the server the environment points to. The newline after each value keeps the
    // positions apart: "a" in the first variable gives "a\n\n\n", in the second "\na\n\n". An
    // unset variable counts the same as an empty one.
    std::string wanted;
    for (const char* name : {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "XDG_RUNTIME_DIR"}) {
        const char* value = std::getenv(name);
        wanted += value ? value : "";
        wanted += '\n';
    }
    // Held while connecting too, so threads that arrive together share one new connection. This
    // lock is taken before the loop's lock, and callers take the loop's lock only after Shared has
    // returned.
    const std::lock_guard hold(lock);
    if (held && server == wanted) {
        // The block ends before the reset below, so the loop's lock is free again by the time the
        // old connection may be destroyed. A caller still using that connection keeps it alive
        // through its own shared_ptr.
        Connection::Lock loop(*held);
        if (pa_context_get_state(held->Context()) == PA_CONTEXT_READY) return held;
    }
    held.reset();
    auto made = std::make_shared<Connection>();
    // A failure is not remembered: `held` stays null and the next call tries again.
    if (!made->Connect()) return nullptr;
    server = std::move(wanted);
    held = made;
    return made;
}

// What the info callbacks collect about one sink or source.
struct EndpointInfo {
    bool found = false;
    std::string name;
    std::string description;
    std::string monitorSource; // sinks only
    bool isMonitor = false;    // sources only
    pa_sample_spec spec{};
    pa_cvolume volume{};
    bool unplugged = false;
};

// One template serves pa_sink_info and pa_source_info, which use the same names for these fields.
// Strings that may be null become empty, or the name in the case of the description.
template <class Info> void Fill(EndpointInfo& e, const Info* i) {
    e.found = true;
    e.name = i->name ? i->name : "";
    e.description = i->description ? i->description : e.name;
    e.spec = i->sample_spec;
    e.volume = i->volume;
    // Only a definite "no" counts as unplugged. A port of unknown availability, or an endpoint
    // without ports, is treated as present.
    e.unplugged = i->active_port && i->active_port->available == PA_PORT_AVAILABLE_NO;
}

struct ListState {
    Connection* conn;
    std::vector<EndpointInfo> items;
    bool failed = false;
};

// Called with eol 0 for each sink, then once more with a positive eol at the end of the list or a
// negative one on failure. Items received before a failure are kept, with the failure noted beside
// them.
void OnSinkList(pa_context*, const pa_sink_info* i, int eol, void* p) {
    auto* st = static_cast<ListState*>(p);
    if (eol < 0) st->failed = true;
    if (eol == 0 && i) {
        EndpointInfo e;
        Fill(e, i);
        e.monitorSource = i->monitor_source_name ? i->monitor_source_name : "";
        st->items.push_back(std::move(e));
    }
    st->conn->Signal();
}

void OnSourceList(pa_context*, const pa_source_info* i, int eol, void* p) {
    auto* st = static_cast<ListState*>(p);
    if (eol < 0) st->failed = true;
    if (eol == 0 && i) {
        EndpointInfo e;
        Fill(e, i);
        // A source that monitors no sink carries PA_INVALID_INDEX here; TakeEndpoints uses the
        // flag to leave monitors out of the capture list.
        e.isMonitor = i->monitor_of_sink != PA_INVALID_INDEX;
        st->items.push_back(std::move(e));
    }
    st->conn->Signal();
}

struct ServerState {
    Connection* conn;
    std::string defaultSink, defaultSource;
};

void OnServerInfo(pa_context*, const pa_server_info* i, void* p) {
    auto* st = static_cast<ServerState*>(p);
    if (i) {
        st->defaultSink = i->default_sink_name ? i->default_sink_name : "";
        st->defaultSource = i->default_source_name ? i->default_source_name : "";
    }
    st->conn->Signal();
}

// Looks one endpoint up by name (with the lock held). A name the server does not know
// leaves found false and still answers true.
bool Lookup(Connection& c, const std::string& id, Flow flow, EndpointInfo& out) {
    // The state lives on this stack frame, which is sound only because Wait does not return while
    // the operation is still running.
    ListState st{&c, {}, false};
    pa_operation* op =
        flow == Flow::Render
            ? pa_context_get_sink_info_by_name(c.Context(), id.c_str(), OnSinkList, &st)
            : pa_context_get_source_info_by_name(c.Context(), id.c_str(), OnSourceList, &st);
    // False here means the request did not complete, which GetState reports as Unknown and not as
    // Absent.
    if (!c.Wait(op)) return false;
    if (!st.items.empty()) out = st.items.front();
    // An unknown name ends the query with an error, which here means "absent".
    return !st.failed || pa_context_errno(c.Context()) == PA_ERR_NOENTITY;
}

struct SuccessState {
    Connection* conn;
    bool ok = false;
};

void OnSuccess(pa_context*, int success, void* p) {
    auto* st = static_cast<SuccessState*>(p);
    st->ok = success != 0;
    st->conn->Signal();
}

void OnStreamSuccess(pa_stream*, int success, void* p) {
    auto* st = static_cast<SuccessState*>(p);
    st->ok = success != 0;
    st->conn->Signal();
}

} // namespace

bool ServerAvailable() {
    return Shared() != nullptr;
}

namespace {

// The sink callback leaves isMonitor false, so the test filters sources only.
void TakeEndpoints(const ListState& st, std::vector<Endpoint>& out) {
    for (const auto& e : st.items) {
        if (e.isMonitor) continue;
        out.push_back({e.name, Text::FromUtf8(e.description)});
    }
}

// The server's defaults and the endpoints of the flows asked for.
struct Lists {
    bool answered = false; // the server's defaults came
    bool sourcesOk = false, sinksOk = false;
    std::string defaultSource, defaultSink;
    std::vector<Endpoint> sources, sinks;
};

// Asks for the server's defaults and for the sources, the sinks or both, all together: one wait
// for the server's answers. False without a server.
bool AskForLists(bool sources, bool sinks, Lists& out) {
    const auto shared = Shared();
    if (!shared) return false;
    Connection& c = *shared;
    Connection::Lock lock(c);
    // The requests all go out before the first wait, so the server can work on them together. Each
    // state struct must stay in place until its own operation has been waited for.
    ServerState server{&c, {}, {}};
    pa_operation* info = pa_context_get_server_info(c.Context(), OnServerInfo, &server);
    ListState sourceList{&c, {}, false}, sinkList{&c, {}, false};
    pa_operation* sourceOp =
        sources ? pa_context_get_source_info_list(c.Context(), OnSourceList, &sourceList) : nullptr;
    pa_operation* sinkOp =
        sinks ? pa_context_get_sink_info_list(c.Context(), OnSinkList, &sinkList) : nullptr;
    out.answered = c.Wait(info);
    // A flow that was not asked for has no operation and reports false. The waits do not depend on
    // each other's results, so each started operation is finished and released even if an earlier
    // one failed.
    out.sourcesOk = sources && c.Wait(sourceOp) && !sourceList.failed;
    out.sinksOk = sinks && c.Wait(sinkOp) && !sinkList.failed;
    out.defaultSource = server.defaultSource;
    out.defaultSink = server.defaultSink;
    TakeEndpoints(sourceList, out.sources);
    TakeEndpoints(sinkList, out.sinks);
    return true;
}

} // namespace

bool ListEndpoints(Flow flow, std::vector<Endpoint>& out, std::string& defaultId) {
    defaultId.clear();
    const bool render = flow == Flow::Render;
    Lists lists;
    if (!AskForLists(!render, render, lists) || !lists.answered) return false;
    const auto& listed = render ? lists.sinks : lists.sources;
    // Appends to what the caller already has. A partly received list is handed over too, and the
    // return value tells that it is incomplete.
    out.insert(out.end(), listed.begin(), listed.end());
    defaultId = render ? lists.defaultSink : lists.defaultSource;
    return render ? lists.sinksOk : lists.sourcesOk;
}

bool ListCaptureAndRender(std::vector<Endpoint>& capture, std::string& captureDefault,
                          std::vector<Endpoint>& render, std::string& renderDefault) {
    captureDefault.clear();
    renderDefault.clear();
    Lists lists;
    if (!AskForLists(true, true, lists) || !lists.answered) return false;
    capture.insert(capture.end(), lists.sources.begin(), lists.sources.end());
    captureDefault = lists.defaultSource;
    // Leaves before the sinks are copied, though they have been fetched, so that the result
    // matches two separate calls where the second is made only after the first succeeds.
    if (!lists.sourcesOk) return false;
    render.insert(render.end(), lists.sinks.begin(), lists.sinks.end());
    renderDefault = lists.defaultSink;
    return lists.sinksOk;
}

bool GetMixFormat(const std::string& id, Flow flow, unsigned& rate, unsigned& channels) {
    const auto shared = Shared();
    if (!shared) return false;
    Connection& c = *shared;
    Connection::Lock lock(c);
    EndpointInfo e;
    if (!Lookup(c, id, flow, e) || !e.found || !pa_sample_spec_valid(&e.spec)) return false;
    rate = e.spec.rate;
    channels = std::min<unsigned>(e.spec.channels, kMaxChannels);
    return true;
}

State GetState(const std::string& id, Flow flow) {
    const auto shared = Shared();
    if (!shared) return State::Unknown;
    Connection& c = *shared;
    Connection::Lock lock(c);
    EndpointInfo e;
    if (!Lookup(c, id, flow, e)) return State::Unknown;
    // Lookup succeeds for an unknown name and leaves found false, so a missing endpoint is told
    // apart from a server that did not answer.
    if (!e.found || e.unplugged) return State::Absent;
    return State::Active;
}

double MaxVolumeDb() {
    return pa_sw_volume_to_dB(PA_VOLUME_UI_MAX);
}

bool GetVolume(const std::string& id, Flow flow, double& levelDb) {
    const auto shared = Shared();
    if (!shared) return false;
    Connection& c = *shared;
    Connection::Lock lock(c);
    EndpointInfo e;
    if (!Lookup(c, id, flow, e) || !e.found || !pa_cvolume_valid(&e.volume)) return false;
    // A muted level reads as the bottom of the range rather than minus infinity.
    levelDb = std::max(kMinVolumeDb, pa_sw_volume_to_dB(pa_cvolume_avg(&e.volume)));
    return true;
}

bool SetVolume(const std::string& id, Flow flow, double levelDb) {
    // Written as a negated range test so that NaN, which fails every comparison, is refused as
    // well.
    if (!(levelDb >= kMinVolumeDb && levelDb <= MaxVolumeDb())) return false;
    const auto shared = Shared();
    if (!shared) return false;
    Connection& c = *shared;
    Connection::Lock lock(c);
    EndpointInfo e;
    // The lookup supplies the channel count that the new volume must have.
    if (!Lookup(c, id, flow, e) || !e.found || e.volume.channels == 0) return false;
    pa_cvolume v;
    // Gives every channel the same level, so a difference in balance between channels is lost. 0
    // dB becomes PA_VOLUME_NORM, the unchanged level.
    pa_cvolume_set(&v, e.volume.channels, pa_sw_volume_from_dB(levelDb));
    SuccessState st{&c};
    pa_operation* op =
        flow == Flow::Render
            ? pa_context_set_sink_volume_by_name(c.Context(), id.c_str(), &v, OnSuccess, &st)
            : pa_context_set_source_volume_by_name(c.Context(), id.c_str(), &v, OnSuccess, &st);
    return c.Wait(op) && st.ok;
}

// State of one stream. `packet` points into the library's memory and is valid only while `peeked`
// is true, that is, between a successful peek and its drop.
struct Stream::Impl {
    Connection conn;
    pa_stream* stream = nullptr;
    Flow flow = Flow::Render;
    size_t frameBytes = 0;
    std::vector<float> scratch; // playback frames between GetBuffer and ReleaseBuffer
    const void* packet = nullptr;
    size_t packetBytes = 0;
    bool peeked = false;

    static void OnStreamState(pa_stream*, void* self) { static_cast<Impl*>(self)->conn.Signal(); }

    // Needs the lock held and the stream's state callback set, since that callback's signal is
    // what ends the wait.
    bool WaitReady() {
        for (;;) {
            pa_stream_state_t s = pa_stream_get_state(stream);
            if (s == PA_STREAM_READY) return true;
            if (!PA_STREAM_IS_GOOD(s)) return false;
            pa_threaded_mainloop_wait(conn.Loop());
        }
    }

    bool Cork(bool pause) {
        // Checked before locking, because a closed stream has no loop to lock.
        if (!stream) return false;
        Connection::Lock lock(conn);
        SuccessState st{&conn};
        return conn.Wait(pa_stream_cork(stream, pause ? 1 : 0, OnStreamSuccess, &st)) && st.ok;
    }
};

Stream::Stream() : impl_(std::make_unique<Impl>()) {}
Stream::~Stream() {
    Close();
}

bool Stream::IsOpen() const noexcept {
    return impl_->stream != nullptr;
}

// Works on a closed or half-opened stream as well, which lets Open use it both to start afresh and
// to clean up after a failure.
void Stream::Close() noexcept {
    if (impl_->stream) {
        {
            // The inner scope gives the lock back before Disconnect, which would otherwise wait
            // for an event thread that is itself waiting for the lock.
            Connection::Lock lock(impl_->conn);
            if (impl_->peeked) pa_stream_drop(impl_->stream);
            pa_stream_set_state_callback(impl_->stream, nullptr, nullptr);
            pa_stream_disconnect(impl_->stream);
            pa_stream_unref(impl_->stream);
        }
        impl_->stream = nullptr;
    }
    impl_->conn.Disconnect();
    impl_->peeked = false;
    impl_->packet = nullptr;
    impl_->packetBytes = 0;
    bufferFrames_ = 0;
}

bool Stream::Open(const std::string& id, Flow flow, bool loopback, unsigned rate, unsigned channels,
                  unsigned bufferMs) {
    Close();
    if (rate == 0 || channels == 0 || channels > kMaxChannels) return false;
    // A failed open leaves neither a connection nor its event thread behind.
    if (!impl_->conn.Connect() || !OpenStream(id, flow, loopback, rate, channels, bufferMs)) {
        Close();
        return false;
    }
    return true;
}

bool Stream::OpenStream(const std::string& id, Flow flow, bool loopback, unsigned rate,
                        unsigned channels, unsigned bufferMs) {
    Impl& m = *impl_;
    Connection::Lock lock(m.conn);
    std::string target = id;
    // Recording a sink's output means recording its monitor source, so the sink is looked up
    // first. The stream is then a capture stream whatever `flow` says, and the playback calls
    // refuse it.
    if (loopback) {
        EndpointInfo sink;
        if (!Lookup(m.conn, id, Flow::Render, sink) || !sink.found || sink.monitorSource.empty())
            return false;
        target = sink.monitorSource;
    }
    // The cast cannot lose anything, as Open has limited the channels to 8.
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, static_cast<uint8_t>(channels)};
    pa_channel_map map;
    // Assigns speaker positions in WAVEEX order, which is the order the interleaved samples are
    // taken to be in.
    pa_channel_map_init_extend(&map, channels, PA_CHANNEL_MAP_WAVEEX);
    m.stream = pa_stream_new(m.conn.Context(), "Clipmere", &spec, &map);
    if (!m.stream) return false;
    pa_stream_set_state_callback(m.stream, &Impl::OnStreamState, &m);
    m.flow = loopback ? Flow::Capture : flow;
    m.frameBytes = pa_frame_size(&spec);
    // For 100 ms of stereo at 48000 Hz a frame is 8 bytes and this is 4800 frames, or 38400 bytes.
    // Playback then gets a minreq of 3840 bytes, which is 480 frames.
    const uint32_t bytes =
        static_cast<uint32_t>(pa_usec_to_bytes(uint64_t(bufferMs) * 1000u, &spec));
    pa_buffer_attr attr;
    // An all-ones value leaves the choice to the server. Only the fields that matter for the
    // direction are replaced below.
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    // ADJUST_LATENCY lets the server size its own buffering to ours, so that what we count
    // as queued is what stands between the pump and the ear.
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_START_CORKED | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
    int r;
    if (m.flow == Flow::Render) {
        attr.tlength = bytes;
        // Room is reported in steps of about a tenth of the buffer.
        attr.minreq = std::max<uint32_t>(bytes / 10, uint32_t(m.frameBytes));
        // Play as soon as anything is queued, and after an underrun as soon as data is
        // queued again: a late pump costs a gap, never the run.
        attr.prebuf = static_cast<uint32_t>(m.frameBytes);
        r = pa_stream_connect_playback(m.stream, target.c_str(), &attr, flags, nullptr, nullptr);
    } else {
        // Bounds the captured data the server holds for us; this is what BufferFrames reports for
        // a capture stream.
        attr.maxlength = bytes;
        // Packets of about 10 ms.
        attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10000, &spec));
        r = pa_stream_connect_record(m.stream, target.c_str(), &attr, flags);
    }
    // The lock stays held from creation to here, with only the waits letting the event thread in.
    if (r < 0 || !m.WaitReady()) {
        pa_stream_set_state_callback(m.stream, nullptr, nullptr);
        pa_stream_unref(m.stream);
        m.stream = nullptr;
        return false;
    }
    // The server may have adjusted the request, so the frame count comes from what it granted. The
    // requested size stands in when no attributes are returned.
    const pa_buffer_attr* got = pa_stream_get_buffer_attr(m.stream);
    const uint32_t ringBytes =
        m.flow == Flow::Render ? (got ? got->tlength : bytes) : (got ? got->maxlength : bytes);
    bufferFrames_ = static_cast<unsigned>(ringBytes / m.frameBytes);
    m.scratch.assign(size_t(bufferFrames_) * channels, 0.0f);
    // A buffer smaller than one frame counts as a failure. The stream still exists at this point,
    // and Open closes it.
    return bufferFrames_ > 0;
}

bool Stream::Start() {
    return impl_->Cork(false);
}
bool Stream::Stop() {
    return impl_->Cork(true);
}

// Discards data without changing whether the stream is running. A packet already announced is
// given up first, so GetPacket then fails until NextPacketFrames finds a new one.
bool Stream::Reset() {
    Impl& m = *impl_;
    if (!m.stream) return false;
    Connection::Lock lock(m.conn);
    if (m.peeked) {
        pa_stream_drop(m.stream);
        m.peeked = false;
    }
    SuccessState st{&m.conn};
    return m.conn.Wait(pa_stream_flush(m.stream, OnStreamSuccess, &st)) && st.ok;
}

long Stream::Padding() {
    Impl& m = *impl_;
    if (!m.stream || m.flow != Flow::Render) return -1;
    Connection::Lock lock(m.conn);
    // The library reports the room left, not the fill, so the fill is the difference. With a
    // buffer of 4800 frames of 8 bytes, 30720 writable bytes are 3840 free frames and the result
    // is 960.
    const size_t writable = pa_stream_writable_size(m.stream);
    if (writable == static_cast<size_t>(-1)) return -1;
    const long free = static_cast<long>(writable / m.frameBytes);
    // Clamped because a request for more than the buffer holds would give a negative number, which
    // callers read as failure.
    return std::max(0L, static_cast<long>(bufferFrames_) - free);
}

// Hands out our own scratch memory and not the library's, so no lock is needed and nothing is
// queued until ReleaseBuffer. Each call returns the same memory, still holding what was last
// written there.
float* Stream::GetBuffer(unsigned frames) {
    Impl& m = *impl_;
    if (!m.stream || m.flow != Flow::Render || frames > bufferFrames_) return nullptr;
    return m.scratch.data();
}

bool Stream::ReleaseBuffer(unsigned frames) {
    Impl& m = *impl_;
    if (!m.stream || m.flow != Flow::Render || frames > bufferFrames_) return false;
    if (frames == 0) return true;
    Connection::Lock lock(m.conn);
    // With no free callback given, the library copies the samples, so the scratch buffer can be
    // refilled as soon as this returns.
    return pa_stream_write(m.stream, m.scratch.data(), frames * m.frameBytes, nullptr, 0,
                           PA_SEEK_RELATIVE) == 0;
}

long Stream::NextPacketFrames() {
    Impl& m = *impl_;
    if (!m.stream || m.flow != Flow::Capture) return -1;
    Connection::Lock lock(m.conn);
    // A packet that was announced but not released is reported again without a new peek, so
    // repeated calls give the same answer.
    if (!m.peeked) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(m.stream, &data, &bytes) < 0) return -1;
        // Zero bytes means nothing is waiting, and there must be no drop for it. A null pointer
        // with a size is a gap in the recording, which does count as a packet and has to be
        // dropped like one.
        if (bytes == 0) return 0;
        m.peeked = true;
        m.packet = data;
        m.packetBytes = bytes;
    }
    // For stereo floats a packet of 3840 bytes is 480 frames.
    return static_cast<long>(m.packetBytes / m.frameBytes);
}

// Only reads what NextPacketFrames stored, so it needs no lock and fails if that call has not
// found a packet. For a gap `data` is null and `frames` tells how much silence to put in.
bool Stream::GetPacket(const float*& data, unsigned& frames, bool& silent) {
    Impl& m = *impl_;
    if (!m.peeked) return false;
    data = static_cast<const float*>(m.packet);
    frames = static_cast<unsigned>(m.packetBytes / m.frameBytes);
    silent = m.packet == nullptr;
    return true;
}

bool Stream::ReleasePacket() {
    Impl& m = *impl_;
    if (!m.stream || !m.peeked) return false;
    Connection::Lock lock(m.conn);
    // Cleared before the drop and whatever its result, so the same packet is not dropped twice,
    // here or in Close.
    m.peeked = false;
    m.packet = nullptr;
    m.packetBytes = 0;
    return pa_stream_drop(m.stream) == 0;
}

} // namespace Sound::Pulse
