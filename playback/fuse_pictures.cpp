// The picture roads of fusing: video files and stills. Kept apart from the sound road so that a
// program that only fuses sound links none of the composition, the video writers or Qt.
#include "audiofile/video.h"
#include "backends/ffmpeg_video.h"
#include "playback/fuse.h"

#include "playback/fuse_files.h"
#include "playback/render.h"
#include "playback/videofuse.h"
#include "project/host.h"
#include "project/readlosses.h"
#include "project/track.h"

#include <QImage>
#include <algorithm>
#include <memory>

using namespace FuseFiles;

Bvid::VideoFile* CreateVideoWriter(const std::wstring& name) {
    const std::wstring ext = Upper(Extension(name));
    Bvid::VideoFile* writer = Services().CreateVideoWriter(ext);
    if (!writer && ext == L".WEBM") writer = libavVideo::File::Create();
    if (!writer)
        UserInterface().ShowError(L"Cannot create encoder for the '" + ext +
                                  L"' file type.  Try choosing a different file type.");
    return writer;
}

bool FuseToVideo(Bvid::VideoFile& writer, const Bvid::Format& format, const std::wstring& target,
                 Ticks start, std::optional<Ticks> givenEnd, bool selectedOnly, int fit,
                 FuseProgress* progress) {
    const Ticks end = givenEnd ? *givenEnd : GetProjectEnd();
    const int channels = format.Channels();
    int rate = format.AudioRate();
    const int width = format.Width(), height = format.Height();
    const double frameRate = format.FrameRate();
    if (channels > 0 && rate <= 0) rate = 44100;
    // Without sound the pictures are still paced by blocks of the format's rate.
    const int paceRate = rate > 0 ? rate : 44100;
    const int64_t total =
        end > start ? static_cast<int64_t>(TicksToSeconds(end - start) * paceRate) : 0;
    if (total <= 0) {
        UserInterface().ShowError(kEmptyRange);
        return false;
    }
    {
        // The encoders' rates give the size; a container without its own limit is checked
        // against the free space only.
        const double bitsPerSecond =
            static_cast<double>(std::max(format.VideoBitRate(), 0)) +
            (channels > 0 ? static_cast<double>(std::max(format.AudioBitRate(), 0)) : 0.0);
        const double bytes = TicksToSeconds(end - start) * bitsPerSecond / 8.0;
        if (!FuseFits(target, bytes, L"", 0)) return false;
    }
    const std::wstring tempName = MakeTempName(target);
    if (tempName.empty() || width <= 0 || height <= 0 || channels > 8 ||
        writer.Create(tempName.c_str(), &format) != 0) {
        RemoveFile(tempName);
        UserInterface().ShowError(
            L"Cannot create file.  Make sure it is not opened in another program and "
            L"is not marked as Read Only.  Also try selecting different settings or "
            L"file types.");
        return false;
    }
    TempFile temp(tempName);
    const uint64_t lossMark = ReadLossMark();
    VideoFuseJob job;
    job.channels = channels > 0 ? channels : 0;
    job.paceRate = paceRate;
    job.total = total;
    job.start = start;
    job.end = end;
    try {
        // A writer that takes planes gets the pictures that need no composing as them.
        RenderStream stream(width, height, frameRate, channels > 0 ? channels : 0,
                            channels > 0 ? rate : 0, fit, start, end, selectedOnly, nullptr, false,
                            writer.TakesPlanes(), true);
        if (progress) progress->SetTotal(static_cast<double>(total));
        // Sound, composing and encoding run side by side; every stage has ended on return.
        RunVideoFuse(stream, writer, job, progress);
    } catch (...) {
        // Rendering that cannot start (no memory or no thread for a reader) fails the fuse.
        job.error = L"Insufficient memory to process video.";
        job.complete = false;
    }
    if (writer.CloseWrite() != 0 && job.error.empty() && !job.cancelled)
        job.error = L"Unable to encode video.";
    if (job.cancelled || !job.complete || !job.error.empty()) {
        if (!job.cancelled)
            UserInterface().ShowError(
                L"File could not be saved.  " +
                (job.error.empty() ? std::wstring(L"Unable to encode video.") : job.error));
        return false;
    }
    if (!temp.Replace(target)) return false;
    SayReadLosses(lossMark);
    return true;
}

QImage RenderSnapshot(Ticks time, int width, int height, int fit) {
    RenderStream stream(width, height, 30.0, 0, 0, fit, time, 0, false, nullptr, false);
    const QImage* picture = stream.NextFrame();
    if (!picture || stream.IsVideoFailed()) return QImage();
    return picture->copy();
}

bool SaveSnapshot(const QImage& picture, const std::wstring& target) {
    const std::wstring ext = Lower(Extension(target));
    const char* format = ext == L".png"                        ? "PNG"
                         : (ext == L".jpg" || ext == L".jpeg") ? "JPEG"
                                                               : nullptr;
    const wchar_t* message =
        L"Cannot save the image to the file.  Please make sure the file is not "
        L"opened in another program and is not marked as Read Only.";
    const std::wstring tempName = format && !picture.isNull() ? MakeTempName(target) : L"";
    if (tempName.empty()) {
        UserInterface().ShowError(message);
        return false;
    }
    TempFile temp(tempName);
    if (!picture.save(QString::fromStdWString(tempName), format)) {
        UserInterface().ShowError(message);
        return false;
    }
    return temp.Replace(target);
}
