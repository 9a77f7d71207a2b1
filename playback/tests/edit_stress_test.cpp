// Edits while a run plays: the editor's commands (paste, delete, split, trim, mute, move,
// track moves, undo and redo; the add commands, Move, Space Equally, Track Settings and Find)
// and the timeline's point drags change the model while the readers of a render stream mix it
// on their threads. Nothing may crash, stall or race (this program runs under ThreadSanitizer
// in the tsan build and under AddressSanitizer in the sanitize build, where the model's
// mutators also check that every change runs inside the edit hold).
#include "captions/captionsection.h"
#include "engine_fixtures.h"
#include "playback/compositors.h"
#include "playback/modelaccess.h"
#include "playback/readers.h"
#include "playback/render.h"
#include "project/edits/adds.h"
#include "project/edits/hold.h"
#include "project/edits/points.h"
#include "project/edits/sections.h"
#include "project/edits/tracks.h"
#include "project/overlaysection.h"
#include "project/selection.h"
#include "project/speechsection.h"
#include "project/undo.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <string>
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

    // The edits below are made while the run plays: after its first block (a busy machine may
    // keep the mixer from its first steps for the whole of them).
    for (int i = 0; i < 1000 && blocks.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(blocks.load(), 0) << "the run gave nothing in 10 s";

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

// A mixer thread reading a render stream of the project until stopped; with a limit it reads
// that many blocks and then waits for Stop, so the readers stay where they are (three blocks
// ahead at most) and none reaches the end of its track.
class Playing {
public:
    explicit Playing(int limit = std::numeric_limits<int>::max())
        : stream_(1, 22050, 0, 0, false, nullptr), limit_(limit) {
        mixer_ = std::thread([this] {
            std::vector<float> buffer(1024);
            while (!stop_.load()) {
                if (blocks.load() >= limit_) {
                    std::unique_lock lock(gate_);
                    released_.wait(lock, [this] { return stop_.load(); });
                    break;
                }
                if (stream_.ReadAudio(buffer.data(), 1024) < 0) break;
                ++blocks;
                if (stream_.Position() > 30 * TicksPerSecond) stream_.SetTime(0);
            }
        });
    }
    ~Playing() { Stop(); }
    // Waits (up to 10 s) until the mixer has read `more` blocks after the present one, so the
    // edits meet a run that truly plays.
    void Await(int more = 1) {
        const int target = blocks.load() + more;
        for (int i = 0; i < 10000 && blocks.load() < target; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void Stop() {
        {
            std::lock_guard lock(gate_);
            stop_ = true;
        }
        released_.notify_all();
        if (mixer_.joinable()) mixer_.join();
    }
    std::atomic<int> blocks{0};

private:
    RenderStream stream_;
    const int limit_;
    std::atomic<bool> stop_{false};
    std::mutex gate_;
    std::condition_variable released_;
    std::thread mixer_;
};

// Whether the selection can move by delta without passing an unselected section or time 0
// (the room the Move dialog allows).
bool MoveRoomFor(Ticks delta) {
    if (SelectionList().empty() || delta == 0) return false;
    for (Section* s : SelectionList()) {
        if (s->Start() + delta < 0) return false;
        for (Section* other : s->OwningTrack()->Sections()) {
            if (IsSelected(other)) continue;
            if (other->End() <= s->Start() && other->End() > s->Start() + delta) return false;
            if (other->Start() >= s->End() && other->Start() < s->End() + delta) return false;
        }
    }
    return true;
}

TEST_F(EngineTest, AddsMovesSpacingTrackSettingsAndFindWhilePlayingAreSafe) {
    const std::string tone = Sox("tone.wav", "-r 22050 -c 1 -b 16", "synth 2 sine 500 vol 0.5");
    for (int t = 0; t < 2; ++t) {
        Track& track = AddTrack();
        for (int i = 0; i < 2; ++i)
            AddAudio(track, tone, Ticks(i) * 3 * TicksPerSecond);
    }
    Edits::RenumberRows();
    SetSelectedTrack(TrackList().front());
    ClearUndo();

    Playing playing;
    playing.Await();
    std::mt19937 rng(11);
    auto pick = [&](int n) { return n <= 0 ? 0 : int(rng() % unsigned(n)); };
    auto anyTrack = [&] { return TrackList()[size_t(pick(int(TrackList().size())))]; };
    auto anySection = [&]() -> Section* {
        std::vector<Section*> all;
        for (Track* t : TrackList())
            for (Section* s : t->Sections())
                all.push_back(s);
        return all.empty() ? nullptr : all[size_t(pick(int(all.size())))];
    };
    auto sound = [&] { return std::make_unique<AudioSection>(Text::FromUtf8(tone), L""); };
    int added = 0;
    for (int i = 0; i < 160; ++i) {
        switch (pick(9)) {
        case 0: {
            // Add File: one or two files of one or two parts, at a time, the marker or the end.
            Edits::MediaAdd add;
            for (int f = 1 + pick(2); f > 0; --f) {
                add.files.emplace_back();
                add.files.back().push_back(sound());
                if (pick(2)) add.files.back().push_back(sound());
            }
            add.track = pick(5) ? anyTrack() : nullptr;
            add.time = pick(2) ? Ticks(pick(20)) * TicksPerSecond : -1;
            add.chain = pick(2);
            add.caption = L"Add Audio";
            SetCursorRange(Ticks(pick(20)) * TicksPerSecond, Ticks(pick(20)) * TicksPerSecond);
            Edits::AddMedia(std::move(add));
            ++added;
            break;
        }
        case 1: {
            // Add Speech.
            auto speech = std::make_unique<SpeechSection>();
            speech->SetText(L"Edits while playing");
            Edits::AddSectionAtEnd(anyTrack(), std::move(speech));
            ++added;
            break;
        }
        case 2:
            // Add Overlay (onto a new track now and then).
            Edits::AddSectionAtEnd(
                pick(4) ? anyTrack() : nullptr,
                std::make_unique<OverlaySection>(L"Over", TicksPerSecond, 32, 18));
            ++added;
            break;
        case 3: {
            // Add Caption.
            Cap cap(320, 180);
            Division* block = cap.Root()->AddChild(std::make_unique<Division>(&cap, 0.5f));
            auto span = std::make_unique<Span>();
            span->text = L"Caption";
            block->AddSpan(std::move(span));
            Edits::AddSectionAtEnd(anyTrack(),
                                   std::make_unique<CaptionSection>(cap, TicksPerSecond));
            ++added;
            break;
        }
        case 4: {
            // Move...: some sections of one track by a delta within their room.
            if (Section* s = anySection()) {
                Edits::ClickSection(*s, false);
                if (pick(2))
                    for (Section* other : s->OwningTrack()->Sections())
                        if (pick(2)) Edits::ClickSection(*other, true);
            }
            const Ticks delta = Ticks(pick(9) - 4) * TicksPerSecond / 2;
            if (MoveRoomFor(delta)) Edits::MoveSelectionBy(delta);
            break;
        }
        case 5:
            // Space Equally: the first sections of a track.
            if (Track* t = anyTrack(); t->Sections().size() >= 2) {
                Edits::ClickSection(*t->Sections()[0], false);
                Edits::ClickSection(*t->Sections()[1], true);
                Edits::SpaceSelection(Ticks(pick(3)) * TicksPerSecond);
            }
            break;
        case 6: {
            // Track Settings: the volume plays while the dialog is open, then OK or Cancel.
            Track* t = anyTrack();
            const float volume = t->GetVolume();
            for (int v = 0; v < 5; ++v)
                Edits::PreviewTrackVolume(*t, float(pick(150)) / 100);
            Edits::PreviewTrackVolume(*t, volume);
            if (pick(3))
                Edits::SetTrackSettings(*t, L"T" + std::to_wstring(pick(9)), float(pick(150)) / 100,
                                        pick(3) == 0, pick(4) == 0);
            break;
        }
        case 7:
            // Find.
            if (Section* s = anySection()) Edits::SelectFoundSection(*s);
            break;
        default:
            if (pick(3) && CanUndo())
                PerformUndo();
            else if (CanRedo())
                PerformRedo();
            break;
        }
        if (i % 10 == 0) playing.Await();
    }
    playing.Stop();
    EXPECT_GT(playing.blocks.load(), 0);
    EXPECT_GT(added, 0);
    while (CanUndo())
        PerformUndo();
    ClearRedo();
}

std::vector<std::string> faults;

// Checking builds: a change of the model outside the edit hold while a reader of a playing run
// is registered is a fault named after the mutator; the same change with no run playing, or
// through the edits, is none.
// A player thread takes the run's tracks, and may make its readers only some time later (a
// busy machine keeps it from its first steps): a project closed and a new one made in between
// free those tracks. The readers find their track gone at their first hold and never read it;
// those of a live track play on.
TEST_F(EngineTest, AReaderMadeAfterItsTrackWasFreedLeavesIt) {
    const std::string tone = Sox("tone.wav", "-r 22050 -c 1 -b 16", "synth 2 sine 500 vol 0.5");
    Track& old = AddTrack();
    AddAudio(old, tone, 0);
    RenderStream stream(1, 22050, 0, 0, false, nullptr);
    const std::vector<Track*> taken = RunTracks(stream);
    ASSERT_EQ(taken.size(), 1u);
    // The next project's track, made first so that it cannot take the freed one's place.
    auto* next = new Track();
    {
        Edits::Hold hold;
        DeleteAllTracks();
        AppendTrack(next);
        AddAudio(*next, tone, 0);
    }

    AudioReaderThread audio(taken[0], 22050, 1, false);
    audio.Begin(0);
    audio.Wake();
    std::vector<float> mix(AudioReaderThread::kBlockFrames);
    EXPECT_FALSE(audio.MixInto(mix.data(), 1));

    VideoReaderThread video(&stream, taken[0]);
    video.Seek(0);
    for (int i = 0; i < 500 && video.Usable(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(video.Usable()) << "the reader of a freed track runs on";

    // A reader made for the live track plays it.
    AudioReaderThread live(next, 22050, 1, false);
    live.Begin(0);
    live.Wake();
    EXPECT_TRUE(live.MixInto(mix.data(), 1));
    EXPECT_GT(*std::max_element(mix.begin(), mix.end()), 0.1f);
}

TEST_F(EngineTest, AChangeOutsideTheEditHoldWhilePlayingIsAFault) {
    if (!Edits::HoldChecksCompiled()) GTEST_SKIP() << "the checks are compiled out of this build";
    const std::string tone = Sox("tone.wav", "-r 22050 -c 1 -b 16", "synth 2 sine 500 vol 0.5");
    Track& track = AddTrack();
    AddAudio(track, tone, 0); // no run: no fault
    Edits::RenumberRows();
    faults.clear();
    const Edits::HoldFaultHandler previous =
        Edits::SetHoldFaultHandler([](const char* what) { faults.emplace_back(what); });
    {
        // The mixer stops after four blocks, inside the first section: its reader cannot play
        // to the end of the track and leave before the changes below.
        Playing playing(4);
        playing.Await(4);
        Edits::AddSection(track, std::make_unique<AudioSection>(Text::FromUtf8(tone), L""),
                          4 * TicksPerSecond);
        EXPECT_TRUE(faults.empty());
        EXPECT_TRUE(Edits::ReaderRegistered()) << "the run has no reader: nothing to check against";
        // The add the window used to make itself, while another thread holds the edit hold:
        // the readers are kept out, so only the check sees that this thread holds none.
        std::atomic<int> phase{0};
        std::thread holder([&phase] {
            ModelAccess::EditHold hold;
            phase = 1;
            while (phase.load() != 2)
                std::this_thread::yield();
        });
        while (phase.load() != 1)
            std::this_thread::yield();
        auto section = std::make_unique<AudioSection>(Text::FromUtf8(tone), L"");
        Section* raw = section.get();
        track.InsertSection(std::move(section), 8 * TicksPerSecond);
        // The insert, and the section taking its place on the track inside it.
        EXPECT_EQ(faults,
                  (std::vector<std::string>{"Track::InsertSection", "Section::AttachToTrack"}));
        faults.clear();
        SelectOnly(raw);
        raw->SetStart(9 * TicksPerSecond);
        EXPECT_EQ(faults, (std::vector<std::string>{"SelectOnly", "Section::SetStart"}));
        phase = 2;
        holder.join();
        playing.Stop();
    }
    Edits::SetHoldFaultHandler(previous);
    ClearUndo();
}

} // namespace
