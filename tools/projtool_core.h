#pragma once
// What both projtool programs share: the console host, the options, loading a project and the
// audio fuse, and the run of one command. `projtool` (tools/projtool.cpp) is built on this
// alone and loads no Qt library: it fuses projects of audio sections into audio files and hands
// everything else (pictures, captions, overlays, picture or video outputs, play) to
// `projtool-pictures` (tools/projtool_pictures.cpp), which adds the picture commands.
#include "platform/base/text.h"
#include "playback/fuse.h"
#include "project/host.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

class EngineServices;

namespace Projtool {

struct Failure {
    std::string message;
};

inline std::string U8(std::wstring_view text) {
    return Text::ToUtf8(text);
}

// The console in place of a user interface: messages of the model and the fuse go to standard
// error; questions are answered Yes. The engine's services are the engine host the program
// links (the sound half or the whole engine).
class ConsoleMessages : public UserInterfaceHost {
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
    // Speaking a long text prints its progress.
    std::unique_ptr<SpeechProgress> CreateSpeechProgress() override;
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
    bool SetProgress(double value) override;

private:
    double total_ = 0;
    int shown_ = -10;
};

struct Options {
    double from = 0, to = -1;
    std::wstring format;
    int rate = 44100;
    bool rateGiven = false;  // --rate was given
    int pictureSections = 0; // the picture sections (image, video, caption, overlay) the
                             // project file names
    int namedSections = 0;   // the sections of every kind it names
};

// The absolute, normal form of a command-line path; throws Failure for a bad one.
[[nodiscard]] std::wstring Absolute(const char* arg);
// The lower-case extension with its dot, through UTF-8 (never the locale).
[[nodiscard]] std::wstring Extension(const std::wstring& name);
// Whether the fuse of `project` into a file with extension `ext` composes pictures: a picture
// or video output, or any section of a kind not in `soundKinds` (captions draw their text
// through Qt's font database, which needs the application object). A file that does not read as
// XML answers yes: the picture program's reader reports it.
[[nodiscard]] bool ComposesPictures(const char* project, const std::wstring& ext,
                                    std::initializer_list<std::string_view> soundKinds = {"Audio"});

// How many sections of these kinds ("Type") the project file names; 0 when it does not read.
[[nodiscard]] int NamedSections(const char* project, std::initializer_list<std::string_view> kinds);

// Loads the project into the track list; throws Failure when it cannot be loaded.
void Load(const char* path);
// The range in ticks; an end of 0 or less means the project end.
void Range(const Options& o, Ticks& start, Ticks& end);
// Fuses the loaded range into the audio file `out`; true when it was written.
bool FuseSound(const std::wstring& out, Ticks start, Ticks end, const Options& o,
               FuseProgress& progress);

// What a program adds to the shared run.
struct Commands {
    // Joins the engine's parts (after the audio manager exists).
    void (*initialise)() = nullptr;
    // Before loading the project of a fuse that composes pictures (null: nothing to do).
    void (*beforePictures)() = nullptr;
    // Fuses the loaded range into a still or video file when `ext` is one of theirs; -1 when it
    // is not (the sound fuse follows), else whether it was written (1 or 0). Null: none.
    int (*fusePictures)(const std::wstring& out, const std::wstring& ext, Ticks start, Ticks end,
                        const Options& o, FuseProgress& progress) = nullptr;
    // The play command; null: none.
    int (*play)(const char* project, const Options& o) = nullptr;
};

// First thing in main: memory freed while the project is read (the file's text, the parser's
// pages) is kept for what comes next instead of being handed back and touched afresh, and the
// heap's first 512 MB take huge pages; first touches of memory cost more than the reading
// itself on many machines.
void KeepFreedMemory();

// Prints the usage; returns the exit status 2.
int Usage();
// Runs the command of argv with the engine's `services` and the console installed (argc is at
// least 3): messages, exit statuses and outputs are those of every projtool program.
int Run(int argc, char** argv, EngineServices& services, const Commands& commands);

} // namespace Projtool
