// "Ellipse", "Rectangle" and "Text": their parameters, the area and border rules, gradients and
// corners, the fills against ImageMagick's -draw of the same shapes, and the text's box against
// QFontMetricsF with the fonts fontconfig resolves.
#include "fixtures.h"
#include "project/projectsettings.h"
#include "videofx/shapes.h"

#include <QApplication>
#include <QFont>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

using namespace vfxtest;

namespace {

// Text needs the application's font database.
void App() {
    static int argc = 1;
    static char name[] = "videofx_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
}

std::unique_ptr<VideoEffect> Make(const wchar_t* name) {
    auto e = CreateVideoEffect(name, 0, 10);
    EXPECT_NE(e, nullptr) << "no effect";
    return e;
}

void SetText(Fx::Effect& effect, const wchar_t* name, const wchar_t* text) {
    Param::Parameter* p = effect.FindParameter(name);
    ASSERT_NE(p, nullptr);
    p->Points().front().text = text;
    p->InvalidateCache();
}

// The bounding box of the pixels whose alpha is above `threshold`.
QRect Painted(const QImage& image, int threshold = 0) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > threshold) box |= QRect(x, y, 1, 1);
    return box;
}

// Whether two pixel words differ by more than `tolerance` in any byte.
bool Differs(QRgb p, QRgb q, int tolerance) {
    for (int shift : {0, 8, 16, 24})
        if (std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF)) > tolerance) return true;
    return false;
}

// Pixels of two pictures of one size differing by more than `tolerance` in any byte.
int CountDiffering(const QImage& a, const QImage& b, int tolerance) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += Differs(a.pixel(x, y), b.pixel(x, y), tolerance);
    return n;
}

// Pixels differing by more than 3 in a byte whose centre lies more than 1.5 pixels from every
// edge of the shape (`edge` gives the distance of a point to the nearest one).
template <class Edge> int DifferingAwayFromEdges(const QImage& a, const QImage& b, Edge edge) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (edge(x + 0.5, y + 0.5) > 1.5 && Differs(a.pixel(x, y), b.pixel(x, y), 3)) ++n;
    return n;
}

// ImageMagick's drawing on a transparent w x h canvas, read back premultiplied.
QImage Magick(const TempDir& dir, int w, int h, const std::vector<std::string>& options) {
    const std::string out = dir.File("magick.png");
    std::vector<std::string> args{"-size", std::to_string(w) + "x" + std::to_string(h), "xc:none"};
    args.insert(args.end(), options.begin(), options.end());
    Convert(args, "PNG32:" + out);
    return Load(out);
}

} // namespace

