#pragma once
// Picture sections: the clips that feed the video side of the timeline from a file.
// BitmapSection is their common base (a file section with a video effect list and the bitmap
// that caches what its frame shows); ImageSection turns a still picture into a clip of any
// length; VideoSection wraps a video file.
//
// The model opens video files and has thumbnails made through PictureServices, which the media
// backends implement and the host hands out (EngineServices::PictureMedia; the model does not link
// the backends). Without services a video section cannot be created (Berr::Error 2) and paints
// black. Stills play at most as tall as the host's ImageHeight, and the frames of a dragged
// trim edge go to the host's ShowTrimPreview.
//
// UI thread under GlobalLock, except ImageSection::OpenVideoSource and
// VideoSection::OpenVideoSource, which reader threads call. A still's row picture is decoded
// on a thread of its own (see ImageSection::Paint), which touches no part of the model.
#include "project/filesection.h"
#include "project/host.h"

#include <QImage>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class VideoSection;

// The layout of the thumbnail strip a video section asks for; all fields are compared
// together.
struct ThumbnailParams {
    float OriginX = 0;     // x of the first thumbnail in the strip (may be negative)
    float Spacing = 0;     // from one thumbnail's x to the next
    float StripWidth = 0;  // size of the strip picture, pixels
    float StripHeight = 0; //
    Ticks FirstTime = 0;   // source time of the first storyboard thumbnail
    Ticks Step = 0;        // source time between storyboard thumbnails
    Ticks From = 0;        // the section's From
    double Speed = 1.0;    // the section's Speed
    int32_t Detail = 0;    // 0 none, 1..5 one frame, above 5 storyboard
    int32_t Reserved = 0;
    bool operator==(const ThumbnailParams&) const = default;
};

// What a thumbnail scanner needs of a video section, taken on the UI thread when it asks.
struct ThumbnailSource {
    std::wstring path;
    int decoderKind = 0; // a copy: scans never change the section's kind
    int width = 0;
    int height = 0;
    Ticks to = 0;
};

// The media services picture sections use. Every call but OpenVideoFile is made on the UI
// thread; OpenVideoFile is also called by reader threads.
class PictureServices {
public:
    virtual ~PictureServices() = default;
    // A new reader opened on `path` (owned, released with Release), or null. Tries the readers
    // from `kind` on and stores the kind that opened the file; leaves it alone on failure.
    virtual Bvid::VideoFile* OpenVideoFile(const std::wstring& path, int& kind) = 0;
    // Hands the thumbnail pool the layout the section wants; wakes the pool.
    virtual void RequestThumbnails(VideoSection& section, const ThumbnailSource& source,
                                   const ThumbnailParams& params) = 0;
    // Copies the strip made so far into `bitmap` (ARGB32 premultiplied) at 0, 0, clipped.
    virtual void DrawThumbnails(VideoSection& section, QImage& bitmap) = 0;
    // Forgets the section's job; after it returns no scanner touches the section again.
    virtual void RemoveThumbnails(VideoSection& section) = 0;
};

// Largest side of a picture taken from a file; larger ones are refused before anything is
// allocated for them.
inline constexpr int MaxPictureSide = 16384;
// A still lasts up to 10 hours.
inline constexpr Ticks ImageMediaLength = 360'000'000'000;
inline constexpr uint32_t PictureColour = 0xFF00FFFF;

// Most pixels of a picture decoded whole (256 MB as 32-bit pixels). A larger picture is taken
// only from a file whose reader scales while decoding (JPEG), and only smaller than this.
inline constexpr int64_t MaxPicturePixels = int64_t(8192) * 8192;

// What the header of a picture file says, before anything is decoded.
struct PictureFacts {
    int width = 0;         // as shown: turned upright by the file's orientation tag
    int height = 0;        //
    bool readable = false; // a picture file the readers know, with a size
    bool tooLarge = false; // a side above MaxPictureSide, or more than MaxPicturePixels that
                           // the reader cannot scale while decoding
};
[[nodiscard]] PictureFacts ReadPictureFacts(const std::wstring& path);

