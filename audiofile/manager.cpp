#include "audiofile/manager.h"
#include "audiofile/refusal.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <new>
#include <string_view>
#include <system_error>

#include "audiofile/file.h"
#include "audiofile/formats/aiff.h"
#include "audiofile/formats/wave.h"
#include "audiofile/registry.h"
#include "audiofile/settings.h"
#include "platform/base/text.h"
#include "platform/core/paths.h"

namespace {

// Set when a manager has finished construction; cleared by its destructor.
std::atomic<AudioManager*> globalManager{nullptr};

bool EndsWithBxp(std::wstring_view name) {
    constexpr std::wstring_view ext = L".bxp";
    if (name.size() <= ext.size()) return false;
    auto tail = name.substr(name.size() - ext.size());
    return std::equal(tail.begin(), tail.end(), ext.begin(),
                      [](wchar_t a, wchar_t b) { return std::towlower(wint_t(a)) == wint_t(b); });
}

} // namespace

void ReportPluginLoadFailure(const std::wstring& path, const Dl::Library& library) {
    // One write, so that lines of plug-ins loaded from two threads never interleave.
    std::string line = "Plug-in library " + Text::ToUtf8(path) + " not loaded: ";
    char code[16];
    std::snprintf(code, sizeof code, "%08X", unsigned(library.SystemError()));
    line += code;
    if (!library.Error().empty()) line += " " + Text::ToUtf8(library.Error());
    line += "\n";
    std::fputs(line.c_str(), stderr);
}

// ---- AudioModule ---------------------------------------------------------------------------

Bap::AudioFile* AudioModule::Open(const wchar_t* text) const {
    if (!interface_ || !interface_->open) return nullptr;
    Bap::AudioFile* file = interface_->open(text);
    if (file) file->SetModuleName(name_.c_str());
    return file;
}

void AudioModule::LendServices(const Bap::HostServices* services) {
    if (!IsPlugin()) return;
    if (auto lend = library_.Function<Bap::SetHostServicesFunc>(Bap::SetHostServicesSymbol)) {
        try {
            lend(services);
        } catch (...) {
            // A plug-in that throws here goes without them.
        }
    }
}

namespace {
std::atomic<const Bap::HostServices*> hostServices{nullptr};
} // namespace

void SetAudioHostServices(const Bap::HostServices* services) {
    hostServices.store(services);
    AudioManager* manager = AudioManager::Instance();
    if (!manager || !manager->PluginsLoaded()) return; // they get them when they load
    for (auto& module : manager->modules_)
        module->LendServices(services);
}

const Bap::HostServices* AudioHostServices() noexcept {
    return hostServices.load();
}

// ---- PluginManager -------------------------------------------------------------------------

template <class Module, class Interface, class File, const wchar_t* Path>
PluginManager<Module, Interface, File, Path>::PluginManager(const std::wstring& builtInName,
                                                            const Interface* builtIn,
                                                            bool loadPlugins) {
    if (builtIn) modules_.push_back(std::make_unique<Module>(builtInName, builtIn));
    if (!modules_.empty()) builtIn_ = modules_.front().get();
    if (loadPlugins) FindPlugins(DefaultPluginFolder());
}

template <class Module, class Interface, class File, const wchar_t* Path>
PluginManager<Module, Interface, File, Path>::PluginManager(const std::wstring& builtInName,
                                                            const Interface* builtIn,
                                                            const std::wstring& pluginFolder) {
    if (builtIn) modules_.push_back(std::make_unique<Module>(builtInName, builtIn));
    if (!modules_.empty()) builtIn_ = modules_.front().get();
    if (!pluginFolder.empty()) FindPlugins(pluginFolder);
}

template <class Module, class Interface, class File, const wchar_t* Path>
PluginManager<Module, Interface, File, Path>::~PluginManager() {
    while (!modules_.empty())
        modules_.pop_back();
}

template <class Module, class Interface, class File, const wchar_t* Path>
std::wstring PluginManager<Module, Interface, File, Path>::DefaultPluginFolder() {
    try {
        return Platform::ProgramFolder() + Path;
    } catch (...) {
        return {};
    }
}

