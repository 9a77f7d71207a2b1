// Fusing the project to one file: an audio file, a video file or a still picture. Each command
// asks for a name (remembering the folder and file type under "Folders"), runs the settings
// dialog of its writer and renders through the engine with a progress window that can cancel.
// The engine writes a temporary file beside the target and replaces the target only when the
// whole file was written.
#include "audiofile/settings.h"
#include "audiofile/video.h"
#include "backends/ffmpeg_video.h"
#include "platform/threads/threads.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/progressform.h"
#include "playback/fuse.h"
#include "playback/render.h"
#include "project/channelmap.h"
#include "project/projectsettings.h"
#include "project/timeline.h"
#include "project/track.h"
#include "shell/filedialogs.h"
#include "shell/fusesettings.h"
#include "shell/maincommands.h"
#include "shell/mainform.h"
#include "shell/options.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QTimer>

namespace {

AudioSettingsRunner& AudioRunner() {
    static AudioSettingsRunner runner;
    return runner;
}
VideoSettingsRunner& VideoRunner() {
    static VideoSettingsRunner runner;
    return runner;
}
SnapshotSettingsRunner& SnapshotRunner() {
    static SnapshotSettingsRunner runner;
    return runner;
}

const QString kAudioFilter = QStringLiteral("Wave|*.wav|MPEG 4 AAC|*.m4a|MP3|*.mp3|Windows Media "
                                            "Audio|*.wma|FLAC: Lossless Codec|*.flac|Opus|*.opus");
const QString kVideoFilter = QStringLiteral("MPEG 4 (H.264) Video|*.mp4|Windows Media Video|*.wmv");
const QString kWebmFilter = QStringLiteral("|WebM (VP8)|*.webm");
const QString kImageFilter = QStringLiteral("JPEG|*.jpeg;*.jpg|PNG|*.png");

// The progress window of a fuse.
class FuseProgressWindow : public FuseProgress {
public:
    explicit FuseProgressWindow(QWidget* owner) : form_(owner) {}
    ~FuseProgressWindow() override { form_.End(); }
    void End() { form_.End(); }
    void SetTotal(double total) override {
        form_.Total = total > 0 ? total : 1.0;
        form_.Begin();
        QApplication::processEvents();
    }
    bool SetProgress(double value) override { return form_.SetProgress(value); }
    [[nodiscard]] bool Cancelled() const noexcept { return form_.Cancelled(); }

private:
    TProgressForm form_;
    MediaAddsWait wait_; // the timeline stays as it is while it is fused
};

// The project's name without folder and extension, proposed as the fused file's name.
QString ProposedName() {
    const std::wstring& path = Project().projectPath;
    return path.empty() ? QString() : QFileInfo(QString::fromStdWString(path)).completeBaseName();
}

QString FolderOf(const QString& file) {
    return QFileInfo(file).absolutePath();
}

// Remembers the folder of a fuse's target and the filter index of its type (0 when the name's
// type is none of the filter's: the dialog then opens on its first type).
void RememberTarget(const wchar_t* folderKey, const wchar_t* typeKey, const QString& filter,
                    const QString& name) {
    BXRegistry folders(Opt::FoldersBranch);
    folders.WriteString(folderKey, FolderOf(name).toStdWString());
    folders.WriteInteger(typeKey,
                         FilterIndexOfExtension(name.toStdWString(), filter.toStdWString()));
}

// Asks for the target of a fuse; empty when cancelled. With `remember`, remembers the folder
// and type at once.
QString AskTarget(TCMMainForm& form, const QString& title, const wchar_t* folderKey,
                  const wchar_t* typeKey, const QString& filter, const QString& suffix,
                  bool remember = true) {
    BXRegistry folders(Opt::FoldersBranch);
    const QString folder = QString::fromStdWString(folders.ReadString(folderKey, std::wstring()));
    int index = folders.ReadInteger(typeKey, 1);
    const QString start = ProposedName().isEmpty() ? QString() : ProposedName();
    QString name = RunSaveDialog(&form, title, folder, start, filter, index, suffix);
    if (name.isEmpty()) return {};
    if (remember) RememberTarget(folderKey, typeKey, filter, name);
    return name;
}

// The writer's default format with the project's channels at 44100 Hz (when the writer lets
// them be chosen): what the audio fuse uses when no settings dialog is installed.
bool DefaultAudioSettings(Bap::AudioFile& writer, AudioFuseSettings& out) {
    out.format.reset(writer.NewFormat());
    if (!out.format) return false;
    const int channels = std::clamp(Project().channels.Get(), 1, 8);
    if (out.format->Channels() != channels) (void)out.format->SetChannels(channels);
    if (out.format->Rate() != 44100) (void)out.format->SetRate(44100); // kept when refused
    out.range = FuseEntireProject;
    return true;
}

} // namespace

void SetAudioSettingsRunner(AudioSettingsRunner runner) {
    AudioRunner() = std::move(runner);
}
void SetVideoSettingsRunner(VideoSettingsRunner runner) {
    VideoRunner() = std::move(runner);
}
void SetSnapshotSettingsRunner(SnapshotSettingsRunner runner) {
    SnapshotRunner() = std::move(runner);
}

