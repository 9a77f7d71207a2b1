#pragma once
// Shared pieces of the recorder dialogs' tests: the application, the sound server and the
// message boxes a dialog shows.
#include "platform/sound/pulse.h"
#include "platform/tests/pulse_sink.h"
#include "platform/ui/msgbox.h"
#include "testsupport/support.h"

#include <QApplication>

#include <optional>
#include <string>
#include <vector>

namespace recordertest {

// The application, on the given platform when this call creates it ("xcb": real windows on
// the private X server, whose system-wide hot keys xdotool presses).
inline void EnsureApp(const char* platform = nullptr) {
    static int argc = 1;
    static char name[] = "playback_tests";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance()) return;
    std::optional<testsupport::ScopedEnv> chosen;
    if (platform) chosen.emplace("QT_QPA_PLATFORM", platform);
    new QApplication(argc, argv);
}

// Whether a PulseAudio server answers (the suite's own, found when none is set).
inline bool SoundServerUp() {
    static const bool up = Sound::Pulse::ServerAvailable() ||
                           (soundtest::FindTestServer() && Sound::Pulse::ServerAvailable());
    return up;
}

// The message boxes shown while it lives; a question is answered `answer`.
struct Boxes {
    std::vector<std::wstring> texts;
    MessageBoxHook previous;
    explicit Boxes(int answer = MsgResult::No) {
        previous = SetMessageBoxHook([this, answer](const MessageBoxRecord& r) {
            texts.push_back(r.text);
            return r.buttons == MsgButtons::Ok ? MsgResult::Ok : answer;
        });
    }
    Boxes(const Boxes&) = delete;
    Boxes& operator=(const Boxes&) = delete;
    ~Boxes() { SetMessageBoxHook(previous); }
};

} // namespace recordertest
