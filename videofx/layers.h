#pragma once
// Layers: the pictures one run of a section's video effect chain works on for one frame.
//   0 "Top Layer"  the working picture the effects change and may replace;
//   1 "Back Layer" everything composed below the section so far (the second picture of every
//                  transition);
//   2 "Original"   the section's unprocessed picture of this frame;
//   3 "Clipboard"  a picture put aside by one effect for a later one of the same chain and frame.
// A viewport narrows the work of the later effects to a rectangle of the frame: the Top Layer
// as it was is set aside as the whole picture and the result is put back into it when drawn.
// A second viewport in the same chain cuts from the first cut-out and sets that aside as the
// whole picture in place of the frame: the result goes back into the first cut-out, which is
// then drawn over the whole output (stored projects rely on this).
//
// Ownership: the creator owns the Original, the Back Layer it put in and the output picture.
// The record owns the Top Layer while OwnsTop() is true and it is not the Original, the
// Clipboard, the whole picture (only when it was owned as the Top Layer) and the Back Layer
// copy a viewport makes.
//
// Pictures are QImage::Format_ARGB32_Premultiplied. A record is used by one thread, for one
// frame, while its creator holds GlobalLock; effects never keep its pictures beyond a render.
#include <QImage>
#include <QRectF>

#include <memory>

class Layers {
public:
    // The layer numbers of the effects' "Layer" choices.
    enum Number : int {
        TopLayerNumber = 0,
        BackLayerNumber = 1,
        OriginalNumber = 2,
        ClipboardNumber = 3
    };

    // A viewport rectangle as fractions of the frame's width and height.
    struct Fractions {
        float Left = 0, Top = 0, Right = 1, Bottom = 1;
    };

    // Every picture none, OwnsTop true, the viewport the whole frame.
    Layers() noexcept = default;
    // The usual start: Top Layer = Original = `picture`, Back Layer = `back` (both the
    // creator's).
    Layers(QImage* picture, QImage* back) noexcept;
    // Frees what the record owns (see above); never the Original or the creator's Back Layer.
    ~Layers();
    Layers(const Layers&) = delete;
    Layers& operator=(const Layers&) = delete;

    [[nodiscard]] QImage* TopLayer() const noexcept { return top_; }
    [[nodiscard]] QImage* BackLayer() const noexcept;
    [[nodiscard]] QImage* Original() const noexcept { return original_; }
    [[nodiscard]] QImage* Clipboard() const noexcept { return clipboard_.get(); }
    // The whole picture set aside by the viewport; null without one.
    [[nodiscard]] QImage* Whole() const noexcept { return viewportActive_ ? whole_ : nullptr; }
    [[nodiscard]] bool OwnsTop() const noexcept { return ownsTop_; }
    // The picture of a layer number 0..3; null for another number or an empty slot.
    [[nodiscard]] QImage* Layer(int number) const noexcept;
    // Whether a viewport is active (a whole picture is set aside).
    [[nodiscard]] bool ViewportActive() const noexcept { return viewportActive_; }

    // For the creator, before the chain runs.
    void SetOriginal(QImage* picture) noexcept { original_ = picture; }
    void SetBackLayer(QImage* picture) noexcept { back_ = picture; }

    // Replaces the Top Layer, freeing the old one when the record owned it (never the
    // Original). With `owned` the record frees `picture` later.
    void SetTop(QImage* picture, bool owned);
    // The same for a picture the record is to own.
    void SetTop(std::unique_ptr<QImage> picture);
    // Replaces the Clipboard (the old one is freed); the record owns the new one.
    void SetClipboard(std::unique_ptr<QImage> picture);

    // The viewport in pixels of a picture of that size: (Left w, Top h, Right w, Bottom h).
    [[nodiscard]] QRectF ViewportRect(float width, float height) const noexcept;
    [[nodiscard]] const Fractions& Viewport() const noexcept { return viewport_; }

    // Narrows the work to a rectangle: the Top Layer becomes the cut-out of layer `layer`
    // (0..3; an empty slot or another number cuts from a transparent picture of the Top
    // Layer's size), the Back Layer the cut-out of the Top Layer as it was, and the Top
    // Layer as it was is set aside as the whole picture until DrawOnto (replacing, and
    // freeing when owned, the whole picture and Back Layer copy of an earlier crop). A
    // rectangle of no pixels makes an empty Top Layer, which the effects skip and DrawOnto
    // does not draw.
    void CropToViewport(const Fractions& fractions, int layer);

    // Draws the chain's result onto `output` at `opacity` (0..1): with a viewport the Top Layer
    // goes back into the whole picture's rectangle ViewportRect(whole's size) and the whole
    // picture is drawn instead; the result is drawn scaled to the whole output, smoothly,
    // blended over what the output holds. Nothing is drawn onto the Top Layer itself, with an
    // opacity of 0 or NaN, or from an empty picture.
    void DrawOnto(QImage& output, float opacity);

private:
    void FreeTop() noexcept;
    void FreeWhole() noexcept;

    QImage* top_ = nullptr;
    QImage* original_ = nullptr;
    QImage* back_ = nullptr; // the creator's
    std::unique_ptr<QImage> clipboard_;
    QImage* whole_ = nullptr;          // the Top Layer when the last crop was made
    bool ownsWhole_ = false;           // whether the record frees it
    bool viewportActive_ = false;      // a crop was made
    std::unique_ptr<QImage> backCopy_; // the Back Layer cut-out of the last crop
    Fractions viewport_;
    bool ownsTop_ = true;
};

// Keeps a picture slot at a size: nothing when it holds a picture of exactly width x height,
// otherwise it gets a new transparent (zero-filled) picture of that size (the old content is not
// kept). A size of 0 or less leaves the slot empty. The caller owns the slot.
void EnsureBitmapSize(std::unique_ptr<QImage>& slot, int width, int height);

// A new transparent picture (zero-filled) of the size, or an empty picture for a size of 0
// or less. Raises Berr::Exception (out of memory) when it cannot be made.
[[nodiscard]] std::unique_ptr<QImage> NewPicture(int width, int height);

// Draws `source`'s rectangle `from` into `target`'s rectangle `to` at `opacity`, blended over
// the target (premultiplied source-over), smoothly scaled unless `highSpeed` asks for the
// nearest pixel; drawn smaller, the picture is first averaged down to the drawn size (area
// scaling), so that fine detail does not alias. An empty source, target or rectangle draws
// nothing.
void DrawPicture(QImage& target, const QRectF& to, const QImage& source, const QRectF& from,
                 float opacity, bool highSpeed);
