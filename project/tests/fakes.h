/*
 * Lets the model run without a real user interface and shows tests what it asked of its views. The
 * fakes keep the last value given to most setters, count repeated calls and answer size queries
 * with simple values. ModelTest installs a FakeHost, whose factory hooks hand these fakes to the
 * model, and FrameOf and HeaderOf lead from a model object back to its fake. The model's state is
 * global, so the fixture resets it both before and after each test.
 */
#pragma once
// Fakes of the shell's views and host for the model's tests, and a fixture that gives every
// test a fresh timeline.
#include "project/host.h"
#include "project/model.h"
#include "project/projectfile.h"
#include "project/projectsettings.h"
#include "project/section.h"
#include "project/selection.h"
#include "project/tests/host_fixture.h"
#include "project/timeline.h"
#include "project/track.h"
#include "project/undo.h"
#include "project/views.h"

#include <gtest/gtest.h>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

class FakeSectionFrame : public SectionFrame {
public:
    // Counts batches begun; EndUpdate records nothing, so balance between the two is not checked.
    void BeginUpdate() override { ++updates; }
    void EndUpdate() override {}
    // Keeps a plain pointer without owning the header, so it is valid only as long as that header
    // lives.
    void PlaceIn(TrackHeader& h) override { header = &h; }
    void SetBounds(float l, float w) override {
        left = l;
        width = w;
    }
    void SetVisible(bool v) override { visible = v; }
    bool IsVisible() const override { return visible; }
    void SetTitles(const std::wstring& t) override { title = t; }
    void ShowMuteOn(bool on) override { muteOn = on; }
    void SetColours(uint32_t a, uint32_t b, uint32_t e) override {
        header1 = a;
        header2 = b;
        edges = e;
    }
    float ControlLeftWidth() const override { return 20; }
    float ControlRightWidth() const override { return 20; }
    float MoreMarkWidth() const override { return 5; }
    float EdgeLeftWidth() const override { return 6; }
    void SetControlsVisible(bool v) override { controls = v; }
    void SetEdgesVisible(bool l, bool r) override {
        edgeLeft = l;
        edgeRight = r;
    }
    void SetMoreVisible(bool l, bool r) override {
        moreLeft = l;
        moreRight = r;
    }
    void SetEffectNamesPadding(float p) override { padding = p; }
    // Follows the last SetBounds width, so it is empty until the model has placed the frame; tests
    // may change contentHeight directly.
    RectF ContentRect() const override { return {0, 0, width, contentHeight}; }
    void InvalidateContent() override { ++contentRepaints; }
    void InvalidateAll() override { ++repaints; }
    void ShowSelected(bool on) override { selected = on; }
    void UpdateGraph() override { ++graphUpdates; }

    TrackHeader* header = nullptr;
    // A padding of -1 tells "never set" from a real padding of 0.
    float left = 0, width = 0, padding = -1, contentHeight = 30;
    bool visible = false, muteOn = false, controls = false, edgeLeft = false, edgeRight = false,
         moreLeft = false, moreRight = false, selected = false;
    std::wstring title;
    uint32_t header1 = 0, header2 = 0, edges = 0;
    int updates = 0, contentRepaints = 0, repaints = 0, graphUpdates = 0;
};

class FakeTrackHeader : public TrackHeader {
public:
    explicit FakeTrackHeader(bool vertical) : vertical(vertical) {}
    void SetTitle(const std::wstring& n) override { title = n; }
    void RefreshTitle() override { ++titleRefreshes; }
    void SetSoloPressed(bool p) override { solo = p; }
    void SetMutePressed(bool p) override { mute = p; }
    void SetVolumePercent(float p) override { volume = p; }
    void SetSelected(bool on) override { selected = on; }
    // Keeps only the count; the peak values are not copied, so the pointer is not needed after the
    // call.
    void SetPeaks(const float*, int count) override { peakCount = count; }
    void TrackOptions() override { ++options; }
    float HeaderWidth() const override { return vertical ? 150.0f : 200.0f; }
    RectF ContentRect() const override { return {150, 2, 1150, 32}; }
    void InvalidateContent() override { ++contentRepaints; }
    float Opacity() const override { return 1.0f; }

