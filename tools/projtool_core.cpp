#include "tools/projtool_core.h"

#include "audiofile/manager.h"
#include "platform/base/numtext.h"
#include "platform/threads/threads.h"
#include "playback/playback_settings.h"
#include "project/host.h"
#include "project/projectfile.h"
#include "project/projectsettings.h"
#include "project/speechengine.h"
#include "project/track.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <malloc.h>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <sys/mman.h>
#include <unistd.h>

namespace Projtool {

namespace {

namespace fs = std::filesystem;

double Seconds(const char* text) {
    const auto v = NumText::ParseDouble(std::string_view(text));
    if (!v || *v < 0) throw Failure{std::string("bad value '") + text + "'"};
    return *v;
}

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
        else if (a == "--rate") {
            o.rate = static_cast<int>(Seconds(argv[++i]));
            o.rateGiven = true;
        } else
            throw Failure{"unknown option '" + a + "'"};
    }
    return o;
}

Bbase::Owned<Bap::Format> ChooseFormat(Bap::AudioFile& writer, const Options& o) {
    Bbase::Owned<Bap::Format> format;
    if (o.format.empty()) {
        // The writer's default, or the first of its formats that takes the fuse's samples.
        format.reset(FormatForSamples(writer, o.rate, Project().channels));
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

int Fuse(const char* project, const char* outArg, const Options& o, const Commands& commands) {
    const std::wstring out = Absolute(outArg);
    if (commands.beforePictures && ComposesPictures(project, Extension(out)))
        commands.beforePictures();
    Load(project);
    Ticks start, end;
    Range(o, start, end);
    if (!CanOverwrite(out)) return 1;
    ConsoleProgress progress;
    const std::wstring ext = Extension(out);
    int written = -1;
    Options options = o;
    options.pictureSections = NamedSections(project, {"Image", "Video", "Caption", "Overlay"});
    options.namedSections =
        NamedSections(project, {"Audio", "Speech", "Image", "Video", "Caption", "Overlay"});
    if (commands.fusePictures)
        written = commands.fusePictures(out, ext, start, end, options, progress);
    if (written < 0) written = FuseSound(out, start, end, o, progress) ? 1 : 0;
    if (written == 0) return 1;
    std::fprintf(stderr, "projtool: wrote %s\n", U8(out).c_str());
    return 0;
}

} // namespace

namespace {

// "projtool: speaking N%" every tenth of the text.
class ConsoleSpeechProgress : public SpeechProgress {
public:
    void Show(const std::wstring&, double total) override { total_ = total; }
    bool SetProgress(double value) override {
        const int percent = total_ > 0 ? static_cast<int>(value * 100 / total_) : 100;
        if (percent / 10 != shown_ / 10) {
            std::fprintf(stderr, "projtool: speaking %d%%\n", percent);
            shown_ = percent;
        }
        return false;
    }
    void Hide() override {}

private:
    double total_ = 0;
    int shown_ = -10;
};

} // namespace

std::unique_ptr<SpeechProgress> ConsoleMessages::CreateSpeechProgress() {
    return std::make_unique<ConsoleSpeechProgress>();
}

bool ConsoleProgress::SetProgress(double value) {
    const int percent = total_ > 0 ? static_cast<int>(value * 100 / total_) : 100;
    if (percent / 10 != shown_ / 10) {
        std::fprintf(stderr, "projtool: %d%%\n", percent);
        shown_ = percent;
    }
    return false;
}

std::wstring Absolute(const char* arg) {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(arg), ec);
    if (ec) throw Failure{std::string("bad path '") + arg + "'"};
    return Text::FromUtf8(p.lexically_normal().string());
}

std::wstring Extension(const std::wstring& name) {
    const fs::path p(Text::ToUtf8(name));
    std::wstring e = Text::FromUtf8(p.extension().string());
    for (auto& c : e)
        c = static_cast<wchar_t>(std::towlower(c));
    return e;
}

namespace {

// The project file of the run, read once: the section kinds ("Type") are counted from the
// document that the load then builds the project from. A fuse asks several times (which program
// runs it, what the picture fuse must prepare), and a project of many sections costs more to
// read than to fuse a short range of.
struct ProjectFileOfRun {
    std::string path; // as the command line gives it
    bool known = false;
    bool read = false; // it read as XML
    std::map<std::string, int, std::less<>> kinds;
    std::unique_ptr<ProjectDocument> document; // until the load takes it
};

ProjectFileOfRun& FileOfRun() {
    static ProjectFileOfRun file;
    return file;
}

std::unique_ptr<ProjectDocument> ReadDocument(const char* project) {
    return std::make_unique<ProjectDocument>(Absolute(project));
}

const ProjectFileOfRun& KindsOf(const char* project) {
    ProjectFileOfRun& file = FileOfRun();
    if (file.known && file.path == project) return file;
    file = ProjectFileOfRun();
    file.path = project;
    file.known = true;
    try {
        file.document = ReadDocument(project);
    } catch (const Failure&) {
        return file; // the load reports the bad path
    }
    file.read = file.document->Parsed();
    const pugi::xml_node root = file.document->Root();
    for (pugi::xml_node track : root.child("Tracks").children("Track"))
        for (pugi::xml_node section : track.child("Sections").children("Section")) {
            const std::string_view kind = section.attribute("Type").value();
            if (auto it = file.kinds.find(kind); it != file.kinds.end())
                ++it->second;
            else
                file.kinds.emplace(kind, 1);
        }
    return file;
}

} // namespace

