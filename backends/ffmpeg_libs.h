#pragma once
// The FFmpeg libraries, loaded at run time. Nothing here links them: the headers give the
// types only, and every entry point the media classes call is bound by name from the shared
// libraries (libavutil, libswresample, libavcodec, libavformat, libswscale by their sonames,
// in dependency order) out of the folder the user chose, else the system's.
//
// Two loaders exist, one for the audio reader and one for the video reader and WebM writer;
// each binds its own table once per run and its outcome stays fixed until the program ends
// (the options dialog asks for a restart when the folder changes). The first call may come
// from any thread: the loaders serialise themselves.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>
#include <vector>

#include "platform/base/berr.h"

// Entry points of both loaders, by library (load order).
// clang-format off
#define LIBAV_AVUTIL_COMMON(X) \
    X(av_log_set_level) \
    X(av_frame_alloc) \
    X(av_frame_free) \
    X(av_frame_unref) \
    X(av_frame_ref) \
    X(av_dict_set) \
    X(av_dict_get) \
    X(av_dict_free) \
    X(av_channel_layout_default) \
    X(av_channel_layout_copy) \
    X(av_channel_layout_uninit)
#define LIBAV_SWRESAMPLE_COMMON(X) \
    X(swr_alloc_set_opts2) \
    X(swr_init) \
    X(swr_convert) \
    X(swr_free)
#define LIBAV_AVCODEC_COMMON(X) \
    X(avcodec_alloc_context3) \
    X(avcodec_free_context) \
    X(avcodec_parameters_to_context) \
    X(avcodec_open2) \
    X(avcodec_send_packet) \
    X(avcodec_receive_frame) \
    X(avcodec_flush_buffers) \
    X(av_packet_alloc) \
    X(av_packet_free) \
    X(av_packet_unref)
#define LIBAV_AVFORMAT_COMMON(X) \
    X(avformat_alloc_context) \
    X(avformat_open_input) \
    X(avformat_find_stream_info) \
    X(avformat_close_input) \
    X(av_find_best_stream) \
    X(av_read_frame) \
    X(av_seek_frame) \
    X(avformat_seek_file) \
    X(avformat_index_get_entries_count) \
    X(avformat_index_get_entry) \
    X(avio_open2)
// Further entry points of the video loader.
#define LIBAV_AVUTIL_VIDEO(X) \
    X(av_frame_get_buffer) \
    X(av_frame_make_writable) \
    X(av_buffer_create) \
    X(av_opt_set_int)
#define LIBAV_AVCODEC_VIDEO(X) \
    X(avcodec_find_encoder) \
    X(avcodec_parameters_from_context) \
    X(avcodec_send_frame) \
    X(avcodec_receive_packet) \
    X(av_packet_rescale_ts)
#define LIBAV_AVFORMAT_VIDEO(X) \
    X(avformat_alloc_output_context2) \
    X(avformat_new_stream) \
    X(avformat_write_header) \
    X(av_interleaved_write_frame) \
    X(av_write_trailer) \
    X(avio_closep) \
    X(avformat_free_context)
#define LIBAV_SWSCALE_VIDEO(X) \
    X(sws_getContext) \
    X(sws_alloc_context) \
    X(sws_init_context) \
    X(sws_scale) \
    X(sws_freeContext) \
    X(sws_getCoefficients) \
    X(sws_getColorspaceDetails) \
    X(sws_setColorspaceDetails)
// clang-format on

// The bound entry points of one loader. Members carry the names and types of the library
// functions they stand for; those a loader does not need stay null.
struct LibavApi {
#define LIBAV_MEMBER(name) decltype(&::name) name = nullptr;
    LIBAV_AVUTIL_COMMON(LIBAV_MEMBER)
    LIBAV_SWRESAMPLE_COMMON(LIBAV_MEMBER)
    LIBAV_AVCODEC_COMMON(LIBAV_MEMBER)
    LIBAV_AVFORMAT_COMMON(LIBAV_MEMBER)
    LIBAV_AVUTIL_VIDEO(LIBAV_MEMBER)
    LIBAV_AVCODEC_VIDEO(LIBAV_MEMBER)
    LIBAV_AVFORMAT_VIDEO(LIBAV_MEMBER)
    LIBAV_SWSCALE_VIDEO(LIBAV_MEMBER)
#undef LIBAV_MEMBER
};

// Which table a binding fills: the audio reader's, or the video reader's and writer's (which
// also needs libswscale and the encoding and muxing entry points).
enum class LibavSet { Audio, Video };

// The library files by soname, in load order; the last one only for the video set.
inline constexpr const wchar_t* LibavSonames[] = {L"libavutil.so.57", L"libswresample.so.4",
                                                  L"libavcodec.so.59", L"libavformat.so.59",
                                                  L"libswscale.so.6"};

// Libraries held open together with the table bound from them.
class LibavBinding {
public:
    LibavBinding();
    ~LibavBinding();
    LibavBinding(const LibavBinding&) = delete;
    LibavBinding& operator=(const LibavBinding&) = delete;

    // Loads the set's libraries from `folder` (an absolute path) or, with an empty folder, by
    // name through the system's library search, and binds every entry point of the set. Stops
    // at the first library that does not load or entry point that is missing; false then,
    // with an empty table and a reason in Error(). Libraries once loaded are never unloaded.
    bool Bind(LibavSet set, const std::wstring& folder);

    [[nodiscard]] const LibavApi& Api() const noexcept { return api_; }
    [[nodiscard]] const std::wstring& Error() const noexcept { return error_; }
    // Where the libraries came from (the folder, or empty for the system's).
    [[nodiscard]] const std::wstring& Folder() const noexcept { return folder_; }

    struct Libraries;

private:
    std::unique_ptr<Libraries> libraries_;
    LibavApi api_;
    std::wstring error_;
    std::wstring folder_;
};

