// The export of the Ogg Vorbis plug-in and its open callback.
#include "plugins/vorbis/vorbis_plugin.h"

#include "plugins/frame/frame.h"

#include <cstring>
#include <new>

namespace Vorbis {

const wchar_t OggName[] = L"Ogg";

namespace {

bool ProcessorHasSse() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("sse");
#else
    return true; // the codec's float code has no such requirement elsewhere
#endif
}

// True when the file starts like an Ogg stream and a reader opens it cleanly.
bool AcceptsFile(const wchar_t* path) {
    {
        std::FILE* file = Plugin::OpenFile(path, "rb");
        if (!file) return false;
        char magic[4] = {};
        const bool ogg = std::fread(magic, 1, 4, file) == 4 && std::memcmp(magic, "OggS", 4) == 0;
        std::fclose(file);
        if (!ogg) return false;
    }
    const Api* api = Codec();
    if (!api) return false;
    VorbisFile probe(*api);
    return probe.Open(path, 0) == 0;
}

Bap::AudioFile* OpenVorbis(const wchar_t* text) noexcept {
    try {
        if (!text) return nullptr;
        const Api* api = Codec();
        if (!api) return nullptr;
        if (Plugin::IsPathArgument(text)) {
            if (!AcceptsFile(text)) return nullptr;
            return new (std::nothrow) VorbisFile(*api);
        }
        if (std::wcscmp(text, OggName) == 0) return new (std::nothrow) VorbisFile(*api);
        return nullptr;
    } catch (...) {
        return nullptr;
    }
}

const Bap::InterfaceEntry Entries[] = {{OggName, OggFlags, L"ogg"}};

const Bap::Interface Record{Bap::InterfaceVersion, 1, Entries, OpenVorbis, nullptr};

} // namespace

} // namespace Vorbis

// Null when the codec libraries cannot be loaded or the processor lacks SSE: the editor then
// simply has no Ogg format.
BAP_EXPORT const Bap::Interface* _GetAudioInterface() {
    if (!Vorbis::ProcessorHasSse() || !Vorbis::Codec()) return nullptr;
    return &Vorbis::Record;
}
