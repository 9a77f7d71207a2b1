/*
 * Decodes video pictures on background threads and gathers them into one strip picture per
 * section, which painting then copies from. Request files or updates a job and wakes the pool
 * thread. Its Schedule pairs waiting jobs with idle scanners, and Assign prepares the strip and
 * passes the job over with Give. The scanner decodes without holding a lock, takes the job's lock
 * to draw each picture, marks the job done, reports itself idle and wakes the pool thread again,
 * so waiting jobs get their turn. MediaServices at the end connects picture sections to the
 * process-wide pool.
 */
#include "backends/thumbnails.h"

#include "audiofile/video.h"
#include "backends/pixmap.h"
#include "backends/videoopener.h"
#include "platform/threads/threads.h"
#include "project/ticks.h"

#include <QImage>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

constexpr uint32_t StripBlack = 0xff000000;
constexpr uint32_t UndecodedRed = 0xff600000;
// A single-frame thumbnail of a section that starts at the file's start shows the picture a
// little in, past a black first frame.
constexpr Ticks SingleFrameOffset = 1'000'000;

// Guards only the pointer below, not the pool behind it; a reference from Instance is valid until
// ShutdownVideoScannerPool takes the pool away.
std::mutex instanceLock;
std::unique_ptr<VideoScannerPool> instance;

} // namespace

// Shared between the job table and the scanner at work on it, so Remove can drop the table's entry
// while a scan is still running and the scanner's copy keeps the lock and strip alive.
struct VideoScannerPool::Job {
    // Null once Remove has run; a scanner may use it only after finding its generation current
    // under the lock.
    Section* section = nullptr;
    // Guards every field below except the generation's reads.
    std::mutex lock;
    ThumbnailParams params;
    ThumbnailSource source;
    // Raised on a changed layout and on removal: a scan of an older generation draws nothing.
    std::atomic<uint64_t> generation{0};
    // Also set when nothing could be drawn (no reader, bad size, no memory), so such a job is not
    // tried again until its layout changes.
    bool done = false;
    // Index into scanners_, or -1 while no scanner works on the current generation.
    int scanner = -1;
    std::unique_ptr<CMap> strip;
};

// One scanner: waits for work, scans one job generation, waits again.
class VideoScannerPool::Scanner : public Threads::Thread {
public:
    explicit Scanner(VideoScannerPool& pool) : pool_(pool) {
        SetPriority(Threads::ThreadPriority::Lower);
    }
    // Stops here, while the members Execute uses still exist and OnTerminate still reaches this
    // class; in the base destructor both would be gone.
    ~Scanner() override { Stop(); }

    // The pool thread hands over a job while the scanner is idle.
    void Give(std::shared_ptr<Job> job, uint64_t generation, const ThumbnailParams& params,
              const ThumbnailSource& source) {
        {
            std::lock_guard hold(workLock_);
            job_ = std::move(job);
            generation_ = generation;
            params_ = params;
            source_ = source;
        }
        // Reset before the scanner is woken: the other way round, a short scan could finish and
        // set idle_ first, and this reset would then leave the scanner looking busy for good.
        idle_.Reset();
        work_.Set();
    }
    [[nodiscard]] bool Idle() const noexcept { return idle_.IsSet(); }

protected:
    void Execute() override {
        while (!Terminated()) {
            // Idle is raised before the pool is woken, so that the Schedule pass this causes
            // already finds this scanner free.
            idle_.Set();
            pool_.Wake();
            work_.Wait();
            // OnTerminate sets work_ too, so a wake-up may mean the end and not a job.
            if (Terminated()) break;
            std::shared_ptr<Job> job;
            uint64_t generation;
            ThumbnailParams params;
            ThumbnailSource source;
            {
                std::lock_guard hold(workLock_);
                job = std::move(job_);
                generation = generation_;
                params = params_;
                source = source_;
            }
            if (!job) continue;
            Scan(*job, generation, params, source);
            std::lock_guard hold(job->lock);
            // On a newer generation the job is left untouched: done and scanner then belong to the
            // new layout, which another scanner may already be drawing.
            if (job->generation.load() == generation) {
                job->done = true;
                job->scanner = -1;
                job->section->MarkScanned();
            }
        }
    }
    void OnTerminate() override { work_.Set(); }

private:
    // A cheap look without the job's lock, to give up early. It does not permit drawing: the
    // generation can change right after it, so Scan compares again under the lock.
    bool Cancelled(const Job& job, uint64_t generation) const noexcept {
        return Terminated() || job.generation.load() != generation;
    }

