// A randomized editing driver for the caption cursor: seeded sequences of the editor's
// commands (typing, keys with and without Shift, clicks and drags, formatting, the clipboard,
// block attributes and widths, row and column drops, layouts, block deletion, Undo), checking
// after every step the block tree (one kind per division, widths, children) and that the caret,
// the selection and the anchor refer to runs of the caption, and every so often that Undo back
// to the start gives the first caption exactly and unmodified; and that the editor is never
// unmodified while its caption differs from the one it opened.
//
// Steps: CLIPMERE_CAPTION_DRIVER_STEPS (default 40,000, 100,000 in sanitizer builds), split over a
// few seeds; CLIPMERE_CAPTION_DRIVER_SEED runs one seed alone. A failing seed prints the
// commands that reproduce it.
#include "captions/tests/cursor_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>

using namespace cursortest;

namespace {

#ifndef CLIPMERE_CAPTION_DRIVER_DEFAULT_STEPS
// A build can define its own default before this point, and the environment variable still
// overrides either at run time.
#define CLIPMERE_CAPTION_DRIVER_DEFAULT_STEPS 40000
#endif

// Reads a whole decimal number that is zero or more. Unset, empty, negative or trailing text such
// as "12x" all give `fallback`, so a caller can pass -1 to mean "not set" and no variable can
// produce that value by itself.
long EnvNumber(const char* name, long fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    // `end` stops at the first character strtol could not use, so anything but the terminating
    // zero there rejects the whole value.
    return end && *end == 0 && n >= 0 ? n : fallback;
}

// Plays random commands against one editor. Every choice comes from the one generator, so the seed
// fixes the whole sequence; adding, removing or reordering a draw anywhere changes all later
// commands, and a seed noted earlier then no longer leads to the same failure.
class Driver {
public:
    explicit Driver(unsigned seed) : rng_(seed) {
        e_.cap.Layout(e_.measurer);
        // Both baselines are taken after the first layout and before any command; the undo and
        // unmodified checks compare against them.
        first_ = CaptionText(e_.cap);
        firstShape_ = Structure(e_.cap);
    }

    // Runs `steps` commands; returns the first failure with the commands that led to it.
    std::string Run(long steps) {
        for (long i = 0; i < steps; ++i) {
            // Taken before each step because a failing command has already changed the tree by the
            // time its failure is known.
            const std::string before = Structure(e_.cap);
            const std::string failure = Step();
            if (!failure.empty()) {
                std::ostringstream out;
                out << failure << "\nblocks before the last command: " << before
                    << "\nblocks after it: " << Structure(e_.cap) << "\ncommands:\n";
                for (const std::string& c : log_)
                    out << "  " << c << "\n";
                return out.str();
            }
        }
        return {};
    }

private:
    // Both bounds of the distribution are inclusive, hence n - 1: Pick(3) gives 0, 1 or 2. `n`
    // must be at least 1.
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    float Fraction() { return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng_); }
    // A point inside the caption's current size: a fraction of 0.5 at a width of 640 gives x =
    // 320. Braces evaluate left to right, so x is always drawn before y and a seed repeats
    // exactly.
    CapPoint AnyPoint() {
        return {Fraction() * static_cast<float>(e_.cap.Width),
                Fraction() * static_cast<float>(e_.cap.Height)};
    }
    // A block as the context menu gets it: the deepest one under a point, or the caret's.
    Division* MenuDivision(std::string& note) {
        // One time in three the caret's block, otherwise a hit test at a random point. `note` is
        // overwritten either way, so the log names the block that was used.
        if (Pick(3) == 0) {
            note = "the caret's block";
            return e_.cursor.CurrentDivision();
        }
        const CapPoint p = AnyPoint();
        note = "the block at " + Point(p);
        return e_.cap.Root()->FindAt(p);
    }
    void Note(std::string text) { log_.push_back(std::move(text)); }
    // The stream prints six significant digits, so a logged point can be rounded; running the seed
    // again gives the exact one.
    static std::string Point(CapPoint p) {
        std::ostringstream out;
        out << "(" << p.x << ", " << p.y << ")";
        return out.str();
    }

