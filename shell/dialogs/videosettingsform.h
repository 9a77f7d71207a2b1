#pragma once
// "Video Settings": the picture size, aspect handling, frame rate, bit rates and sound of a
// fuse to a video file, with quick presets. The writer's format is probed (on a copy) for the
// channel counts, sampling rates and audio bit rates it accepts. Every choice is kept per
// output format under "Video Settings". UI thread only.
#include "platform/ui/baseform.h"
#include "playback/video_settings.h"

namespace Bvid {
class VideoFile;
class Format;
} // namespace Bvid
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QSpinBox;

class TVideoSettingsForm : public TBaseForm {
public:
    TVideoSettingsForm(QWidget* owner, Bvid::VideoFile& writer);
    ~TVideoSettingsForm() override;

    QComboBox* Range;
    QComboBox* Preset;
    QComboBox* Resolution;
    QLabel* ResolutionWarning;
    QWidget* LRes;
    QSpinBox* W;
    QSpinBox* H;
    QComboBox* AspectRatioCorrection;
    QDoubleSpinBox* FrameRate;
    QSpinBox* VideoBitrate;
    QGroupBox* AudioSettings;
    QComboBox* Channels;
    QLabel* SamplingRateLabel;
    QComboBox* SamplingRate;
    QLabel* AudioBitrateLabel;
    QComboBox* AudioBitrate;
    QCheckBox* Play;

    // The chosen picture size; `width`/`height` keep what the caller put there when the item
    // text cannot be read.
    void GetResolution(int& width, int& height) const;
    // The selected channel count (0: no sound), sampling rate in Hz and audio bit rate in kbps
    // (44100 Hz and 128 kbps when no rate or bit rate is selected).
    [[nodiscard]] int ChosenChannels() const;
    [[nodiscard]] int ChosenSamplingRate() const;
    [[nodiscard]] int ChosenAudioKbps() const;
    // A copy of the writer's format set to the dialog's choices (size, frame rate, bit rates,
    // channel mask, audio rate): what the fuse writes. Null when the writer refuses a value.
    // Owned by the caller (Release).
    [[nodiscard]] Bvid::Format* CreateChosenFormat() const;
    // Enables or disables the sound group (disabled: channels "None").
    void SetAudioEnabled(bool enabled);
    // The box's flash colour of the last preset (0xFF00FF00 lime, 0xFFFF0000 red, 0 none).
    [[nodiscard]] static unsigned FlashColour(const QWidget* box);

    void ResolutionChange();
    void AspectChange();
    void ChannelsChange();
    void PresetChange();
    void Change();
    bool FormCloseQuery();
    void done(int result) override;

    // The quick presets (kVideoPresets, shared with the fuses made without the dialog).
    static constexpr int kPresetCount = kVideoPresetCount;
    using PresetRow = VideoPreset;

private:
    void Flash(QWidget* box, bool ok);
    Bvid::VideoFile& writer_;
    Bvid::Format* probe_ = nullptr;
    std::wstring formatName_;
    bool updating_ = false;
};
