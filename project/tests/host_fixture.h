#pragma once
// The one host of the tests: every hook of ModelHost can be scripted with a function, messages
// and questions are recorded, and TestHostScope installs it around a test (restoring the quiet
// host after). A hook left empty answers as the quiet host does.
#include "project/audiosection.h"
#include "project/effects_services.h"
#include "project/host.h"
#include "project/overlaysection.h"
#include "project/speechengine.h"
#include "project/speechsection.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TestHost : public ModelHost {
public:
    void ShowError(const std::wstring& t) override { errors.push_back(t); }
    void ShowWarning(const std::wstring& t) override { warnings.push_back(t); }
    void ShowInformation(const std::wstring& t) override { informations.push_back(t); }
    int AskYesNo(const std::wstring& t) override {
        questions.push_back(t);
        return answer;
    }
    int AskYesNoCancel(const std::wstring& t) override {
        questions.push_back(t);
        return answer;
    }

    std::unique_ptr<AudioSectionOptionsDialog> CreateAudioSectionOptions(AudioSection& s) override {
        return audioSectionOptions ? audioSectionOptions(s) : nullptr;
    }
    std::unique_ptr<SpeechSectionOptionsDialog>
    CreateSpeechSectionOptions(SpeechSection& s) override {
        return speechSectionOptions ? speechSectionOptions(s) : nullptr;
    }
    std::unique_ptr<OverlayOptionsDialog> CreateOverlayOptions(OverlaySection& s) override {
        return overlayOptions ? overlayOptions(s) : nullptr;
    }
    std::unique_ptr<CaptionOptionsDialog> CreateCaptionOptions(CaptionSection& s) override {
        return captionOptions ? captionOptions(s) : nullptr;
    }
    bool ChooseFolder(const std::wstring& caption, const std::wstring& start,
                      const std::wstring& preset, std::wstring& chosen) override {
        return chooseFolder && chooseFolder(caption, start, preset, chosen);
    }
    std::unique_ptr<SpeechProgress> CreateSpeechProgress() override {
        return speechProgress ? speechProgress() : nullptr;
    }
    std::unique_ptr<Fx::EffectsInterface> CreateAudioEffectList() override {
        return audioEffectList ? audioEffectList() : nullptr;
    }
    std::unique_ptr<Fx::EffectsInterface> CreateVideoEffectList() override {
        return videoEffectList ? videoEffectList() : nullptr;
    }
    std::unique_ptr<Fx::EffectEditor>
    CreateAudioEffectEditor(const AudioEffectsInterface& l) override {
        return audioEffectEditor ? audioEffectEditor(l) : nullptr;
    }
    std::unique_ptr<Fx::EffectEditor>
    CreateVideoEffectEditor(const VideoEffectsInterface& l) override {
        return videoEffectEditor ? videoEffectEditor(l) : nullptr;
    }
    std::wstring PresetsFilePath() override { return presetsPath; }
    std::unique_ptr<SpeechEngine> CreateSpeechEngine() override {
        return speechEngine ? speechEngine() : nullptr;
    }
    PictureServices* PictureMedia() override { return pictureMedia; }
    int ImageHeight() override { return imageHeight; }
    void ShowTrimPreview(const QImage* picture, const Drag* drag, bool leftEdge) override {
        if (trimPreview) trimPreview(picture, drag, leftEdge);
    }

    // What was shown and asked, and the answer to every question (6: Yes).
    std::vector<std::wstring> errors, warnings, informations, questions;
    int answer = 6;
    // The scripted hooks.
    std::function<std::unique_ptr<AudioSectionOptionsDialog>(AudioSection&)> audioSectionOptions;
    std::function<std::unique_ptr<SpeechSectionOptionsDialog>(SpeechSection&)> speechSectionOptions;
    std::function<std::unique_ptr<OverlayOptionsDialog>(OverlaySection&)> overlayOptions;
    std::function<std::unique_ptr<CaptionOptionsDialog>(CaptionSection&)> captionOptions;
    std::function<bool(const std::wstring& caption, const std::wstring& start,
                       const std::wstring& preset, std::wstring& chosen)>
        chooseFolder;
    std::function<std::unique_ptr<SpeechProgress>()> speechProgress;
    std::function<std::unique_ptr<Fx::EffectsInterface>()> audioEffectList, videoEffectList;
    std::function<std::unique_ptr<Fx::EffectEditor>(const AudioEffectsInterface&)>
        audioEffectEditor;
    std::function<std::unique_ptr<Fx::EffectEditor>(const VideoEffectsInterface&)>
        videoEffectEditor;
    std::wstring presetsPath;
    std::function<std::unique_ptr<SpeechEngine>()> speechEngine;
    // Answered on reader threads too: set them before playback starts.
    PictureServices* pictureMedia = nullptr;
    int imageHeight = 0;
    std::function<void(const QImage* picture, const Drag* drag, bool leftEdge)> trimPreview;

    // The test host installed by the innermost TestHostScope, or null.
    static TestHost*& Installed() {
        static TestHost* installed = nullptr;
        return installed;
    }
};

// Installs a test host for a scope (a test's body or fixture) and restores the one before.
class TestHostScope {
public:
    explicit TestHostScope(TestHost& host) : previous_(TestHost::Installed()) {
        TestHost::Installed() = &host;
        SetModelHost(&host);
    }
    ~TestHostScope() {
        TestHost::Installed() = previous_;
        SetModelHost(previous_);
    }
    TestHostScope(const TestHostScope&) = delete;
    TestHostScope& operator=(const TestHostScope&) = delete;

private:
    TestHost* previous_;
};

// Installs a test host for the rest of the test (null: the quiet host), for fixtures that
// install in SetUp and remove in TearDown.
inline void InstallTestHost(TestHost* host) {
    TestHost::Installed() = host;
    SetModelHost(host);
}
