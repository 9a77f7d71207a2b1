#include "playback/recorder.h"

#include "audiofile/video.h"
#include "platform/base/berr.h"
#include "playback/deviceio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

void RaisePeaks(float* peaks, const float* frames, int count, int channels) noexcept {
    const int metered = std::min(channels, 8);
    for (int i = 0; i < count; ++i) {
        const float* frame = frames + size_t(i) * size_t(channels);
        for (int c = 0; c < metered; ++c) {
            const float x = frame[c];
            // Comparisons with NaN are false, so a NaN sample leaves the peak as it was.
            if (x > peaks[c])
                peaks[c] = x;
            else if (-x > peaks[c])
                peaks[c] = -x;
        }
    }
}

Bap::Format* ChooseRecordingFormat(const Bap::FormatList& list, int rate, int channels) {
    for (int i = 0; i < list.count; ++i) {
        Bap::Format* f = list.Item(i);
        if (!f || f->Channels() != channels ||
            (f->Rate() != rate && !(f->Flags() & Bap::Format::FlagFreeRate)))
            continue;
        if (f->SetRate(rate) == 0 && rate > 0 && channels > 0 &&
            f->BitsPerSecond() / rate / channels == 16)
            return f;
    }
    // The device's samples go to the file as they come: a format that cannot take the device's
    // rate and channels would write them as another rate or channel count.
    for (int i = list.count - 1; i >= 0; --i) {
        const Bap::Format* f = list.Item(i);
        Bbase::Owned<Bap::Format> trial(f ? f->Clone() : nullptr);
        if (trial && trial->SetRate(rate) == 0 && trial->SetChannels(channels) == 0)
            return list.Item(i);
    }
    return nullptr;
}

namespace {

// A writer's failure as a status: its code, a negated code turned round, and anything out of
// the code range as a write error.
int WriteCode(int result) noexcept {
    if (result < 0) result = -result;
    return result > 0 && result <= Berr::Unknown ? result : int(Berr::WriteError);
}

} // namespace

// ---- RunningInput ----

bool RunningInput::Use(DeviceIO* input) {
    if (input && input == input_ && !handedOver_ && reader_.joinable() && !failed_.load())
        return true;
    Close();
    if (!input) return true;
    int rate = 0, channels = 0, bits = 0;
    input->GetFormat(rate, channels, bits);
    if (rate <= 0 || channels <= 0 || !input->Open(0, 500, rate, channels, bits)) return false;
    // The open format, which the recording writes.
    input->GetFormat(rate, channels, bits);
    if (rate <= 0 || channels <= 0 || !input->Start()) {
        input->Close();
        return false;
    }
    input_ = input;
    rate_ = rate;
    channels_ = channels;
    ringFrames_ = size_t(rate) * kRingSeconds;
    ring_.assign(ringFrames_ * size_t(channels), 0.0f);
    scratch_.assign(size_t(rate) * size_t(channels), 0.0f);
    end_ = held_ = 0;
    lastRead_ = {};
    opened_ = Clock::now();
    stop_.store(false);
    failed_.store(false);
    flowing_.store(false);
    keep_.store(false);
    reader_ = std::thread([this] { ReadLoop(); });
    return true;
}

bool RunningInput::Ready() const {
    return !input_ || handedOver_ || flowing_.load() || failed_.load() ||
           Clock::now() - opened_ > std::chrono::duration<double>(kFirstBlockSeconds);
}

void RunningInput::Close() {
    stop_.store(true);
    keep_.store(false);
    if (reader_.joinable()) reader_.join();
    // An input handed over belongs to the recording until it gives it back.
    if (input_ && !handedOver_) {
        input_->Stop();
        input_->Close();
    }
    input_ = nullptr;
    handedOver_ = false;
}

void RunningInput::Resize(size_t frames) {
    const size_t kept = std::min(held_, frames);
    std::vector<float> ring(frames * size_t(channels_), 0.0f);
    const size_t first = (end_ + ringFrames_ - kept) % ringFrames_;
    for (size_t i = 0; i < kept; ++i) {
        const float* frame = ring_.data() + ((first + i) % ringFrames_) * size_t(channels_);
        std::copy(frame, frame + channels_, ring.data() + i * size_t(channels_));
    }
    ring_ = std::move(ring);
    ringFrames_ = frames;
    held_ = kept;
    end_ = kept % frames;
}

