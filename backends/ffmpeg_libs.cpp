#include "backends/ffmpeg_libs.h"

#include "platform/base/regularfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

#include "platform/base/berr.h"
#include "platform/base/text.h"
#include "platform/dl/dl.h"

namespace {

constexpr size_t kFolderCapacity = 300; // characters, terminator included
// Calls of av_read_frame that may ask in a row to be called again before reading fails.
constexpr int kReadAgain = 64;

std::mutex& FolderLock() {
    static std::mutex lock;
    return lock;
}
std::wstring& FolderText() {
    static std::wstring folder;
    return folder;
}

// One process-wide loader: tried once, then fixed.
struct Loader {
    std::once_flag once;
    bool loaded = false;
    LibavBinding binding;
};

// Never destroyed: readers may still be in use by other threads while the process exits.
Loader& AudioLoader() {
    static auto* loader = new Loader;
    return *loader;
}
Loader& VideoLoader() {
    static auto* loader = new Loader;
    return *loader;
}

bool RunLoader(Loader& loader, LibavSet set) {
    std::call_once(loader.once, [&] {
        const std::wstring folder = LibavFolder();
        // The chosen folder first; when its libraries do not bind, the system's.
        if (!folder.empty() && loader.binding.Bind(set, folder)) {
            loader.loaded = true;
            return;
        }
        loader.loaded = loader.binding.Bind(set, std::wstring());
    });
    return loader.loaded;
}

// What the demultiplexer of one input may open: only the file it was opened on, and only
// through the "file" protocol.
struct InputGuard {
    const LibavApi* api = nullptr;
    std::string url;
    int kept = -1; // a descriptor the caller keeps open on the file, or -1
};

AVDictionary* FileOnlyOptions(const LibavApi& api) {
    AVDictionary* options = nullptr;
    api.av_dict_set(&options, "protocol_whitelist", "file", 0);
    return options;
}

int GuardedOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                AVDictionary** options) {
    auto* guard = static_cast<InputGuard*>(s->opaque);
    if (!guard || !url || guard->url != url || (flags & AVIO_FLAG_WRITE)) return AVERROR(EPERM);
    AVDictionary* local = FileOnlyOptions(*guard->api);
    if (options && *options) {
        // Keep the caller's options but never its protocol lists.
        const AVDictionaryEntry* e = nullptr;
        while ((e = guard->api->av_dict_get(*options, "", e, AV_DICT_IGNORE_SUFFIX)))
            if (std::strcmp(e->key, "protocol_whitelist") &&
                std::strcmp(e->key, "protocol_blacklist"))
                guard->api->av_dict_set(&local, e->key, e->value, 0);
    }
    // Only a regular file (or a link to one) is read: a FIFO, device or folder counts as
    // missing, and a FIFO never holds the open. The file checked is the file read: FFmpeg
    // opens it again through this process's descriptor link.
    // With a kept descriptor the file read is the one it holds, wherever the path leads now.
    const int fd =
        guard->kept >= 0 ? guard->kept : RegularFile::Open(guard->url.substr(5), O_RDONLY);
    if (fd < 0) {
        const int code = errno;
        guard->api->av_dict_free(&local);
        return AVERROR(code);
    }
    const std::string same = "file:/proc/self/fd/" + std::to_string(fd);
    int result = guard->api->avio_open2(pb, same.c_str(), flags, &s->interrupt_callback, &local);
    if (fd != guard->kept) ::close(fd);
    guard->api->av_dict_free(&local);
    return result;
}

} // namespace

struct LibavBinding::Libraries {
    std::array<Dl::Library, 5> files;
};

namespace {
// Libraries once loaded stay loaded for the run: unloading FFmpeg's libraries (and those they
// brought in) would leave their threads' and static tables' memory behind.
void Keep(std::unique_ptr<LibavBinding::Libraries> libraries) {
    // Never destroyed, so that bindings destroyed at exit can still hand theirs over.
    static auto* lock = new std::mutex;
    static auto* kept = new std::vector<std::unique_ptr<LibavBinding::Libraries>>;
    if (!libraries) return;
    std::lock_guard guard(*lock);
    kept->push_back(std::move(libraries));
}
} // namespace

LibavBinding::LibavBinding() = default;
LibavBinding::~LibavBinding() {
    Keep(std::move(libraries_));
}

