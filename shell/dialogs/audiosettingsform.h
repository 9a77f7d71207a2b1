#pragma once
// "Audio Settings": the encoding of a fuse to an audio file. The writer's save formats are
// listed by description and narrowed by channels, rate and bit rate (directly or through quick
// presets); encodings of any rate take the rate from "Sampling rate:". The choices are kept per
// format family under "Audio Settings". UI thread only.
#include "platform/ui/baseform.h"

#include <QTimer>

#include <memory>

namespace Bap {
class AudioFile;
class Format;
class FormatList;
} // namespace Bap
class QComboBox;
class QLabel;
class QListWidget;

class TAudioSettingsForm : public TBaseForm {
public:
    // `writer`: the writer object of the chosen file type (not owned).
    TAudioSettingsForm(QWidget* owner, Bap::AudioFile& writer);
    ~TAudioSettingsForm() override;

    QComboBox* Range;
    QComboBox* Preset;
    QComboBox* Bitrate;
    QComboBox* Channels;
    QComboBox* Rate;
    QListWidget* Attributes;
    QLabel* Unsupported;
    QComboBox* SamplingRate;
    QWidget* LASR;
    QTimer Timer;

    // The selected list item's format (owned by the dialog's list); null when none.
    [[nodiscard]] Bap::Format* GetSelectedAttributes() const;
    // The number at the start of the "Sampling rate:" text.
    [[nodiscard]] int ChosenSamplingRate() const;
    // The format the fuse should write: a clone of the selection with the chosen rate applied
    // for encodings of any rate; null when nothing is selected. Owned by the caller (Release).
    [[nodiscard]] Bap::Format* CreateChosenFormat() const;

    void PresetChange();
    void FilterChange();
    void ListAttributes();
    void AttributesChange();
    void TimerTick();
    bool FormCloseQuery();
    void done(int result) override;

    static constexpr int kPresetCount = 7;
    struct PresetRow {
        const char* text;
        int rate, channels, kbps;
    };
    static const PresetRow Presets[kPresetCount];

private:
    Bap::AudioFile& writer_;
    Bap::FormatList* list_ = nullptr;
    std::wstring family_;
    bool busy_ = false;
};
