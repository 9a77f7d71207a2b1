/*
 * Opens the caption editor either on an existing section or on a new caption. For an existing one,
 * an adapter owns a form filled from the section and answers the settings-dialog questions from
 * it, so the results are read after Run. For a new one, the form lives until OK, and a section is
 * built from it and handed back or appended to a track.
 */
#include "captions/ui/captioneditor.h"

#include "captions/captionsection.h"
#include "captions/ui/captionform.h"
#include "project/edits/adds.h"
#include "project/host.h"
#include "project/ticks.h"
#include "project/track.h"

namespace {

// The editor as the section's settings dialog.
class CaptionEditorDialog : public CaptionOptionsDialog {
public:
    explicit CaptionEditorDialog(CaptionSection& section)
        : form_(std::make_unique<TCaptionForm>(nullptr)) {
        form_->SetDisplayTime(TicksToSecondsFloat(section.To()));
        form_->SetSectionColour(section.Colour());
        form_->LoadCap(section.Caption());
    }
    int Run() override { return form_->exec(); }
    bool Modified() override { return form_->Changed(); }
    double DisplaySeconds() override { return form_->DisplayTime(); }
    uint32_t SectionColour() override { return form_->SectionColour(); }
    // Hands out a reference through the form, so it must not outlive this dialog.
    const Cap& GetCap() override { return form_->GetCap(); }

private:
    std::unique_ptr<TCaptionForm> form_;
};

} // namespace

std::unique_ptr<CaptionOptionsDialog> MakeCaptionEditor(CaptionSection& section) {
    return std::make_unique<CaptionEditorDialog>(section);
}

std::unique_ptr<CaptionSection> NewCaptionSection(QWidget* owner) {
    TCaptionForm form(owner);
    if (form.exec() != TBaseForm::kResultOk) return nullptr;
    auto section =
        std::make_unique<CaptionSection>(form.GetCap(), SecondsToTicks(form.DisplayTime()));
    // The title bar colour the user chose in the editor.
    section->SetColour(form.SectionColour());
    return section;
}

CaptionSection* AddCaptionToTrack(Track* track, QWidget* owner) {
    std::unique_ptr<CaptionSection> section = NewCaptionSection(owner);
    if (!section) return nullptr;
    // Taken before the move below empties `section`.
    CaptionSection* added = section.get();
    Edits::AddSectionAtEnd(track, std::move(section));
    return added;
}
