// The timeline in-process, offscreen: the time axis layout, the geometry of rows and sections,
// grid rounding, and the drags and track commands on a loaded project (sox-made sections), each
// undone and redone against the saved project text.
#include "audiofile/timetext.h"
#include "effects/audioeffect.h"
#include "effects/effectlist.h"
#include "effects/ui/graphpointeditform.h"
#include "platform/base/text.h"
#include "platform/ui/floatcontrols.h"
#include "project/audiosection.h"
#include "project/edits/sections.h"
#include "project/edits/tracks.h"
#include "project/host.h"
#include "project/model.h"
#include "project/projectfile.h"
#include "project/section.h"
#include "project/selection.h"
#include "project/timeline.h"
#include "project/track.h"
#include "project/undo.h"
#include "shell/drag.h"
#include "shell/mainform.h"
#include "shell/options.h"
#include "shell/overlays.h"
#include "shell/startup.h"
#include "shell/style.h"
#include "shell/timeline/axis.h"
#include "shell/timeline/drags.h"
#include "shell/timeline/glyphs.h"
#include "shell/timeline/sectionframe.h"
#include "shell/timeline/timeline.h"
#include "shell/timeline/trackframe.h"
#include "shell/videoform.h"
#include "shelltest.h"
#include "testsupport/qt_pool_count.h"
#include "testsupport/support.h"
#include "windowtest.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QBackingStore>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

namespace fs = std::filesystem;

// ---- Time axis ----

TEST(TimeAxis, LaysOutLikeTheRuler) {
    struct Case {
        double start, end;
        float length;
        int format;
        bool thousands;
        double major;
        int divisions;
        int digits;
    };
    const Case cases[] = {
        // 300 s over 800 px, 7 px digits: 64 px labels, at most 12: steps of 30 s in thirds.
        {0, 300, 800, 4, false, 30, 3, 8},
        // Numbers 0..100 over 100 px: the first 1-2-5 step whose spacing beats the label.
        {0, 100, 100, 3, false, 50, 5, 3},
        // Thousands: 0..20000 over 800 px shows 0k, 1k ... every 1000.
        {0, 20000, 800, 3, true, 1000, 10, 3},
        // A negative start adds a digit for the sign.
        {-50, 50, 400, 3, false, 10, 10, 3},
        // Under a minute the time axis steps in decimal seconds.
        {0, 10, 700, 4, false, 1, 10, 8},
        // Long views step in minutes, then in tens of minutes (format 4).
        {0, 7200, 800, 4, false, 600, 10, 8},
        // Ten hours: format 1 goes from 30 min to whole hours, format 4 to 50 min.
        {0, 36000, 800, 1, false, 3600, 10, 8},
        {0, 36000, 800, 4, false, 3000, 5, 8},
        // Format 2 counts minutes with a digit more per tenfold: 1, 2, 5, 10, 20, 50 ... min.
        {0, 36000, 800, 2, false, 3000, 5, 6},
    };
    for (const Case& c : cases) {
        XAxis axis(c.start, c.end, c.length, 2);
        axis.LabelFormat = c.format;
        axis.thousands = c.thousands;
        axis.LayoutWithDigitWidth(7);
        EXPECT_DOUBLE_EQ(axis.majorStep, c.major) << c.start << ".." << c.end;
        EXPECT_EQ(axis.divisions, c.divisions) << c.start << ".." << c.end;
        EXPECT_EQ(axis.digits, c.digits) << c.start << ".." << c.end;
    }
    XAxis thousands(0, 20000, 800, 2);
    thousands.thousands = true;
    thousands.LayoutWithDigitWidth(7);
    EXPECT_DOUBLE_EQ(thousands.divisor, 1000);
}

TEST(TimeAxis, FirstTickAndDegenerateRanges) {
    EnsureApp();
    XAxis axis(-2.5, 10, 400, 2);
    axis.majorStep = 1;
    EXPECT_DOUBLE_EQ(axis.FirstTick(), -3);
    QImage image(400, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(0);
    QPainter p(&image);
    // An empty range paints nothing at all; a range that is not finite neither, and returns.
    XAxis empty(5, 5, 400, 2);
    empty.Paint(p, 0, 0);
    EXPECT_EQ(empty.tickCount, 0);
    XAxis endless(0, std::numeric_limits<double>::infinity(), 400, 2);
    endless.Paint(p, 0, 0);
    endless.PaintGridLines(p, QRectF(0, 0, 400, 40), 0xFF000000, nullptr);
    XAxis huge(0, 1e300, 400, 2);
    huge.Paint(p, 0, 0);
    EXPECT_LE(huge.tickCount, 402);
    // A tick exactly at the end is drawn.
    XAxis ends(0, 100, 101, 2);
    ends.noBackground = true;
    std::vector<float> lines;
    ends.PaintGridLines(p, QRectF(0, 0, 101, 40), 0xFF000000, &lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_FLOAT_EQ(lines.back(), 100);
}

// ---- The timeline on a loaded project ----

namespace {

class TimelineTest : public WindowTest {
protected:
    void SetUp() override {
        StartWindowTest();
        ASSERT_NO_FATAL_FAILURE(
            OpenOneTwoProject(folder_, "t.Clipmere", "b.wav", "synth 4 pinknoise"));
        Grid() = GridSettings{};
    }
    void TearDown() override {
        GraphMode = GraphView::None;
        WindowTest::TearDown();
    }
    // Screen point of a time on a row (content centre height).
    // A drag of kind D started at `from`, moved to `to` and released there with the left
    // button.
    template <class D> static void DragAndRelease(QPointF from, QPointF to) {
        new D(from);
        auto* drag = dynamic_cast<D*>(PeekActiveDrag());
        ASSERT_TRUE(drag);
        drag->Form()->MoveTo(to);
        drag->Form()->ReleaseAt(to, Qt::LeftButton);
    }
    static QPointF At(int row, Ticks t) {
        const QRectF r = SectionScreenRect(row, t, t, true);
        return {r.left(), r.center().y()};
    }
    static float PixelTicks() { return float(WidthToDuration(1.0f)); }
    // What a drag's popup shows, painted as the popup paints itself, on a clear picture.
    static QImage PopupPicture(DragOverlay& drag) {
        QImage image(drag.Form()->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        drag.Paint(p, QRectF(image.rect()));
        return image;
    }
    // Waveforms are scanned by threads of their own, and a frame shows its peaks as they come
    // in: on a busy machine a scan still running changes a frame's picture between two looks.
    // Scans every audio section whole (out of sight ones too) and lets the frames show it.
    void ScanAllWaveforms() {
        for (Track* t : TrackList())
            for (Section* s : t->Sections())
                if (auto* audio = dynamic_cast<AudioSection*>(s)) {
                    ASSERT_TRUE(audio->StartScan());
                    audio->WaitForScan();
                }
        Settle();
    }
    // Shows the fade graphs (TearDown hides them again) and returns the frame of section A with
    // its fade selected.
    static TSectionFrame* ShowFadeOfA() {
        GraphMode = GraphView::Fade;
        TSectionFrame* frame = FrameOf(Sec(0, 0));
        frame->SelectGraph();
        return frame;
    }
    // A point on the shown graph: `across` of the frame's width, `down` px below the header.
    static QPoint OnGraph(const TSectionFrame* frame, double across, int down) {
        return {int(frame->width() * across), TSectionFrame::kHeaderHeight + down};
    }
    // A left click on the frame's graph (a point is added there unless one is hit).
    static void ClickGraph(TSectionFrame* frame, QPoint at) {
        frame->SelectGraph();
        QTest::mousePress(frame, Qt::LeftButton, {}, at);
        QTest::mouseRelease(frame, Qt::LeftButton, {}, at);
    }

    // Undo, then redo: the saved text goes back to `before`, then forward to `after`.
    static void ExpectUndoRedo(const std::string& before, const std::string& after) {
        ASSERT_TRUE(CanUndo());
        PerformUndo();
        EXPECT_EQ(ProjectToText(), before);
        ASSERT_TRUE(CanRedo());
        PerformRedo();
        EXPECT_EQ(ProjectToText(), after);
    }

    testsupport::TempDir temp_{"timeline_test"};
    fs::path folder_ = temp_.Path();
};

} // namespace

TEST_F(TimelineTest, RowsHeadersAndSectionFramesAreShown) {
    ASSERT_EQ(TrackList().size(), 2u);
    for (Track* t : TrackList()) {
        auto* row = dynamic_cast<TTrackFrame*>(t->Header());
        ASSERT_TRUE(row);
        EXPECT_TRUE(row->isVisible());
        EXPECT_EQ(row->parentWidget(), form_->TrackContent);
        EXPECT_EQ(row->y(), int(t->top));
    }
    EXPECT_EQ(dynamic_cast<TTrackFrame*>(TrackList()[0]->Header())->Title(), L"One");
    TSectionFrame* a = FrameOf(Sec(0, 0));
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->isVisible());
    EXPECT_EQ(a->Title(), L"A");
    // The frame sits where the geometry says the section is.
    const QRectF r = SectionScreenRect(0, Sec(0, 0)->Start(), Sec(0, 0)->End(), true);
    const QRect g(a->mapToGlobal(QPoint(0, 0)), a->size());
    EXPECT_NEAR(g.left(), r.left(), 1.0);
    EXPECT_NEAR(g.right() + 1, r.right(), 1.0);
}

// The ruler follows the window's scheme: its labels are drawn in the scheme's text colour, as
// high as the ruler's inset allows (14 px on the 26 px ruler), over a bar that keeps them
// readable in every scheme.
TEST_F(TimelineTest, RulerLabelsFillTheRulerInItsTextColour) {
    QWidget* ruler = form_->TimeLine;
    ASSERT_EQ(ruler->height(), 26);
    QFont font = ruler->font();
    font.setPixelSize(14);
    const int digitHeight = QFontMetrics(font).tightBoundingRect(QStringLiteral("0")).height();
    auto distance = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
               std::abs(a.blue() - b.blue());
    };
    for (const char* scheme : {"Default", "Dark", "Transparent"}) {
        SCOPED_TRACE(scheme);
        ApplyScheme(QString::fromLatin1(scheme));
        QApplication::processEvents();
        const QColor text = SchemePalette(QString::fromLatin1(scheme)).color(QPalette::WindowText);
        const QImage image = ruler->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The window's background behind the axis: the pixel at the top of the time area.
        const QColor bar = image.pixelColor(int(HeaderWidth()) + 1, 2);
        EXPECT_GE(std::abs(bar.lightness() - text.lightness()), 110)
            << bar.name().toStdString() << " " << text.name().toStdString();
        // Label ink: pixels of the text colour above the ticks (the longest tick is 8 px, at
        // the bottom of the inset).
        int top = image.height(), bottom = -1;
        for (int y = 0; y < image.height() - 1 - 8; ++y)
            for (int x = int(HeaderWidth()) + 1; x < image.width(); ++x)
                if (distance(image.pixelColor(x, y), text) < 30) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        ASSERT_GE(bottom, top);
        EXPECT_GE(bottom - top + 1, digitHeight - 1);
    }
    ApplyScheme(QStringLiteral("Default"));
}

TEST_F(TimelineTest, GeometryAndHitTest) {
    const QRectF area = TrackAreaRect(false);
    Section* hit = nullptr;
    // Over a header: the track, no section.
    EXPECT_EQ(HitTestTimeline(QPointF(area.left() + 20, At(1, 0).y()), &hit), TrackList()[1]);
    EXPECT_EQ(hit, nullptr);
    // Over a gap between sections.
    EXPECT_EQ(HitTestTimeline(At(0, SecondsToTicks(9)), &hit), TrackList()[0]);
    EXPECT_EQ(hit, nullptr);
    // Over a section.
    EXPECT_EQ(HitTestTimeline(At(0, SecondsToTicks(3)), &hit), TrackList()[0]);
    EXPECT_EQ(hit, Sec(0, 0));
    // Below the last row and outside the area.
    EXPECT_EQ(HitTestTimeline(QPointF(area.left() + 300, area.top() + 2.5 * RowHeight()), &hit),
              nullptr);
    EXPECT_EQ(HitTestTimeline(QPointF(area.right() + 5, area.top() + 5), &hit), nullptr);
    // Times and pixels round-trip at the view's edges.
    const ViewRange& v = GetViewRange();
    EXPECT_NEAR(double(XToTime(TimeToX(v.start)) - v.start), 0, PixelTicks());
    EXPECT_NEAR(double(XToTime(TimeToX(v.end)) - v.end), 0, PixelTicks());
    EXPECT_NEAR(double(TimeAtScreenX(float(At(0, SecondsToTicks(5)).x())) - SecondsToTicks(5)), 0,
                PixelTicks());
    // A section narrower than a pixel has a rectangle of at most one pixel.
    const QRectF thin = SectionScreenRect(0, SecondsToTicks(3), SecondsToTicks(3) + 10, false);
    EXPECT_GE(thin.width(), 0);
    EXPECT_LE(thin.width(), 1);
}

// The frames blend their edges straight into their pictures: every ink over every kind of
// pixel must come out as QPainter's own fill gives it, in both picture formats.
TEST(TimelineBlends, DirectBlendsGiveThePaintersPixels) {
    EnsureApp();
    for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
        // 256 columns of different pixels (opaque for RGB32; premultiplied, with every alpha, in
        // the other) under each ink.
        QImage under(256, 4, format);
        for (int y = 0; y < under.height(); ++y)
            for (int x = 0; x < under.width(); ++x) {
                const int a = format == QImage::Format_RGB32 ? 255 : x;
                const int r = (x * 37 + y * 101) % 256 * a / 255,
                          g = (x * 11 + 60 * y) % 256 * a / 255;
                under.setPixel(x, y, qRgba(r, g, (255 - x) * a / 255, a));
            }
        for (int alpha = 0; alpha < 256; ++alpha) {
            const QColor ink((alpha * 7) % 256, 255 - alpha, alpha / 2, alpha);
            const QRect r(3, 1, 250, 2);
            QImage painted = under.copy();
            {
                QPainter p(&painted);
                p.fillRect(r, ink);
            }
            QImage blended = under.copy();
            {
                QPainter p(&blended); // the painter the frames hold meanwhile
                QImage* pixels = DirectPixels(p);
                ASSERT_EQ(pixels, &blended);
                BlendRect(*pixels, r, BlendInk(ink));
                // Outside the picture: nothing.
                BlendRect(*pixels, QRect(-5, -5, 3, 3), BlendInk(ink));
            }
            ASSERT_TRUE(painted == blended) << "format " << format << ", alpha " << alpha;
        }
    }
    // No direct writes where the painter would place or clip differently.
    QImage image(8, 8, QImage::Format_RGB32);
    const std::function<void(QPainter&)> settings[] = {
        [](QPainter& p) { p.translate(1, 0); },
        [](QPainter& p) { p.setClipRect(0, 0, 4, 4); },
        [](QPainter& p) { p.setOpacity(0.5); },
        [](QPainter& p) { p.setCompositionMode(QPainter::CompositionMode_Plus); },
    };
    for (const auto& set : settings) {
        QPainter p(&image);
        set(p);
        EXPECT_EQ(DirectPixels(p), nullptr);
    }
    image.setDevicePixelRatio(2);
    QPainter p(&image);
    EXPECT_EQ(DirectPixels(p), nullptr);
}

