#pragma once
// The video opener: every reading of a video file goes through OpenVideoFile, which tries the
// three readers in a preference order and remembers, in the caller's decoder kind, which one
// opened the file.
//
// Decoder kinds: 0 none chosen yet, 1 the media services reader (WindowsMedia), 2 the FFmpeg
// reader (libav::File), 3 the movie reader (qtplug). Orders tried: from 1: 1, 2, 3; from 2:
// 2, 1, 3; from 3: 3, 1, 2; from 0: as from 3 when QuickTimeFirst is on, else as from 1.
//
// No state and no lock of its own: callable on any thread, each call builds its own readers.
#include <atomic>
#include <functional>
#include <string>

#include "audiofile/video.h"

namespace Bvid {
class VideoFile;
}

// Makes a new, closed reader of a kind (1..3), or null when its libraries cannot be loaded.
using VideoReaderFactory = std::function<Bvid::VideoFile*(int kind)>;

// The readers of this program.
[[nodiscard]] Bvid::VideoFile* MakeVideoReader(int kind);

// "QTDecoder" of the "Options" branch: try the movie reader first. Written on the UI thread
// (at start and by the options dialog); read by any opener.
[[nodiscard]] std::atomic<bool>& QuickTimeFirst() noexcept;
// Reads "QTDecoder" from the "Options" branch.
void LoadQuickTimeFirst();

// The three kinds in the order they are tried, starting from `kind`.
struct VideoReaderOrder {
    int kinds[3];
};
[[nodiscard]] VideoReaderOrder VideoReaderOrderFrom(int kind, bool quickTimeFirst) noexcept;

// A reader opened on `path` (owned by the caller), or null when no reader opens it. On success
// the kind that opened it is stored in `kind`; on failure `kind` is left as it was.
[[nodiscard]] Bvid::VideoFile* OpenVideoFile(const std::wstring& path, int& kind);
// The same with the given readers and preference (tests make a kind fail through it).
[[nodiscard]] Bvid::VideoFile* OpenVideoFile(const std::wstring& path, int& kind,
                                             const VideoReaderFactory& factory,
                                             bool quickTimeFirst);
