// Picture sections: images made by ImageMagick loaded in every usual format, the size cap, the
// still stream at playback and at full size, the project elements both ways, and video
// sections over a fake reader (refused rates and sizes, the failed test decode, the repaired
// range, the decoder kind kept).
#include "audiofixture.h"

#include "audiofile/video.h"
#include "platform/base/berr.h"
#include "platform/base/text.h"
#include "project/audiosection.h"
#include "project/picturesection.h"
#include "project/preparedmedia.h"
#include "project/projectfile.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// A reader whose answers the test sets.
struct FakeVideo {
    int width = 320, height = 240;
    double fps = 25.0, duration = 4.0;
    int readResult = 0;
    int openingKind = 2; // the kind the fake opener reports
    bool opens = true;
};
FakeVideo fake;

class FakeFormat : public Bvid::Format {
public:
    int Width() const override { return fake.width; }
    int Height() const override { return fake.height; }
    double FrameRate() const override { return fake.fps; }
    int Flags() const override { return 0x2; }
    Bvid::Format* Clone() const override { return nullptr; }
};

class FakeReader : public Bvid::VideoFile {
public:
    const wchar_t* Name() const override { return L"Fake"; }
    int Open(const wchar_t*, int) override { return 0; }
    int ReadFrame(Bvid::Frame*) override { return fake.readResult; }
    int Seek(double) override { return 0; }
    int Close() override { return 0; }
    bool HasAudio() const override { return true; }
    const wchar_t* AudioHint() const override { return L"libav <Brevix*>"; }
    double Duration() const override { return fake.duration; }
    Bvid::Format* Format() override { return &format_; }

private:
    FakeFormat format_;
};

class FakeServices : public PictureServices {
public:
    Bvid::VideoFile* OpenVideoFile(const std::wstring&, int& kind) override {
        kindsAsked.push_back(kind);
        if (!fake.opens) return nullptr;
        kind = fake.openingKind;
        return new FakeReader;
    }
    void RequestThumbnails(VideoSection&, const ThumbnailSource&, const ThumbnailParams&) override {
    }
    void DrawThumbnails(VideoSection&, QImage& bitmap) override {
        // A green strip, as if every thumbnail were decoded.
        bitmap.fill(0xFF00C000);
    }
    void RemoveThumbnails(VideoSection& s) override { removed.push_back(&s); }
    std::vector<int> kindsAsked;
    std::vector<VideoSection*> removed;
};

class PictureTest : public AudioModelTest {
protected:
    void SetUp() override {
        AudioModelTest::SetUp();
        fake = FakeVideo{};
        host.pictureMedia = &services;
        host.imageHeight = 1080;
        InstallPictureSections();
    }
    std::wstring Convert(const std::string& name, const std::string& args) {
        const std::string path = dir + "/" + name;
        // ImageMagick's own program, whatever else the path holds.
        const std::string convert =
            std::filesystem::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
        auto command = Words({convert}, args);
        command.push_back(path);
        testsupport::Tool(command);
        EXPECT_TRUE(std::filesystem::exists(path)) << name;
        return Text::FromUtf8(path);
    }
    FakeServices services;
};

pugi::xml_node SectionElement(pugi::xml_document& doc, const wchar_t* type,
                              const std::wstring& file, Ticks from, Ticks to) {
    pugi::xml_node e = doc.append_child("Section");
    SetAttribute(e, "Name", L"Clip");
    SetAttribute(e, "Start", TicksToPreciseText(0));
    SetAttribute(e, "From", TicksToPreciseText(from));
    SetAttribute(e, "To", TicksToPreciseText(to));
    SetAttribute(e, "Type", type);
    e.append_child("FileName").text().set(Text::ToUtf8(file).c_str());
    return e;
}

// Puts an EXIF block saying "turn 90 degrees clockwise to show" (orientation 6) after the
// JPEG's start marker.
void TagOrientation6(const std::wstring& path) {
    const std::string file = Text::ToUtf8(path);
    std::ifstream in(file, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), {});
    in.close();
    ASSERT_GT(data.size(), 2u);
    const unsigned char exif[] = {
        0xFF, 0xE1, 0x00, 0x22, 'E',  'x',  'i',  'f',  0, 0, // APP1, 34 bytes
        'I',  'I',  0x2A, 0x00, 0x08, 0x00, 0x00, 0x00,       // little-endian TIFF, IFD at 8
        0x01, 0x00,                                           // one entry
        0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,       // Orientation, SHORT, 1 value
        0x06, 0x00, 0x00, 0x00,                               // 6
        0x00, 0x00, 0x00, 0x00};                              // no next IFD
    data.insert(2, reinterpret_cast<const char*>(exif), sizeof exif);
    std::ofstream(file, std::ios::binary) << data;
}

uint32_t Pixel(Bvid::VideoFile& stream, int x, int y) {
    const int w = stream.Format()->Width(), h = stream.Format()->Height();
    std::vector<uint32_t> pixels(size_t(w) * h);
    Bvid::Frame frame{w * 4, pixels.data()};
    EXPECT_EQ(stream.ReadFrame(&frame), 0);
    return pixels[size_t(y) * w + x];
}

} // namespace