    void Scan(Job& job, uint64_t generation, const ThumbnailParams& params,
              ThumbnailSource& source) {
        if (Cancelled(job, generation)) return;
        if (source.width < 1 || source.height < 1 || source.width > MaxPictureSide ||
            source.height > MaxPictureSide)
            return;
        try {
            // The decode picture is kept from one scan to the next and used by this scanner's
            // thread alone, so it needs no lock.
            if (!decode_)
                decode_ = std::make_unique<CMap>(source.width, source.height);
            else
                decode_->Resize(source.width, source.height);
        } catch (...) {
            // Dropped after a failed allocation, so the next scan builds a new one and does not
            // rely on a half-resized picture.
            decode_.reset();
            return;
        }
        if (Cancelled(job, generation)) return;
        // A local copy, as the opener writes the kind that worked back into it; the section's own
        // kind is not changed from this thread.
        int kind = source.decoderKind;
        Bbase::Owned<Bvid::VideoFile> reader;
        try {
            reader.reset(pool_.opener_(source.path, kind));
        } catch (...) {
        }
        // Without a reader the strip stays black, and Execute still marks the job done.
        if (!reader) return;

        const bool storyboard = params.Detail > 5;
        double time, step = 0;
        float x;
        if (storyboard) {
            x = params.OriginX;
            time = TicksToSeconds(params.FirstTime);
            step = TicksToSeconds(params.Step);
        } else {
            x = 0;
            time = params.From == 0 && source.to > SingleFrameOffset
                       ? TicksToSeconds(SingleFrameOffset)
                       : TicksToSeconds(params.From);
        }
        const float height = params.StripHeight;
        // Keeps the picture's proportions at the strip's height: a 160 x 120 source in a strip 60
        // high gives thumbnails 80 wide.
        const float width = float(source.width) * height / float(source.height);
        // Runs at least once, which is all a single-frame thumbnail needs. With OriginX -20,
        // Spacing 90 and StripWidth 300, a storyboard draws at -20, 70, 160 and 250 and stops at
        // 340; the first picture is cut by the left edge.
        do {
            if (Cancelled(job, generation)) break;
            // A failed seek ends the scan and leaves the rest of the strip black, while a failed
            // read only paints its own place red and goes on.
            if (reader->Seek(time) != 0) break;
            if (reader->ReadFrame(decode_.get()) != 0) decode_->Fill(UndecodedRed);
            pool_.framesDecoded_.fetch_add(1, std::memory_order_relaxed);
            // Taken only after the decode, so Request, Remove and painting wait at most for one
            // stretch into the strip. The generation must be compared under this lock, because
            // Assign may have resized the strip for a new layout during the decode.
            std::lock_guard hold(job.lock);
            if (job.generation.load() != generation || !job.strip) break;
            CMap& strip = *job.strip;
            decode_->StretchTo({x, 0, x + width, height}, strip.Width(), strip.Height(),
                               strip.Width() * 4, strip.pixels);
            job.section->MarkScanned();
            time += step;
            x += params.Spacing;
            // A spacing that does not advance would draw over one place for ever.
        } while (storyboard && x < params.StripWidth && params.Spacing > 0);
        reader->Close();
    }

    VideoScannerPool& pool_;
    Threads::AutoResetEvent work_;
    Threads::ManualResetEvent idle_;
    std::mutex workLock_;
    std::shared_ptr<Job> job_;
    uint64_t generation_ = 0;
    ThumbnailParams params_;
    ThumbnailSource source_;
    std::unique_ptr<CMap> decode_;
};

// Runs Schedule once for each wake-up. Wakes that arrive close together may share one pass, which
// loses nothing since a pass looks through the whole job table.
class VideoScannerPool::PoolThread : public Threads::Thread {
public:
    explicit PoolThread(VideoScannerPool& pool) : pool_(pool) {
        SetPriority(Threads::ThreadPriority::Lower);
    }
    ~PoolThread() override { Stop(); }
    void Wake() noexcept { wake_.Set(); }

protected:
    void Execute() override {
        while (!Terminated()) {
            wake_.Wait();
            if (Terminated()) break;
            pool_.Schedule();
        }
    }
    void OnTerminate() override { wake_.Set(); }

private:
    VideoScannerPool& pool_;
    Threads::AutoResetEvent wake_;
};

