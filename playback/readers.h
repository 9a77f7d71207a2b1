#pragma once
// Per-track reader threads of a run. An AudioReaderThread renders its track's sound ahead of
// the mixer into a ring of three blocks; a VideoReaderThread decodes the picture of its
// track's current section for the frame being composed and draws it onto the composed
// picture. CrossbarXform routes a section's file channels to the project's channels.
//
// Sections are touched only under ModelAccess::ReadHold (see playback/modelaccess.h); an edit
// makes every reader let go of its section and find it again.
#include "audiofile/plugin/bap.h"
#include "platform/threads/threads.h"
#include "playback/modelaccess.h"
#include "project/channelmap.h"
#include "project/meter.h"
#include "project/ticks.h"
#include "streams/transform.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

class QImage;
class Track;
class Section;
class RenderMaster;
class AudioEffect;
class AudioEffectsInterface;
class TransformInput;
class FadeVolumeEffect;
class CMap;
struct PlanePicture;
struct PlaneSlot;
namespace Bvid {
class VideoFile;
}

// Routes the source's channels to `channels` output channels by a channel map (up to 64
// pairs, outputs 0..7); pairs naming a channel the source or output lacks are passed over.
class CrossbarXform : public Bfx::Transform {
public:
    CrossbarXform(Bfx::Transform* source, int channels, const ChannelMap* map);
    int Channels() override { return channels_; }
    int Rate() override;
    // The stream property handed down the chain (the source's unless set here).
    void SetProperty(int property) noexcept { property_ = property; }
    int Read(float* buffer, int frames) override;
    // Passed to the source: the section's first sample read is the one at its From.
    bool Seek(double seconds) override;
    // Releases the source's chain, then this stage.
    void ReleaseChain() override;

private:
    Heap<float> scratch_;
    const ChannelMap* map_;
};

// Base of both readers: the track, the data-ready and wake events and the error flag.
class ReaderThread : public Threads::Thread, public ModelAccess::Client {
public:
    // Stack of a reader thread: a project may hold thousands of tracks, one reader each.
    static constexpr size_t kReaderStackBytes = 512 * 1024;

    explicit ReaderThread(Track* track);
    ~ReaderThread() override;

    // Consumer: asks for work; false when the thread is no longer usable.
    bool Wake();
    // Owner: ends the thread (releasing both sides of any wait) and waits for it.
    void Dispose();

    [[nodiscard]] Track* GetTrack() const noexcept { return track_; }
    [[nodiscard]] bool Failed() const noexcept { return error_.load(std::memory_order_acquire); }
    [[nodiscard]] bool Usable() const noexcept { return !Finished() && !Terminated() && !Failed(); }

protected:
    virtual void Work() = 0;
    virtual void Cleanup() {}
    // Dispose, once the thread has ended and before edits stop asking this reader to let go:
    // gives up what the reader still holds of the model (the default holds nothing then).
    virtual void LetGoAfterEnd() {}
    void Execute() final;
    void OnTerminate() override;
    // Under a ReadHold: false when an edit has taken the track out of the track list.
    bool TrackStillListed();

    Track* track_;
    Threads::AutoResetEvent dataReady_;
    Threads::AutoResetEvent wake_;
    // Release when set so the consumer that sees it also sees the work before it.
    std::atomic<bool> error_{false};
    // The edit count the listing below was checked at (reader thread, under its ReadHold);
    // kUnchecked until the first check.
    static constexpr uint64_t kUnchecked = ~uint64_t(0);
    uint64_t generation_ = kUnchecked;
    bool listed_ = true;
};

class AudioReaderThread : public ReaderThread {
public:
    static constexpr int kBlockFrames = 5000;

    // The thread starts with Begin and then waits for its first wake.
    AudioReaderThread(Track* track, int rate, int channels, bool selectedOnly);
    ~AudioReaderThread() override;