TEST_F(PictureTest, EveryUsualFormatLoadsAndPhotosAreTurnedUpright) {
    for (const char* ext : {"jpg", "png", "bmp", "gif", "tiff", "webp"}) {
        const std::wstring path = Convert(std::string("red.") + ext, "-size 48x32 xc:#FF0000");
        const QImage picture = LoadPicture(path);
        ASSERT_FALSE(picture.isNull()) << ext;
        EXPECT_EQ(picture.format(), QImage::Format_ARGB32_Premultiplied) << ext;
        EXPECT_EQ(picture.size(), QSize(48, 32)) << ext;
        EXPECT_GT(qRed(picture.pixel(10, 10)), 200) << ext;
        EXPECT_LT(qGreen(picture.pixel(10, 10)), 40) << ext;
    }
    // A photo stored 48 x 32, red left and blue right, tagged "turn 90 degrees clockwise to
    // show" (EXIF orientation 6), as a phone held upright stores it: shown 32 x 48, red on top,
    // as ImageMagick's -auto-orient shows it; at a smaller size too, and in the still stream.
    const std::wstring turned =
        Convert("turned.jpg", "-size 24x32 xc:red -size 24x32 xc:blue +append");
    TagOrientation6(turned);
    EXPECT_EQ(ToolOutput({"identify", "-format", "%[orientation]", Text::ToUtf8(turned)}),
              "RightTop");
    const std::string upright = dir + "/upright.png";
    testsupport::Tool({"convert", Text::ToUtf8(turned), "-auto-orient", upright});
    const QImage magick(QString::fromStdString(upright));
    ASSERT_EQ(magick.size(), QSize(32, 48));
    for (const QSize size : {QSize(), QSize(16, 24)}) {
        const QImage picture = LoadPicture(turned, size);
        ASSERT_EQ(picture.size(), size.isValid() ? size : QSize(32, 48));
        EXPECT_GT(qRed(picture.pixel(picture.width() / 2, 2)), 200);
        EXPECT_GT(qBlue(picture.pixel(picture.width() / 2, picture.height() - 3)), 200);
        EXPECT_EQ(qRed(magick.pixel(16, 2)) > 200,
                  qRed(picture.pixel(picture.width() / 2, 2)) > 200);
    }
    ImageSection section(turned);
    EXPECT_EQ(section.PictureWidth(), 32);
    EXPECT_EQ(section.PictureHeight(), 48);
    Bbase::Owned<Bvid::VideoFile> stream(section.OpenVideoSource(false, 25.0));
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->Format()->Width(), 32);
    EXPECT_GT((Pixel(*stream, 16, 2) >> 16) & 0xFF, 200u);
}

// A picture too large to decode whole is named with its size; a JPEG of the same size, whose
// reader scales while decoding, is decoded at the size it is drawn at.
TEST_F(PictureTest, HugePicturesAreDecodedAtTheirDrawnSizeOrRefusedWithTheirSize) {
    const auto ffmpeg = [&](const std::string& name) {
        const std::string path = dir + "/" + name;
        auto command = Words({"ffmpeg"}, "-v error -nostdin -y -f lavfi -i "
                                         "color=navy:s=8200x8200 -frames:v 1");
        command.push_back(path);
        testsupport::Tool(command);
        EXPECT_TRUE(std::filesystem::exists(path)) << name;
        return Text::FromUtf8(path);
    };
    const std::wstring png = ffmpeg("huge.png");
    host.warnings.clear();
    try {
        ImageSection section(png);
        ADD_FAILURE() << "an 8200 x 8200 PNG was taken";
    } catch (const Berr::Exception& e) {
        EXPECT_EQ(e.Code(), Berr::NotFound);
    }
    ASSERT_EQ(host.warnings.size(), 1u);
    EXPECT_NE(host.warnings[0].find(L"8200 x 8200"), std::wstring::npos);
    EXPECT_NE(host.warnings[0].find(L"too large"), std::wstring::npos);

    const std::wstring jpeg = ffmpeg("huge.jpg");
    ImageSection section(jpeg);
    EXPECT_EQ(section.PictureWidth(), 8200);
    Bbase::Owned<Bvid::VideoFile> stream(section.OpenVideoSource(false, 25.0));
    ASSERT_TRUE(stream);
    ASSERT_EQ(stream->SetPictureSize(640, 360), 0);
    EXPECT_EQ(stream->Format()->Width(), 640);
    EXPECT_EQ(stream->Format()->Height(), 360);
    EXPECT_GT(Pixel(*stream, 320, 180) & 0xFF, 100u); // navy: blue 128
}

TEST_F(PictureTest, UnreadableEmptyAndOversizedPicturesAreRefusedWithCode2) {
    const std::string empty = dir + "/empty.png";
    std::ofstream(empty).close();
    const std::string text = dir + "/text.jpg";
    std::ofstream(text) << "not a picture";
    const std::string widePath = dir + "/wide.png";
    auto ffmpeg =
        Words({"ffmpeg"}, "-v error -nostdin -y -f lavfi -i color=black:s=17000x2 -frames:v 1");
    ffmpeg.push_back(widePath);
    testsupport::Tool(ffmpeg);
    ASSERT_TRUE(std::filesystem::exists(widePath));
    const std::wstring wide = Text::FromUtf8(widePath);
    for (const std::wstring& path : {Text::FromUtf8(empty), Text::FromUtf8(text), wide,
                                     Text::FromUtf8(dir + "/missing.png")}) {
        try {
            ImageSection section(path);
            ADD_FAILURE() << Text::ToUtf8(path);
        } catch (const Berr::Exception& e) {
            EXPECT_EQ(e.Code(), Berr::NotFound);
        }
    }
}