// The tall paints of the track view (the play line, the marker line, a selected row's header,
// the screen over the tracks) and the main tool bar's background with its lines across it:
// painted in bands, every blend stays on the painting thread and the pixels are those of one
// paint of the whole.
TEST(Glyphs, BandsKeepTallBlendsOnThePaintingThreadWithTheSamePixels) {
    EnsureApp(); // the header's title
    struct Case {
        const char* what;
        QSize size;
        int rows;
        std::function<void(QPainter&, const QRect&)> paint;
        int columns = 0;
    };
    const auto line = [](double opacity, QColor middle) {
        return [opacity, middle](QPainter& p, const QRect& r) {
            p.setOpacity(opacity);
            QLinearGradient g(0, 0, r.width(), 0);
            g.setColorAt(0.2, Qt::transparent);
            g.setColorAt(0.33, Qt::black);
            g.setColorAt(0.5, middle);
            g.setColorAt(0.667, Qt::black);
            g.setColorAt(0.8, Qt::transparent);
            p.fillRect(r, g);
        };
    };
    const Case cases[] = {
        {"play line, stopped", {7, 700}, PaintBandRows, line(0.4, QColor(0, 255, 0))},
        {"play line, playing", {7, 700}, PaintBandRows, line(1, QColor(0, 255, 0))},
        {"marker line", {5, 333}, PaintBandRows, line(1, QColor(0, 255, 255))},
        {"selected row header",
         {86, 300},
         OutlineBandRows,
         [](QPainter& p, const QRect& box) {
             const QRectF r(box);
             p.setRenderHint(QPainter::Antialiasing);
             QLinearGradient g(0, 0, 0, r.height());
             g.setColorAt(0, QColor(0x4A, 0x56, 0x78));
             g.setColorAt(1, QColor(0x2E, 0x36, 0x52));
             p.fillRect(r, g);
             for (int i = 0; i < 5; ++i) {
                 p.setPen(QPen(QColor(0x30, 0x30, 0xFF, 200 - i * 40), 1));
                 p.drawRect(r.adjusted(0.5 + i, 0.5 + i, -0.5 - i, -0.5 - i));
             }
             p.setPen(QColor(0x1C, 0x1F, 0x25));
             p.drawLine(QPointF(r.right() - 0.5, 0), QPointF(r.right() - 0.5, r.bottom()));
             p.translate(40, r.bottom() - 6);
             p.rotate(-90);
             p.setPen(Qt::white);
             p.drawText(QRectF(0, 0, r.height() - 12, 20), Qt::AlignLeft | Qt::AlignVCenter,
                        QStringLiteral("Track 1"));
         }},
    };
    const Case more[] = {
        // The screen over the tracks darkens what lies round the picture.
        {"screen over the tracks",
         {400, 300},
         OutlineBandRows,
         [](QPainter& p, const QRect& r) {
             p.setClipRegion(QRegion(r).subtracted(QRect(100, 50, 200, 200)), Qt::IntersectClip);
             p.fillRect(r, QColor(0, 0, 0, 0x80));
         }},
    };
    // The main tool bar's background as the application's style draws it: a fill and the two
    // lines along its foot, as wide as the window, clipped round the buttons that stand on it.
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    ASSERT_TRUE(fusion);
    const Case toolBar{"tool bar",
                       {1280, 50},
                       OutlineBandRows,
                       [&fusion](QPainter& p, const QRect& r) {
                           QStyleOptionToolBar option;
                           option.rect = r;
                           option.palette = SchemePalette(QStringLiteral("Dark"));
                           option.state = QStyle::State_Horizontal | QStyle::State_Enabled;
                           option.toolBarArea = Qt::TopToolBarArea;
                           option.positionOfLine = QStyleOptionToolBar::OnlyOne;
                           QRegion around(r);
                           for (int left = 4; left < r.width(); left += 90)
                               around -= QRect(left, 2, 60, r.height() - 6);
                           p.setClipRegion(around, Qt::IntersectClip);
                           fusion->drawControl(QStyle::CE_ToolBar, &option, &p);
                       },
                       LineBandColumns};
    // The picture of the screen, scaled smoothly to its size.
    QImage frame(160, 90, QImage::Format_RGB32);
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            frame.setPixel(x, y, qRgb(x * 37 % 256, y * 53 % 256, (x * y) % 256));
    const Case picture{
        "the screen's picture", {500, 400}, PaintBandRows, [&frame](QPainter& p, const QRect&) {
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(QRect(10, 59, 480, 270), frame);
        }};
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.push_back(picture);
    all.push_back(toolBar);
    all.insert(all.end(), std::begin(more), std::end(more));
    for (const Case& c : all) {
        QImage whole(c.size, QImage::Format_ARGB32_Premultiplied);
        whole.fill(QColor(0x40, 0x44, 0x4D));
        QImage banded = whole;
        const QRect r(QPoint(0, 0), c.size);
        testsupport::qtPoolStarts = 0;
        {
            QPainter p(&whole);
            c.paint(p, r);
        }
        // The fixture makes the blends that reach Qt's pool.
        EXPECT_GT(testsupport::qtPoolStarts, 0) << c.what;
        testsupport::qtPoolStarts = 0;
        {
            QPainter p(&banded);
            PaintInBands(
                p, r, [&] { c.paint(p, r); }, c.rows, c.columns);
        }
        EXPECT_EQ(testsupport::qtPoolStarts, 0) << c.what;
        EXPECT_TRUE(banded == whole) << c.what;
        // Only the rows a window asks for (a band from the middle), the same pixels there.
        QImage part(c.size, QImage::Format_ARGB32_Premultiplied);
        part.fill(QColor(0x40, 0x44, 0x4D));
        const QRect exposed(0, 37, c.size.width(), c.size.height() / 2);
        {
            QPainter p(&part);
            PaintInBands(
                p, exposed, [&] { c.paint(p, r); }, c.rows, c.columns);
        }
        EXPECT_TRUE(part.copy(exposed) == whole.copy(exposed)) << c.what;
    }
}

// The effect drag's star: the box round it is framed with the glyph's 3 px stroke, over the
// faint fill.
TEST(Glyphs, StarFramesItsBoxWithTheThreePixelStroke) {
    QImage image(60, 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(0u);
    {
        QPainter p(&image);
        PaintStarGlyph(p, QRectF(0, 0, 60, 60));
    }
    // Left edge at mid height, away from the star's points (the nearest reaches x 7).
    for (int x = 0; x < 3; ++x)
        EXPECT_GE(qAlpha(image.pixel(x, 30)), 0xB0) << x;
    EXPECT_EQ(qAlpha(image.pixel(4, 30)), 0x40);
    const QColor frame = image.pixelColor(1, 30); // yellow
    EXPECT_GE(frame.red(), 0xF0);
    EXPECT_GE(frame.green(), 0xF0);
    EXPECT_LE(frame.blue(), 0x10);
    // The star's tip straight up at the top centre: lit there, not a little aside.
    EXPECT_GT(qAlpha(image.pixel(30, 14)), 0x40);
    EXPECT_EQ(qAlpha(image.pixel(22, 14)), 0x40);
}

// The split and trim hints draw only for a marker strictly inside the box; an edge bar is 100 px
// wide even on a narrower box, inside or outside its edge as its kind says.
TEST(Glyphs, HintsNeedTheMarkerInsideAndEdgeBarsKeepTheirWidth) {
    EnsureApp();
    using Hint = void (*)(QPainter&, float, float, float, float, float);
    const struct {
        const char* name;
        Hint paint;
    } hints[] = {{"split", PaintSplitHint},
                 {"trim left", PaintTrimLeftHint},
                 {"trim right", PaintTrimRightHint}};
    auto inked = [](const QImage& image) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) != 0) return true;
        return false;
    };
    for (const auto& h : hints)
        for (float marker : {40.f, 160.f, 10.f, 190.f, 100.f}) {
            QImage image(200, 60, QImage::Format_ARGB32_Premultiplied);
            image.fill(0u);
            {
                QPainter p(&image);
                h.paint(p, 40, 5, 160, 55, marker);
            }
            EXPECT_EQ(inked(image), marker == 100.f) << h.name << " marker " << marker;
        }
    // A 40 px box at x 200 .. 240.
    const struct {
        int kind;
        int inkedX, clearX; // a column the bar covers, one it does not
    } bars[] = {{0, 145, 135}, {1, 295, 305}, {2, 335, 345}, {3, 105, 95}};
    for (const auto& b : bars) {
        QImage image(460, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(0u);
        {
            QPainter p(&image);
            PaintEdgeBar(p, QRectF(200, 0, 40, 40), b.kind, 0xFF00FF00);
        }
        EXPECT_NE(qAlpha(image.pixel(b.inkedX, 20)), 0) << "kind " << b.kind;
        EXPECT_EQ(qAlpha(image.pixel(b.clearX, 20)), 0) << "kind " << b.kind;
    }
}

TEST(TimelineGrid, RoundToGridTable) {
    Grid() = GridSettings{};
    struct Case {
        Ticks spacing;
        int divisions;
        Ticks offset, t, expected;
    };
    const Case cases[] = {
        {10'000'000, 1, 0, 14'000'000, 10'000'000},
        {10'000'000, 1, 0, 15'000'000, 20'000'000}, // halves go up
        {10'000'000, 4, 0, 13'000'000, 12'500'000}, // quarter steps
        {10'000'000, 1, 3'000'000, 14'000'000, 13'000'000},
        {3, 4, 0, 14'000'000, 14'000'000},          // a step of 0 leaves the time alone
        {10'000'000, 0, 0, 14'000'000, 14'000'000}, // and so do 0 divisions
    };
    for (const Case& c : cases) {
        Grid().spacing = c.spacing;
        Grid().divisions = c.divisions;
        Grid().offset = c.offset;
        EXPECT_EQ(RoundToGrid(c.t), c.expected) << c.spacing << "/" << c.divisions;
    }
    Grid() = GridSettings{};
}

// The rows' grid: dashed minor lines first, then the solid major ones, each pass left out when
// its lines would lie closer than 4 px.
TEST_F(TimelineTest, GridLinesOfEachPassAtTheirSpacing) {
    Grid().visible = true;
    Grid().spacing = 10'000'000;
    Grid().divisions = 4;
    const struct {
        Ticks viewEnd;
        int minor, major;
    } cases[] = {
        {SecondsToTicks(10), 40, 10},  // 0.25 s and 1 s are both wider than 4 px
        {SecondsToTicks(100), 0, 100}, // 0.25 s is narrower than 4 px here
    };
    for (const auto& c : cases) {
        SetViewRange(0, c.viewEnd);
        ASSERT_GE(DurationToWidth(SecondsToTicks(1)), 4.0f);
        int minor = 0, major = 0;
        Ticks lastMinor = -1;
        ForEachGridLine(GetViewRange(), [&](bool isMinor, Ticks t) {
            if (isMinor) {
                EXPECT_EQ(major, 0) << "minor lines come first";
                if (lastMinor >= 0) {
                    EXPECT_EQ(t - lastMinor, 2'500'000);
                }
                lastMinor = t;
            }
            ++(isMinor ? minor : major);
            return true;
        });
        EXPECT_EQ(minor, c.minor) << c.viewEnd;
        EXPECT_EQ(major, c.major) << c.viewEnd;
    }
}

TEST_F(TimelineTest, DraggingASectionWithTheMouseMovesItAndUndoes) {
    Section* b = Sec(1, 0);
    TSectionFrame* frame = FrameOf(b);
    ASSERT_TRUE(frame && frame->isVisible());
    // Press in the content (which selects), move 2 s right in steps, release: "Move Sections".
    const QPoint press(frame->width() / 2, frame->height() - 10);
    const int dx = int(std::lround(DurationToWidth(SecondsToTicks(2))));
    QTest::mousePress(frame, Qt::LeftButton, {}, press);
    EXPECT_TRUE(IsSelected(b));
    const std::string before = ProjectToText();
    for (int step = 1; step <= 4; ++step)
        QTest::mouseMove(frame, press + QPoint(dx * step / 4, 0));
    auto* drag = dynamic_cast<DragSections*>(PeekActiveDrag());
    ASSERT_TRUE(drag);
    EXPECT_FALSE(frame->isVisible()); // the ghost stands in for it
    const QPoint release = frame->mapToGlobal(press + QPoint(dx, 0));
    QTest::mouseRelease(drag->Form(), Qt::LeftButton, {}, drag->Form()->mapFromGlobal(release));
    Settle();
    EXPECT_NEAR(double(b->Start() - SecondsToTicks(4)), 0, PixelTicks());
    EXPECT_EQ(b->OwningTrack(), TrackList()[1]);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(TopUndo()->name, L"Move Sections");
    ExpectUndoRedo(before, ProjectToText());
}

// Near the end of the timeline the drags offer only what keeps every section on it: a section
// dragged past the end is not dropped, and an edge dragged out stops at the end. (The view
// nearest the end is the last 24 hours, about 86 s a pixel here.)
TEST_F(TimelineTest, DragsNearTheEndOfTheTimelineKeepSectionsOnIt) {
    Section* a = Sec(0, 0);  // 1 .. 7 s
    Section* a2 = Sec(0, 1); // 12 .. 16 s, source 0 .. 4 s of 6 s
    Section* b = Sec(1, 0);  // 2 .. 6 s
    // Row 0 then ends 1 s before the end of the timeline, B 1000 s before it.
    SelectAlone(a);
    SelectToo(a2);
    ASSERT_TRUE(Edits::MoveSelection(TimelineEnd - SecondsToTicks(17), 0));
    SelectAlone(b);
    ASSERT_TRUE(Edits::MoveSelection(TimelineEnd - SecondsToTicks(1006), 0));
    SetViewRange(TimelineEnd - LongestView, TimelineEnd);
    Settle();
    ASSERT_EQ(GetViewRange().end, TimelineEnd);
    const std::string before = ProjectToText();
    const size_t boxes = boxes_->boxes.size();
    // B dragged 2000 s on would end past the end: it is not dropped, and nothing is said.
    ASSERT_NO_FATAL_FAILURE(
        DragAndRelease<DragSections>(At(1, b->Start()), At(1, b->Start() + SecondsToTicks(2000))));
    Settle();
    EXPECT_EQ(ProjectToText(), before);
    // Dragged 600 s on it goes.
    const Ticks was = b->Start();
    ASSERT_NO_FATAL_FAILURE(
        DragAndRelease<DragSections>(At(1, b->Start()), At(1, b->Start() + SecondsToTicks(600))));
    Settle();
    EXPECT_GT(b->Start(), was + SecondsToTicks(400));
    // A2's right edge dragged far out stops at the end of the timeline (its medium would
    // reach a second past it).
    new DragEdge(At(0, a2->End()), a2, false);
    auto* drag = dynamic_cast<DragEdge*>(PeekActiveDrag());
    ASSERT_TRUE(drag);
    drag->Form()->MoveTo(At(0, a2->End() + SecondsToTicks(1000)));
    drag->Form()->ReleaseAt(At(0, a2->End() + SecondsToTicks(1000)), Qt::LeftButton);
    Settle();
    EXPECT_EQ(a2->End(), TimelineEnd);
    EXPECT_EQ(boxes_->boxes.size(), boxes);
    for (Track* t : TrackList())
        EXPECT_LE(t->GetEnd(), TimelineEnd);
}

