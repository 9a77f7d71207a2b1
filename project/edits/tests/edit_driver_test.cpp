// The randomized editing driver: seeded random sequences of the editor's commands on the edit
// core (add sections and media files, copy, cut, paste, delete, split, trim, move, Move and
// Space Equally, mute, selection and find, track add, delete and move, track settings, effects,
// graph points and presets, save, undo, redo, load), checking after each
// step that the model holds together, that "modified" is true exactly when the undo position
// differs from the position of the last save or load (the driver keeps its own account of the
// history), that a project unchanged by that rule is the saved file, and now and then that Undo
// followed by Redo gives the same project; and at the end of each run that undo back to the
// start gives the first project exactly and redo the last. Every other run works at the end of
// the timeline (its times a minute before 768 h), where commands that would push a section past
// the end are held back; there and everywhere no section ever ends past it, and a saved file
// read back is the project as saved. A failure prints the seed and the commands that reproduce
// it.
//   CLIPMERE_EDIT_STEPS  steps per run (default 150; sanitizer builds 1,000)
//   CLIPMERE_EDIT_SEED   run only this seed
//   CLIPMERE_EDIT_SEEDS  how many seeds (1, 2, ...) to run (default 20; sanitizer builds 5)
#include "editfixture.h"
#include "effects/undo_effects.h"
#include "project/edits/adds.h"
#include "project/edits/points.h"
#include "testsupport/support.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>

namespace {

// The first line where two texts differ, with its neighbours, for the failure message.
std::string FirstDifference(const std::string& a, const std::string& b) {
    std::istringstream x(a), y(b);
    std::string l, m;
    int line = 0;
    while (true) {
        const bool more = bool(std::getline(x, l)), more2 = bool(std::getline(y, m));
        ++line;
        if (!more && !more2) return "no difference";
        if (l != m || more != more2)
            return "line " + std::to_string(line) + ":\n  expected " + l + "\n  found    " + m +
                   "\n";
    }
}

// The places of a project text's sections: each one's Start, From and To lines, in order.
std::string Places(const std::string& text) {
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) {
        const size_t at = line.find("<Section ");
        if (at == std::string::npos) continue;
        for (const char* name : {" Start=\"", " From=\"", " To=\""}) {
            const size_t from = line.find(name, at);
            if (from == std::string::npos) continue;
            const size_t value = from + std::strlen(name);
            out += line.substr(value, line.find('"', value) - value) + " ";
        }
        out += "\n";
    }
    return out;
}

class Driver : public EditTest {
protected:
    std::mt19937 rng;
    std::vector<std::string> log;
    std::wstring file, lastSaved;
    std::string savedText; // the text of the file as last saved or loaded
    std::string baseText;  // the project where the undo list starts
    testsupport::TempDir dir;
    Fx::EffectList* clipboardEffects = nullptr;
    std::unique_ptr<VideoEffectsInterface> effectClipboard =
        std::make_unique<VideoEffectsInterface>();

    // The driver's own account of the history: one entry per undo step, true when the step
    // changes the project (a Copy changes only the clipboard). The undo position counts the
    // changing steps; the saved position is lost when a new step drops it with the redo list.
    std::vector<bool> undoSteps, redoSteps;
    long position = 0;
    std::optional<long> savedAt = 0;
    int quietSteps = 0; // how many of the steps the command records first change nothing

    // Steps in the undo list: a group from its begin marker to its end marker counts once.
    static long StepsRecorded() {
        long n = 0;
        bool inGroup = false;
        for (const auto& r : Model().undoList) {
            if (inGroup) {
                inGroup = r->kind != Undo::GroupEnd;
                continue;
            }
            ++n;
            inGroup = r->kind == Undo::GroupBegin;
        }
        return n;
    }
    void Undone() {
        const bool changes = undoSteps.back();
        undoSteps.pop_back();
        redoSteps.push_back(changes);
        position -= changes;
    }
    void Redone() {
        const bool changes = redoSteps.back();
        redoSteps.pop_back();
        undoSteps.push_back(changes);
        position += changes;
    }
    void Recorded(long steps) {
        if (steps <= 0) return;
        if (savedAt && *savedAt > position) savedAt.reset();
        redoSteps.clear();
        for (long i = 0; i < steps; ++i) {
            const bool changes = i >= quietSteps;
            undoSteps.push_back(changes);
            position += changes;
        }
    }
    void Saved() {
        ASSERT_TRUE(WriteProject(file));
        savedText = Text();
        savedAt = position;
    }