TEST_F(PictureTest, NewImageLastsTheImageDurationAndPlays1440x1080ButFusesAtFullSize) {
    const std::wstring path = Convert("big.jpg", "-size 2000x1500 gradient:white-black");
    ImageSection section(path);
    EXPECT_EQ(section.From(), 0);
    EXPECT_EQ(section.To(), 5 * OneSecond);
    EXPECT_EQ(section.MediaLength(), ImageMediaLength);
    EXPECT_EQ(section.Colour(), PictureColour);
    EXPECT_EQ(section.PictureWidth(), 2000);
    EXPECT_EQ(section.PictureHeight(), 1500);

    Bbase::Owned<Bvid::VideoFile> played(section.OpenVideoSource(true, 25.0));
    ASSERT_TRUE(played);
    EXPECT_EQ(played->Format()->Width(), 1440);
    EXPECT_EQ(played->Format()->Height(), 1080);
    EXPECT_DOUBLE_EQ(played->Format()->FrameRate(), 30.0);
    EXPECT_NEAR(played->Duration(), 5.0, 1e-9);
    // White at the top, black at the bottom, opaque.
    EXPECT_GT(Pixel(*played, 700, 2) & 0xFF, 240u);
    EXPECT_LT(Pixel(*played, 700, 1077) & 0xFF, 16u);
    EXPECT_EQ(Pixel(*played, 700, 500) >> 24, 0xFFu);

    Bbase::Owned<Bvid::VideoFile> fused(section.OpenVideoSource(false, 25.0));
    ASSERT_TRUE(fused);
    EXPECT_EQ(fused->Format()->Width(), 2000);
    EXPECT_EQ(fused->Format()->Height(), 1500);
    // No cap configured: full size even for playback.
    host.imageHeight = 0;
    Bbase::Owned<Bvid::VideoFile> uncapped(section.OpenVideoSource(true, 25.0));
    EXPECT_EQ(uncapped->Format()->Height(), 1500);
}

TEST_F(PictureTest, PanoramaThumbnailIsCappedAtTheProjectAspect) {
    const std::wstring path = Convert("pano.png", "-size 300x100 xc:green");
    Track& track = AddTrack();
    auto owned = std::make_unique<ImageSection>(path);
    ImageSection* section = owned.get();
    track.InsertSection(std::move(owned), 0);
    ASSERT_NE(section->Frame(), nullptr);
    QImage target(400, 60, QImage::Format_ARGB32_Premultiplied);
    QPainter canvas(&target);
    PaintSection(*section, canvas);
    WaitForPictureDecodes();
    PaintSection(*section, canvas);
    // The content box is 30 px high: trunc(30 x 16 / 9) wide.
    EXPECT_EQ(section->FrameBitmap().height(), 30);
    EXPECT_EQ(section->FrameBitmap().width(), 53);
}