// The opener and the full list of scanners are in place before any thread starts, and neither
// changes until the destructor; the threads therefore read them without a lock. The scanners call
// the opener at the same time, so it must allow that.
VideoScannerPool::VideoScannerPool(Opener opener) : opener_(std::move(opener)) {
    if (!opener_)
        opener_ = [](const std::wstring& path, int& kind) { return OpenVideoFile(path, kind); };
    thread_ = std::make_unique<PoolThread>(*this);
    for (int i = 0; i < ScannerCount; ++i)
        scanners_.push_back(std::make_unique<Scanner>(*this));
    thread_->Start();
    for (auto& s : scanners_)
        s->Start();
}

VideoScannerPool::~VideoScannerPool() {
    // The pool thread goes first, so no job is handed out while the scanners are being stopped.
    thread_->Stop();
    // Raise every generation first so that scanners stop at their next check, then stop them
    // all at once rather than one decode after another.
    {
        std::lock_guard hold(lock_);
        for (auto& [key, job] : jobs_) {
            std::lock_guard jobHold(job->lock);
            job->generation.fetch_add(1);
        }
    }
    for (auto& s : scanners_)
        s->Terminate();
    for (auto& s : scanners_)
        s->WaitFor();
    // Scanners go before the pool thread's object, because they call Wake on it each time they
    // turn idle.
    scanners_.clear();
    thread_.reset();
    jobs_.clear();
}

VideoScannerPool& VideoScannerPool::Instance() {
    std::lock_guard hold(instanceLock);
    if (!instance) instance = std::make_unique<VideoScannerPool>();
    return *instance;
}

VideoScannerPool* VideoScannerPool::Existing() noexcept {
    std::lock_guard hold(instanceLock);
    return instance.get();
}

void ShutdownVideoScannerPool() {
    std::unique_ptr<VideoScannerPool> pool;
    {
        std::lock_guard hold(instanceLock);
        pool = std::move(instance);
    }
    // Destroyed outside instanceLock, so that a caller of Existing gets null at once and does not
    // wait for the scanners to finish.
    pool.reset();
}

void VideoScannerPool::Wake() {
    if (thread_) thread_->Wake();
}

void VideoScannerPool::Request(Section& section, const ThumbnailSource& source,
                               const ThumbnailParams& params) {
    {
        std::lock_guard hold(lock_);
        auto it = jobs_.find(&section);
        if (it == jobs_.end()) {
            auto job = std::make_shared<Job>();
            job->section = &section;
            job->params = params;
            job->source = source;
            job->done = params.Detail == 0;
            jobs_.emplace(&section, std::move(job));
        } else {
            Job& job = *it->second;
            std::lock_guard jobHold(job.lock);
            // Paints ask again and again with the same layout; only a different one restarts the
            // scan. The old strip stays on show until Assign clears it for the new layout.
            if (!(job.params == params)) {
                // The running scan, if any, sees the new generation at its next check and
                // ends without drawing; nobody waits for it.
                job.generation.fetch_add(1);
                job.params = params;
                job.source = source;
                job.done = params.Detail == 0;
                job.scanner = -1;
            }
        }
    }
    Wake();
}

bool VideoScannerPool::DrawThumbnails(const Section& section, uint32_t* pixels, int width,
                                      int height, int pitch) {
    std::shared_ptr<Job> job;
    {
        std::lock_guard hold(lock_);
        auto it = jobs_.find(&section);
        if (it == jobs_.end()) return false;
        job = it->second;
    }
    // The pool lock is already released, so a long copy holds up this job only; the shared pointer
    // keeps the job alive should Remove erase it meanwhile.
    std::lock_guard jobHold(job->lock);
    if (!job->strip || !pixels) return false;
    job->strip->CopyTo({0, 0}, width, height, pitch, pixels);
    return true;
}

bool VideoScannerPool::DrawThumbnails(const Section& section, QImage& bitmap) {
    // The copy writes 32-bit pixels, so an image of another depth is refused.
    if (bitmap.isNull() || bitmap.depth() != 32) return false;
    return DrawThumbnails(section, reinterpret_cast<uint32_t*>(bitmap.bits()), bitmap.width(),
                          bitmap.height(), static_cast<int>(bitmap.bytesPerLine()));
}

void VideoScannerPool::Remove(const Section& section) {
    std::shared_ptr<Job> job;
    {
        std::lock_guard hold(lock_);
        auto it = jobs_.find(&section);
        if (it == jobs_.end()) return;
        // Moved out before the erase: were the table the last owner, erasing would destroy the job
        // and the lock taken next.
        job = std::move(it->second);
        jobs_.erase(it);
        // Under the job lock: a scanner publishing right now finishes first, and every later
        // one sees the new generation and leaves the section alone.
        std::lock_guard jobHold(job->lock);
        job->generation.fetch_add(1);
        job->done = true;
        job->scanner = -1;
        job->section = nullptr;
    }
    Wake();
}

