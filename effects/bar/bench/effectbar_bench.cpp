// The effect bar's first show offscreen: from showing the bar (empty, nothing cached) until every
// tile shows its still frame, beside the same still frames rendered one after another on the
// UI thread, in the same run. Prints milliseconds, the ratio and the 500 ms target.
#include "effects/bar/effectbarframe.h"
#include "effects/bar/effecticon.h"
#include "effects/bar/samplepictures.h"
#include "videofx/videoeffect.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QElapsedTimer clock;
    clock.start();
    TEffectBarFrame bar(nullptr);
    bool ready = false;
    bar.SetOnIconsReady([&] { ready = true; });
    bar.resize(1200, TEffectBarFrame::kHeight);
    bar.show();
    while (!ready && clock.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    const double ours = double(clock.nsecsElapsed()) / 1e6;
    const int tiles = int(bar.AllIcons().size());

    // The same still frames made one after another on this thread.
    const QImage& front = SamplePicture(QStringLiteral("Shapes1"));
    const QImage& back = SamplePicture(QStringLiteral("Shapes2"));
    clock.restart();
    int rendered = 0;
    for (TEffectIcon* icon : bar.VideoIcons()) {
        auto effect = CreateVideoEffect(icon->EffectName().toStdWString(), 0.0, 1.0);
        if (!effect) continue;
        effect->SetDemo();
        effect->Reset(kSampleSide, kSampleSide);
        const QImage still = RenderEffectSample(*effect, front, &back, TEffectIcon::kStillTime);
        rendered += still.isNull() ? 0 : 1;
    }
    const double serial = double(clock.nsecsElapsed()) / 1e6;

    std::printf("effect bar first show, %d tiles (%d video stills): %.1f ms (target 500 ms)%s\n",
                tiles, rendered, ours, ours < 500 ? "" : "  ABOVE TARGET");
    std::printf("the stills alone, one after another on the UI thread: %.1f ms\n", serial);
    std::printf("ratio first show / serial stills: %.2f\n", serial > 0 ? ours / serial : 0.0);
    return ready ? 0 : 1;
}