// Pictures read at a smaller size keep their colours whatever their pixels are stored as: a
// picture of one bit a pixel (ImageMagick's PNG of a single colour) came out as black and white
// stripes from the reader's own scaling.
TEST_F(PictureTest, PicturesReadSmallerKeepTheirColours) {
    struct Case {
        const char* name;
        const char* args;
    };
    const Case cases[] = {
        {"one-bit.png", "-size 160x90 xc:red"},
        {"palette.png", "-size 160x90 xc:red -define png:color-type=3 -define png:bit-depth=8"},
        {"rgb.png", "-size 160x90 xc:red -define png:color-type=2"},
        {"red.gif", "-size 160x90 xc:red"},
        {"red.jpg", "-size 160x90 xc:red"},
        {"red.bmp", "-size 160x90 xc:red"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = Convert(c.name, c.args);
        const QImage small = LoadPicture(path, QSize(53, 30));
        ASSERT_EQ(small.size(), QSize(53, 30));
        for (const QPoint at : {QPoint(2, 15), QPoint(26, 15), QPoint(50, 28)}) {
            const QRgb p = small.pixel(at);
            EXPECT_TRUE(qRed(p) > 230 && qGreen(p) < 30 && qBlue(p) < 30)
                << std::hex << p << " at " << std::dec << at.x() << "," << at.y();
        }
    }
}

// The row picture comes from the picture thread: the first drawing shows black, a new height
// shows the last thumbnail scaled until its own comes, and a height drawn before is kept. The
// section is marked scanned when its picture is ready, so the window repaints it.
TEST_F(PictureTest, ARowPictureIsDecodedOffTheWindowThreadAndKeptPerHeight) {
    const std::wstring path = Convert("red.png", "-size 160x90 xc:red");
    Track& track = AddTrack();
    auto owned = std::make_unique<ImageSection>(path);
    ImageSection* section = owned.get();
    // A quarter of the 1000 px view: wider than the pictures.
    SetViewRange(0, 4 * owned->TimelineLength());
    track.InsertSection(std::move(owned), 0);
    auto* frame = dynamic_cast<FakeSectionFrame*>(section->Frame());
    ASSERT_NE(frame, nullptr);
    QImage target(400, 80, QImage::Format_ARGB32_Premultiplied);
    auto paint = [&] {
        target.fill(0xFFFFFFFF);
        QPainter canvas(&target);
        PaintSection(*section, canvas);
    };
    auto red = [&](int x, int y) {
        const QRgb c = target.pixel(x, y);
        return qRed(c) > 200 && qGreen(c) < 40 && qBlue(c) < 40;
    };

    HoldPictureDecodesForTesting(true);
    paint();
    EXPECT_TRUE(section->FrameBitmap().isNull());
    EXPECT_EQ(target.pixel(10, 15), 0xFF000000u) << "black until the picture comes";
    EXPECT_FALSE(section->ScanMark());
    ChangeFlags = 0;
    HoldPictureDecodesForTesting(false);
    WaitForPictureDecodes();
    EXPECT_TRUE(section->TakeScanMark());
    EXPECT_TRUE(ChangeFlags.load() & ChangeScanned);
    paint();
    EXPECT_EQ(section->FrameBitmap().height(), 30);
    EXPECT_EQ(section->FrameBitmap().width(), 53);
    EXPECT_TRUE(red(10, 15)) << std::hex << target.pixel(10, 15) << " " << target.pixel(30, 15)
                             << " " << section->GetContentRect().left;

    // A taller row: the 30 px thumbnail scaled, then the 60 px one.
    frame->contentHeight = 60;
    HoldPictureDecodesForTesting(true);
    paint();
    EXPECT_EQ(section->FrameBitmap().height(), 30);
    EXPECT_TRUE(red(10, 45)) << "the last thumbnail stands in, scaled to the row";
    EXPECT_TRUE(red(100, 45)) << "as wide as the row's aspect gives";
    HoldPictureDecodesForTesting(false);
    WaitForPictureDecodes();
    paint();
    EXPECT_EQ(section->FrameBitmap().height(), 60);
    EXPECT_EQ(section->FrameBitmap().width(), 106);

    // Back to 30 px and to 60 px again: kept, nothing decoded.
    HoldPictureDecodesForTesting(true);
    for (const float height : {30.0f, 60.0f}) {
        frame->contentHeight = height;
        paint();
        EXPECT_EQ(section->FrameBitmap().height(), int(height));
        EXPECT_TRUE(red(10, int(height) / 2));
    }
    // A copy draws from what the section kept, and reads nothing: not even a file now gone.
    std::filesystem::remove(Text::ToUtf8(path));
    std::unique_ptr<Section> copy = section->Clone();
    auto* still = dynamic_cast<ImageSection*>(copy.get());
    ASSERT_NE(still, nullptr);
    EXPECT_EQ(still->PictureWidth(), 160);
    EXPECT_EQ(still->PictureHeight(), 90);
    track.InsertSection(std::move(copy), section->End());
    ASSERT_NE(still->Frame(), nullptr);
    dynamic_cast<FakeSectionFrame*>(still->Frame())->contentHeight = 60;
    {
        target.fill(0xFFFFFFFF);
        QPainter canvas(&target);
        PaintSection(*still, canvas);
    }
    EXPECT_EQ(still->FrameBitmap().height(), 60);
    HoldPictureDecodesForTesting(false);

    // A picture that cannot be decoded leaves its row black, and is not asked for again.
    frame->contentHeight = 45;
    paint();
    WaitForPictureDecodes();
    EXPECT_TRUE(section->TakeScanMark());
    paint();
    EXPECT_TRUE(section->FrameBitmap().isNull());
    EXPECT_EQ(target.pixel(10, 20), 0xFF000000u);
    WaitForPictureDecodes();
    EXPECT_FALSE(section->ScanMark());
}

// Stills deleted while their pictures wait or decode (the Delete command undone, redone and
// its record dropped; the project closed as New and Open close it; the window's close) leave
// the decodes behind safely: nothing touches a section once it is gone.
TEST_F(PictureTest, AStillGoneWhileItsPictureDecodesLeavesTheDecodeBehind) {
    const std::wstring small = Convert("s.png", "-size 160x90 xc:blue");
    const std::wstring large = Convert("l.png", "-size 3000x3000 gradient:red-blue");
    Track& track = AddTrack();
    std::vector<ImageSection*> all;
    for (int i = 0; i < 12; ++i) {
        auto owned = std::make_unique<ImageSection>(i % 3 == 0 ? large : small);
        all.push_back(owned.get());
        track.InsertSection(std::move(owned), i * 10 * OneSecond);
    }
    SetViewRange(0, 200 * OneSecond);
    QImage target(400, 40, QImage::Format_ARGB32_Premultiplied);
    auto paintAll = [&](Track& on) {
        QPainter canvas(&target);
        for (Section* s : on.Sections())
            PaintSection(*s, canvas);
    };
    HoldPictureDecodesForTesting(true);
    paintAll(track);
    // Every other one deleted while its decode waits.
    SelectOnly(nullptr);
    for (size_t i = 0; i < all.size(); i += 2)
        AddToSelection(all[i]);
    AddUndo(std::make_unique<UndoSelectionDelete>());
    for (Section* s : SectionList(SelectionList()))
        s->Detach();
    SelectOnly(nullptr);
    PerformUndo();
    PerformRedo();
    ClearUndo();
    ASSERT_EQ(track.Sections().size(), all.size() / 2);
    // The rest asked again at another height, then the project closed while they decode.
    for (Section* s : track.Sections())
        dynamic_cast<FakeSectionFrame*>(s->Frame())->contentHeight = 35;
    paintAll(track);
    HoldPictureDecodesForTesting(false);
    ResetModel();
    WaitForPictureDecodes();

    // The window's close: what waits is dropped, what decodes is waited for.
    Track& again = AddTrack();
    for (int i = 0; i < 4; ++i)
        again.InsertSection(std::make_unique<ImageSection>(large), i * 10 * OneSecond);
    HoldPictureDecodesForTesting(true);
    paintAll(again);
    EndPictureDecodes();
    HoldPictureDecodesForTesting(false);
    ResetModel();
    WaitForPictureDecodes();
}

// A picture opened ahead of an add on another thread: the still made from it reads nothing (its
// bytes are overwritten in place with its stamp kept, and it is still made from what was found);
// a picture too large is warned of as without, and one that cannot be decoded is refused.
TEST_F(PictureTest, AStillTakesWhatWasOpenedAheadOnAnotherThread) {
    const std::wstring photo = Convert("p.png", "-size 300x200 gradient:white-black");
    // A header stating 20000 x 10 pixels (ImageMagick makes none so wide): a small JPEG's
    // frame header widened.
    const std::wstring huge = Convert("h.jpg", "-size 64x10 xc:white");
    {
        const std::string file = Text::ToUtf8(huge);
        std::ifstream in(file, std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), {});
        in.close();
        const size_t frame = data.find("\xFF\xC0");
        ASSERT_NE(frame, std::string::npos);
        data[frame + 7] = char(0x4E);
        data[frame + 8] = char(0x20);
        std::ofstream(file, std::ios::binary) << data;
    }
    const std::wstring broken = Text::FromUtf8(dir + "/b.png");
    {
        std::ifstream in(Text::ToUtf8(photo), std::ios::binary);
        std::string head(200, '\0');
        in.read(head.data(), 200);
        std::ofstream(Text::ToUtf8(broken), std::ios::binary) << head; // header, no pixels
    }
    PreparedMedia ahead;
    std::thread([&] {
        for (const std::wstring& path : {photo, huge, broken})
            ahead.Open(path, PreparedMedia::As::Any);
    }).join();

    OverwriteKeepingStamp(Text::ToUtf8(photo));
    {
        PreparedMedia::Use use(ahead);
        ImageSection taken(photo);
        EXPECT_EQ(taken.PictureWidth(), 300);
        EXPECT_EQ(taken.PictureHeight(), 200);
        host.warnings.clear();
        EXPECT_THROW(ImageSection{huge}, Berr::Exception);
        ASSERT_EQ(host.warnings.size(), 1u);
        EXPECT_NE(host.warnings[0].find(L"20000 x 10"), std::wstring::npos);
        EXPECT_THROW(ImageSection{broken}, Berr::Exception);
    }
    EXPECT_THROW(ImageSection{photo}, Berr::Exception) << "not opened ahead: read now";
}

