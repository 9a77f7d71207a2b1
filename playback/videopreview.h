#pragma once
// Playback's side of the video effect editor's preview: the playback settings' frame rate and
// the tracks above the edited section composed offline by a RenderStream.
#include "videofx/videopreview.h"

class PlaybackVideoPreview final : public VideoPreviewServices {
public:
    double FrameRate() override;
    std::unique_ptr<VideoPreviewBackground> OpenBackground(Track* track, int width, int height,
                                                           double frameRate,
                                                           long long instant) override;
};
