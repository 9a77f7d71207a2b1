/*
 * Gives the engine and user-interface hooks neutral answers and keeps the two pointers through
 * which callers reach the installed objects. A caller goes through Services or UserInterface,
 * which loads a pointer and returns the object behind it; the virtual call then lands in an
 * override or in one of the bodies here. The setters turn null into the quiet object, so the
 * pointers are never null and callers need no check.
 */
#include "project/host.h"

#include "audiofile/video.h"
#include "project/audiosection.h"
#include "project/effects_services.h"
#include "project/overlaysection.h"
#include "project/speechengine.h"
#include "project/speechsection.h"
#include "project/views.h"

#include <atomic>

EngineServices::~EngineServices() = default;
UserInterfaceHost::~UserInterfaceHost() = default;

void UserInterfaceHost::ShowError(const std::wstring&) {}
void UserInterfaceHost::ShowWarning(const std::wstring&) {}
void UserInterfaceHost::ShowInformation(const std::wstring&) {}
// 6 is the Yes answer, so with the quiet interface a caller goes on as if the user had agreed.
int UserInterfaceHost::AskYesNo(const std::wstring&) {
    return 6;
}
int UserInterfaceHost::AskYesNoCancel(const std::wstring&) {
    return 6;
}
Ticks UserInterfaceHost::SnapToGrid(Ticks t) {
    return t;
}
void UserInterfaceHost::SetUndoCaption(const std::wstring&) {}
void UserInterfaceHost::SetRedoCaption(const std::wstring&) {}
std::unique_ptr<SectionFrame> UserInterfaceHost::CreateSectionFrame(Section&) {
    return nullptr;
}
std::unique_ptr<TrackHeader> UserInterfaceHost::CreateTrackHeader(Track&, bool) {
    return nullptr;
}

// Many of the types returned here are only forward-declared in host.h, and unique_ptr needs the
// complete type wherever its deleter is instantiated, so these bodies belong beside the includes
// above.
std::unique_ptr<AudioSectionOptionsDialog>
UserInterfaceHost::CreateAudioSectionOptions(AudioSection&) {
    return nullptr;
}
std::unique_ptr<SpeechSectionOptionsDialog>
UserInterfaceHost::CreateSpeechSectionOptions(SpeechSection&) {
    return nullptr;
}
std::unique_ptr<OverlayOptionsDialog> UserInterfaceHost::CreateOverlayOptions(OverlaySection&) {
    return nullptr;
}
std::unique_ptr<OverlayOptionsDialog> UserInterfaceHost::CreateImageOptions(ImageSection&) {
    return nullptr;
}
std::unique_ptr<VideoSectionOptionsDialog>
UserInterfaceHost::CreateVideoSectionOptions(VideoSection&) {
    return nullptr;
}
bool UserInterfaceHost::ChooseFolder(const std::wstring&, const std::wstring&, const std::wstring&,
                                     std::wstring&) {
    // The output string is left untouched, so it carries a folder only after a true result.
    return false;
}
bool UserInterfaceHost::CanChooseFolder() {
    return true;
}
std::unique_ptr<SpeechProgress> UserInterfaceHost::CreateSpeechProgress() {
    return nullptr;
}

std::unique_ptr<Fx::EffectsInterface> EngineServices::CreateAudioEffectList() {
    return nullptr;
}
std::unique_ptr<Fx::EffectsInterface> EngineServices::CreateVideoEffectList() {
    return nullptr;
}
std::unique_ptr<Fx::EffectEditor>
UserInterfaceHost::CreateAudioEffectEditor(const AudioEffectsInterface&) {
    return nullptr;
}
std::unique_ptr<Fx::EffectEditor>
UserInterfaceHost::CreateVideoEffectEditor(const VideoEffectsInterface&) {
    return nullptr;
}
std::wstring EngineServices::PresetsFilePath() {
    return {};
}

std::unique_ptr<CaptionOptionsDialog> UserInterfaceHost::CreateCaptionOptions(CaptionSection&) {
    return nullptr;
}

std::unique_ptr<SpeechEngine> EngineServices::CreateSpeechEngine() {
    return nullptr;
}
Bvid::VideoFile* EngineServices::CreateVideoWriter(const std::wstring&) {
    return nullptr;
}

void UserInterfaceHost::PlayFromMarker() {}
void UserInterfaceHost::StopPlayback() {}
void UserInterfaceHost::AddMediaFiles(const std::vector<std::wstring>&) {}
void UserInterfaceHost::SetMainWindowVisible(bool) {}
void UserInterfaceHost::SetVideoFormVisible(bool) {}

PictureServices* EngineServices::PictureMedia() {
    return nullptr;
}
int EngineServices::ImageHeight() {
    return 0;
}
void UserInterfaceHost::ShowTrimPreview(const QImage*, const Drag*, bool) {}

namespace {
EngineServices quietServices;
UserInterfaceHost quietUserInterface;
// Reader threads ask the services too.
std::atomic<EngineServices*> currentServices{&quietServices};
// The address of a static object is a constant, so the pointer is set before any dynamic
// initialisation runs and is never seen as null.
std::atomic<UserInterfaceHost*> currentUserInterface{&quietUserInterface};
} // namespace

void SetEngineServices(EngineServices* services) noexcept {
    // The store does not wait for threads that already loaded the old pointer, so the old object
    // must outlive their calls.
    currentServices.store(services ? services : &quietServices);
}
void SetUserInterface(UserInterfaceHost* ui) noexcept {
    currentUserInterface.store(ui ? ui : &quietUserInterface);
}
void SetModelHost(ModelHost* host) noexcept {
    // Each call converts the host to a different base, and null stays null in both. The two stores
    // are separate, not one atomic change of the pair.
    SetEngineServices(host);
    SetUserInterface(host);
}
EngineServices& Services() noexcept {
    return *currentServices.load();
}
UserInterfaceHost& UserInterface() noexcept {
    return *currentUserInterface.load();
}