bool LibavBinding::Bind(LibavSet set, const std::wstring& folder) {
    Keep(std::move(libraries_));
    libraries_ = std::make_unique<Libraries>();
    api_ = LibavApi{};
    error_.clear();
    folder_ = folder;
    const size_t count = set == LibavSet::Video ? 5 : 4;
    bool ok = true;
    for (size_t i = 0; ok && i < count; ++i) {
        Dl::Library& lib = libraries_->files[i];
        ok = folder.empty() ? lib.OpenByName(LibavSonames[i])
                            : lib.OpenFile(folder + L"/" + LibavSonames[i]);
        if (!ok) error_ = lib.Error();
    }
    auto bind = [&](Dl::Library& lib, auto& member, const char* name) {
        if (!ok) return;
        member = lib.Function<std::remove_reference_t<decltype(member)>>(name);
        if (!member) {
            ok = false;
            error_ = L"Missing entry point " + Text::FromUtf8(name);
        }
    };
    Dl::Library& avutil = libraries_->files[0];
    Dl::Library& swresample = libraries_->files[1];
    Dl::Library& avcodec = libraries_->files[2];
    Dl::Library& avformat = libraries_->files[3];
    Dl::Library& swscale = libraries_->files[4];
#define LIBAV_BIND_ONE(name) bind(library, api_.name, #name);
    {
        Dl::Library& library = avutil;
        LIBAV_AVUTIL_COMMON(LIBAV_BIND_ONE)
        if (set == LibavSet::Video) {
            LIBAV_AVUTIL_VIDEO(LIBAV_BIND_ONE)
        }
    }
    {
        Dl::Library& library = swresample;
        LIBAV_SWRESAMPLE_COMMON(LIBAV_BIND_ONE)
    }
    {
        Dl::Library& library = avcodec;
        LIBAV_AVCODEC_COMMON(LIBAV_BIND_ONE)
        if (set == LibavSet::Video) {
            LIBAV_AVCODEC_VIDEO(LIBAV_BIND_ONE)
        }
    }
    {
        Dl::Library& library = avformat;
        LIBAV_AVFORMAT_COMMON(LIBAV_BIND_ONE)
        if (set == LibavSet::Video) {
            LIBAV_AVFORMAT_VIDEO(LIBAV_BIND_ONE)
        }
    }
    if (set == LibavSet::Video) {
        Dl::Library& library = swscale;
        LIBAV_SWSCALE_VIDEO(LIBAV_BIND_ONE)
    }
#undef LIBAV_BIND_ONE
    if (!ok) {
        api_ = LibavApi{};
        Keep(std::move(libraries_));
        return false;
    }
    // The libraries' own log lines would spill onto the terminal of the editor and the tools;
    // what goes wrong is reported through our result codes instead.
    api_.av_log_set_level(AV_LOG_QUIET);
    return ok;
}

void SetLibavFolder(const std::wstring& folder) {
    std::lock_guard lock(FolderLock());
    FolderText() = folder.substr(0, kFolderCapacity - 1);
}

std::wstring LibavFolder() {
    std::lock_guard lock(FolderLock());
    return FolderText();
}

bool LoadLibavAudio() {
    return RunLoader(AudioLoader(), LibavSet::Audio);
}

bool LoadLibavVideo() {
    return RunLoader(VideoLoader(), LibavSet::Video);
}

const LibavApi& LibavAudio() noexcept {
    return AudioLoader().binding.Api();
}

const LibavApi& LibavVideo() noexcept {
    return VideoLoader().binding.Api();
}

void LibavFormatCloser::operator()(AVFormatContext* context) const noexcept {
    if (!context) return;
    auto* guard = static_cast<InputGuard*>(context->opaque);
    api->avformat_close_input(&context);
    delete guard;
}

void LibavCodecCloser::operator()(AVCodecContext* context) const noexcept {
    if (context) api->avcodec_free_context(&context);
}

void LibavFrameCloser::operator()(AVFrame* frame) const noexcept {
    if (frame) api->av_frame_free(&frame);
}

void LibavPacketCloser::operator()(AVPacket* packet) const noexcept {
    if (packet) api->av_packet_free(&packet);
}

void LibavResamplerCloser::operator()(SwrContext* context) const noexcept {
    if (context) api->swr_free(&context);
}

void LibavScalerCloser::operator()(SwsContext* context) const noexcept {
    if (context) api->sws_freeContext(context);
}

namespace {
// MP4 and QuickTime: a sound track whose sample table counts its samples (its stated duration
// is its packets times the codec's frame, in ticks) while its timescale is not the sample rate:
// the timescale is damaged (one bit of 22050 makes 22306), and the table's ticks are samples.
// Read by the timescale, every packet would lie off its decoded length and the whole track
// play at another speed.
void MendSampleTimescale(AVFormatContext* context) {
    if (!context->iformat || !context->iformat->name || !std::strstr(context->iformat->name, "mp4"))
        return;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        AVStream* st = context->streams[i];
        const AVCodecParameters* par = st->codecpar;
        const int64_t frame = par->frame_size;
        if (par->codec_type != AVMEDIA_TYPE_AUDIO || par->sample_rate <= 0 || frame <= 0 ||
            st->time_base.num != 1 || st->time_base.den <= 0 ||
            st->time_base.den == par->sample_rate || st->nb_frames <= 0 || st->duration <= 0 ||
            st->duration == AV_NOPTS_VALUE)
            continue;
        const bool countsSamples =
            st->duration > (st->nb_frames - 1) * frame && st->duration <= st->nb_frames * frame;
        const double byTimescale = double(st->duration) * par->sample_rate / st->time_base.den;
        if (countsSamples && std::abs(byTimescale - double(st->duration)) > double(frame))
            st->time_base = AVRational{1, par->sample_rate};
    }
}

