#pragma once
// One tile of the effect bar: a 64 x 64 picture with the effect's name under it, 84 x 108 in
// all. A video tile shows a sample picture run through its own instance of the effect; when the
// effect can demonstrate itself the sample animates while the mouse is over the tile and eases
// back to the still frame (0.33 s) when it leaves. An audio tile shows a fixed picture. Pressing
// and moving the mouse on a tile starts an effect drag (the shell's, through the starter hook);
// a plain click tells the user how to use the tile.
//
// Parts: `Effect` (the area that takes the mouse and paints `Border`, `Highlight` and `Result`),
// `Text` (the name), the animations `Progress` and `Still` of the animation clock (the tag).
// UI thread only; the still frames may be made elsewhere (RenderEffectSample) and handed in.
#include <QImage>
#include <QPointF>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QTimer;
class QVariantAnimation;
class VideoEffect;

// One frame of a video tile: `effect` run over a copy of `front` (Top Layer and Original) at
// `time` seconds, with a copy of `back` underneath as the Back Layer, the result drawn onto a
// copy of `back` (onto a transparent picture of the front's size without one). An effect that
// fails leaves the front as it was. Any thread, on an effect no other thread uses.
[[nodiscard]] QImage RenderEffectSample(VideoEffect& effect, const QImage& front,
                                        const QImage* back, double time);

class TEffectIcon : public QWidget {
public:
    explicit TEffectIcon(QWidget* owner);
    ~TEffectIcon() override;

    // Tile size and the still frame's time.
    static constexpr int kWidth = 84;
    static constexpr int kHeight = 108;
    static constexpr double kStillTime = 0.33;

    // Takes the effect that renders the sample (none for an audio tile), releasing the old one.
    void SetEffect(std::unique_ptr<VideoEffect> effect);
    // The sample pictures (not owned; they outlive the tile). Resets the effect to 64 x 64 and,
    // with `render`, draws the frame at the current clock (the bar hands in still frames made
    // elsewhere instead).
    void SetSampleImages(const QImage* front, const QImage* back, bool render = true);
    // The name the tile was created with (its effect's display name).
    [[nodiscard]] QString EffectName() const;
    void SetEffectName(const QString& name);

    [[nodiscard]] VideoEffect* IconEffect() const noexcept { return iconEffect_.get(); }
    // A video tile (its effect goes to picture sections) or an audio tile. A tile that has an
    // effect is a video tile; the bar marks its video tiles also when no effect could be made.
    [[nodiscard]] bool IsVideo() const noexcept { return video_ || iconEffect_; }
    void SetVideo(bool video) noexcept { video_ = video; }
    [[nodiscard]] bool IsTransition() const noexcept { return isTransition_; }
    [[nodiscard]] bool Animates() const noexcept { return animates_; }
    [[nodiscard]] bool Pressed() const noexcept { return pressed_; }
    [[nodiscard]] const QImage* SampleFront() const noexcept { return sampleFront_; }
    [[nodiscard]] const QImage* SampleBack() const noexcept { return sampleBack_; }
    // The animation clock: the effect time the sample is rendered at.
    [[nodiscard]] double Tag() const noexcept { return tag_; }
    void SetTag(double seconds) noexcept { tag_ = seconds; }
    // The shown picture.
    [[nodiscard]] const QImage& Result() const noexcept { return result_; }
    void SetResult(QImage picture);
    // Whether a hover animation is running or easing back (a still frame handed in then waits).
    [[nodiscard]] bool Animating() const;

    // One frame of the sample at the clock (the animations' step).
    void Animate();
    // The loop stopped: ease the clock back to the still frame.
    void Finish();
    void EffectMouseEnter();
    void EffectMouseLeave();
    void EffectMouseDown(Qt::MouseButton button);
    // `local` is the mouse position inside the tile.
    void EffectMouseMove(QPointF local);
    void EffectMouseUp(Qt::MouseButton button);
    void EffectClick();

    // The drag an icon starts on the first move after a press (installed by the shell): the
    // tile and the grab point inside it. Without one nothing is dragged.
    using DragStarter = std::function<void(TEffectIcon& icon, QPointF grab)>;
    static void SetDragStarter(DragStarter starter);

    QWidget* Effect = nullptr;
    QLabel* Text = nullptr;
    QVariantAnimation* Progress = nullptr;
    QVariantAnimation* Still = nullptr;

private:
    friend class TEffectArea;
    void PaintArea(class QPainter& canvas);
    void ReleaseEffect();

    std::unique_ptr<VideoEffect> iconEffect_;
    const QImage* sampleFront_ = nullptr;
    const QImage* sampleBack_ = nullptr;
    QImage result_;
    QTimer* progressDelay_ = nullptr;
    double tag_ = kStillTime;
    bool pressed_ = false;
    bool clickPending_ = false;
    bool isTransition_ = false;
    bool video_ = false;
    bool animates_ = false;
};