// A project's files opened ahead on another thread, as the window's open does before the load:
// the load takes what was found and opens none of them again (their bytes are overwritten with
// their stamps kept, and the video reader is not asked again); each file is opened once; a stop
// leaves the files after the first unopened, and their sections open them as before.
TEST_F(PictureTest, AProjectsFilesOpenedAheadAreNotOpenedAgainByItsLoad) {
    const std::string wave = Sox("t.wav", "-r 8000 -c 2 -b 16", "synth 0.5 sine 300");
    const std::wstring photo = Convert("p.png", "-size 300x200 xc:red");
    const std::string clip = dir + "/v.mp4"; // read by the fake reader
    std::ofstream(clip) << "video";
    fake.width = 640;
    fake.height = 360;
    fake.fps = 25;
    fake.duration = 4;
    Track& track = AddTrack();
    track.InsertSection(std::make_unique<AudioSection>(W(wave), L""), 0);
    track.InsertSection(std::make_unique<ImageSection>(photo), 2 * OneSecond);
    track.InsertSection(std::make_unique<VideoSection>(W(clip)), 20 * OneSecond);
    track.InsertSection(std::make_unique<AudioSection>(W(wave), L""), 30 * OneSecond);
    const std::wstring project = W(dir + "/ahead.Clipmere");
    ASSERT_TRUE(WriteProject(project, false));
    Reset();

    ProjectDocument document(project), again(project);
    ASSERT_TRUE(document.Root());
    EXPECT_EQ(PreparedMedia::CountProjectFiles(document.Root()), 4);
    PreparedMedia media, first;
    std::atomic<bool> stop{false}, stopped{true};
    std::atomic<int> opened{0}, openedFirst{0};
    std::thread([&] {
        media.OpenProjectFiles(document.Root(), stop, opened);
        first.OpenProjectFiles(again.Root(), stopped, openedFirst);
    }).join();
    EXPECT_EQ(opened.load(), 4);
    EXPECT_EQ(openedFirst.load(), 1);
    const size_t asked = services.kindsAsked.size();
    OverwriteKeepingStamp(wave);
    OverwriteKeepingStamp(Text::ToUtf8(photo));
    ProjectState state;
    {
        PreparedMedia::Use use(media);
        ASSERT_TRUE(ReadProject(document, state));
    }
    EXPECT_EQ(services.kindsAsked.size(), asked) << "the video was opened again";
    ASSERT_EQ(state.tracks.size(), 1u);
    const auto& read = state.tracks[0]->Sections();
    ASSERT_EQ(read.size(), 4u);
    for (size_t i : {size_t(0), size_t(3)}) {
        auto* audio = dynamic_cast<AudioSection*>(read[i]);
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(audio->SampleRate(), 8000);
        EXPECT_EQ(audio->Channels(), 2);
        EXPECT_EQ(audio->MediaLength(), OneSecond / 2);
    }
    auto* still = dynamic_cast<ImageSection*>(read[1]);
    ASSERT_NE(still, nullptr);
    EXPECT_EQ(still->PictureWidth(), 300);
    EXPECT_EQ(still->PictureHeight(), 200);
    auto* video = dynamic_cast<VideoSection*>(read[2]);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->PictureWidth(), 640);
    state.Clear();

    // Stopped at once: the first file was opened, the rest is left to the load (which now
    // finds the overwritten picture unreadable; the second section of the sound shares the
    // first's).
    {
        PreparedMedia::Use use(first);
        ASSERT_TRUE(ReadProject(again, state));
    }
    ASSERT_EQ(state.tracks.size(), 1u);
    EXPECT_EQ(state.tracks[0]->Sections().size(), 3u) << "only the first sound came from ahead";
    EXPECT_EQ(services.kindsAsked.size(), asked + 1);
}

