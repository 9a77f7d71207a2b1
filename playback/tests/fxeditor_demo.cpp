// Opens the audio effect editor on a section of a sound file, as the program does, for driving
// it by hand, with xdotool or through the accessibility bus, and prints what OK handed back:
//   fxeditor_demo FILE.wav [OUT.Clipmere]
// The section starts with a "Volume" effect whose graph has three points and a "Flanger".
// After the editor closes the project is written to OUT (when given) and the effect names and
// the undo step are printed.
#include "audiofile/manager.h"
#include "audiofile/registry.h"
#include "effects/audioeffect.h"
#include "platform/base/text.h"
#include "platform/ui/msgbox.h"
#include "playback/engine_setup.h"
#include "playback/ui/audioeffecteditor.h"
#include "project/audiosection.h"
#include "project/projectfile.h"
#include "project/track.h"
#include "project/undo.h"

#include <QApplication>
#include <cstdio>

namespace {

class DemoHost : public EngineHost, public UserInterfaceHost {
public:
    void ShowError(const std::wstring& t) override { ::ShowError(t); }
    void ShowWarning(const std::wstring& t) override { ::ShowWarning(t); }
    void ShowInformation(const std::wstring& t) override { ::ShowInformation(t); }
    int AskYesNo(const std::wstring& t) override { return ::AskYesNo(t); }
    int AskYesNoCancel(const std::wstring& t) override { return ::AskYesNoCancel(t); }
    std::unique_ptr<Fx::EffectEditor>
    CreateAudioEffectEditor(const AudioEffectsInterface& l) override {
        return OpenAudioEffectEditor(l);
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fxeditor_demo FILE.wav [OUT.Clipmere]\n");
        return 2;
    }
    QApplication app(argc, argv);
    AudioManager manager(GetBuiltInAudioInterface(), std::wstring());
    DemoHost host;
    SetEngineServices(&host);
    SetUserInterface(&host);
    auto* track = new Track();
    AppendTrack(track);
    auto owned = std::make_unique<AudioSection>(Text::FromUtf8(argv[1]), L"");
    AudioSection* section = owned.get();
    track->InsertSection(std::move(owned), 0);
    auto* list = dynamic_cast<AudioEffectsInterface*>(section->Effects());
    if (!list) return 1;
    const double from = TicksToSeconds(section->From()), to = TicksToSeconds(section->To());
    if (Fx::Effect* volume = list->Append(CreateAudioEffect(L"Volume", from, to))) {
        Param::Parameter* p = volume->GetParameter(0);
        p->SetVarying(true);
        p->SetPoint(from, 100, 1, 0);
        p->SetPoint(from + (to - from) / 2, 40, 1, 0);
        p->SetPoint(to, 120, 0, 0);
    }
    list->Append(CreateAudioEffect(L"Flanger", from, to));
    section->EditEffects();
    std::printf("effects:");
    for (const auto& e : list->Effects())
        std::printf(" %s", Text::ToUtf8(e->Name()).c_str());
    std::printf("\nundo: %s\n", CanUndo() ? Text::ToUtf8(TopUndo()->name).c_str() : "(none)");
    if (argc > 2) WriteProject(Text::FromUtf8(argv[2]));
    ClearUndo();
    DeleteAllTracks();
    SetUserInterface(nullptr);
    SetEngineServices(nullptr);
    return 0;
}
