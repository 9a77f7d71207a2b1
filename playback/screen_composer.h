#pragma once
// The picture of the screen recorder: grabs the capture rectangle with the pointer, draws the
// mouse overlays into the grab (the magnifying glass and the click ring), fits the grab into
// the output frame and places the picture-in-picture inset. The recorder's dialog owns one
// composer and keeps its capture rectangle current; the composer knows no widgets.
//
// One thread at a time: the dialog's preview composer and each of a recording's on a thread of
// its own.
#include "platform/screen/screen.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// What the dialog's controls say about one frame.
struct ComposeSettings {
    bool pip = true;
    QRect pipBounds; // where the inset goes, in output pixels
    // The inset shows black while the pointer is in this region (desktop coordinates: the
    // preview and the inset's place, where the inset would show itself).
    QRegion hideInsetOver;
    bool magnify = true;
    int magnifySize = 150;      // the lens's side in capture pixels
    double magnification = 2.0; // 1 to 5
    uint32_t magnifyColour = 0x4087CEEB;
    bool clickAnimation = false;
    int clickSize = 60; // the ring's diameter at 0.6 s
    uint32_t clickColour = 0xFF00BFFF;
    double aspectRatio = 16.0 / 9.0; // of the project
};

// A frame of `size` (premultiplied ARGB) whose pixels are all 0, transparent, made without
// writing to it: its pages come from the system as they are first written, so a large frame of
// which only a part is drawn (a preview scrolled to part of it) costs that part, where a frame
// filled at once costs every page of it. Null when there is no memory for it.
QImage BlankFrame(QSize size);

// The click ring: when it started (0: none), its centre in capture pixels, the button mask of
// the newest frame and that frame's clock. Composers that share one draw the same ring.
struct ClickRing {
    std::mutex lock;
    int64_t start = 0;
    int x = 0, y = 0;
    int lastButtons = 0;
    int64_t lastNow = INT64_MIN;
};

class ScreenComposer {
public:
    // Seconds a click ring grows.
    static constexpr double RingSeconds = 0.6;

    // The capture rectangle: a new grab object when it differs from the current one.
    void SetCaptureRect(const Desktop::Rect& rect);
    [[nodiscard]] Desktop::Rect CaptureRect() const;

    // Composes one frame into `output` (its size is the output frame's). `buttons` is the
    // pointer's button mask (left 1, right 2, middle 4) and `nowMs` a steady clock. A button
    // going down in the mask starts a click ring where the pointer is. `press`, when given, is
    // a press seen since the previous frame (however short, even one already released) and
    // starts a ring where it went down (desktop coordinates). False when nothing could be
    // grabbed (the output is then black).
    bool Compose(QImage& output, const ComposeSettings& settings, int buttons, int64_t nowMs,
                 const QPoint* press = nullptr);
    // Composes one frame as Compose does, except that a grab as large as the output is composed
    // in place, without a copy into `output`: the result is then the grab itself, good until the
    // next Compose or ComposeFrame. Returns the composed picture, `output` or the grab.
    const QImage& ComposeFrame(QImage& output, const ComposeSettings& settings, int buttons,
                               int64_t nowMs, const QPoint* press = nullptr);

    // The pointer's buttons (left 1, right 2, middle 4), asked on the grab's own connection
    // (0 without one).
    [[nodiscard]] int PointerButtons() const;
    // The pointer relative to the capture rectangle in the last composed frame.
    [[nodiscard]] int CursorX() const noexcept { return cx_; }
    [[nodiscard]] int CursorY() const noexcept { return cy_; }
    [[nodiscard]] bool RingRunning() const;
    // Draws the ring that other composers draw too (a recording composes its frames on several
    // threads, in turn); frames may then come to it out of order: one older than the newest
    // it has seen shows the ring as it stands and starts none from the button mask, while a press
    // it carries starts its ring all the same.
    void ShareRing(std::shared_ptr<ClickRing> ring) { ring_ = std::move(ring); }
    // Only `rect` of the output is drawn (the part a preview shows; empty: all of it). The rest
    // of the output keeps what it held.
    void SetShownRect(const QRect& rect) { shown_ = rect; }
    // Called on the composing thread as soon as each grab has been made, before the drawing.
    void AfterGrab(std::function<void()> call) { afterGrab_ = std::move(call); }

private:
    void DrawMagnifier(QImage& capture, const ComposeSettings& settings);
    // Compose and ComposeFrame: null when nothing could be grabbed.
    const QImage* ComposeInto(QImage& output, bool inPlace, const ComposeSettings& settings,
                              int buttons, int64_t nowMs, const QPoint* press);
    void DrawRing(QImage& capture, const ComposeSettings& settings, int buttons, int64_t nowMs,
                  const QPoint* press);