// A copy of a video (Copy, Paste, Split) is made from what the section read: no reader opened.
TEST_F(PictureTest, AVideoCopyOpensNothing) {
    fake.width = 640;
    fake.height = 360;
    fake.fps = 30;
    fake.duration = 7.5;
    VideoSection video(L"/clips/v.mp4");
    video.SetRange(OneSecond, 4 * OneSecond);
    const size_t opened = services.kindsAsked.size();
    std::unique_ptr<Section> copy = video.Clone();
    EXPECT_EQ(services.kindsAsked.size(), opened);
    auto* v = dynamic_cast<VideoSection*>(copy.get());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->InfoText(), video.InfoText());
    EXPECT_EQ(v->HasAudio(), video.HasAudio());
    EXPECT_EQ(v->AudioHint(), video.AudioHint());
    EXPECT_EQ(v->VariableBitRate(), video.VariableBitRate());
    EXPECT_EQ(v->MediaLength(), video.MediaLength());
    EXPECT_EQ(v->From(), OneSecond);
    EXPECT_EQ(v->To(), 4 * OneSecond);
    EXPECT_EQ(v->PictureWidth(), 640);
    EXPECT_EQ(v->Colour(), video.Colour());
}

TEST_F(PictureTest, ProjectElementsRoundTripAndABadVideoRangeIsRepaired) {
    const std::wstring image = Convert("a.png", "-size 64x48 xc:white");
    ImageSection section(image);
    section.SetRange(OneSecond, 3 * OneSecond);
    pugi::xml_document doc;
    pugi::xml_node e = doc.append_child("Section");
    section.WriteXml(e);
    EXPECT_EQ(ReadAttribute(e, "Type"), L"Image");
    EXPECT_TRUE(e.child("Effects"));
    std::unique_ptr<Section> read = CreateSectionFromXml(e);
    auto* copy = dynamic_cast<ImageSection*>(read.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->From(), OneSecond);
    EXPECT_EQ(copy->To(), 3 * OneSecond);
    EXPECT_EQ(copy->PictureWidth(), 64);

    // The fake reader answers for the file; it only has to exist.
    std::ofstream(dir + "/clip.mp4").close();
    const std::wstring video = Text::FromUtf8(dir + "/clip.mp4");
    {
        pugi::xml_document d;
        auto v = CreateSectionFromXml(SectionElement(d, L"Video", video, OneSecond, 3 * OneSecond));
        auto* vs = dynamic_cast<VideoSection*>(v.get());
        ASSERT_NE(vs, nullptr);
        EXPECT_EQ(vs->From(), OneSecond);
        EXPECT_EQ(vs->To(), 3 * OneSecond);
        EXPECT_EQ(::Project().loadErrorFlags, 0);
        pugi::xml_document out;
        pugi::xml_node w = out.append_child("Section");
        vs->WriteXml(w);
        EXPECT_EQ(ReadAttribute(w, "Type"), L"Video");
    }
    struct Case {
        Ticks from, to, wantFrom, wantTo;
        bool marked;
    } cases[] = {
        {OneSecond, 4 * OneSecond + 100, OneSecond, 4 * OneSecond, false}, // within 100 ticks
        {OneSecond, 9 * OneSecond, OneSecond, 4 * OneSecond, true},        // beyond the video
        {3 * OneSecond, 2 * OneSecond, 0, 2 * OneSecond, true},            // From >= To
        // Both past the end: the range moves back whole, never longer than it was read (it
        // would reach into the next section).
        {5 * OneSecond, 6 * OneSecond, 3 * OneSecond, 4 * OneSecond, true},
    };
    for (const Case& c : cases) {
        ::Project().loadErrorFlags = 0;
        pugi::xml_document d;
        VideoSection vs(SectionElement(d, L"Video", video, c.from, c.to));
        EXPECT_EQ(vs.From(), c.wantFrom) << c.from << " " << c.to;
        EXPECT_EQ(vs.To(), c.wantTo) << c.from << " " << c.to;
        EXPECT_EQ((::Project().loadErrorFlags & LoadRangeRepaired) != 0, c.marked);
    }
}