TEST(ShapeEffects, ParametersAsStored) {
    ResetProjectSettings();
    struct Row {
        const wchar_t* effect;
        const wchar_t* names;
    };
    for (const Row& r :
         {Row{L"Ellipse", L"Left|Top|Right|Bottom|Colour 1|Colour 2|Gradient|Border Colour|"
                          L"Border Thickness"},
          Row{L"Rectangle", L"Left|Top|Right|Bottom|Colour 1|Colour 2|Gradient|Border Colour|"
                            L"Border Thickness|X Corner Radius|Y Corner Radius"},
          Row{L"Text", L"Text|X|Y|Colour|Font|Size"}}) {
        auto e = Make(r.effect);
        std::wstring names;
        for (int i = 0; i < e->ParameterCount(); ++i)
            names += (i ? L"|" : L"") + e->GetParameter(i)->Name();
        EXPECT_EQ(names, r.names);
    }
    auto ellipse = Make(L"Ellipse");
    // The default area is a square at the project's aspect ratio (16:9).
    EXPECT_NEAR(ellipse->FindParameter(L"Top")->ValueAt(0), 0.1 * 16 / 9, 1e-12);
    EXPECT_NEAR(ellipse->FindParameter(L"Bottom")->ValueAt(0), -0.1 * 16 / 9, 1e-12);
    EXPECT_EQ(ellipse->FindParameter(L"Left")->GetText(Param::InfoGroup), L"Area");
    EXPECT_EQ(ellipse->FindParameter(L"Left")->GetNumber(Param::InfoComponent), 2);
    EXPECT_EQ(ellipse->FindParameter(L"Colour 2")->ValueAt(0), 0x80000000u);
    EXPECT_EQ(ellipse->FindParameter(L"Border Thickness")->GetNumber(Param::InfoMaximum), 0.5);
    auto* gradient = dynamic_cast<Param::ParameterList*>(ellipse->FindParameter(L"Gradient"));
    ASSERT_NE(gradient, nullptr);
    EXPECT_EQ(gradient->Count(), 6);
    EXPECT_EQ(gradient->Item(2), L"Horizonal"); // stored in project files as it is spelled
    EXPECT_EQ(gradient->Item(3), L"-45 Degrees");
    // Only the rectangle starts with independent edges.
    EXPECT_EQ(ellipse->GetSetting(L"Area.AspectRatio"), L"");
    EXPECT_EQ(Make(L"Rectangle")->GetSetting(L"Area.AspectRatio"), L"0");
    auto text = Make(L"Text");
    EXPECT_EQ(text->FindParameter(L"Text")->TextAt(0), L"Text");
    EXPECT_EQ(text->FindParameter(L"Font")->TextAt(0), L"Arial");
    EXPECT_EQ(text->FindParameter(L"X")->GetText(Param::InfoGroup), L"Center");
    EXPECT_EQ(text->FindParameter(L"Y")->GetNumber(Param::InfoMinimum), -1.5);
    EXPECT_EQ(text->FindParameter(L"Size")->GetNumber(Param::InfoMinimum), 0.001);
    EXPECT_EQ(text->FindParameter(L"Colour")->ValueAt(0), 0xFFFFFFFFu);

    // Demonstrations: the shapes are still, the text animates.
    EXPECT_FALSE(ellipse->SetDemo());
    EXPECT_EQ(ellipse->FindParameter(L"Colour 1")->ValueAt(0), 0xFF808080u);
    EXPECT_EQ(ellipse->FindParameter(L"Border Thickness")->ValueAt(0), 0.03);
    EXPECT_TRUE(text->SetDemo());
    EXPECT_EQ(text->FindParameter(L"Text")->TextAt(0.5), L"A");
    EXPECT_EQ(text->FindParameter(L"Size")->ValueAt(0.5), 0.9);
}

TEST(ShapeEffects, FillsMatchImageMagick) {
    if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
    ResetProjectSettings();
    TempDir dir;
    // ImageMagick's drawing coordinates name pixel centres: our continuous x is its x - 0.5.
    // The default Ellipse on 1280 x 720: the circle inscribed in (512, 232, 768, 488), 50 % grey
    // at alpha 0x80, outlined 6.4 pixels thick in navy at alpha 0x80.
    auto ellipse = Make(L"Ellipse");
    const QImage ours = RenderOnce(*ellipse, Solid(1280, 720, 0));
    const QImage theirs =
        Magick(dir, 1280, 720,
               {"-fill", "rgba(128,128,128,0.50196)", "-stroke", "rgba(0,0,128,0.50196)",
                "-strokewidth", "6.4", "-draw", "ellipse 639.5,359.5 128,128 0,360"});
    // Pixels differ only along the three edges (outside and inside of the border, the fill's
    // rim under it), and there by antialiasing alone: within a pixel and a half of an edge.
    const double perimeter = 2 * 3.14159265 * 128;
    auto circleEdge = [](double x, double y) {
        const double r = std::hypot(x - 640, y - 360);
        return std::min({std::abs(r - 124.8), std::abs(r - 128), std::abs(r - 131.2)});
    };
    EXPECT_LT(DifferingAwayFromEdges(ours, theirs, circleEdge), 1);
    EXPECT_LT(CountDiffering(ours, theirs, 3), 3 * 2 * perimeter);
    EXPECT_EQ(ours.pixel(640, 360), 0x80404040u); // premultiplied grey at alpha 0x80
    EXPECT_EQ(ours.pixel(10, 10), 0u);

    // The demonstration Rectangle: opaque grey in (0.2 W, 0.2 H, 0.8 W, 0.8 H) with an opaque
    // blue border 0.03 W thick; square corners.
    auto rectangle = Make(L"Rectangle");
    rectangle->SetDemo();
    const QImage rect = RenderOnce(*rectangle, Solid(320, 180, 0));
    const QImage magickRect = Magick(dir, 320, 180,
                                     {"-fill", "#808080", "-stroke", "#0000FF", "-strokewidth",
                                      "9.6", "-draw", "rectangle 63.5,35.5 255.5,143.5"});
    auto boxEdge = [](double x, double y) {
        double best = 1e9;
        for (double grow : {-4.8, 0.0, 4.8}) {
            const double l = 64 - grow, t = 36 - grow, r = 256 + grow, b = 144 + grow;
            const double dx = std::max({l - x, x - r, 0.0}), dy = std::max({t - y, y - b, 0.0});
            const double outside = std::hypot(dx, dy);
            const double inside = std::min({x - l, r - x, y - t, b - y});
            best = std::min(best, outside > 0 ? outside : std::abs(inside));
        }
        return best;
    };
    EXPECT_LT(DifferingAwayFromEdges(rect, magickRect, boxEdge), 1);
    EXPECT_LT(CountDiffering(rect, magickRect, 3), 3 * 2 * 2 * (192 + 108));
    EXPECT_EQ(rect.pixel(160, 90), 0xFF808080u);
    EXPECT_EQ(rect.pixel(64, 90), 0xFF0000FFu);
    EXPECT_EQ(rect.pixel(62, 38), 0xFF0000FFu); // a square corner
}

