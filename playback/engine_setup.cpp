/*
 * Supplies the picture pieces an engine host hands out, and loads the video writers' libraries in
 * the background. One function-local WritersAhead holds the lock, the thread and the loaded flag;
 * LoadVideoWritersAhead starts the thread under the lock, the thread sets the flag, and
 * VideoWritersLoaded reads it without locking.
 */
#include "playback/engine_setup.h"

#include "backends/media_register.h"
#include "backends/thumbnails.h"
#include "captions/captionsection.h"
#include "project/picturesection.h"
#include "videofx/videoeffect.h"

#include <atomic>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace {

// The load of the writers' libraries ahead of their first use; the thread is joined when the
// program ends.
struct WritersAhead {
    std::mutex lock;
    std::thread thread;
    std::atomic<bool> loaded{false};
    ~WritersAhead() {
        // Destroying a thread object that is still joinable would end the program through
        // std::terminate.
        if (thread.joinable()) thread.join();
    }
};

WritersAhead& Ahead() {
    static WritersAhead ahead;
    return ahead;
}

} // namespace

std::unique_ptr<Fx::EffectsInterface> EngineHost::CreateVideoEffectList() {
    return std::make_unique<VideoEffectsInterface>();
}

Bvid::VideoFile* EngineHost::CreateVideoWriter(const std::wstring& extension) {
    // The comparison is case-sensitive: L".mp4" gives null.
    if (extension == L".MP4") return NewMp4Writer();
    if (extension == L".WMV") return NewWmvWriter();
    return nullptr;
}

PictureServices* EngineHost::PictureMedia() {
    return &MediaPictureServices();
}

void LoadVideoWritersAhead() {
    WritersAhead& ahead = Ahead();
    const std::lock_guard hold(ahead.lock);
    // A finished thread stays joinable until it is joined, so later calls stop here instead of
    // assigning over it.
    if (ahead.thread.joinable() || ahead.loaded) return;
    ahead.thread = std::thread([&ahead] {
        ::pthread_setname_np(::pthread_self(), "writer libs");
        (void)LoadVideoWriterLibraries();
        ahead.loaded = true;
    });
}

bool VideoWritersLoaded() {
    return Ahead().loaded;
}

void InitialiseEngine() {
    InitialiseAudioEngine();
    InstallCaptionSections();
    InstallPictureSections();
}