// Near 768 h: a section 30 min before the next one, whose track has 10 min of room after its last
// section. Its right edge held out, or its left edge held out past the section before it,
// lengthens it at its end, which fills the gap it is in before it pushes: the end reaches 767:40
// and the next section then ends at 768 h. (The view is the last 24 hours: no view starts later.)
TEST_F(TimelineTest, EdgesNearTheEndTakeTheGapAndTheRoomAfterTheLastSection) {
    if (!testsupport::HaveTool("convert")) GTEST_SKIP() << "ImageMagick is needed";
    const std::string picture = (folder_ / "p.png").string();
    ASSERT_EQ(testsupport::Tool({"convert", "-size", "32x18", "xc:#3060c0", picture}), 0);
    constexpr double H = 3600, M = 60;
    const std::string project = (folder_ / "end.Clipmere").string();
    // P 766:00-766:20; S 766:50-767:00 (its picture's 5:00:00-5:10:00, so either edge may grow);
    // N 767:30-767:50.
    testsupport::WriteProject(project,
                              {{"One",
                                {{"P", "Image", picture, 766 * H, 0, 20 * M},
                                 {"S", "Image", picture, 766 * H + 50 * M, 5 * H, 5 * H + 10 * M},
                                 {"N", "Image", picture, 767 * H + 30 * M, 0, 20 * M}}}},
                              20);
    ASSERT_NO_FATAL_FAILURE(OpenInWindow(project, {1200, 700}));
    const auto at = [](double seconds) { return SecondsToTicks(seconds); };
    Section* p = Sec(0, 0);
    Section* s = Sec(0, 1);
    Section* n = Sec(0, 2);
    ASSERT_EQ(s->End(), at(767 * H));
    SetViewRange(TimelineEnd - LongestView, TimelineEnd);
    Settle();
    ASSERT_EQ(GetViewRange().end, TimelineEnd);
    const std::string before = ProjectToText();
    const auto dragEdge = [&](bool left, Ticks to) {
        new DragEdge(At(0, left ? s->Start() : s->End()), s, left);
        auto* drag = dynamic_cast<DragEdge*>(PeekActiveDrag());
        ASSERT_TRUE(drag);
        drag->Form()->MoveTo(At(0, to));
        drag->Form()->ReleaseAt(At(0, to), Qt::LeftButton);
        Settle();
    };
    // The left edge held at 764:10, before the section before it.
    ASSERT_NO_FATAL_FAILURE(dragEdge(true, at(764 * H + 10 * M)));
    EXPECT_EQ(s->Start(), p->End());
    EXPECT_EQ(s->End(), at(767 * H + 40 * M));
    EXPECT_EQ(n->End(), TimelineEnd);
    PerformUndo();
    EXPECT_EQ(ProjectToText(), before);
    // The right edge: held inside the gap it only lengthens the section; held at 767:58 its end
    // reaches 767:40, and the next section is pushed to end at 768 h.
    ASSERT_NO_FATAL_FAILURE(dragEdge(false, at(767 * H + 20 * M)));
    EXPECT_EQ(s->Start(), at(766 * H + 50 * M));
    EXPECT_NEAR(double(s->End() - at(767 * H + 20 * M)), 0, 2 * PixelTicks());
    EXPECT_EQ(n->Start(), at(767 * H + 30 * M));
    EXPECT_EQ(TopUndo()->name, L"Trim");
    PerformUndo();
    EXPECT_EQ(ProjectToText(), before);
    ASSERT_NO_FATAL_FAILURE(dragEdge(false, at(767 * H + 58 * M)));
    EXPECT_EQ(s->Start(), at(766 * H + 50 * M));
    EXPECT_EQ(s->End(), at(767 * H + 40 * M));
    EXPECT_EQ(n->Start(), s->End());
    EXPECT_EQ(n->End(), TimelineEnd);
    EXPECT_EQ(n->OwningTrack()->GetEnd(), TimelineEnd);
    PerformUndo();
    EXPECT_EQ(ProjectToText(), before);
}

// Two sections dragged together, one of them over the last section of its track, whose space
// after it (3 s to the end of the timeline) is too short for it: the drop takes the gap before
// that section, as near as it lies, and nothing ends past the timeline.
TEST_F(TimelineTest, AGroupDroppedNearTheEndOfTheTimelineTakesTheGapThatHoldsIt) {
    Section* a = Sec(0, 0);  // 1 .. 7 s
    Section* a2 = Sec(0, 1); // 12 .. 16 s
    Section* b = Sec(1, 0);  // 2 .. 6 s
    SelectAlone(a);
    ASSERT_TRUE(Edits::MoveSelection(TimelineEnd - SecondsToTicks(10), 0)); // ends 3 s before
    SelectAlone(a2);
    ASSERT_TRUE(Edits::MoveSelection(TimelineEnd - SecondsToTicks(42), 0)); // 30 .. 26 s before
    SelectAlone(b);
    ASSERT_TRUE(Edits::MoveSelection(TimelineEnd - SecondsToTicks(1008), 0));
    SetViewRange(TimelineEnd - LongestView, TimelineEnd);
    Settle();
    ASSERT_EQ(a->End(), TimelineEnd - SecondsToTicks(3));
    SelectAlone(a2);
    SelectToo(b);
    const std::string before = ProjectToText();
    // A2 is dragged 23 s on, to end where A ends: nearer to the space after A than to A's start.
    ASSERT_NO_FATAL_FAILURE(
        DragAndRelease<DragSections>(At(0, a2->Start()), At(0, a2->Start() + SecondsToTicks(23))));
    Settle();
    EXPECT_EQ(a2->End(), a->Start());
    EXPECT_EQ(a2->OwningTrack(), TrackList()[0]);
    EXPECT_EQ(b->Start(), TimelineEnd - SecondsToTicks(1006 - 17));
    EXPECT_EQ(a->End(), TimelineEnd - SecondsToTicks(3));
    for (Track* t : TrackList())
        EXPECT_LE(t->GetEnd(), TimelineEnd);
    ExpectUndoRedo(before, ProjectToText());
}

TEST_F(TimelineTest, MoveSnapsToTheGridAndCrossesTracks) {
    Grid().snap = true;
    Grid().spacing = 10'000'000;
    Grid().divisions = 1;
    Section* b = Sec(1, 0); // 2 s .. 6 s on row 1
    SelectAlone(b);
    const std::string before = ProjectToText();
    // Grabbed at 2.2 s, released at 8.3 s one row up: lands on the grid line 8 s.
    ASSERT_NO_FATAL_FAILURE(
        DragAndRelease<DragSections>(At(1, SecondsToTicks(2.2)), At(0, SecondsToTicks(8.3))));
    EXPECT_EQ(b->Start(), SecondsToTicks(8));
    EXPECT_EQ(b->OwningTrack(), TrackList()[0]);
    // Into the gap 7..12 s: nothing pushed.
    EXPECT_EQ(Sec(0, 2)->Start(), SecondsToTicks(12));
    ExpectUndoRedo(before, ProjectToText());
}

TEST_F(TimelineTest, MoveIntoAnotherSectionPushesAndUndoTakesThePushBack) {
    Section* b = Sec(1, 0); // 2 .. 6 s
    SelectAlone(b);
    const std::string before = ProjectToText();
    // Onto the middle of A (1 .. 7 s) on row 0: A2 at 12 s and A move right by the overlap.
    ASSERT_NO_FATAL_FAILURE(
        DragAndRelease<DragSections>(At(1, SecondsToTicks(2)), At(0, SecondsToTicks(3))));
    EXPECT_EQ(b->OwningTrack(), TrackList()[0]);
    EXPECT_GT(Sec(0, 2)->Start(), SecondsToTicks(12));
    const std::string after = ProjectToText();
    ExpectUndoRedo(before, after);
}

