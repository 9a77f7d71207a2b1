/*
 * Shows the project's picture shape, audio channels, image time and aspect correction in a dialog
 * and writes them back on OK. ShowProjectOptions runs the steps in the order they need:
 * FillProjectOptions sets the controls and records in form.shown what it put there, the dialog
 * runs, and ApplyProjectOptions compares the controls with that record. Applying a form that was
 * not filled first would compare against the defaults of Shown, such as index -1, and so take each
 * value from the controls. Changed values go through Edits::ChangeProjectValues, and then the
 * screen, the repaint flags and the modified mark follow.
 */
#include "shell/dialogs/projectoptionsform.h"

#include "platform/ui/msgbox.h"
#include "platform/ui/widgetkit.h"
#include "project/edits/settings.h"
#include "project/model.h"
#include "project/projectsettings.h"
#include "project/timeline.h"
#include "shell/videoform.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>

// Entry i belongs to item i of the AspectRatio combo box, so both lists must keep the same order
// and length: index 3 is "3:2" there and 1.5 here.
const double TProjectOptionsForm::AspectRatioTable[kAspectCount] = {
    16.0 / 9.0, 5.0 / 3.0, 4.0 / 3.0, 1.5, 2, 1};

TProjectOptionsForm::TProjectOptionsForm(QWidget* owner) : TBaseForm(owner) {
    setObjectName(QStringLiteral("ProjectOptionsForm"));
    setWindowTitle(QStringLiteral("Project Options"));
    SetHelpKey(QStringLiteral("OptionsProject.html"));
    auto* grid = new QGridLayout(Body());
    grid->setContentsMargins(8, 8, 8, 4);
    grid->setHorizontalSpacing(6);

    AspectRatio = new QComboBox(Body());
    AspectRatio->setObjectName(QStringLiteral("AspectRatio"));
    AspectRatio->addItems({QStringLiteral("16:9"), QStringLiteral("5:3"), QStringLiteral("4:3"),
                           QStringLiteral("3:2"), QStringLiteral("2:1"), QStringLiteral("1:1")});
    AddLabel(grid, 0, QStringLiteral("Video aspect ratio:"), AspectRatio);
    grid->addWidget(AspectRatio, 0, 1);

    Channels = new QComboBox(Body());
    Channels->setObjectName(QStringLiteral("Channels"));
    const std::pair<const char*, int> channels[] = {
        {"Mono", 1}, {"Stereo", 2}, {"3.1", 4}, {"5.1", 6}, {"7.1", 8}};
    // The channel count travels as item data, and ApplyProjectOptions reads it back with
    // currentData: choosing "5.1" gives 6.
    for (const auto& [name, tag] : channels)
        Channels->addItem(QString::fromLatin1(name), tag);
    Channels->setCurrentIndex(1);
    AddLabel(grid, 1, QStringLiteral("Audio channels:"), Channels);
    grid->addWidget(Channels, 1, 1);

    Time = new QDoubleSpinBox(Body());
    Time->setObjectName(QStringLiteral("Time"));
    // The box holds five decimals, so a display time of 1/30 s shows as 0.03333. This is why the
    // form also remembers the ticks the project had.
    Time->setRange(0.01, 10000);
    Time->setDecimals(5);
    Time->setSingleStep(0.1);
    Time->setValue(5);
    AddLabel(grid, 2, QStringLiteral("Image display time (s):"), Time);
    grid->addWidget(Time, 2, 1);

    AspectRatioCorrection = new QComboBox(Body());
    AspectRatioCorrection->setObjectName(QStringLiteral("AspectRatioCorrection"));
    AspectRatioCorrection->addItems({QStringLiteral("Manual"), QStringLiteral("Automatic")});
    AddLabel(grid, 3, QStringLiteral("Aspect ratio correction:"), AspectRatioCorrection);
    grid->addWidget(AspectRatioCorrection, 3, 1);
    grid->setColumnStretch(1, 1);
    // The labels keep their whole text; the value controls take what is left of the width.
    for (QWidget* w :
         std::initializer_list<QWidget*>{AspectRatio, Channels, Time, AspectRatioCorrection})
        w->setMinimumWidth(60);
    SetClientSize(260, 157);
}

