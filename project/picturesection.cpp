#include "project/picturesection.h"

#include "audiofile/canvas.h"
#include "audiofile/video.h"
#include "platform/base/berr.h"
#include "platform/base/regularfile.h"
#include "platform/base/text.h"
#include "platform/cmaccel/shrink.h"
#include "platform/threads/threads.h"
#include "project/effects_services.h"
#include "project/host.h"
#include "project/loadreport.h"
#include "project/overlaysection.h"
#include "project/preparedmedia.h"
#include "project/projectfile.h"
#include "project/projectsettings.h"
#include "project/timeline.h"
#include "project/track.h"
#include "project/views.h"

#include <QImageIOHandler>
#include <QImageReader>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr uint32_t Black = 0xFF000000;

double RowOpacity(const Section& section) {
    const Track* track = section.OwningTrack();
    const TrackHeader* header = track ? track->Header() : nullptr;
    return header ? header->Opacity() : 1.0;
}

} // namespace

void InstallPictureSections() {
    RegisterSectionKind(L"Image", [](pugi::xml_node element) -> std::unique_ptr<Section> {
        return std::make_unique<ImageSection>(element);
    });
    RegisterSectionKind(L"Video", [](pugi::xml_node element) -> std::unique_ptr<Section> {
        return std::make_unique<VideoSection>(element);
    });
}

namespace {

QImageReader& Prepared(QImageReader& reader) {
    // Qt refuses pictures above 256 MB by default; the caps here are the real limits.
    static const bool limitSet = [] {
        QImageReader::setAllocationLimit(1100);
        return true;
    }();
    (void)limitSet;
    reader.setAutoTransform(true);
    return reader;
}

// Only a regular file holds a picture: a FIFO would block the reader for good, and a device or
// folder never ends or never opens.
bool IsPictureFile(const std::wstring& path) {
    return RegularFile::Is(Text::ToUtf8(path));
}

// Whether the reader decodes a picture smaller without decoding it whole first (JPEG scales
// while it decodes; the other readers scale the whole picture afterwards).
bool ScalesWhileDecoding(QImageReader& reader) {
    const QByteArray format = reader.format().toLower();
    return format == "jpeg" || format == "jpg";
}

bool Turned(const QImageReader& reader) {
    return (reader.transformation() & QImageIOHandler::TransformationRotate90) != 0;
}

// The largest size within MaxPicturePixels with the aspect of `size`.
QSize WithinPixelCap(QSize size) {
    const double pixels = double(size.width()) * double(size.height());
    if (pixels <= double(MaxPicturePixels)) return size;
    const double f = std::sqrt(double(MaxPicturePixels) / pixels);
    return {std::max(1, static_cast<int>(size.width() * f)),
            std::max(1, static_cast<int>(size.height() * f))};
}

} // namespace

PictureFacts ReadPictureFacts(const std::wstring& path) {
    PictureFacts facts;
    if (!IsPictureFile(path)) return facts;
    QImageReader reader(QString::fromStdWString(path));
    Prepared(reader);
    QSize stored = reader.size();
    if (!stored.isValid()) {
        // A header that states no size: the picture itself tells.
        const QImage whole = LoadPicture(path);
        if (whole.isNull()) return facts;
        facts.width = whole.width();
        facts.height = whole.height();
        facts.readable = true;
        return facts;
    }
    if (stored.isEmpty()) return facts;
    const bool turned = Turned(reader);
    facts.width = turned ? stored.height() : stored.width();
    facts.height = turned ? stored.width() : stored.height();
    facts.readable = true;
    facts.tooLarge = stored.width() > MaxPictureSide || stored.height() > MaxPictureSide ||
                     (!ScalesWhileDecoding(reader) &&
                      int64_t(stored.width()) * stored.height() > MaxPicturePixels);
    return facts;
}

QSize PictureSizeForHeight(const PictureFacts& facts, int height) {
    if (height < 1 || facts.height <= height || facts.height < 1)
        return {facts.width, facts.height};
    return {std::max(1, static_cast<int>(int64_t(facts.width) * height / facts.height)), height};
}