// One section moved by the mouse: the 5 px snap to a neighbour's edge, and the limits of time
// 0 and of the last track. Each move is undone before the next.
TEST_F(TimelineTest, MovedSectionSnapsWithinFivePixelsAndStaysInTheProject) {
    Section* b = Sec(1, 0); // 2 .. 6 s on row 1; A ends at 7 s on row 0
    SelectAlone(b);
    const std::string before = ProjectToText();
    const QPointF grab = At(1, SecondsToTicks(2));
    const struct {
        const char* name;
        QPointF release;
        int row;
        Ticks start; // -1: anything but A's end
    } cases[] = {
        {"4 px after A's end snaps onto it", At(0, SecondsToTicks(7)) + QPointF(4, 0), 0,
         SecondsToTicks(7)},
        {"6 px after A's end does not snap", At(0, SecondsToTicks(7)) + QPointF(6, 0), 0, -1},
        {"left beyond time 0 stops at 0", At(1, 0) - QPointF(60, 0), 1, 0},
        {"down beyond the last track keeps the last",
         At(1, SecondsToTicks(3)) + QPointF(0, 3 * RowHeight()), 1, SecondsToTicks(3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(DragAndRelease<DragSections>(grab, c.release));
        EXPECT_EQ(b->OwningTrack(), TrackList()[size_t(c.row)]);
        if (c.start < 0) {
            EXPECT_GT(b->Start(), SecondsToTicks(7) + Ticks(5 * PixelTicks()));
        } else if (c.start == SecondsToTicks(3)) { // where the pointer went: within a pixel
            EXPECT_NEAR(double(b->Start()), double(c.start), PixelTicks());
        } else {
            EXPECT_EQ(b->Start(), c.start);
        }
        ASSERT_TRUE(CanUndo());
        PerformUndo();
        EXPECT_EQ(ProjectToText(), before);
    }
}

// Two sections moved together: with the grid on, the earliest start lands on a grid line; onto a
// track with no gap for them near the pointer the drop is refused and nothing changes.
TEST_F(TimelineTest, GroupMoveSnapsToTheGridOrIsRefused) {
    Section* a = Sec(0, 0); // 1 .. 7 s
    Section* b = Sec(1, 0); // 2 .. 6 s
    SelectAlone(a);
    ASSERT_TRUE(Edits::MoveSelectionBy(-SecondsToTicks(0.7))); // A at 0.3 s
    SelectAlone(a);
    SelectToo(b);
    Grid().snap = true;
    Grid().spacing = 10'000'000;
    Grid().divisions = 1;
    Grid().offset = 0;
    const std::string before = ProjectToText();
    // Grabbed at 2.2 s, released at 4.9 s: the earliest start goes to 3.0 s.
    ASSERT_NO_FATAL_FAILURE(
        DragAndRelease<DragSections>(At(0, SecondsToTicks(2.2)), At(0, SecondsToTicks(4.9))));
    EXPECT_EQ(a->Start(), SecondsToTicks(3));
    EXPECT_EQ(b->Start(), SecondsToTicks(4.7));
    PerformUndo();
    ASSERT_EQ(ProjectToText(), before);
    // A and A2 one row down, onto B: no gap of A's length lies near, so the ghosts are red and
    // the release only ends the drag.
    Grid().snap = false;
    SelectAlone(a);
    SelectToo(Sec(0, 1));
    const std::string two = ProjectToText();
    new DragSections(At(0, SecondsToTicks(3)));
    auto* drag = dynamic_cast<DragSections*>(PeekActiveDrag());
    ASSERT_TRUE(drag);
    const QPointF onB = At(1, SecondsToTicks(3));
    drag->Form()->MoveTo(onB);
    drag->Compute(nullptr);
    EXPECT_FALSE(drag->HitTest(onB));
    drag->Form()->ReleaseAt(onB, Qt::LeftButton);
    EXPECT_EQ(ProjectToText(), two);
    EXPECT_EQ(a->OwningTrack(), TrackList()[0]);
}

TEST_F(TimelineTest, EscapeCancelsADragWithNothingChanged) {
    Section* b = Sec(1, 0);
    SelectAlone(b);
    const std::string before = ProjectToText();
    new DragSections(At(1, SecondsToTicks(2)));
    auto* drag = dynamic_cast<DragSections*>(PeekActiveDrag());
    drag->Form()->MoveTo(At(0, SecondsToTicks(9)));
    QTest::keyClick(drag->Form(), Qt::Key_Escape);
    EXPECT_FALSE(drag->Active());
    EXPECT_EQ(GetActiveDrag(), nullptr);
    EXPECT_EQ(ProjectToText(), before);
    EXPECT_EQ(b->Start(), SecondsToTicks(2));
    // A release with the wrong button cancels too.
    new DragSections(At(1, SecondsToTicks(2)));
    drag = dynamic_cast<DragSections*>(PeekActiveDrag());
    drag->Form()->MoveTo(At(1, SecondsToTicks(9)));
    drag->Form()->ReleaseAt(At(1, SecondsToTicks(9)), Qt::RightButton);
    EXPECT_EQ(ProjectToText(), before);
}

// A drag held past the right edge of the track area scrolls the view while it is held there,
// and stops scrolling when it ends (the auto-scroll timer runs for drags only).
TEST_F(TimelineTest, ADragHeldPastTheRightEdgeScrollsTheView) {
    SetViewRange(0, SecondsToTicks(4));
    MainForm->UpdateStatus();
    Settle();
    const Ticks start = GetViewRange().start;
    const QPointF beyond(TrackAreaRect(true).right() + 30, At(1, SecondsToTicks(2)).y());
    // Begun from the event loop, as a press begins it.
    QMetaObject::invokeMethod(
        MainForm,
        [beyond] {
            new DragSections(At(1, SecondsToTicks(2)));
            if (auto* drag = dynamic_cast<DragSections*>(PeekActiveDrag()))
                drag->Form()->MoveTo(beyond);
        },
        Qt::QueuedConnection);
    EXPECT_TRUE(QTest::qWaitFor([&] { return GetViewRange().start > start; }, 5000))
        << "the view did not scroll";
    auto* drag = dynamic_cast<DragSections*>(PeekActiveDrag());
    ASSERT_TRUE(drag);
    QTest::keyClick(drag->Form(), Qt::Key_Escape);
    EXPECT_EQ(GetActiveDrag(), nullptr);
    QTest::qWait(300);
    const Ticks after = GetViewRange().start;
    QTest::qWait(600);
    EXPECT_EQ(GetViewRange().start, after) << "it scrolls on after the drag";
}

// A drag with chosen flags that counts its drops and ends.
class ProbeDrag : public DragOverlay {
public:
    ProbeDrag(int flags, QPointF grab, QSize popup, int* drops, int* ends)
        : flags_(flags), drops_(drops), ends_(ends) {
        grabX = float(grab.x());
        grabY = float(grab.y());
        form_->resize(popup);
        form_->ShowAtDrag();
    }
    [[nodiscard]] int Flags() const override { return flags_; }
    void Drop(QPointF) override {
        ++*drops_;
        End();
    }
    void End() override {
        ++*ends_;
        DragOverlay::End();
    }

private:
    int flags_;
    int *drops_, *ends_;
};

TEST_F(TimelineTest, DragFrameworkScrollZonesClampingAndEnds) {
    form_->show();
    Settle();
    const QRectF b = TrackAreaRect(false);
    const double midY = b.center().y();
    int drops = 0, ends = 0;
    // The horizontal zones lie 20 px inside the bounds; the vertical ones outside them.
    new ProbeDrag(FollowX | FollowY, b.center(), QSize(10, 10), &drops, &ends);
    auto* drag = dynamic_cast<ProbeDrag*>(PeekActiveDrag());
    ASSERT_TRUE(drag);
    const struct {
        QPointF at;
        int request;
    } zones[] = {
        {{b.right() - 19, midY}, ScrollRight},
        {{b.right() - 21, midY}, 0},
        {{b.left() + 19, midY}, ScrollLeft},
        {{b.left() + 21, midY}, 0},
        {{b.center().x(), b.top() - 1}, ScrollUp},
        {{b.center().x(), b.top() + 1}, 0},
        {{b.center().x(), b.bottom() + 1}, ScrollDown},
        {{b.right() - 5, b.bottom() + 3}, ScrollRight | ScrollDown},
    };
    for (const auto& z : zones) {
        drag->Form()->MoveTo(z.at);
        EXPECT_EQ(drag->GetScrollRequest(), z.request) << z.at.x() << "," << z.at.y();
    }
    // Outside the bounds the cursor forbids, yet a release with the drop button still drops.
    const QPointF outside(b.center().x(), b.bottom() + 40);
    drag->Form()->MoveTo(outside);
    EXPECT_FALSE(drag->HitTest(outside));
    EXPECT_EQ(drag->Form()->cursor().shape(), Qt::ForbiddenCursor);
    drag->Form()->ReleaseAt(outside, Qt::LeftButton);
    EXPECT_EQ(drops, 1);
    // The ended drag stays the active one until GetActiveDrag frees it.
    EXPECT_EQ(PeekActiveDrag(), drag);
    EXPECT_FALSE(drag->Active());
    EXPECT_EQ(GetActiveDrag(), nullptr);

    // A clamped popup wider than the bounds sits with its right edge on the bounds' right.
    const QSize wide(int(b.width()) + 60, 20);
    new ProbeDrag(FollowX | MovePopup | ClampPopup, b.topLeft(), wide, &drops, &ends);
    drag = dynamic_cast<ProbeDrag*>(PeekActiveDrag());
    drag->Form()->MoveTo(b.topLeft() + QPointF(30, 0));
    EXPECT_EQ(drag->Form()->ScreenRect().right(), std::trunc(b.right()));
    // Another button's release only ends; a new drag destroys the old without dropping it.
    drag->Form()->ReleaseAt(b.center(), Qt::RightButton);
    EXPECT_EQ(drops, 1);
    new ProbeDrag(FollowX, b.center(), QSize(10, 10), &drops, &ends);
    new ProbeDrag(FollowX, b.center(), QSize(10, 10), &drops, &ends);
    EXPECT_EQ(drops, 1);
    PeekActiveDrag()->End();
    EXPECT_EQ(GetActiveDrag(), nullptr);
}

TEST_F(TimelineTest, TrimmingEdgesIsOneUndoStep) {
    Section* a = Sec(0, 0); // 1 .. 7 s, source 0 .. 6 s
    const std::string before = ProjectToText();
    new DragEdge(At(0, a->Start()), a, true);
    auto* drag = dynamic_cast<DragEdge*>(PeekActiveDrag());
    ASSERT_TRUE(drag);
    const QPointF target = At(0, SecondsToTicks(2));
    drag->Form()->MoveTo(target);
    drag->Form()->ReleaseAt(target, Qt::LeftButton);
    EXPECT_NEAR(double(a->From() - SecondsToTicks(1)), 0, 2 * PixelTicks());
    EXPECT_EQ(a->Start() - a->From(), SecondsToTicks(1));
    EXPECT_EQ(a->To(), SecondsToTicks(6));
    EXPECT_EQ(TopUndo()->name, L"Trim");
    ExpectUndoRedo(before, ProjectToText());

    // The right edge past the media end stops at the end; onto the start warns and keeps all.
    const std::string trimmed = ProjectToText();
    new DragEdge(At(0, a->End()), a, false);
    drag = dynamic_cast<DragEdge*>(PeekActiveDrag());
    drag->Form()->MoveTo(At(0, a->Start() - SecondsToTicks(1)));
    drag->Form()->ReleaseAt(At(0, a->Start() - SecondsToTicks(1)), Qt::LeftButton);
    ASSERT_FALSE(boxes_->boxes.empty());
    EXPECT_EQ(boxes_->boxes.back().text,
              L"The trimmed section has zero length.  A section cannot be trimmed to nothing.");
    EXPECT_EQ(ProjectToText(), trimmed);
}

// With the screen over the tracks, a dragged edge's frame shows in the popup, whose point is
// on the dragged edge (not the pointer: past the media's end the edge stays) below the part
// the edge keeps; the end of the drag hides it.
TEST_F(TimelineTest, TrimPreviewPointsAtTheDraggedEdge) {
    ASSERT_NE(VideoForm(), nullptr);
    ASSERT_EQ(VideoForm()->Mode(), ScreenIntegrated);
    Section* a = Sec(0, 0); // 1 .. 7 s, source 0 .. 6 s
    QImage frame(64, 36, QImage::Format_ARGB32_Premultiplied);
    frame.fill(0xFF2080C0);
    for (bool left : {true, false}) {
        new DragEdge(At(0, left ? a->Start() : a->End()), a, left);
        auto* drag = dynamic_cast<DragEdge*>(PeekActiveDrag());
        ASSERT_TRUE(drag);
        // Left: to 3 s; right: far past the media's end, where the edge stops at 7 s.
        const QPointF to = At(0, SecondsToTicks(left ? 3 : 12));
        drag->Form()->MoveTo(to);
        drag->TrackEdge(nullptr);
        UserInterface().ShowTrimPreview(&frame, drag, left);
        ASSERT_NE(TrimPreviewForm(), nullptr);
        EXPECT_TRUE(TrimPreviewForm()->isVisible());
        EXPECT_EQ(TrimPreviewForm()->Image().pixel(0, 0), 0xFF2080C0u);
        const QRect popup(TrimPreviewForm()->mapToGlobal(QPoint(0, 0)), TrimPreviewForm()->size());
        // The frame 180 px high inside the callout (5 px each side), which leaves 5 px each
        // side for its shadow.
        EXPECT_EQ(popup.width(), 5 + 5 + 64 * 180 / 36 + 5 + 5);
        const double edgeX = left ? drag->keptOnScreen.left() : drag->keptOnScreen.right();
        EXPECT_EQ(popup.left() + popup.width() / 2, int(std::trunc(edgeX))) << left;
        EXPECT_EQ(popup.top(), int(std::trunc(drag->keptOnScreen.bottom()))) << left;
        EXPECT_NEAR(edgeX, At(0, SecondsToTicks(left ? 3 : 7)).x(), 2) << left;
        if (left) {
            // The callout as the window shows it: beside its point what lies below shows
            // through unchanged (no band of another colour); its shadow falls right and down,
            // 60 % black at most; the point itself is the callout's.
            QWidget* window = TrimPreviewForm()->parentWidget();
            const QRect inWindow = TrimPreviewForm()->geometry();
            const QImage shown = window->grab(inWindow).toImage();
            TrimPreviewForm()->hide();
            const QImage below = window->grab(inWindow).toImage();
            TrimPreviewForm()->show();
            const QImage own = TrimPreviewForm()->grab().toImage();
            const int w = inWindow.width(), h = inWindow.height(), mid = w / 2;
            for (const QPoint p : {QPoint(mid - 14, 3), QPoint(mid + 14, 3), QPoint(0, h / 2),
                                   QPoint(mid - 12, 10), QPoint(mid + 12, 10)}) {
                EXPECT_EQ(shown.pixel(p), below.pixel(p)) << p.x() << "," << p.y();
                EXPECT_EQ(qAlpha(own.pixel(p)), 0) << p.x() << "," << p.y();
            }
            EXPECT_EQ(own.pixelColor(mid, 8), QColor(40, 40, 40));
            for (const QPoint p : {QPoint(w - 4, h / 2), QPoint(mid, h - 4)}) {
                const int alpha = qAlpha(own.pixel(p));
                EXPECT_GT(alpha, 60) << "shadow at " << p.x() << "," << p.y();
                EXPECT_LE(alpha, 154) << "shadow at " << p.x() << "," << p.y();
                EXPECT_EQ(qRed(own.pixel(p)) + qGreen(own.pixel(p)) + qBlue(own.pixel(p)), 0);
            }
            EXPECT_LT(qAlpha(own.pixel(3, h / 2)), qAlpha(own.pixel(w - 4, h / 2)) / 2)
                << "the shadow falls to the right";
        }
        drag->Form()->ReleaseAt(At(0, left ? a->Start() : a->End()), Qt::LeftButton);
        UserInterface().ShowTrimPreview(nullptr, nullptr, left);
        EXPECT_FALSE(TrimPreviewForm()->isVisible());
    }
}

// A move that pushes sections lying wholly left of the view marks each of them at the view's
// left edge (the ghost lies over the marks, so a mark shows as a stronger cover there).
TEST_F(TimelineTest, PushMarksOfSectionsLeftOfTheViewStandAtItsLeftEdge) {
    Section* a2 = Sec(0, 1); // 12 .. 16 s; A lies at 1 .. 7 s
    SetViewRange(SecondsToTicks(8), SecondsToTicks(20));
    Settle();
    TSectionFrame* frame = FrameOf(a2);
    ASSERT_TRUE(frame && frame->isVisible());
    // Grabbed near its end and pulled 6 s left: 6 .. 10 s, over A's last second.
    const QPoint press(frame->width() - 10, frame->height() - 10);
    const int dx = int(std::lround(DurationToWidth(SecondsToTicks(6))));
    QTest::mousePress(frame, Qt::LeftButton, {}, press);
    QTest::mouseMove(frame, press - QPoint(dx / 4, 0));
    auto* drag = dynamic_cast<DragSections*>(PeekActiveDrag());
    ASSERT_TRUE(drag);
    drag->Form()->MoveTo(frame->mapToGlobal(QPointF(press - QPoint(dx, 0))));
    const QImage popup = PopupPicture(*drag);
    // In popup coordinates (the track area's): the mark's arrow spans 1 .. 0.75 h + 1 right of
    // the view's left edge, halfway down A's row; the ghost covers it and more.
    const QRectF row = SectionScreenRect(0, 0, SecondsToTicks(1), false);
    const int y = int(row.top() + std::trunc(row.height()) / 2);
    const int arrow = int(HeaderWidth() + row.height() * 0.75 * 0.5);
    const int ghostOnly = int(HeaderWidth() + row.height() * 0.75 + 20);
    EXPECT_GT(qAlpha(popup.pixel(arrow, y)), qAlpha(popup.pixel(ghostOnly, y)) + 30)
        << "a mark over the ghost at the left edge";
    EXPECT_GT(qRed(popup.pixel(arrow, y)), qGreen(popup.pixel(arrow, y)));
    drag->Form()->Cancel();
    QTest::mouseRelease(frame, Qt::LeftButton, {}, press - QPoint(dx, 0));
}

// A left edge trimmed while its start has gone out of view to the left: the crossed box
// starts where the removed part starts, so its lines come in from beyond the view's edge and
// cross each other inside it (a box cut at the edge would start its lines in the corners).
TEST_F(TimelineTest, TrimCrossOfAPartReachingLeftOfTheViewComesInFromBeyondIt) {
    Section* a = Sec(0, 0); // 1 .. 7 s
    TSectionFrame* frame = FrameOf(a);
    ASSERT_TRUE(frame && frame->isVisible());
    const QPoint grip(1, frame->height() / 2);
    QTest::mousePress(frame, Qt::LeftButton, {}, grip);
    auto* drag = dynamic_cast<DragEdge*>(PeekActiveDrag());
    ASSERT_TRUE(drag);
    // The view moves on (as it scrolls while the pointer is held past an edge): 1 s leaves it.
    SetViewRange(SecondsToTicks(3), SecondsToTicks(20));
    Settle();
    // Removed: 1 .. 5 s, that is from -2 s to +2 s of view around its left edge.
    drag->Form()->MoveTo(At(0, SecondsToTicks(5)));
    const QImage popup = PopupPicture(*drag);
    const QRectF kept =
        drag->keptOnScreen.translated(-drag->Form()->ScreenLeft(), -drag->Form()->ScreenTop());
    const int top = int(kept.top()), middle = int(kept.center().y());
    EXPECT_GT(qAlpha(popup.pixel(1, middle)), 200) << "the lines cross at the view's edge";
    EXPECT_LT(qAlpha(popup.pixel(2, top + 2)), 150) << "no line from the cut corner";
    drag->Form()->Cancel();
    QTest::mouseRelease(frame, Qt::LeftButton, {}, grip);
    EXPECT_EQ(a->Start(), SecondsToTicks(1)) << "a cancelled trim changes nothing";
}

// The title bar's parts in their places, found with the pointer: the continuation mark at the
// very left (inside the 1 px margin, 10 px wide), the three buttons from its end, the delete
// button at the right end; a click on the mark centres the view on the section's start, a
// click on the margin beside it is a press on the title bar.
TEST_F(TimelineTest, TitleBarPartsStandWhereThePointerFindsThem) {
    form_->show();
    SetViewRange(SecondsToTicks(3), SecondsToTicks(20)); // A (1 .. 7 s) goes on left of it
    Settle();
    TSectionFrame* frame = FrameOf(Sec(0, 0));
    ASSERT_TRUE(frame && frame->isVisible());
    const int w = frame->width();
    const int y = TSectionFrame::kHeaderHeight / 2;
    struct Case {
        int x;
        bool button;
    } cases[] = {{0, false},  {10, false},     {11, true},     {70, true},
                 {71, false}, {w - 18, false}, {w - 17, true}, {w - 5, true}};
    for (const Case& c : cases) {
        // The pointer resting over the title bar, no button held.
        const QPointF at(c.x, y);
        QMouseEvent move(QEvent::MouseMove, at, frame->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(frame, &move);
        EXPECT_EQ(frame->cursor().shape() == Qt::PointingHandCursor, c.button) << "x " << c.x;
    }
    // The margin left of the mark: a press on the title bar (it selects), the view stays.
    const ViewRange before = GetViewRange();
    QTest::mouseClick(frame, Qt::LeftButton, {}, QPoint(0, y));
    Settle();
    EXPECT_EQ(GetViewRange().start, before.start);
    EXPECT_TRUE(IsSelected(Sec(0, 0)));
    // The mark: the view keeps its length and centres on the section's start (as far as 0).
    QTest::mouseClick(frame, Qt::LeftButton, {}, QPoint(5, y));
    Settle();
    EXPECT_EQ(GetViewRange().end - GetViewRange().start, before.end - before.start);
    EXPECT_LT(GetViewRange().start, SecondsToTicks(1));
}

// Effect names longer than the strip run to its end and are cut there, not shortened.
TEST_F(TimelineTest, LongEffectNamesAreCutAtTheStripsEnd) {
    Section* b = Sec(1, 0); // 2 .. 6 s
    auto* list = dynamic_cast<Fx::EffectList*>(b->Effects());
    ASSERT_TRUE(list);
    QStringList names;
    for (int i = 0; i < 12; ++i) {
        list->Append(CreateAudioEffect(L"Volume", 0, 4));
        names << QStringLiteral("Volume");
    }
    const int detail = SectionDetail;
    SectionDetail = 0; // a plain grey content under the strip
    b->Invalidate(true);
    Settle();
    TSectionFrame* frame = FrameOf(b);
    ASSERT_TRUE(frame && frame->isVisible());
    const QImage shown = frame->grab().toImage().convertToFormat(QImage::Format_RGB32);
    SectionDetail = detail;
    const RectF c = frame->ContentRect();
    const QRect strip(int(c.left), int(c.bottom) - 20, int(c.Width()), 15);
    // The same strip drawn with the whole text: equal pixel for pixel (between the trim grips
    // at its sides).
    QImage expected = shown.copy(strip);
    expected.fill(shown.pixel(strip.left() + 10, strip.top()));
    QPainter p(&expected);
    QFont f = frame->font();
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(QColor(255, 255, 0));
    const QString text = names.join(QStringLiteral(", "));
    ASSERT_GT(QFontMetrics(f).horizontalAdvance(text), strip.width()) << "longer than the strip";
    p.drawText(QRectF(0, 0, strip.width(), strip.height()).adjusted(4, 0, -4, 0),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    p.end();
    const QRect inside(4, 0, strip.width() - 8, strip.height());
    EXPECT_EQ(shown.copy(strip).copy(inside), expected.copy(inside));
}

TEST_F(TimelineTest, FadePointAddedByClickAndUndone) {
    Section* a = Sec(0, 0);
    TSectionFrame* frame = ShowFadeOfA();
    ASSERT_EQ(frame->ShownParameter(), &a->Fade());
    const size_t points = a->Fade().Points().size();
    const std::string before = ProjectToText();
    const QPoint click = OnGraph(frame, 0.5, 30);
    ClickGraph(frame, click);
    EXPECT_EQ(a->Fade().Points().size(), points + 1);
    EXPECT_EQ(TopUndo()->name, L"Add Point");
    // The point's handle shows the cross cursor under the pointer; the graph beside it does not.
    QTest::mouseMove(frame, click);
    EXPECT_EQ(frame->cursor().shape(), Qt::CrossCursor);
    QTest::mouseMove(frame, click + QPoint(30, 0));
    EXPECT_EQ(frame->cursor().shape(), Qt::ArrowCursor);
    const std::string after = ProjectToText();
    ExpectUndoRedo(before, after);
    // Dragging it: one "Move Point"; with Ctrl only the value changes.
    frame->SelectGraph();
    QTest::mousePress(frame, Qt::LeftButton, {}, click);
    QTest::mouseMove(frame, click + QPoint(40, 20));
    { // The value callout points with its tip at the dragged point, where it is drawn.
        TPopupCoordinateForm* callout = CoordinateForm();
        ASSERT_TRUE(callout);
        EXPECT_TRUE(callout->PanelShown());
        const TPointHandle* dragged = frame->CurrentPoint();
        const RectF c = frame->ContentRect();
        ASSERT_TRUE(dragged);
        const QPoint point = MainForm->mapFromGlobal(
            frame->mapToGlobal(QPointF(c.left + dragged->x, c.top + dragged->y)).toPoint());
        EXPECT_EQ(callout->pos() + QPoint(callout->width() / 2, callout->Panel->y()), point);
    }
    QTest::mouseRelease(frame, Qt::LeftButton, {}, click + QPoint(40, 20));
    EXPECT_EQ(TopUndo()->name, L"Move Point");
    EXPECT_EQ(a->Fade().Points().size(), points + 1);
    PerformUndo();
    EXPECT_EQ(ProjectToText(), after);
    frame->SelectGraph();
    ASSERT_FALSE(frame->Handles().empty());
    TPointHandle& handle = *frame->Handles().back();
    Param::Value* v = handle.GetValue();
    const double time = v->time, value = v->value;
    double x = handle.x + 40, y = handle.y + 20;
    frame->PointTrack(handle, x, y, Qt::ControlModifier,
                      frame->mapToGlobal(QPointF(handle.x, handle.y + 25)));
    frame->PointChanged(handle);
    EXPECT_EQ(v->time, time);
    EXPECT_NE(v->value, value);
    PerformUndo();
    EXPECT_EQ(ProjectToText(), after);
}

// The section's pop-up holds its items in their order, with no separators between them.
TEST_F(TimelineTest, SectionMenuHoldsItsItemsInOrder) {
    QMenu* menu = TSectionFrame::SectionMenu();
    ASSERT_TRUE(menu);
    QStringList items;
    for (QAction* a : menu->actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
    EXPECT_EQ(items, QStringList({"SectionSettings", "SectionEffects", "ActionPlayFromHere",
                                  "ActionMute", "ActionMove", "ActionCopy", "ActionCut",
                                  "ActionMoveMarkerHere", "SectionDelete"}));
    EXPECT_EQ(menu->actions().front()->text(), QStringLiteral("Settings..."));
    EXPECT_EQ(menu->actions().back()->text(), QStringLiteral("Delete"));
}

// The track header's pop-up holds its items in their order, with no separators between them.
TEST_F(TimelineTest, TrackMenuHoldsItsItemsInOrder) {
    QMenu* menu = TTrackFrame::MenuTrack();
    ASSERT_TRUE(menu);
    QStringList items;
    for (QAction* a : menu->actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
    EXPECT_EQ(items,
              QStringList({"ActionOptionsTrack", "ActionPlayFromHere", "ActionPasteHere",
                           "ActionTrackAddFileHere", "ActionMoveMarkerHere", "ActionTrackAdd",
                           "ActionTrackUp", "ActionTrackDown", "ActionSelectAllMarkerRightTrack",
                           "ActionSelectAllInTrack", "ActionTrackDelete"}));
}

TEST_F(TimelineTest, PointEditorAppliesInsideTheLimitsAndDeletes) {
    Section* a = Sec(0, 0);
    TSectionFrame* frame = ShowFadeOfA();
    ClickGraph(frame, OnGraph(frame, 0.5, 30));
    ClickGraph(frame, OnGraph(frame, 0.75, 20));
    const std::string added = ProjectToText();
    // The first added point lies between the fade's first point and the second added one.
    auto middle = [&]() -> TPointHandle* {
        frame->SelectGraph();
        const auto& points = a->Fade().Points();
        for (const auto& h : frame->Handles())
            if (h->GetValue() && h->GetValue() != &points.front() &&
                h->GetValue() != &points.back())
                return h.get();
        return nullptr;
    };
    ASSERT_NE(middle(), nullptr);
    const double before = middle()->GetValue()->time;
    ASSERT_GT(before, 1.0);
    ASSERT_LT(before, 5.0);

    { // The callout shows the point: its value, time from From, shape and anchor.
        TGraphPointEditForm form(frame);
        frame->FillPointEditor(form, *middle());
        EXPECT_EQ(form.Time->text().toStdWString(), TimeToText(before, -3, 0));
        EXPECT_TRUE(form.YLabel->text().endsWith(QLatin1Char(':')));
        const Param::Value& v = *middle()->GetValue();
        EXPECT_EQ(form.Line->isChecked(), v.curve == Param::CurveLine);
        EXPECT_EQ(form.Curve->isChecked(), v.curve == Param::CurvePoint);
        EXPECT_EQ(form.Anchor->currentIndex(), v.anchor);
        EXPECT_NEAR(form.Y->value(), v.value, 0.5); // shown with the parameter's digits
    }
    struct Case {
        const char* time;
        int result;
        bool applies;
        bool reports;
    } cases[] = {
        {"0:02.500", TGraphPointEditForm::kResultApply, true, false},
        {"0", TGraphPointEditForm::kResultApply, false, false},  // on the first point
        {"5", TGraphPointEditForm::kResultApply, false, false},  // past the next point
        {"7", TGraphPointEditForm::kResultApply, false, false},  // beyond the media
        {"-1", TGraphPointEditForm::kResultApply, false, true},  // no negative times
        {"two", TGraphPointEditForm::kResultApply, false, true}, // does not parse
        {"2.5", 0, false, false},                                // closed otherwise
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        boxes_->boxes.clear();
        TPointHandle* h = middle();
        ASSERT_NE(h, nullptr);
        TGraphPointEditForm form(frame);
        frame->FillPointEditor(form, *h);
        form.Time->setText(QString::fromLatin1(c.time));
        form.Y->setValue(form.Y->minimum() + 0.25 * (form.Y->maximum() - form.Y->minimum()));
        form.Line->setChecked(true);
        form.Anchor->setCurrentIndex(2);
        const double value = form.Y->value();
        frame->ApplyPointEditor(form, *h, c.result);
        EXPECT_EQ(!boxes_->boxes.empty(), c.reports)
            << (boxes_->boxes.empty() ? std::string() : Text::ToUtf8(boxes_->boxes[0].text));
        if (!c.applies) {
            EXPECT_EQ(ProjectToText(), added);
            continue;
        }
        const Param::Value* v = h->GetValue();
        ASSERT_NE(v, nullptr);
        EXPECT_NEAR(v->time, 2.5, 1e-9);
        EXPECT_DOUBLE_EQ(v->value, value);
        EXPECT_EQ(v->curve, Param::CurveLine);
        EXPECT_EQ(v->anchor, 2);
        EXPECT_EQ(TopUndo()->name, L"Move Point");
        PerformUndo();
        EXPECT_EQ(ProjectToText(), added);
    }
    { // Closed as it showed the point (Esc and a click outside close it as OK): the point keeps
      // its own time and value, which the callout shows rounded, and nothing is recorded.
        TPointHandle* h = middle();
        ASSERT_NE(h, nullptr);
        const size_t records = Model().undoList.size();
        TGraphPointEditForm form(frame);
        frame->FillPointEditor(form, *h);
        frame->ApplyPointEditor(form, *h, TGraphPointEditForm::kResultApply);
        EXPECT_EQ(ProjectToText(), added);
        EXPECT_EQ(Model().undoList.size(), records);
        // Only the anchor changed: the time and value stay exactly as they were.
        const Param::Value was = *h->GetValue();
        frame->FillPointEditor(form, *h);
        form.Anchor->setCurrentIndex(was.anchor == 2 ? 1 : 2);
        frame->ApplyPointEditor(form, *h, TGraphPointEditForm::kResultApply);
        ASSERT_NE(h->GetValue(), nullptr);
        EXPECT_EQ(h->GetValue()->time, was.time);
        EXPECT_EQ(h->GetValue()->value, was.value);
        EXPECT_EQ(Model().undoList.size(), records + 1);
        PerformUndo();
        EXPECT_EQ(ProjectToText(), added);
    }
    // Delete removes the point as one step; the last point of a graph stays.
    const size_t count = a->Fade().Points().size();
    {
        TGraphPointEditForm form(frame);
        frame->ApplyPointEditor(form, *middle(), TGraphPointEditForm::kResultDelete);
    }
    EXPECT_EQ(a->Fade().Points().size(), count - 1);
    EXPECT_EQ(TopUndo()->name, L"Delete Point");
    PerformUndo();
    EXPECT_EQ(ProjectToText(), added);
}

TEST_F(TimelineTest, RightPressOnAPointOpensTheCalloutUnderIt) {
    Section* a = Sec(0, 0);
    TSectionFrame* frame = ShowFadeOfA();
    const QPoint click = OnGraph(frame, 0.5, 30);
    ClickGraph(frame, click);
    frame->SelectGraph();
    TPointHandle* h = nullptr;
    for (const auto& handle : frame->Handles())
        if (std::abs(handle->x - click.x()) < 3) h = handle.get();
    ASSERT_NE(h, nullptr);
    const QPoint handleScreen =
        frame->mapToGlobal(QPoint(int(h->x), int(h->y) + TSectionFrame::kHeaderHeight));
    QRect seen;
    bool found = false;
    QTimer::singleShot(0, [&] {
        auto* form = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!form) form = frame->findChild<TGraphPointEditForm*>();
        ASSERT_NE(form, nullptr);
        auto* callout = dynamic_cast<TGraphPointEditForm*>(form);
        ASSERT_NE(callout, nullptr);
        found = true;
        seen = callout->geometry();
        callout->Time->setText(QStringLiteral("2"));    // the point was added at 3 s
        QTest::keyClick(callout->Time, Qt::Key_Escape); // Escape closes it as OK
    });
    const QPoint onHandle(int(h->x), int(h->y) + TSectionFrame::kHeaderHeight);
    QTest::mousePress(frame, Qt::RightButton, {}, onHandle);
    // The callout has closed: the user lets the button go.
    QTest::mouseRelease(frame, Qt::RightButton, {}, onHandle);
    ASSERT_TRUE(found);
    EXPECT_NEAR(seen.center().x(), handleScreen.x(), 2);
    EXPECT_GE(seen.top(), handleScreen.y());
    EXPECT_EQ(TopUndo()->name, L"Move Point");
    frame->SelectGraph();
    bool moved = false;
    for (const Param::Value& v : a->Fade().Points())
        moved = moved || std::abs(v.time - 2.0) < 1e-9;
    EXPECT_TRUE(moved);
}

TEST_F(TimelineTest, RubberBandSelects) {
    {
        Edits::Hold hold;
        SelectOnly(nullptr);
    }
    const QPointF from = At(0, SecondsToTicks(0.5)) - QPointF(0, 10);
    const QPointF to = At(1, SecondsToTicks(3)) + QPointF(0, 10);
    new DragBorder(from);
    auto* drag = dynamic_cast<DragBorder*>(PeekActiveDrag());
    drag->Form()->MoveTo(to);
    // The left button cancels.
    drag->Form()->ReleaseAt(to, Qt::LeftButton);
    EXPECT_TRUE(SelectionList().empty());
    new DragBorder(from);
    drag = dynamic_cast<DragBorder*>(PeekActiveDrag());
    drag->Form()->MoveTo(to);
    drag->Form()->ReleaseAt(to, Qt::RightButton);
    EXPECT_EQ(SelectionList(), (SectionList{Sec(0, 0), Sec(1, 0)}));
    // A band inside the header column selects nothing.
    const QRectF area = TrackAreaRect(false);
    new DragBorder(QPointF(area.left() + 5, from.y()));
    drag = dynamic_cast<DragBorder*>(PeekActiveDrag());
    drag->Form()->ReleaseAt(QPointF(area.left() + 50, to.y()), Qt::RightButton);
    EXPECT_TRUE(SelectionList().empty());
}

TEST_F(TimelineTest, TrackCommandsAndTheirUndo) {
    const std::string before = ProjectToText();
    SetSelectedTrack(TrackList()[0]);
    form_->Action(QStringLiteral("ActionTrackAdd"))->trigger();
    ASSERT_EQ(TrackList().size(), 3u);
    Track* added = TrackList()[1];
    EXPECT_EQ(SelectedTrack(), added);
    EXPECT_EQ(TopUndo()->name, L"New Track");
    PerformUndo();
    EXPECT_EQ(TrackList().size(), 2u);
    EXPECT_EQ(SelectedTrack(), TrackList()[0]);
    PerformRedo();
    ASSERT_EQ(TrackList().size(), 3u);
    EXPECT_EQ(TrackList()[1], added);
    PerformUndo();
    EXPECT_EQ(ProjectToText(), before);

    // Move down, then back up; row 0 up and the last row down record nothing.
    SetSelectedTrack(TrackList()[0]);
    form_->UpdateCommandStates();
    Track* one = TrackList()[0];
    const Undo* top = TopUndo();
    form_->Action(QStringLiteral("ActionTrackUp"))->trigger();
    EXPECT_EQ(TopUndo(), top);
    form_->Action(QStringLiteral("ActionTrackDown"))->trigger();
    form_->UpdateCommandStates();
    EXPECT_EQ(TrackList()[1], one);
    EXPECT_EQ(TopUndo()->name, L"Move Track \"One\"");
    EXPECT_EQ(int(one->top), TrackHeight);
    PerformUndo();
    EXPECT_EQ(TrackList()[0], one);
}

TEST_F(TimelineTest, DeletingATrackDeselectsItsOwnSections) {
    // Both tracks have a selected section; deleting track one keeps track two's selected.
    SelectAlone(Sec(0, 0));
    SelectToo(Sec(1, 0));
    Section* b = Sec(1, 0);
    SetSelectedTrack(TrackList()[0]);
    form_->UpdateCommandStates();
    const std::string before = ProjectToText();
    boxes_->Answer(MsgResult::No);
    form_->Action(QStringLiteral("ActionTrackDelete"))->trigger();
    QApplication::processEvents(); // the question comes from the event loop
    ASSERT_EQ(boxes_->boxes.size(), 1u);
    EXPECT_EQ(boxes_->boxes[0].text, L"Delete track \"One\"?");
    EXPECT_EQ(TrackList().size(), 2u);
    boxes_->Answer(MsgResult::Yes);
    form_->Action(QStringLiteral("ActionTrackDelete"))->trigger();
    QApplication::processEvents();
    ASSERT_EQ(TrackList().size(), 1u);
    EXPECT_EQ(SelectedTrack(), TrackList()[0]);
    EXPECT_EQ(SelectionList(), SectionList{b});
    PerformUndo();
    EXPECT_EQ(ProjectToText(), before);
    EXPECT_EQ(TrackList()[0]->GetName(), L"One");
}

TEST_F(TimelineTest, SoloMuteAndVolumeOfTheTrackHeader) {
    auto* one = dynamic_cast<TTrackFrame*>(TrackList()[0]->Header());
    auto* two = dynamic_cast<TTrackFrame*>(TrackList()[1]->Header());
    ASSERT_TRUE(one && two);
    // Solo on one, then on two: one's button comes up.
    one->SoloButton()->click();
    EXPECT_EQ(SoloTrack(), TrackList()[0]);
    two->SoloButton()->click();
    EXPECT_EQ(SoloTrack(), TrackList()[1]);
    EXPECT_FALSE(one->SoloButton()->isChecked());
    // Mute on the solo track clears the solo; solo on a muted track unmutes it.
    two->MuteButton()->click();
    EXPECT_TRUE(TrackList()[1]->Mute());
    EXPECT_EQ(SoloTrack(), nullptr);
    EXPECT_FALSE(two->SoloButton()->isChecked());
    two->SoloButton()->click();
    EXPECT_FALSE(TrackList()[1]->Mute());
    EXPECT_FALSE(two->MuteButton()->isChecked());
    EXPECT_EQ(TopUndo()->name, L"");
    // A slider drag in many steps is one undo record; undo gives 100 % back. (Rows of the
    // default height have the vertical bar, whose value is 150 - percent.)
    ASSERT_TRUE(one->Vertical());
    const size_t records = Model().undoList.size();
    for (int v = 99; v >= 40; --v)
        one->VolumeSlider()->setValue(150 - v);
    EXPECT_EQ(Model().undoList.size(), records + 1);
    EXPECT_FLOAT_EQ(TrackList()[0]->GetVolume(), 0.40f);
    EXPECT_EQ(one->VolumeTip()->text(), QStringLiteral("40%"));
    PerformUndo();
    EXPECT_FLOAT_EQ(TrackList()[0]->GetVolume(), 1.0f);
    EXPECT_EQ(one->VolumeSlider()->value(), 50);
    // The 75 % preset: one record, volume 0.75.
    one->VolumePreset(75);
    EXPECT_FLOAT_EQ(TrackList()[0]->GetVolume(), 0.75f);
    EXPECT_EQ(one->VolumeTip()->text(), QStringLiteral("75%"));
}

// A run of volume keys is one undo step, but a save ends it: the next key after the save is a
// step of its own, so the project shows "Modified" and Save is offered again; Undo goes back
// to the saved volume (and the saved state), then to the volume before the run.
TEST_F(TimelineTest, ATrackVolumeChangedAfterASaveIsAStepOfItsOwn) {
    auto* frame = dynamic_cast<TTrackFrame*>(TrackList()[0]->Header());
    ASSERT_TRUE(frame && frame->Vertical());
    QSlider* volume = frame->VolumeSlider();
    const size_t records = Model().undoList.size();
    form_->activateWindow();
    volume->setFocus();
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(volume, Qt::Key_Up);
    EXPECT_FLOAT_EQ(TrackList()[0]->GetVolume(), 1.05f);
    EXPECT_EQ(Model().undoList.size(), records + 1);
    ASSERT_TRUE(form_->Save());
    EXPECT_FALSE(IsModified());
    QTest::keyClick(volume, Qt::Key_Up);
    EXPECT_FLOAT_EQ(TrackList()[0]->GetVolume(), 1.06f);
    EXPECT_TRUE(IsModified());
    EXPECT_EQ(Model().undoList.size(), records + 2);
    form_->UpdateCommandStates();
    form_->UpdateStatus();
    EXPECT_EQ(form_->Modified->text(), QStringLiteral("Modified"));
    EXPECT_TRUE(form_->Action(QStringLiteral("ActionSave"))->isEnabled());
    PerformUndo();
    EXPECT_FLOAT_EQ(TrackList()[0]->GetVolume(), 1.05f);
    EXPECT_FALSE(IsModified());
    PerformUndo();
    EXPECT_FLOAT_EQ(TrackList()[0]->GetVolume(), 1.0f);
}

TEST_F(TimelineTest, TrackHeaderOfEachHeight) {
    // Small rows have the compact header; Normal and Large the narrow vertical one, whose bar
    // stands the other way round. The time area of every row, the ruler's and the sections'
    // places start at the header's right edge.
    struct Case {
        const char* action;
        int height;
        bool vertical;
        int headerWidth;
    };
    const Case cases[] = {{"ActionViewTrackSmall", 35, false, 230},
                          {"ActionViewTrackLarge", 320, true, 89},
                          {"ActionViewTrackNormal", 120, true, 89}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        form_->Action(QString::fromLatin1(c.action))->trigger();
        QApplication::processEvents(); // the box's scroll bar comes or goes
        form_->UpdateStatus();
        auto* frame = dynamic_cast<TTrackFrame*>(TrackList()[0]->Header());
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->Vertical(), c.vertical);
        EXPECT_EQ(dynamic_cast<TVerticalTrackFrame*>(frame) != nullptr, c.vertical);
        EXPECT_EQ(frame->height(), c.height);
        EXPECT_EQ(frame->HeaderWidth(), float(c.headerWidth));
        EXPECT_EQ(HeaderWidth(), float(c.headerWidth));
        EXPECT_EQ(TrackHeaderWidth, float(c.headerWidth));
        EXPECT_EQ(frame->Header()->width(), c.headerWidth);
        EXPECT_EQ(frame->Content()->x(), c.headerWidth);
        EXPECT_NEAR(SectionScreenRect(0, 0, 0, false).left(), c.headerWidth, 0.5);
        const ViewRange& v = GetViewRange();
        EXPECT_EQ(v.right - v.left, float(form_->TrackBox->viewport()->width() - c.headerWidth));
        const QRect solo = frame->SoloButton()->geometry(), mute = frame->MuteButton()->geometry();
        const QRect bar = frame->VolumeSlider()->geometry();
        EXPECT_EQ(frame->VolumeSlider()->orientation(), c.vertical ? Qt::Vertical : Qt::Horizontal);
        if (c.vertical) {
            // Solo above mute above the bar, inside 6 px margins, left of the turned title.
            EXPECT_EQ(solo.size(), QSize(25, 25));
            EXPECT_EQ(solo.topLeft(), QPoint(mute.x(), mute.y() - 25));
            EXPECT_EQ(solo.y(), 6);
            EXPECT_GT(bar.top(), mute.bottom());
            EXPECT_EQ(bar.bottom(), c.height - 6 - 1);
            EXPECT_EQ(bar.width(), 24);
            EXPECT_LT(bar.right(), c.headerWidth - 22 - 2);
        } else {
            // From the left inside the 4 px margin: the 50 x 25 meter box, solo and mute, the
            // 50 px slider; the title after them.
            const QRect meters = frame->Header()->findChild<QWidget*>("Meters")->geometry();
            EXPECT_EQ(meters, QRect(4, 5, 50, 25));
            EXPECT_EQ(solo.size(), QSize(25, 25));
            EXPECT_EQ(solo.y(), mute.y());
            EXPECT_GT(solo.left(), meters.right());
            EXPECT_EQ(mute.left(), solo.right() + 1);
            EXPECT_EQ(bar.width(), 50);
            EXPECT_GT(bar.left(), mute.right());
            EXPECT_LT(bar.right(), c.headerWidth - 4 - 40) << "room for the title";
        }
        // The designed value 50 stands for 100 %, 150 for 0 %, and the screen reader reads
        // the percent either way.
        QSlider* volume = frame->VolumeSlider();
        EXPECT_EQ(volume->value(), c.vertical ? 50 : 100);
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(volume);
        ASSERT_TRUE(reader && reader->valueInterface());
        EXPECT_EQ(reader->valueInterface()->currentValue().toInt(), 100);
        EXPECT_EQ(reader->text(QAccessible::Name), QStringLiteral("Track volume"));
        // A key press is one undo step; Up raises the volume on the vertical bar (Right on
        // the compact one), as the handle rises.
        const size_t records = Model().undoList.size();
        form_->activateWindow();
        volume->setFocus();
        QTest::keyClick(volume, c.vertical ? Qt::Key_Up : Qt::Key_Right);
        EXPECT_FLOAT_EQ(TrackList()[0]->GetVolume(), 1.01f);
        EXPECT_EQ(Model().undoList.size(), records + 1);
        EXPECT_EQ(reader->valueInterface()->currentValue().toInt(), 101);
        EXPECT_EQ(frame->VolumeTip()->text(), QStringLiteral("101%"));
        PerformUndo();
        EXPECT_FLOAT_EQ(TrackList()[0]->GetVolume(), 1.0f);
        EXPECT_EQ(frame->VolumeControl(), 100.0f);
        // The reader sets the percent.
        reader->valueInterface()->setCurrentValue(30);
        EXPECT_FLOAT_EQ(TrackList()[0]->GetVolume(), 0.30f);
        EXPECT_EQ(volume->value(), c.vertical ? 120 : 30);
        PerformUndo();
        volume->setValue(volume->maximum());
        EXPECT_FLOAT_EQ(TrackList()[0]->GetVolume(), c.vertical ? 0.0f : 1.5f);
        PerformUndo();
        EXPECT_FLOAT_EQ(TrackList()[0]->GetVolume(), 1.0f);
    }
}

TEST_F(TimelineTest, TitleBarHasALightOutlineAllRound) {
    TSectionFrame* frame = FrameOf(Sec(0, 0));
    ASSERT_TRUE(frame && frame->isVisible());
    ASSERT_FALSE(frame->IsShownSelected());
    // One colour top to bottom, so a pixel of the outline and its inner neighbour share a base.
    frame->SetColours(0xFF804020, 0xFF804020, 0x40000000);
    const QImage image = frame->grab().toImage();
    const int w = image.width(), mid = TSectionFrame::kHeaderHeight / 2, x = w - 30;
    ASSERT_GT(w, 100);
    // 0x40FFFFFF over the inner neighbour's colour.
    // Under a grip both pixels are darkened by its 0x40 black after the outline went on.
    auto expectOutline = [&](QPoint edge, QPoint inner, int top = 255) {
        const QRgb in = image.pixel(inner), out = image.pixel(edge);
        auto lit = [top](int c) { return c + (top - c) * 0x40 / 255; };
        EXPECT_NEAR(qRed(out), lit(qRed(in)), 2) << edge.x() << "," << edge.y();
        EXPECT_NEAR(qGreen(out), lit(qGreen(in)), 2) << edge.x() << "," << edge.y();
        EXPECT_NEAR(qBlue(out), lit(qBlue(in)), 2) << edge.x() << "," << edge.y();
    };
    expectOutline({x, 0}, {x, 1});
    expectOutline({x, TSectionFrame::kHeaderHeight - 1}, {x, TSectionFrame::kHeaderHeight - 2});
    expectOutline({0, mid}, {1, mid}, 255 - 0x40);
    expectOutline({w - 1, mid}, {w - 2, mid}, 255 - 0x40);
}

TEST_F(TimelineTest, SelectedFramesGlowBlueAndLowContentBoxesDrawNothing) {
    Section* a = Sec(0, 0);
    SelectOnly(a);
    Settle();
    TSectionFrame* frame = FrameOf(a);
    ASSERT_TRUE(frame && frame->isVisible() && frame->IsShownSelected());
    const auto painted = [&] {
        QImage image(frame->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        frame->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        return image;
    };
    QImage image = painted();
    const int mid = frame->height() / 2;
    // The glow's outer rings are the named blue, away from the grips' darker strips.
    EXPECT_EQ(image.pixel(image.width() / 2, frame->height() - 1), 0xFF0000FFu);
    EXPECT_EQ(image.pixel(image.width() / 2, frame->height() - 2), 0xFF0000FFu);
    ASSERT_GT(frame->ContentRect().Height(), 20);
    EXPECT_EQ(qAlpha(image.pixel(image.width() / 2, mid)), 255);

    // At Small height the content box is under 20 px: it draws nothing of its own, the row's
    // colour shows.
    SelectOnly(nullptr);
    form_->Action(QStringLiteral("ActionViewTrackSmall"))->trigger();
    QApplication::processEvents();
    form_->UpdateStatus();
    Settle();
    ASSERT_FALSE(frame->IsShownSelected());
    const RectF c = frame->ContentRect();
    ASSERT_GT(c.Height(), 0);
    ASSERT_LT(c.Height(), 20);
    image = painted();
    const QRgb row = a->OwningTrack() == SelectedTrack() ? 0xFF474C58u : 0xFF40444Du;
    for (int y = int(c.top); y < int(c.bottom); ++y)
        for (int x = 4; x < image.width() - 4; ++x)
            ASSERT_EQ(image.pixel(x, y), row) << x << "," << y;
}

TEST_F(TimelineTest, EdgeGripArrowsFadeInAndOutUnderThePointer) {
    TSectionFrame* frame = FrameOf(Sec(0, 0));
    ASSERT_TRUE(frame && frame->isVisible());
    form_->activateWindow();
    const QPoint inside(frame->width() / 2, frame->height() / 2);
    QTest::mouseMove(frame, inside);
    // The picture without arrows, with the waveform whole as it stays from here on.
    ASSERT_NO_FATAL_FAILURE(ScanAllWaveforms());
    const QImage plain = frame->grab().toImage();
    // Samples the grip until its fade settles: the time it took and whether it passed between.
    auto watch = [&](bool left, float target) {
        QElapsedTimer clock;
        clock.start();
        bool between = false;
        while (clock.elapsed() < 3000 && frame->GripOpacity(left) != target) {
            const float o = frame->GripOpacity(left);
            between = between || (o > 0 && o < TSectionFrame::kGripOpacity);
            QTest::qWait(5);
        }
        return std::pair{clock.elapsed(), between};
    };
    for (const bool left : {true, false}) {
        SCOPED_TRACE(left ? "left" : "right");
        const QRect arrow = frame->GripArrowRect(left);
        EXPECT_EQ(arrow.width(), TSectionFrame::kGripArrowWidth);
        QTest::mouseMove(frame, QPoint(left ? 1 : frame->width() - 2, inside.y()));
        EXPECT_EQ(frame->cursor().shape(), Qt::SizeHorCursor);
        EXPECT_LT(frame->GripOpacity(left), TSectionFrame::kGripOpacity) << "it fades in";
        const auto [in, passed] = watch(left, TSectionFrame::kGripOpacity);
        EXPECT_GE(in, 80);
        EXPECT_LT(in, 2000);
        EXPECT_TRUE(passed);
        EXPECT_EQ(frame->GripOpacity(!left), 0.0f);
        // Green on the left, red on the right, over the shaft of the arrow.
        const QImage lit = frame->grab().toImage();
        const QPoint shaft(arrow.center().x(), arrow.center().y());
        const QRgb before = plain.pixel(shaft), after = lit.pixel(shaft);
        if (left)
            EXPECT_GT(qGreen(after) - qRed(after), qGreen(before) - qRed(before) + 40);
        else
            EXPECT_GT(qRed(after) - qGreen(after), qRed(before) - qGreen(before) + 40);
        // Off the grip it fades out and the frame looks as before.
        QTest::mouseMove(frame, inside);
        const auto [out, passedOut] = watch(left, 0.0f);
        EXPECT_GE(out, 80);
        EXPECT_TRUE(passedOut);
        EXPECT_EQ(frame->grab().toImage().copy(arrow), plain.copy(arrow));
    }
}

// The zoom buttons stay on the tool bar of a narrow window, with the screen docked there too:
// shown whole, over nothing else, named for a screen reader, and a click on them zooms. The
// docked picture gives up its place first.
TEST_F(TimelineTest, ZoomButtonsStayOnTheToolBarOfANarrowWindow) {
    ASSERT_TRUE(VideoForm());
    QWidget* dock = form_->ToolBar->findChild<QWidget*>(QStringLiteral("VideoDock"));
    ASSERT_TRUE(dock);
    struct Case {
        int width;
        int mode;
        bool pictureShown;
    };
    for (const Case c : {Case{1600, ScreenToolbar, true}, Case{1024, ScreenToolbar, false},
                         Case{800, ScreenToolbar, false}, Case{800, ScreenIntegrated, false}}) {
        SCOPED_TRACE(c.width);
        SCOPED_TRACE(c.mode);
        VideoForm()->ApplyMode(c.mode);
        form_->resize(c.width, form_->height());
        Settle();
        ASSERT_EQ(form_->width(), c.width);
        EXPECT_EQ(dock->isVisible(), c.pictureShown);
        std::map<std::string, QToolButton*> buttons;
        for (const char* name : {"ButtonZoomIn", "ButtonZoomOut", "ButtonViewAll"}) {
            SCOPED_TRACE(name);
            auto* b = form_->ToolBar->findChild<QToolButton*>(QString::fromLatin1(name));
            ASSERT_TRUE(b);
            buttons[name] = b;
            ASSERT_TRUE(b->isVisible());
            const QRect onBar(b->mapTo(form_->ToolBar, QPoint(0, 0)), b->size());
            EXPECT_GE(onBar.left(), 0);
            EXPECT_LE(onBar.right(), form_->ToolBar->width() - 1) << "on the bar's width";
            const int y = onBar.center().y();
            for (const QPoint p :
                 {QPoint(onBar.left() + 1, y), onBar.center(), QPoint(onBar.right() - 1, y)})
                EXPECT_EQ(form_->ToolBar->childAt(p), b) << "nothing lies over it";
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(b);
            ASSERT_TRUE(a);
            EXPECT_FALSE(a->text(QAccessible::Name).isEmpty());
            EXPECT_FALSE(a->state().invisible);
        }
        // As a user does: In narrows the view, All shows the whole project again.
        const Ticks all = GetViewRange().end - GetViewRange().start;
        QToolButton* in = buttons["ButtonZoomIn"];
        ASSERT_TRUE(in->isEnabled());
        QTest::mouseClick(in, Qt::LeftButton);
        Settle();
        EXPECT_LT(GetViewRange().end - GetViewRange().start, all);
        QTest::mouseClick(buttons["ButtonViewAll"], Qt::LeftButton);
        Settle();
    }
    VideoForm()->ApplyMode(ScreenIntegrated);
}

TEST_F(TimelineTest, VolumeTipFadesOutAfterAChangeAndWhenThePointerLeaves) {
    auto* frame = dynamic_cast<TTrackFrame*>(TrackList()[0]->Header());
    ASSERT_TRUE(frame);
    QLabel* tip = frame->VolumeTip();
    auto* opacity = qobject_cast<QGraphicsOpacityEffect*>(tip->graphicsEffect());
    ASSERT_TRUE(opacity);
    // Samples the tip until it hides: the times it stood whole and the opacities in between.
    auto watch = [&] {
        QElapsedTimer clock;
        clock.start();
        qint64 lastWhole = 0, hiddenAt = -1;
        double between = -1;
        while (clock.elapsed() < 5000) {
            QTest::qWait(15);
            if (!tip->isVisible()) {
                hiddenAt = clock.elapsed();
                break;
            }
            const double o = opacity->opacity();
            if (o >= 0.999) lastWhole = clock.elapsed();
            if (o > 0.05 && o < 0.95) between = o;
        }
        return std::tuple{lastWhole, between, hiddenAt};
    };
    form_->activateWindow();
    frame->VolumeSlider()->setFocus();
    QTest::keyClick(frame->VolumeSlider(), frame->Vertical() ? Qt::Key_Up : Qt::Key_Right);
    ASSERT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->text(), QStringLiteral("101%"));
    const auto [whole, between, hidden] = watch();
    EXPECT_GE(whole, 350) << "it stays whole for 0.4 s";
    EXPECT_GT(between, 0.0) << "it fades, it does not vanish";
    EXPECT_GE(hidden, 850) << "0.4 s whole, then 0.5 s of fading";
    // The pointer on the slider shows it whole and keeps it; leaving fades it again.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(frame->VolumeSlider(), &enter);
    EXPECT_TRUE(tip->isVisible());
    EXPECT_DOUBLE_EQ(opacity->opacity(), 1.0);
    QTest::qWait(1100);
    EXPECT_TRUE(tip->isVisible());
    EXPECT_DOUBLE_EQ(opacity->opacity(), 1.0);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(frame->VolumeSlider(), &leave);
    const auto [whole2, between2, hidden2] = watch();
    EXPECT_GT(between2, 0.0);
    EXPECT_GE(hidden2, 850);
    (void)whole2;
}

TEST_F(TimelineTest, MarkerDragSnapsToSectionEdges) {
    // Within 5 px of A's end (7 s) the marker lands on it and the snap mark shows; farther not.
    const QPointF near = At(0, SecondsToTicks(7)) + QPointF(3, 0);
    const float x = float(near.x() - TrackAreaRect(false).left() - HeaderWidth());
    EXPECT_EQ(SnapToSectionEdge(x, float(near.y())), SecondsToTicks(7));
    EXPECT_TRUE(SnapMarker()->isVisible());
    const QPointF far = At(0, SecondsToTicks(7)) + QPointF(8, 0);
    const float xf = float(far.x() - TrackAreaRect(false).left() - HeaderWidth());
    EXPECT_NE(SnapToSectionEdge(xf, float(far.y())), SecondsToTicks(7));
    EXPECT_FALSE(SnapMarker()->isVisible());
    // The whole road: press on the marker line, move near the edge, release.
    CursorMouseDown(true, At(0, 0));
    EXPECT_EQ(MouseMode(), MouseMarkerDrag);
    QMouseEvent move(QEvent::MouseMove, QPointF(), near, Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(form_->TrackContent, &move);
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(), near, Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QApplication::sendEvent(form_->TrackContent, &up);
    EXPECT_EQ(MouseMode(), MouseIdle);
    EXPECT_EQ(GetCursorRange().start, SecondsToTicks(7));
}

// With the grid's snapping on, a marker released on a section edge stays on the edge (the grid
// leaves a time alone while the snap mark shows); released away from any edge it takes the
// nearest grid line.
TEST_F(TimelineTest, MarkerOnASectionEdgeIsNotMovedByTheGrid) {
    Grid().snap = true;
    Grid().spacing = 2 * TicksPerSecond; // lines at 6 s and 8 s around A's end at 7 s
    struct Case {
        QPointF at;
        Ticks expected;
    } cases[] = {
        {At(0, SecondsToTicks(7)) + QPointF(3, 0), SecondsToTicks(7)},
        {At(0, SecondsToTicks(9.3)), SecondsToTicks(10)},
    };
    for (const Case& c : cases) {
        CursorMouseDown(true, At(0, 0));
        ASSERT_EQ(MouseMode(), MouseMarkerDrag);
        QMouseEvent move(QEvent::MouseMove, QPointF(), c.at, Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(form_->TrackContent, &move);
        QMouseEvent up(QEvent::MouseButtonRelease, QPointF(), c.at, Qt::LeftButton, Qt::NoButton,
                       Qt::NoModifier);
        QApplication::sendEvent(form_->TrackContent, &up);
        EXPECT_EQ(GetCursorRange().start, c.expected);
        EXPECT_FALSE(SnapMarker()->isVisible());
        SetCursorRange(0, 0);
    }
}

TEST_F(TimelineTest, WheelZoomsAroundThePointer) {
    const float width = float(form_->TrackBox->viewport()->width());
    SetViewRange(0, SecondsToTicks(20));
    // Zoom in at the left edge keeps the start; the view shrinks to three quarters.
    ASSERT_TRUE(WheelZoom(120, HeaderWidth()));
    EXPECT_EQ(GetViewRange().start, 0);
    EXPECT_EQ(GetViewRange().end, SecondsToTicks(15));
    // Zoom out at the right edge keeps the end (1.75 times the length) ...
    SetViewRange(SecondsToTicks(40), SecondsToTicks(60));
    ASSERT_TRUE(WheelZoom(-120, width));
    EXPECT_EQ(GetViewRange().start, SecondsToTicks(25));
    EXPECT_EQ(GetViewRange().end, SecondsToTicks(60));
    // ... and a start that would go below 0 moves the end right by as much.
    SetViewRange(SecondsToTicks(10), SecondsToTicks(30));
    ASSERT_TRUE(WheelZoom(-120, width));
    EXPECT_EQ(GetViewRange().start, 0);
    EXPECT_EQ(GetViewRange().end, SecondsToTicks(35));
    // The shortest view does not zoom in; a 20 h view zooms out to 0 .. 24 h.
    SetViewRange(0, 100'000);
    EXPECT_FALSE(WheelZoom(120, width / 2));
    SetViewRange(0, SecondsToTicks(20 * 3600));
    ASSERT_TRUE(WheelZoom(-120, width / 2));
    EXPECT_EQ(GetViewRange().start, 0);
    EXPECT_EQ(GetViewRange().end, 864'000'000'000);
}

// The play line runs the whole height of the track view: the ruler, the rows and the time
// scroll bar, over which its colour shows.
TEST_F(TimelineTest, PlayLineRunsTheTrackViewsWholeHeight) {
    form_->show();
    Settle();
    SetViewRange(0, SecondsToTicks(10));           // shorter than the project: the time bar shows
    form_->PlacePlaybackCursor(SecondsToTicks(5)); // where playback last stopped
    // A turn of the wheel over the rows zooms in around the pointer and places the line anew.
    QWidget* viewport = form_->TrackBox->viewport();
    const QPointF local(viewport->width() / 2.0, 20);
    QWheelEvent wheel(local, viewport->mapToGlobal(local), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    Settle();
    ASSERT_LT(GetViewRange().end - GetViewRange().start, SecondsToTicks(10));
    ASSERT_TRUE(form_->Time->isVisible());
    QWidget* line = form_->PlaybackCursorForm;
    ASSERT_TRUE(line->isVisible());
    EXPECT_EQ(line->geometry().top(), 0);
    EXPECT_EQ(line->geometry().height(), form_->TrackView->height());
    const QImage view = form_->TrackView->grab().toImage();
    const int y = form_->Time->geometry().center().y();
    const int x = line->geometry().center().x();
    const QColor on = view.pixelColor(x, y), beside = view.pixelColor(x + 12, y);
    EXPECT_GT(on.green() - on.red(), beside.green() - beside.red() + 20)
        << "the line's lime over the time bar";
}

// The wheel over the edit marker's line, over the play line while it takes the mouse and over
// the add tip zooms as it does over the track area beside them.
TEST_F(TimelineTest, WheelOverTheLinesZoomsAsBesideThem) {
    form_->show();
    Settle();
    QWidget* view = form_->TrackView;
    QWidget* viewport = form_->TrackBox->viewport();
    SetViewRange(0, SecondsToTicks(20));
    SetCursorRange(SecondsToTicks(5), SecondsToTicks(5));
    RefreshTimeView();
    Settle();
    QWidget* marker = view->findChild<QWidget*>(QStringLiteral("Cursor"));
    TPlaybackCursorForm* play = form_->PlaybackCursorForm;
    ASSERT_TRUE(marker && play && form_->TipAdd);
    // While playing, the play line takes the mouse; it stands well right of the marker (a
    // change of the view puts it back where the play position is).
    const auto placePlayLine = [&] {
        play->SetPlaying(true);
        const QPoint area = viewport->mapTo(view, QPoint(0, 0));
        play->PlaceAt(area.x() + viewport->width() * 7 / 10, area.y(), viewport->height());
        play->show();
        play->raise();
    };
    form_->TipAdd->show();
    form_->TipAdd->raise();
    const ViewRange before{0, SecondsToTicks(20)};
    struct Case {
        const char* what;
        QWidget* over;
        int delta;
    } cases[] = {{"marker, in", marker, 120},
                 {"marker, out", marker, -120},
                 {"play line, in", play, 120},
                 {"play line, out", play, -120},
                 {"add tip, in", form_->TipAdd, 120}};
    for (const Case& c : cases) {
        placePlayLine();
        const QPoint global = c.over->mapToGlobal(c.over->rect().center());
        ASSERT_EQ(view->childAt(view->mapFromGlobal(global)), c.over) << c.what;
        auto wheelTo = [&](QWidget* to) {
            SetViewRange(before.start, before.end);
            const QPointF local = to->mapFromGlobal(QPointF(global));
            QWheelEvent event(local, QPointF(global), QPoint(), QPoint(0, c.delta), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(to, &event);
            return std::pair(GetViewRange().start, GetViewRange().end);
        };
        const auto beside = wheelTo(viewport);
        ASSERT_NE(beside, std::pair(before.start, before.end)) << c.what;
        EXPECT_EQ(wheelTo(c.over), beside) << c.what;
    }
    play->SetPlaying(false);
    form_->TipAdd->hide();
}

// The selection's look is refreshed when the selection changes, not with the view: through a
// sequence of selection changes and view keys every shown frame shows whether its section is
// selected (a hidden frame takes up the selection when it shows).
TEST_F(TimelineTest, SelectionLookHoldsThroughViewKeys) {
    form_->show();
    form_->activateWindow();
    QApplication::setActiveWindow(form_);
    Settle();
    const struct {
        const char* what;
        int key;
        Qt::KeyboardModifiers mods;
        size_t selected;
    } steps[] = {
        {"select all", Qt::Key_A, Qt::ControlModifier, 3},
        {"zoom in", Qt::Key_Up, Qt::ControlModifier, 3},
        {"pan right", Qt::Key_Right, {}, 3},
        {"page on", Qt::Key_PageDown, {}, 3},
        {"undo the selection", Qt::Key_Z, Qt::ControlModifier, 0},
        {"back to the start", Qt::Key_Home, Qt::ControlModifier, 0},
        {"redo the selection", Qt::Key_Y, Qt::ControlModifier, 3},
        {"zoom out", Qt::Key_Down, Qt::ControlModifier, 3},
        {"view all", Qt::Key_A, Qt::ShiftModifier, 3},
    };
    for (const auto& step : steps) {
        form_->UpdateCommandStates();
        QTest::keyClick(form_, Qt::Key(step.key), step.mods);
        Settle();
        EXPECT_EQ(SelectionList().size(), step.selected) << step.what;
        for (Track* t : TrackList())
            for (Section* s : t->Sections()) {
                if (!FrameOf(s)->IsVisible()) continue;
                EXPECT_EQ(FrameOf(s)->IsShownSelected(), IsSelected(s))
                    << step.what << ": " << Text::ToUtf8(s->Name());
            }
    }
}

TEST_F(TimelineTest, TrackDragMovesTheRow) {
    SetSelectedTrack(TrackList()[0]);
    Track* one = TrackList()[0];
    ASSERT_NO_FATAL_FAILURE(
        DragAndRelease<DragTrack>(At(0, SecondsToTicks(9)), At(1, SecondsToTicks(9))));
    EXPECT_EQ(TrackList()[1], one);
    EXPECT_EQ(TopUndo()->name, L"Move Track \"One\"");
    EXPECT_TRUE(dynamic_cast<TTrackFrame*>(one->Header())->isVisible());
    PerformUndo();
    EXPECT_EQ(TrackList()[0], one);
}

// A press on a track header starts a track drag only when it moves more than 4 px up or down,
// and only with more than one track; the row's picture starts over the row.
TEST_F(TimelineTest, HeaderPressStartsATrackDragOnlyVertically) {
    form_->show();
    Settle();
    auto* frame = dynamic_cast<TTrackFrame*>(TrackList()[0]->Header());
    ASSERT_TRUE(frame);
    QWidget* header = frame->Header();
    const QPoint at(header->width() / 2, header->height() / 2);
    auto press = [&] {
        QMouseEvent down(QEvent::MouseButtonPress, QPointF(at), header->mapToGlobal(QPointF(at)),
                         Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(header, &down);
    };
    auto move = [&](QPoint by) {
        const QPointF p(at + by);
        QMouseEvent m(QEvent::MouseMove, p, header->mapToGlobal(p), Qt::NoButton, Qt::LeftButton,
                      Qt::NoModifier);
        QApplication::sendEvent(header, &m);
    };
    auto release = [&] {
        QMouseEvent up(QEvent::MouseButtonRelease, QPointF(at), header->mapToGlobal(QPointF(at)),
                       Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(header, &up);
    };
    press();
    move(QPoint(40, 4)); // sideways, and 4 px down: no drag
    EXPECT_EQ(dynamic_cast<DragTrack*>(PeekActiveDrag()), nullptr);
    release();
    press();
    move(QPoint(0, 5));
    auto* drag = dynamic_cast<DragTrack*>(PeekActiveDrag());
    ASSERT_TRUE(drag);
    EXPECT_EQ(drag->Form()->ScreenTop(), float(frame->mapToGlobal(QPoint(0, 0)).y()));
    drag->Form()->ReleaseAt(header->mapToGlobal(QPointF(at)), Qt::RightButton);
    EXPECT_EQ(GetActiveDrag(), nullptr);
    // With a single track a press never starts one.
    ASSERT_TRUE(Edits::DeleteTrack(TrackList()[1]));
    form_->UpdateStatus();
    Settle();
    ASSERT_EQ(TrackList().size(), 1u);
    frame = dynamic_cast<TTrackFrame*>(TrackList()[0]->Header());
    header = frame->Header();
    press();
    move(QPoint(0, 12));
    EXPECT_EQ(dynamic_cast<DragTrack*>(PeekActiveDrag()), nullptr);
    release();
}

// The shown window keeps section pictures between paints, moves the pixels of a pan by whole
// pixels and lays out only the rows in sight. After every kind of view change and edit, what
// the window shows must equal a fresh paint of every frame.
TEST_F(TimelineTest, ShownTracksMatchAFreshPaintAfterEveryChange) {
    // Track "One" goes below four empty rows, out of sight of the box.
    for (int i = 0; i < 4; ++i)
        TrackNewAppend();
    SetSelectedTrack(TrackList()[0]);
    for (int i = 0; i < 5; ++i)
        TrackDown();
    form_->show();
    Settle();
    ASSERT_NO_FATAL_FAILURE(ScanAllWaveforms());
    // The fading first-run tips draw through an effect of their own: not what is compared.
    for (QWidget* tip :
         {static_cast<QWidget*>(form_->TipAdd), static_cast<QWidget*>(form_->TipEffect)})
        if (tip) tip->hide();
    QWidget* view = form_->TrackView;
    QScrollBar* vertical = form_->TrackBox->verticalScrollBar();
    ASSERT_GT(vertical->maximum(), 0) << "the last row must start out of sight";
    QPaintDevice* device = view->window()->backingStore()->paintDevice();
    if (!device || device->devType() != QInternal::Image) GTEST_SKIP() << "no image backing";

    auto shown = [&] {
        QApplication::processEvents();
        const QPoint at = view->mapTo(view->window(), QPoint(0, 0));
        return static_cast<QImage*>(device)
            ->copy(QRect(at, view->size()))
            .convertToFormat(QImage::Format_RGB32);
    };
    // Every frame drawn again and the whole view painted again.
    auto fresh = [&] {
        RepaintTracks();
        view->update();
        return shown();
    };
    // Pans by a number of pixels (a fraction gives a view that moves by part of a pixel).
    auto pan = [&](double pixels) {
        const ViewRange& v = GetViewRange();
        const Ticks step =
            Ticks(std::llround(double(v.end - v.start) * pixels / (v.right - v.left)));
        SetViewRange(v.start + step, v.end + step);
        form_->UpdateStatus();
    };
    const struct {
        const char* what;
        std::function<void()> change;
    } steps[] = {
        {"pan right 37 px", [&] { pan(37); }},
        {"pan left 50 px", [&] { pan(-50); }},
        {"pan by 12.4 px", [&] { pan(12.4); }},
        {"zoom in", [&] { WheelZoom(120, HeaderWidth() + 200); }},
        {"pan right 120 px", [&] { pan(120); }},
        {"scroll down to the last row", [&] { vertical->setValue(vertical->maximum()); }},
        {"pan left 120 px", [&] { pan(-120); }},
        {"mute a section",
         [&] {
             Section* s = TrackList().back()->Sections()[0];
             s->SetMute(!s->Mute());
             form_->UpdateStatus();
         }},
        {"select a section",
         [&] {
             SelectAlone(TrackList().back()->Sections()[0]);
             form_->UpdateStatus();
         }},
        {"scroll back up", [&] { vertical->setValue(0); }},
        // With grid lines the rows scroll only when every line lands a whole step away.
        {"show a grid of seconds in quarters",
         [&] {
             Grid().visible = true;
             Grid().spacing = TicksPerSecond;
             Grid().divisions = 4;
             ChangeFlags |= ChangeRepaintTracks;
             form_->UpdateStatus();
         }},
        {"pan right 37 px over the grid", [&] { pan(37); }},
        {"pan left 13 px over the grid", [&] { pan(-13); }},
        {"pan by 12.4 px over the grid", [&] { pan(12.4); }},
    };
    ASSERT_EQ(TrackList().back()->Sections().size(), 2u);
    for (const auto& step : steps) {
        step.change();
        const QImage before = shown();
        EXPECT_TRUE(before == fresh()) << step.what;
    }
}

// A long track: the rows lay out and hold only the frames of the sections in sight, and a frame
// that comes into sight shows where its section is, with the selection as it is then.
TEST_F(TimelineTest, ALongTrackShowsTheFramesInSightOnly) {
    const std::string wave = Sox(folder_, "c.wav", "-r 8000 -c 1 -b 16", "synth 1 sine 300");
    ASSERT_FALSE(wave.empty());
    testsupport::TrackXml track{"Long", {}};
    for (int i = 0; i < 400; ++i)
        track.sections.push_back({"S" + std::to_string(i), "Audio", wave, 1.5 * i, 0, 1});
    const std::string path = (folder_ / "long.Clipmere").string();
    testsupport::WriteProject(path, {track}, 20);
    ASSERT_NO_FATAL_FAILURE(OpenInWindow(path, {1200, 700}));
    auto* row = dynamic_cast<TTrackFrame*>(TrackList()[0]->Header());
    ASSERT_TRUE(row);
    const auto& sections = TrackList()[0]->Sections();
    ASSERT_EQ(sections.size(), 400u);

    // Every section in the view wider than a pixel shows at its place; no other frame shows
    // and the row's content holds nothing else.
    auto expectFramesInSight = [&](const char* what) {
        size_t inSight = 0;
        for (Section* s : sections) {
            TSectionFrame* frame = FrameOf(s);
            const QRectF r = SectionScreenRect(0, s->Start(), s->End(), true);
            // Shown when more than a whole pixel wide in the view (cut at its edges).
            const float x = TimeToXClamped(s->Start()), w = TimeToXClamped(s->End()) - x;
            const bool wanted = w > 1 && std::floor(x + w) - std::floor(x) > 1;
            ASSERT_EQ(frame->isVisible(), wanted) << what << " " << Text::ToUtf8(s->Name());
            if (!wanted) continue;
            ++inSight;
            EXPECT_EQ(frame->parentWidget(), row->Content()) << what;
            const QRect g(frame->mapToGlobal(QPoint(0, 0)), frame->size());
            EXPECT_NEAR(g.left(), r.left(), 1.0) << what << " " << Text::ToUtf8(s->Name());
            EXPECT_NEAR(g.right() + 1, r.right(), 1.0) << what << " " << Text::ToUtf8(s->Name());
            EXPECT_EQ(g.height(), row->Content()->height()) << what;
            EXPECT_EQ(frame->IsShownSelected(), IsSelected(s)) << what;
        }
        EXPECT_GT(inSight, 0u) << what;
        EXPECT_EQ(row->ShownFrames().size(), inSight) << what;
        // Hidden frames wait in the content only while they are few.
        EXPECT_LE(size_t(row->Content()->children().size()),
                  inSight + TTrackFrame::HiddenFramesKept)
            << what;
    };
    QWidget* viewport = form_->TrackBox->viewport();
    auto wheel = [&](int delta) {
        const QPointF at(viewport->width() * 0.6, 40);
        QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
        Settle();
    };
    auto timeBarTo = [&](double seconds) {
        form_->Time->setValue(int(seconds * 1000));
        Settle();
    };
    const struct {
        const char* what;
        std::function<void()> change;
    } steps[] = {
        {"opened", [] {}},
        {"zoom in", [&] { wheel(120); }},
        {"zoom out", [&] { wheel(-120); }},
        {"zoom out again", [&] { wheel(-120); }},
        // Far along: none of the frames shown before is in sight.
        {"time bar to 300 s", [&] { timeBarTo(300); }},
        {"select S2 out of sight and S201 in sight",
         [&] {
             SelectAlone(sections[2]);
             SelectToo(sections[201]);
             form_->UpdateStatus();
         }},
        {"time bar back to the start", [&] { timeBarTo(0); }},
        {"deselect out of sight",
         [&] {
             SelectAlone(sections[2]);
             form_->UpdateStatus();
         }},
        {"time bar to 300 s again", [&] { timeBarTo(300); }},
        {"zoom out to frames a few pixels wide",
         [&] {
             for (int i = 0; i < 3; ++i)
                 wheel(-120);
         }},
        // 300 frames 2 or 3 pixels wide; the zoom after hides them all.
        {"the first 450 s in sight",
         [&] {
             SetViewRange(0, SecondsToTicks(450));
             form_->UpdateStatus();
         }},
        {"zoom in at the end",
         [&] {
             SetViewRange(SecondsToTicks(590), SecondsToTicks(610));
             form_->UpdateStatus();
         }},
    };
    for (const auto& step : steps) {
        step.change();
        ASSERT_NO_FATAL_FAILURE(expectFramesInSight(step.what));
    }
    // The frames hidden by the last zoom went to the park; shown again, they come back.
    timeBarTo(0);
    ASSERT_NO_FATAL_FAILURE(expectFramesInSight("back at the start"));
}