bool SaveAsAudio(TCMMainForm& form) {
    PlayStop(form);
    const QString name = AskTarget(form, QStringLiteral("Fuse Project To Audio File"), L"AsAudio",
                                   L"AsAudioType", kAudioFilter, QStringLiteral("wav"));
    if (name.isEmpty()) return false;
    const std::wstring target = name.toStdWString();
    if (QFileInfo(name).suffix().isEmpty()) {
        ShowError(L"File name does not have an extension.  Please add a file type extension (.wav, "
                  L".mp3, ...) to the "
                  L"filename.");
        return false;
    }
    if (!CanOverwrite(target)) return false;
    Bbase::Owned<Bap::AudioFile> writer(CreateAudioFuseWriter(target));
    if (!writer) return false;
    AudioFuseSettings settings;
    const bool chosen = AudioRunner() ? AudioRunner()(&form, *writer, settings)
                                      : DefaultAudioSettings(*writer, settings);
    if (!chosen || !settings.format) return false;
    Ticks start = 0, end = 0;
    const bool selectedOnly = FuseRange(settings.range, start, end);
    bool done = false;
    {
        FuseProgressWindow progress(&form);
        done = FuseToAudio(*writer, *settings.format, target, start, end, selectedOnly, &progress);
        progress.End();
    }
    return done;
}

bool SaveAsVideo(TCMMainForm& form) {
    PlayStop(form);
    QString filter = kVideoFilter;
    {
        // WebM is offered only when the FFmpeg writer can be made.
        Bbase::Owned<Bvid::VideoFile> probe(libavVideo::File::Create());
        if (probe) filter += kWebmFilter;
    }
    QString name = AskTarget(form, QStringLiteral("Fuse Project To Video File"), L"AsVideo",
                             L"AsVideoType", filter, QStringLiteral("mp4"), false);
    if (name.isEmpty()) return false;
    if (QFileInfo(name).suffix().isEmpty()) name += QStringLiteral(".mp4");
    const std::wstring target = name.toStdWString();
    if (!CanOverwrite(target)) return false;
    // The folder and type of a target that will be written, its extension added.
    RememberTarget(L"AsVideo", L"AsVideoType", filter, name);
    Bbase::Owned<Bvid::VideoFile> writer(CreateVideoWriter(target));
    if (!writer) return false;
    VideoFuseSettings settings;
    settings.channels = std::clamp(Project().channels.Get(), 1, 8);
    settings.width = WidthForHeight(settings.height);
    if (VideoRunner() && !VideoRunner()(&form, *writer, true, settings)) return false;
    Bvid::Format* format = writer->Format();
    if (!format) {
        ShowError(L"Cannot create file.  Make sure it is not opened in another program and is not "
                  L"marked as Read Only. "
                  L" Also try selecting different settings or file types.");
        return false;
    }
    format->SetSize(settings.width, settings.height);
    format->SetFrameRate(settings.frameRate);
    format->SetVideoBitRate(settings.videoBitRate);
    format->SetChannelMask(LowBitMask(settings.channels));
    if (settings.channels > 0) {
        format->SetAudioRate(settings.audioRate);
        format->SetAudioBitRate(settings.audioBitRate);
    }
    Ticks start = 0, end = 0;
    const bool selectedOnly = FuseRange(settings.range, start, end);
    bool done = false;
    {
        FuseProgressWindow progress(&form);
        done = FuseToVideo(*writer, *format, target, start, end, selectedOnly, settings.fit,
                           &progress);
        progress.End();
    }
    if (done && settings.playWhenFinished) PlayMediaFile(target);
    return done;
}

bool SaveAsImage(TCMMainForm& form) {
    PlayStop(form);
    const QString name = AskTarget(form, QStringLiteral("Fuse Project To Snapshot"), L"AsImage",
                                   L"AsImageType", kImageFilter, QStringLiteral("jpeg"));
    if (name.isEmpty()) return false;
    QImage picture;
    if (SnapshotRunner()) {
        if (!SnapshotRunner()(&form, picture)) return false;
    } else {
        const int height = 720, width = WidthForHeight(height);
        picture = RenderSnapshot(GetCursorRange().start, width, height, RenderStream::Stretch);
    }
    FuseProgressWindow progress(&form);
    progress.SetTotal(1.0);
    const bool saved = SaveSnapshot(picture, name.toStdWString());
    progress.SetProgress(1.0);
    // The full bar stays a moment, so that the save is seen to end.
    for (int i = 0; i < 30; ++i) {
        QApplication::processEvents();
        Threads::SleepMs(10);
    }
    return saved;
}

void InstallFuseCommands(TCMMainForm& form) {
    // The dialogs run from the event loop, so a screen reader's press returns at once.
    auto later = [&form](bool (*command)(TCMMainForm&)) {
        return [&form, command] {
            QTimer::singleShot(0, &form, [&form, command] {
                command(form);
                form.UpdateStatus();
                form.UpdateCommandStates();
            });
        };
    };
    form.SetHandler(QStringLiteral("ActionSaveAsAudio"), later(&SaveAsAudio));
    form.SetHandler(QStringLiteral("ActionSaveAsVideo"), later(&SaveAsVideo));
    form.SetHandler(QStringLiteral("ActionSaveAsSnapshot"), later(&SaveAsImage));
}
