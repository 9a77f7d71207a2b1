// The audio library's configuration dialog.
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QVBoxLayout>

#include "audiofile/options.h"
#include "audiofile/ui/audiopages.h"
#include "platform/ui/widgetkit.h"

// Builds a modal dialog over the process-wide library settings and saves them when the user
// accepts. The constructor creates and lays out the controls and ends with Fill, which copies the
// settings in; Store copies them back. ConfigureAudioLibraryDialog runs the sequence exec, Store,
// save, and reports whether a restart is needed.
TAudioLibraryForm::TAudioLibraryForm(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Audio File Settings"));
    auto check = [this](const char* name, const char* text) {
        return MakeCheckBox(this, name, QString::fromUtf8(text));
    };
    DirectShow = check("DirectShow", "Use DirectShow decoders");
    MediaFoundation = check("MediaFoundation", "Use Media Foundation decoders");
    SystemAvoid = Named(new QLineEdit(this), "SystemAvoid",
                        QStringLiteral("Never decode through the system"));
    // Wide enough to show the whole default list of extensions.
    SystemAvoid->setMinimumWidth(
        SystemAvoid->fontMetrics().horizontalAdvance(
            QString::fromStdWString(AudioLibrarySettings::DefaultSystemAvoid())) +
        16);
    JointStereo = check("JointStereo", "MP3: joint stereo for two channels");
    VeryHighQuality = check("VeryHighQuality", "MP3: very high quality encoding");
    Dither = check("Dither", "Dither 8-bit output");
    AcmFlagEnd = check("AcmFlagEnd", "End every final codec conversion");

    auto* form = new QFormLayout;
    form->addRow(DirectShow);
    form->addRow(MediaFoundation);
    form->addRow(QStringLiteral("Never decode through the system:"), SystemAvoid);
    form->addRow(JointStereo);
    form->addRow(VeryHighQuality);
    form->addRow(Dither);
    form->addRow(AcmFlagEnd);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    Fill();
}

void TAudioLibraryForm::Fill() {
    const AudioLibrarySettings& s = LibrarySettings();
    DirectShow->setChecked(s.directShowDecoders);
    MediaFoundation->setChecked(s.mediaFoundationDecoders);
    SystemAvoid->setText(QString::fromStdWString(s.systemAvoid));
    JointStereo->setChecked(s.mp3JointStereo);
    VeryHighQuality->setChecked(s.mp3VeryHighQuality);
    // Any dither value other than 0 shows as checked, while Store writes back just 0 or 1.
    Dither->setChecked(s.dither != 0);
    AcmFlagEnd->setChecked(s.acmFlagEnd);
}

void TAudioLibraryForm::Store() {
    AudioLibrarySettings& s = LibrarySettings();
    s.directShowDecoders = DirectShow->isChecked();
    s.mediaFoundationDecoders = MediaFoundation->isChecked();
    s.systemAvoid = SystemAvoid->text().toStdWString();
    s.mp3JointStereo = JointStereo->isChecked();
    s.mp3VeryHighQuality = VeryHighQuality->isChecked();
    s.dither = Dither->isChecked() ? 1 : 0;
    s.acmFlagEnd = AcmFlagEnd->isChecked();
}

// The settings change only through Store, so leaving before it makes Cancel keep them as they
// were.
bool ConfigureAudioLibraryDialog(QWidget* parent) {
    TAudioLibraryForm form(parent);
    if (form.exec() != QDialog::Accepted) return false;
    // Read before Store, which overwrites the very setting that the test below compares.
    bool jointStereoWas = LibrarySettings().mp3JointStereo;
    form.Store();
    SaveAudioLibrarySettings();
    // Only the change from on to off counts: switching joint stereo on, or leaving it as it was,
    // returns false without a message. The settings are already saved at this point, so the
    // message cannot hold them back.
    if (jointStereoWas && !LibrarySettings().mp3JointStereo) {
        // The dialog has finished exec but is still a live local object, so it can serve as the
        // parent of the message.
        ShowAudioPageMessage(
            &form, QStringLiteral("Please restart program to use the new settings."), false);
        return true;
    }
    return false;
}