    int Pick(int n) { return n <= 0 ? 0 : int(rng() % unsigned(n)); }
    Ticks Seconds(int max) { return Ticks(Pick(max * 10)) * TicksPerSecond / 10; }
    // Where the run's times start: 0, or a minute before the end of the timeline.
    Ticks base = 0;
    Ticks At(int max) { return base + Seconds(max); }

    std::vector<Section*> AllSections() {
        std::vector<Section*> all;
        for (Track* t : TrackList())
            for (Section* s : t->Sections())
                all.push_back(s);
        return all;
    }
    Section* AnySection() {
        auto all = AllSections();
        return all.empty() ? nullptr : all[size_t(Pick(int(all.size())))];
    }
    Track* AnyTrack() {
        return TrackList().empty() ? nullptr : TrackList()[size_t(Pick(int(TrackList().size())))];
    }

    void Load() {
        ResetModel();
        ProjectState state;
        ASSERT_TRUE(ReadProject(file, state));
        SelectionList() = state.selectedSections;
        for (auto& t : state.tracks)
            AppendTrack(t.release());
        state.tracks.clear();
        Edits::RenumberRows();
        SetSelectedTrack(state.selectedTrack
                             ? state.selectedTrack
                             : (TrackList().empty() ? nullptr : TrackList().front()));
        SetViewRange(state.viewStart, state.viewFinish);
        SetCursorRange(state.cursorStart, state.cursorFinish);
        TrackCounter = int(TrackList().size()) + 1;
    }

    // Whether the selection can move by delta without meeting an unselected section, time 0 or
    // the end of the timeline (the room the Move dialog allows).
    static bool MoveRoomFor(Ticks delta) {
        if (SelectionList().empty() || delta == 0) return false;
        for (Section* s : SelectionList()) {
            if (s->Start() + delta < 0 || s->End() + delta > TimelineEnd) return false;
            for (Section* other : s->OwningTrack()->Sections()) {
                // Each unselected section stays on its side.
                if (IsSelected(other)) continue;
                if (other->End() <= s->Start()) {
                    if (other->End() > s->Start() + delta) return false;
                } else if (other->Start() >= s->End()) {
                    if (other->Start() < s->End() + delta) return false;
                }
            }
        }
        return true;
    }

    // One random command; its description goes to the log.
    void Step() {
        std::ostringstream what;
        const int kind = Pick(24);
        const long before = StepsRecorded();
        quietSteps = 0;
        StepCommand(kind, what);
        if (kind < 22) Recorded(StepsRecorded() - before); // not undo, redo, save or load
        log.push_back(what.str());
    }

