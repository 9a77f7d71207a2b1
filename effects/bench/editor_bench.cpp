// The audio effect editor offscreen: opening it on a section with 10 effects and 10,000 graph
// points, and repainting the graph while a point is dragged. Prints milliseconds beside the
// targets (200 ms to open, 16 ms a drag step). It draws on Qt's offscreen platform unless
// QT_QPA_PLATFORM names another.
#include "effects/audioeffect.h"
#include "effects/ui/audioeffectform.h"
#include "platform/ui/paintbox.h"
#include "project/section.h"
#include "project/ticks.h"

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>

namespace {

class ListSection : public Section, public AudioEffectsInterface {
public:
    ListSection() : Section(L"Bench", SecondsToTicks(600)) {}
    Fx::EffectsInterface* Effects() noexcept override { return this; }
};

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    ListSection section;
    const wchar_t* names[] = {L"Volume", L"Pan", L"Flanger", L"Pitch", L"Equalizer"};
    for (int i = 0; i < 10; ++i) {
        Fx::Effect* e = section.Append(CreateAudioEffect(names[i % 5], 0, 600));
        Param::Parameter* p = e->GetParameter(0);
        p->SetVarying(true);
        for (int k = 0; k < 1000; ++k)
            p->SetPoint(k * 0.6, 50 + 40 * ((k % 7) - 3) / 3.0, k % 2, 0);
    }
    double open = 1e9, drag = 0;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer t;
        t.start();
        TAudioEffectForm form(nullptr, section, {});
        form.LoadEffects(section);
        form.resize(740, 631);
        form.show();
        form.Graph->repaint();
        open = std::min(open, t.nsecsElapsed() / 1e6);
        if (run == 0) {
            // Drag the selected setting's middle point through 100 steps, repainting each.
            form.GraphMouseDown(Qt::LeftButton, Qt::NoModifier, QPointF(300, 50));
            QElapsedTimer d;
            d.start();
            for (int i = 0; i < 100; ++i) {
                form.GraphMouseMove(Qt::NoModifier, QPointF(300 + (i % 10), 40 + i % 30));
                form.Graph->repaint();
            }
            drag = d.nsecsElapsed() / 1e6 / 100;
            form.GraphMouseUp();
        }
        form.Changed = false;
    }
    std::printf("open with 10 effects, 10000 points: %.1f ms (target 200)\n", open);
    std::printf("graph repaint per drag step:        %.2f ms (target 16)\n", drag);
    return 0;
}
