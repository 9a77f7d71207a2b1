#pragma once
// The settings dialogs of sections: the common base (location, title, range, speed, title-bar
// colour) with its range checks, the video section's dialog, the audio section's dialog with
// its channel map editor and decode button, and the speech section's dialog with its text,
// voice, rate, pitch and spoken preview. The dialogs change nothing in the project: the
// section's ShowOptions reads them after OK and records the change as one undo step.
// UI thread only.
#include "platform/ui/baseform.h"
#include "project/channelmap.h"
#include "project/ticks.h"

#include <QTimer>

#include <array>
#include <memory>

class AudioSection;
class ColourCombo;
class QAbstractButton;
class QComboBox;
class QDoubleSpinBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QVBoxLayout;
class Section;
class SpeechEngine;
class SpeechSection;
class AudioSectionOptionsDialog;
class SpeechSectionOptionsDialog;
class VideoSection;
class VideoSectionOptionsDialog;

class TSectionOptionsForm : public TBaseForm {
public:
    TSectionOptionsForm(Section& section, QWidget* owner);

    QLineEdit* File;
    QLabel* Info;
    QLineEdit* Title;
    QLineEdit* From;
    QLineEdit* To;
    QPushButton* RangeAll;
    QDoubleSpinBox* Speed;
    QSlider* SpeedBar;
    ColourCombo* Colour;

    void RangeAllClick();
    void SpeedBarChange();
    void SpeedChange();
    // The checks of OK: both times parse, From below To, To within the media. True: may close.
    virtual bool FormCloseQuery();
    void done(int result) override;

protected:
    Section& section_;
    QVBoxLayout* column_;
    QGridLayout* grid_;
    QWidget* locationRow_;
    QWidget* rangeRow_;
    bool syncing_ = false;
};

class TVideoSectionOptionsForm : public TSectionOptionsForm {
public:
    TVideoSectionOptionsForm(Section& section, QWidget* owner);
};

// The channel map editor: input circles (the file's channels) on the left, output circles (the
// project's channels) on the right, connections drawn between. Each circle is a focusable
// button named for screen readers; Space or a click acts as the mouse press.
class ChannelMixerView;

class TAudioSectionOptionsForm : public TSectionOptionsForm {
public:
    TAudioSectionOptionsForm(AudioSection& section, QWidget* owner);

    QPushButton* Decode;
    QComboBox* Channels;
    ChannelMixerView* ChannelMixer;

    // The working copy of the routing.
    ChannelMap Map;
    int SelectedInput = -1;

    // A press on circle `index` of the input (true) or output side.
    void ChannelMouseDown(bool input, int index);
    void ChannelsChange();
    void DecodeClick();
    bool FormCloseQuery() override;

    static const wchar_t* const ChannelNames[8];
    static const uint32_t ChannelColours[8];
    [[nodiscard]] static QString ChannelLabel(int index, bool input);

protected:
    AudioSection& audio_;
};

class TSpeechSectionOptionsForm : public TAudioSectionOptionsForm {
public:
    TSpeechSectionOptionsForm(SpeechSection& section, QWidget* owner);
    ~TSpeechSectionOptionsForm() override;

    QPlainTextEdit* Text;
    QPushButton* ButtonPreview;
    QComboBox* Voice;
    QDoubleSpinBox* Rate;
    QSlider* RateBar;
    QDoubleSpinBox* Pitch;
    QSlider* PitchBar;
    QTimer Timer;

    void ButtonPreviewClick();
    void Tick();
    void SetPreviewRunning(bool running);
    // Only the text is checked: it must hold more than white space.
    bool FormCloseQuery() override;
    [[nodiscard]] bool PreviewRunning() const { return Timer.isActive(); }

private:
    std::unique_ptr<SpeechEngine> preview_;
    QWidget* voiceRows_[3] = {};
    bool ticking_ = false;
};

// The dialogs as the model asks for them (UserInterfaceHost::CreateAudioSectionOptions,
// CreateSpeechSectionOptions, CreateVideoSectionOptions).
std::unique_ptr<AudioSectionOptionsDialog> MakeAudioSectionOptions(AudioSection& section);
std::unique_ptr<SpeechSectionOptionsDialog> MakeSpeechSectionOptions(SpeechSection& section);
std::unique_ptr<VideoSectionOptionsDialog> MakeVideoSectionOptions(VideoSection& section);