    void StepCommand(int kind, std::ostringstream& what) {
        switch (kind) {
        case 0:
        case 1: {
            Track* t = AnyTrack();
            if (!t) break;
            // Where a media file would land: the track's end, or a gap before it.
            const Ticks at = Pick(2) ? t->GetEnd() : std::min(t->GetEnd(), At(20));
            const Ticks length = 1 + Seconds(6);
            what << "add section row " << t->row << " at " << at << " length " << length;
            const Section* spans = t->SectionEndingAfter(at);
            if (spans && spans->Start() < at) break; // inside a section: media goes elsewhere
            const int how = Pick(4);
            auto part = [&] { return std::make_unique<OverlaySection>(L"O", length + 1, 64, 48); };
            if (how == 0) {
                Edits::AddSection(*t, part(), at);
            } else if (how == 1) {
                // An added file of one or two parts (a video and its sound), or two files, at
                // the time, the marker or the track's end.
                Edits::MediaAdd add;
                add.files.emplace_back();
                add.files.back().push_back(part());
                if (Pick(2)) add.files.back().push_back(part());
                if (Pick(2)) {
                    add.files.emplace_back();
                    add.files.back().push_back(part());
                }
                add.track = Pick(4) ? t : nullptr;
                add.time = Pick(2) ? at : -1;
                add.chain = Pick(2);
                add.caption = L"Add Media";
                what << " media of " << add.files.size() << " files, parts "
                     << add.files.front().size() << (add.track ? "" : " new track")
                     << (add.time < 0 ? " chosen" : "") << (add.chain ? " chained" : "");
                Edits::AddMedia(std::move(add));
            } else {
                what << " at the end" << (how == 3 ? " of a new track" : "");
                Edits::AddSectionAtEnd(how == 3 ? nullptr : t, part());
            }
            break;
        }
        case 2:
            if (Section* s = AnySection()) {
                const bool toggle = Pick(3) == 0;
                what << "click row " << s->GetRow() << " at " << s->Start()
                     << (toggle ? " toggle" : "");
                Edits::ClickSection(*s, toggle);
            }
            break;
        case 3:
            if (Pick(3) == 0) {
                if (Section* s = AnySection()) {
                    what << "find row " << s->GetRow() << " at " << s->Start();
                    Edits::SelectFoundSection(*s);
                }
                break;
            }
            what << "select all";
            Edits::SelectSections(Edits::SelectWhat(Pick(4)), At(20));
            break;
        case 4:
            what << "copy";
            quietSteps = 1;
            Edits::CopySelection();
            break;
        case 5:
            what << "cut";
            quietSteps = 1;
            Edits::CutSelection();
            break;
        case 6: {
            if (Track* t = AnyTrack()) SetSelectedTrack(t);
            const Ticks at = At(30);
            what << "paste on row " << (SelectedTrack() ? SelectedTrack()->row : -1) << " at "
                 << at;
            Edits::PasteClipboard(at);
            break;
        }
        case 7:
            what << "delete";
            Edits::DeleteSelection();
            break;
        case 8: {
            const Ticks at = At(30);
            what << "split at " << at;
            Edits::SplitSelection(at);
            break;
        }
        case 9: {
            const Ticks at = At(30);
            const bool left = Pick(2);
            what << "trim " << (left ? "left" : "right") << " at " << at;
            Edits::TrimSelection(at, left);
            break;
        }
        case 10: {
            const Ticks offset = Seconds(10) - 5 * TicksPerSecond;
            const int rows = Pick(3) - 1;
            if (SelectionList().empty()) break;
            // A drop is allowed only onto existing rows.
            bool inside = true;
            for (Section* s : SelectionList())
                inside = inside && s->GetRow() + rows >= 0 &&
                         s->GetRow() + rows < int(TrackList().size());
            what << "move " << offset << " rows " << rows;
            if (inside) Edits::MoveSelection(offset, rows);
            break;
        }
        case 11:
            if (Pick(2)) {
                what << "mute";
                Edits::MuteSelection();
            } else if (Pick(2)) {
                const Ticks gap = Seconds(3);
                what << "space equally " << gap;
                Edits::SpaceSelection(gap);
            } else {
                // The Move dialog: by a delta within the room the selection has.
                const Ticks delta = Seconds(10) - 5 * TicksPerSecond;
                what << "move by " << delta;
                if (MoveRoomFor(delta)) Edits::MoveSelectionBy(delta);
            }
            break;
        case 12: {
            const int at = Pick(int(TrackList().size()) + 1) - 1;
            what << "new track at " << at;
            if (Pick(2))
                Edits::NewTrack(at);
            else
                Edits::AddTrackOnTheWay(at);
            break;
        }
        case 13:
            if (Track* t = AnyTrack()) {
                what << "delete track " << t->row;
                Edits::DeleteTrack(t);
            }
            break;
        case 14:
            if (Track* t = AnyTrack()) {
                const int how = Pick(3);
                what << "move track " << t->row << " how " << how;
                if (how == 0) Edits::MoveTrackUp(t);
                if (how == 1) Edits::MoveTrackDown(t);
                if (how == 2) Edits::MoveTrackTo(t, AnyTrack());
            }
            break;
        case 15:
            if (Track* t = AnyTrack()) {
                const int how = Pick(3);
                what << "track setting " << t->row << " how " << how;
                if (how == 0) Edits::SetTrackMute(*t, !t->Mute());
                if (how == 1) Edits::SetTrackSolo(*t, SoloTrack() != t);
                if (how == 2) Edits::SetTrackVolume(*t, float(Pick(150)) / 100);
                if (how == 2 && Pick(2))
                    Edits::SetTrackSettings(*t, L"T" + std::to_wstring(Pick(3)),
                                            float(Pick(150)) / 100, Pick(2), Pick(2));
            }
            break;
        case 16:
            if (Section* s = AnySection()) {
                auto* list = dynamic_cast<Fx::EffectList*>(s->Effects());
                const wchar_t* names[] = {L"Tint", L"Opacity", L"Invert Colour"};
                const wchar_t* name = names[Pick(3)];
                what << "add effect to row " << s->GetRow() << " at " << s->Start();
                if (list) Fx::AddEffect(*s, *list, list->CreateEffect(name, 0, 1));
            }
            break;
        case 17: {
            const bool append = Pick(2);
            what << "paste effects" << (append ? " append" : "");
            if (Section* s = AnySection())
                if (auto* list = dynamic_cast<Fx::EffectList*>(s->Effects())) {
                    effectClipboard->ClearEffects();
                    list->CopyEffectsTo(*effectClipboard);
                }
            Fx::PasteEffects(append, *effectClipboard, *effectClipboard);
            break;
        }
        case 18:
            if (Section* s = std::getenv("CLIPMERE_EDIT_NODRAG") ? nullptr : AnySection()) {
                // A point drag of the fade graph, as the timeline does it.
                Param::Parameter& fade = s->Fade();
                const double length = TicksToSeconds(s->To());
                const double t = length * Pick(100) / 100.0;
                what << "drag point on row " << s->GetRow() << " at " << s->Start() << " t " << t;
                // The press: a point found there is moved (its record keeps its state from
                // before); a point the press adds is recorded as an addition. (A constant graph
                // finds its only point at any time, yet the press adds one away from it.)
                const bool varying = fade.Varying();
                const size_t count = fade.Points().size();
                std::unique_ptr<Edits::UndoPoint> record;
                if (Param::Value* existing = fade.FindPoint(t))
                    record = std::make_unique<Edits::UndoPointMove>(s, &fade, *existing);
                Param::Value* p = Edits::AddPointAt(fade, t, 50);
                if (!p) break;
                if (fade.Points().size() != count) {
                    Param::Value v;
                    v.time = p->time;
                    record = std::make_unique<Edits::UndoPointAdd>(s, &fade, v);
                    record->varying = varying;
                }
                double lo = 0, hi = length;
                fade.PointTimeLimits(p, lo, hi);
                Edits::DragPointTo(fade, *p, t + 0.3, Pick(100), lo, hi, Pick(4) == 0, false);
                record->time = p->time;
                AddUndo(std::move(record));
                s->SetDirty(true);
            }
            break;
        case 19:
            if (Section* s = AnySection()) {
                Param::Parameter& fade = s->Fade();
                auto& points = fade.Points();
                auto it = points.begin();
                std::advance(it, Pick(int(points.size())));
                const bool remove = Pick(2);
                what << (remove ? "delete point" : "edit point") << " on row " << s->GetRow()
                     << " at " << s->Start();
                if (Pick(4) == 0) {
                    const int item = Pick(13);
                    what << " (instead: graph preset " << item << ")";
                    Edits::ApplyGraphPreset({{s, &fade}}, item);
                } else if (remove) {
                    Edits::DeleteGraphPoint(s, fade, &*it);
                } else {
                    Edits::EditGraphPoint(s, fade, *it, it->time, Pick(100), Pick(2), Pick(4));
                }
            }
            break;
        case 20: {
            const Ticks from = At(20), to = from + Seconds(20);
            what << "band " << from << " " << to;
            Edits::SelectBand(from, to, Pick(3), Pick(4), true, Pick(2));
            break;
        }
        case 21:
            if (Section* s = AnySection()) {
                const Ticks newFrom = s->From() + (Pick(2) ? Seconds(2) : 0);
                const Ticks newTo = s->To() - (Pick(2) ? Seconds(2) : 0);
                what << "trim edges row " << s->GetRow() << " at " << s->Start();
                Edits::TrimSectionTo(*s, newFrom, newTo);
            }
            break;
        case 22: {
            const int how = Pick(10);
            if (how < 4) {
                what << "undo";
                if (CanUndo()) {
                    PerformUndo();
                    Undone();
                }
            } else if (how < 8) {
                what << "redo";
                if (CanRedo()) {
                    PerformRedo();
                    Redone();
                }
            } else {
                what << "save";
                Saved();
            }
            break;
        }
        default:
            if (Pick(4) == 0 && !savedText.empty()) {
                what << "load";
                Load();
                // Every section reads back where it was saved.
                ASSERT_EQ(Places(Text()), Places(savedText))
                    << FirstDifference(Places(savedText), Places(Text()));
                savedText = baseText = Text();
                undoSteps.clear();
                redoSteps.clear();
                position = 0;
                savedAt = 0;
            } else {
                what << "save";
                Saved();
            }
            break;
        }
    }

