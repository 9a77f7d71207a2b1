#pragma once
// The audio manager: the process-wide list of audio modules (the built-in module first, then
// one module per plug-in library in the folder "File" beside the program) and the order in
// which they are asked to recognise a file.
//
// A file opens by probing the modules in "FilePluginPrecedence" order, or through the module
// and format that opened it before (a format hint such as "Wave <Brevix*>"); writers are made
// by module and format name.
//
// The plug-in libraries are found when the manager is built but loaded when something first
// needs them: a module list, a module by a name other than the built-in one's, or a probe that
// the built-in module (first in probe order) does not answer. A program that only opens files
// the built-in module reads never loads them. The load happens once, from whichever thread
// comes first; the lists it makes are the same as loading at start would have made.
//
// The manager is built on the UI thread before any worker starts; afterwards its module and
// precedence lists are only read, and reader threads open files through it concurrently.
// Every object a plug-in made must be released before the manager is destroyed, since its code
// lives in the plug-in library.
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audiofile/plugin/bap.h"
#include "platform/dl/dl.h"

// Thrown when a plug-in file gives no usable module.
struct PluginModuleException {
    std::wstring reason;
};

// Writes the one line a plug-in library that the loader refused leaves on standard error: the
// system error as eight hexadecimal digits, the path and the loader's text. A library that
// loads but gives no usable module is skipped without a line.
void ReportPluginLoadFailure(const std::wstring& path, const Dl::Library& library);

// One loaded module: its record, its name, and for a plug-in the library that holds the
// record's code. `ExportName` is the function the library exports, `Major` the accepted major
// version of its record.
template <class Interface, class File, const char* ExportName, int Major> class PluginModule {
public:
    // The built-in module: a record without a library.
    PluginModule(std::wstring name, const Interface* record)
        : interface_(record), name_(std::move(name)) {}
    // Loads the library at `path` (absolute); throws PluginModuleException when it cannot be
    // loaded, lacks the export, returns no record or one of another major version.
    PluginModule(std::wstring name, std::wstring path)
        : name_(std::move(name)), path_(std::move(path)) {
        if (name_.empty() || path_.empty()) throw PluginModuleException{L"no name or path"};
        if (!library_.OpenFile(path_)) {
            ReportPluginLoadFailure(path_, library_);
            throw PluginModuleException{library_.Error()};
        }
        using GetFunc = const Interface* (*)();
        auto get = library_.Function<GetFunc>(ExportName);
        const Interface* record = nullptr;
        if (get) {
            try {
                record = get();
            } catch (...) {
                record = nullptr;
            }
        }
        if (!record || !Acceptable(*record)) {
            library_.Close();
            throw PluginModuleException{get ? L"unusable module record" : L"no export"};
        }
        interface_ = record;
    }
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;
    // Frees the library when the module holds one.
    virtual ~PluginModule() = default;

    [[nodiscard]] const Interface* Record() const noexcept { return interface_; }
    [[nodiscard]] const std::wstring& Name() const noexcept { return name_; }
    [[nodiscard]] const std::wstring& Path() const noexcept { return path_; }
    [[nodiscard]] bool IsPlugin() const noexcept { return library_.IsOpen(); }

    // A record is taken when its version truncated towards zero is the major version, and it
    // has an open callback and a consistent entry table (a record without them would crash the
    // first probe).
    static bool Acceptable(const Interface& record) {
        if (!std::isfinite(record.version) || std::trunc(record.version) != float(Major))
            return false;
        return record.open && record.count >= 0 && (record.count == 0 || record.entries);
    }

protected:
    const Interface* interface_ = nullptr;
    std::wstring name_;
    std::wstring path_; // empty for the built-in module
    Dl::Library library_;
};

inline constexpr char AudioInterfaceName[] = "_GetAudioInterface";
// The plug-in folder, relative to the program's folder.
inline constexpr wchar_t AudioPath[] = L"File/";

class AudioModule : public PluginModule<Bap::Interface, Bap::AudioFile, AudioInterfaceName, 3> {
public:
    using PluginModule::PluginModule;

    // Hands the text (a path or a format name) to the module's open callback; on success the
    // object's module name points to this module's name. Null when the module does not handle
    // the text. Throws std::bad_alloc when the module ran out of memory.
    Bap::AudioFile* Open(const wchar_t* text) const;
    // Lends a plug-in that asks for them the host's services (null withdraws them).
    void LendServices(const Bap::HostServices* services);
};

