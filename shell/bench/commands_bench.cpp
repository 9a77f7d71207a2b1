// Speed of the window's project and edit commands beside the model's own work, offscreen:
// Open and Save of a 10,000-section project through the window against ReadProject and
// WriteProject alone, and Undo and Redo of a paste of 1,000 sections.
// Usage: commands_bench WAVE_FILE (any short sound file; its folder takes the projects).
#include "platform/base/text.h"
#include "project/audiosection.h"
#include "project/projectfile.h"
#include "project/selection.h"
#include "project/timeline.h"
#include "project/track.h"
#include "project/undo.h"
#include "shell/maincommands.h"
#include "shell/mainform.h"
#include "shell/startup.h"

#include <QAction>
#include <QApplication>

#include <chrono>
#include <cstdio>
#include <filesystem>

namespace {

double Ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
        .count();
}

template <class F> double Best(int runs, F&& f) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto t = std::chrono::steady_clock::now();
        f();
        best = std::min(best, Ms(t));
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: commands_bench WAVE_FILE\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SetCommandLine({L"clipmere"});
    TCMMainForm* form = GetMainForm();
    form->FirstIdlePending = false;
    const std::wstring wave = Text::FromUtf8(argv[1]);
    const std::wstring folder =
        Text::FromUtf8(std::filesystem::path(argv[1]).parent_path().string());
    const std::wstring project = folder + L"/bench_10000.Clipmere";

    // 10,000 sections on 10 tracks, made once as a project file.
    {
        auto section = std::make_unique<AudioSection>(wave, L"");
        for (int t = 0; t < 10; ++t) {
            if (t > 0) form->InsertTrack(std::make_unique<Track>(), -1);
            Track* track = TrackList().back();
            for (int i = 0; i < 1000; ++i)
                track->InsertSection(section->Clone(), -1);
        }
        form->LayoutTrackRows();
        if (!WriteProject(project)) return 1;
    }
    const double modelRead = Best(3, [&] {
        ProjectState state;
        ReadProject(project, state);
    });
    const double windowOpen = Best(3, [&] { form->OpenProject(project); });
    const double modelWrite = Best(3, [&] { WriteProject(project); });
    const double windowSave = Best(3, [&] {
        SetModified(true);
        form->Save();
    });
    std::printf("open 10000 sections:  window %.1f ms, model %.1f ms, window adds %.1f ms\n",
                windowOpen, modelRead, windowOpen - modelRead);
    std::printf("save 10000 sections:  window %.1f ms, model %.1f ms, window adds %.1f ms\n",
                windowSave, modelWrite, windowSave - modelWrite);

    // A paste of 1,000 sections, then its undo and redo.
    SelectOnly(nullptr);
    for (Section* s : TrackList()[0]->Sections())
        AddToSelection(s);
    CopySelection();
    SetSelectedTrack(TrackList()[0]);
    SetCursorRange(0, 0);
    PasteClipboard(PastePlace::AtMarker);
    const double undo = Best(1, [&] { UndoCommand(*form); });
    const double redo = Best(1, [&] { RedoCommand(*form); });
    std::printf("paste of 1000 sections: undo %.1f ms, redo %.1f ms (target under 50 ms each)\n",
                undo, redo);
    FreeMainForm();
    std::filesystem::remove(std::filesystem::path(Text::ToUtf8(project)));
    return 0;
}