bool RunningInput::ReadWaiting() {
    const size_t usual = size_t(rate_) * kRingSeconds;
    const bool keep = keep_.load();
    // A press no longer keeps what comes: back to the usual ring.
    if (!keep && ringFrames_ != usual) Resize(usual);
    // At most a second a call: the input's buffer holds half of that.
    for (int read = 0; read < rate_;) {
        const int waiting = input_->Record(nullptr);
        if (waiting < 0) return false;
        if (waiting == 0) break;
        // Room for everything announced: the device hands it over whole.
        if (scratch_.size() < size_t(waiting) * size_t(channels_))
            scratch_.resize(size_t(waiting) * size_t(channels_));
        const int n = input_->Record(scratch_.data());
        if (n < 0) return false;
        if (n == 0) break;
        read += n;
        // Kept from a press on: room is made rather than taken from the oldest frames.
        const size_t most = size_t(rate_) * kKeepSeconds;
        if (keep && held_ + size_t(n) > ringFrames_ && ringFrames_ < most)
            Resize(std::min(most, std::max(ringFrames_ * 2, held_ + size_t(n))));
        for (int i = 0; i < n;) {
            const int piece = int(std::min<size_t>(size_t(n - i), ringFrames_ - end_));
            std::memcpy(ring_.data() + end_ * size_t(channels_),
                        scratch_.data() + size_t(i) * size_t(channels_),
                        sizeof(float) * size_t(piece) * size_t(channels_));
            end_ = (end_ + size_t(piece)) % ringFrames_;
            held_ = std::min(ringFrames_, held_ + size_t(piece));
            i += piece;
        }
        lastRead_ = Clock::now();
        flowing_.store(true);
    }
    return input_->IsRunning();
}