    std::string Replay(unsigned seed) const {
        std::ostringstream out;
        out << "seed " << seed << " (CLIPMERE_EDIT_SEED=" << seed << "), commands:\n";
        for (size_t i = 0; i < log.size(); ++i)
            out << "  " << i << ": " << log[i] << "\n";
        return out.str();
    }

    // What is wrong with the history and the "modified" state after a step; empty when right.
    std::string HistoryFault() {
        std::ostringstream bad;
        if (CanUndo() != !undoSteps.empty() || CanRedo() != !redoSteps.empty() ||
            StepsRecorded() != long(undoSteps.size()))
            bad << "the undo list holds " << StepsRecorded() << " steps and "
                << (CanRedo() ? "a redo list" : "no redo list") << ", the driver counted "
                << undoSteps.size() << " and " << redoSteps.size() << "\n";
        const bool modified = !savedAt || *savedAt != position;
        if (IsModified() != modified)
            bad << (IsModified() ? "\"Modified\"" : "\"Unchanged\"") << " at undo position "
                << position << ", saved position "
                << (savedAt ? std::to_string(*savedAt) : std::string("lost")) << "\n";
        if (!IsModified() && !savedText.empty() && Text() != savedText)
            bad << "\"Unchanged\" but the project differs from its file: "
                << FirstDifference(savedText, Text());
        return bad.str();
    }

