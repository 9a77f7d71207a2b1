// The video reader: decodes its track's pictures and draws them onto the composed picture.
#include "audiofile/video.h"
#include "backends/ffmpeg_video.h"
#include "backends/media_video.h"
#include "backends/pixmap.h"
#include "platform/cmaccel/yuv.h"
#include "playback/playback_settings.h"
#include "playback/readers.h"
#include "playback/render.h"
#include "project/section.h"
#include "project/selection.h"
#include "project/track.h"
#include "videofx/layers.h"
#include "videofx/videoeffect.h"

#include <QImage>
#include <QRectF>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace {

// The source's planes road (KeepDecoded, ReadPlanes): the readers over FFmpeg have one.
bool KeepDecoded(Bvid::VideoFile& source) {
    if (auto* direct = dynamic_cast<libavVideo::File*>(&source)) {
        direct->KeepDecoded();
        return true;
    }
    if (auto* media = dynamic_cast<WindowsMedia*>(&source)) {
        media->KeepDecoded();
        return true;
    }
    return false;
}

int ReadPlanes(Bvid::VideoFile& source, PlanePicture& into, uint64_t held, uint64_t& serial) {
    if (auto* direct = dynamic_cast<libavVideo::File*>(&source))
        return direct->ReadPlanes(into.data, into.stride, held, serial);
    if (auto* media = dynamic_cast<WindowsMedia*>(&source))
        return media->ReadPlanes(into.data, into.stride, held, serial);
    return Berr::NotSupported;
}