// Loads a picture file as ARGB32 premultiplied, turned upright by its orientation tag (as
// photos of a phone held upright are stored turned). A valid `size` asks for the picture at
// that size (scaled while decoding where the reader can, else smoothly after it); otherwise
// it comes at its own size, or, beyond MaxPicturePixels, at the largest size within it. Null
// image when it cannot be read, is empty or too large (PictureFacts::tooLarge).
[[nodiscard]] QImage LoadPicture(const std::wstring& path, QSize size = QSize());
// The size a picture of `facts` is decoded at when it is drawn at most `height` pixels high:
// aspect kept, never larger than the picture.
[[nodiscard]] QSize PictureSizeForHeight(const PictureFacts& facts, int height);

// The pictures still sections' rows wait for: EndPictureDecodes drops those not begun and waits
// for the one being decoded (before the picture readers go at exit); WaitForPictureDecodes
// waits for all of them. UI thread, outside the engine's hold.
void EndPictureDecodes();
void WaitForPictureDecodes();
// While held, no row picture is decoded (tests: a section drawn before its picture comes).
void HoldPictureDecodesForTesting(bool hold);

// Registers the "Image" and "Video" section kinds with the project reader. A program that
// only reads audio projects leaves them out and links no picture code.
void InstallPictureSections();

class BitmapSection : public FileSection {
public:
    // The file section on the path, an empty video effect list, cyan.
    explicit BitmapSection(const std::wstring& path);
    // The file section from the node, then the effects (times in seconds of From .. To).
    explicit BitmapSection(pugi::xml_node node);
    ~BitmapSection() override;

    [[nodiscard]] std::unique_ptr<Section> Clone() const override;
    void EditEffects() override;
    // The file part, then the effect list.
    void WriteXmlContent(XmlOut& out) const override;
    [[nodiscard]] CLIPMERE_MODEL_ONLY Fx::EffectsInterface* Effects() noexcept override {
        return effects_.get();
    }

    // Section::CopyTo, then clones of the effects appended to the other's list.
    void CopyTo(BitmapSection& other) const;

    [[nodiscard]] int PictureWidth() const noexcept { return width_; }
    [[nodiscard]] int PictureHeight() const noexcept { return height_; }
    // The bitmap the frame shows (ARGB32 premultiplied; empty until painted).
    [[nodiscard]] const QImage& FrameBitmap() const noexcept { return frameBitmap_; }

protected:
    int width_ = 0;
    int height_ = 0;
    QImage frameBitmap_;
    std::unique_ptr<Fx::EffectsInterface> effects_;
};

class ImageSection : public BitmapSection {
public:
    // From 0, To the project's image duration; throws Berr::Error 2 when the picture cannot be
    // read (what an add opened ahead is taken from PreparedMedia).
    explicit ImageSection(const std::wstring& path);
    explicit ImageSection(pugi::xml_node node);
    ~ImageSection() override;

    // A copy made from what this section read: the file is not read again.
    [[nodiscard]] std::unique_ptr<Section> Clone() const override;
    // The thumbnail at the row's height, repeated faintly to both sides at high detail. The
    // picture for a height is decoded on the picture thread; until it comes the row shows the
    // last thumbnail scaled to the height (black at the first drawing), and the section is
    // marked scanned when it is ready. The last few heights' pictures are kept.
    bool Paint(QPainter& canvas) override;
    // A still stream of the picture lasting To - From at 30 frames per second; for playback
    // (realTime) a picture taller than the image height is decoded at that height. The picture
    // is decoded at its first frame, at the size the reader thread asks for
    // (Bvid::VideoFile::SetPictureSize) when it will be drawn smaller. Null when the picture
    // cannot be read.
    Bvid::VideoFile* OpenVideoSource(bool realTime, double frameRate) override;
    // "Image Settings" (ModelHost::CreateImageOptions): title, display time and colour; a
    // change is one undo step "Image" that pushes the sections after it as the length grows.
    void ShowOptions() override;
    // + Type.
    void WriteXmlAttributes(XmlOut& out) const override;

