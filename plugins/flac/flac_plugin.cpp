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

const Bap::InterfaceEntry Entries[] = {{FlacName, FlacFlags, L"flac"}};

// No configure callback: the question it asks needs a user interface toolkit, which the
// plug-in does not link, and the editor never calls it. IgnoreFlacCorruption stays off.
const Bap::Interface Record{Bap::InterfaceVersion, 1, Entries, OpenFlac, nullptr};

} // namespace

} // namespace Flac

// Always offered; libFLAC is loaded on the first open or create.
BAP_EXPORT const Bap::Interface* _GetAudioInterface() {
    return &Flac::Record;
}
