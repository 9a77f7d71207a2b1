// Opening files ahead of an add, on a thread of its own (PreparedMedia::Open).
#include "audiofile/video.h"
#include "platform/base/berr.h"
#include "project/audiosection.h"
#include "project/filesection.h"
#include "project/host.h"
#include "project/picturesection.h"
#include "project/preparedmedia.h"
#include "project/projectsettings.h"

#include <cmath>
#include <filesystem>
#include <vector>

namespace {

bool IsPictureName(const std::wstring& file) {
    std::wstring suffix = std::filesystem::path(file).extension().wstring();
    for (wchar_t& c : suffix)
        if (c >= L'A' && c <= L'Z') c = wchar_t(c - L'A' + L'a');
    for (const wchar_t* picture : {L".bmp", L".png", L".gif", L".jpg", L".jpeg", L".tiff"})
        if (suffix == picture) return true;
    return false;
}

// Calls `each(type, file)` for every section element of the project's tracks that names a file,
// in file order.
template <class Each> void ForEachSectionFile(pugi::xml_node root, Each&& each) {
    for (pugi::xml_node t = root.child("Tracks").first_child(); t; t = t.next_sibling()) {
        if (t.type() != pugi::node_element) continue;
        for (pugi::xml_node s = t.child("Sections").first_child(); s; s = s.next_sibling()) {
            if (s.type() != pugi::node_element) continue;
            const std::wstring file = ReadChildText(s, "FileName");
            if (file.empty()) continue;
            if (!each(ReadAttribute(s, "Type"), file)) return;
        }
    }
}

bool IsOpenedAhead(const std::wstring& type) {
    return type == L"Audio" || type == L"Video" || type == L"Image";
}

} // namespace

int PreparedMedia::CountProjectFiles(pugi::xml_node root) {
    int n = 0;
    ForEachSectionFile(root, [&n](const std::wstring& type, const std::wstring&) {
        if (IsOpenedAhead(type)) ++n;
        return true;
    });
    return n;
}

void PreparedMedia::OpenProjectFiles(pugi::xml_node root, const std::atomic<bool>& stop,
                                     std::atomic<int>& opened) {
    bool first = true;
    ForEachSectionFile(root, [&](const std::wstring& type, const std::wstring& file) {
        if (!IsOpenedAhead(type)) return true;
        if (!first && stop.load(std::memory_order_relaxed)) return false;
        first = false;
        try {
            Key key;
            if (MakeKey(file, std::wstring(), key)) {
                // A sound section opens its file before it reads its decoder: with none.
                if (type == L"Audio" && !audio_.count(key)) AddAudio(file, std::wstring());
                if (type == L"Image" && !pictures_.count(key)) pictures_[key] = OpenPicture(file);
                if (type == L"Video" && !video_.count(key)) {
                    Video v;
                    try {
                        v = OpenVideo(file);
                    } catch (const Berr::Exception& e) {
                        v = Video{};
                        v.error = e.Code() != 0 ? e.Code() : Berr::NotFound;
                    }
                    video_[key] = v;
                }
            }
        } catch (...) { // out of memory and the like: the section tries again
        }
        opened.fetch_add(1, std::memory_order_relaxed);
        return true;
    });
}

PreparedMedia::Audio PreparedMedia::OpenAudio(const std::wstring& file,
                                              const std::wstring& decoder) {
    AudioFileReader reader(file, decoder);
    Audio a;
    a.rate = reader.Rate();
    a.channels = reader.Channels();
    a.flags = reader.Flags();
    a.frames = reader.Frames();
    return a;
}

PreparedMedia::Video PreparedMedia::OpenVideo(const std::wstring& file) {
    PictureServices* s = Services().PictureMedia();
    if (!s) throw Berr::Error(Berr::NotFound);
    int kind = 0;
    Bbase::Owned<Bvid::VideoFile> reader(s->OpenVideoFile(file, kind));
    if (!reader) throw Berr::Error(Berr::NotFound);
    Bvid::Format* format = reader->Format();
    const int w = format ? format->Width() : 0;
    const int h = format ? format->Height() : 0;
    const double fps = format ? format->FrameRate() : 0.0;
    // Thumbnails and frame steps divide by these: a file that states none cannot be shown.
    if (w < 1 || h < 1 || w > MaxPictureSide || h > MaxPictureSide || !std::isfinite(fps) ||
        fps <= 0)
        throw Berr::Error(Berr::NoReader);
    if (kind == 2) {
        // The FFmpeg reader opens files it cannot decode: one frame tells.
        try {
            std::vector<uint32_t> pixels(size_t(w) * size_t(h));
            Bvid::Frame frame{w * 4, pixels.data()};
            if (reader->ReadFrame(&frame) != 0) throw Berr::Error(Berr::NoReader);
            if (reader->Seek(0) != 0) throw Berr::Error(Berr::NoReader);
        } catch (...) {
            throw Berr::Error(Berr::NoReader);
        }
    }
    const double duration = reader->Duration();
    if (!std::isfinite(duration) || duration <= 0) throw Berr::Error(Berr::NoReader);
    Video v;
    v.width = w;
    v.height = h;
    v.frameRate = fps;
    v.seconds = duration;
    v.kind = kind;
    v.variableBitRate = (format->Flags() & Bvid::kVariableBitRate) != 0;
    v.hasAudio = reader->HasAudio();
    const wchar_t* hint = reader->AudioHint();
    v.audioHint = hint ? hint : L"";
    return v;
}

PreparedMedia::Picture PreparedMedia::OpenPicture(const std::wstring& file) {
    const PictureFacts facts = ReadPictureFacts(file);
    Picture p;
    p.width = facts.width;
    p.height = facts.height;
    p.tooLarge = facts.tooLarge;
    // A small decode tells that the pixels can be read, not only the header.
    if (!facts.tooLarge &&
        (!facts.readable || LoadPicture(file, PictureSizeForHeight(facts, 64)).isNull()))
        p.error = Berr::NotFound;
    return p;
}

void PreparedMedia::AddAudio(const std::wstring& file, const std::wstring& decoder) {
    Key key;
    if (!MakeKey(file, decoder, key)) return;
    Audio a;
    try {
        a = OpenAudio(file, decoder);
    } catch (const Berr::Exception& e) {
        a = Audio{};
        a.error = e.Code() != 0 ? e.Code() : Berr::NotFound;
    } catch (...) {
        return; // out of memory and the like: the section tries again
    }
    audio_[key] = a;
}

void PreparedMedia::Open(const std::wstring& file, As as) {
    if (as == As::Image || (as == As::Any && IsPictureName(file))) {
        Key key;
        if (!MakeKey(file, std::wstring(), key)) return;
        try {
            pictures_[key] = OpenPicture(file);
        } catch (...) { // out of memory and the like: the section tries again
        }
        return;
    }
    if (as == As::Audio) {
        AddAudio(file, std::wstring());
        return;
    }
    Key key;
    if (!MakeKey(file, std::wstring(), key)) return;
    Video v;
    try {
        v = OpenVideo(file);
    } catch (const Berr::Exception& e) {
        v = Video{};
        v.error = e.Code() != 0 ? e.Code() : Berr::NotFound;
    } catch (...) {
        return;
    }
    video_[key] = v;
    // The sound part: a video's sound with the video's hint (Any probes it), or the file as
    // sound alone when it is no video.
    if (v.error == 0 && !v.hasAudio) return;
    AddAudio(file, v.error == 0 && as == As::Video ? v.audioHint : std::wstring());
}
