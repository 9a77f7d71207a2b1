// Typing speed of the caption editor beside Qt's own rich text editor in the same run: 500
// keystrokes into the middle of a 2,000-word caption, each followed by a synchronous repaint of
// the text area, timed one by one; prints the median and the slowest keystroke of both and the
// ratio. Build with -DCLIPMERE_BENCHMARKS=ON and run caption_editor_bench (offscreen).
#include "captions/bench/benchtext.h"
#include "captions/caption.h"
#include "captions/ui/captionarea.h"
#include "captions/ui/captionform.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTextCursor>
#include <QTextEdit>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Times {
    double median, slowest;
};

// Times `keys` keystrokes sent to `target`, each followed by `repaint`.
Times TypeInto(QWidget* target, int keys, const std::function<void()>& repaint) {
    std::vector<double> ms;
    ms.reserve(static_cast<size_t>(keys));
    const QString letters = QStringLiteral("abcdefghij ");
    for (int i = 0; i < keys; ++i) {
        const QString ch = letters.mid(i % letters.size(), 1);
        const auto start = std::chrono::steady_clock::now();
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, ch);
        QApplication::sendEvent(target, &press);
        repaint();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int keys = 500;
    const std::wstring text = BenchWords(2000);

    TCaptionForm form(nullptr);
    Cap cap(1280, 720);
    Division* block = cap.Root()->AddChild(std::make_unique<Division>(&cap, 1.0f));
    auto run = std::make_unique<Span>();
    run->text = text;
    run->size = 0.03f;
    block->AddSpan(std::move(run));
    form.LoadCap(cap);
    form.show();
    // The caret into the middle of the text.
    form.PlaceCaret(QPointF(640, 360), true);
    QWidget* area = form.Area();
    area->setFocus();
    const Times ours = TypeInto(area, keys, [area] { area->repaint(); });

    QTextEdit reference;
    reference.resize(area->size());
    reference.setPlainText(QString::fromStdWString(text));
    reference.show();
    QTextCursor cursor = reference.textCursor();
    cursor.setPosition(static_cast<int>(text.size() / 2));
    reference.setTextCursor(cursor);
    QWidget* viewport = reference.viewport();
    const Times theirs = TypeInto(viewport, keys, [viewport] { viewport->repaint(); });

    std::printf("caption editor, %d keystrokes into 2,000 words: median %.2f ms, slowest %.2f ms\n",
                keys, ours.median, ours.slowest);
    std::printf("QTextEdit (reference), same keystrokes:       median %.2f ms, slowest %.2f ms\n",
                theirs.median, theirs.slowest);
    std::printf("ratio ours/reference: median %.2f, slowest %.2f (target: slowest under 16 ms)\n",
                ours.median / theirs.median, ours.slowest / theirs.slowest);
    return ours.slowest < 16.0 ? 0 : 1;
}
