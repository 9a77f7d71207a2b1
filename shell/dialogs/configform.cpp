/*
 * Lets the user edit the program options and applies what changed. ShowConfigDialog runs the
 * sequence: FillConfigForm loads the controls from the stored settings and the live state, the
 * dialog runs, and ApplyConfigForm compares the controls with those same sources and writes the
 * differences. The form itself stores nothing; its done method holds back OK until FormCloseQuery
 * accepts the two paths. Some options take effect at once, while others only raise the restart
 * flag that ApplyConfigForm returns.
 */
#include "shell/dialogs/configform.h"

#include "audiofile/settings.h"
#include "backends/ffmpeg_libs.h"
#include "backends/videoopener.h"
#include "platform/base/text.h"
#include "platform/core/paths.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/widgetkit.h"
#include "shell/mainform.h"
#include "shell/options.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <iterator>

// Builds the controls without loading any values, so FillConfigForm has to run before the dialog
// is shown.
TConfigForm::TConfigForm(QWidget* owner) : TBaseForm(owner) {
    setObjectName(QStringLiteral("ConfigForm"));
    setWindowTitle(QStringLiteral("Configure Clipmere"));
    SetHelpKey(QStringLiteral("OptionsConfigure.html"));

    auto* grid = new QGridLayout(Body());
    grid->setContentsMargins(12, 10, 12, 4);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(5);
    auto check = [this](const char* name, const char* caption) {
        return MakeCheckBox(Body(), name, QString::fromUtf8(caption));
    };
    IgnoreMathErrors = check("IgnoreMathErrors", "Ignore math errors");
    DirectXSoftware = check("DirectXSoftware", "DirectX software emulation mode");
    QTDecoder = check("QTDecoder", "Try QuickTime decoders first");
    grid->addWidget(DirectXSoftware, 0, 0, 1, 3);
    grid->addWidget(QTDecoder, 1, 0, 1, 3);
    grid->addWidget(IgnoreMathErrors, 2, 0, 1, 3);

    // The control is passed in as the label's buddy, so each one has to be created before its
    // label.
    auto label = [this](const char* caption, QWidget* buddy) {
        return MakeLabel(Body(), nullptr, QString::fromUtf8(caption), buddy);
    };
    Scheme = new QComboBox(Body());
    Scheme->setObjectName(QStringLiteral("Scheme"));
    Scheme->addItems(
        {QStringLiteral("Default"), QStringLiteral("Dark"), QStringLiteral("Transparent")});
    grid->addWidget(label("Window scheme:", Scheme), 3, 0);
    grid->addWidget(Scheme, 3, 1);

    LibavFolder = new QLineEdit(Body());
    LibavFolder->setObjectName(QStringLiteral("LibavFolder"));
    LibavFolder->setPlaceholderText(QStringLiteral("Folder holding libavcodec.so"));
    FFBrowse = new QPushButton(QStringLiteral("Browse..."), Body());
    FFBrowse->setObjectName(QStringLiteral("FFBrowse"));
    FFBrowse->setAccessibleName(QStringLiteral("Browse for the FFmpeg folder"));
    grid->addWidget(label("FFmpeg/Libav folder:", LibavFolder), 4, 0);
    grid->addWidget(LibavFolder, 4, 1);
    grid->addWidget(FFBrowse, 4, 2);

    AudioEditor = new QLineEdit(Body());
    AudioEditor->setObjectName(QStringLiteral("AudioEditor"));
    AudioEditor->setPlaceholderText(QStringLiteral("Audio editor program file"));
    AEBrowse = new QPushButton(QStringLiteral("Browse..."), Body());
    AEBrowse->setObjectName(QStringLiteral("AEBrowse"));
    AEBrowse->setAccessibleName(QStringLiteral("Browse for the audio editor"));
    grid->addWidget(label("Audio editor:", AudioEditor), 5, 0);
    grid->addWidget(AudioEditor, 5, 1);
    grid->addWidget(AEBrowse, 5, 2);
    grid->setColumnStretch(1, 1);
    // Tab goes down the window as it reads, from the first check box, which has the focus.
    QWidget* order[] = {DirectXSoftware, QTDecoder, IgnoreMathErrors, Scheme,
                        LibavFolder,     FFBrowse,  AudioEditor,      AEBrowse};
    // setTabOrder links one pair at a time, so the chain is built from front to back: the first
    // call joins DirectXSoftware to QTDecoder, the next QTDecoder to IgnoreMathErrors. A new
    // control belongs in the array at its place on screen.
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    DirectXSoftware->setFocus();

    SetClientSize(476, 198);
    // The warning comes once the change has returned: a modal box run inside it would hold up
    // whatever made the change, such as a screen reader's toggle action, which then gets no
    // answer until the box is closed.
    connect(
        DirectXSoftware, &QCheckBox::toggled, this, [this] { DirectXSoftwareChange(); },
        Qt::QueuedConnection);
    connect(AEBrowse, &QPushButton::clicked, this, [this] { AEBrowseClick(); });
    connect(FFBrowse, &QPushButton::clicked, this, [this] { FFBrowseClick(); });
}

// Called through the event queue, so it judges the box as it stands by then: switching it off and
// straight on again shows no warning. Only leaving software mode warns.
void TConfigForm::DirectXSoftwareChange() {
    if (!DirectXSoftware->isChecked())
        ShowWarning(
            L"Warning!  Many video drivers are too unstable\nand unreliable to run Clipmere.\n"
            L"If you notice slow video playback, freezes,\nor crashes, please switch back to "
            L"software.\nemulation mode.");
}

