/*
 * Turns audio blocks into peaks filed by position, and levels into bar values that rise at once
 * and fall slowly. AddBlock scans its samples before Push takes the lock, so a reader waits only
 * for the deque work. In the meter, SetLevels raises values and sets their holds; Tick uses up the
 * holds and then lowers the values.
 */
#include "project/meter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void PeakDeque::AddBlock(const float* frames, int frameCount, int channels) {
    float peaks[Channels] = {};
    channels = std::clamp(channels, 0, Channels);
    for (int f = 0; f < frameCount; ++f) {
        const float* frame = frames + static_cast<ptrdiff_t>(f) * channels;
        for (int c = 0; c < channels; ++c) {
            const float x = frame[c];
            // Both comparisons are false for NaN, so it cannot replace a peak. Samples 0.2 and
            // -0.7 leave 0.7.
            if (x > peaks[c])
                peaks[c] = x;
            else if (-x > peaks[c])
                peaks[c] = -x;
        }
    }
    // The position is the end of the block: two blocks of 512 frames are filed at 512 and 1024.
    frameCount_ += frameCount;
    Push(frameCount_, peaks);
}

void PeakDeque::Push(int64_t position, const float peaks[Channels]) {
    Peak entry;
    entry.position = position;
    std::memcpy(entry.peaks, peaks, sizeof entry.peaks);
    CSLock guard(lock_);
    entries_.push_front(entry);
    if (entries_.size() > MaxEntries) entries_.pop_back();
}

bool PeakDeque::GetPeaks(int64_t position, float* out, int count) const {
    CSLock guard(lock_);
    for (const Peak& p : entries_) {
        // Entries stand in push order, newest first. With 1536, 1024 and 512 stored, position 1100
        // skips 1536 and takes 1024.
        if (p.position > position) continue;
        const int copied = std::clamp(count, 0, Channels);
        for (int i = 0; i < copied; ++i)
            out[i] = p.peaks[i];
        for (int i = Channels; i < count; ++i)
            out[i] = 0;
        return true;
    }
    return false;
}

size_t PeakDeque::Size() const {
    CSLock guard(lock_);
    return entries_.size();
}

int Meter::SetLevels(const float* levels, int count) {
    channels_ = std::clamp(count, 0, MaxChannels);
    // Holds count ticks: at a rate of 20, the fast value rests for 2 and the slow one for 10. Even
    // indexes are fast values, odd ones slow.
    const int fastHold = static_cast<int>(rate * 0.1f);
    const int slowHold = static_cast<int>(rate * 0.5f);
    for (int i = 0; i < 2 * channels_; ++i) {
        const float level = levels[i / 2];
        if (level > values_[i]) {
            values_[i] = level > ceiling ? ceiling : level;
            holds_[i] = (i % 2 == 0) ? fastHold : slowHold;
        }
    }
    return 2 * channels_;
}

bool Meter::Tick() {
    int quiet = 0;
    for (int i = 0; i < 2 * channels_; ++i)
        if (values_[i] <= 0) ++quiet;
    if (quiet == 2 * channels_) return false;
    for (int i = 0; i < 2 * channels_; ++i) {
        // The tick that uses up the hold does not lower the value yet; a hold of 2 delays the
        // first step to the third tick.
        if (holds_[i] > 0) {
            --holds_[i];
            continue;
        }
        const float step = (i % 2 == 0) ? 0.05f : 0.02f;
        values_[i] = values_[i] > step ? values_[i] - step : 0;
    }
    if (box) box->Invalidate();
    return true;
}

void CopyPixelRows(void* destination, int destinationRowBytes, const void* source,
                   int sourceRowBytes, int rows) {
    // A negative count would become a huge size in the cast below.
    if (rows <= 0) return;
    auto* d = static_cast<unsigned char*>(destination);
    const auto* s = static_cast<const unsigned char*>(source);
    if (destinationRowBytes == sourceRowBytes) {
        std::memcpy(d, s, static_cast<size_t>(sourceRowBytes) * static_cast<size_t>(rows));
        return;
    }
    // With rows of 16 and 12 bytes, 12 are copied; any extra destination bytes keep their old
    // content.
    const size_t row = static_cast<size_t>(std::min(destinationRowBytes, sourceRowBytes));
    for (int r = 0; r < rows; ++r) {
        std::memcpy(d, s, row);
        d += destinationRowBytes;
        s += sourceRowBytes;
    }
}