    // Before the first wake: the play position.
    void SetStart(Ticks t);
    // SetStart, then starts the thread when the track has a section that ends after the time
    // of block `firstBlock` of the run (wherever it begins: one moved into the range while it
    // plays is heard); otherwise the reader ends at once without a thread or buffers. The
    // blocks of every reader of a run lie on one grid from its start: a reader that begins at
    // block k (made while the run plays) gives the mixer its block k first.
    void Begin(Ticks start, int64_t firstBlock = 0);
    // The first block of the run this reader gives.
    [[nodiscard]] int64_t FirstBlock() const noexcept { return firstBlock_; }
    // Once the reader has ended by itself (Terminated, not Failed): the block after its last.
    [[nodiscard]] int64_t EndBlock() const noexcept {
        return written_.load(std::memory_order_acquire);
    }
    // Mixer: adds the next block x gain into `mix` (channels per frame). Waits for the block;
    // false when no block will come (the reader ended, failed or was disposed).
    bool MixInto(float* mix, int channels);
    // UI thread: the track's peaks at a play time.
    void GetPeaks(Ticks time, float* peaks, int count) const;
    // After Failed(): why the track could not be read (a Berr code; ReadError when unknown).
    [[nodiscard]] int FailureCode() const noexcept {
        const int code = failure_.load(std::memory_order_relaxed);
        return code > 0 ? code : int(Berr::ReadError);
    }
    // After Failed(): the file of the section being read when it failed (empty for a section
    // without a file) and the time in that file up to which it was read.
    [[nodiscard]] const std::wstring& FailureFile() const noexcept { return failureFile_; }
    [[nodiscard]] double FailureSeconds() const noexcept { return failureSeconds_; }

    void LetGoOfModel() override;

private:
    void Work() override;
    int FillBlock(float* block);
    bool OpenSection(Section* section);
    void CloseSection();
    int ReadFrames(float* out, int n);

    Heap<float> blocks_[3];       // kBlockFrames x channels_ each
    std::atomic<int> failure_{0}; // set before error_
    std::wstring failureFile_;    // set before error_
    double failureSeconds_ = 0;   // set before error_
    // Blocks written by the reader and read by the mixer. Each side writes its own count with
    // release and reads the other's with acquire, so a block's samples are visible before its
    // count says it is there, and a block is reused only after the mixer has finished it.
    std::atomic<int64_t> written_{0};
    std::atomic<int64_t> read_{0};
    int64_t firstBlock_ = 0;
    int rate_;
    int channels_;
    bool selectedOnly_;
    Ticks start_ = 0;
    int64_t produced_ = 0;                // reader thread
    int64_t played_ = 0;                  // mixer thread
    uint64_t mixGeneration_ = kUnchecked; // mixer thread, under its ReadHold
    bool trackListed_ = true;             // mixer thread
    // Everything below: the reader thread under a ReadHold, or the editing thread in
    // LetGoOfModel (under the exclusive hold).
    size_t next_ = 0; // index of the next section to consider
    bool bind_ = true;
    Section* section_ = nullptr;
    Ticks sectionStart_ = 0, sectionEnd_ = 0;
    Track* sectionTrack_ = nullptr;
    ChannelMap routing_{};
    AudioEffectsInterface* effects_ = nullptr;
    Bfx::Transform* crossbar_ = nullptr; // head of the chain (owns the source through it)
    std::unique_ptr<TransformInput> chainInput_;
    std::unique_ptr<FadeVolumeEffect> volume_;
    AudioEffect* last_ = nullptr;
    PeakDeque peakHistory_;
};

// The picture of a run so far when it may go to the encoder as planes (VideoReaderThread::Draw).
struct PlaneOffer {
    std::shared_ptr<const PlanePicture> planes; // a reader's picture, shared with the reader
    bool given = false;                         // the picture so far is `planes`, not the output
    // When given: draws the planes into `output` (of their size), lets go of them and clears
    // the mark.
    void Flatten(QImage& output);
};

class VideoReaderThread : public ReaderThread {
public:
    VideoReaderThread(RenderMaster* renderer, Track* track);
    ~VideoReaderThread() override;