void TConfigForm::AEBrowseClick() {
    const QString start = QString::fromStdWString(GetSpecialFolder(SpecialFolder::ProgramFiles));
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Audio Editor"), start,
                                                      QStringLiteral("Programs (*)"));
    // A cancelled chooser returns an empty text, and the path entered before is kept.
    if (!file.isEmpty()) AudioEditor->setText(file);
}

void TConfigForm::FFBrowseClick() {
    const QString folder =
        QFileDialog::getExistingDirectory(this, QStringLiteral("FFMpeg/Libav Folder"));
    if (!folder.isEmpty()) LibavFolder->setText(folder);
}

// Empty fields pass, since both paths are optional. The first failure does not end the function,
// so a user with two bad paths hears of both in one go.
bool TConfigForm::FormCloseQuery() {
    bool ok = true;
    const QString folder = LibavFolder->text().trimmed();
    // One library name, LibavSonames[3], is looked up to judge the folder; the other names are not
    // checked here.
    if (!folder.isEmpty() &&
        !QFileInfo::exists(folder + QLatin1Char('/') + QString::fromWCharArray(LibavSonames[3]))) {
        ShowInformation(L"FFmpeg/Libav modules cannot be found in the given folder.");
        ok = false;
    }
    const QString editor = AudioEditor->text();
    if (!editor.isEmpty() && !QFileInfo(editor).isFile()) {
        ShowWarning(L"Audio editor program cannot be found.");
        ok = false;
    }
    return ok;
}

// Leaving without calling the base keeps the dialog open. Only OK is held back, so Cancel still
// closes it while a path is wrong.
void TConfigForm::done(int result) {
    if (result == kResultOk && !FormCloseQuery()) return;
    TBaseForm::done(result);
}

// SoftwareDirectX and QuickTimeFirst give the state the program is running with; the other options
// come from the settings. ApplyConfigForm compares against the same sources, so an untouched
// control does not count as a change.
void FillConfigForm(TConfigForm& form) {
    BXRegistry options(Opt::Branch);
    form.IgnoreMathErrors->setChecked(options.ReadBool(Opt::FPUXIgnore, false));
    {
        // Filling is not a change by the user: no warning.
        QSignalBlocker quiet(form.DirectXSoftware);
        // The block ends with this scope, after which the user's own clicks raise the warning
        // again. Although the connection is queued, a blocked signal is not emitted at all, so
        // nothing is left waiting in the queue.
        form.DirectXSoftware->setChecked(SoftwareDirectX);
    }
    form.QTDecoder->setChecked(QuickTimeFirst().load());
    form.LibavFolder->setText(
        QString::fromStdWString(options.ReadString(Opt::LibavPath, std::wstring())));
    form.AudioEditor->setText(
        QString::fromStdWString(options.ReadString(Opt::AudioEditor, std::wstring())));
    // findText gives -1 for a style that is not in the list, and the max turns that into index 0,
    // "Default".
    const int index = form.Scheme->findText(
        QString::fromStdWString(options.ReadString(Opt::Style, std::wstring())));
    form.Scheme->setCurrentIndex(std::max(0, index));
}

bool ApplyConfigForm(TConfigForm& form) {
    BXRegistry options(Opt::Branch);
    bool restart = false;
    if (form.QTDecoder->isChecked() != QuickTimeFirst().load()) {
        // The running program takes the new value at once and the setting keeps it for the next
        // start, so no restart is asked for.
        QuickTimeFirst().store(form.QTDecoder->isChecked());
        options.WriteBool(Opt::QTDecoder, form.QTDecoder->isChecked());
    }
    if (form.IgnoreMathErrors->isChecked() != options.ReadBool(Opt::FPUXIgnore, false)) {
        options.WriteBool(Opt::FPUXIgnore, form.IgnoreMathErrors->isChecked());
        MaskMathErrors(form.IgnoreMathErrors->isChecked());
    }
    // Only the stored setting changes here. SoftwareDirectX keeps its value while the program
    // runs, hence the restart.
    if (form.DirectXSoftware->isChecked() != SoftwareDirectX) {
        options.WriteBool(Opt::DirectXSoftware, form.DirectXSoftware->isChecked());
        restart = true;
    }
    const QString scheme = form.Scheme->currentText();
    // The text itself is stored and later looked up by FillConfigForm, so renaming a list entry
    // would orphan settings saved under the old name.
    if (form.Scheme->currentIndex() >= 0 &&
        scheme.toStdWString() != options.ReadString(Opt::Style, std::wstring())) {
        options.WriteString(Opt::Style, scheme.toStdWString());
        if (MainForm) MainForm->ApplyStyle(scheme);
    }
    const std::wstring folder = form.LibavFolder->text().toStdWString();
    if (folder != options.ReadString(Opt::LibavPath, std::wstring())) {
        options.WriteString(Opt::LibavPath, folder);
        SetLibavFolder(folder);
        restart = true;
    }
    // Written without a comparison, as nothing else has to follow from a change of editor.
    options.WriteString(Opt::AudioEditor, form.AudioEditor->text().toStdWString());
    return restart;
}

int ShowConfigDialog(QWidget* owner) {
    TConfigForm form(owner);
    FillConfigForm(form);
    const int result = form.exec();
    // The test order matters: ApplyConfigForm runs only after OK, so a cancelled dialog changes no
    // setting.
    if (result == TBaseForm::kResultOk && ApplyConfigForm(form))
        ShowInformation(L"Please restart Clipmere to apply changes.");
    return result;
}
