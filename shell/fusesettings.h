#pragma once
// The settings dialogs of the fuse commands, as the commands call them. The editor's dialogs
// install their runners at start; until one is installed a command uses the writer's own
// format with the project's channels, the whole project and the defaults below.
// UI thread only.
#include "audiofile/plugin/bap.h"
#include "project/ticks.h"

#include <QImage>

#include <functional>

class QWidget;
namespace Bvid {
class VideoFile;
}

// What the audio settings dialog chose: the writer's format to create the file with, and the
// range (0 entire project, 1 selected sections, 2 up to the marker, 3 from the marker).
struct AudioFuseSettings {
    Bbase::Owned<Bap::Format> format;
    int range = 0;
};
// What the video settings dialog chose (sizes in pixels, rates in bits per second).
struct VideoFuseSettings {
    int width = 640, height = 360;
    double frameRate = 30;
    int videoBitRate = 2'000'000;
    int channels = 2; // 0: no sound
    int audioRate = 44100;
    int audioBitRate = 128'000;
    int range = 0;
    int fit = 1; // RenderStream::Letterbox
    bool playWhenFinished = false;
};

// Each runner shows its dialog for the writer (or the project) and returns false on Cancel.
// The audio and video dialogs check the range (CheckFuseRange) before they close with OK.
using AudioSettingsRunner =
    std::function<bool(QWidget* owner, Bap::AudioFile& writer, AudioFuseSettings& out)>;
using VideoSettingsRunner = std::function<bool(QWidget* owner, Bvid::VideoFile& writer,
                                               bool soundEnabled, VideoFuseSettings& out)>;
// The snapshot dialog: the picture to save (rendered at the time and size it offers).
using SnapshotSettingsRunner = std::function<bool(QWidget* owner, QImage& picture)>;

void SetAudioSettingsRunner(AudioSettingsRunner runner);
void SetVideoSettingsRunner(VideoSettingsRunner runner);
void SetSnapshotSettingsRunner(SnapshotSettingsRunner runner);
