/*
 * Shows one form for three uses: making a new overlay, and editing the settings of an existing
 * overlay or image. The constructor sets the defaults and, given a section, replaces title, time
 * and colour with its values; ShowFixedSize and SetImageMode then adapt the form to an existing
 * item. Existing sections reach it through OverlayAdapter, which exposes the fields as an
 * OverlayOptionsDialog, while RunNewOverlayDialog copies them into a choice structure. Nothing
 * here writes to a section: callers read the values after OK has passed FormCloseQuery.
 */
#include "shell/dialogs/overlayform.h"

#include "audiofile/timetext.h"
#include "platform/ui/msgbox.h"
#include "project/overlaysection.h"
#include "project/picturesection.h"
#include "shell/dialogs/dialogutil.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include <algorithm>
#include <utility>

// The section pointer is kept, not just read: FormCloseQuery asks it for its media length on OK,
// so the section must outlive the form.
TOverlayOptionsForm::TOverlayOptionsForm(Section* section, QWidget* owner)
    : TBaseForm(owner), section_(section) {
    setObjectName(QStringLiteral("OverlayOptionsForm"));
    setWindowTitle(QStringLiteral("Overlay Settings"));
    SetHelpKey(QStringLiteral("OptionsOverlay.html"));
    auto* grid = new QGridLayout(Body());
    grid->setContentsMargins(10, 8, 10, 4);
    grid->setHorizontalSpacing(8);

    Title = new QLineEdit(QStringLiteral("Overlay"), Body());
    Title->setObjectName(QStringLiteral("Title"));
    AddLabel(grid, 0, QStringLiteral("Title:"), Title);
    grid->addWidget(Title, 0, 1);

    ResolutionLayout = new QWidget(Body());
    ResolutionLayout->setObjectName(QStringLiteral("ResolutionLayout"));
    auto* res = new QHBoxLayout(ResolutionLayout);
    res->setContentsMargins(0, 0, 0, 0);
    X = new QSpinBox(ResolutionLayout);
    X->setObjectName(QStringLiteral("X"));
    X->setRange(MinOverlaySide, MaxOverlaySide);
    X->setValue(960);
    X->setAccessibleName(QStringLiteral("Resolution width"));
    Y = new QSpinBox(ResolutionLayout);
    Y->setObjectName(QStringLiteral("Y"));
    Y->setRange(MinOverlaySide, MaxOverlaySide);
    Y->setValue(540);
    Y->setAccessibleName(QStringLiteral("Resolution height"));
    res->addWidget(X);
    res->addWidget(new QLabel(QStringLiteral("by"), ResolutionLayout));
    res->addWidget(Y);
    res->addStretch(1);
    AddLabel(grid, 1, QStringLiteral("Resolution:"), X);
    grid->addWidget(ResolutionLayout, 1, 1);

    DisplayTime = new QLineEdit(QStringLiteral("10"), Body());
    DisplayTime->setObjectName(QStringLiteral("DisplayTime"));
    DisplayTime->setAlignment(Qt::AlignCenter);
    AddLabel(grid, 2, QStringLiteral("Display time (s):"), DisplayTime);
    grid->addWidget(DisplayTime, 2, 1);

    Colour = new ColourCombo(Body(), false);
    Colour->setObjectName(QStringLiteral("Colour"));
    Colour->SetColour(OverlayColour);
    AddLabel(grid, 3, QStringLiteral("Title bar colour:"), Colour);
    grid->addWidget(Colour, 3, 1, Qt::AlignLeft);

    LInfo = new QWidget(Body());
    LInfo->setObjectName(QStringLiteral("LInfo"));
    auto* info = new QHBoxLayout(LInfo);
    info->setContentsMargins(0, 0, 0, 0);
    File = new QLineEdit(LInfo);
    File->setObjectName(QStringLiteral("File"));
    File->setReadOnly(true);
    File->setAccessibleName(QStringLiteral("Location"));
    info->addWidget(new QLabel(QStringLiteral("Location: "), LInfo));
    info->addWidget(File, 1);
    grid->addWidget(LInfo, 4, 0, 1, 2);
    // The location row is for images; SetImageMode shows it and makes the window taller.
    LInfo->hide();
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(5, 1);

    // The size isn't filled in here, because it is read from the concrete overlay or image type;
    // the adapter does that through ShowFixedSize or SetImageMode.
    if (section) {
        Title->setText(Q(section->Name()));
        DisplayTime->setText(Q(TimeToText(TicksToSeconds(section->TimelineLength()), -3, 0)));
        Colour->SetColour(section->Colour());
    }
    SetClientSize(300, 150);
    Title->setFocus();
    Title->selectAll();
}

