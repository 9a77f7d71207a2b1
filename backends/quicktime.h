#pragma once
// qtplug: the movie reader (decoder kind 3 of the video opener). It reads the pictures of a
// movie frame by frame, sample after sample, into 32-bit pictures through the FFmpeg video
// reader; it does not write. The sound of a movie is read by the audio module its AudioHint
// names.
#include <memory>

#include "audiofile/video.h"
#include "backends/ffmpeg_video.h"

// The reader's format: size and frame rate are filled by Open; the sound can not be set.
class QTFormat : public StoredVideoFormat {
public:
    static constexpr wchar_t FamilyName[] = L"QuickTime";
    int Flags() const override { return 0; }
    Bvid::Format* Clone() const override;
    const wchar_t* Name() const override { return FamilyName; }
    const wchar_t* Extension() const override { return L"mov"; }
};

class qtplug : public Bvid::VideoFile {
public:
    // A new, closed reader, or null when the FFmpeg libraries cannot be loaded.
    static qtplug* Create();
    ~qtplug() override;

    const wchar_t* Name() const override { return L"Movie"; }
    // 0, or 2 no path, the movie does not open or has no picture, 19 already open, 15 the
    // file is not a movie the decoders read, 7 out of memory. The frame rate is measured
    // over the first hundred picture samples.
    int Open(const wchar_t* path, int flags) override;
    // Copies the picture of the next sample into the frame (rows at the frame's stride) and
    // moves on to the following sample at its own time (a movie's samples need not lie
    // evenly apart): 3 when there is none (the picture is still copied).
    // 19 not open.
    int ReadFrame(Bvid::Frame* frame) override;
    // The sample shown at `seconds` (the last one starting at or before it, the first one
    // before any starts): the picture a movie player shows then. 5 outside the movie or no
    // sample there.
    int Seek(double seconds) override;
    // 19 when not open.
    int Close() override;

    bool HasAudio() const override;
    const wchar_t* AudioHint() const override { return L"QuickTime Audio <qtplug>"; }
    double Duration() const override { return duration_; }
    Bvid::Format* Format() override { return &format_; }

private:
    qtplug(const LibavApi& api, std::unique_ptr<libavVideo::File> reader);
    // Seconds of the sample shown at `seconds` (the reader's wanted time moves there), or a
    // negative value when none decodes.
    double SampleShownAt(double seconds);

    const LibavApi& api_;
    std::unique_ptr<libavVideo::File> reader_;
    bool open_ = false;
    QTFormat format_;
    double duration_ = 0;
    double next_ = 0; // seconds of the next sample to show
};
