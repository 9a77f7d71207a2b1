// audiotool: reads, decodes and converts audio files through the audio manager, exactly as the
// editor opens and writes them (built-in formats, the FFmpeg and media-layer formats, and the
// plug-ins in the folder "File" beside this program).
//
//   audiotool info FILE                 module=, format=, description=, rate=, channels=,
//                                       frames= lines
//   audiotool decode FILE OUT           all frames as interleaved 32-bit float little-endian
//   audiotool convert IN OUT [--module NAME] [--format TEXT]
//                                       writes OUT through the named module's writer (or the
//                                       one OUT's extension selects) in the format whose
//                                       description is TEXT or contains it; without TEXT the
//                                       default, or one that keeps the input's sample size
//                                       (the nearest one is named on standard error)
//   audiotool formats MODULE            the formats the module can write, one a line
//   audiotool formats                   the modules (the names --module and formats take),
//                                       each followed by its file types, indented
//
// Any failure prints one line to standard error and exits with 1 (2 for a usage error).
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "audiofile/file.h"
#include "audiofile/manager.h"
#include "audiofile/plugin/bap.h"
#include "audiofile/plugin/losses.h"
#include "backends/media_register.h"
#include "platform/base/text.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBlockFrames = 4096;

// A failure with its one-line message.
struct Failure {
    std::string message;
};

std::string U8(std::wstring_view text) {
    return Text::ToUtf8(text);
}

[[noreturn]] void Fail(const std::string& what, int code) {
    throw Failure{what + ": " + U8(Berr::Message(code))};
}
[[noreturn]] void Fail(const std::string& what, const Berr::Exception& e) {
    throw Failure{what + ": " + U8(Berr::Message(e))};
}
[[noreturn]] void Fail(const std::string& what) {
    throw Failure{what};
}

// Paths are made absolute: the manager takes a bare name for a format name.
std::wstring AbsolutePath(const char* arg) {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(arg), ec);
    if (ec) Fail(std::string("bad path '") + arg + "'");
    return Text::FromUtf8(p.lexically_normal().string());
}

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text)
        c = wchar_t(std::towlower(wint_t(c)));
    return text;
}

