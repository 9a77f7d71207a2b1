#pragma once
// The fixture of the edit tests: the model's fake host with video effect lists, overlay
// sections (they need no media file), the project text without what is not an edit (cursor,
// view, the selected track), and a model consistency check.
#include "project/edits/sections.h"
#include "project/edits/tracks.h"
#include "project/overlaysection.h"
#include "project/projectfile.h"
#include "project/tests/fakes.h"
#include "videofx/videoeffect.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

class EditTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        host.videoEffectList = [] { return std::make_unique<VideoEffectsInterface>(); };
    }

    static std::unique_ptr<Section> Overlay(Ticks seconds, const wchar_t* name = L"O") {
        return std::make_unique<OverlaySection>(name, seconds * TicksPerSecond, 64, 48);
    }
    // A track appended to the list (not an edit).
    static Track& Row() {
        AppendTrack(new Track());
        Edits::RenumberRows();
        return *TrackList().back();
    }

    // The project text without the cursor and view ranges and the selected track's mark, which
    // change without an undo step (moving the marker, clicking a header).
    static std::string Text() {
        const std::string t = ProjectToText();
        std::string out;
        out.reserve(t.size());
        // A tag from `at`: its whole text up to and with its '>'.
        auto tagAt = [&t](size_t at) {
            const size_t end = t.find('>', at);
            return t.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
        };
        auto startsTag = [&t](size_t at, std::string_view name) {
            const size_t after = at + name.size();
            return t.compare(at, name.size(), name) == 0 && after < t.size() &&
                   (t[after] == ' ' || t[after] == '/' || t[after] == '>');
        };
        // Copied a run at a time: the driver takes this text several times a step, of a project
        // that grows over thousands of steps.
        for (size_t i = 0; i < t.size();) {
            if (t[i] != '<') {
                const size_t next = std::min(t.find('<', i), t.size());
                out.append(t, i, next - i);
                i = next;
            } else if (startsTag(i, "<Cursor") || startsTag(i, "<View")) {
                i += tagAt(i).size();
            } else if (startsTag(i, "<Track")) {
                std::string tag = tagAt(i);
                i += tag.size();
                static constexpr std::string_view selected = " Selected=\"Yes\"";
                if (const size_t at = tag.find(selected); at != std::string::npos)
                    tag.erase(at, selected.size());
                out += tag;
            } else {
                out += t[i++];
            }
        }
        return out;
    }

    // Empty when the model holds together, else what is wrong.
    static std::string Consistency() {
        std::ostringstream bad;
        std::set<const Section*> held;
        const auto& list = TrackList();
        if (TrackRows() != list) bad << "rows differ from the track list; ";
        for (size_t i = 0; i < list.size(); ++i) {
            const Track* t = list[i];
            if (t->row != int(i)) bad << "track " << i << " has row " << t->row << "; ";
            Ticks end = 0;
            for (const Section* s : t->Sections()) {
                if (s->OwningTrack() != t) bad << "a section names another track; ";
                if (!held.insert(s).second) bad << "a section is in two places; ";
                if (s->Start() < end) bad << "sections overlap on track " << i << "; ";
                if (s->From() >= s->To()) bad << "a section has no length; ";
                end = s->End();
                if (end > TimelineEnd)
                    bad << "a section ends past the timeline on track " << i << "; ";
            }
        }
        std::set<const Section*> selected;
        for (const Section* s : SelectionList()) {
            if (!held.count(s)) bad << "the selection holds a section no track holds; ";
            if (!selected.insert(s).second) bad << "a section is selected twice; ";
        }
        if (SelectedTrack() && std::find(list.begin(), list.end(), SelectedTrack()) == list.end())
            bad << "the selected track is not in the list; ";
        if (SoloTrack() && std::find(list.begin(), list.end(), SoloTrack()) == list.end())
            bad << "the solo track is not in the list; ";
        return bad.str();
    }

    // Undoes every step; returns how many.
    static int UndoAll() {
        int n = 0;
        for (; CanUndo(); ++n)
            PerformUndo();
        return n;
    }
    static void RedoAll() {
        while (CanRedo())
            PerformRedo();
    }
};
