#pragma once
// The effect bar: the strip of effect tiles the main window shows above its tracks. One tab per
// group of the "Add Video Effect" list (its tree is the one source of the groups and their
// order, a sub-group's effects standing inline) and a tab "Audio Effects" with the effects of
// the "Add Audio Effect" list; each tab a horizontally scrolling row of tiles from which the
// user drags effects onto sections. Three mode buttons choose the sample pictures the video
// tiles process. The bar fills itself the first time it is painted.
//
// The still frames of the video tiles are rendered in parallel on worker threads, each on an
// effect instance of its own, as QImage, and kept in a process-wide cache by effect name and
// mode; the tiles take them on the UI thread as they arrive.
//
// Parts: `EffectBar` (tabs), `EffectButtons` (the column with `EffectBarClose`, `Label` and the
// mode buttons `EffectA`, `EffectB`, `EffectC`). UI thread only.
#include <QEvent>
#include <QFrame>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QKeyEvent;
class QLabel;
class QThread;
class QScrollArea;
class QTabWidget;
class QTreeWidgetItem;
class TEffectIcon;

class TEffectBarFrame : public QFrame {
public:
    explicit TEffectBarFrame(QWidget* owner);
    ~TEffectBarFrame() override;

    static constexpr int kHeight = 156;

    // The one-time filling (the first paint does it): a tab per top-level group of the video
    // list, then "Audio Effects", then the sample pictures of the pressed mode.
    void Fill();
    [[nodiscard]] bool Filled() const;
    // Hides the bar (its close button).
    void CloseEffectBar();
    // Any mode button: the tiles take the pictures of the pressed one.
    void ChangeImagesClick();
    // A new tab holding a horizontally scrolling box of tiles.
    QScrollArea* AddTab(const QString& caption);
    // A tile in the box, right of the ones before it.
    TEffectIcon* CreateEffectIcon(const QString& name, QScrollArea* box);
    // The effects below a tree item, sub-groups inline, as video tiles in the box.
    void AddGroupIcons(const QTreeWidgetItem* item, QScrollArea* box);
    // Every video tile takes the pair of the pressed mode button; still frames not in the cache
    // are rendered in the background.
    void ApplySampleImages();

    [[nodiscard]] const std::vector<TEffectIcon*>& VideoIcons() const noexcept {
        return videoIcons_;
    }
    // Every tile of the bar, video and audio, in tab order.
    [[nodiscard]] std::vector<TEffectIcon*> AllIcons() const;
    // Still frames still being rendered.
    [[nodiscard]] int PendingIcons() const noexcept { return pending_; }
    // The pressed mode: 0 (`EffectA`), 1 or 2.
    [[nodiscard]] int Mode() const;
    // A hint that floats at the right of the bar, right of the shown group's tiles (its words
    // wrapped to the room there, hidden where the tiles leave none), letting the mouse through
    // (the main window's start-up tip). Not owned by the bar's layout.
    void SetTip(QWidget* tip);
    // Runs when the last pending still frame has arrived (tests and benchmarks wait on it).
    void SetOnIconsReady(std::function<void()> ready) { onReady_ = std::move(ready); }

    QTabWidget* EffectBar = nullptr;
    QWidget* EffectButtons = nullptr;
    QAbstractButton* EffectBarClose = nullptr;
    QLabel* Label = nullptr;
    QAbstractButton* EffectA = nullptr;
    QAbstractButton* EffectB = nullptr;
    QAbstractButton* EffectC = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The workers' event: pictures wait to be taken.
    bool event(QEvent* event) override;
    // The mode buttons' arrows.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Job;
    struct Rendering;
    void StopRendering();
    void PlaceTip();
    // Tab reaches the pressed mode button only; a click still focuses any.
    void TabToPressedMode();
    // An arrow on a mode button presses the previous (Up, Left) or next (Down, Right) one,
    // round the three, and moves the focus there; false for other keys.
    bool ModeKey(QAbstractButton* button, const QKeyEvent* key);
    // The pictures the workers handed over: the tiles take them.
    void CollectStills();
    [[nodiscard]] static QEvent::Type StillsEvent();

    std::vector<TEffectIcon*> videoIcons_;
    QButtonGroup* mode_ = nullptr;
    std::vector<std::unique_ptr<QThread>> workers_;
    std::shared_ptr<Rendering> rendering_; // the workers' run, while they render
    int pending_ = 0;
    bool filling_ = false;
    std::function<void()> onReady_;
    QPointer<QWidget> tip_;
};