// The end of the file's top-level box (MP4's media data) that holds byte `pos`, else -1.
int64_t TopBoxEnd(int fd, int64_t pos) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return -1;
    const int64_t size = int64_t(st.st_size);
    for (int64_t at = 0; at + 8 <= size;) {
        uint8_t h[16] = {};
        if (::pread(fd, h, 16, off_t(at)) < 8) return -1;
        int64_t box = int64_t(uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 |
                              uint32_t(h[3]));
        if (box == 1) {
            box = 0;
            for (int i = 8; i < 16; ++i)
                box = box << 8 | h[i];
        } else if (box == 0) {
            box = size - at;
        }
        if (box < 8) return -1;
        if (pos < at + box) return std::min(at + box, size);
        at += box;
    }
    return -1;
}

// MP4 and QuickTime: sample-size entries of a sound track that are 0 (no sound packet is empty,
// and the demultiplexer would hand an empty packet out, which tells a decoder the stream has
// ended). The chunk offsets and the end of the media data say where a chunk's packets end: the
// bytes the table's sizes leave over, from a zero entry's chunk to the next thing the file places
// (another packet or the end of its media data). One zero entry in a chunk is as long as those
// bytes, which places every packet; of several, only the packets from the first zero to the last
// cannot be placed: those are left empty (and lost, where the reader says so), the chunk's
// packets after them placed where the left-over bytes put them.
void MendZeroSampleSizes(const LibavApi& api, AVFormatContext* context, int fd) {
    if (!context->iformat || !context->iformat->name || !std::strstr(context->iformat->name, "mp4"))
        return;
    for (unsigned s = 0; s < context->nb_streams; ++s) {
        AVStream* st = context->streams[s];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        const int count = api.avformat_index_get_entries_count(st);
        // (The index's entries are the demultiplexer's own, which it reads packets by.)
        auto entry = [&](AVStream* of, int i) {
            return const_cast<AVIndexEntry*>(api.avformat_index_get_entry(of, i));
        };
        bool zero = false;
        for (int i = 0; i < count && !zero; ++i)
            zero = entry(st, i) && entry(st, i)->size == 0 && entry(st, i)->pos >= 0;
        if (!zero || count < 2) continue;
        // Where every packet of every track starts.
        std::vector<int64_t> starts;
        for (unsigned t = 0; t < context->nb_streams; ++t)
            for (int i = 0, n = api.avformat_index_get_entries_count(context->streams[t]); i < n;
                 ++i)
                if (const AVIndexEntry* e = entry(context->streams[t], i); e && e->size > 0)
                    starts.push_back(e->pos);
        std::sort(starts.begin(), starts.end());
        for (int a = 0; a < count;) {
            // A run of packets that follow one another by the table's sizes.
            int b = a;
            while (b + 1 < count && entry(st, b + 1)->pos == entry(st, b)->pos + entry(st, b)->size)
                ++b;
            int first = -1, last = -1;
            for (int i = a; i <= b; ++i)
                if (entry(st, i)->size == 0) {
                    if (first < 0) first = i;
                    last = i;
                }
            const int64_t end = entry(st, b)->pos + entry(st, b)->size;
            int64_t next = TopBoxEnd(fd, entry(st, a)->pos);
            if (const auto found = std::lower_bound(starts.begin(), starts.end(), end);
                found != starts.end() && (next < 0 || *found < next))
                next = *found;
            const int64_t over = next - end;
            if (first >= 0 && entry(st, a)->pos >= 0 && over > 0 && over <= (int64_t(1) << 30)) {
                for (int i = last + 1; i <= b; ++i)
                    entry(st, i)->pos += over;
                if (first == last)
                    entry(st, first)->size = int(over);
                else
                    for (int i = first; i <= last; ++i)
                        entry(st, i)->size = 0;
            }
            a = b + 1;
        }
    }
}
} // namespace