void RunningInput::ReadLoop() {
    while (!stop_.load()) {
        if (!ReadWaiting()) {
            failed_.store(true);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

DeviceIO* RunningInput::HandOver(Clock::time_point since, std::vector<float>& head) {
    head.clear();
    if (!input_ || handedOver_) return nullptr;
    stop_.store(true);
    if (reader_.joinable()) reader_.join();
    if (failed_.load() || !ReadWaiting()) {
        Close();
        return nullptr;
    }
    // The newest frame read was captured about when it was read (the stream hands its blocks
    // over every 10 ms): the frames from `since` on are the last ones read, and silence stands
    // for any part of that time before the input's first block.
    const Clock::time_point newest = held_ > 0 ? lastRead_ : Clock::now();
    const double seconds = std::chrono::duration<double>(newest - since).count();
    const size_t want = seconds > 0 ? size_t(std::llround(seconds * rate_)) : 0;
    const size_t kept = std::min(want, held_);
    head.assign((want - kept) * size_t(channels_), 0.0f);
    const size_t first = (end_ + ringFrames_ - kept) % ringFrames_;
    for (size_t i = 0; i < kept; ++i) {
        const float* frame = ring_.data() + ((first + i) % ringFrames_) * size_t(channels_);
        head.insert(head.end(), frame, frame + channels_);
    }
    keep_.store(false);
    handedOver_ = true;
    return input_;
}

bool RunningInput::TakeBack(DeviceIO* input) {
    if (!input || input != input_ || !handedOver_) return false;
    handedOver_ = false;
    if (!input->IsRunning()) {
        // Stopped or failed during the recording: opened anew.
        input_ = nullptr;
        input->Stop();
        input->Close();
        Use(input);
        return true;
    }
    end_ = held_ = 0;
    if (ringFrames_ != size_t(rate_) * kRingSeconds) Resize(size_t(rate_) * kRingSeconds);
    lastRead_ = {};
    stop_.store(false);
    failed_.store(false);
    keep_.store(false);
    reader_ = std::thread([this] { ReadLoop(); });
    return true;
}

// ---- AudioRecorder ----

AudioRecorder::AudioRecorder(Bbase::Owned<Bap::AudioFile> writer, DeviceIO& device,
                             std::vector<float> head, bool running, Clock::time_point since)
    : writer_(std::move(writer)), device_(device), head_(std::move(head)), running_(running),
      since_(since) {
    int bits = 0;
    device_.GetFormat(rate_, channels_, bits);
    Start();
}

AudioRecorder::AudioRecorder(Bbase::Owned<Bap::AudioFile> writer, DeviceIO& device,
                             std::wstring path, Bbase::Owned<Bap::Format> format,
                             RunningInput* input, Clock::time_point pressed)
    : writer_(std::move(writer)), device_(device), running_(input != nullptr),
      since_(input ? pressed : Clock::time_point{}), path_(std::move(path)),
      format_(std::move(format)), input_(input) {
    int bits = 0;
    device_.GetFormat(rate_, channels_, bits);
    // The running input keeps what it captures from the press until it is taken over.
    if (input_) input_->Keep(true);
    Start();
}

bool AudioRecorder::Begin() {
    if (!path_.empty()) {
        // A writer that throws rather than answering with a code was not created either.
        int created = -1;
        try {
            created = writer_->Create(path_.c_str(), format_.get());
        } catch (...) {
        }
        format_.reset();
        if (created != 0) {
            writer_.reset(); // never created: nothing to finish
            if (input_) input_->Keep(false);
            SetStatus(kNotCreated);
            return false;
        }
    }
    if (!input_) return true;
    // What the running input captured from the press on begins the file.
    if (input_->HandOver(since_, head_) == &device_) {
        handedOver_.store(true, std::memory_order_release);
        return true;
    }
    // It failed meanwhile (and closed the device): opened anew, the file beginning when its
    // first block comes.
    since_ = {};
    int rate = 0, now = 0, bits = 0;
    device_.GetFormat(rate, now, bits);
    if (now != channels_ || !device_.Open(0, 500, rate, channels_, bits)) {
        SetStatus(kNotOpened);
        return false;
    }
    running_ = false; // started, stopped and closed here
    return true;
}

void AudioRecorder::RequestStop(Clock::time_point at) {
    // Only the first Stop counts; Terminate's release publishes the time to the thread.
    Clock::rep none = 0;
    stopAt_.compare_exchange_strong(none, std::max<Clock::rep>(at.time_since_epoch().count(), 1));
    Terminate();
}

AudioRecorder::~AudioRecorder() {
    Stop();
}

const float* AudioRecorder::TakePeaks() {
    CSLock guard(lock_);
    std::memcpy(lastPeaks_, peaks_, sizeof peaks_);
    std::fill(std::begin(peaks_), std::end(peaks_), 0.0f);
    return lastPeaks_;
}

void AudioRecorder::Execute() {
    CoInit com;
    try {
        if (Begin()) RecordLoop();
    } catch (const Berr::Exception& e) {
        SetStatus(e.Code() ? e.Code() : Berr::Unknown);
    } catch (...) {
        SetStatus(Berr::Unknown);
    }
    // The device and the file are closed in every case, so what was written stays playable.
    CSLock guard(lock_);
    try {
        // A device taken over from a running input goes back to it running.
        if (!running_) {
            device_.Stop();
            device_.Close();
        }
    } catch (...) {
    }
    if (writer_) {
        const int closed = writer_->CloseWrite();
        if (closed != 0 && Status() == 0) SetStatus(closed);
        writer_.reset();
    }
}

void AudioRecorder::RecordLoop() {
    if (rate_ <= 0 || channels_ <= 0) {
        SetStatus(Berr::BadFormat);
        return;
    }
    // Two seconds: a pass reads at most one second plus what the device's 500 ms buffer holds
    // (it grows should a device announce more).
    std::vector<float> buffer(size_t(rate_) * size_t(channels_) * 2);
    if (!running_ && !device_.Start()) {
        SetStatus(Berr::ReadError);
        return;
    }
    // The time the file's first frame stands for: the press, or for a device started here, when
    // its first block was captured (a sound server may hand over a new stream's first block only
    // a second after its start, and drop what it captured meanwhile).
    Clock::time_point began = since_;
    bool anchored = since_ != Clock::time_point{};
    // Frames in the file: the position since the recording began (a running device's own
    // position also counts what it captured before the press).
    int64_t recorded = 0;
    // The frames the file holds at the Stop, once it is pressed.
    constexpr int64_t kNoStop = std::numeric_limits<int64_t>::max();
    const auto atStop = [&]() -> int64_t {
        if (!Terminated()) return kNoStop;
        const Clock::rep at = stopAt_.load(std::memory_order_relaxed);
        if (at == 0) return kNoStop;    // ended without a Stop (the destructor's Stop)
        if (!anchored) return recorded; // nothing came before the Stop
        const double seconds =
            std::chrono::duration<double>(Clock::time_point(Clock::duration(at)) - began).count();
        return std::max<int64_t>(0, std::llround(seconds * rate_));
    };
    // Writes the frames up to the Stop's (what a device hands over later was captured after it).
    const auto keep = [&](const float* frames, int count) {
        const int kept = int(std::clamp<int64_t>(atStop() - recorded, 0, count));
        if (kept <= 0) return;
        const int written = writer_->Write(frames, kept);
        // Writers answer 0 (some plug-ins the frame count) on success, else a code.
        if (written != 0 && written != kept) SetStatus(WriteCode(written));
        recorded += kept;
        position_.store(double(recorded) / rate_, std::memory_order_relaxed);
    };
    if (!head_.empty()) {
        // What the running device captured from the press on.
        keep(head_.data(), int(head_.size() / size_t(channels_)));
        head_ = {};
    }
    // Reads what waits, up to a second (less once the thread is asked to end, unless `tail`);
    // `last` is the device's last answer.
    int last = 0;
    const auto readPass = [&](bool tail) {
        int read = 0;
        last = 0;
        while ((tail || !Terminated()) && read < rate_) {
            last = device_.Record(nullptr);
            if (last < 1) break;
            const size_t need = (size_t(read) + size_t(last)) * size_t(channels_);
            if (buffer.size() < need) buffer.resize(need);
            last = device_.Record(buffer.data() + size_t(read) * size_t(channels_));
            if (last < 0) break;
            const float* got = buffer.data() + size_t(read) * size_t(channels_);
            read += last;
            if (!anchored && last > 0) {
                began = Clock::now() - std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(double(read) / rate_));
                anchored = true;
            }
            position_.store(double(recorded + read) / rate_, std::memory_order_relaxed);
            // The first 0.2 s never reach the meter: devices often start with a click.
            if (double(recorded + read) / rate_ > 0.2) {
                CSLock guard(lock_);
                RaisePeaks(peaks_, got, last, channels_);
            }
        }
        return read;
    };
    while (!Terminated() && Status() == 0) {
        Threads::SleepMs(10);
        // What was read before a device error is still written: nothing captured is lost.
        const int read = readPass(false); // may grow the buffer
        keep(buffer.data(), read);
        if (last < 0 && Status() == 0) SetStatus(-last);
        if (!device_.IsRunning()) return;
    }
    const int64_t owed = atStop();
    if (owed == kNoStop || Status() != 0) return;
    // Stopped by the press: the sound captured up to it may still be on its way from the
    // server. It is read until the file holds it (at most kTailSeconds after the press), and
    // silence stands for what never came, so that the file is as long as the time between the
    // presses whatever the server does.
    const Clock::time_point deadline =
        Clock::time_point(Clock::duration(stopAt_.load(std::memory_order_relaxed))) +
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kTailSeconds));
    while (recorded < owed && Status() == 0 && device_.IsRunning()) {
        const int read = readPass(true);
        keep(buffer.data(), read);
        if (last < 0) {
            SetStatus(-last);
            return;
        }
        if (recorded >= owed || Clock::now() >= deadline) break;
        Threads::SleepMs(10);
    }
    if (Status() != 0 || recorded >= owed) return;
    std::vector<float> zeros(size_t(std::min<int64_t>(owed - recorded, rate_)) * size_t(channels_),
                             0.0f);
    while (recorded < owed && Status() == 0)
        keep(zeros.data(), int(std::min<int64_t>(owed - recorded, rate_)));
}

