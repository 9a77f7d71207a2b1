#pragma once
// What a reader says of the sound it could not read: part of the audio file interface shared
// with plug-ins (a cross-cast interface beside Bap::AudioFile, so AudioFile's slots stay).
#include <cstdint>
#include <vector>

namespace Bap {

// What a reader lost on the way, said by the reader itself: a stretch that could not be decoded
// (a damaged page or frame), which it hands out as silence of the stretch's own length so that
// every later sample keeps its time, the end of its data before the length the file states, or
// an end where the file is cut off and no longer states how long it was. A stream whose frames
// carry no time (raw AAC, AC-3, MPEG audio) and whose damaged stretch cannot be measured says
// that the time of the sound after it is not sure; one whose data is shorter than stated and
// holds nothing that shows where (plain samples, frames alike long) says it from frame 0.
// A frame the file holds twice (its header's number places it at sound already read) is left
// out and said as repeated: nothing of the sound is missing and nothing after it moves.
struct ReadLoss {
    enum Kind : int { Gap = 1, EarlyEnd = 2, CutEnd = 3, TimeUnsure = 4, Repeated = 5 };
    int kind = Gap;
    int64_t frame = 0;  // where the loss starts, in the file's frames
    int64_t frames = 0; // its length (for an early end: the frames stated past the data's end;
                        // 0 for a cut end: not known; 0 for a time not sure; for a repeated
                        // frame: the frames left out)
};

// A reader that can meet such losses derives from this as well as from AudioFile; the host asks
// by a cross cast (dynamic_cast<Bap::LossReport*>), so the slots of AudioFile stay as they are.
class LossReport {
public:
    virtual ~LossReport() = default;
    // Moves up to `max` of the losses met since the last call (oldest first) into `out`;
    // answers how many.
    virtual int TakeLosses(ReadLoss* out, int max) = 0;
};

// The losses a reader keeps until the host takes them (at most a few thousand: a file that is
// nothing but damage keeps the first ones, and the last one stands for the rest).
class LossList : public LossReport {
public:
    int TakeLosses(ReadLoss* out, int max) override {
        int n = 0;
        while (n < max && taken_ < losses_.size())
            out[n++] = losses_[taken_++];
        if (taken_ == losses_.size()) {
            losses_.clear();
            taken_ = 0;
        }
        return n;
    }

protected:
    void AddLoss(int kind, int64_t frame, int64_t frames) {
        if (kind == ReadLoss::CutEnd || kind == ReadLoss::TimeUnsure)
            frames = 0;
        else if (frames <= 0)
            return;
        // (The frames of one unit held twice are one repeat.)
        if (kind == ReadLoss::Repeated && losses_.size() > taken_ &&
            losses_.back().kind == ReadLoss::Repeated &&
            losses_.back().frame + losses_.back().frames == frame) {
            losses_.back().frames += frames;
            return;
        }
        if (losses_.size() >= 4096) {
            ReadLoss& last = losses_.back();
            if (last.kind == ReadLoss::Gap && kind == ReadLoss::Gap) {
                last.frames = frame + frames - last.frame;
                return;
            }
        }
        losses_.push_back(ReadLoss{kind, frame, frames});
    }

    // Forgets the losses not yet taken (those met while a reader looked ahead at open).
    void ClearLosses() {
        losses_.clear();
        taken_ = 0;
    }

private:
    std::vector<ReadLoss> losses_;
    size_t taken_ = 0;
};

} // namespace Bap
