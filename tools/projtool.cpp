// projtool: fuses and plays a ".Clipmere" project from the command line, through the same
// playback engine the editor uses.
//
//   projtool fuse PROJECT OUT [--from SECONDS] [--to SECONDS] [--format TEXT] [--rate HZ]
//       Renders the project (or the range) into OUT. The writer follows OUT's extension as the
//       fuse commands choose it: .wav .m4a .mp3 .wma .flac .opus give audio files (in the
//       writer's default format, or the one whose description is or contains TEXT), .webm (and
//       .mp4 .wmv where a writer exists) video files of 640 x 360, .png .jpg .jpeg the picture at
//       --from.
//   projtool play PROJECT [--from SECONDS] [--to SECONDS]
//       Plays the project through the playback device of the playback settings.
//
// Progress goes to standard error; failures end with a message and exit status 1.
#include "audiofile/manager.h"
#include "audiofile/video.h"
#include "effects/audioeffect.h"
#include "platform/base/numtext.h"
#include "platform/base/text.h"
#include "platform/threads/threads.h"
#include "playback/engine_setup.h"
#include "playback/fuse.h"
#include "playback/playback_settings.h"
#include "playback/render.h"
#include "project/channelmap.h"
#include "project/host.h"
#include "project/projectfile.h"
#include "project/projectsettings.h"
#include "project/track.h"

#include <QGuiApplication>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Failure {
    std::string message;
};

std::string U8(std::wstring_view text) {
    return Text::ToUtf8(text);
}

// Messages of the model and the fuse go to standard error; questions are answered Yes.
class ConsoleHost : public EngineHost {
public:
    void ShowError(const std::wstring& text) override { Print("error", text); }
    void ShowWarning(const std::wstring& text) override { Print("warning", text); }
    void ShowInformation(const std::wstring& text) override { Print("note", text); }
    // Questions are shown with their answer, so a load that stops on one says why.
    int AskYesNo(const std::wstring& text) override {
        Print("question", text + L" Yes");
        return 6;
    }
    int AskYesNoCancel(const std::wstring& text) override {
        Print("question", text + L" Yes");
        return 6;
    }
    // A console has no folder chooser: missing media are reported and the rest is fused.
    bool CanChooseFolder() override { return false; }
    int errors = 0;

private:
    void Print(const char* kind, const std::wstring& text) {
        if (std::strcmp(kind, "error") == 0) ++errors;
        std::fprintf(stderr, "projtool: %s: %s\n", kind, U8(text).c_str());
    }
};

class ConsoleProgress : public FuseProgress {
public:
    void SetTotal(double total) override { total_ = total; }
    bool SetProgress(double value) override {
        const int percent = total_ > 0 ? static_cast<int>(value * 100 / total_) : 100;
        if (percent / 10 != shown_ / 10) {
            std::fprintf(stderr, "projtool: %d%%\n", percent);
            shown_ = percent;
        }
        return false;
    }

private:
    double total_ = 0;
    int shown_ = -10;
};

std::wstring Absolute(const char* arg) {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(arg), ec);
    if (ec) throw Failure{std::string("bad path '") + arg + "'"};
    return Text::FromUtf8(p.lexically_normal().string());
}

// Through UTF-8, never the locale: names in any script work in every locale.
std::wstring Extension(const std::wstring& name) {
    const fs::path p(Text::ToUtf8(name));
    std::wstring e = Text::FromUtf8(p.extension().string());
    for (auto& c : e)
        c = static_cast<wchar_t>(std::towlower(c));
    return e;
}

double Seconds(const char* text) {
    const auto v = NumText::ParseDouble(std::string_view(text));
    if (!v || *v < 0) throw Failure{std::string("bad value '") + text + "'"};
    return *v;
}

struct Options {
    double from = 0, to = -1;
    std::wstring format;
    int rate = 44100;
};

Options ReadOptions(int argc, char** argv, int first) {
    Options o;
    for (int i = first; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) throw Failure{"option '" + a + "' needs a value"};
        if (a == "--from")
            o.from = Seconds(argv[++i]);
        else if (a == "--to")
            o.to = Seconds(argv[++i]);
        else if (a == "--format")
            o.format = Text::FromUtf8(argv[++i]);
        else if (a == "--rate")
            o.rate = static_cast<int>(Seconds(argv[++i]));
        else
            throw Failure{"unknown option '" + a + "'"};
    }
    return o;
}

// Whether the fuse composes pictures: a picture or video output, or any section that is not
// an audio section (captions draw their text through Qt's font database, which needs the
// application object). An audio file fused from audio sections alone is made without Qt's
// application, whose start (platform plug-in, font configuration) would cost more than the
// fuse of a short project. A file that does not read as XML answers yes: the reader reports it.
bool ComposesPictures(const char* project, const std::wstring& ext) {
    if (ext == L".png" || ext == L".jpg" || ext == L".jpeg" || ext == L".webm" ||
        ext == L".mp4" || ext == L".wmv")
        return true;
    pugi::xml_document doc;
    if (!doc.load_file(project)) return true;
    for (pugi::xml_node track : doc.child("ClipmereProject").child("Tracks").children("Track"))
        for (pugi::xml_node section : track.child("Sections").children("Section"))
            if (std::strcmp(section.attribute("Type").value(), "Audio") != 0) return true;
    return false;
}

// Made by the first command that needs it.
std::optional<QGuiApplication>* guiApplication = nullptr;
int* guiArgc = nullptr;
char** guiArgv = nullptr;

void StartGuiApplication() {
    if (guiApplication && !guiApplication->has_value()) guiApplication->emplace(*guiArgc, guiArgv);
}

