// The settings commands of picture sections: "Image Settings" for stills and the video
// section's settings. The host makes the dialogs; each change is one undo step.
#include "project/host.h"
#include "project/overlaysection.h"
#include "project/picturesection.h"
#include "project/track.h"
#include "project/undo.h"

#include <cstdio>

void ImageSection::ShowOptions() {
    std::unique_ptr<OverlayOptionsDialog> dialog = UserInterface().CreateImageOptions(*this);
    if (!dialog || dialog->Run() != 1) return;
    const Ticks d = SecondsToTicks(dialog->DisplaySeconds());
    const std::wstring title = dialog->Title();
    const uint32_t colour = dialog->Colour();
    if (d <= 0 || (title == Name() && d == To() && colour == Colour())) return;
    Ticks push = 0;
    if (Track* track = OwningTrack()) push = track->PushSectionsAfter(this, Start() + d);
    {
        UndoGroup group;
        ChangeRange(push, 0, d);
        AddUndo(std::make_unique<UndoSectionSettings>(L"Image", this));
    }
    SetName(title);
    SetColour(colour);
}

std::wstring VideoSection::InfoText() const {
    static const wchar_t* const kReaders[] = {L"", L"MF", L"AV", L"QT"};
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
    const double speed = dialog->SpeedPercent() * 0.01;
    const Ticks from = TextToTicks(dialog->FromText());
    const Ticks to = TextToTicks(dialog->ToText());
    const std::wstring title = dialog->Title();
    const uint32_t colour = dialog->Colour();
    if (speed <= 0 || to <= from) return;
    if (title == Name() && colour == Colour() && speed == Speed() && from == From() && to == To())
        return;
    Ticks push = 0;
    if (Track* track = OwningTrack())
        push = track->PushSectionsAfter(
            this, Start() + static_cast<Ticks>(static_cast<long double>(to - from) / speed));
    {
        UndoGroup group;
        ChangeRange(push, from, to);
        AddUndo(std::make_unique<UndoSectionSettings>(L"Video", this));
    }
    SetName(title);
    SetColour(colour);
    SetSpeed(speed);
}