    // Compositor: the time of the next frame; false when the thread is no longer usable. With
    // `jump` the clock has moved elsewhere: the section's video effects are reset before the
    // first frame read for it is drawn, so pictures held from before the jump (frozen frames,
    // trails, strobe captures) are dropped.
    bool Seek(Ticks t, bool jump = false);
    // Compositor, under no lock: draws the current frame over `output` (takes GlobalLock);
    // false when the reader is no longer usable. `painted` (when given) tells whether anything
    // was drawn onto the output: a track without a picture at this time, or one whose picture
    // went into the offer's planes, leaves the output alone. `scratch`
    // (when given) is the compositor's working picture, kept from frame to frame so that a
    // frame's copy of the picture needs no new memory.
    //
    // With `offer` (a run whose pictures may go to the encoder as planes): a picture the reader
    // holds as planes and draws whole and opaque is handed to the offer instead (shared, not
    // copied: the reader never writes planes somebody else still holds), and marks the offer
    // given; before anything is drawn over the output, planes given by a
    // reader below are drawn into it (PlaneOffer::Flatten).
    bool Draw(QImage& output, bool* painted = nullptr, QImage* scratch = nullptr,
              struct PlaneOffer* offer = nullptr);

    void LetGoOfModel() override;

private:
    void Work() override;
    void Cleanup() override;
    void LetGoAfterEnd() override;
    bool OpenSource(Section* section);
    // The size to ask the section's source (w x h of its own) for: the composed picture's for
    // a section without effects; for one whose effects only move and size the picture, the
    // largest it is drawn (`placed`), exactly its rectangle when that never changes (`fixed`);
    // 0 x 0 (its own) otherwise.
    void PictureSizeFor(Section* section, int w, int h, int& wantW, int& wantH, bool& placed,
                        bool& fixed) const;
    void CloseSource();
    // Planes of the run's size that nobody but the reader holds (new ones when every one is
    // held elsewhere).
    std::shared_ptr<PlanePicture> SparePlanes();
    // Reads the section's picture at t into the picture that is not current and makes it
    // current; false when the picture cannot be read. The source shows its last picture past
    // it to the file's end (a file whose sound, and so its stated length, runs on after its
    // pictures).
    bool ReadFrame(Section* section, Ticks t);

    RenderMaster* renderer_;
    const bool lazy_; // real time with "Lazy": a slow frame is not waited for
    std::atomic<Ticks> requested_{0};
    // The last time the reader finished (published before dataReady_): Draw tells the frame it
    // asked for from one a jump overtook.
    std::atomic<Ticks> done_{std::numeric_limits<Ticks>::min()};
    // Set by Seek before it publishes the time (release), taken by the reader after it loads
    // the time (acquire): a reader that sees the new time sees the flag too.
    std::atomic<bool> jumpRequested_{false};
    // Guards the pictures, the current section pointer, the stale mark and the source time
    // between the reader (under its ReadHold) and Draw (under GlobalLock).
    mutable std::mutex pictureLock_;
    std::unique_ptr<CMap> a_, b_;
    CMap* current_ = nullptr;
    // The planes road (a section without effects read at the run's picture size for a run
    // that takes planes): the current picture is in currentPlanes_ when that is set, named
    // heldSerial_ by its source. Planes given away (Draw) are shared with their takers, the
    // compositor and the encoder's queue; the reader reads only into planes of its pool that
    // nobody else holds.
    bool planesRoad_ = false;
    int planesW_ = 0, planesH_ = 0;
    bool planesShrunk_ = false; // the planes are the file's picture made smaller
    std::vector<std::shared_ptr<PlaneSlot>> planesPool_;
    std::shared_ptr<PlanePicture> currentPlanes_;
    uint64_t heldSerial_ = 0;
    Section* section_ = nullptr;
    Ticks sectionStart_ = 0, sectionEnd_ = 0;
    Track* sectionTrack_ = nullptr;
    bool stale_ = true;
    bool resetEffects_ = false; // the next Draw resets the video effects first
    double sourceTime_ = 0;
    // The open source's own picture size: the frame its effects work in (set with the
    // pictures, under pictureLock_).
    int fileW_ = 0, fileH_ = 0;
    // The section's effects only move and size its picture, and the source was asked for it
    // at the size it is drawn (placedFixed_: at exactly the rectangle it lands in, at every
    // frame). Draw sets reopen_ when the effects no longer fit that (changed while it ran):
    // the reader opens the section again.
    bool placedSize_ = false, placedFixed_ = false;
    std::atomic<bool> reopen_{false};
    Bvid::VideoFile* source_ = nullptr;
    // Reader thread under its ReadHold (LetGoOfModel resets it).
    size_t next_ = 0;
    Ticks lastRequested_ = 0;
};
