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
//
// This program is built on the sound half of the engine only and loads no Qt library, so the
// common job of fusing audio and speech sections into an audio file starts fast. Every other
// command (a project with picture, caption or overlay sections, a picture or video output, play)
// is run by projtool-pictures beside this program, which replaces this process with the same
// arguments.
#include "playback/engine_audio.h"
#include "tools/projtool_core.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace Projtool;

// Whether this program runs the command itself: an audio fuse of audio and speech sections (and
// every malformed command line, whose usage message is the same everywhere).
bool RunsHere(int argc, char** argv) {
    const std::string command = argv[1];
    if (command == "play") return false;
    if (command != "fuse" || argc < 4) return true;
    try {
        return !ComposesPictures(argv[2], Extension(Absolute(argv[3])), {"Audio", "Speech"});
    } catch (const Failure&) {
        return true; // the run reports the bad path
    }
}

// Replaces this process with projtool-pictures beside it, with the same arguments. Returns only
// when that fails, after saying why: the exit status is then 1.
int RunPictureProgram(int argc, char** argv) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::fprintf(stderr, "projtool: cannot find this program's folder: %s\n",
                     ec.message().c_str());
        return 1;
    }
    const std::string program = (self.parent_path() / "projtool-pictures").string();
    std::vector<char*> args(argv, argv + argc);
    args[0] = const_cast<char*>(program.c_str());
    args.push_back(nullptr);
    ::execv(program.c_str(), args.data());
    const int error = errno;
    std::fprintf(stderr,
                 "projtool: pictures, captions, overlays and play need '%s', which "
                 "cannot be started: %s\n",
                 program.c_str(), std::strerror(error));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    KeepFreedMemory();
    if (argc < 3) return Usage();
    if (!RunsHere(argc, argv)) return RunPictureProgram(argc, argv);
    AudioEngineHost services;
    Commands commands;
    commands.initialise = InitialiseAudioEngine;
    return Run(argc, argv, services, commands);
}
