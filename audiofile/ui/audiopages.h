#pragma once
// The widgets of the audio file library: the page base every options page is built on, the
// custom raw attributes page, the MP3 encoding page and the library's configuration dialog.
// InstallAudioLibraryPages() hands their makers to the library, which then offers the pages
// through its formats' CreatePage and opens the dialog from the built-in module's configure
// callback. Everything here runs on the UI thread.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <QString>
#include <QWidget>

#include "audiofile/pages.h"

class RawFormat;
class BXAudio;

// Installs the makers of this library's pages and dialog into the audio file library, and lends
// the plug-ins its question box (SetAudioHostServices).
void InstallAudioLibraryPages();

// Messages the pages show (a warning when Apply refuses, the restart notice of the
// configuration dialog). By default a message box; tests replace it.
using AudioPageMessageHandler = void (*)(QWidget* parent, const QString& text, bool warning);
void SetAudioPageMessageHandler(AudioPageMessageHandler handler);
void ShowAudioPageMessage(QWidget* parent, const QString& text, bool warning);

// The base form of the pages: borderless, hidden, client size 334 x 189, at (0, 0).
class TAudioPageForm : public QWidget {
public:
    explicit TAudioPageForm(QWidget* parent = nullptr);
    // Checks the controls and stores them into the settings the page edits; false keeps the
    // host's dialog open.
    virtual bool Validate() { return true; }
    // Refreshes the controls from the settings.
    virtual void Fill() {}
};

// A page over one of the forms above, owned by a file object of the library.
class BXAudioPage : public Bbase::Page {
public:
    // `slot` is the owner's page pointer; it is cleared when the page closes.
    BXAudioPage(BXAudio* owner, Bbase::Page** slot, TAudioPageForm* form, int flags,
                const wchar_t* helpPage);
    ~BXAudioPage() override;

    void Close() override;
    QWidget* Form() override;
    void Show() override;
    void Hide() override;
    const wchar_t* HelpPage() const override { return helpPage_; }
    bool Apply() override;
    // With flag 0x2 the form takes the whole area; otherwise a narrower form is centred.
    void Place(int width, int height) override;
    int Width() const override;
    int Height() const override;
    int Flags() const override { return flags_; }

    // Refreshes the form from the settings (after the owner loaded new ones).
    void UpdateControls();
    TAudioPageForm* PageForm() const { return form_; }

    enum : int { FlagFill = 0x2 };

private:
    BXAudio* owner_;
    QPointer<TAudioPageForm> form_;
    int flags_;
    const wchar_t* helpPage_;
    Bbase::Page** slot_;
};

// "Custom Raw Attributes": the encoding, channels, rate, skipped header bytes, bits, signedness
// and byte order of headerless sample data.
class TRawForm : public TAudioPageForm {
public:
    explicit TRawForm(RawFormat& format, QWidget* parent = nullptr);
    bool Validate() override;
    void Fill() override;

    QComboBox* Encoding;
    QSpinBox* Channels;
    QSpinBox* Rate;
    QSpinBox* SkipBytes;
    QComboBox* Bits;
    QLabel* BitsLabel;
    QCheckBox* Unsigned;
    QCheckBox* BigEndian;

private:
    void EncodingChanged();
    void BitsChanged();

    RawFormat& format_;
    bool filling_ = false;
};

// "MP3": sampling rate, channel mode, bit rate range, VBR quality and the header flags.
class TMP3Form : public TAudioPageForm {
public:
    explicit TMP3Form(Mp3Settings& settings, QWidget* parent = nullptr);
    bool Validate() override;
    void Fill() override;

    QComboBox* Rate;
    QComboBox* Channel;
    QComboBox* Bitrate;
    QLabel* To;
    QComboBox* MaxRate;
    QComboBox* VBRMode;
    QCheckBox* Private;
    QCheckBox* Crc;
    QCheckBox* Copyright;
    QCheckBox* Original;

private:
    void RateChanged();
    void VbrModeChanged();
    void FillBitrates();
    static void SelectNumber(QComboBox* box, int value);

    Mp3Settings& settings_;
};

// The library's configuration dialog: decoder switches, the list of extensions kept from the
// system decoders, MP3 encoding choices, dither and the ACM end flag.
class TAudioLibraryForm : public QDialog {
public:
    explicit TAudioLibraryForm(QWidget* parent = nullptr);
    // Fills the controls from the process-wide settings.
    void Fill();
    // Stores the controls into the process-wide settings.
    void Store();

    QCheckBox* DirectShow;
    QCheckBox* MediaFoundation;
    QLineEdit* SystemAvoid;
    QCheckBox* JointStereo;
    QCheckBox* VeryHighQuality;
    QCheckBox* Dither;
    QCheckBox* AcmFlagEnd;
};

// The configure callback: shows the dialog modally; on OK stores and saves the settings. True
// (after telling the user) when MP3 joint stereo was switched off, which needs a restart.
bool ConfigureAudioLibraryDialog(QWidget* parent);