namespace {
// Aspects that agree to two decimals are one entry of the table.
long long AspectKey(double v) {
    // Rounds a positive ratio to hundredths: 16/9 gives 178, and so does a stored 1.78, so the two
    // match. 5/3 gives 167.
    return static_cast<long long>(v * 100 + 0.5);
}
} // namespace

void FillProjectOptions(TProjectOptionsForm& form) {
    const ProjectSettings& p = Project();
    for (int i = 0; i < TProjectOptionsForm::kAspectCount; ++i)
        if (AspectKey(TProjectOptionsForm::AspectRatioTable[i]) == AspectKey(p.aspectRatio)) {
            form.AspectRatio->setCurrentIndex(i);
            // The project takes the table's exact value of its entry.
            Edits::ProjectValues snapped{TProjectOptionsForm::AspectRatioTable[i], p.channels,
                                         p.imageDuration, p.aspectCorrection};
            Edits::ChangeProjectValues(snapped);
            break;
        }
    // Halving maps the counts 1, 2, 4, 6 and 8 to the items 0 to 4. The clamp keeps other counts
    // inside the list: 10 channels would show as item 4.
    form.Channels->setCurrentIndex(std::min(4, std::max(0, p.channels / 2)));
    form.Time->setValue(TicksToSeconds(p.imageDuration));
    form.AspectRatioCorrection->setCurrentIndex(p.aspectCorrection ? 1 : 0);
    // Taken last and read back from the controls, so the time is the value after the box rounded
    // it. ApplyProjectOptions can then compare doubles with == and find an untouched box equal.
    form.shown = {form.AspectRatio->currentIndex(),
                  form.Channels->currentIndex(),
                  form.AspectRatioCorrection->currentIndex(),
                  form.Time->value(),
                  p.aspectRatio,
                  p.channels,
                  p.imageDuration,
                  p.aspectCorrection};
}

bool ApplyProjectOptions(const TProjectOptionsForm& form) {
    const ProjectSettings& p = Project();
    // A combo box with no selection reports -1, which must not reach the table as an index.
    const int aspectIndex = std::max(0, form.AspectRatio->currentIndex());
    const TProjectOptionsForm::Shown& shown = form.shown;
    // A control left as it was shown keeps the project's value: an OK that changed nothing
    // changes nothing, also where the project holds what no entry stands for exactly.
    Edits::ProjectValues values;
    // Both tests must hold to keep the project's value: the control is untouched and the project
    // still has what it had when the dialog was filled. Otherwise the control's entry wins. The
    // three values below follow the same pattern.
    values.aspectRatio =
        form.AspectRatio->currentIndex() == shown.aspect && p.aspectRatio == shown.aspectRatio
            ? p.aspectRatio
            : TProjectOptionsForm::AspectRatioTable[aspectIndex];
    values.channels =
        form.Channels->currentIndex() == shown.channels && p.channels == shown.channelCount
            ? p.channels
            : form.Channels->currentData().toInt();
    values.imageDuration =
        form.Time->value() == shown.time && p.imageDuration == shown.imageDuration
            ? p.imageDuration
            : SecondsToTicks(form.Time->value());
    values.aspectCorrection = form.AspectRatioCorrection->currentIndex() == shown.correction &&
                                      p.aspectCorrection == shown.aspectCorrection
                                  ? p.aspectCorrection
                                  : form.AspectRatioCorrection->currentIndex() == 1;
    // Worked out before the edit, while p still differs from the new values. A change of the
    // aspect correction alone does not count as a screen change.
    const bool channelsChanged = values.channels != p.channels;
    const bool screenChanged = channelsChanged || values.aspectRatio != p.aspectRatio ||
                               values.imageDuration != p.imageDuration;
    // When the edit reports false, the layout, the repaint flags and the modified mark are left
    // alone.
    if (!Edits::ChangeProjectValues(values)) return false;
    // The video screen takes the new shape: its own window the new width for its height.
    if (screenChanged) RelayoutVideoForm();
    // The flags are added to those already pending, not put in their place.
    ChangeFlags |= ChangeRepaintTracks | ChangePreview;
    if (channelsChanged)
        ShowInformation(L"Channel mapping for audio sections may need to be changed.");
    SetModified(true);
    return true;
}

void ShowProjectOptions(QWidget* owner) {
    TProjectOptionsForm form(owner);
    FillProjectOptions(form);
    if (form.exec() == TBaseForm::kResultOk) ApplyProjectOptions(form);
}