// The services the host lends every plug-in (null: none, the start); the plug-ins of the
// global manager get them at once, later ones when they load. Call on the UI thread.
void SetAudioHostServices(const Bap::HostServices* services);
[[nodiscard]] const Bap::HostServices* AudioHostServices() noexcept;

// Owns the modules in order: the built-in one first, then the plug-ins found in the folder.
template <class Module, class Interface, class File, const wchar_t* Path> class PluginManager {
public:
    // `builtIn` may be null (no built-in module). With `loadPlugins`, every "*.bxp" file in the
    // program's folder + Path becomes a module (on first need, see above); a file that does
    // not load is skipped.
    PluginManager(const std::wstring& builtInName, const Interface* builtIn, bool loadPlugins);
    // The same, looking for plug-ins in `pluginFolder` instead (tests and tools).
    PluginManager(const std::wstring& builtInName, const Interface* builtIn,
                  const std::wstring& pluginFolder);
    PluginManager(const PluginManager&) = delete;
    PluginManager& operator=(const PluginManager&) = delete;
    // Deletes the modules from the last to the first.
    virtual ~PluginManager();

    // Both load the plug-ins first when they are not loaded yet.
    [[nodiscard]] int ModuleCount() const {
        LoadPlugins();
        return int(modules_.size());
    }
    [[nodiscard]] const Module& ModuleAt(int index) const {
        LoadPlugins();
        return *modules_.at(size_t(index));
    }
    // The folder plug-ins were looked for in (empty when none were).
    [[nodiscard]] const std::wstring& PluginFolder() const noexcept { return folder_; }
    // Whether the plug-in libraries have been loaded (there may be none).
    [[nodiscard]] bool PluginsLoaded() const noexcept { return loaded_.load(); }

    // The default plug-in folder: the program's folder + Path.
    static std::wstring DefaultPluginFolder();

protected:
    // Finds the plug-in files of `folder` (in name order) without loading them.
    void FindPlugins(const std::wstring& folder);
    // Loads the files found, once; safe from any thread. Every other member that reads the
    // module list (beyond the built-in module) calls it first.
    void LoadPlugins() const;
    // Called once, inside the load, after the modules are made.
    virtual void OnPluginsLoaded() {}
    // The names the found files will have as modules (a file may still fail to load).
    [[nodiscard]] const std::vector<std::wstring>& FoundNames() const noexcept { return found_; }
    // The built-in module, or null; never moves, so it is read without loading anything.
    [[nodiscard]] const Module* BuiltIn() const noexcept { return builtIn_; }

    // Written only inside the load (and the constructor): readers call LoadPlugins first.
    mutable std::vector<std::unique_ptr<Module>> modules_;
    std::wstring folder_;

private:
    void LoadFound();

    const Module* builtIn_ = nullptr;
    std::vector<std::wstring> found_; // module names of the files found, in name order
    std::vector<std::string> files_;  // every regular file of the folder, until the load
    mutable std::once_flag once_;
    mutable std::atomic<bool> loaded_{false};
};

class AudioManager : public PluginManager<AudioModule, Bap::Interface, Bap::AudioFile, AudioPath> {
public:
    struct Precedence {
        int index; // into the modules
        bool enabled;
    };

    // The editor's manager: the built-in module, the plug-ins beside the program, then the
    // probe order from the settings. Becomes the global manager.
    AudioManager();
    // A manager over `builtIn` (may be null) and the plug-ins of `pluginFolder` (empty: none).
    // Becomes the global manager too.
    AudioManager(const Bap::Interface* builtIn, const std::wstring& pluginFolder);
    ~AudioManager() override;

    // The global manager (null when none exists).
    [[nodiscard]] static AudioManager* Instance() noexcept;

    // Index of the first module whose name equals `name` exactly, or -1.
    [[nodiscard]] int FindModule(const std::wstring& name) const;
    // A new, unopened object of the module's format, or null when the module or the format is
    // unknown. The caller calls Create on it and releases it.
    [[nodiscard]] Bap::AudioFile* Create(const std::wstring& module, const std::wstring& format);
    // The first object that an enabled module in probe order gives for the path, or null.
    [[nodiscard]] Bap::AudioFile* OpenByProbe(const wchar_t* path);
    // The object probing gives after `refused` (made by probing, whose Open failed): the
    // built-in module's later formats when it made `refused`, then the enabled modules after
    // its module in probe order. Null when no other reader recognises the file.
    [[nodiscard]] Bap::AudioFile* OpenNextByProbe(const wchar_t* path,
                                                  const Bap::AudioFile& refused);
    // Rebuilds the probe order from the settings branch "FilePluginPrecedence": its values in
    // stored order (bool, default true; names of no module are ignored), then every module no
    // value names, in module order.
    void LoadPrecedence();

