// Edits while a run plays: the editor's commands (paste, delete, split, trim, mute, move,
// track moves, undo and redo) and the timeline's point drags change the model while the
// readers of a render stream mix it on their threads. Nothing may crash, stall or race (this
// program runs under ThreadSanitizer in the tsan build).
#include "engine_fixtures.h"
#include "playback/modelaccess.h"
#include "playback/render.h"
#include "project/edits/points.h"
#include "project/edits/sections.h"
#include "project/edits/tracks.h"
#include "project/selection.h"
#include "project/undo.h"

#include <atomic>
#include <random>
#include <thread>

namespace {

using enginetest::EngineTest;

TEST_F(EngineTest, EditsAndPointDragsWhilePlayingAreSafe) {
    const std::string tone = Sox("tone.wav", "-r 22050 -c 1 -b 16", "synth 4 sine 500 vol 0.5");
    for (int t = 0; t < 3; ++t) {
        Track& track = AddTrack();
        for (int i = 0; i < 3; ++i)
            AddAudio(track, tone, Ticks(i) * 5 * TicksPerSecond);
    }
    Edits::RenumberRows();
    ClearUndo();

    RenderStream stream(1, 22050, 0, 0, false, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread mixer([&] {
        std::vector<float> buffer(1024);
        while (!stop.load()) {
            if (stream.ReadAudio(buffer.data(), 1024) < 0) break;
            ++blocks;
            if (stream.Position() > 30 * TicksPerSecond) stream.SetTime(0);
        }
    });

    std::mt19937 rng(7);
    auto pick = [&](int n) { return n <= 0 ? 0 : int(rng() % unsigned(n)); };
    auto anySection = [&]() -> Section* {
        std::vector<Section*> all;
        for (Track* t : TrackList())
            for (Section* s : t->Sections())
                all.push_back(s);
        return all.empty() ? nullptr : all[size_t(pick(int(all.size())))];
    };
    for (int i = 0; i < 300; ++i) {
        Section* s = anySection();
        switch (pick(11)) {
        case 0:
            if (s) Edits::ClickSection(*s, pick(2));
            break;
        case 1:
            Edits::CopySelection();
            SetSelectedTrack(TrackList()[size_t(pick(int(TrackList().size())))]);
            Edits::PasteClipboard(Ticks(pick(20)) * TicksPerSecond);
            break;
        case 2:
            Edits::DeleteSelection();
            break;
        case 3:
            Edits::SplitSelection(Ticks(pick(200)) * TicksPerSecond / 10);
            break;
        case 4:
            Edits::TrimSelection(Ticks(pick(200)) * TicksPerSecond / 10, pick(2));
            break;
        case 5:
            Edits::MuteSelection();
            break;
        case 6:
            if (!SelectionList().empty()) Edits::MoveSelection(Ticks(pick(4)) * TicksPerSecond, 0);
            break;
        case 7:
            if (CanUndo()) PerformUndo();
            break;
        case 8:
            if (CanRedo()) PerformRedo();
            break;
        case 9:
            Edits::MoveTrackDown(TrackList()[0]);
            break;
        default:
            if (s) {
                // The timeline's point drag: a point added, then moved step by step.
                Param::Parameter& fade = s->Fade();
                if (Param::Value* p = Edits::AddPointAt(fade, 0.5, 50))
                    for (int step = 0; step < 20; ++step) {
                        double lo = 0, hi = 4;
                        fade.PointTimeLimits(p, lo, hi);
                        Edits::DragPointTo(fade, *p, 0.5 + step * 0.1, step * 5, lo, hi, false,
                                           false);
                    }
            }
            break;
        }
        if (i % 10 == 0) std::this_thread::yield();
    }
    stop = true;
    mixer.join();
    EXPECT_GT(blocks.load(), 0);
    while (CanUndo())
        PerformUndo();
    ClearRedo();
}

} // namespace