    std::string Step() {
        CaptionCursor& c = e_.cursor;
        // The thresholds below are cumulative percentages: typing takes 0 to 17, so 18 in 100, and
        // keys take 18 to 37, so 20 in 100. Widening one branch narrows a neighbour unless all
        // later thresholds move too.
        const int what = Pick(100);
        if (what < 18) {
            static const wchar_t* texts[] = {L"a", L"bc", L" ", L"\n", L"Hello", L"x y"};
            const wchar_t* t = texts[Pick(6)];
            // Copies each wide character into a char, which is enough while the table holds only
            // ASCII.
            Note("type \"" + std::string(t, t + std::wcslen(t)) + "\"");
            c.InsertText(t);
        } else if (what < 38) {
            static const char* names[] = {"Backspace", "Delete", "Left", "Right",  "Up",
                                          "Down",      "Home",   "End",  "PageUp", "PageDown"};
            // `k` is both the index into `names` and the CaptionKey value, so the table must
            // follow the order of that enum, or the log would name a different key from the one
            // pressed.
            const int k = Pick(10);
            const bool shift = Pick(2) == 0, ctrl = Pick(4) == 0;
            Note(std::string("key ") + (shift ? "Shift+" : "") + (ctrl ? "Ctrl+" : "") + names[k]);
            c.BeginKey(shift);
            // Key runs first, as its result is an argument of EndKey; the same `shift` goes to all
            // three calls.
            c.EndKey(c.Key(static_cast<CaptionKey>(k), shift, ctrl), shift);
        } else if (what < 44) {
            const CapPoint p = AnyPoint();
            c.PressAt(p);
            std::string note = "click " + Point(p);
            if (Pick(2) == 0) {
                // Lays out again between press and drag, so the second point is scaled by the
                // current size.
                e_.Relayout();
                const CapPoint q = AnyPoint();
                c.DragTo(q);
                note += " drag to " + Point(q);
            }
            Note(note);
        } else if (what < 46) {
            Note("select all");
            c.SelectAll();
        } else if (what < 53) {
            static const uint8_t bits[] = {FontBold, FontItalic, FontUnderline};
            const int b = Pick(3);
            Note("style " + std::to_string(bits[b]));
            c.ToggleStyle(bits[b]);
        } else if (what < 56) {
            static const uint32_t colours[] = {0, 0xFFFFFFFF, 0xFFFF0000, 0x80112233};
            const int i = Pick(4);
            Note("colour " + std::to_string(colours[i]));
            c.SetColour(colours[i]);
        } else if (what < 58) {
            static const float sizes[] = {0.03f, 0.05f, 0.1f};
            const int i = Pick(3);
            Note("size " + std::to_string(sizes[i]));
            c.SetSize(sizes[i]);
        } else if (what < 59) {
            const bool other = Pick(2) == 0;
            Note(std::string("family ") + (other ? "DejaVu Sans" : "Arial"));
            c.SetFamily(other ? L"DejaVu Sans" : L"Arial");
        } else if (what < 62) {
            const int k = Pick(3);
            if (k == 0) {
                Note("copy");
                clipboard_ = c.Copy();
            } else if (k == 1) {
                Note("cut");
                // The copy has to come first, while the selection still exists.
                clipboard_ = c.Copy();
                c.DeleteSelection();
            } else {
                const bool plain = Pick(3) == 0;
                Note(std::string("paste ") + (plain ? "plain text" : "the copy"));
                // The plain text brings a carriage return with line feed and a tab, which the
                // typing branch never inserts. Before the first copy or cut, `clipboard_` is empty
                // and an empty text is pasted.
                c.Paste(plain ? std::wstring(L"p\r\nq\tr") : clipboard_);
            }
        } else if (what < 64) {
            Note("delete selection");
            c.DeleteSelection();
        } else if (what < 70) {
            const int k = Pick(5);
            if (k == 0) {
                Note("block colour");
                c.SetDivisionColour(Pick(2) ? 0xFF203040u : 0u);
            } else if (k == 1) {
                const int v = Pick(3);
                Note("align " + std::to_string(v));
                c.SetAlignment(v);
            } else if (k == 2) {
                const int v = Pick(3);
                const bool menu = Pick(2) == 0;
                std::string where = "the caret's or the selection's blocks";
                // A null target stands for the caret's or the selection's blocks, as `where` says
                // unless MenuDivision replaces it.
                Division* target = menu ? MenuDivision(where) : nullptr;
                Note("vertical align " + std::to_string(v) + " on " + where);
                c.VerticalAlignment(v, target);
            } else if (k == 3) {
                const CapRect m{Fraction() * 0.1f, Fraction() * 0.1f, Fraction() * 0.1f,
                                Fraction() * 0.1f};
                Note("margins");
                c.SetMargins(m);
            } else {
                const float w = Fraction();
                Note("width " + std::to_string(w));
                c.SetWidth(w);
            }
        } else if (what < 77) {
            const bool row = Pick(2) == 0;
            const CapPoint p = AnyPoint();
            Division* target = c.DropTarget(row, p, nullptr);
            Note(std::string("drop ") + (row ? "row" : "column") + " at " + Point(p));
            // A point without a drop target changes nothing, but the step is still logged and
            // checked.
            if (target) c.Drop(row, target, p);
        } else if (what < 79) {
            const int preset = Pick(4);
            Note("layout " + std::to_string(preset));
            Division* title = nullptr;
            auto block =
                CaptionCursor::MakeLayout(e_.cap, static_cast<LayoutPreset>(preset), &title);
            // `title` is filled in by MakeLayout, so that call must be complete before this one;
            // the block itself is moved into the editor.
            c.InsertLayout(std::move(block), title);
        } else if (what < 83) {
            std::string where;
            Division* d = MenuDivision(where);
            Note("delete " + where);
            c.DeleteDivision(d);
        } else if (what < 96) {
            Note("undo");
            std::string error;
            // There is no CanUndo test here, so Undo must also return true when nothing is left to
            // undo, or the run fails.
            if (!c.Undo(&error)) return "Undo refused a record: " + error;
        } else if (what < 98) {
            Note("commit");
            c.Commit();
        } else {
            Note("undo to the start");
            e_.Relayout();
            std::string error;
            for (int guard = 0; c.CanUndo(); ++guard) {
                // Ends the loop with a failure if undoing never empties the history, instead of
                // hanging the test.
                if (guard > 100000) return "Undo never reaches the start";
                if (!c.Undo(&error)) return "Undo refused a record: " + error;
                e_.Relayout();
                // Checked after every single undo, so a broken intermediate state is reported even
                // if later undos would repair it.
                const std::string broken = CheckEditor(e_.cap, c);
                if (!broken.empty()) return "during undo to the start: " + broken;
            }
            if (CaptionText(e_.cap) != first_)
                return "Undo to the start gives\n  " + CaptionText(e_.cap) + "\nnot\n  " + first_;
            if (Structure(e_.cap) != firstShape_)
                return "Undo to the start gives the structure\n  " + Structure(e_.cap) +
                       "\nnot\n  " + firstShape_;
        }
        // Every branch that has not already failed ends here; the layout is renewed before the
        // checks read it.
        e_.Relayout();
        const std::string broken = CheckEditor(e_.cap, c);
        if (!broken.empty()) return "after the last command: " + broken;
        // A caption unlike the opened one is never shown as unmodified.
        if (!c.Modified() && (CaptionText(e_.cap) != first_ || Structure(e_.cap) != firstShape_))
            return "unmodified, but the caption differs from the one opened:\n  " +
                   CaptionText(e_.cap) + "\nnot\n  " + first_;
        return {};
    }

