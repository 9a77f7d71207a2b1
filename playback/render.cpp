// The renderers' sound side: the settings and clock of a run and the offline stream's sound. The
// picture side (the picture stream, real-time playback, single frames) is in
// playback/render_pictures.cpp, so a program that only renders sound links no composition.
#include "playback/render.h"

#include "playback/compositors.h"
#include "playback/playback_settings.h"
#include "project/projectsettings.h"
#include "project/track.h"

#include <algorithm>

// ---------------------------------------------------------------------------------------------
// RenderMaster
// ---------------------------------------------------------------------------------------------

RenderMaster::RenderMaster(Ticks start, Ticks endTime, bool selected, Track* stop)
    : selectedOnly(selected), frameRate(Playback().frameRate > 0 ? Playback().frameRate : 30),
      end(endTime > 0 ? endTime : GetProjectEnd()), toProjectEnd(endTime <= 0), stopTrack(stop) {
    position_.store(start, std::memory_order_relaxed);
}

RenderMaster::~RenderMaster() = default;

// ---------------------------------------------------------------------------------------------
// RenderStream (its pictures: playback/render_pictures.cpp)
// ---------------------------------------------------------------------------------------------

RenderStream::RenderStream(int channelCount, int sampleRate, Ticks start, Ticks endTime,
                           bool selected, Track* stop)
    : RenderMaster(start, endTime, selected, stop) {
    channels = channelCount;
    rate = sampleRate;
    audio_ = std::make_unique<AudioCompositor>(this);
    audio_->StartReaders();
}

RenderStream::~RenderStream() {
    Release();
}

void RenderStream::SetTime(Ticks t) {
    if (t == Position()) return;
    position_.store(t, std::memory_order_release);
    if (pictures_) pictures_->SetTime(t);
}

int RenderStream::ReadAudio(float* buffer, int frames) {
    if (!audio_) return -Berr::NotOpen;
    const int got = audio_->Read(buffer, frames);
    // A track that could not be read fails what is being made instead of leaving a gap.
    if (const int failure = audio_->ReaderFailure()) return -failure;
    return got;
}

std::wstring RenderStream::FailedFile() const {
    return audio_ ? audio_->ReaderFailureFile() : std::wstring();
}

double RenderStream::FailedFileSeconds() const {
    return audio_ ? audio_->ReaderFailureSeconds() : 0.0;
}

Ticks RenderStream::GetVideoTime() const {
    return pictures_ ? pictures_->Clock() : Position();
}

bool RenderStream::IsVideoFailed() const {
    return pictures_ && pictures_->Failed();
}

void RenderStream::Release() {
    GlobalLock::LeaveScope away;
    if (pictures_) {
        pictures_->Stop();
        pictures_.reset();
    }
    audio_.reset();
}

// Why the sound output could not be opened; the audio player sets it, the window reads it.
std::wstring PlaybackRender::OutputFailure() const {
    std::lock_guard lock(clockLock_);
    return outputFailure_;
}

void PlaybackRender::SetOutputFailure(std::wstring why) {
    std::lock_guard lock(clockLock_);
    outputFailure_ = std::move(why);
}