LibavInputPtr OpenLibavInput(const LibavApi& api, const std::wstring& path, int kept) {
    AVFormatContext* context = api.avformat_alloc_context();
    if (!context) throw Berr::Exception(Berr::OutOfMemory);
    auto guard = std::make_unique<InputGuard>();
    guard->api = &api;
    // The "file:" prefix keeps a name such as "concat:..." or "subfile,..." a plain file name.
    guard->url = "file:" + Text::ToUtf8(path);
    guard->kept = kept;
    context->opaque = guard.get();
    context->io_open = GuardedOpen;
    AVDictionary* options = FileOnlyOptions(api);
    // On failure avformat_open_input frees the context.
    int result = api.avformat_open_input(&context, guard->url.c_str(), nullptr, &options);
    api.av_dict_free(&options);
    if (result < 0) throw Berr::Exception(Berr::NotFound);
    guard.release();
    LibavInputPtr input(context, LibavFormatCloser{&api});
    if (api.avformat_find_stream_info(context, nullptr) < 0) throw Berr::Exception(Berr::NoReader);
    MendSampleTimescale(context);
    if (kept >= 0) {
        MendZeroSampleSizes(api, context, kept);
    } else {
        const int fd = RegularFile::Open(Text::ToUtf8(path), O_RDONLY);
        MendZeroSampleSizes(api, context, fd);
        if (fd >= 0) ::close(fd);
    }
    return input;
}

int PickLibavStream(const LibavApi& api, AVFormatContext* input, AVMediaType type,
                    const AVCodec*& decoder) {
    decoder = nullptr;
    const int found = api.av_find_best_stream(input, type, -1, -1, &decoder, 0);
    if (found < 0)
        throw Berr::Exception(found == AVERROR_DECODER_NOT_FOUND ? Berr::CodecFailure
                                                                 : Berr::NoReader);
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (int(i) != found) input->streams[i]->discard = AVDISCARD_ALL;
    const AVRational base = input->streams[found]->time_base;
    if (base.num <= 0 || base.den <= 0) throw Berr::Exception(Berr::NoReader);
    return found;
}

LibavCodecPtr OpenLibavDecoder(const LibavApi& api, const AVCodec* decoder, const AVStream* stream,
                               int threads) {
    LibavCodecPtr codec(api.avcodec_alloc_context3(decoder), LibavCodecCloser{&api});
    if (!codec) throw Berr::Exception(Berr::OutOfMemory);
    if (api.avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0)
        throw Berr::Exception(Berr::CodecFailure);
    codec->pkt_timebase = stream->time_base;
    if (threads >= 0) codec->thread_count = threads;
    if (api.avcodec_open2(codec.get(), decoder, nullptr) < 0)
        throw Berr::Exception(Berr::CodecFailure);
    return codec;
}

double LibavStatedSeconds(const AVFormatContext* input, const AVStream* stream) {
    if (input->duration != AV_NOPTS_VALUE && input->duration > 0)
        return double(input->duration) * 1e-6;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        return double(stream->duration) * stream->time_base.num / stream->time_base.den;
    return -1;
}

LibavDecodeLoop::Outcome LibavDecodeLoop::Next(AVFrame* frame, int& errors) {
    for (;;) {
        int result = api.avcodec_receive_frame(codec, frame);
        if (result == 0) return Frame;
        if (result == AVERROR_EOF) return EndOfData;
        if (result != AVERROR(EAGAIN)) {
            // A frame the decoder rejects is skipped.
            if (++errors > maxErrors) throw Berr::Exception(rejected);
            continue;
        }
        if (draining) return Exhausted;
        const auto readPacket = [&] {
            return read ? read(readContext, packet) : api.av_read_frame(input, packet);
        };
        result = readPacket();
        // (A demultiplexer that lost its sync in damaged bytes may ask to be called again: a
        // transport stream that finds no sync byte before the end of its data.)
        for (int again = 0; result == AVERROR(EAGAIN) && again < kReadAgain; ++again)
            result = readPacket();
        if (result == AVERROR_EOF) {
            // Drain: the decoder hands out what it still holds, then reports the end.
            api.avcodec_send_packet(codec, nullptr);
            draining = true;
            continue;
        }
        if (result < 0) throw Berr::Exception(Berr::ReadError);
        // One packet at a time; a packet the decoder refuses is dropped.
        // (An empty packet would tell the decoder the stream has ended: a damaged table's entry
        // of no bytes holds no sound.)
        if (packet->stream_index == stream && (packet->size > 0 || packet->side_data_elems > 0) &&
            !(foreign && foreign(foreignContext, packet))) {
            if (trim) trim(trimContext, packet);
            if (api.avcodec_send_packet(codec, packet) < 0) {
                if (++errors > maxErrors) {
                    api.av_packet_unref(packet);
                    throw Berr::Exception(rejected);
                }
            } else if (taken) {
                taken(takenContext, packet);
            }
        }
        api.av_packet_unref(packet);
    }
}
