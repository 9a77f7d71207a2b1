// Speed of captions, each beside QPainter drawing the same text through QTextLayout in the same
// run: laying out and painting a 1280 x 720 caption of 2,000 words, and rendering the frames of
// a scrolling 1080p caption. Build with -DCLIPMERE_BENCHMARKS=ON and run captions_bench.
#include "captions/bench/benchtext.h"
#include "captions/caption.h"
#include "captions/captionsection.h"

#include <QGuiApplication>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// Median milliseconds of `rounds` runs.
double Time(int rounds, const std::function<void()>& body) {
    // `rounds` must be at least 1, since the middle element is read without a test for an empty
    // list.
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        body();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    // Only the middle value is put in its place, without a full sort. For 15 rounds that is index
    // 7, the true median; for 120 it is index 60, the upper of the two middle values, not their
    // mean.
    std::nth_element(ms.begin(), ms.begin() + ms.size() / 2, ms.end());
    return ms[ms.size() / 2];
}

// The fractions yield the pixel numbers the references are given: at 1280 x 720 each side margin
// is 0.05 * 1280 = 64, which leaves 1152, and the font is 0.05 * 720 = 36; at 1920 x 1080 they are
// 96, 1728 and 54. Change both sides together, or the two no longer draw comparable text.
void MakeCaption(Cap& cap, const std::wstring& text, int scroll) {
    cap.Scroll = scroll;
    Division* d = cap.Root()->AddChild(std::make_unique<Division>(&cap, 1.0f));
    d->margins = {0.05f, 0.0f, 0.05f, 0.0f};
    auto s = std::make_unique<Span>();
    s->text = text;
    s->size = 0.05f;
    d->AddSpan(std::move(s));
}

// The reference: the same text in the same font laid out by QTextLayout at the same width.
struct Reference {
    QTextLayout layout;
    Reference(const std::wstring& text, float pixels) {
        QFont font(QStringLiteral("Arial"));
        font.setPointSizeF(pixels);
        QString s = QString::fromStdWString(text);
        // QTextLayout breaks at a line separator but not at a line feed.
        s.replace(QChar('\n'), QChar::LineSeparator);
        layout.setText(s);
        layout.setFont(font);
    }
    // Dropping the old lines first makes each call break the whole text again. createLine gives an
    // invalid line once the text is used up, which ends the loop.
    void Layout(float width) {
        layout.clearLayout();
        layout.beginLayout();
        float y = 0;
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += static_cast<float>(line.height());
        }
        layout.endLayout();
    }
};

// Only `ours` is held against the target, and a miss changes the printed word, not the exit code.
void Report(const char* what, double ours, double reference, double target) {
    std::printf("%-44s ours %8.3f ms  QTextLayout %8.3f ms  ratio %5.2f  (target %.0f ms: %s)\n",
                what, ours, reference, reference > 0 ? ours / reference : 0.0, target,
                ours < target ? "met" : "missed");
}

} // namespace

int main(int argc, char** argv) {
    // Must come before the application object, which picks its platform while it is constructed.
    // The last argument 0 keeps a platform already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    const std::wstring text = BenchWords(2000);

    // 1. Layout and paint of a 1280 x 720 caption.
    {
        QImage canvas = MakeCaptionCanvas(1280, 720);
        QtTextMeasurer measurer;
        Cap warm(1280, 720);
        MakeCaption(warm, text, ScrollNone);
        warm.Layout(measurer);
        // A new caption per round means no layout is left over from the round before.
        const double ours = Time(15, [&] {
            Cap cap(1280, 720);
            MakeCaption(cap, text, ScrollNone);
            cap.Layout(measurer);
            canvas.fill(0);
            QPainter painter(&canvas);
            cap.Paint(painter, measurer, {0, 0, 1280, 720}, false);
        });
        Reference ref(text, 36);
        const double reference = Time(15, [&] {
            ref.Layout(1152);
            canvas.fill(0);
            QPainter painter(&canvas);
            painter.setPen(Qt::white);
            ref.layout.draw(&painter, QPointF(64, 0), {}, QRectF(0, 0, 1280, 720));
        });
        Report("layout + paint, 1280x720, 2,000 words", ours, reference, 10);
    }

    // 2. Frames of a scrolling 1080p caption.
    {
        auto cap = std::make_shared<Cap>(1920, 1080);
        MakeCaption(*cap, text, ScrollUp);
        StreamCaption stream(cap);
        if (stream.Setup(60.0, 30.0) != 0) return 1;
        std::vector<uint32_t> pixels(1920u * 1080u);
        Bvid::Frame frame{1920 * 4, pixels.data()};
        stream.Seek(0);
        stream.ReadFrame(&frame); // lays the caption out
        int n = 0;
        const double ours = Time(120, [&] {
            // Every round asks for another position (5.0, 5.4, 5.8 and so on), so no round repeats
            // the frame before it.
            stream.Seek(5.0 + 0.4 * n++);
            stream.ReadFrame(&frame);
        });
        Reference ref(text, 54);
        ref.Layout(1728);
        QImage canvas = MakeCaptionCanvas(1920, 1080);
        n = 0;
        const double reference = Time(120, [&] {
            const float y = 200.0f + 2.0f * static_cast<float>(n++);
            canvas.fill(0);
            QPainter painter(&canvas);
            painter.setPen(Qt::white);
            painter.translate(0, -y);
            // The clip is in the layout's own coordinates, so it moves down with y while the
            // painter moves up by the same amount.
            ref.layout.draw(&painter, QPointF(96, 0), {}, QRectF(0, y, 1920, 1080));
            painter.end();
            std::copy_n(reinterpret_cast<const uint32_t*>(canvas.constBits()), pixels.size(),
                        pixels.data());
        });
        Report("scrolling 1080p frame", ours, reference, 4);
    }
    return 0;
}