TEST(ShapeEffects, TextBoxMatchesTheFontMetrics) {
    App();
    ResetProjectSettings();
    const QImage canvas = Solid(640, 360, 0);
    struct Case {
        const wchar_t* font;
        const char* family; // what fontconfig resolves it to
        const wchar_t* text;
        double x, y, size;
    };
    // The last case centres the box on the top edge: only its lower half shows.
    for (const Case& c : {Case{L"Arial", "Liberation Sans", L"Clipmere 42", 0, 0, 0.1},
                          Case{L"Times New Roman", "Liberation Serif", L"Hxg", 0.2, -0.1, 0.2},
                          Case{L"Courier New", "Liberation Mono", L"mono", -0.25, 0.25, 0.08},
                          Case{L"Arial", "Liberation Sans", L"Edge", 0, 0.5, 0.1}}) {
        auto text = Make(L"Text");
        SetText(*text, L"Text", c.text);
        SetText(*text, L"Font", c.font);
        Set(*text, L"X", c.x);
        Set(*text, L"Y", c.y);
        Set(*text, L"Size", c.size);
        const QImage out = RenderOnce(*text, canvas);
        QFont font(QString::fromWCharArray(c.font));
        font.setPointSizeF(360 * c.size * 72 / canvas.logicalDpiY());
        font.setHintingPreference(QFont::PreferNoHinting);
        EXPECT_EQ(QFontInfo(font).family().toStdString(), c.family);
        const QFontMetricsF m(font, &canvas);
        const QString s = QString::fromWCharArray(c.text);
        EXPECT_NEAR(m.height(), 360 * c.size, 360 * c.size * 0.2); // a pixel size, not points
        const double left = 640 * (c.x + 0.5) - m.horizontalAdvance(s) / 2;
        const double baseline = 360 * (0.5 - c.y) - m.height() / 2 + m.ascent();
        // The glyphs' outlines placed by the metrics (tightBoundingRect rounds to whole pixels).
        QPainterPath outline;
        outline.addText(QPointF(left, baseline), font, s);
        const QRectF want = outline.boundingRect() & QRectF(0, 0, 640, 360);
        const QRect got = Painted(out, 48); // ink, not the faintest antialiasing
        EXPECT_NEAR(got.left(), want.left(), 1) << Text::ToUtf8(c.text);
        EXPECT_NEAR(got.right() + 1, want.right(), 1) << Text::ToUtf8(c.text);
        EXPECT_NEAR(got.top(), want.top(), 1) << Text::ToUtf8(c.text);
        EXPECT_NEAR(got.bottom() + 1, want.bottom(), 1) << Text::ToUtf8(c.text);
        // White by default.
        EXPECT_EQ(qRed(out.pixel(got.center())), qAlpha(out.pixel(got.center())));
    }
    // A size that rounds to no pixel, an empty family or one nobody has still draw.
    for (const auto& [family, size] :
         {std::pair{L"Arial", 0.001}, std::pair{L"", 0.1}, std::pair{L"No Such Family 17", 0.1}}) {
        auto text = Make(L"Text");
        SetText(*text, L"Font", family);
        Set(*text, L"Size", size);
        const QImage out = RenderOnce(*text, Solid(320, 100, 0));
        if (size > 0.01)
            EXPECT_GT(Painted(out).width(), 10) << Text::ToUtf8(family);
        else
            EXPECT_LE(Painted(out).height(), 3);
    }
    // An empty text draws nothing.
    auto blank = Make(L"Text");
    SetText(*blank, L"Text", L"");
    EXPECT_TRUE(Painted(RenderOnce(*blank, canvas)).isEmpty());
}