    std::unique_ptr<Desktop::ScreenCapture> capture_;
    QImage inset_;
    QImage lens_;
    int cx_ = 0, cy_ = 0;
    std::shared_ptr<ClickRing> ring_ = std::make_shared<ClickRing>();
    std::function<void()> afterGrab_;
    QRect shown_;
};

// The dialog's idle preview, composed on a thread of its own: the window's thread neither
// grabs nor scales the screen, it asks for a frame and shows the newest one composed. The
// grab (its X connection and its picture) is made on that thread, at the first frame. The
// list of capture targets is made there too, on a connection of its own, when asked: it asks
// the server about every window, which takes a while when the machine is busy.
class PreviewComposer {
public:
    PreviewComposer();
    // Ends the thread, after the frame it is composing.
    ~PreviewComposer();
    PreviewComposer(const PreviewComposer&) = delete;
    PreviewComposer& operator=(const PreviewComposer&) = delete;

    // Asks for a frame of `size` showing `area` as `settings` say; one asked for before and not
    // yet begun is replaced. The pointer's buttons and the clock are read as it is composed.
    // Only `shown` of the frame is drawn (the part the dialog shows; empty: all of it), so a
    // large frame costs what its shown part costs, in time and in memory touched.
    void Request(const Desktop::Rect& area, QSize size, const ComposeSettings& settings,
                 const QRect& shown = {});
    // Swaps the newest composed frame into `picture` when one is newer than the last taken and
    // of `picture`'s size (one of another size, asked for before a change, is dropped); the
    // picture given in return is reused for a later frame. False: nothing newer.
    bool Take(QImage& picture);
    // Asks for the capture targets to be listed anew (displays and windows, as
    // Desktop::WindowList lists them).
    void RequestTargets();
    // The list made since the last call, if one was: true, with it in `targets`.
    bool TakeTargets(std::vector<Desktop::WindowList::Window>& targets);
    // Waits until every frame and list asked for is made.
    void Wait();

private:
    void Loop();

    std::mutex lock_;
    std::condition_variable wake_, composed_;
    bool asked_ = false, busy_ = false, fresh_ = false, quit_ = false;
    bool targetsAsked_ = false, targetsFresh_ = false;
    std::vector<Desktop::WindowList::Window> targets_;
    Desktop::Rect area_;
    QSize size_;
    QRect shown_;
    ComposeSettings settings_;
    QImage ready_; // composed, not yet taken
    QImage spare_; // given back by Take, composed into next
    std::thread thread_;
};

// Copies a rectangle between pictures: both rectangles are clipped to their pictures, the
// other one's edges moved by the same amounts, so that corresponding pixels stay aligned.
void CopyBitmapRect(const QImage& source, const QRect& sourceRect, QImage& destination,
                    const QRect& destinationRect);

// The smooth magnifying lens, in place, over a square picture of side S. With the centre c
// (S/2, S/2), the distance d of a pixel p from c in units of S (aspect ratio 1), the inner
// radius ri = 0.37 and the outer radius ro = 0.5:
//   t = smoothstep(ri, ro, d) = u^2 (3 - 2u), u = clamp((d - ri) / (ro - ri), 0, 1)
//   scale = (1 - t) / magnification + t
//   p takes the colour the original had at c + (p - c) * scale (bilinear).
// Inside ri the picture is magnified evenly; between ri and ro the magnification eases back
// to 1, so the lens's rim joins the surroundings without a seam. Magnification 1 changes
// nothing.
void SmoothMagnify(QImage& picture, double magnification, double innerRadius = 0.37,
                   double outerRadius = 0.5);