// A program that reads audio projects does not install the picture kinds: their sections are
// then skipped like any unknown kind, without a message, and the audio beside them still reads.
TEST_F(PictureTest, PictureKindsAreReadOnlyWhenInstalled) {
    const std::string audio = Sox("a.wav", "-r 8000 -c 1 -b 16", "synth 1 sine 300");
    const std::wstring image = Convert("b.png", "-size 64x48 xc:white");
    const std::string path = dir + "/p.Clipmere";
    std::ofstream(path, std::ios::binary)
        << "<?xml version=\"1.0\"?>\n<ClipmereProject Version=\"1.12\"><Tracks><Track Name=\"T\">"
           "<Sections><Section Name=\"A\" Start=\"0.0000000\" From=\"0.0000000\" "
           "To=\"1.0000000\" Type=\"Audio\"><FileName>"
        << audio
        << "</FileName></Section><Section Name=\"P\" Start=\"2.0000000\" "
           "From=\"0.0000000\" To=\"1.0000000\" Type=\"Image\"><FileName>"
        << Text::ToUtf8(image)
        << "</FileName></Section></Sections></Track></Tracks></ClipmereProject>\n";
    auto kinds = [&] {
        ProjectState state;
        EXPECT_TRUE(ReadProject(W(path), state));
        std::vector<std::string> read;
        for (const auto& track : state.tracks)
            for (Section* section : track->Sections())
                read.push_back(dynamic_cast<ImageSection*>(section)   ? "Image"
                               : dynamic_cast<AudioSection*>(section) ? "Audio"
                                                                      : "other");
        return read;
    };

    RegisterSectionKind(L"Image", nullptr);
    RegisterSectionKind(L"Video", nullptr);
    EXPECT_FALSE(IsSectionKindRegistered(L"Video"));
    EXPECT_EQ(kinds(), std::vector<std::string>{"Audio"});
    EXPECT_TRUE(host.errors.empty());

    InstallPictureSections();
    EXPECT_TRUE(IsSectionKindRegistered(L"Video"));
    EXPECT_EQ(kinds(), (std::vector<std::string>{"Audio", "Image"}));
    EXPECT_TRUE(host.errors.empty());
}

TEST_F(PictureTest, VideoSectionTakesItsReadersFactsAndRefusesWhatItCannotShow) {
    {
        VideoSection section(L"/clips/a.mp4");
        EXPECT_EQ(section.From(), 0);
        EXPECT_EQ(section.To(), 4 * OneSecond);
        EXPECT_EQ(section.MediaLength(), 4 * OneSecond);
        EXPECT_EQ(section.PictureWidth(), 320);
        EXPECT_DOUBLE_EQ(section.FrameRate(), 25.0);
        EXPECT_TRUE(section.HasAudio());
        EXPECT_TRUE(section.VariableBitRate());
        EXPECT_EQ(section.AudioHint(), L"libav <Brevix*>");
        EXPECT_EQ(section.DecoderKind(), 2);
        EXPECT_EQ(services.kindsAsked.back(), 0); // a new section lets the opener choose
        // Later opens start from the kind that worked, and a fall-back updates it.
        fake.openingKind = 1;
        Bbase::Owned<Bvid::VideoFile> source(section.OpenVideoSource(true, 30.0));
        ASSERT_TRUE(source);
        EXPECT_EQ(services.kindsAsked.back(), 2);
        EXPECT_EQ(section.DecoderKind(), 1);
        // The copy opens its own file.
        std::unique_ptr<Section> copy = section.Clone();
        EXPECT_EQ(copy->To(), section.To());
    }
    EXPECT_EQ(services.removed.size(), 2u); // each section drops its thumbnail job

    struct Refusal {
        const char* what;
        void (*set)();
        int code;
    } refusals[] = {
        {"no reader", [] { fake.opens = false; }, Berr::NotFound},
        {"rate 0", [] { fake.fps = 0; }, Berr::NoReader},
        {"height 0", [] { fake.height = 0; }, Berr::NoReader},
        {"width beyond the cap", [] { fake.width = 40000; }, Berr::NoReader},
        {"no duration", [] { fake.duration = 0; }, Berr::NoReader},
        {"FFmpeg cannot decode", [] { fake.readResult = 12; }, Berr::NoReader},
    };
    for (const Refusal& r : refusals) {
        fake = FakeVideo{};
        r.set();
        try {
            VideoSection section(L"/clips/b.mp4");
            ADD_FAILURE() << r.what;
        } catch (const Berr::Exception& e) {
            EXPECT_EQ(e.Code(), r.code) << r.what;
        }
    }
    // Only the FFmpeg reader is tried with a decode.
    fake = FakeVideo{};
    fake.readResult = 12;
    fake.openingKind = 1;
    EXPECT_NO_THROW(VideoSection(L"/clips/c.mp4"));
    // Without media services no video can be opened.
    host.pictureMedia = nullptr;
    EXPECT_THROW(VideoSection(L"/clips/d.mp4"), Berr::Exception);
}

