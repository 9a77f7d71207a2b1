#pragma once
// Fusing: rendering the project, or a range of it, into one audio file, one video file or one
// still image, and decoding an audio section's file to Wave. Every road writes a temporary file
// beside the target (created exclusively, so nothing else is ever overwritten) and renames it
// over the target only when the whole file was written; on failure or cancel the temporary
// file is removed and the target is untouched.
//
// The dialogs are the shell's: these functions take what the user chose (the writer, its
// format, the range) and report through the model host's message boxes (project/host.h) in
// the program's own words, and through a FuseProgress for the progress window. They run on
// the UI thread (holding GlobalLock or not): rendering leaves GlobalLock while readers draw.
#include "project/ticks.h"

#include <optional>
#include <string>

class QImage;
namespace Bap {
class AudioFile;
class Format;
} // namespace Bap
namespace Bvid {
class VideoFile;
class Format;
} // namespace Bvid

// The progress window of a fuse.
class FuseProgress {
public:
    virtual ~FuseProgress() = default;
    virtual void SetTotal(double total) = 0;
    // True when the user has pressed Cancel.
    virtual bool SetProgress(double value) = 0;
};

// Range choices of the settings dialogs.
enum FuseRangeChoice : int {
    FuseEntireProject = 0,
    FuseSelectedSections = 1,
    FuseUpToMarker = 2,
    FuseFromMarker = 3,
};
// The range of a choice; true only for the selected sections.
bool FuseRange(int choice, Ticks& start, Ticks& end);
// False (after a message) when the choice cannot be fused.
bool CheckFuseRange(int choice);

// ((number of '|' before the first occurrence of the name's lower-case extension in the
// filter) + 1) / 2, or 0 when it does not occur.
[[nodiscard]] int FilterIndexOfExtension(const std::wstring& name, const std::wstring& filter);
// True when no such file exists or it can be opened for writing; otherwise a message, false.
bool CanOverwrite(const std::wstring& name);
// Creates a new, empty temporary file beside the target: a hidden partial file of it (see
// CreatePartialFile), after removing the ones that stopped processes left there; returns its
// name, or empty when none could be created.
[[nodiscard]] std::wstring MakeTempName(const std::wstring& target);
// Renames the finished temporary file over the target. On failure shows the message naming the
// temporary file (which stays) and returns false.
bool ReplaceTarget(const std::wstring& temp, const std::wstring& target);
// Opens a finished file with the desktop's player (an argument vector, never a shell text).
bool PlayMediaFile(const std::wstring& path);

// The audio writer hint for a name's extension (".wav" -> "Wave <Brevix*>" ...), empty when
// the extension is none of the fuse types.
[[nodiscard]] std::wstring AudioFuseHint(const std::wstring& name);
// A new writer for the name's extension through the audio manager (the caller releases it);
// null after the message when there is no extension or no writer.
[[nodiscard]] Bap::AudioFile* CreateAudioFuseWriter(const std::wstring& name);
// A new video writer by the name's extension: the host's (EngineServices::CreateVideoWriter; the
// engine host writes ".mp4" and ".wmv"), else for ".webm" the FFmpeg writer; null after the
// message quoting the upper-case extension.
[[nodiscard]] Bvid::VideoFile* CreateVideoWriter(const std::wstring& name);

// Renders start..end (no end: the project end) into an audio file made by `writer` (not yet
// created) with `format`. An empty range (end at or before start, also 0..0) is refused with
// a message and writes nothing. True when the target was replaced by the complete file.
bool FuseToAudio(Bap::AudioFile& writer, const Bap::Format& format, const std::wstring& target,
                 Ticks start, std::optional<Ticks> end, bool selectedOnly,
                 FuseProgress* progress = nullptr);
// Renders start..end (no end: the project end) into a video file made by `writer` (not yet
// created) with `format` (picture size, frame rate; channels 0 for no sound); an empty range
// is refused as for sound. `fit` is the aspect mode of RenderStream.
bool FuseToVideo(Bvid::VideoFile& writer, const Bvid::Format& format, const std::wstring& target,
                 Ticks start, std::optional<Ticks> end, bool selectedOnly, int fit,
                 FuseProgress* progress = nullptr);
// The composed picture at a time, at the given size and fit (null image when none).
[[nodiscard]] QImage RenderSnapshot(Ticks time, int width, int height, int fit);
// Saves a picture (format by extension: JPEG or PNG) through a temporary file.
bool SaveSnapshot(const QImage& picture, const std::wstring& target);
// Decodes the audio file `source` to a Wave file at `target`. Stops playback first is the
// caller's. True when the target was replaced.
bool DecodeSectionToWave(const std::wstring& target, const std::wstring& source,
                         FuseProgress* progress = nullptr);
