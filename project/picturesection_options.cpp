// The settings commands of picture sections: "Image Settings" for stills and the video
// section's settings. The host makes the dialogs; each change is one undo step.
#include "project/host.h"
#include "project/overlaysection.h"
#include "project/picturesection.h"
#include "project/track.h"
#include "project/undo.h"

#include <cstdio>

// The dialog's values are copied out first, and nothing on the section changes until they pass the
// check below.
void ImageSection::ShowOptions() {
    std::unique_ptr<OverlayOptionsDialog> dialog = UserInterface().CreateImageOptions(*this);
    if (!dialog || dialog->Run() != 1) return;
    const Ticks d = SecondsToTicks(dialog->DisplaySeconds());
    const std::wstring title = dialog->Title();
    const uint32_t colour = dialog->Colour();
    // A display time of zero or less drops the title and colour edits as well, and an unchanged
    // dialog leaves no undo step.
    if (d <= 0 || (title == Name() && d == To() && colour == Colour())) return;
    // The undo record is constructed before the range, title and colour change, so it is handed
    // the section in its old state.
    ApplyRange(0, d, 1.0, std::make_unique<UndoSectionSettings>(L"Image", this));
    SetName(title);
    SetColour(colour);
}

std::wstring VideoSection::InfoText() const {
    static const wchar_t* const kReaders[] = {L"", L"MF", L"AV", L"QT"};
    // Read once, because a reader thread may change the kind between the bounds check and the
    // indexing.
    const int kind = DecoderKind();
    wchar_t text[96];
    std::swprintf(text, std::size(text), L"%d x %d @ %.2f fps %ls", width_, height_, frameRate_,
                  kind >= 0 && kind < int(std::size(kReaders)) ? kReaders[kind] : L"");
    return text;
}

void VideoSection::ShowOptions() {
    std::unique_ptr<VideoSectionOptionsDialog> dialog =
        UserInterface().CreateVideoSectionOptions(*this);
    if (!dialog || dialog->Run() != 1) return;
    const RangeOptions options = ReadRangeOptions(*dialog, Speed());
    // An empty or reversed range is refused whole: From 5 and To 5 changes nothing, not even the
    // title.
    if (options.speed <= 0 || options.to <= options.from || !DiffersFrom(options)) return;
    ApplyOptions(options, std::make_unique<UndoSectionSettings>(L"Video", this));
}