    bool vertical;
    std::wstring title;
    bool solo = false, mute = false, selected = false;
    // -1 means that no volume has been shown yet, as 0 is a valid percentage.
    float volume = -1;
    int titleRefreshes = 0, peakCount = 0, options = 0, contentRepaints = 0;
};

// The test host that also makes fake frames and records captions.
class FakeHost : public TestHost {
public:
    // Division drops the remainder: with snap 10, a time of 27 becomes 20 and -27 becomes -20. A
    // snap of 0 leaves times unchanged and avoids dividing by zero.
    Ticks SnapToGrid(Ticks t) override { return snap > 0 ? (t / snap) * snap : t; }
    void SetUndoCaption(const std::wstring& n) override { undoCaption = n; }
    void SetRedoCaption(const std::wstring& n) override { redoCaption = n; }
    std::unique_ptr<SectionFrame> CreateSectionFrame(Section&) override {
        // Clearing frames makes both factories return null, for tests of a model that has no
        // views.
        if (!frames) return nullptr;
        return std::make_unique<FakeSectionFrame>();
    }
    std::unique_ptr<TrackHeader> CreateTrackHeader(Track&, bool vertical) override {
        if (!frames) return nullptr;
        // Counted after the check above, so refused requests do not show up here.
        ++headersMade;
        return std::make_unique<FakeTrackHeader>(vertical);
    }

    bool frames = true;
    Ticks snap = 0;
    int headersMade = 0;
    std::wstring undoCaption, redoCaption;
};

// Fresh model state for every test: no tracks, empty lists, default view over 0..1000 px.
class ModelTest : public ::testing::Test {
protected:
    // The host goes in first, so the reset already runs against the fake host.
    void SetUp() override {
        InstallTestHost(&host);
        Reset();
    }
    // The reverse order of SetUp: the model is emptied while the host can still answer, and the
    // host is then uninstalled before the fixture destroys it.
    void TearDown() override {
        Reset();
        InstallTestHost(nullptr);
    }
    void Reset() {
        ResetModel();
        SetPixelSpan(0, 1000);
        // Cleared last, so flags raised by the two calls above cannot leak into a test's checks.
        ChangeFlags = 0;
    }
    static FakeSectionFrame* FrameOf(const Section& s) {
        // Unchecked cast: right only for frames made by FakeHost.
        return static_cast<FakeSectionFrame*>(s.Frame());
    }
    static FakeTrackHeader* HeaderOf(const Track& t) {
        return static_cast<FakeTrackHeader*>(t.Header());
    }
    // A track added to the list.
    Track& AddTrack() {
        AppendTrack(new Track());
        // The row is the track's index in the list, so the third track added gets row 2.
        TrackList().back()->row = static_cast<int>(TrackList().size()) - 1;
        return *TrackList().back();
    }
    // Returns a bare new object; the caller must give it an owner.
    static Section* MakeSection(Ticks length, const wchar_t* name = L"S") {
        return new Section(name, length);
    }

    FakeHost host;
};

inline constexpr Ticks Sec = 10'000'000;

// The section's project element written into a new "Section" child of `parent`, with the
// attributes `expected` checked (name, value).
inline pugi::xml_node
WrittenElement(const Section& section, pugi::xml_node parent,
               std::initializer_list<std::pair<const char*, const char*>> expected) {
    pugi::xml_node e = parent.append_child("Section");
    section.WriteXml(e);
    // pugixml gives an empty string for a missing attribute, so a missing one fails against any
    // non-empty expected value.
    for (const auto& [name, value] : expected)
        EXPECT_STREQ(e.attribute(name).value(), value) << name;
    return e;
}

// The section read from the element when it is a T, else null.
template <class T> std::unique_ptr<T> ReadBackAs(pugi::xml_node element) {
    std::unique_ptr<Section> read = CreateSectionFromXml(element);
    // Also covers a null result from the reader. On a type mismatch the section is destroyed here
    // by its unique_ptr.
    if (!dynamic_cast<T*>(read.get())) return nullptr;
    // The type is already proven, so the static cast is valid; release passes ownership on without
    // a double delete.
    return std::unique_ptr<T>(static_cast<T*>(read.release()));
}