// ---- ScreenAudio ----

ScreenAudio::ScreenAudio(Bvid::VideoFile& writer, DeviceIO* input, std::vector<float> head,
                         bool running)
    : writer_(writer), input_(input), head_(std::move(head)), running_(running) {
    Start();
}

ScreenAudio::~ScreenAudio() {
    Finish();
}

void ScreenAudio::Finish() {
    Terminate();
    start_.Set();
    WaitFor();
}

void ScreenAudio::TakePeaks(float* peaks) noexcept {
    {
        const std::lock_guard hold(peaksLock_);
        std::memcpy(peaks, lastPeaks_, sizeof lastPeaks_);
    }
    // Release: the dialog's read of the last peaks happens before the worker restarts.
    restart_.store(true, std::memory_order_release);
}

void ScreenAudio::Execute() {
    CoInit com;
    try {
        CaptureLoop();
    } catch (const Berr::Exception& e) {
        status_.store(e.Code() ? e.Code() : Berr::Unknown, std::memory_order_release);
    } catch (...) {
        status_.store(Berr::Unknown, std::memory_order_release);
    }
}

int ScreenAudio::WriteLocked(const float* frames, int count) {
    CSLock guard(lock_);
    return writer_.WriteAudio(frames, count);
}

int ScreenAudio::ReadPass(std::vector<float>& buffer, int rate, int channels, int& last) {
    int n = 0;
    last = 0;
    while (n < rate) {
        last = input_->Record(nullptr);
        if (last < 1) break;
        const size_t need = (size_t(n) + size_t(last)) * size_t(channels);
        if (buffer.size() < need) buffer.resize(need);
        last = input_->Record(buffer.data() + size_t(n) * size_t(channels));
        if (last <= 0) break;
        n += last;
    }
    return n;
}