// Parses the text anew on each call and doesn't report a failure, so use the value after an
// accepted OK.
double TOverlayOptionsForm::GetDisplayTime() const {
    double seconds = 0;
    ParseTime(DisplayTime->text().toStdWString().c_str(), seconds, false);
    return seconds;
}

bool TOverlayOptionsForm::FormCloseQuery() {
    double seconds = 0;
    if (ReadTimeEdit(LineEditField(DisplayTime), seconds)) return false;
    // A zero display time would make a section of no length; a new overlay has the same
    // ten-hour medium as an existing one, so a longer time would be cut short unseen.
    const Ticks medium = section_ ? section_->MediaLength() : OverlayMediaLength;
    // Both ends are excluded: with a ten-hour medium, 36000 s is refused and 35999 s passes. The
    // text isn't adjusted; the user corrects it in the open dialog.
    if (seconds <= 0 || seconds >= TicksToSeconds(medium)) {
        ShowError(L"Display time is out of range.");
        return false;
    }
    return true;
}

void TOverlayOptionsForm::done(int result) {
    if (result == kResultOk && !FormCloseQuery()) return;
    TBaseForm::done(result);
}

// Call this on a form built for the same image: it replaces the window's names and help page and
// adds size and file, but leaves title, time and colour as the constructor filled them.
void TOverlayOptionsForm::SetImageMode(const ImageSection& image) {
    setObjectName(QStringLiteral("ImageOptionsForm"));
    setWindowTitle(QStringLiteral("Image Settings"));
    SetHelpKey(QStringLiteral("OptionsImage.html"));
    ShowFixedSize(image.PictureWidth(), image.PictureHeight());
    File->setText(Q(image.FileName()));
    LInfo->show();
    // Room for the file row.
    SetClientSize(300, 150 + LInfo->sizeHint().height() + 8);
}

void TOverlayOptionsForm::ShowFixedSize(int width, int height) {
    for (auto [box, value] : {std::pair{X, width}, std::pair{Y, height}}) {
        // The range is widened before the value is set, since a spin box clamps its value to its
        // range: a picture wider than MaxOverlaySide would otherwise show that maximum as its
        // width.
        box->setRange(std::min(value, MinOverlaySide), std::max(value, MaxOverlaySide));
        box->setValue(value);
    }
    // Disabling the container disables both boxes inside it.
    ResolutionLayout->setEnabled(false);
}

namespace {
// Holds the form by value, so the fields can still be read after Run has returned and the window
// has closed. Run passes on the result of exec unchanged, and the caller has to test it before
// using the values.
class OverlayAdapter : public OverlayOptionsDialog {
public:
    explicit OverlayAdapter(OverlaySection& s) : form_(&s, ActiveOwner()) {
        form_.ShowFixedSize(s.Width(), s.Height());
    }
    explicit OverlayAdapter(ImageSection& s) : form_(&s, ActiveOwner()) { form_.SetImageMode(s); }
    int Run() override { return form_.exec(); }
    std::wstring Title() override { return form_.Title->text().toStdWString(); }
    uint32_t Colour() override { return form_.Colour->Colour(); }
    double DisplaySeconds() override { return form_.GetDisplayTime(); }

private:
    TOverlayOptionsForm form_;
};
} // namespace

// The static type of the section picks the adapter's constructor, here the one that just fixes the
// size; MakeImageOptions gets the one that switches to image mode.
std::unique_ptr<OverlayOptionsDialog> MakeOverlayOptions(OverlaySection& section) {
    return std::make_unique<OverlayAdapter>(section);
}

std::unique_ptr<OverlayOptionsDialog> MakeImageOptions(ImageSection& section) {
    return std::make_unique<OverlayAdapter>(section);
}

// Title and seconds are read from `choice` as presets; size and colour start from the form's own
// defaults. All five fields are written after OK, so a cancelled dialog leaves `choice` untouched.
bool RunNewOverlayDialog(QWidget* owner, NewOverlayChoice& choice) {
    // Without a section the size boxes stay editable and the display time is limited by
    // OverlayMediaLength.
    TOverlayOptionsForm form(nullptr, owner);
    // An empty title keeps the constructor's "Overlay".
    if (!choice.title.empty()) form.Title->setText(Q(choice.title));
    // Shown as every time box shows its time ("5.000").
    form.DisplayTime->setText(Q(TimeToText(choice.seconds, -3, 0)));
    if (form.exec() != TBaseForm::kResultOk) return false;
    choice.title = form.Title->text().toStdWString();
    choice.width = form.X->value();
    choice.height = form.Y->value();
    choice.seconds = form.GetDisplayTime();
    choice.colour = form.Colour->Colour();
    return true;
}
