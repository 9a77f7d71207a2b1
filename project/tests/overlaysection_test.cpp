// Overlay sections: new overlays, refused sizes, the project element both ways, the still
// stream they hand the video readers, and the settings dialog's undo group.
#include "audiofixture.h"

#include "audiofile/video.h"
#include "project/overlaysection.h"
#include "project/projectfile.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

// The answers the fake settings dialog gives. The undo test changes them between calls of
// ShowOptions and nothing resets them, so a test that opens the dialog has to set them first.
struct OverlayAnswers {
    int result = 1;
    std::wstring title;
    uint32_t colour = 0;
    double seconds = 0;
} overlayAnswers;

class FakeOverlayDialog : public OverlayOptionsDialog {
public:
    int Run() override { return overlayAnswers.result; }
    std::wstring Title() override { return overlayAnswers.title; }
    uint32_t Colour() override { return overlayAnswers.colour; }
    double DisplaySeconds() override { return overlayAnswers.seconds; }
};

// The section is ignored and a new dialog is made at each call; the answers live in
// overlayAnswers, so they carry over from one dialog to the next.
std::unique_ptr<OverlayOptionsDialog> MakeOverlayDialog(OverlaySection&) {
    return std::make_unique<FakeOverlayDialog>();
}

// Builds an element whose name, range and colour stay the same, so that the size alone decides
// whether it is read. A null width or height leaves that attribute out.
pugi::xml_node OverlayElement(pugi::xml_document& doc, const char* width, const char* height) {
    pugi::xml_node e = doc.append_child("Section");
    SetAttribute(e, "Name", L"Box");
    SetAttribute(e, "Start", TicksToPreciseText(0));
    SetAttribute(e, "From", TicksToPreciseText(0));
    SetAttribute(e, "To", TicksToPreciseText(3 * OneSecond));
    SetAttribute(e, "Colour", L"#FF00FF00");
    SetAttribute(e, "Type", L"Overlay");
    if (width) e.append_attribute("Width") = width;
    if (height) e.append_attribute("Height") = height;
    return e;
}

} // namespace

using OverlayTest = AudioModelTest;

TEST_F(OverlayTest, NewOverlaysAndRefusedSizes) {
    OverlaySection a(L"A", 0, 640, 360);
    EXPECT_EQ(a.From(), 0);
    EXPECT_EQ(a.To(), ::Project().imageDuration); // 5 s by default
    EXPECT_EQ(a.To(), 5 * OneSecond);
    EXPECT_EQ(a.MediaLength(), OverlayMediaLength);
    EXPECT_EQ(a.Colour(), 0xFFFFFF00u);
    EXPECT_FALSE(a.Mute());
    // The second argument is the length on show, not a start: 2 s gives a To of 2 s, where the 0
    // above took the project's image duration.
    OverlaySection b(L"B", 2 * OneSecond, 10, 10000);
    EXPECT_EQ(b.To(), 2 * OneSecond);
    // Stretching up to 10 hours of range is allowed.
    b.SetRange(0, OverlayMediaLength);
    EXPECT_EQ(b.To(), OverlayMediaLength);

    // Zero and negative sides, one pixel over the 10000 accepted above, and a side so large that
    // width times height times 4 bytes would overflow 32 bits.
    const int refused[][2] = {{0, 100}, {100, 0}, {0, 0}, {-5, 100}, {10001, 100}, {100, 1 << 30}};
    for (const auto& size : refused) {
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
        try {
            OverlaySection bad(L"Bad", 0, size[0], size[1]);
            // This records a failure without leaving the loop, so the remaining sizes are still
            // tried.
            ADD_FAILURE() << "accepted";
        } catch (const Berr::Exception& e) {
            EXPECT_EQ(e.Code(), 16);
        }
    }
}

TEST_F(OverlayTest, ElementIsWrittenAndReadBack) {
    OverlaySection a(L"Title \u00e9", 4 * OneSecond, 1280, 720);
    a.SetColour(0xFF123456);
    // Differs from the 0 to 4 s the constructor set, so a reader that ignored From and To would be
    // noticed.
    a.SetRange(OneSecond, 3 * OneSecond);
    pugi::xml_document doc;
    const pugi::xml_node e =
        WrittenElement(a, doc, {{"Type", "Overlay"}, {"Width", "1280"}, {"Height", "720"}});
    EXPECT_TRUE(e.child("Effects"));
    const auto b = ReadBackAs<OverlaySection>(e);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Width(), 1280);
    EXPECT_EQ(b->Height(), 720);
    EXPECT_EQ(b->Name(), a.Name());
    EXPECT_EQ(b->Colour(), 0xFF123456u);
    EXPECT_EQ(b->From(), OneSecond);
    EXPECT_EQ(b->To(), 3 * OneSecond);
    EXPECT_EQ(b->MediaLength(), OverlayMediaLength);
}

