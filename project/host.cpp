#include "project/host.h"

#include "audiofile/video.h"
#include "project/audiosection.h"
#include "project/effects_services.h"
#include "project/overlaysection.h"
#include "project/picturesection.h"
#include "project/speechengine.h"
#include "project/speechsection.h"
#include "project/views.h"

#include <atomic>

ModelHost::~ModelHost() = default;

void ModelHost::ShowError(const std::wstring&) {}
void ModelHost::ShowWarning(const std::wstring&) {}
void ModelHost::ShowInformation(const std::wstring&) {}
int ModelHost::AskYesNo(const std::wstring&) {
    return 6;
}
int ModelHost::AskYesNoCancel(const std::wstring&) {
    return 6;
}
Ticks ModelHost::SnapToGrid(Ticks t) {
    return t;
}
void ModelHost::SetUndoCaption(const std::wstring&) {}
void ModelHost::SetRedoCaption(const std::wstring&) {}
std::unique_ptr<SectionFrame> ModelHost::CreateSectionFrame(Section&) {
    return nullptr;
}
std::unique_ptr<TrackHeader> ModelHost::CreateTrackHeader(Track&, bool) {
    return nullptr;
}

std::unique_ptr<AudioSectionOptionsDialog> ModelHost::CreateAudioSectionOptions(AudioSection&) {
    return nullptr;
}
std::unique_ptr<SpeechSectionOptionsDialog> ModelHost::CreateSpeechSectionOptions(SpeechSection&) {
    return nullptr;
}
std::unique_ptr<OverlayOptionsDialog> ModelHost::CreateOverlayOptions(OverlaySection&) {
    return nullptr;
}
std::unique_ptr<OverlayOptionsDialog> ModelHost::CreateImageOptions(ImageSection&) {
    return nullptr;
}
std::unique_ptr<VideoSectionOptionsDialog> ModelHost::CreateVideoSectionOptions(VideoSection&) {
    return nullptr;
}
bool ModelHost::ChooseFolder(const std::wstring&, const std::wstring&, const std::wstring&,
                             std::wstring&) {
    return false;
}
bool ModelHost::CanChooseFolder() {
    return true;
}
std::unique_ptr<SpeechProgress> ModelHost::CreateSpeechProgress() {
    return nullptr;
}

std::unique_ptr<Fx::EffectsInterface> ModelHost::CreateAudioEffectList() {
    return nullptr;
}
std::unique_ptr<Fx::EffectsInterface> ModelHost::CreateVideoEffectList() {
    return nullptr;
}
std::unique_ptr<Fx::EffectEditor> ModelHost::CreateAudioEffectEditor(AudioEffectsInterface&) {
    return nullptr;
}
std::unique_ptr<Fx::EffectEditor> ModelHost::CreateVideoEffectEditor(VideoEffectsInterface&) {
    return nullptr;
}
std::wstring ModelHost::PresetsFilePath() {
    return {};
}

std::unique_ptr<CaptionOptionsDialog> ModelHost::CreateCaptionOptions(CaptionSection&) {
    return nullptr;
}

std::unique_ptr<SpeechEngine> ModelHost::CreateSpeechEngine() {
    return nullptr;
}
Bvid::VideoFile* ModelHost::CreateVideoWriter(const std::wstring&) {
    return nullptr;
}

void ModelHost::PlayFromMarker() {}
void ModelHost::StopPlayback() {}
void ModelHost::AddMediaFiles(const std::vector<std::wstring>&) {}
void ModelHost::SetMainWindowVisible(bool) {}
void ModelHost::SetVideoFormVisible(bool) {}

PictureServices* ModelHost::PictureMedia() {
    return nullptr;
}
int ModelHost::ImageHeight() {
    return 0;
}
void ModelHost::ShowTrimPreview(const QImage*, const Drag*, bool) {}

namespace {
ModelHost quietHost;
// Reader threads ask the host too.
std::atomic<ModelHost*> currentHost{&quietHost};
} // namespace

void SetModelHost(ModelHost* host) noexcept {
    currentHost.store(host ? host : &quietHost);
}
ModelHost& Host() noexcept {
    return *currentHost.load();
}