    Editor e_;
    std::mt19937 rng_;
    // Never trimmed: a failure prints every command since the driver was created.
    std::vector<std::string> log_;
    std::wstring clipboard_;
    std::string first_, firstShape_;
};

} // namespace

TEST(CaptionEditingDriver, RandomCommandsKeepTheCaptionConsistentAndUndoable) {
    const long steps =
        EnvNumber("CLIPMERE_CAPTION_DRIVER_STEPS", CLIPMERE_CAPTION_DRIVER_DEFAULT_STEPS);
    const long only = EnvNumber("CLIPMERE_CAPTION_DRIVER_SEED", -1);
    const unsigned seeds[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The steps are divided among the eight seeds: 40,000 gives 5,000 each, and fewer than 8 still
    // gives one each. A single chosen seed gets all of them, which is why the failure message
    // prints `perSeed` as the step count to repeat.
    const long perSeed = only >= 0 ? steps : std::max(1L, steps / 8);
    for (unsigned seed : seeds) {
        const unsigned s = only >= 0 ? static_cast<unsigned>(only) : seed;
        Driver driver(s);
        const std::string failure = driver.Run(perSeed);
        // The assertion leaves the test at the first failing seed, so later seeds are not run.
        ASSERT_EQ(failure, "") << "seed " << s << " (CLIPMERE_CAPTION_DRIVER_SEED=" << s
                               << " CLIPMERE_CAPTION_DRIVER_STEPS=" << perSeed << " repeat it)";
        if (only >= 0) break;
    }
}