void ScreenAudio::CaptureLoop() {
    if (!input_) return;
    int rate = 0, channels = 0, bits = 0;
    input_->GetFormat(rate, channels, bits);
    if (rate <= 0 || channels <= 0) {
        status_.store(Berr::BadFormat, std::memory_order_release);
        return;
    }
    std::vector<float> buffer(size_t(rate) * 2 * size_t(channels));
    auto setStatus = [this](int code) { status_.store(code, std::memory_order_release); };
    // An input that ran before the recording (and runs on after it) is neither started nor
    // stopped here.
    const auto stopInput = [this] {
        if (!running_) input_->Stop();
    };
    // The sound from the press on, when the input ran before it: the head, then everything read
    // until the first frame; it is written when the first frame releases the thread.
    std::vector<float> pending = std::move(head_);
    int last = 0;
    if (running_) {
        flowing_.store(true, std::memory_order_release);
        while (!start_.Wait(5)) {
            const int n = ReadPass(buffer, rate, channels, last);
            pending.insert(pending.end(), buffer.data(), buffer.data() + size_t(n) * channels);
            if (last < 0) {
                setStatus(-last);
                break;
            }
        }
    } else {
        // The input starts now, before the first frame: a sound server hands over its first
        // block only some time after the start, and what it captured before the first frame
        // is dropped here, so the sound begins with the first picture.
        if (!input_->Start()) {
            setStatus(Berr::ReadError);
            flowing_.store(true, std::memory_order_release);
            return;
        }
        while (!start_.Wait(5)) {
            const int n = ReadPass(buffer, rate, channels, last);
            if (last < 0) {
                setStatus(-last);
                flowing_.store(true, std::memory_order_release);
                break;
            }
            if (n > 0) flowing_.store(true, std::memory_order_release);
        }
    }
    if (Status() != 0) {
        stopInput();
        return;
    }
    if (Terminated()) {
        double end;
        {
            CSLock guard(lock_);
            end = end_;
        }
        if (end < 0) { // ended without pictures to go with
            stopInput();
            return;
        }
        if (!running_) {
            // This thread got a processor only after the recording had ended (a busy machine):
            // the input it started just now holds nothing of the recording's time. The file's
            // sound is silence as long as its pictures, never a sound stream with nothing in it.
            stopInput();
            std::vector<float> zeros(size_t(rate) * size_t(channels), 0.0f);
            for (int64_t count = std::llround(end * double(rate)); count > 0 && Status() == 0;) {
                const int piece = int(std::min<int64_t>(count, rate));
                const int r = WriteLocked(zeros.data(), piece);
                if (r != 0 && r != piece) setStatus(WriteCode(r));
                count -= piece;
            }
            return;
        }
        // An input that ran before the recording still holds what it captured: it is written
        // below as far as the pictures reach, read on for the rest.
    }
    {
        const int n = ReadPass(buffer, rate, channels, last);
        if (running_)
            pending.insert(pending.end(), buffer.data(), buffer.data() + size_t(n) * channels);
    }
    int64_t written = 0; // frames written, sound and silence
    // Frames read and not yet written (the input's format): the sound is written only as far as
    // the pictures written so far reach (and never past the last picture's end), since it
    // begins at the press as the picture does and the input may deliver what it captured while
    // the last frames were still being composed or encoded.
    std::vector<float> carry = std::move(pending);
    const auto carried = [&] { return int64_t(carry.size() / size_t(channels)); };
    // The meter shows the sound as it is read, however far the pictures' encoding lags behind.
    const auto meter = [&](const float* frames, int64_t count) {
        if (count <= 0) return;
        // Acquire pairs with the dialog's release in TakePeaks.
        if (restart_.exchange(false, std::memory_order_acquire))
            std::fill(std::begin(peaks_), std::end(peaks_), 0.0f);
        RaisePeaks(peaks_, frames, int(count), channels);
        const std::lock_guard hold(peaksLock_);
        std::memcpy(lastPeaks_, peaks_, sizeof peaks_);
    };
    meter(carry.data(), carried());
    // Reads what waits into the carried frames.
    const auto readOn = [&] {
        const int n = ReadPass(buffer, rate, channels, last);
        meter(buffer.data(), n);
        carry.insert(carry.end(), buffer.data(), buffer.data() + size_t(n) * size_t(channels));
    };
    // Writes up to `most` carried frames, from the front.
    const auto writeCarried = [&](int64_t most) {
        const int count = int(std::clamp<int64_t>(most, 0, carried()));
        if (count <= 0) return;
        for (int at = 0; at < count && Status() == 0;) {
            const int piece = std::min(count - at, rate);
            const int r = WriteLocked(carry.data() + size_t(at) * size_t(channels), piece);
            if (r != 0 && r != piece) setStatus(WriteCode(r));
            at += piece;
            written += piece;
        }
        carry.erase(carry.begin(), carry.begin() + ptrdiff_t(size_t(count) * size_t(channels)));
    };
    // The frames the pictures reach: the end of the last picture once it is known, else of the
    // newest written.
    const auto reach = [&] {
        double ending;
        {
            CSLock guard(lock_);
            ending = end_;
        }
        const double seconds = ending >= 0 ? ending
                                           : std::min(horizon_.load(std::memory_order_acquire),
                                                      limit_.load(std::memory_order_acquire));
        return std::llround(seconds * double(rate));
    };
    // Writes `count` frames of silence in pieces of at most a second.
    const auto writeSilence = [&](int64_t count) {
        std::vector<float> zeros(size_t(std::min<int64_t>(count, rate)) * size_t(channels), 0.0f);
        while (count > 0) {
            const int piece = int(std::min<int64_t>(count, rate));
            const int r = WriteLocked(zeros.data(), piece);
            if (r != 0 && r != piece) {
                setStatus(WriteCode(r));
                return;
            }
            count -= piece;
            written += piece;
        }
    };
    // The sound read so far counts as accounted; the input's clock adds what follows.
    double accounted = double(carried()) / double(rate);
    long double lastPosition = input_->Position();
    writeCarried(reach() - written);
    while (!Terminated() && Status() == 0) {
        Threads::SleepMs(10);
        const int n = ReadPass(buffer, rate, channels, last);
        const long double q = input_->Position();
        accounted += double(q - lastPosition);
        lastPosition = q;
        double target;
        {
            CSLock guard(lock_);
            target = target_;
        }
        // How far the sound read so far (the accounted time, which already holds this pass's
        // frames: the position is read after them) lags behind the last frame.
        const double lag = target - accounted;
        if ((n == 0 && lag > 0.5) || (n > 0 && lag > 0.1)) {
            // What was read before goes first (it lies before the last frame's time); the
            // silence follows out of its own zeroed buffer, and the frames read in this pass keep
            // their samples and follow it.
            writeCarried(carried());
            writeSilence(std::llround(double(rate) * lag));
            accounted += lag;
            const std::lock_guard hold(peaksLock_);
            std::fill(std::begin(lastPeaks_), std::end(lastPeaks_), 0.0f);
        }
        if (Status() != 0) break;
        meter(buffer.data(), n);
        carry.insert(carry.end(), buffer.data(), buffer.data() + size_t(n) * size_t(channels));
        writeCarried(reach() - written);
        if (Status() != 0) break;
        if (last < 0)
            setStatus(-last);
        else if (!input_->IsRunning())
            setStatus(Berr::ReadError);
    }
    double end;
    {
        CSLock guard(lock_);
        end = end_;
    }
    if (Status() == 0 && end >= 0) {
        // The sound ends with the last picture. What the input captured up to its end may still
        // be on its way from the sound server (a monitor's sound comes in bursts on a busy
        // machine): it is read on until it is here, for at most kTailSeconds, and silence stands
        // for what never came. A file whose sound stops short of its picture reads as damaged.
        const int64_t want = std::llround(end * double(rate));
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(AudioRecorder::kTailSeconds));
        for (;;) {
            readOn();
            if (last < 0 || written + carried() >= want || !input_->IsRunning() ||
                std::chrono::steady_clock::now() >= deadline)
                break;
            Threads::SleepMs(10);
        }
        writeCarried(want - written);
        if (Status() == 0 && want > written) writeSilence(want - written);
    }
    stopInput();
}