// The FFmpeg folder: at most 299 characters of the text are kept. Set at start from the
// "Options" value "LibavPath" and again by the options dialog; it does not reset a loader.
void SetLibavFolder(const std::wstring& folder);
std::wstring LibavFolder();

// Binds the audio reader's table on the first call (from the folder when one is set and its
// libraries bind, else from the system's libraries); later calls answer the first outcome.
bool LoadLibavAudio();
// The same for the video reader and WebM writer.
bool LoadLibavVideo();
// The bound tables; valid only after the matching loader returned true.
const LibavApi& LibavAudio() noexcept;
const LibavApi& LibavVideo() noexcept;

// Owners of FFmpeg objects, freed through a bound table.
struct LibavFormatCloser {
    const LibavApi* api = nullptr;
    void operator()(AVFormatContext* context) const noexcept;
};
struct LibavCodecCloser {
    const LibavApi* api = nullptr;
    void operator()(AVCodecContext* context) const noexcept;
};
struct LibavFrameCloser {
    const LibavApi* api = nullptr;
    void operator()(AVFrame* frame) const noexcept;
};
struct LibavPacketCloser {
    const LibavApi* api = nullptr;
    void operator()(AVPacket* packet) const noexcept;
};
struct LibavResamplerCloser {
    const LibavApi* api = nullptr;
    void operator()(SwrContext* context) const noexcept;
};
struct LibavScalerCloser {
    const LibavApi* api = nullptr;
    void operator()(SwsContext* context) const noexcept;
};
using LibavInputPtr = std::unique_ptr<AVFormatContext, LibavFormatCloser>;
using LibavCodecPtr = std::unique_ptr<AVCodecContext, LibavCodecCloser>;
using LibavFramePtr = std::unique_ptr<AVFrame, LibavFrameCloser>;
using LibavPacketPtr = std::unique_ptr<AVPacket, LibavPacketCloser>;
using LibavResamplerPtr = std::unique_ptr<SwrContext, LibavResamplerCloser>;
using LibavScalerPtr = std::unique_ptr<SwsContext, LibavScalerCloser>;

// Opens a local media file for demultiplexing and reads its stream information. Only the
// "file" protocol is allowed, and the demultiplexer may open no file but this one, so a
// playlist or reference inside a media file reaches neither other files nor the network.
// Throws Berr::Exception 2 when the file does not open, 15 without stream information.
// With `kept` (a descriptor open on the file, from RegularFile::Open, that the caller keeps
// open meanwhile) the file read is the one it holds, also after the path was moved, replaced
// or removed; the path still names the file's kind.
LibavInputPtr OpenLibavInput(const LibavApi& api, const std::wstring& path, int kept = -1);

// Picks the best stream of `type` in `input` for decoding and makes the demultiplexer pass over
// every other stream; returns its index and sets `decoder`. Throws Berr::Exception 12 when no
// decoder reads the stream, 15 when there is none or its time base is unusable.
int PickLibavStream(const LibavApi& api, AVFormatContext* input, AVMediaType type,
                    const AVCodec*& decoder);
// Opens `decoder` for `stream` (its parameters, its time base for the packets; `threads` 0 for
// as many threads as the machine has, below 0 FFmpeg's default). Throws Berr::Exception 7, 12.
LibavCodecPtr OpenLibavDecoder(const LibavApi& api, const AVCodec* decoder, const AVStream* stream,
                               int threads = -1);
// The length a file states in seconds: the container's duration, else the stream's; below 0
// when it states neither.
double LibavStatedSeconds(const AVFormatContext* input, const AVStream* stream);

// One decoder fed from one stream of an input: the send/receive/drain loop of the readers.
struct LibavDecodeLoop {
    const LibavApi& api;
    AVFormatContext* input;
    AVCodecContext* codec;
    AVPacket* packet;
    int stream;
    int maxErrors;  // packets and frames the decoder may reject in one call before `rejected`
    bool& draining; // the input ended and the decoder was told (the reader's; reset on a seek)
    int rejected = Berr::ReadError; // the code thrown when more than maxErrors were rejected
    // Called with each packet of the stream that the decoder took (null: none).
    void (*taken)(void* context, const AVPacket* packet) = nullptr;
    void* takenContext = nullptr;
    // Whether a packet of the stream is no sound of it and is dropped unseen (null: none is).
    bool (*foreign)(void* context, const AVPacket* packet) = nullptr;
    void* foreignContext = nullptr;
    // Called with each packet of the stream before the decoder takes it, which may move its
    // start on (null: none).
    void (*trim)(void* context, AVPacket* packet) = nullptr;
    void* trimContext = nullptr;
    // Reads the input's next packet into `packet` in place of av_read_frame, with its result
    // (null: av_read_frame).
    int (*read)(void* context, AVPacket* packet) = nullptr;
    void* readContext = nullptr;

    // What Next found.
    enum Outcome {
        Frame,     // a decoded frame is in `frame` (the caller unreferences it)
        EndOfData, // the decoder reported its end (after draining)
        Exhausted  // the decoder wants more after the input ended
    };
    // Receives the next frame, reading the stream's packets into the decoder as it asks for
    // them (packets of other streams are skipped; at the input's end the decoder is drained).
    // Rejected packets and frames are skipped, counted in `errors`; beyond maxErrors throws
    // Berr::Exception(rejected), and when the input cannot be read Berr::Exception 3.
    Outcome Next(AVFrame* frame, int& errors);
};

// Time stamps: AV_NOPTS_VALUE ("none") becomes `fallback`.
inline int64_t LibavTimeOr(int64_t stamp, int64_t fallback) noexcept {
    return stamp == AV_NOPTS_VALUE ? fallback : stamp;
}