// Every regular file (or link to one) whose name ends in ".bxp" in any case becomes a module
// named after the file less its extension. The files are taken in name order, so the default
// probe order does not depend on how the file system happens to list them. A plug-in finds its
// own libraries from its own folder, so the working folder is left alone.
template <class Module, class Interface, class File, const wchar_t* Path>
void PluginManager<Module, Interface, File, Path>::FindPlugins(const std::wstring& folder) {
    if (folder.empty()) return;
    folder_ = folder;
    if (folder_.back() != L'/') folder_ += L'/';
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(fs::path(Text::ToUtf8(folder_)), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code sec;
        if (!it->is_regular_file(sec)) continue;
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string& utf8 : names) {
        std::wstring file = Text::FromUtf8(utf8);
        if (EndsWithBxp(file)) found_.push_back(file.substr(0, file.size() - 4));
    }
    files_ = std::move(names);
}

template <class Module, class Interface, class File, const wchar_t* Path>
void PluginManager<Module, Interface, File, Path>::LoadPlugins() const {
    if (loaded_.load(std::memory_order_acquire)) return;
    std::call_once(once_, [this] {
        // The lists are written here only, before any reader past this call sees them.
        auto* self = const_cast<PluginManager*>(this);
        self->LoadFound();
        self->OnPluginsLoaded();
        loaded_.store(true, std::memory_order_release);
    });
}

template <class Module, class Interface, class File, const wchar_t* Path>
void PluginManager<Module, Interface, File, Path>::LoadFound() {
    for (const std::string& utf8 : files_) {
        std::wstring file = Text::FromUtf8(utf8);
        if (!EndsWithBxp(file)) continue;
        try {
            modules_.push_back(
                std::make_unique<Module>(file.substr(0, file.size() - 4), folder_ + file));
        } catch (...) {
            // Not a usable plug-in (or out of memory): skip it, never fail the start.
        }
    }
    files_.clear();
}

template class PluginManager<AudioModule, Bap::Interface, Bap::AudioFile, AudioPath>;

// ---- AudioManager --------------------------------------------------------------------------

AudioManager::AudioManager() : PluginManager(BuiltInModuleName, GetBuiltInAudioInterface(), true) {
    ReadStoredOrder();
    globalManager.store(this);
}

AudioManager::AudioManager(const Bap::Interface* builtIn, const std::wstring& pluginFolder)
    : PluginManager(BuiltInModuleName, builtIn, pluginFolder) {
    ReadStoredOrder();
    globalManager.store(this);
}

AudioManager::~AudioManager() {
    AudioManager* self = this;
    globalManager.compare_exchange_strong(self, nullptr);
    precedence_.clear();
}

AudioManager* AudioManager::Instance() noexcept {
    return globalManager.load();
}

int AudioManager::FindModule(const std::wstring& name) const {
    // The built-in module is always the first: naming it needs no plug-in.
    if (BuiltIn() && BuiltIn()->Name() == name) return 0;
    LoadPlugins();
    for (size_t i = 0; i < modules_.size(); ++i)
        if (modules_[i]->Name() == name) return int(i);
    return -1;
}

Bap::AudioFile* AudioManager::Create(const std::wstring& module, const std::wstring& format) {
    int index = FindModule(module);
    if (index < 0) return nullptr;
    if (index == 0 && BuiltIn()) return BuiltIn()->Open(format.c_str());
    return modules_[size_t(index)]->Open(format.c_str());
}

Bap::AudioFile* AudioManager::OpenByProbe(const wchar_t* path) {
    // The built-in module would be asked first anyway: when it takes the file, no plug-in is
    // needed, and when it does not, it is not asked twice.
    bool builtInAsked = false;
    if (builtInFirst_ && !PluginsLoaded()) {
        if (Bap::AudioFile* file = BuiltIn()->Open(path)) return file;
        builtInAsked = true;
    }
    LoadPlugins();
    for (const Precedence& p : precedence_) {
        if (!p.enabled || (builtInAsked && p.index == 0)) continue;
        if (Bap::AudioFile* file = modules_[size_t(p.index)]->Open(path)) return file;
    }
    return nullptr;
}