// Whether an entry's extension list ("aiff, aif") holds `ext` (without dot, lower case).
bool ListsExtension(const wchar_t* list, const std::wstring& ext) {
    if (!list || ext.empty()) return false;
    std::wstring_view rest(list);
    while (!rest.empty()) {
        size_t comma = rest.find(L',');
        std::wstring_view item = rest.substr(0, comma);
        while (!item.empty() && item.front() == L' ')
            item.remove_prefix(1);
        while (!item.empty() && item.back() == L' ')
            item.remove_suffix(1);
        if (Lower(std::wstring(item)) == ext) return true;
        if (comma == std::wstring_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

using FilePtr = Bbase::Owned<Bap::AudioFile>;
using FormatPtr = Bbase::Owned<Bap::Format>;

FilePtr OpenInput(const char* arg) {
    std::wstring path = AbsolutePath(arg);
    try {
        return FilePtr(OpenAudioFile(path.c_str(), false));
    } catch (const Berr::Exception& e) {
        Fail(std::string("cannot open '") + arg + "'", e);
    }
}

FormatPtr FormatOf(Bap::AudioFile& file, const char* arg) {
    FormatPtr format(file.NewFormat());
    if (!format || format->Channels() < 1 || format->Rate() < 1)
        Fail(std::string("'") + arg + "' has no usable format");
    return format;
}

int Info(const char* in) {
    FilePtr file = OpenInput(in);
    FormatPtr format = FormatOf(*file, in);
    std::printf("module=%s\nformat=%s\ndescription=%s\nrate=%d\nchannels=%d\nframes=%lld\n",
                U8(file->ModuleName() ? file->ModuleName() : L"").c_str(),
                U8(file->Name() ? file->Name() : L"").c_str(),
                U8(format->Description() ? format->Description() : L"").c_str(), format->Rate(),
                format->Channels(), static_cast<long long>(file->Length()));
    return 0;
}

std::string Seconds(int64_t frames, int rate) {
    char text[40];
    std::snprintf(text, sizeof text, "%.3f s", double(frames) / std::max(rate, 1));
    return text;
}

// Says on standard error what the reader lost on the way: each stretch that could not be
// decoded (silence of its length stands in its place, so the rest keeps its time), an end
// of the data before the stated length, an end where the file is cut off, and a time that is
// not sure after damage that could not be measured. True when an end of the data was said.
bool SayLosses(Bap::AudioFile& file, int rate, const char* in) {
    auto* report = dynamic_cast<Bap::LossReport*>(&file);
    if (!report) return false;
    bool end = false;
    Bap::ReadLoss losses[16];
    for (int n; (n = report->TakeLosses(losses, 16)) > 0;)
        for (int i = 0; i < n; ++i) {
            const Bap::ReadLoss& l = losses[i];
            end = end || l.kind == Bap::ReadLoss::EarlyEnd || l.kind == Bap::ReadLoss::CutEnd;
            if (l.kind == Bap::ReadLoss::TimeUnsure && l.frame == 0)
                std::fprintf(stderr,
                             "audiotool: '%s': the time of the sound after %s is not sure (data "
                             "is missing, and where it was is not known)\n",
                             in, Seconds(l.frame, rate).c_str());
            else if (l.kind == Bap::ReadLoss::TimeUnsure)
                std::fprintf(stderr,
                             "audiotool: '%s': the time of the sound after %s is not sure (the "
                             "damaged data before it may have held more or less than its "
                             "silence)\n",
                             in, Seconds(l.frame, rate).c_str());
            else if (l.kind == Bap::ReadLoss::CutEnd)
                std::fprintf(stderr,
                             "audiotool: '%s': the data ends at %s, where the file is cut off (how "
                             "long it was is not stated)\n",
                             in, Seconds(l.frame, rate).c_str());
            else if (l.kind == Bap::ReadLoss::Repeated)
                std::fprintf(stderr,
                             "audiotool: '%s': %s at %s repeat the sound before (a frame the file "
                             "holds twice), left out\n",
                             in, Seconds(l.frames, rate).c_str(), Seconds(l.frame, rate).c_str());
            else if (l.kind == Bap::ReadLoss::EarlyEnd)
                std::fprintf(stderr,
                             "audiotool: '%s': the data ends at %s, %s before its stated end\n", in,
                             Seconds(l.frame, rate).c_str(), Seconds(l.frames, rate).c_str());
            else
                std::fprintf(stderr,
                             "audiotool: '%s': %s lost at %s (damaged data), silent in its place\n",
                             in, Seconds(l.frames, rate).c_str(), Seconds(l.frame, rate).c_str());
        }
    return end;
}

// Frames a reader may come short of its stated length without a word (the rounding of a
// length stated in time).
constexpr int64_t kRoundingFrames = 16;

// Reads every frame of `file`, handing each block to `sink`. A read that fails names the time
// it could not be read past, and so does sound that ends before the length the reader states
// when the reader did not say so itself: nothing read where frames were stated is a failure.
template <class Sink>
void ReadAll(Bap::AudioFile& file, int channels, int rate, const char* in, Sink sink) {
    std::vector<float> block(size_t(kBlockFrames) * size_t(channels));
    int64_t done = 0;
    bool endSaid = false;
    for (;;) {
        int got = file.Read(block.data(), kBlockFrames);
        endSaid = SayLosses(file, rate, in) || endSaid;
        if (got < 0)
            Fail(std::string("cannot read '") + in + "' past " + Seconds(done, rate), -got);
        if (got == 0) break;
        if (got > kBlockFrames)
            Fail(std::string("cannot read '") + in + "' past " + Seconds(done, rate),
                 Berr::Damaged);
        sink(block.data(), got);
        done += got;
    }
    const int64_t stated = file.Length();
    if (!endSaid && stated - done > kRoundingFrames)
        Fail(std::string("cannot read '") + in + "' past " + Seconds(done, rate) +
             ": the sound ends there, " + Seconds(stated - done, rate) +
             " before the length its reader states (" + std::to_string(stated) + " frames)");
}

int Decode(const char* in, const char* out) {
    FilePtr file = OpenInput(in);
    FormatPtr format = FormatOf(*file, in);
    int channels = format->Channels();
    std::FILE* sink = std::fopen(out, "wb");
    if (!sink) Fail(std::string("cannot create '") + out + "'", Berr::CreateFailed);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(sink, std::fclose);
    ReadAll(*file, channels, format->Rate(), in, [&](float* data, int frames) {
        size_t count = size_t(frames) * size_t(channels);
        if constexpr (std::endian::native == std::endian::big) {
            for (size_t i = 0; i < count; ++i) {
                uint32_t v;
                std::memcpy(&v, &data[i], 4);
                v = __builtin_bswap32(v);
                std::memcpy(&data[i], &v, 4);
            }
        }
        if (std::fwrite(data, sizeof(float), count, sink) != count)
            Fail(std::string("cannot write '") + out + "'", Berr::WriteError);
    });
    if (std::fclose(closer.release()) != 0)
        Fail(std::string("cannot write '") + out + "'", Berr::WriteError);
    return 0;
}

// The module and entry a writer of `out` is made with.
struct Target {
    std::wstring module;
    std::wstring entry;
};

Target ChooseWriter(AudioManager& manager, const char* out, const std::wstring& moduleName) {
    // Through UTF-8, never the locale: names in any script work in every locale.
    std::wstring ext = Lower(Text::FromUtf8(fs::path(out).extension().string()));
    if (!ext.empty()) ext.erase(0, 1);
    std::vector<int> candidates;
    if (!moduleName.empty()) {
        int index = manager.FindModule(moduleName);
        if (index < 0) Fail("no module named '" + U8(moduleName) + "'");
        candidates.push_back(index);
    } else {
        for (int i = 0; i < manager.ModuleCount(); ++i)
            candidates.push_back(i);
    }
    for (int index : candidates) {
        const AudioModule& m = manager.ModuleAt(index);
        const Bap::Interface* record = m.Record();
        for (int i = 0; i < record->count; ++i) {
            const Bap::InterfaceEntry& e = record->entries[i];
            if ((e.flags & Bap::CanWrite) && ListsExtension(e.extensions, ext))
                return {m.Name(), e.name};
        }
    }
    if (!moduleName.empty()) {
        const Bap::Interface* record = manager.ModuleAt(candidates[0]).Record();
        for (int i = 0; i < record->count; ++i)
            if (record->entries[i].flags & Bap::CanWrite)
                return {moduleName, record->entries[i].name};
        Fail("module '" + U8(moduleName) + "' writes no format");
    }
    Fail("no module writes '." + U8(ext) + "' files");
}

// A name must say what the file holds: a writer of coded sound whose entry lists extensions it
// only reads (the media services' entry writes MP4 (AAC) whatever the name, be it ".avi" or
// ".ac3") is refused for a name other than its format's own type.
void CheckName(const char* out, const Target& target, Bap::AudioFile& writer,
               const Bap::Format& format) {
    if (!(writer.Flags() & Bap::Compressed)) return;
    std::wstring ext = Lower(Text::FromUtf8(fs::path(out).extension().string()));
    if (!ext.empty()) ext.erase(0, 1);
    const std::wstring own = Lower(format.Extension() ? format.Extension() : L"");
    if (own.empty() || ext == own) return;
    // MP4 audio is the same file under its other usual names.
    if (own == L"m4a" && (ext == L"mp4" || ext == L"m4b")) return;
    Fail("'" + U8(target.entry) + "' writes ." + U8(own) + " files, not ." + U8(ext) +
         ": name the output ." + U8(own) + " (or choose another type)");
}

// The format of the writer whose description equals `text`, else the first that contains it.
FormatPtr FindFormat(Bap::AudioFile& writer, const std::wstring& text, const std::wstring& module) {
    Bbase::Owned<Bap::FormatList> list(writer.NewFormatList());
    const Bap::Format* found = nullptr;
    for (int pass = 0; list && pass < 2 && !found; ++pass)
        for (int i = 0; i < list->count && !found; ++i) {
            const Bap::Format* f = list->Item(i);
            const wchar_t* d = f ? f->Description() : nullptr;
            if (!d) continue;
            if (pass == 0 ? text == d : std::wstring_view(d).find(text) != std::wstring_view::npos)
                found = f;
        }
    if (!found) Fail("module '" + U8(module) + "' has no format matching '" + U8(text) + "'");
    FormatPtr copy(found->Clone());
    if (!copy) Fail("cannot copy the format", Berr::OutOfMemory);
    return copy;
}

// A partial file beside the output that is removed unless it took the output's place.
class PartialOutput {
public:
    explicit PartialOutput(const std::wstring& target) : name_(CreatePartialFile(target)) {}
    PartialOutput(const PartialOutput&) = delete;
    PartialOutput& operator=(const PartialOutput&) = delete;
    ~PartialOutput() {
        if (!name_.empty()) ::unlink(PreparePath(name_.c_str()).c_str());
    }
    const std::wstring& Name() const { return name_; }
    bool Replace(const std::wstring& target) {
        if (!ReplaceWithPartialFile(name_, target)) return false;
        name_.clear();
        return true;
    }

private:
    std::wstring name_;
};

int Convert(const char* in, const char* out, const std::wstring& moduleName,
            const std::wstring& formatText, bool haveFormat) {
    std::wstring outPath = AbsolutePath(out);
    std::error_code ec;
    if (fs::equivalent(fs::path(in), fs::path(out), ec)) Fail("input and output are the same file");

    FilePtr input = OpenInput(in);
    FormatPtr inFormat = FormatOf(*input, in);
    AudioManager& manager = *AudioManager::Instance();
    Target target = ChooseWriter(manager, out, moduleName);
    FilePtr writer(manager.Create(target.module, target.entry));
    if (!writer)
        Fail("module '" + U8(target.module) + "' cannot make a '" + U8(target.entry) + "' writer");

    // Without a named format, samples keep their size where the writer stores that size.
    bool isFloat = false, nearest = false;
    const int bits = SampleBits(*inFormat, &isFloat);
    FormatPtr format =
        haveFormat ? FindFormat(*writer, formatText, target.module)
                   : FormatPtr(FormatForSamples(*writer, inFormat->Rate(), inFormat->Channels(),
                                                bits, isFloat, &nearest));
    if (!format) Fail("module '" + U8(target.module) + "' has no default format");
    std::string name = U8(format->Description() ? format->Description() : L"");
    CheckName(out, target, *writer, *format);
    // What was written other than the source's samples, said once the file is complete.
    std::string notes;
    if (nearest)
        notes += "audiotool: '" + U8(target.entry) + "' stores no " + std::to_string(bits) +
                 "-bit " + (isFloat ? "float" : "integer") + " samples: writing '" + name + "'\n";
    // Samples pass through 32-bit float, which holds integers of up to 24 bits and float
    // samples of 32 bits exactly; larger ones are rounded on the way, and the tool says so.
    if (isFloat ? bits > 32 : bits > 24)
        notes += std::string("audiotool: '") + in + "' holds " + std::to_string(bits) + "-bit " +
                 (isFloat ? "float" : "integer") +
                 " samples: they are rounded to 32-bit float (24 significant bits) on the way\n";
    // Formats of fixed parameters refuse any setting, even of the value they have.
    if (format->Channels() != inFormat->Channels() &&
        format->SetChannels(inFormat->Channels()) != 0)
        Fail("format '" + name + "' does not allow " + std::to_string(inFormat->Channels()) +
             " channels");
    if (format->Rate() != inFormat->Rate() && format->SetRate(inFormat->Rate()) != 0)
        Fail("format '" + name + "' does not allow " + std::to_string(inFormat->Rate()) + " Hz");

    // The output is written to a partial file and takes the place of an existing one only when
    // it is complete: a failed conversion leaves the old output as it was, and no new file.
    PartialOutput partial(outPath);
    if (partial.Name().empty())
        Fail(std::string("cannot create '") + out + "'", Berr::CreateFailed);
    if (int code = writer->Create(partial.Name().c_str(), format.get()))
        Fail(std::string("cannot create '") + out + "'", code);
    try {
        ReadAll(*input, inFormat->Channels(), inFormat->Rate(), in, [&](float* data, int frames) {
            if (int code = writer->Write(data, frames))
                Fail(std::string("cannot write '") + out + "'", code);
        });
        if (int code = writer->CloseWrite()) Fail(std::string("cannot finish '") + out + "'", code);
    } catch (...) {
        writer->CloseWrite();
        throw;
    }
    if (!partial.Replace(outPath))
        Fail(std::string("cannot replace '") + out + "'", Berr::RenameFailed);
    std::fputs(notes.c_str(), stderr);
    return 0;
}

int Formats(const char* moduleArg) {
    AudioManager& manager = *AudioManager::Instance();
    std::wstring module = Text::FromUtf8(moduleArg);
    int index = manager.FindModule(module);
    if (index < 0) Fail(std::string("no module named '") + moduleArg + "'");
    const Bap::Interface* record = manager.ModuleAt(index).Record();
    for (int i = 0; i < record->count; ++i) {
        const Bap::InterfaceEntry& e = record->entries[i];
        if (!(e.flags & Bap::CanWrite)) continue;
        FilePtr writer(manager.Create(module, e.name));
        if (!writer) continue; // a format whose code is not part of this build
        Bbase::Owned<Bap::FormatList> list(writer->NewFormatList());
        for (int j = 0; list && j < list->count; ++j)
            if (const Bap::Format* f = list->Item(j))
                std::printf("%s\n", U8(f->Description() ? f->Description() : L"").c_str());
    }
    return 0;
}

// Every module by the name --module and formats take, each followed by its file types: name,
// what the module does with them, extensions.
int Modules() {
    AudioManager& manager = *AudioManager::Instance();
    for (int m = 0; m < manager.ModuleCount(); ++m) {
        const AudioModule& module = manager.ModuleAt(m);
        std::printf("%s\n", U8(module.Name()).c_str());
        const Bap::Interface* record = module.Record();
        for (int i = 0; i < record->count; ++i) {
            const Bap::InterfaceEntry& e = record->entries[i];
            const bool reads = e.flags & Bap::CanRead, writes = e.flags & Bap::CanWrite;
            std::printf("  %s (%s%s%s): %s\n", U8(e.name ? e.name : L"").c_str(),
                        reads ? "read" : "", reads && writes ? ", " : "", writes ? "write" : "",
                        U8(e.extensions ? e.extensions : L"").c_str());
        }
    }
    return 0;
}

int Usage() {
    std::fputs("usage: audiotool info FILE | decode FILE OUT | "
               "convert IN OUT [--module NAME] [--format TEXT] | formats [MODULE]\n",
               stderr);
    return 2;
}

int Run(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "formats") return Modules();
    if (argc < 3) return Usage();
    std::string command = argv[1];
    if (command == "info" && argc == 3) return Info(argv[2]);
    if (command == "decode" && argc == 4) return Decode(argv[2], argv[3]);
    if (command == "formats" && argc == 3) return Formats(argv[2]);
    if (command == "convert" && argc >= 4) {
        std::wstring module, format;
        bool haveFormat = false;
        for (int i = 4; i < argc; i += 2) {
            std::string option = argv[i];
            if (i + 1 >= argc) return Usage();
            if (option == "--module")
                module = Text::FromUtf8(argv[i + 1]);
            else if (option == "--format") {
                format = Text::FromUtf8(argv[i + 1]);
                haveFormat = true;
            } else
                return Usage();
        }
        return Convert(argv[2], argv[3], module, format, haveFormat);
    }
    return Usage();
}

} // namespace

int main(int argc, char** argv) {
    try {
        AudioManager manager;
        // Every module the editor has, the FFmpeg and media-layer formats included (and nothing
        // else of the engine's start-up: the tool starts without Qt, speech or sound devices).
        RegisterAudioBackends();
        return Run(argc, argv);
    } catch (const Failure& f) {
        std::fprintf(stderr, "audiotool: %s\n", f.message.c_str());
    } catch (const Berr::Exception& e) {
        std::fprintf(stderr, "audiotool: %s\n", U8(Berr::Message(e)).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "audiotool: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "audiotool: unexpected error\n");
    }
    return 1;
}