TEST_F(OverlayTest, ElementsWithUnusableSizesAreNotCreated) {
    const char* sizes[][2] = {{"0", "100"},  {"100", nullptr}, {"x", "100"},
                              {"-3", "100"}, {"20000", "100"}, {"100", "99999999"}};
    for (const auto& size : sizes) {
        // Only the second entry may be null, and a std::string must not be built from a null
        // pointer.
        SCOPED_TRACE(std::string(size[0]) + "x" + (size[1] ? size[1] : "missing"));
        // Emptied for each size, so that the count of one below belongs to this element alone.
        host.errors.clear();
        pugi::xml_document doc;
        EXPECT_EQ(CreateSectionFromXml(OverlayElement(doc, size[0], size[1])), nullptr);
        ASSERT_EQ(host.errors.size(), 1u);
        // A search from the back limited to position 0 tests for a prefix; the rest of the message
        // is left open.
        EXPECT_EQ(host.errors[0].rfind(L"Section Box could not be created!", 0), 0u);
    }
    // Every size from 1 pixel up to the largest the dialog offers reads, and copies.
    for (const auto& size : {std::pair{"1", "9"}, std::pair{"9", "1"}, std::pair{"10", "10000"}}) {
        SCOPED_TRACE(std::string(size.first) + "x" + size.second);
        host.errors.clear();
        pugi::xml_document doc;
        const std::unique_ptr<Section> read =
            CreateSectionFromXml(OverlayElement(doc, size.first, size.second));
        ASSERT_NE(read, nullptr);
        EXPECT_TRUE(host.errors.empty());
        const std::unique_ptr<Section> copy = read->Clone();
        const auto* copied = dynamic_cast<const OverlaySection*>(copy.get());
        ASSERT_NE(copied, nullptr);
        EXPECT_EQ(copied->Width(), std::atoi(size.first));
        EXPECT_EQ(copied->Height(), std::atoi(size.second));
    }
}

TEST_F(OverlayTest, VideoSourceIsATransparentStillOfTheOverlaysSize) {
    OverlaySection a(L"A", 0, 32, 18);
    // The stream lasts as long as the range, not the media: 3 s less 0.5 s gives the 2.5 s
    // expected below.
    a.SetRange(OneSecond / 2, 3 * OneSecond);
    Bbase::Owned<Bvid::VideoFile> stream(a.OpenVideoSource(true, 25.0));
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->Format()->Width(), 32);
    EXPECT_EQ(stream->Format()->Height(), 18);
    EXPECT_DOUBLE_EQ(stream->Format()->FrameRate(), 30.0);
    EXPECT_DOUBLE_EQ(stream->Duration(), 2.5);
    // Filled with a value that is not 0, so a ReadFrame that reported success but wrote nothing
    // would fail.
    std::vector<uint32_t> pixels(32 * 18, 0xDEADBEEF);
    Bvid::Frame frame{32 * 4, pixels.data()};
    EXPECT_EQ(stream->ReadFrame(&frame), 0);
    for (uint32_t p : pixels)
        ASSERT_EQ(p, 0u);
}

TEST_F(OverlayTest, SettingsDialogIsOneUndoGroup) {
    Track& track = AddTrack();
    auto owned = std::make_unique<OverlaySection>(L"Box", 4 * OneSecond, 100, 100);
    // The track takes ownership on insertion, so the test keeps plain pointers to look at both
    // sections afterwards.
    OverlaySection* s = owned.get();
    track.InsertSection(std::move(owned), 0);
    auto next = std::make_unique<Section>(L"Next", 10 * OneSecond);
    Section* after = next.get();
    track.InsertSection(std::move(next), 5 * OneSecond);
    host.overlayOptions = &MakeOverlayDialog;
    overlayAnswers = {1, L"Box", s->Colour(), 4.0};
    // Empties the history, so that CanUndo speaks only of what ShowOptions records.
    ClearUndo();
    s->ShowOptions();
    EXPECT_FALSE(CanUndo()); // OK with nothing changed
    // The colour differs this time, so only the result of 2 keeps an undo record from being made.
    overlayAnswers.result = 2;
    overlayAnswers.colour = 0xFF0000FF;
    s->ShowOptions();
    EXPECT_FALSE(CanUndo()); // cancelled

    // Only the colour.
    overlayAnswers.result = 1;
    s->ShowOptions();
    EXPECT_EQ(s->Colour(), 0xFF0000FFu);
    ASSERT_TRUE(CanUndo());
    EXPECT_EQ(TopUndo()->name, L"Overlay Settings");
    PerformUndo();
    EXPECT_EQ(s->Colour(), 0xFFFFFF00u);
    // One undo emptied the history, so the dialog had recorded a single group.
    EXPECT_FALSE(CanUndo());

    // Title and a longer display time push the next section; undo restores all of it.
    overlayAnswers = {1, L"Longer", 0xFFFFFF00, 7.0};
    // The overlay grows from 4 s to 7 s and would cover the next section at 5 s, which therefore
    // moves to 7 s.
    s->ShowOptions();
    EXPECT_EQ(s->Name(), L"Longer");
    EXPECT_EQ(s->To(), 7 * OneSecond);
    EXPECT_EQ(after->Start(), 7 * OneSecond);
    PerformUndo();
    EXPECT_EQ(s->Name(), L"Box");
    EXPECT_EQ(s->To(), 4 * OneSecond);
    EXPECT_EQ(after->Start(), 5 * OneSecond);
    EXPECT_FALSE(CanUndo());
}
