/*
 * Picks a reader for a video file by trying up to three kinds in turn. OpenVideoFile gets the
 * order from VideoReaderOrderFrom, has the factory make each reader and returns the first that
 * opens. LoadQuickTimeFirst must run before the stored option affects that order.
 */
#include "backends/videoopener.h"

#include "audiofile/settings.h"
#include "backends/ffmpeg_video.h"
#include "backends/media_video.h"
#include "backends/quicktime.h"

Bvid::VideoFile* MakeVideoReader(int kind) {
    switch (kind) {
    case 1:
        return WindowsMedia::Create();
    case 2:
        return libavVideo::File::Create();
    case 3:
        return qtplug::Create();
    default:
        return nullptr;
    }
}

std::atomic<bool>& QuickTimeFirst() noexcept {
    static std::atomic<bool> on{false};
    return on;
}

void LoadQuickTimeFirst() {
    BXRegistry options(L"Options");
    QuickTimeFirst().store(options.ReadBool(L"QTDecoder", false));
}

VideoReaderOrder VideoReaderOrderFrom(int kind, bool quickTimeFirst) noexcept {
    // A kind already chosen outranks the option, which counts only for kind 0.
    const int first = kind != 0 ? kind : (quickTimeFirst ? 3 : 1);
    const int second = first == 1 ? 2 : 1;
    const int third = first == 3 ? 2 : 3;
    return {{first, second, third}};
}

Bvid::VideoFile* OpenVideoFile(const std::wstring& path, int& kind,
                               const VideoReaderFactory& factory, bool quickTimeFirst) {
    const VideoReaderOrder order = VideoReaderOrderFrom(kind, quickTimeFirst);
    for (int k : order.kinds) {
        // Declared outside the try, so a reader whose Open throws is still released below; it
        // stays null when the factory itself throws.
        Bvid::VideoFile* reader = nullptr;
        try {
            reader = factory(k);
            if (!reader) continue;
            if (reader->Open(path.c_str(), 0) == 0) {
                // Written only on success, which keeps the caller's kind intact when every reader
                // fails.
                kind = k;
                return reader;
            }
        } catch (...) {
            // A reader that throws counts as one that did not open the file.
        }
        if (reader) reader->Release();
    }
    return nullptr;
}

Bvid::VideoFile* OpenVideoFile(const std::wstring& path, int& kind) {
    static const VideoReaderFactory readers = &MakeVideoReader;
    return OpenVideoFile(path, kind, readers, QuickTimeFirst().load());
}