bool ComposesPictures(const char* project, const std::wstring& ext,
                      std::initializer_list<std::string_view> soundKinds) {
    if (ext == L".png" || ext == L".jpg" || ext == L".jpeg" || ext == L".webm" || ext == L".mp4" ||
        ext == L".wmv")
        return true;
    const ProjectFileOfRun& file = KindsOf(project);
    if (!file.read) return true;
    for (const auto& [kind, n] : file.kinds)
        if (std::find(soundKinds.begin(), soundKinds.end(), std::string_view(kind)) ==
            soundKinds.end())
            return true;
    return false;
}

int NamedSections(const char* project, std::initializer_list<std::string_view> kinds) {
    const ProjectFileOfRun& file = KindsOf(project);
    int count = 0;
    for (std::string_view kind : kinds)
        if (auto it = file.kinds.find(kind); it != file.kinds.end()) count += it->second;
    return count;
}

void Load(const char* path) {
    ProjectState state;
    ProjectFileOfRun& file = FileOfRun();
    // The document the kinds were counted from, when they were; the file otherwise.
    std::unique_ptr<ProjectDocument> document = file.known && file.path == path && file.document
                                                    ? std::move(file.document)
                                                    : ReadDocument(path);
    if (!ReadProject(*document, state)) throw Failure{std::string("cannot load '") + path + "'"};
    document.reset();
    for (auto& t : state.tracks) {
        AppendTrack(t.release());
        TrackList().back()->row = static_cast<int>(TrackList().size()) - 1;
    }
    state.tracks.clear();
}

void Range(const Options& o, Ticks& start, Ticks& end) {
    start = SecondsToTicks(o.from);
    end = o.to >= 0 ? SecondsToTicks(o.to) : GetProjectEnd();
}

bool FuseSound(const std::wstring& out, Ticks start, Ticks end, const Options& o,
               FuseProgress& progress) {
    Bbase::Owned<Bap::AudioFile> writer(CreateAudioFuseWriter(out));
    if (!writer) return false;
    Bbase::Owned<Bap::Format> format = ChooseFormat(*writer, o);
    return FuseToAudio(*writer, *format, out, start, end, false, &progress);
}

void KeepFreedMemory() {
    constexpr uintptr_t hugePage = uintptr_t(2) << 20;
    constexpr size_t reserve = size_t(512) << 20;
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    // A project's sections are many small blocks, and each first touch of a 4 KB page costs
    // more than what is written there: the heap is made to take huge pages (2 MB a fault).
    // Only whole 2 MB stretches above the heap's start can have them, and only where nothing
    // was written before they were marked. So the heap is grown once by `reserve` bytes (not
    // touched until used), with the stretch below the first boundary taken and kept unused (its
    // end, where the allocator writes, lies below the boundary), and everything above the
    // boundary is marked before anything is written there.
    static void* head = nullptr;
    if (head) return;
    void* probe = std::malloc(hugePage / 8); // where the heap's free top begins
    const uintptr_t at = reinterpret_cast<uintptr_t>(probe);
    std::free(probe);
    if (!probe) return;
    const size_t top = mallinfo2().keepcost; // the head must not fit the free top
    const uintptr_t floor = (at + top + (64 << 10) + hugePage - 1) & ~(hugePage - 1);
    mallopt(M_TOP_PAD, static_cast<int>(reserve));
    head = std::malloc(floor - at - 32);
    mallopt(M_TOP_PAD, 16 << 20);
    const uintptr_t end = reinterpret_cast<uintptr_t>(::sbrk(0)) & ~(hugePage - 1);
    if (head == probe && end > floor)
        ::madvise(reinterpret_cast<void*>(floor), end - floor, MADV_HUGEPAGE);
}

int Usage() {
    std::fprintf(stderr, "usage: projtool fuse PROJECT OUT [--from S] [--to S] [--format TEXT] "
                         "[--rate HZ]\n       projtool play PROJECT [--from S] [--to S]\n");
    return 2;
}

int Run(int argc, char** argv, EngineServices& services, const Commands& commands) {
    const std::string command = argv[1];
    ConsoleMessages console;
    SetEngineServices(&services);
    SetUserInterface(&console);
    GlobalLock::Enter(); // this thread is the program's UI thread
    int status = 1;
    try {
        AudioManager manager;
        commands.initialise();
        LoadPlaybackSettings();
        try {
            if (command == "fuse" && argc >= 4)
                status = Fuse(argv[2], argv[3], ReadOptions(argc, argv, 4), commands);
            else if (command == "play" && commands.play)
                status = commands.play(argv[2], ReadOptions(argc, argv, 3));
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
    SetUserInterface(nullptr);
    SetEngineServices(nullptr);
    return status;
}

} // namespace Projtool