bool AudioManager::PluginReads(const std::wstring& ext) const {
    for (const Precedence& p : PrecedenceList()) {
        const AudioModule& module = *modules_[size_t(p.index)];
        if (!p.enabled || !module.IsPlugin() || !module.Record()) continue;
        const Bap::Interface* record = module.Record();
        for (int i = 0; i < record->count; ++i) {
            const Bap::InterfaceEntry& e = record->entries[i];
            if (!(e.flags & Bap::CanRead) || !e.extensions) continue;
            // "flac, fla": each item without blanks, compared without regard to case.
            std::wstring_view rest(e.extensions);
            while (!rest.empty()) {
                const size_t comma = rest.find(L',');
                std::wstring_view item = rest.substr(0, comma);
                while (!item.empty() && item.front() == L' ')
                    item.remove_prefix(1);
                while (!item.empty() && item.back() == L' ')
                    item.remove_suffix(1);
                if (item.size() == ext.size() &&
                    std::equal(item.begin(), item.end(), ext.begin(), [](wchar_t a, wchar_t b) {
                        return std::towlower(wint_t(a)) == wint_t(b);
                    }))
                    return true;
                if (comma == std::wstring_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
        }
    }
    return false;
}

void AudioManager::LoadPrecedence() {
    LoadPlugins();
    ReadStoredOrder();
    BuildPrecedence();
}

void AudioManager::OnPluginsLoaded() {
    BuildPrecedence();
    if (const Bap::HostServices* services = AudioHostServices())
        for (auto& module : modules_)
            module->LendServices(services);
}

void AudioManager::ReadStoredOrder() {
    stored_.clear();
    try {
        BXRegistry reg(PrecedenceBranch);
        std::vector<std::wstring> names;
        reg.GetValueNames(names);
        for (const std::wstring& name : names)
            stored_.push_back({name, reg.ReadBool(name, true)});
    } catch (...) {
        // An unreadable settings store leaves the default order.
        stored_.clear();
    }
    // Before the built-in module come only the stored values ahead of its own (all of them when
    // it has none); a value that could name a plug-in and is switched on might come first.
    builtInFirst_ = false;
    if (!BuiltIn()) return;
    const std::vector<std::wstring>& found = FoundNames();
    for (const StoredOrder& v : stored_) {
        if (v.name == BuiltIn()->Name()) {
            builtInFirst_ = v.enabled;
            return;
        }
        if (v.enabled && std::find(found.begin(), found.end(), v.name) != found.end()) return;
    }
    builtInFirst_ = true;
}

void AudioManager::BuildPrecedence() {
    precedence_.clear();
    std::vector<bool> named(modules_.size(), false);
    for (const StoredOrder& v : stored_) {
        int index = -1;
        for (size_t i = 0; i < modules_.size() && index < 0; ++i)
            if (modules_[i]->Name() == v.name) index = int(i);
        if (index < 0 || named[size_t(index)]) continue;
        named[size_t(index)] = true;
        precedence_.push_back({index, v.enabled});
    }
    for (size_t i = 0; i < modules_.size(); ++i)
        if (!named[i]) precedence_.push_back({int(i), true});
}

Bap::AudioFile* AudioManager::OpenNextByProbe(const wchar_t* path, const Bap::AudioFile& refused) {
    LoadPlugins();
    const wchar_t* moduleName = refused.ModuleName();
    size_t position = 0;
    for (; position < precedence_.size(); ++position)
        if (moduleName && modules_[size_t(precedence_[position].index)]->Name() == moduleName)
            break;
    if (position == precedence_.size()) return nullptr; // not made by probing
    // The built-in module's later formats first, as its own probe order would have asked them.
    if (precedence_[position].index == 0 && BuiltIn() && BuiltIn()->Record()->open == OpenByName) {
        if (Bap::AudioFile* file = OpenByContentAfter(path, refused.Name())) {
            file->SetModuleName(BuiltIn()->Name().c_str());
            return file;
        }
    }
    for (++position; position < precedence_.size(); ++position) {
        const Precedence& p = precedence_[position];
        if (!p.enabled) continue;
        if (Bap::AudioFile* file = modules_[size_t(p.index)]->Open(path)) return file;
    }
    return nullptr;
}

namespace {
// Throws the refusal with its reason, if any.
[[noreturn]] void Refuse(int code, std::wstring reason) {
    if (reason.empty() || code == Berr::NotFound || code == Berr::OutOfMemory)
        throw Berr::Exception(code);
    throw Berr::Exception(code, std::move(reason));
}
// Throws the refusal with the reason a module noted for it, if any.
[[noreturn]] void Refuse(int code) {
    Refuse(code, TakeRefusal());
}
// Whether another reader may still read a file the first one refused with `code`: not when
// the file is gone, memory ran out or the user said stop.
bool WorthAnotherReader(int code) {
    return code != Berr::NotFound && code != Berr::OutOfMemory && code != Berr::Cancelled;
}
} // namespace

Bap::AudioFile* AudioManager::OpenFile(const wchar_t* path, Bap::Metadata* metadata,
                                       Bap::Host* host, bool quiet) {
    Bbase::Owned<Bap::AudioFile> file;
    TakeRefusal(); // a reason left from another file is not this one's
    try {
        file.reset(OpenByProbe(path));
    } catch (const std::bad_alloc&) {
        throw Berr::Exception(Berr::OutOfMemory);
    }
    if (!file) Refuse(path && FileExists(path) ? Berr::NoReader : Berr::NotFound);
    // When the reader that recognised the file refuses to decode it, the next one that
    // recognises it is asked; the first refusal is what the user reads when none reads it.
    int firstCode = 0;
    std::wstring firstReason;
    for (;;) {
        file->Init(metadata, quiet ? nullptr : host);
        const int code = file->Open(path, 0);
        if (code == 0) break;
        std::wstring reason = TakeRefusal();
        if (firstCode == 0) {
            firstCode = code;
            firstReason = std::move(reason);
        }
        if (!WorthAnotherReader(code)) Refuse(code, code == firstCode ? firstReason : reason);
        Bbase::Owned<Bap::AudioFile> next;
        try {
            next.reset(OpenNextByProbe(path, *file));
        } catch (const std::bad_alloc&) {
            throw Berr::Exception(Berr::OutOfMemory);
        }
        if (!next) Refuse(firstCode, std::move(firstReason));
        file = std::move(next);
    }
    TakeRefusal();
    return file.release();
}

Bap::AudioFile* AudioManager::OpenFileWithHint(const wchar_t* path, const std::wstring& hint,
                                               bool quiet) {
    std::wstring module, format;
    SplitFormatName(hint, module, format);
    Bbase::Owned<Bap::AudioFile> file;
    if (!module.empty() && !format.empty()) {
        try {
            file.reset(Create(module, format));
        } catch (const std::bad_alloc&) {
            throw Berr::Exception(Berr::OutOfMemory);
        }
    }
    if (!file) return OpenFile(path, nullptr, nullptr, quiet);
    TakeRefusal();
    if (int code = file->Open(path, 0)) Refuse(code);
    return file.release();
}

// ---- Free functions ------------------------------------------------------------------------

namespace {
AudioManager& Manager() {
    AudioManager* manager = AudioManager::Instance();
    if (!manager) throw Berr::Exception(Berr::NotOpen);
    return *manager;
}
} // namespace

Bap::AudioFile* OpenAudioFileEx(const wchar_t* path, Bap::Metadata* metadata, Bap::Host* host,
                                bool quiet) {
    return Manager().OpenFile(path, metadata, host, quiet);
}

Bap::AudioFile* OpenAudioFile(const wchar_t* path, bool quiet) {
    return OpenAudioFileEx(path, nullptr, nullptr, quiet);
}

Bap::AudioFile* OpenAudioFileWithHint(const wchar_t* path, const std::wstring& hint, bool quiet) {
    return Manager().OpenFileWithHint(path, hint, quiet);
}

void SplitFormatName(const std::wstring& hint, std::wstring& module, std::wstring& format) {
    module.clear();
    format.clear();
    size_t lt = hint.rfind(L'<');
    if (lt == std::wstring::npos) return;
    size_t p = lt + 1; // counting from 1
    if (p >= 2) format = hint.substr(0, p - 2);
    if (hint.size() > p + 1) module = hint.substr(p, hint.size() - 1 - p);
}

std::wstring MakeFormatHint(const Bap::AudioFile& file) {
    const wchar_t* name = file.Name();
    const wchar_t* module = file.ModuleName();
    return std::wstring(name ? name : L"") + L" <" + (module ? module : L"") + L">";
}

namespace {
// Whether `format` has, or takes, the rate and channels.
bool Takes(Bap::Format& format, int rate, int channels) {
    if (format.Channels() != channels && format.SetChannels(channels) != 0) return false;
    return format.Rate() == rate || format.SetRate(rate) == 0;
}

// Words of a format description, for telling which of several formats is most like another.
std::vector<std::wstring> Words(const wchar_t* text) {
    std::vector<std::wstring> words;
    std::wstring word;
    for (const wchar_t* c = text ? text : L"";; ++c) {
        if (*c && *c != L' ' && *c != L',') {
            word += *c;
            continue;
        }
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
        if (!*c) break;
    }
    return words;
}

int CommonWords(const std::vector<std::wstring>& a, const wchar_t* text) {
    int common = 0;
    for (const std::wstring& w : Words(text))
        common += std::find(a.begin(), a.end(), w) != a.end() ? 1 : 0;
    return common;
}
} // namespace

int SampleBits(const Bap::Format& format, bool* isFloat) {
    if (isFloat) *isFloat = false;
    // Only what the format says of itself counts: a bit rate tells nothing of what a coded or
    // packed sample keeps, nor of the bits a lossless coder stores.
    auto* size = dynamic_cast<const Bap::SampleSize*>(&format);
    if (!size) return 0;
    bool floats = false;
    const int bits = size->StoredBits(&floats);
    if (floats ? bits != 32 && bits != 64 : bits < 1 || bits > 32) return 0;
    if (isFloat) *isFloat = floats;
    return bits;
}

Bap::Format* FormatForSamples(Bap::AudioFile& writer, int rate, int channels, int bits, bool floats,
                              bool* nearest) {
    if (nearest) *nearest = false;
    Bbase::Owned<Bap::Format> preferred(writer.NewFormat());
    Bbase::Owned<Bap::Format> trial(preferred ? preferred->Clone() : nullptr);
    const bool preferredTakes = trial && Takes(*trial, rate, channels);
    bool isFloat = false;
    if (preferredTakes &&
        (bits == 0 || (SampleBits(*trial, &isFloat) == bits && isFloat == floats)))
        return trial.release();
    // The candidates: the list's default choice first, then the others in list order, each
    // as it is once it took the rate and channels.
    std::vector<Bbase::Owned<Bap::Format>> candidates;
    Bbase::Owned<Bap::FormatList> list(writer.NewFormatList());
    for (int pass = 0; list && pass < 2; ++pass) {
        for (int i = 0; i < list->count; ++i) {
            const Bap::Format* item = list->Item(i);
            if (!item || ((item->Flags() & Bap::Format::FlagDefault) != 0) != (pass == 0)) continue;
            Bbase::Owned<Bap::Format> candidate(item->Clone());
            if (candidate && Takes(*candidate, rate, channels))
                candidates.push_back(std::move(candidate));
        }
    }
    // What serves without a sample size: the default format when it takes the samples, else
    // the first listed one that does, else the default as it is.
    auto plain = [&]() -> Bap::Format* {
        if (preferredTakes) return trial.release();
        return candidates.empty() ? preferred.release() : candidates.front().release();
    };
    if (bits == 0) return plain();

    // The source's sample size where the writer has it, else the nearest size that loses
    // nothing, else the largest; among equals the one most like the writer's default.
    const std::vector<std::wstring> like = Words(preferred ? preferred->Description() : nullptr);
    // Integer and float samples of one size are both exact only for their own kind.
    auto cost = [&](int size, bool isFloat) {
        return (size >= bits ? size - bits : 1000 + bits - size) + (isFloat != floats ? 100 : 0);
    };
    int best = -1, bestCost = 0, bestCommon = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const int size = SampleBits(*candidates[i], &isFloat);
        if (size == 0) continue;
        const int c = cost(size, isFloat);
        const int common = CommonWords(like, candidates[i]->Description());
        if (best < 0 || c < bestCost || (c == bestCost && common > bestCommon)) {
            best = int(i);
            bestCost = c;
            bestCommon = common;
        }
    }
    if (best < 0) return plain(); // no format of the writer stores plain samples
    if (nearest) *nearest = bestCost != 0;
    return candidates[size_t(best)].release();
}