QImage LoadPicture(const std::wstring& path, QSize size) {
    if (!IsPictureFile(path)) return {};
    QImageReader reader(QString::fromStdWString(path));
    Prepared(reader);
    const QSize stored = reader.size();
    QSize scaleTo; // as shown, turned upright; invalid when the reader scales
    // A header that states no size is read whole and checked afterwards; one that states a size
    // beyond the caps is refused before anything is allocated.
    if (stored.isValid()) {
        if (stored.width() > MaxPictureSide || stored.height() > MaxPictureSide) return {};
        if (!ScalesWhileDecoding(reader) &&
            int64_t(stored.width()) * stored.height() > MaxPicturePixels)
            return {};
        // The reader scales the picture as stored; the turn comes after.
        const bool turned = Turned(reader);
        QSize wanted = size.isValid() && !size.isEmpty() ? (turned ? size.transposed() : size)
                                                         : WithinPixelCap(stored);
        if (wanted.width() > MaxPictureSide || wanted.height() > MaxPictureSide ||
            int64_t(wanted.width()) * wanted.height() > MaxPicturePixels)
            return {};
        if (wanted != stored) {
            // The reader's own scaling turns a picture of one bit a pixel (a two-colour PNG)
            // into black and white stripes: such a picture is read whole and scaled here.
            const QImage::Format bits = reader.imageFormat();
            if (bits == QImage::Format_Mono || bits == QImage::Format_MonoLSB)
                scaleTo = turned ? wanted.transposed() : wanted;
            else
                reader.setScaledSize(wanted);
        }
    }
    QImage image;
    if (!reader.read(&image) || image.isNull()) return {};
    if (image.width() < 1 || image.height() < 1 || image.width() > MaxPictureSide ||
        image.height() > MaxPictureSide)
        return {};
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    if (scaleTo.isValid() && image.size() != scaleTo)
        image = image.scaled(scaleTo, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

namespace {

// The picture at `size`: decoded whole (within the caps) and resized by the careful filter
// pictures of video get, so that a still shrunk for a fuse or a snapshot is as sharp as a video
// picture shrunk so; reading it smaller through the picture reader would leave it softer.
QImage LoadResized(const std::wstring& path, QSize size) {
    QImage whole = LoadPicture(path);
    if (whole.isNull() || whole.size() == size) return whole;
    QImage resized(size, QImage::Format_ARGB32_Premultiplied);
    if (resized.isNull()) return {};
    // Shrunk 3:1 or more each way, a slightly softer cubic measures nearer a careful shrink.
    const bool far = whole.width() >= 3 * size.width() && whole.height() >= 3 * size.height();
    Accel::ResizePixels(whole.constBits(), int(whole.bytesPerLine()), whole.width(), whole.height(),
                        resized.bits(), int(resized.bytesPerLine()), size.width(), size.height(),
                        far ? 0.5 : Accel::PlaneShrink::kSharpness);
    return resized;
}

// A still as a stream: the picture is decoded at the first frame, at the size the stream has
// then (its own, or the one the reader thread asked for).
class StillStream final : public StreamImage {
public:
    StillStream(std::wstring path, QSize size, double seconds) : path_(std::move(path)) {
        format_.SetSize(size.width(), size.height());
        format_.SetFrameRate(30.0);
        duration_ = seconds;
    }
    int SetPictureSize(int width, int height) override {
        if (decoded_) return Berr::NotSupported;
        if (width < 1 || height < 1 || width > MaxPictureSide || height > MaxPictureSide ||
            int64_t(width) * height > MaxPicturePixels)
            return Berr::BadFormat;
        format_.SetSize(width, height);
        return 0;
    }
    int ReadFrame(Bvid::Frame* frame) override {
        if (!decoded_) {
            decoded_ = true;
            const QSize size(format_.Width(), format_.Height());
            QImage picture = LoadResized(path_, size);
            if (!picture.isNull() && picture.size() == size) {
                const Bvid::Frame pixels{static_cast<int>(picture.bytesPerLine()),
                                         reinterpret_cast<uint32_t*>(picture.bits())};
                failed_ = SetImage(pixels, format_, duration_) != 0;
            } else {
                failed_ = true;
            }
        }
        if (failed_) return Berr::ReadError;
        return StreamImage::ReadFrame(frame);
    }

private:
    std::wstring path_;
    bool decoded_ = false;
    bool failed_ = false;
};

} // namespace

// ---- Row pictures ----

// One decode of a still's row picture. The section owns it with the picture thread; a section
// that goes (undo, New, Open) clears `owner` and leaves the decode to end on its own.
struct ImageSection::RowPicture {
    std::wstring path;
    int height = 0; // the row height it is decoded for
    std::mutex lock;
    ImageSection* owner = nullptr; // under lock; told when the picture is ready
    bool ready = false;            // under lock
    QImage picture;                // under lock once ready; null when it cannot be read
};

namespace {

// Row pictures wait here for one thread of lower priority: a large picture takes a second or
// more to decode, which the window must not wait for. The newest asked runs first (the row
// just drawn). Made once and never freed, so sections deleted at exit still find it.
class PictureQueue {
public:
    using Job = std::shared_ptr<ImageSection::RowPicture>;

    static PictureQueue& Get() {
        static PictureQueue* const queue = new PictureQueue;
        return *queue;
    }
    void Add(Job job) {
        std::lock_guard hold(lock_);
        if (!worker_) {
            auto worker = std::make_unique<Worker>(*this);
            worker->SetPriority(Threads::ThreadPriority::Lower);
            worker->Start(); // throws when no thread can be made: the row stays a placeholder
            worker_ = std::move(worker);
        }
        waiting_.push_back(std::move(job));
        wake_.notify_one();
    }
    // Drops the decodes not begun (all of them with `dropWaiting`, else only those whose section
    // is gone) and waits until the thread holds none.
    void Settle(bool dropWaiting) {
        std::unique_lock hold(lock_);
        if (dropWaiting) waiting_.clear();
        idle_.wait(hold, [&] { return waiting_.empty() && !busy_; });
    }
    void Hold(bool on) {
        std::lock_guard hold(lock_);
        held_ = on;
        wake_.notify_all();
    }

private:
    class Worker : public Threads::Thread {
    public:
        explicit Worker(PictureQueue& queue) : queue_(queue) {}
        ~Worker() override { Stop(); }

    protected:
        void Execute() override { queue_.Work(); }

    private:
        PictureQueue& queue_;
    };

    static bool Abandoned(ImageSection::RowPicture& job) {
        std::lock_guard hold(job.lock);
        return job.owner == nullptr;
    }
    static void Decode(ImageSection::RowPicture& job) noexcept {
        QImage picture;
        try {
            const PictureFacts facts = ReadPictureFacts(job.path);
            if (facts.readable && !facts.tooLarge)
                picture = LoadPicture(job.path, PictureSizeForHeight(facts, job.height));
        } catch (...) { // out of memory: the row stays black
            picture = QImage();
        }
        std::lock_guard hold(job.lock);
        job.picture = std::move(picture);
        job.ready = true;
        if (job.owner) job.owner->MarkScanned();
    }
    void Work() {
        std::unique_lock hold(lock_);
        for (;;) {
            wake_.wait(hold, [&] { return !waiting_.empty() && !held_; });
            Job job = std::move(waiting_.back());
            waiting_.pop_back();
            busy_ = true;
            hold.unlock();
            if (!Abandoned(*job)) Decode(*job);
            job.reset(); // the picture goes here when its section has gone
            hold.lock();
            busy_ = false;
            if (waiting_.empty()) idle_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_; // a decode was asked, or the hold let go
    std::condition_variable idle_; // the thread holds no decode
    std::deque<Job> waiting_;
    std::unique_ptr<Worker> worker_;
    bool busy_ = false;
    bool held_ = false;
};

// How many row heights' pictures a still keeps.
constexpr size_t kKeptHeights = 4;

} // namespace

void EndPictureDecodes() {
    PictureQueue::Get().Settle(true);
}

void WaitForPictureDecodes() {
    PictureQueue::Get().Settle(false);
}

void HoldPictureDecodesForTesting(bool hold) {
    PictureQueue::Get().Hold(hold);
}

// ---- BitmapSection ----

BitmapSection::BitmapSection(const std::wstring& path)
    : FileSection(path), frameBitmap_(), effects_(NewVideoEffectList()) {
    SetColour(PictureColour);
}

BitmapSection::BitmapSection(pugi::xml_node node) : FileSection(node) {
    effects_ = NewVideoEffectList();
    if (effects_) effects_->LoadEffects(node, TicksToSeconds(From()), TicksToSeconds(To()));
}

BitmapSection::~BitmapSection() {
    effects_.reset();
}

std::unique_ptr<Section> BitmapSection::Clone() const {
    auto copy = std::make_unique<BitmapSection>(FileName());
    CopyTo(*copy);
    return copy;
}

void BitmapSection::CopyTo(BitmapSection& other) const {
    Section::CopyTo(other);
    other.width_ = width_;
    other.height_ = height_;
    if (effects_ && other.effects_) effects_->CopyEffectsTo(*other.effects_);
}

void BitmapSection::EditEffects() {
    if (effects_) effects_->EditEffects();
}

void BitmapSection::WriteXmlContent(XmlOut& out) const {
    FileSection::WriteXmlContent(out);
    WriteEffects(out, effects_.get());
}

// ---- ImageSection ----

ImageSection::ImageSection(const std::wstring& path) : BitmapSection(path) {
    ReadImageSize();
    SetRange(0, Project().imageDuration);
}

ImageSection::ImageSection(pugi::xml_node node) : BitmapSection(node) {
    ReadImageSize();
    KeepReadRangeInMedium();
}

ImageSection::ImageSection(const ImageSection& from, CloneOf) : BitmapSection(from.FileName()) {
    SetMediaLength(ImageMediaLength);
    from.CopyTo(*this);
    kept_ = from.kept_;
}

ImageSection::~ImageSection() {
    if (decoding_) {
        std::lock_guard hold(decoding_->lock);
        decoding_->owner = nullptr;
    }
}

void ImageSection::ReadImageSize() {
    SetMediaLength(ImageMediaLength);
    // Opened ahead of an add, off the window thread, or now.
    const PreparedMedia::Picture* ahead = PreparedMedia::FindPicture(FileName());
    const PreparedMedia::Picture facts = ahead ? *ahead : PreparedMedia::OpenPicture(FileName());
    if (facts.tooLarge) {
        UserInterface().ShowWarning(
            L"The picture " + FileName() + L" is too large to be shown: " +
            std::to_wstring(facts.width) + L" x " + std::to_wstring(facts.height) +
            L" pixels (at most 16384 pixels a side, and 8192 x 8192 pixels in "
            L"all for pictures other than JPEG).");
        throw Berr::Error(Berr::NotFound);
    }
    if (facts.error != 0) throw Berr::Error(facts.error);
    width_ = facts.width;
    height_ = facts.height;
}

std::unique_ptr<Section> ImageSection::Clone() const {
    return std::unique_ptr<Section>(new ImageSection(*this, CloneOf{}));
}

const QImage* ImageSection::KeptPicture(int height) const {
    for (const auto& [h, picture] : kept_)
        if (h == height) return &picture;
    return nullptr;
}

void ImageSection::ComposeThumbnail(const QImage& picture, int height, double opacity) {
    frameBitmap_ = QImage();
    thumbnailOpacity_ = opacity;
    if (picture.isNull()) return;
    const double aspect =
        std::min(double(picture.width()) / picture.height(), Project().aspectRatio.Get());
    const int tw = std::max(1, static_cast<int>(std::trunc(height * aspect)));
    QImage thumb(tw, height, QImage::Format_ARGB32_Premultiplied);
    if (thumb.isNull()) return;
    thumb.fill(Black);
    QPainter p(&thumb);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setOpacity(opacity);
    p.drawImage(QRectF(0, 0, tw, height), picture);
    p.end();
    frameBitmap_ = std::move(thumb);
}

bool ImageSection::CheckFileChanged() {
    if (!FileSection::CheckFileChanged()) return false;
    if (decoding_) {
        // A decode of the old picture still running is given up.
        std::lock_guard hold(decoding_->lock);
        decoding_->owner = nullptr;
    }
    decoding_.reset();
    kept_.clear();
    frameBitmap_ = QImage();
    thumbnailOpacity_ = -1;
    Invalidate(true);
    return true;
}

bool ImageSection::Paint(QPainter& canvas) {
    const RectF r = GetContentRect();
    if (r.Width() <= 1) return true;
    const float h = r.Height();
    const int height = static_cast<int>(h);
    const double opacity = RowOpacity(*this);
    // The thumbnail shown while the one of this height is decoded: the last, scaled.
    bool standIn = false;
    if (height >= 1 && (frameBitmap_.height() != height || thumbnailOpacity_ != opacity)) {
        bool ready = false;
        if (decoding_) {
            // Once ready, the picture thread is done with the decode.
            std::lock_guard hold(decoding_->lock);
            if (decoding_->ready) {
                ready = true;
                kept_.erase(
                    std::remove_if(kept_.begin(), kept_.end(),
                                   [&](const auto& k) { return k.first == decoding_->height; }),
                    kept_.end());
                kept_.emplace_back(decoding_->height, std::move(decoding_->picture));
                if (kept_.size() > kKeptHeights) kept_.erase(kept_.begin());
            }
        }
        if (ready) decoding_.reset();
        if (const QImage* picture = KeptPicture(height)) {
            ComposeThumbnail(*picture, height, opacity);
        } else {
            standIn = true;
            if (decoding_ && decoding_->height != height) {
                // Another height was asked for: that decode is given up.
                std::lock_guard hold(decoding_->lock);
                decoding_->owner = nullptr;
            }
            if (decoding_ && decoding_->height != height) decoding_.reset();
            if (!decoding_) {
                auto job = std::make_shared<RowPicture>();
                job->path = FileName();
                job->height = height;
                job->owner = this;
                try {
                    PictureQueue::Get().Add(job);
                    decoding_ = std::move(job);
                } catch (...) {
                    // No thread to decode on: the row stays as it is.
                }
            }
        }
    }
    const QRectF area(r.left, r.top, r.Width(), r.Height());
    FillRectColor(canvas, area, Black, opacity);
    if (frameBitmap_.isNull()) return true;
    canvas.save();
    canvas.setClipRect(area);
    if (standIn) {
        // Scaled to the row, quickly; the decoded picture replaces it.
        const double scale = h / frameBitmap_.height();
        const double w = frameBitmap_.width() * scale;
        const QRectF place(SectionDetail < 6 ? r.left : r.left + (r.Width() - w) * 0.5, r.top, w,
                           h);
        canvas.drawImage(place, frameBitmap_);
        canvas.restore();
        return true;
    }
    const double w = frameBitmap_.width();
    if (SectionDetail < 6) {
        canvas.drawImage(QPointF(r.left, r.top), frameBitmap_);
    } else {
        const double margin = (r.Width() - w) * 0.5;
        const double centre = r.left + margin;
        canvas.drawImage(QPointF(centre, r.top), frameBitmap_);
        canvas.setOpacity(canvas.opacity() * opacity * 0.25);
        for (double k = w; margin - k + w > 0; k += w) {
            canvas.drawImage(QPointF(centre - k, r.top), frameBitmap_);
            canvas.drawImage(QPointF(centre + k, r.top), frameBitmap_);
        }
    }
    canvas.restore();
    return true;
}

Bvid::VideoFile* ImageSection::OpenVideoSource(bool realTime, double) {
    // QImage is not shared with the interface, so the picture work needs no global lock.
    const PictureFacts facts = ReadPictureFacts(FileName());
    if (!facts.readable || facts.tooLarge) return nullptr;
    QSize size(facts.width, facts.height);
    const int maxHeight = Services().ImageHeight();
    if (realTime && maxHeight >= 1) size = PictureSizeForHeight(facts, maxHeight);
    size = WithinPixelCap(size);
    return new (std::nothrow) StillStream(FileName(), size, TicksToSeconds(To() - From()));
}

void ImageSection::WriteXmlAttributes(XmlOut& out) const {
    BitmapSection::WriteXmlAttributes(out);
    out.Attribute("Type", "Image");
}

// ---- VideoSection ----

VideoSection::VideoSection(const std::wstring& path) : BitmapSection(path) {
    ReadVideoInfo();
    SetRange(0, MediaLength());
}

VideoSection::VideoSection(pugi::xml_node node) : BitmapSection(node) {
    ReadVideoInfo();
    Ticks from = From(), to = To();
    const Ticks media = MediaLength();
    bool repaired = to - media > 100 || from >= media;
    if (from >= to) {
        repaired = true;
        from = 0;
    }
    // Past the video's end the range moves back, never growing into the next section.
    FitReadRange(from, to, media);
    if (repaired) NoteRangeRepaired();
    if (from != From() || to != To()) SetRange(from, to);
}

VideoSection::~VideoSection() {
    PictureServices* s = Services().PictureMedia();
    if (s) s->RemoveThumbnails(*this);
    // The services that hold the job, also when the host changed since.
    if (thumbnailsFrom_ && thumbnailsFrom_ != s) thumbnailsFrom_->RemoveThumbnails(*this);
    EndPreview();
}

bool VideoSection::CheckFileChanged() {
    if (!FileSection::CheckFileChanged()) return false;
    PictureServices* s = Services().PictureMedia();
    if (s) s->RemoveThumbnails(*this);
    if (thumbnailsFrom_ && thumbnailsFrom_ != s) thumbnailsFrom_->RemoveThumbnails(*this);
    thumbnailsFrom_ = nullptr;
    lastParams_ = {};
    if (!frameBitmap_.isNull()) frameBitmap_.fill(Black);
    Invalidate(true);
    return true;
}

void VideoSection::ReadVideoInfo() {
    decoderKind_ = 0;
    EndPreview();
    // Opened ahead of an add, off the window thread, or now.
    const PreparedMedia::Video* ahead = PreparedMedia::FindVideo(FileName());
    if (ahead && ahead->error != 0) throw Berr::Error(ahead->error);
    const PreparedMedia::Video info = ahead ? *ahead : PreparedMedia::OpenVideo(FileName());
    frameRate_ = info.frameRate;
    width_ = info.width;
    height_ = info.height;
    variableBitRate_ = info.variableBitRate;
    SetMediaLength(SecondsToTicks(info.seconds));
    hasAudio_ = info.hasAudio;
    audioHint_ = info.audioHint;
    decoderKind_ = info.kind;
}

VideoSection::VideoSection(const VideoSection& from, CloneOf) : BitmapSection(from.FileName()) {
    frameRate_ = from.frameRate_;
    variableBitRate_ = from.variableBitRate_;
    hasAudio_ = from.hasAudio_;
    audioHint_ = from.audioHint_;
    decoderKind_ = from.decoderKind_.load();
    SetMediaLength(from.MediaLength());
    from.CopyTo(*this);
}

std::unique_ptr<Section> VideoSection::Clone() const {
    return std::unique_ptr<Section>(new VideoSection(*this, CloneOf{}));
}

Bvid::VideoFile* VideoSection::OpenVideoSource(bool, double) {
    PictureServices* s = Services().PictureMedia();
    if (!s) return nullptr;
    int kind = decoderKind_.load();
    Bvid::VideoFile* reader = s->OpenVideoFile(FileName(), kind);
    if (reader) decoderKind_.store(kind);
    return reader;
}

void VideoSection::EndPreview() {
    if (previewReader_) {
        previewReader_->Close();
        previewReader_->Release();
        previewReader_ = nullptr;
    }
    if (previewBitmap_) UserInterface().ShowTrimPreview(nullptr, nullptr, false);
    previewBitmap_.reset();
}

void VideoSection::Preview(Ticks sourceTime, const Drag* drag, bool leftEdge) {
    try {
        if (sourceTime < 0 || !drag) {
            EndPreview();
            return;
        }
        // The section's end itself shows what plays just before it (the last picture of a
        // file whose sound outlasts its pictures included), not the black past the file.
        if (sourceTime >= MediaLength()) sourceTime = std::max<Ticks>(0, MediaLength() - 1);
        if (!previewReader_) {
            if (PictureServices* s = Services().PictureMedia()) {
                int kind = decoderKind_.load();
                previewReader_ = s->OpenVideoFile(FileName(), kind);
                if (previewReader_) decoderKind_.store(kind);
            }
        }
        if (!previewBitmap_) {
            previewBitmap_ =
                std::make_unique<QImage>(width_, height_, QImage::Format_ARGB32_Premultiplied);
            previewBitmap_->fill(Black);
        }
        bool ok = false;
        if (previewReader_ && !previewBitmap_->isNull() &&
            previewReader_->Seek(TicksToSeconds(sourceTime)) == 0) {
            Bvid::Frame frame{static_cast<int>(previewBitmap_->bytesPerLine()),
                              reinterpret_cast<uint32_t*>(previewBitmap_->bits())};
            ok = previewReader_->ReadFrame(&frame) == 0;
        }
        if (!ok) previewBitmap_->fill(Black);
        UserInterface().ShowTrimPreview(previewBitmap_.get(), drag, leftEdge);
    } catch (...) {
        // A preview that fails shows nothing new; the drag goes on.
    }
}

bool VideoSection::Paint(QPainter& canvas) {
    const RectF r = GetContentRect();
    if (r.Width() <= 1) return true;
    const float h = r.Height();
    const double opacity = RowOpacity(*this);
    const QRectF area(r.left, r.top, r.Width(), r.Height());
    PictureServices* s = Services().PictureMedia();
    if (!s || height_ < 1 || frameRate_ <= 0 || h < 1) {
        FillRectColor(canvas, area, Black, opacity);
        return true;
    }
    float w = float(width_) * h / float(height_);
    const double speed = Speed();
    const double frameTime = 1.0 / (frameRate_ * speed);
    const Ticks v = VisibleSourceStart();
    Ticks step = static_cast<Ticks>(std::trunc(double(WidthToDuration(w)) * speed));
    if (TicksToSeconds(step) < frameTime) {
        step = SecondsToTicks(frameTime);
        // The spacing on the timeline of one source step.
        w = std::trunc(DurationToWidth(static_cast<Ticks>(std::trunc(step / speed))) + 0.5f);
    }
    if (w < 1) w = 1;
    if (step < 1) step = 1;
    const Ticks first = From() + ((v - From()) / step) * step;
    const float originX =
        -DurationToWidth(static_cast<Ticks>(std::trunc(double(v - first) / speed)));

    ThumbnailParams params;
    params.OriginX = originX;
    params.Spacing = w;
    params.StripWidth = r.Width();
    params.StripHeight = r.Height();
    params.FirstTime = first;
    params.Step = step;
    params.From = From();
    params.Speed = speed;
    params.Detail = SectionDetail;
    lastParams_ = params;

    const int areaW = static_cast<int>(std::ceil(r.Width()));
    const int areaH = static_cast<int>(std::ceil(r.Height()));
    if (areaW > frameBitmap_.width() || areaH > frameBitmap_.height()) {
        frameBitmap_ =
            QImage(std::max(areaW, frameBitmap_.width()), std::max(areaH, frameBitmap_.height()),
                   QImage::Format_ARGB32_Premultiplied);
        frameBitmap_.fill(Black);
    }
    ThumbnailSource source{FileName(), decoderKind_.load(), width_, height_, To()};
    thumbnailsFrom_ = s;
    s->RequestThumbnails(*this, source, params);
    s->DrawThumbnails(*this, frameBitmap_);

    if (SectionDetail >= 6 && !frameBitmap_.isNull()) {
        QPainter p(&frameBitmap_);
        QFont font = p.font();
        font.setPixelSize(10);
        p.setFont(font);
        const QFontMetrics metrics(font);
        Ticks t = first;
        for (float x = originX; x < r.Width(); x += w, t += step) {
            const QString label =
                QString::number(static_cast<int64_t>(TicksToSeconds(t) * frameRate_ + 0.5));
            const QRectF box(x + 2, 1, metrics.horizontalAdvance(label) + 6, metrics.height() + 4);
            p.fillRect(box, QColor(0, 0, 0, static_cast<int>(0.55 * 255)));
            p.setPen(QColor::fromRgba(0xFFFFFF00));
            p.drawText(box, Qt::AlignCenter, label);
        }
    }

    canvas.save();
    canvas.setOpacity(canvas.opacity() * opacity);
    if (SectionDetail < 6) {
        canvas.fillRect(area, QColor::fromRgba(Black));
        canvas.drawImage(QRectF(r.left, r.top, std::min<float>(w, r.Width()), h), frameBitmap_,
                         QRectF(0, 0, std::min<float>(w, r.Width()), h));
    } else {
        canvas.drawImage(area, frameBitmap_, QRectF(0, 0, r.Width(), r.Height()));
    }
    canvas.restore();
    return true;
}

void VideoSection::WriteXmlAttributes(XmlOut& out) const {
    BitmapSection::WriteXmlAttributes(out);
    out.Attribute("Type", "Video");
}