// Loads the project into the track list.
void Load(const char* path) {
    ProjectState state;
    if (!ReadProject(Absolute(path), state))
        throw Failure{std::string("cannot load '") + path + "'"};
    for (auto& t : state.tracks) {
        TrackList().push_back(t.release());
        TrackList().back()->row = static_cast<int>(TrackList().size()) - 1;
    }
    state.tracks.clear();
}

// The range in ticks; an end of 0 or less means the project end.
void Range(const Options& o, Ticks& start, Ticks& end) {
    start = SecondsToTicks(o.from);
    end = o.to >= 0 ? SecondsToTicks(o.to) : GetProjectEnd();
}

Bbase::Owned<Bap::Format> ChooseFormat(Bap::AudioFile& writer, const Options& o) {
    Bbase::Owned<Bap::Format> format;
    if (o.format.empty()) {
        format.reset(writer.NewFormat());
    } else {
        Bbase::Owned<Bap::FormatList> list(writer.NewFormatList());
        const Bap::Format* found = nullptr;
        for (int pass = 0; pass < 2 && !found; ++pass)
            for (int i = 0; list && i < list->count && !found; ++i) {
                const Bap::Format* f = list->Item(i);
                const wchar_t* d = f ? f->Description() : nullptr;
                if (d && (pass == 0 ? o.format == d
                                    : std::wstring(d).find(o.format) != std::wstring::npos))
                    found = f;
            }
        if (!found) throw Failure{"no format matching '" + U8(o.format) + "'"};
        format.reset(found->Clone());
    }
    if (!format) throw Failure{"the writer has no format"};
    const int channels = Project().channels;
    if (format->Channels() != channels && format->SetChannels(channels) != 0)
        throw Failure{"the format does not allow " + std::to_string(channels) + " channels"};
    if (format->Rate() != o.rate && format->SetRate(o.rate) != 0)
        throw Failure{"the format does not allow " + std::to_string(o.rate) + " Hz"};
    return format;
}

int Fuse(const char* project, const char* outArg, const Options& o) {
    const std::wstring out = Absolute(outArg);
    if (ComposesPictures(project, Extension(out))) StartGuiApplication();
    Load(project);
    Ticks start, end;
    Range(o, start, end);
    if (!CanOverwrite(out)) return 1;
    ConsoleProgress progress;
    const std::wstring ext = Extension(out);
    bool ok;
    if (ext == L".png" || ext == L".jpg" || ext == L".jpeg") {
        const int height = 360, width = WidthForHeight(height);
        const QImage picture = RenderSnapshot(start, width, height, RenderStream::Stretch);
        if (picture.isNull()) throw Failure{"no picture could be composed"};
        ok = SaveSnapshot(picture, out);
    } else if (ext == L".webm" || ext == L".mp4" || ext == L".wmv") {
        Bbase::Owned<Bvid::VideoFile> writer(CreateVideoWriter(out));
        if (!writer) return 1;
        Bvid::Format* format = writer->Format();
        if (!format) throw Failure{"the video writer has no format"};
        format->SetSize(640, 360);
        format->SetFrameRate(Playback().frameRate > 0 ? Playback().frameRate : 30);
        format->SetVideoBitRate(2'000'000);
        format->SetChannelMask(LowBitMask(Project().channels));
        format->SetAudioRate(o.rate);
        format->SetAudioBitRate(128'000);
        ok = FuseToVideo(*writer, *format, out, start, end, false, RenderStream::Letterbox,
                         &progress);
    } else {
        Bbase::Owned<Bap::AudioFile> writer(CreateAudioFuseWriter(out));
        if (!writer) return 1;
        Bbase::Owned<Bap::Format> format = ChooseFormat(*writer, o);
        ok = FuseToAudio(*writer, *format, out, start, end, false, &progress);
    }
    if (!ok) return 1;
    std::fprintf(stderr, "projtool: wrote %s\n", U8(out).c_str());
    return 0;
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
    {
        GlobalLock::LeaveScope away;
        render.Stop();
    }
    if (!render.Started()) throw Failure{"the playback device did not play"};
    return 0;
}

int Usage() {
    std::fprintf(stderr, "usage: projtool fuse PROJECT OUT [--from S] [--to S] [--format TEXT] "
                         "[--rate HZ]\n       projtool play PROJECT [--from S] [--to S]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string command = argv[1];
    // Captions draw text through Qt's font database, which needs the application object; the
    // tool never shows a window. It is made only for a command that needs it (it is destroyed
    // last, after the tracks).
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::optional<QGuiApplication> app;
    guiApplication = &app;
    guiArgc = &argc;
    guiArgv = argv;
    ConsoleHost host;
    SetModelHost(&host);
    GlobalLock::Enter(); // this thread is the program's UI thread
    int status = 1;
    try {
        AudioManager manager;
        InitialiseEngine();
        LoadPlaybackSettings();
        try {
            if (command == "fuse" && argc >= 4)
                status = Fuse(argv[2], argv[3], ReadOptions(argc, argv, 4));
            else if (command == "play")
                status = Play(argv[2], ReadOptions(argc, argv, 3));
            else
                status = Usage();
        } catch (...) {
            DeleteAllTracks();
            throw;
        }
        DeleteAllTracks();
    } catch (const Failure& f) {
        std::fprintf(stderr, "projtool: %s\n", f.message.c_str());
        status = 1;
    } catch (const Berr::Exception& e) {
        std::fprintf(stderr, "projtool: %s\n", U8(Berr::Message(e)).c_str());
        status = 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "projtool: %s\n", e.what());
        status = 1;
    }
    GlobalLock::Leave();
    SetModelHost(nullptr);
    return status;
}