    [[nodiscard]] const std::vector<Precedence>& PrecedenceList() const {
        LoadPlugins();
        return precedence_;
    }
    // Whether an enabled plug-in module reads files of the extension `ext` (without the dot,
    // lower case), by its record's entries. The built-in formats that read nearly anything
    // leave such files to it where the plug-in is the better reader.
    [[nodiscard]] bool PluginReads(const std::wstring& ext) const;

    // The opening roads of the free functions below, on this manager.
    Bap::AudioFile* OpenFile(const wchar_t* path, Bap::Metadata* metadata, Bap::Host* host,
                             bool quiet);
    Bap::AudioFile* OpenFileWithHint(const wchar_t* path, const std::wstring& hint, bool quiet);

private:
    // One value of the probe-order branch.
    struct StoredOrder {
        std::wstring name;
        bool enabled;
    };
    void OnPluginsLoaded() override;
    friend void SetAudioHostServices(const Bap::HostServices* services);
    // Reads the probe-order branch into stored_ and decides builtInFirst_.
    void ReadStoredOrder();
    // Builds precedence_ from stored_ over the modules made so far.
    void BuildPrecedence();

    std::vector<StoredOrder> stored_;
    // The built-in module is enabled and comes first in probe order whichever of the found
    // plug-ins load: a file it opens is opened before any plug-in would be asked.
    bool builtInFirst_ = false;
    std::vector<Precedence> precedence_;
};

// The settings branch of the probe order.
inline constexpr const wchar_t* PrecedenceBranch = L"FilePluginPrecedence";

// Opens a file by probing, through the global manager: no module recognises it -> 15 when the
// file exists, else 2; out of memory while probing -> 7; otherwise Init(metadata, host; no host
// when quiet) and Open. When Open fails (other than for a missing file, lack of memory or the
// user's stop), the next reader that recognises the file is tried the same way; when none
// reads it, the first refusal is thrown with its reason. Returns the opened object, which the
// caller releases. Throws Berr::Exception; 19 when there is no manager.
Bap::AudioFile* OpenAudioFileEx(const wchar_t* path, Bap::Metadata* metadata, Bap::Host* host,
                                bool quiet);
Bap::AudioFile* OpenAudioFile(const wchar_t* path, bool quiet);
// Opens a file through the format and module a hint names ("Wave <Brevix*>"), without Init;
// a hint that names no known module and format falls back to probing. A failing Open is
// thrown, without trying the probe.
Bap::AudioFile* OpenAudioFileWithHint(const wchar_t* path, const std::wstring& hint, bool quiet);

// Splits "Format <Module>": the format is the text before the blank that precedes the last
// '<', the module the text after it without the last character. No '<' gives two empty parts.
void SplitFormatName(const std::wstring& hint, std::wstring& module, std::wstring& format);
// The hint of an object: its entry name, a blank, and the module name in angle brackets.
std::wstring MakeFormatHint(const Bap::AudioFile& file);

// The format a writer is given for samples of `rate` and `channels` when the user names none:
// its default format when that takes them, else the first listed format (the list's default
// choice first) that has or takes them; the default format as it is when none does. Null only
// when the writer has no format at all. The caller releases it.
//
// With the source's sample size `bits` (SampleBits; 0 when the source has none) and kind
// (`floats`), the format must also store samples of that size and kind: the default format
// when it does, else the listed one most like the default; where the writer stores plain
// samples but none of that size and kind, the nearest that holds them (a larger size, else
// the largest), and `nearest` (when given) is set. A writer with no plain-sample format is
// chosen for as without `bits`.
Bap::Format* FormatForSamples(Bap::AudioFile& writer, int rate, int channels, int bits = 0,
                              bool floats = false, bool* nearest = nullptr);

// Bits of one sample that `format` keeps exactly, as the format states it (Bap::SampleSize):
// integer samples of 1 to 32 bits or IEEE float samples of 32 or 64 bits; 0 for lossy, coded
// or companded encodings and for formats that do not say. `isFloat` (when given) tells IEEE
// float samples.
int SampleBits(const Bap::Format& format, bool* isFloat = nullptr);