// Runs on the pool thread. One pass gives waiting jobs to idle scanners, holding the pool lock
// throughout, so Request and Remove cannot change a job between the check here and Assign.
void VideoScannerPool::Schedule() {
    std::lock_guard hold(lock_);
    for (auto& [key, job] : jobs_) {
        if (thread_->Terminated()) return;
        {
            // Released before Assign, which takes the same lock itself; std::mutex cannot be
            // locked twice by one thread.
            std::lock_guard jobHold(job->lock);
            if (job->scanner != -1 || job->done) continue;
        }
        Scanner* idle = nullptr;
        for (auto& s : scanners_)
            if (s->Idle()) {
                idle = s.get();
                break;
            }
        if (!idle) return; // the rest wait for a scanner to finish
        Assign(*idle, job);
    }
}

void VideoScannerPool::Assign(Scanner& scanner, const std::shared_ptr<Job>& job) {
    std::lock_guard jobHold(job->lock);
    const ThumbnailParams& p = job->params;
    if (p.Detail == 0) {
        job->done = true;
        return;
    }
    // A strip narrower or lower than a pixel (or beyond any picture's size) has nothing to
    // draw: the job is done at once.
    const double w = std::trunc(double(p.StripWidth)), h = std::trunc(double(p.StripHeight));
    // Written as a negated test so that NaN, which fails every comparison, is refused too. A width
    // of 0.8 truncates to 0 and is refused, 300.7 becomes 300; the casts to int below therefore
    // stay in range.
    if (!(w >= 1 && h >= 1 && w <= MaxPictureSide && h <= MaxPictureSide)) {
        job->done = true;
        job->strip.reset();
        return;
    }
    try {
        if (!job->strip)
            job->strip = std::make_unique<CMap>(int(w), int(h));
        else
            job->strip->Resize(int(w), int(h));
    } catch (...) {
        job->strip.reset();
        job->done = true;
        return;
    }
    // Clears pictures of an earlier layout, as the strip's memory is reused.
    job->strip->Fill(StripBlack);
    for (int i = 0; i < ScannerCount; ++i)
        if (scanners_[i].get() == &scanner) job->scanner = i;
    // Copied under the job's lock, so generation, layout and source belong together and the scan
    // can read its copies without locking.
    scanner.Give(job, job->generation.load(), job->params, job->source);
}

VideoScannerPool::JobState VideoScannerPool::State(const Section& section) {
    std::lock_guard hold(lock_);
    auto it = jobs_.find(&section);
    if (it == jobs_.end()) return {};
    std::lock_guard jobHold(it->second->lock);
    const Job& job = *it->second;
    return {true, job.done, job.strip ? job.strip->Width() : 0,
            job.strip ? job.strip->Height() : 0};
}

size_t VideoScannerPool::JobCount() {
    std::lock_guard hold(lock_);
    return jobs_.size();
}

// Polls every 2 ms. The jobs are checked before the clock, so a timeout of 0 still gives one
// honest look, and an empty table is done at once.
bool VideoScannerPool::WaitUntilDone(int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        bool all = true;
        {
            std::lock_guard hold(lock_);
            for (auto& [key, job] : jobs_) {
                std::lock_guard jobHold(job->lock);
                if (!job->done) {
                    all = false;
                    break;
                }
            }
        }
        if (all) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int64_t VideoScannerPool::FramesDecoded() const noexcept {
    return framesDecoded_.load(std::memory_order_relaxed);
}

// ---- The services picture sections use ----

namespace {

// Only a request creates the pool. Drawing and removing use Existing, so a section that goes after
// the shutdown does not start the threads anew.
class MediaServices : public PictureServices {
public:
    Bvid::VideoFile* OpenVideoFile(const std::wstring& path, int& kind) override {
        // The leading :: matters: the member of the same name hides the global function, and
        // without it this would call itself for ever.
        return ::OpenVideoFile(path, kind);
    }
    void RequestThumbnails(VideoSection& section, const ThumbnailSource& source,
                           const ThumbnailParams& params) override {
        VideoScannerPool::Instance().Request(section, source, params);
    }
    void DrawThumbnails(VideoSection& section, QImage& bitmap) override {
        if (VideoScannerPool* pool = VideoScannerPool::Existing())
            pool->DrawThumbnails(section, bitmap);
    }
    void RemoveThumbnails(VideoSection& section) override {
        if (VideoScannerPool* pool = VideoScannerPool::Existing()) pool->Remove(section);
    }
};

} // namespace

PictureServices& MediaPictureServices() {
    static MediaServices services;
    return services;
}