    // Media length 10 hours; the picture's size (turned upright). Berr::Error 2 when it cannot
    // be read; a picture too large is also named in a warning that gives its size.
    CLIPMERE_MODEL_ONLY void ReadImageSize();
    // A file written again also drops the row pictures decoded from the old one: the next
    // paint decodes the new picture.
    CLIPMERE_MODEL_ONLY bool CheckFileChanged() override;

    // A decode of the row picture, shared with the picture thread.
    struct RowPicture;

private:
    struct CloneOf {};
    ImageSection(const ImageSection& from, CloneOf);
    // The picture decoded for row height `height`, if it is here (null inside: not readable).
    const QImage* KeptPicture(int height) const;
    void ComposeThumbnail(const QImage& picture, int height, double opacity);

    std::shared_ptr<RowPicture> decoding_;
    std::vector<std::pair<int, QImage>> kept_; // by row height, the newest last
    double thumbnailOpacity_ = -1;
};

class VideoSection : public BitmapSection {
public:
    // Opens the file (Berr::Error 2 when no reader opens it, 15 when it cannot be decoded or
    // states no frame rate or size); From 0, To its length.
    explicit VideoSection(const std::wstring& path);
    // As above; a stored range beyond the video is repaired and the load marked.
    explicit VideoSection(pugi::xml_node node);
    ~VideoSection() override;

    // A copy made from what this section read: the file is not opened again.
    [[nodiscard]] std::unique_ptr<Section> Clone() const override;
    // Thumbnails from the thumbnail pool: the first at low detail, a labelled storyboard at
    // high detail.
    bool Paint(QPainter& canvas) override;
    // A reader of the file through the section's decoder kind (updated on a fall-back).
    Bvid::VideoFile* OpenVideoSource(bool realTime, double frameRate) override;
    // The frame at `sourceTime` while a trim edge is dragged; a negative time ends it.
    void Preview(Ticks sourceTime, const Drag* drag, bool leftEdge) override;
    // The video settings (ModelHost::CreateVideoSectionOptions): title, range, speed and
    // colour; a change is one undo step "Video" that pushes the sections after it.
    void ShowOptions() override;
    // "640 x 360 @ 25.00 fps AV": the picture size, the frame rate and the reader that opened
    // the file ("MF", "AV", "QT"; nothing while none has).
    [[nodiscard]] std::wstring InfoText() const;
    // + Type.
    void WriteXmlAttributes(XmlOut& out) const override;

    CLIPMERE_MODEL_ONLY void ReadVideoInfo();
    // A file written again also drops the thumbnails made from the old one: the next paint
    // has them made anew.
    CLIPMERE_MODEL_ONLY bool CheckFileChanged() override;

    [[nodiscard]] double FrameRate() const noexcept { return frameRate_; }
    [[nodiscard]] bool HasAudio() const noexcept { return hasAudio_; }
    [[nodiscard]] bool VariableBitRate() const noexcept { return variableBitRate_; }
    [[nodiscard]] int DecoderKind() const noexcept { return decoderKind_.load(); }
    [[nodiscard]] const std::wstring& AudioHint() const noexcept { return audioHint_; }
    // The last previewed frame (null when no preview runs).
    [[nodiscard]] const QImage* PreviewPicture() const noexcept { return previewBitmap_.get(); }
    // The record Paint last handed the pool.
    [[nodiscard]] const ThumbnailParams& LastThumbnailParams() const noexcept {
        return lastParams_;
    }

private:
    struct CloneOf {};
    VideoSection(const VideoSection& from, CloneOf);
    void EndPreview();

    double frameRate_ = 0;
    bool hasAudio_ = false;
    bool variableBitRate_ = false;
    // Reader threads update it on a fall-back while the UI thread reads it.
    std::atomic<int> decoderKind_{0};
    std::wstring audioHint_;
    Bvid::VideoFile* previewReader_ = nullptr;
    std::unique_ptr<QImage> previewBitmap_;
    ThumbnailParams lastParams_;
    // The services Paint last asked for thumbnails (told when the section goes).
    PictureServices* thumbnailsFrom_ = nullptr;
};
