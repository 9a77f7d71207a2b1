#pragma once
// Level meters: a short locked history of per-channel peaks that audio threads fill and the
// interface reads at the audible position, and the meter model that holds, decays and paints
// the levels. Also the row copier used when pictures of different row lengths meet.
#include "platform/threads/threads.h"

#include <cstdint>
#include <deque>
#include <memory>

class QImage;
class QPainter;

// History of per-channel peaks keyed by a position the pusher chooses (frames, or playback
// ticks for the track readers), newest first, at most 50 entries.
//
// Threads: AddBlock and Push run on one audio thread (the frame count is that thread's alone);
// GetPeaks runs on the UI thread. The entries are touched only under the history's lock, the
// innermost lock of the program: nothing else is locked while it is held.
class PeakDeque {
public:
    static constexpr int Channels = 8;
    static constexpr size_t MaxEntries = 50;

    struct Peak {
        int64_t position;
        float peaks[Channels];
    };

    // Computes the absolute peak of each channel of interleaved frames (at most 8 channels;
    // a NaN sample changes nothing), adds the frames to the running count and pushes the
    // peaks at the new count.
    void AddBlock(const float* frames, int frameCount, int channels);
    // Inserts at the front; drops the oldest beyond 50.
    void Push(int64_t position, const float peaks[Channels]);
    // The newest entry at or before the position: copies min(count, 8) peaks and zeroes
    // out[8] .. out[count - 1]. Without such an entry `out` is left as it was; returns whether
    // one was found.
    bool GetPeaks(int64_t position, float* out, int count) const;

    [[nodiscard]] size_t Size() const;

private:
    mutable Threads::CriticalSection lock_;
    std::deque<Peak> entries_;
    int64_t frameCount_ = 0;
};

// The paint box a meter draws into: its size and its invalidation. UI thread.
class MeterBox {
public:
    virtual ~MeterBox() = default;
    [[nodiscard]] virtual float Width() const = 0;
    [[nodiscard]] virtual float Height() const = 0;
    virtual void Invalidate() = 0;
};

// One level meter of up to 8 channels with a fast and a slow level per channel, each held for a
// while (0.1 s and 0.5 s) and then decaying (0.05 and 0.02 a tick). UI thread only.
class Meter {
public:
    static constexpr int MaxChannels = 8;

    Meter() = default;
    // Frees the gradient picture (defined with the drawing, meter_paint.cpp).
    ~Meter();
    Meter(const Meter&) = delete;
    Meter& operator=(const Meter&) = delete;

    // The owner sets these right after construction.
    MeterBox* box = nullptr; // not owned
    float rate = 1.0f;       // Tick calls per second
    float ceiling = 1.5f;    // the level at the full length of a bar

    // Takes min(count, 8) channel levels; a level above a value raises it (to at most the
    // ceiling) and restarts its hold. Returns 2 x channels.
    int SetLevels(const float* levels, int count);
    // Decays the values; false (and no repaint) when all are at 0 already.
    bool Tick();
    // Gradient bars with the slow-level marker and a grid of sixths.
    void Paint(QPainter& canvas);

    [[nodiscard]] int ChannelCount() const noexcept { return channels_; }
    [[nodiscard]] float Fast(int channel) const noexcept { return values_[2 * channel]; }
    [[nodiscard]] float Slow(int channel) const noexcept { return values_[2 * channel + 1]; }

private:
    int channels_ = 0;
    float values_[2 * MaxChannels] = {};
    int holds_[2 * MaxChannels] = {};
    std::unique_ptr<QImage> gradient_; // cached, rebuilt when the box size changes
};

// Copies rows between buffers of different row lengths: at once when the lengths are equal,
// else row by row min(dst, src) bytes, until the destination advanced dstRowBytes x rows.
void CopyPixelRows(void* destination, int destinationRowBytes, const void* source,
                   int sourceRowBytes, int rows);