    // One run: false when an invariant broke (the test has failed with the replay).
    bool Run(unsigned seed, int steps) {
        rng.seed(seed);
        log.clear();
        base = seed % 2 == 0 ? TimelineEnd - 60 * TicksPerSecond : 0;
        ResetModel();
        const std::string path = dir.File("driver.Clipmere");
        file = std::wstring(path.begin(), path.end());
        for (int i = 0; i < 2; ++i)
            Edits::NewTrack(-1);
        ClearUndo();
        SetModified(false);
        undoSteps.clear();
        redoSteps.clear();
        position = 0;
        savedAt = 0;
        savedText.clear();
        baseText = Text();
        for (int i = 0; i < steps; ++i) {
            Step();
            if (::testing::Test::HasFatalFailure()) {
                ADD_FAILURE() << Replay(seed);
                return false;
            }
            if (Pick(4) == 0 && CanUndo()) {
                // Undo and Redo of the last step give the project back as it was.
                log.push_back("undo and redo");
                const std::string now = Text();
                PerformUndo();
                PerformRedo();
                if (Text() != now) {
                    ADD_FAILURE() << "undo and redo do not give the project back\n"
                                  << FirstDifference(now, Text()) << Replay(seed);
                    return false;
                }
            }
            const std::string bad = Consistency();
            if (!bad.empty()) {
                ADD_FAILURE() << "inconsistent model: " << bad << "\n" << Replay(seed);
                return false;
            }
            const std::string history = HistoryFault();
            if (!history.empty()) {
                ADD_FAILURE() << history << Replay(seed);
                return false;
            }
        }
        const std::string last = Text();
        const int undone = UndoAll();
        if (Text() != baseText || Consistency() != "") {
            ADD_FAILURE() << "undo to the start does not give the first project\n"
                          << Consistency() << FirstDifference(baseText, Text()) << Replay(seed);
            return false;
        }
        for (int i = 0; i < undone; ++i)
            PerformRedo();
        if (Text() != last || Consistency() != "") {
            ADD_FAILURE() << "redo to the end does not give the last project\n"
                          << Consistency() << FirstDifference(last, Text()) << Replay(seed);
            return false;
        }
        return true;
    }
};

int EnvInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

// Sanitizer builds run fewer, longer runs (see CMakeLists.txt).
#ifndef CLIPMERE_EDIT_DEFAULT_STEPS
#define CLIPMERE_EDIT_DEFAULT_STEPS 150
#endif
#ifndef CLIPMERE_EDIT_DEFAULT_SEEDS
#define CLIPMERE_EDIT_DEFAULT_SEEDS 20
#endif

TEST_F(Driver, RandomEditingKeepsTheModelTheUndoListAndTheModifiedStateRight) {
    const int steps = EnvInt("CLIPMERE_EDIT_STEPS", CLIPMERE_EDIT_DEFAULT_STEPS);
    const int only = EnvInt("CLIPMERE_EDIT_SEED", 0);
    const int runs = only ? 1 : EnvInt("CLIPMERE_EDIT_SEEDS", CLIPMERE_EDIT_DEFAULT_SEEDS);
    for (int r = 0; r < runs; ++r) {
        const unsigned seed = only ? unsigned(only) : unsigned(r + 1);
        if (!Run(seed, steps)) break;
    }
}

} // namespace
