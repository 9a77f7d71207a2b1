#pragma once
// The thumbnail scanner pool: one pool thread and 8 scanner threads, all below normal priority,
// that decode the pictures video sections show in their timeline frames. Each section has one
// job: the layout it asked for last (ThumbnailParams) and a strip picture the scanners draw
// into, one thumbnail after another, marking the section after each so the window repaints.
//
// The UI thread asks (Request) on every paint, copies the strip made so far (DrawThumbnails)
// and drops the job when the section goes (Remove). None of these ever waits for a decode: a
// changed layout or a removal raises the job's generation, and a scanner publishes a thumbnail
// only under the job's lock and only while the generation it started with is still current,
// so a stale scan ends at its next check without drawing anything.
//
// Locks: the pool lock guards the job table; each job's lock guards its fields and its strip;
// order pool lock, then job lock. Scanners take only their job's lock.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "project/picturesection.h"

class QImage;

class VideoScannerPool {
public:
    static constexpr int ScannerCount = 8;
    // Opens a section's file for a scan (a copy of the section's decoder kind is passed).
    using Opener = std::function<Bvid::VideoFile*(const std::wstring& path, int& kind)>;

    // Starts the pool thread and the scanners. Without an opener files are opened with
    // OpenVideoFile.
    explicit VideoScannerPool(Opener opener = {});
    // Stops every thread (a scanner in the middle of a decode finishes that frame first) and
    // frees the jobs.
    ~VideoScannerPool();
    VideoScannerPool(const VideoScannerPool&) = delete;
    VideoScannerPool& operator=(const VideoScannerPool&) = delete;

    // The process-wide pool, created on first use.
    static VideoScannerPool& Instance();
    // The process-wide pool when it exists, else null.
    static VideoScannerPool* Existing() noexcept;

    // Adds or updates the section's job; a changed layout cancels the running scan and starts
    // over. Always wakes the pool. Never waits for a scanner.
    void Request(Section& section, const ThumbnailSource& source, const ThumbnailParams& params);
    // Copies the whole strip into the buffer at 0, 0, clipped; false when there is no strip.
    bool DrawThumbnails(const Section& section, uint32_t* pixels, int width, int height, int pitch);
    bool DrawThumbnails(const Section& section, QImage& bitmap);
    // Forgets the section's job. Once it returns no scanner touches the section again.
    void Remove(const Section& section);

    // ---- For tests and measurements ----
    struct JobState {
        bool exists = false;
        bool done = false;
        int stripWidth = 0; // 0 when there is no strip
        int stripHeight = 0;
    };
    [[nodiscard]] JobState State(const Section& section);
    [[nodiscard]] size_t JobCount();
    // Waits until every job is done; false after `timeoutMs`.
    bool WaitUntilDone(int timeoutMs);
    // Frames decoded since the pool started (every scanner).
    [[nodiscard]] int64_t FramesDecoded() const noexcept;

private:
    struct Job;
    class Scanner;
    class PoolThread;

    void Schedule();
    void Assign(Scanner& scanner, const std::shared_ptr<Job>& job);
    void Wake();

    Opener opener_;
    std::mutex lock_; // the pool lock
    std::map<const Section*, std::shared_ptr<Job>> jobs_;
    std::vector<std::unique_ptr<Scanner>> scanners_;
    std::unique_ptr<PoolThread> thread_;
    std::atomic<int64_t> framesDecoded_{0};
};

// Stops and frees the process-wide pool; the next Instance makes a new one. The main window
// calls it at exit.
void ShutdownVideoScannerPool();

// The media services picture sections use (video opener, thumbnail pool), for the engine's
// host to hand out. One for the process; safe on any thread.
class PictureServices;
[[nodiscard]] PictureServices& MediaPictureServices();
