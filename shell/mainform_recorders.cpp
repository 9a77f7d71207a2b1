// The Record menu: the audio recorder and the screen recorder, and what they ask of the main
// window (playback from the marker, adding recordings to the project, hiding the windows).
#include "shell/mainform.h"

#include "platform/ui/msgbox.h"
#include "playback/ui/audio_recorder_form.h"
#include "playback/ui/recorder_host.h"
#include "playback/ui/screen_recorder_form.h"
#include "project/audiosection.h"
#include "project/timeline.h"
#include "project/track.h"

#include <QAction>
#include <QCloseEvent>
#include <QTimer>

#include <memory>

namespace {

class ShellRecorderHost final : public RecorderHost, public QObject {
public:
    explicit ShellRecorderHost(TCMMainForm& form) : QObject(&form), form_(form) {
        form_.installEventFilter(this);
    }
    ~ShellRecorderHost() override {
        if (&GetRecorderHost() == this) SetRecorderHost(nullptr);
    }

    void PlayFromMarker() override { Trigger("ActionPlayFromMarker"); }
    void StopPlayback() override { Trigger("ActionStop"); }

    // Each recording becomes a section at the edit marker on a new track.
    void AddMediaFiles(const std::vector<std::wstring>& files) override {
        for (const auto& file : files) {
            try {
                auto section = std::make_unique<AudioSection>(file, std::wstring());
                auto track = std::make_unique<Track>();
                track->SetName(L"New Track");
                track->InsertSection(std::move(section), GetCursorRange().start);
                form_.InsertTrack(std::move(track), -1);
                form_.LayoutTrackRows();
                SetModified(true);
            } catch (...) {
                ShowError(L"The recording could not be added to the project:\n" + file);
            }
        }
    }

    void SetMainWindowVisible(bool visible) override { form_.setVisible(visible); }

protected:
    // The main window asks the audio recorder before it closes: a running recording is
    // stopped (and finished) or the close is refused.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &form_ && event->type() == QEvent::Close && !AudioRecorderCloseQuery(true)) {
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void Trigger(const char* name) {
        if (QAction* a = form_.Action(QString::fromLatin1(name)); a && a->isEnabled()) a->trigger();
    }

    TCMMainForm& form_;
};

} // namespace

void InstallRecorderCommands(TCMMainForm& form) {
    SetRecorderHost(new ShellRecorderHost(form)); // owned by the form
    form.SetHandler(QStringLiteral("ActionRecordAudio"), [&form] {
        QTimer::singleShot(0, &form, [&form] { ShowAudioRecorder(&form); });
    });
    form.SetHandler(QStringLiteral("ActionRecordScreen"), [&form] {
        QTimer::singleShot(0, &form, [&form] {
            // The recorder composes on this thread: playback stops first.
            if (form.PlayRender)
                if (QAction* stop = form.Action(QStringLiteral("ActionStop"))) stop->trigger();
            ShowScreenRecorder(&form);
        });
    });
}