TEST_F(PictureTest, VideoFramePaintsTheFirstThumbnailOrALabelledStoryboard) {
    // Labels need fonts, and fonts an application object.
    static int argc = 1;
    static char name[] = "project_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app =
        QGuiApplication::instance() ? nullptr : new QGuiApplication(argc, argv);
    (void)app;
    SetViewRange(0, 10 * OneSecond); // 100 px a second
    Track& track = AddTrack();
    auto owned = std::make_unique<VideoSection>(L"/clips/a.mp4");
    VideoSection* section = owned.get();
    track.InsertSection(std::move(owned), 0);
    const RectF r = section->GetContentRect();
    ASSERT_GT(r.Width(), 100);
    QImage target(int(r.Width()) + 10, 40, QImage::Format_ARGB32_Premultiplied);
    target.fill(0xFFFFFFFF);
    {
        SectionDetail = 3;
        QPainter canvas(&target);
        PaintSection(*section, canvas);
    }
    const ThumbnailParams& p = section->LastThumbnailParams();
    EXPECT_EQ(p.Detail, 3);
    EXPECT_FLOAT_EQ(p.Spacing, 40.0f); // 320 x 240 at the 30 px row
    EXPECT_FLOAT_EQ(p.StripWidth, r.Width());
    EXPECT_FLOAT_EQ(p.StripHeight, 30.0f);
    EXPECT_EQ(p.FirstTime, 0);
    EXPECT_FLOAT_EQ(p.OriginX, 0.0f);
    EXPECT_GT(p.Step, 0);
    // Low detail: the first thumbnail at the left, black after it.
    EXPECT_EQ(target.pixel(20, 15), 0xFF00C000u);
    EXPECT_EQ(target.pixel(60, 15), 0xFF000000u);

    target.fill(0xFFFFFFFF);
    {
        SectionDetail = 7;
        QPainter canvas(&target);
        PaintSection(*section, canvas);
    }
    EXPECT_EQ(section->LastThumbnailParams().Detail, 7);
    // The strip over the whole box, each thumbnail labelled with its frame number in yellow.
    EXPECT_EQ(target.pixel(60, 25), 0xFF00C000u);
    int yellow = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 40; ++x)
            if (qRed(target.pixel(x, y)) > 150 && qGreen(target.pixel(x, y)) > 150 &&
                qBlue(target.pixel(x, y)) < 80)
                ++yellow;
    EXPECT_GT(yellow, 3);
    SectionDetail = 3;

    // The services that were asked for thumbnails drop the job when the section goes, also
    // when the host no longer offers them.
    host.pictureMedia = nullptr;
    Reset();
    ASSERT_FALSE(services.removed.empty());
    EXPECT_EQ(services.removed.back(), section);
}

// A picture file written again, of the same size: once the change is found, a still's row
// shows the new picture, and a video's thumbnails are dropped to be made again from the file.
TEST_F(PictureTest, APictureFileWrittenAgainIsDrawnAnew) {
    namespace fs = std::filesystem;
    const std::wstring path = Convert("still.png", "-size 160x90 xc:red");
    Track& track = AddTrack();
    auto owned = std::make_unique<ImageSection>(path);
    ImageSection* still = owned.get();
    SetViewRange(0, 4 * owned->TimelineLength());
    track.InsertSection(std::move(owned), 0);
    QImage target(400, 80, QImage::Format_ARGB32_Premultiplied);
    auto painted = [&] {
        for (int i = 0; i < 2; ++i) { // the first paint has the picture decoded
            target.fill(0xFFFFFFFF);
            QPainter canvas(&target);
            PaintSection(*still, canvas);
            canvas.end();
            WaitForPictureDecodes();
        }
        return target.pixel(10, 15);
    };
    QRgb c = painted();
    EXPECT_TRUE(qRed(c) > 200 && qBlue(c) < 40) << std::hex << c;
    Convert("still.png", "-size 160x90 xc:blue");
    const fs::path file(Text::ToUtf8(path));
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
    EXPECT_TRUE(still->CheckFileChanged());
    c = painted();
    EXPECT_TRUE(qBlue(c) > 200 && qRed(c) < 40)
        << "the old picture is still drawn: " << std::hex << c;

    const std::string clip = dir + "/clip.mp4";
    std::ofstream(clip) << "video"; // the fake reader opens anything
    auto video = std::make_unique<VideoSection>(Text::FromUtf8(clip));
    VideoSection* moving = video.get();
    track.InsertSection(std::move(video), still->End());
    {
        QPainter canvas(&target);
        PaintSection(*moving, canvas);
    }
    const size_t removed = services.removed.size();
    fs::last_write_time(clip, fs::last_write_time(clip) + std::chrono::seconds(5));
    EXPECT_TRUE(moving->CheckFileChanged());
    ASSERT_EQ(services.removed.size(), removed + 1);
    EXPECT_EQ(services.removed.back(), moving);
    EXPECT_EQ(moving->LastThumbnailParams(), ThumbnailParams{});
    EXPECT_FALSE(moving->CheckFileChanged());
    EXPECT_EQ(services.removed.size(), removed + 1);
}

TEST_F(PictureTest, TrimPreviewShowsTheDraggedFrameUntilTheDragEnds) {
    struct Shown {
        bool picture;
        int width;
        const Drag* drag;
        bool leftEdge;
    };
    std::vector<Shown> shown;
    host.trimPreview = [&](const QImage* picture, const Drag* drag, bool leftEdge) {
        shown.push_back({picture != nullptr, picture ? picture->width() : 0, drag, leftEdge});
    };
    // The model only hands the drag on.
    const Drag* drag = reinterpret_cast<const Drag*>(&fake);
    {
        VideoSection section(L"/clips/a.mp4");
        section.Preview(OneSecond, drag, true);
        section.Preview(99 * OneSecond, drag, true); // beyond the end: the last frame
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_TRUE(shown[1].picture);
        EXPECT_EQ(shown[1].width, 320);
        EXPECT_EQ(shown[1].drag, drag);
        EXPECT_TRUE(shown[1].leftEdge);
        EXPECT_NE(section.PreviewPicture(), nullptr);
        // The end hides the preview once.
        section.Preview(-1, nullptr, false);
        section.Preview(-1, nullptr, false);
        ASSERT_EQ(shown.size(), 3u);
        EXPECT_FALSE(shown[2].picture);
        EXPECT_EQ(section.PreviewPicture(), nullptr);
        // A section that goes while previewing hides it too.
        section.Preview(2 * OneSecond, drag, false);
        EXPECT_FALSE(shown.back().leftEdge);
    }
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_FALSE(shown[4].picture);
}