TEST(ShapeEffects, AreasBordersGradientsAndCorners) {
    ResetProjectSettings();
    const QImage canvas = Solid(200, 100, 0);
    // Left beyond Right: a shape 2 pixels wide starting at 0.7 W; Top below Bottom: 2 high.
    auto rectangle = Make(L"Rectangle");
    Set(*rectangle, L"Colour 1", 0xFFFFFFFF);
    Set(*rectangle, L"Border Thickness", 0);
    Set(*rectangle, L"Left", 0.2);
    Set(*rectangle, L"Right", -0.2);
    EXPECT_EQ(Painted(RenderOnce(*rectangle, canvas)), QRect(140, 32, 2, 36));
    Set(*rectangle, L"Left", -0.1);
    Set(*rectangle, L"Right", 0.1);
    Set(*rectangle, L"Top", -0.3);
    Set(*rectangle, L"Bottom", 0.3);
    EXPECT_EQ(Painted(RenderOnce(*rectangle, canvas)), QRect(80, 80, 40, 2));

    // No border for a thickness of 0 or a colour of 0; alpha 0 with a colour draws an
    // invisible one.
    auto ellipse = Make(L"Ellipse");
    Set(*ellipse, L"Colour 1", 0);
    const QRect withBorder = Painted(RenderOnce(*ellipse, canvas));
    EXPECT_FALSE(withBorder.isEmpty());
    Set(*ellipse, L"Border Colour", 0);
    EXPECT_TRUE(Painted(RenderOnce(*ellipse, canvas)).isEmpty());
    Set(*ellipse, L"Border Colour", 0x00FF0000);
    EXPECT_TRUE(Painted(RenderOnce(*ellipse, canvas)).isEmpty());
    Set(*ellipse, L"Border Colour", 0xFF0000FF);
    Set(*ellipse, L"Border Thickness", 0);
    EXPECT_TRUE(Painted(RenderOnce(*ellipse, canvas)).isEmpty());

    // Gradients: "Horizonal" from Colour 1 on the left to Colour 2 on the right; "Radial" with
    // Colour 1 on the rim and Colour 2 in the centre.
    auto shape = Make(L"Rectangle");
    Set(*shape, L"Border Thickness", 0);
    Set(*shape, L"Left", -0.5);
    Set(*shape, L"Right", 0.5);
    Set(*shape, L"Top", 0.5);
    Set(*shape, L"Bottom", -0.5);
    Set(*shape, L"Colour 1", 0xFFFF0000);
    Set(*shape, L"Colour 2", 0xFF0000FF);
    Set(*shape, L"Gradient", 2);
    QImage g = RenderOnce(*shape, canvas);
    EXPECT_GT(qRed(g.pixel(1, 50)), 245);
    EXPECT_GT(qBlue(g.pixel(198, 50)), 245);
    EXPECT_NEAR(qRed(g.pixel(100, 10)), 128, 3);
    EXPECT_EQ(g.pixel(100, 10), g.pixel(100, 90)); // horizontal only
    Set(*shape, L"Gradient", 1);                   // "Vertical": top to bottom
    g = RenderOnce(*shape, canvas);
    EXPECT_GT(qRed(g.pixel(100, 0)), 245);
    EXPECT_GT(qBlue(g.pixel(100, 99)), 245);
    Set(*shape, L"Gradient", 5);
    g = RenderOnce(*shape, canvas);
    EXPECT_GT(qBlue(g.pixel(100, 50)), 245);
    EXPECT_GT(qRed(g.pixel(0, 50)), 245);
    EXPECT_GT(qRed(g.pixel(100, 0)), 245); // an elliptic gradient: the rim of the whole area

    // Corner radii 1 make the rounded rectangle the inscribed ellipse; 0 keeps square corners.
    auto round = Make(L"Rectangle");
    auto oval = Make(L"Ellipse");
    for (auto* e : {round.get(), oval.get()}) {
        Set(*e, L"Left", -0.4);
        Set(*e, L"Right", 0.4);
        Set(*e, L"Top", 0.3);
        Set(*e, L"Bottom", -0.3);
        Set(*e, L"Colour 1", 0xFF00FF00);
    }
    Set(*round, L"X Corner Radius", 1);
    Set(*round, L"Y Corner Radius", 1);
    EXPECT_LE(CountDiffering(RenderOnce(*round, canvas), RenderOnce(*oval, canvas), 8), 40);
    Set(*round, L"X Corner Radius", 0);
    EXPECT_EQ(qAlpha(RenderOnce(*round, canvas).pixel(21, 21)), 255);
}