// Planes to 32-bit pixels of their size in `into`. Planes come only to a fuse for an encoder
// that makes the pictures 4:2:0 again (BgraToYuv420, chroma centred in its block). Planes at the
// file's own size take their chroma interpolated so that the encoder gets each sample back as
// it was, as the pictures the reader makes 32-bit for an encoder do; in shrunk planes each
// chroma sample colours the pixels it covers, and the encoder's filter sharpens the chroma the
// shrink averaged down, which keeps more of the source's detail.
void PlanesToPixels(const PlanePicture& planes, uchar* into, int stride) {
    static const Accel::YuvMatrix matrix =
        Accel::MakeYuvMatrix(Accel::kBt601Red, Accel::kBt601Blue, false);
    if (planes.shrunk)
        Accel::YuvToBgra(matrix, planes.data[0], planes.stride[0], planes.data[1], planes.stride[1],
                         planes.data[2], planes.stride[2], 1, 1, into, stride, planes.width,
                         planes.height);
    else
        Accel::YuvToBgraForEncoder(matrix, planes.data[0], planes.stride[0], planes.data[1],
                                   planes.stride[1], planes.data[2], planes.stride[2], 1, 1, 128,
                                   128, into, stride, planes.width, planes.height);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// PlanePicture, PlaneOffer
// ---------------------------------------------------------------------------------------------

bool PlanePicture::Resize(int w, int h) {
    if (w < 1 || h < 1) return false;
    if (w == width && h == height && !bytes.empty()) return true;
    // Rows on 64-byte boundaries, as the scaler's vector code prefers.
    const int lumaStride = (w + 63) & ~63;
    const int chromaStride = ((w + 1) / 2 + 63) & ~63;
    const size_t luma = size_t(lumaStride) * size_t(h);
    const size_t chroma = size_t(chromaStride) * size_t((h + 1) / 2);
    try {
        bytes.assign(luma + 2 * chroma + 64, 0);
    } catch (const std::bad_alloc&) {
        *this = PlanePicture();
        return false;
    }
    const auto base = reinterpret_cast<uintptr_t>(bytes.data());
    uint8_t* start = bytes.data() + ((64 - base % 64) % 64);
    data[0] = start;
    data[1] = start + luma;
    data[2] = start + luma + chroma;
    stride[0] = lumaStride;
    stride[1] = stride[2] = chromaStride;
    width = w;
    height = h;
    return true;
}

// A picture of a reader's planes pool: held while a pointer the reader handed out to it lives.
struct PlaneSlot {
    PlanePicture planes;
    std::atomic<bool> held{false};
};

void PlanePicture::Swap(PlanePicture& other) noexcept {
    std::swap(width, other.width);
    std::swap(height, other.height);
    std::swap(data, other.data);
    std::swap(stride, other.stride);
    std::swap(shrunk, other.shrunk);
    bytes.swap(other.bytes); // the memory moves with its pointers
}

void PlaneOffer::Flatten(QImage& output) {
    if (!given) return;
    given = false;
    const std::shared_ptr<const PlanePicture> drawn = std::move(planes);
    planes.reset();
    if (!drawn || output.width() != drawn->width || output.height() != drawn->height ||
        output.format() != QImage::Format_ARGB32_Premultiplied)
        return;
    PlanesToPixels(*drawn, output.bits(), static_cast<int>(output.bytesPerLine()));
}

// ---------------------------------------------------------------------------------------------
// VideoReaderThread
// ---------------------------------------------------------------------------------------------

VideoReaderThread::VideoReaderThread(RenderMaster* renderer, Track* track)
    : ReaderThread(track), renderer_(renderer), lazy_(renderer->IsRealTime() && Playback().lazy) {
    requested_.store(renderer->GetTime(), std::memory_order_relaxed);
    lastRequested_ = renderer->GetTime();
    SetStackSize(kReaderStackBytes);
    ModelAccess::Register(this);
    Start();
}

VideoReaderThread::~VideoReaderThread() {
    Dispose();
    Cleanup();
}

void VideoReaderThread::LetGoAfterEnd() {
    // The thread has ended; a section still open is released under the model lock.
    ModelAccess::ReadHold hold;
    CloseSource();
}

bool VideoReaderThread::Seek(Ticks t, bool jump) {
    if (jump) jumpRequested_.store(true, std::memory_order_relaxed);
    requested_.store(t, std::memory_order_release);
    return Wake();
}

void VideoReaderThread::LetGoOfModel() {
    CloseSource();
    next_ = 0;
}

bool VideoReaderThread::OpenSource(Section* section) {
    Bvid::VideoFile* source = nullptr;
    try {
        source = section->OpenVideoSource(renderer_->IsRealTime(), renderer_->frameRate);
        if (!source) return false;
        Bvid::Format* format = source->Format();
        int w = format ? format->Width() : 0, h = format ? format->Height() : 0;
        if (w <= 0 || h <= 0) throw Berr::Exception(Berr::BadFormat);
        // A reader that can deliver its pictures at the size they are drawn averages them down
        // while converting, which is sharper than drawing them smaller afterwards and spares
        // the work on pixels nobody sees.
        int wantW = 0, wantH = 0;
        bool placed = false, fixed = false;
        PictureSizeFor(section, w, h, wantW, wantH, placed, fixed);
        const int fileW = w, fileH = h;
        bool sized = false;
        if (wantW > 0 && wantH > 0 && (wantW < w || wantH < h) &&
            source->SetPictureSize(wantW, wantH) == 0) {
            w = format->Width();
            h = format->Height();
            if (w <= 0 || h <= 0) throw Berr::Exception(Berr::BadFormat);
            sized = true;
        }
        // A section alone on the picture then goes to an encoder that takes planes as the
        // reader's planes, never made 32-bit.
        // Pictures for an encoder take their chroma so that the encoder's 4:2:0 gets it back as
        // it was; shown or saved ones take it interpolated linearly.
        if (auto* direct = dynamic_cast<libavVideo::File*>(source))
            direct->SetForEncoder(renderer_->encodedPictures);
        else if (auto* media = dynamic_cast<WindowsMedia*>(source))
            media->SetForEncoder(renderer_->encodedPictures);
        auto* list = dynamic_cast<VideoEffectsInterface*>(section->Effects());
        const bool planes = renderer_->planesWanted && (!list || list->Count() == 0) &&
                            w == renderer_->width && h == renderer_->height;
        std::lock_guard lock(pictureLock_);
        fileW_ = fileW;
        fileH_ = fileH;
        placedSize_ = sized && placed;
        // Drawn 1:1 only from a picture of exactly the wanted size (a reader may round).
        placedFixed_ = sized && fixed && w == wantW && h == wantH;
        if (!a_)
            a_ = std::make_unique<CMap>(w, h);
        else
            a_->Resize(w, h);
        if (!b_)
            b_ = std::make_unique<CMap>(w, h);
        else
            b_->Resize(w, h);
        planesRoad_ = false;
        currentPlanes_.reset();
        heldSerial_ = 0;
        if (planes) {
            // Planes of another size stay with whoever still holds them.
            if (w != planesW_ || h != planesH_) planesPool_.clear();
            planesW_ = w;
            planesH_ = h;
            planesShrunk_ = sized;
            // The two a reader needs at least: one shown, one being read into.
            while (planesPool_.size() < 2) {
                auto spare = std::make_shared<PlaneSlot>();
                if (!spare->planes.Resize(w, h)) throw Berr::Exception(Berr::OutOfMemory);
                planesPool_.push_back(std::move(spare));
            }
            planesRoad_ = KeepDecoded(*source);
        }
        if (auto* fx = dynamic_cast<VideoEffectsInterface*>(section->Effects()))
            fx->ResetEffects(w, h);
        source_ = source;
        return true;
    } catch (...) {
        std::lock_guard lock(pictureLock_);
        current_ = nullptr;
        a_.reset();
        b_.reset();
        if (source) source->Release();
        return false;
    }
}

void VideoReaderThread::PictureSizeFor(Section* section, int w, int h, int& wantW, int& wantH,
                                       bool& placed, bool& fixed) const {
    wantW = wantH = 0;
    placed = fixed = false;
    const int outW = renderer_->width, outH = renderer_->height;
    if (outW <= 0 || outH <= 0) return;
    auto* list = dynamic_cast<VideoEffectsInterface*>(section->Effects());
    if (!list || list->Count() == 0) {
        // Drawn whole over the composed picture.
        wantW = outW;
        wantH = outH;
        return;
    }
    const double from = TicksToSeconds(section->From());
    const double to =
        from + TicksToSeconds(section->End() - section->Start()) * std::max(0.0, section->Speed());
    if (!list->OnlyPlaces(from, to, fixed)) return; // the effects work on the file's pictures
    placed = true;
    // The largest the picture is drawn over the section (the rectangle itself when it does
    // not move), in pixels of the composed picture.
    constexpr int kSamples = 64;
    double kx = 0, ky = 0;
    QRectF r;
    for (int i = 0; i <= (fixed ? 0 : kSamples); ++i) {
        const double time = fixed ? from : from + (to - from) * i / kSamples;
        if (!list->Placement(time, w, h, r)) {
            placed = fixed = false;
            return;
        }
        kx = std::max(kx, r.width() / w);
        ky = std::max(ky, r.height() / h);
    }
    if (fixed) {
        wantW = static_cast<int>(std::lround(r.width() * outW / w));
        wantH = static_cast<int>(std::lround(r.height() * outH / h));
        if (wantW >= 1 && wantH >= 1 && wantW <= w && wantH <= h) return;
        fixed = false;
    }
    wantW = std::clamp(static_cast<int>(std::ceil(kx * outW)), 1, w);
    wantH = std::clamp(static_cast<int>(std::ceil(ky * outH)), 1, h);
}

void VideoReaderThread::CloseSource() {
    if (!source_) return;
    Section* section;
    {
        std::lock_guard lock(pictureLock_);
        stale_ = true;
        section = section_;
        section_ = nullptr;
        if (current_) current_->Fill(0);
        currentPlanes_.reset();
        heldSerial_ = 0;
        planesRoad_ = false;
    }
    source_->Close();
    source_->Release();
    source_ = nullptr;
    if (section)
        if (Fx::EffectsInterface* fx = section->Effects()) fx->ReleaseEffects();
}

std::shared_ptr<PlanePicture> VideoReaderThread::SparePlanes() {
    std::shared_ptr<PlaneSlot> slot;
    for (const auto& s : planesPool_) {
        // Free once the last holder let go: its reads are done before anything is written
        // here (the release in Lend's deleter).
        if (!s->held.load(std::memory_order_acquire)) {
            slot = s;
            break;
        }
    }
    if (!slot) {
        slot = std::make_shared<PlaneSlot>();
        if (!slot->planes.Resize(planesW_, planesH_)) return nullptr;
        planesPool_.push_back(slot);
    }
    slot->held.store(true, std::memory_order_relaxed);
    PlanePicture* planes = &slot->planes;
    // Every copy of the pointer handed out shares one count; the last one gone frees the slot
    // (which lives on while a holder has it, also after the pool let it go).
    return std::shared_ptr<PlanePicture>(planes, [slot = std::move(slot)](PlanePicture*) {
        slot->held.store(false, std::memory_order_release);
    });
}

bool VideoReaderThread::ReadFrame(Section* section, Ticks t) {
    const double sourceTime =
        TicksToSeconds(section->From()) + TicksToSeconds(t - section->Start()) * section->Speed();
    if (source_->Seek(sourceTime) != 0) return false;
    CMap* target;
    {
        std::lock_guard lock(pictureLock_);
        target = current_ == a_.get() ? b_.get() : a_.get();
    }
    if (!target) return false;
    // The target is never the picture Draw copies from, so it is written without the lock.
    if (planesRoad_ && !section->Mute()) {
        std::shared_ptr<PlanePicture> planes = SparePlanes();
        if (!planes) return false;
        const uint64_t held = currentPlanes_ ? heldSerial_ : 0;
        uint64_t serial = 0;
        planes->shrunk = planesShrunk_;
        const int read = ReadPlanes(*source_, *planes, held, serial);
        if (read == 0) {
            std::lock_guard lock(pictureLock_);
            // The same picture again is the one held: nothing was written.
            if (serial != held || !currentPlanes_) currentPlanes_ = std::move(planes);
            heldSerial_ = serial;
            current_ = target;
            sourceTime_ = sourceTime;
            return true;
        }
        if (read != Berr::NotSupported) return false;
        // This picture goes as 32-bit pixels.
    }
    if (section->Mute()) {
        target->Fill(0);
    } else if (source_->ReadFrame(target) != 0) {
        return false;
    }
    std::lock_guard lock(pictureLock_);
    current_ = target;
    currentPlanes_.reset();
    heldSerial_ = 0;
    sourceTime_ = sourceTime;
    return true;
}

void VideoReaderThread::Work() {
    while (!Terminated() && !Failed()) {
        wake_.Wait();
        if (Terminated()) break;
        const Ticks t = requested_.load(std::memory_order_acquire);
        const bool jump = jumpRequested_.exchange(false, std::memory_order_relaxed);
        {
            ModelAccess::ReadHold hold;
            if (!TrackStillListed()) {
                CloseSource();
                Terminate();
                break;
            }
            if (reopen_.exchange(false, std::memory_order_relaxed) && source_) {
                CloseSource();
                next_ = 0;
            }
            const auto& sections = track_->Sections();
            if (next_ >= sections.size() || t < lastRequested_) {
                next_ = 0;
                if (t < lastRequested_ && source_) {
                    while (next_ < sections.size() && sections[next_]->End() < t)
                        ++next_;
                    if (next_ >= sections.size() || sections[next_] != section_) CloseSource();
                }
            }
            bool ready = false;
            for (;;) {
                if (Terminated() || Failed()) break;
                while (!source_ && next_ < sections.size()) {
                    Section* s = sections[next_];
                    if (s->End() > t && (!renderer_->selectedOnly || IsSelected(s)) &&
                        OpenSource(s)) {
                        {
                            std::lock_guard lock(pictureLock_);
                            stale_ = true;
                            section_ = s;
                        }
                        sectionStart_ = s->Start();
                        sectionEnd_ = s->End();
                        sectionTrack_ = s->OwningTrack();
                        ready = ReadFrame(s, std::max(s->Start(), t));
                    }
                    ++next_;
                }
                if (!source_) {
                    next_ = 0;
                    break;
                }
                Section* s = section_;
                if (s->Start() != sectionStart_ || s->End() != sectionEnd_ ||
                    s->OwningTrack() != sectionTrack_) {
                    next_ = 0;
                    CloseSource();
                    continue;
                }
                if (t < sectionStart_) {
                    std::lock_guard lock(pictureLock_);
                    stale_ = true;
                    break; // nothing to show yet; the first frame is decoded
                }
                if (t < sectionEnd_) {
                    if (ready || ReadFrame(s, t)) {
                        std::lock_guard lock(pictureLock_);
                        stale_ = false;
                        break;
                    }
                    CloseSource(); // the frame cannot be read: go on with the next sections
                    continue;
                }
                CloseSource(); // past its end
            }
        }
        lastRequested_ = t;
        if (jump) {
            std::lock_guard lock(pictureLock_);
            resetEffects_ = true;
        }
        done_.store(t, std::memory_order_release);
        dataReady_.Set();
    }
}

void VideoReaderThread::Cleanup() {
    std::lock_guard lock(pictureLock_);
    current_ = nullptr;
    a_.reset();
    b_.reset();
    currentPlanes_.reset();
    planesPool_.clear();
}

bool VideoReaderThread::Draw(QImage& output, bool* painted, QImage* scratch, PlaneOffer* offer) {
    if (!Usable()) return false;
    dataReady_.Wait(lazy_ ? 67 : Threads::kInfinite);
    // A frame finished for an earlier request (the prefetch of the next frame, overtaken by a
    // jump of the clock) is not the one asked for: wait for that one.
    while (!lazy_ && Usable() &&
           done_.load(std::memory_order_acquire) != requested_.load(std::memory_order_acquire))
        dataReady_.Wait(Threads::kInfinite);
    if (!Usable()) return false;
    GlobalLock::Guard global;
    std::lock_guard lock(pictureLock_);
    if (stale_ || !section_ || !current_) return true;
    try {
        const double opacity = section_->Fade().ValueAt(sourceTime_) * 0.01;
        auto* fx = dynamic_cast<VideoEffectsInterface*>(section_->Effects());
        const bool reset = std::exchange(resetEffects_, false);
        if (currentPlanes_ && offer && opacity >= 1.0) {
            // Whole and opaque: it is the picture so far, and the output is not drawn on.
            offer->planes = currentPlanes_;
            offer->given = true;
            return !Failed();
        }
        if (painted) *painted = true;
        if (currentPlanes_) {
            if (offer) offer->Flatten(output);
            QImage local;
            QImage& top = scratch ? *scratch : local;
            if (top.width() != currentPlanes_->width || top.height() != currentPlanes_->height ||
                top.format() != QImage::Format_ARGB32_Premultiplied)
                top = QImage(currentPlanes_->width, currentPlanes_->height,
                             QImage::Format_ARGB32_Premultiplied);
            if (top.isNull()) throw Berr::Exception(Berr::OutOfMemory);
            PlanesToPixels(*currentPlanes_, top.bits(), static_cast<int>(top.bytesPerLine()));
            Layers layers(&top, &output);
            layers.DrawOnto(output, static_cast<float>(opacity));
            return !Failed();
        }
        if (offer) offer->Flatten(output);
        QImage view(reinterpret_cast<const uchar*>(current_->pixels), current_->Width(),
                    current_->Height(), current_->stride, QImage::Format_ARGB32_Premultiplied);
        if (!fx || fx->Count() == 0) {
            // Nothing works on the picture: it is drawn straight from the decoded one.
            Layers layers(&view, &output);
            layers.DrawOnto(output, static_cast<float>(opacity));
            return !Failed();
        }
        if (QRectF placed;
            fileW_ > 0 && fileH_ > 0 && fx->Placement(sourceTime_, fileW_, fileH_, placed)) {
            // The effects only move and size the picture: it is drawn once, straight into the
            // rectangle it lands in, from a picture the source gave at about that size.
            const double kx = double(output.width()) / fileW_,
                         ky = double(output.height()) / fileH_;
            QRectF to(placed.left() * kx, placed.top() * ky, placed.width() * kx,
                      placed.height() * ky);
            const int cw = view.width(), ch = view.height();
            if (placedFixed_) {
                if (cw == std::lround(to.width()) && ch == std::lround(to.height()))
                    to = QRectF(std::round(to.left()), std::round(to.top()), cw, ch); // 1:1
                else
                    reopen_.store(true, std::memory_order_relaxed);
            }
            DrawPicture(output, to, view, QRectF(0, 0, cw, ch), static_cast<float>(opacity), false);
            return !Failed();
        }
        // The source was asked for a picture sized for effects that no longer only place it.
        if (placedSize_) reopen_.store(true, std::memory_order_relaxed);
        QImage local;
        QImage& top = scratch ? *scratch : local;
        if (top.width() != current_->Width() || top.height() != current_->Height() ||
            top.format() != QImage::Format_ARGB32_Premultiplied)
            top =
                QImage(current_->Width(), current_->Height(), QImage::Format_ARGB32_Premultiplied);
        if (top.isNull()) throw Berr::Exception(Berr::OutOfMemory);
        current_->CopyTo({0, 0}, top.width(), top.height(), static_cast<int>(top.bytesPerLine()),
                         reinterpret_cast<uint32_t*>(top.bits()));
        // The effects work on the copy; the decoded picture stays the record's Original, the
        // frame as it came from the file, whatever the effects do to the working picture in
        // place (read-only: a write would detach it, never reach the decoded frame).
        Layers layers(&view, &output);
        layers.SetTop(&top, false);
        if (reset) fx->ResetEffects(top.width(), top.height());
        fx->RenderEffects(layers, sourceTime_);
        layers.DrawOnto(output, static_cast<float>(opacity));
    } catch (...) {
        error_.store(true, std::memory_order_release);
    }
    return !Failed();
}
