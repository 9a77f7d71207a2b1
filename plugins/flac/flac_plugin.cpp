// The export of the FLAC plug-in and its open callback.
#include "plugins/flac/flac_plugin.h"

#include "plugins/frame/frame.h"

#include <cstring>
#include <cwchar>
#include <new>
#include <string_view>
#include <vector>

namespace Flac {

const wchar_t FlacName[] = L"FLAC: Lossless Codec";

std::atomic<bool> IgnoreFlacCorruption{false};

namespace {

// The stream marker may follow other data (an ID3 tag, for instance): search the first 64 KB.
bool HasFlacMarker(const wchar_t* path) {
    std::FILE* file = Plugin::OpenFile(path, "rb");
    if (!file) return false;
    std::vector<char> head(65536);
    const size_t got = std::fread(head.data(), 1, head.size(), file);
    std::fclose(file);
    return std::string_view(head.data(), got).find("fLaC") != std::string_view::npos;
}

bool AcceptsFile(const Api& api, const wchar_t* path) {
    if (!HasFlacMarker(path)) return false;
    AFile probe(api);
    if (probe.Open(path, 0) != 0) return false;
    probe.CloseRead();
    return true;
}

Bap::AudioFile* OpenFlac(const wchar_t* text) noexcept {
    try {
        if (!text) return nullptr;
        // libFLAC is loaded here, on first use; without it no file is offered.
        const Api* api = Codec();
        if (!api) return nullptr;
        if (Plugin::IsPathArgument(text)) {
            if (!AcceptsFile(*api, text)) return nullptr;
            return new (std::nothrow) AFile(*api);
        }
        if (std::wcscmp(text, FlacName) == 0) return new (std::nothrow) AFile(*api);
        return nullptr;
    } catch (...) {
        return nullptr;
    }
}

// The host's services, lent after the record was bound (null until then).
std::atomic<const Bap::HostServices*> Services{nullptr};

// "FLAC Setup": asks whether reading goes on past damaged frames, through the host's question
// box (the plug-in links no user-interface library). Yes sets it, No clears it, Cancel keeps
// it; the setting lasts until the program ends. Without the host's services nothing changes.
int ConfigureFlac(void* parent) noexcept {
    try {
        const Bap::HostServices* services = Services.load();
        if (!services || services->version < 1 || !services->askYesNoCancel) return 0;
        const int answer = services->askYesNoCancel(
            parent,
            L"Ignore any corruption in FLAC files and try to continue (default=No)?\n\nNote that "
            L"this setting is not retained when Brevix is restarted.\nThe changed setting is used "
            L"for this session only, then it reverts to default.",
            L"FLAC Setup");
        if (answer == Bap::AnswerYes) IgnoreFlacCorruption.store(true);
        if (answer == Bap::AnswerNo) IgnoreFlacCorruption.store(false);
    } catch (...) {
        // A failing question changes nothing.
    }
    return 0;
}

const Bap::InterfaceEntry Entries[] = {{FlacName, FlacFlags, L"flac"}};

const Bap::Interface Record{Bap::InterfaceVersion, 1, Entries, OpenFlac, ConfigureFlac};

} // namespace

} // namespace Flac

// Always offered; libFLAC is loaded on the first open or create.
BAP_EXPORT const Bap::Interface* _GetAudioInterface() {
    return &Flac::Record;
}

// The host's services, for the configure callback's question.
BAP_EXPORT void _SetAudioHostServices(const Bap::HostServices* services) {
    Flac::Services.store(services);
}
