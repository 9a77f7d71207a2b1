// projtool-pictures: the whole of projtool, pictures included. `projtool` (tools/projtool.cpp)
// runs this program, with the same arguments, for every command that composes pictures or plays;
// it can be run directly too. The commands and their options are described in tools/projtool.cpp.
#include "audiofile/video.h"
#include "captions/captionsection.h"
#include "playback/engine_setup.h"
#include "playback/fuse.h"
#include "playback/playback_settings.h"
#include "playback/render.h"
#include "playback/video_settings.h"
#include "project/channelmap.h"
#include "project/overlaysection.h"
#include "project/picturesection.h"
#include "project/projectsettings.h"
#include "project/track.h"
#include "tools/projtool_core.h"

#include <QGuiApplication>
#include <QImage>

#include <cstdlib>
#include <optional>

namespace {

using namespace Projtool;

// Made by the first command that needs it.
std::optional<QGuiApplication>* guiApplication = nullptr;
int* guiArgc = nullptr;
char** guiArgv = nullptr;

void StartGuiApplication() {
    if (guiApplication && !guiApplication->has_value()) guiApplication->emplace(*guiArgc, guiArgv);
}

// A picture or video fuse whose picture would show nothing because the sections meant to make
// it failed to load fails instead, after the load has named each section that failed: when the
// file names picture sections (images, videos, captions, overlays) and none of them loaded, or
// names sections of any kind and none loaded at all.
void CheckPictureSections(const Options& o) {
    int loaded = 0, pictures = 0;
    for (const Track* track : TrackList())
        for (const Section* section : track->Sections()) {
            ++loaded;
            if (dynamic_cast<const BitmapSection*>(section) ||
                dynamic_cast<const CaptionSection*>(section) ||
                dynamic_cast<const OverlaySection*>(section))
                ++pictures;
        }
    if (o.pictureSections > 0 && pictures == 0)
        throw Failure{o.pictureSections == 1
                          ? "the project's picture section could not be read"
                          : "none of the project's " + std::to_string(o.pictureSections) +
                                " picture sections could be read"};
    if (o.namedSections > 0 && loaded == 0)
        throw Failure{o.namedSections == 1
                          ? "the project's section could not be read"
                          : "none of the project's " + std::to_string(o.namedSections) +
                                " sections could be read"};
}

int FusePictures(const std::wstring& out, const std::wstring& ext, Ticks start, Ticks end,
                 const Options& o, FuseProgress& progress) {
    const bool pictures = ext == L".png" || ext == L".jpg" || ext == L".jpeg" || ext == L".webm" ||
                          ext == L".mp4" || ext == L".wmv";
    if (pictures) CheckPictureSections(o);
    if (ext == L".png" || ext == L".jpg" || ext == L".jpeg") {
        const int height = 360, width = WidthForHeight(height);
        const QImage picture = RenderSnapshot(start, width, height, RenderStream::Stretch);
        if (picture.isNull()) throw Failure{"no picture could be composed"};
        return SaveSnapshot(picture, out) ? 1 : 0;
    }
    if (ext == L".webm" || ext == L".mp4" || ext == L".wmv") {
        Bbase::Owned<Bvid::VideoFile> writer(CreateVideoWriter(out));
        if (!writer) return 0;
        Bvid::Format* format = writer->Format();
        if (!format) throw Failure{"the video writer has no format"};
        // What the editor's "Video Settings" dialog would hand the fuse for this format.
        const VideoSettingsChoice choice = ReadVideoSettings(*writer);
        format->SetSize(choice.width, choice.height);
        format->SetFrameRate(choice.frameRate);
        format->SetVideoBitRate(choice.videoBitRate);
        format->SetChannelMask(LowBitMask(choice.channels));
        if (choice.channels > 0) {
            format->SetAudioRate(o.rateGiven ? o.rate : choice.audioRate);
            format->SetAudioBitRate(choice.audioBitRate);
        }
        return FuseToVideo(*writer, *format, out, start, end, false, choice.fit, &progress) ? 1 : 0;
    }
    return -1;
}

int Play(const char* project, const Options& o) {
    StartGuiApplication();
    Load(project);
    Ticks start, end;
    Range(o, start, end);
    if (end <= start) throw Failure{"nothing to play"};
    if (!OpenPlaybackDevice()) throw Failure{"no playback device"};
    PlaybackRender render(nullptr, RectF32{}, start, end, false, nullptr);
    int shown = -1;
    while (!render.IsFinished()) {
        {
            GlobalLock::LeaveScope away; // the players present while the UI thread waits
            Threads::SleepMs(25);
        }
        const int second = static_cast<int>(TicksToSeconds(render.GetTime()));
        if (render.Started() && second != shown) {
            std::fprintf(stderr, "projtool: %d s\n", second);
            shown = second;
        }
    }
    const bool stalled = render.Stalled();
    {
        GlobalLock::LeaveScope away;
        render.Stop();
    }
    if (!render.Started()) throw Failure{"the playback device did not play"};
    if (stalled) throw Failure{"the playback device stopped playing before the end"};
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    KeepFreedMemory();
    if (argc < 3) return Usage();
    // Captions draw text through Qt's font database, which needs the application object; the
    // tool never shows a window. It is made only for a command that needs it (it is destroyed
    // last, after the tracks): an audio file fused from audio sections alone is made without
    // it, whose start (platform plug-in, font configuration) would cost more than the fuse of
    // a short project.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::optional<QGuiApplication> app;
    guiApplication = &app;
    guiArgc = &argc;
    guiArgv = argv;
    EngineHost services;
    Commands commands;
    commands.initialise = InitialiseEngine;
    commands.beforePictures = StartGuiApplication;
    commands.fusePictures = FusePictures;
    commands.play = Play;
    return Run(argc, argv, services, commands);
}
