#pragma once
// "Overlay Settings": title, resolution, display time and title-bar colour of an overlay
// section, for a new overlay (Add Overlay) and for an existing one (its settings, where the
// size is shown but fixed). UI thread only.
#include "platform/ui/baseform.h"

#include <cstdint>
#include <memory>
#include <string>

class ColourCombo;
class ImageSection;
class OverlayOptionsDialog;
class OverlaySection;
class Section;
class QLineEdit;
class QSpinBox;

class TOverlayOptionsForm : public TBaseForm {
public:
    // `section`: the overlay or still being edited, or null for a new overlay.
    TOverlayOptionsForm(Section* section, QWidget* owner);

    QLineEdit* Title;
    QSpinBox* X;
    QSpinBox* Y;
    QWidget* ResolutionLayout;
    QLineEdit* DisplayTime;
    ColourCombo* Colour;
    QWidget* LInfo;
    QLineEdit* File;

    // The display time in seconds (after OK the text has parsed).
    [[nodiscard]] double GetDisplayTime() const;
    // The display time must parse and be above 0; for an existing section also below its media
    // length.
    bool FormCloseQuery();
    void done(int result) override;

    // "Image Settings": the picture's size shown (not editable) and its file.
    void SetImageMode(const ImageSection& image);
    // Shows the size of an existing overlay or picture, fixed: the boxes show it as it is,
    // even outside the range a new overlay may take.
    void ShowFixedSize(int width, int height);

private:
    Section* section_;
};

// The dialog as the overlay section's settings ask for it (size shown, not editable).
std::unique_ptr<OverlayOptionsDialog> MakeOverlayOptions(OverlaySection& section);
// The same dialog in image mode, as an image section's settings ask for it.
std::unique_ptr<OverlayOptionsDialog> MakeImageOptions(ImageSection& section);

// What the Add Overlay command asks for; `seconds` preset to the image duration.
struct NewOverlayChoice {
    std::wstring title;
    int width = 960;
    int height = 540;
    double seconds = 10;
    uint32_t colour = 0xFFFFFF00;
};
// Runs the dialog for a new overlay; false when cancelled.
bool RunNewOverlayDialog(QWidget* owner, NewOverlayChoice& choice);
