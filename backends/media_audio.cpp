// Media: the media services' audio reader (over the FFmpeg audio reader) and AAC/MP3 writer
// (over the media sink).
#include "backends/media_audio.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <new>

#include "audiofile/mp4tags.h"
#include "audiofile/options.h"
#include "audiofile/registry.h"
#include "audiofile/samples.h"
#include "backends/ffmpeg_audio.h"
#include "backends/ffmpeg_libs.h"
#include "platform/base/berr.h"
#include "platform/base/numtext.h"
#include "platform/base/text.h"

// ---- MediaFormat

MediaFormat::MediaFormat() {
    encoding = Pcm;
    bits = 16;
    channels = 2;
    SetFlags(FlagRawDerived | FlagsCoded);
}

// The count is left as it was when it is out of range, so a refused call changes nothing.
int MediaFormat::SetChannels(int count) {
    if (count < 1 || count > 8) return Berr::NotSupported;
    channels = count;
    return 0;
}

// Compressed sound has no bit rate that follows from its sample size, so NewAacFormat and
// Media::Open put one in the override; 0 means none is known. Create hands this value to the
// encoder, 128000 for the format NewFormat gives by default.
int MediaFormat::BitsPerSecond() const {
    return bitRateOverride != 0 ? bitRateOverride : RawFormat::BitsPerSecond();
}

bool MediaFormat::Equals(const Bap::Format* other) const {
    // A format of another class fails the cast and is never equal. The kind counts only for
    // compressed data, since two streams of encoding 999 may still be AAC and MP3; plain samples
    // are left to the raw comparison.
    auto* o = dynamic_cast<const MediaFormat*>(other);
    if (!o || !RawFormat::Equals(other)) return false;
    if (encoding == Compressed && o->kind != kind) return false;
    return (Flags() & FlagFreeRate) || (o->Flags() & FlagFreeRate) || o->rate == rate;
}

Bap::Format* MediaFormat::Clone() const {
    return new (std::nothrow) MediaFormat(*this);
}

const wchar_t* MediaFormat::Extension() const {
    switch (kind) {
    case Aac:
        return L"m4a";
    case Mpeg1:
        return L"mp1";
    case Mp3:
        return L"mp3";
    case Dts:
        return L"dts";
    case Ac3:
        return L"ac3";
    default:
        return L"";
    }
}

const wchar_t* MediaFormat::EncodingName() const {
    switch (kind) {
    case Aac:
        return L"MP4 (MPEG4 AAC)";
    case Mpeg1:
        return L"MPEG1";
    case Mp3:
        return L"MP3 (MPEG2 Layer-3)";
    case Dts:
        return L"Dolby DTS";
    case Ac3:
        return L"Dolby AC3";
    default:
        // Plain samples of no compressed kind are named as the raw family names them.
        if (encoding != Compressed) return RawFormat::EncodingName();
        return L"Unknown";
    }
}

const wchar_t* MediaFormat::Description() const {
    // Plain samples are described by the size the file holds, not the floats delivered.
    if ((encoding == Pcm || encoding == IeeeFloat) && storedBits > 0 && storedBits != bits) {
        // Media::Open sets bits to 32 for delivery, so a 16-bit file has storedBits 16 and bits
        // 32. The copy gets bits 16, which makes the condition above false when Description runs
        // on it, so the nested call ends in RawFormat's text instead of recursing again.
        MediaFormat shown(*this);
        shown.bits = storedBits;
        shown.encoding = storedFloat ? IeeeFloat : Pcm;
        // The text is kept in the object because the copy and its string are gone on return. The
        // pointer stays good until a later call rebuilds the text or the format is destroyed.
        shownDescription_ = shown.Description();
        return shownDescription_.c_str();
    }
    return RawFormat::Description();
}

namespace {
// An AAC save format; 44100 Hz at 128 kbit/s is the preferred one.
MediaFormat* NewAacFormat(int rate, int bitRate, int channels) {
    // Returns null when memory runs out. Channels take no part in the choice of FlagDefault, so
    // stereo and mono at the preferred rate both get it.
    auto* f = new (std::nothrow) MediaFormat();
    if (!f) return nullptr;
    f->kind = MediaFormat::Aac;
    f->encoding = MediaFormat::Compressed;
    f->rate = rate;
    f->channels = channels;
    f->bitRateOverride = bitRate;
    f->SetFlags(MediaFormat::FlagRawDerived | MediaFormat::FlagsCoded |
                (rate == 44100 && bitRate == 128000 ? MediaFormat::FlagDefault : 0));
    return f;
}
} // namespace

MediaFormatList::MediaFormatList() {
    for (int rate : {48000, 44100})
        for (int bitRate : {192000, 160000, 128000, 96000})
            for (int channels : {2, 1})
                Add(NewAacFormat(rate, bitRate, channels));
}

// ---- Media

namespace {

// Tag keys and the container tags they stand for.
struct TagName {
    const wchar_t* key;
    const char* tag;
};
// ReadTags and WriteTags both walk this table, so a row added here is read and written. They
// single out "track" and BXText_Date by their text, so a change of spelling must be made in both
// places.
constexpr TagName kTags[] = {
    {L"BXText_Album", "album"},
    {L"BXText_Author", "artist"},
    {L"BXText_Copyright", "copyright"},
    {L"BXText_Description", "comment"},
    {L"BXText_Date", "date"},
    {L"BXText_Genre", "genre"},
    {L"BXText_Title", "title"},
    {L"BXText_URL", "url"},
    {L"BXText_TrackNumber", "track"},
    {L"BXText_ISRC", "isrc"},
    {L"BXText_AlbumArtist", "album_artist"},
};

// MPEG layers 1 and 2 share one kind. A codec without a kind, plain PCM included, becomes Unknown;
// EncodingName then falls back to the raw name for plain samples.
int KindOf(AVCodecID id) {
    switch (id) {
    case AV_CODEC_ID_AAC:
        return MediaFormat::Aac;
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
        return MediaFormat::Mpeg1;
    case AV_CODEC_ID_MP3:
        return MediaFormat::Mp3;
    case AV_CODEC_ID_DTS:
        return MediaFormat::Dts;
    case AV_CODEC_ID_AC3:
        return MediaFormat::Ac3;
    default:
        return MediaFormat::Unknown;
    }
}

bool IsPcm(AVCodecID id) {
    // The range test relies on FFmpeg numbering its PCM codecs in one block, with ADPCM_IMA_QT as
    // the first id after it. The floats and the two laws lie inside that block and are taken out
    // because EncodingOf gives them encodings of their own.
    return id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT &&
           id != AV_CODEC_ID_PCM_F32LE && id != AV_CODEC_ID_PCM_F32BE &&
           id != AV_CODEC_ID_PCM_F64LE && id != AV_CODEC_ID_PCM_F64BE &&
           id != AV_CODEC_ID_PCM_MULAW && id != AV_CODEC_ID_PCM_ALAW;
}

// The raw family's encoding of a stream's samples: plain PCM, IEEE float, the two laws, else
// compressed data.
int EncodingOf(AVCodecID id) {
    switch (id) {
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F32BE:
    case AV_CODEC_ID_PCM_F64LE:
    case AV_CODEC_ID_PCM_F64BE:
        return RawFormat::IeeeFloat;
    case AV_CODEC_ID_PCM_MULAW:
        return RawFormat::MuLaw;
    case AV_CODEC_ID_PCM_ALAW:
        return RawFormat::ALaw;
    default:
        return IsPcm(id) ? int(RawFormat::Pcm) : int(MediaFormat::Compressed);
    }
}

bool UnsignedPcm(AVCodecID id) {
    return id == AV_CODEC_ID_PCM_U8 || id == AV_CODEC_ID_PCM_U16LE || id == AV_CODEC_ID_PCM_U16BE ||
           id == AV_CODEC_ID_PCM_U24LE || id == AV_CODEC_ID_PCM_U24BE ||
           id == AV_CODEC_ID_PCM_U32LE || id == AV_CODEC_ID_PCM_U32BE;
}

bool BigEndianPcm(AVCodecID id) {
    return id == AV_CODEC_ID_PCM_S16BE || id == AV_CODEC_ID_PCM_S24BE ||
           id == AV_CODEC_ID_PCM_S32BE || id == AV_CODEC_ID_PCM_U16BE ||
           id == AV_CODEC_ID_PCM_U24BE || id == AV_CODEC_ID_PCM_U32BE ||
           id == AV_CODEC_ID_PCM_F32BE || id == AV_CODEC_ID_PCM_F64BE ||
           id == AV_CODEC_ID_PCM_S16BE_PLANAR;
}

// A picture's type from its first bytes ("png", "jpeg" ...), else empty.
std::wstring PictureType(const uint8_t* data, int size) {
    // The length is tested before the bytes are compared, so a very short picture is not read past
    // its end: JFIF at offset 6 needs 10 bytes.
    auto starts = [&](int at, const char* text) {
        const int n = int(std::strlen(text));
        return size >= at + n && std::memcmp(data + at, text, size_t(n)) == 0;
    };
    if (starts(0, "GIF")) return L"gif";
    if (starts(0, "\x89PNG\r\n\x1a\n")) return L"png";
    if (starts(0, "BM")) return L"bmp";
    if (starts(6, "JFIF")) return L"jpeg";
    if (starts(0, "II*") || starts(0, "MM")) return L"tiff";
    return L"";
}

} // namespace

Bap::AudioFile* Media::New() {
    if (!LoadLibavVideo()) return nullptr;
    std::unique_ptr<Bap::AudioFile, Bbase::Releaser> reader(libav::File::New());
    if (!reader) return nullptr;
    return new (std::nothrow) Media(std::move(reader));
}

Media::Media(std::unique_ptr<Bap::AudioFile, Bbase::Releaser> reader)
    : reader_(std::move(reader)) {}

// A file still being written is finished here as by CloseWrite, but the result is lost; a caller
// who needs it calls CloseWrite first.
Media::~Media() {
    CloseRead();
    if (sink_) CloseWrite();
}

bool Media::Probe(const wchar_t* path, const uint8_t* head, int count, const wchar_t* extension) {
    // The cheap refusals come first, because the last test opens the file for real, with its
    // length and format.
    if (!LibrarySettings().mediaFoundationDecoders || !path) return false;
    if (libav::LeftToFlacPlugin(path, head, count)) return false;
    if (extension && *extension) {
        const std::wstring avoid = SystemAvoidExtensions();
        if (avoid.find(extension) != std::wstring::npos) return false;
    }
    std::unique_ptr<Bap::AudioFile, Bbase::Releaser> probe(New());
    if (!probe) return false;
    const bool opened = probe->Open(path, 0) == 0;
    if (opened) probe->CloseRead();
    return opened;
}

FormatEntry Media::Entry() {
    return {MediaFormat::FamilyName,
            L"m4a, avi, mp2, mp3, mp4, mpg, mpa, ac3, aac, wmv, asf, amr, 3gp, 3ga", EntryFlags,
            &Media::Probe, &Media::New};
}

bool RegisterMediaAudioFormat() {
    return AttachBuiltInFormat(Media::Entry());
}

// The path is opened twice: reader_ decodes the sound, and a second, short-lived input tells the
// codec and bit rate. open_ is set only at the end, so after a failure Read and Seek refuse,
// Length gives 0 and NewFormat gives the default save format.
int Media::Open(const wchar_t* path, intptr_t) {
    if (open_) CloseRead();
    length_ = 0;
    if (!path) return Berr::NotFound;
    const int opened = reader_->Open(path, 0);
    if (opened != 0) return opened;
    const int result = Berr::Guard([&] {
        const LibavApi& api = LibavVideo();
        LibavInputPtr input = OpenLibavInput(api, path);
        const AVCodec* decoder = nullptr;
        const int stream =
            api.av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        if (stream < 0) throw Berr::Exception(Berr::NoReader);
        const AVCodecParameters* par = input->streams[stream]->codecpar;
        // The 64-bit rate is brought into int range. A rate of 0 leaves bitRateOverride at 0, so
        // BitsPerSecond falls back to the raw calculation.
        foundBitRate_ = int(std::clamp<int64_t>(par->bit_rate, 0, INT_MAX));
        foundKind_ = KindOf(par->codec_id);
        // Starting from a fresh format keeps the storedBits of a file opened earlier from showing
        // up in this one.
        current_ = MediaFormat();
        current_.kind = foundKind_;
        // These fields tell what the file holds, while bits, rate and channels below tell what
        // Read delivers.
        current_.encoding = EncodingOf(par->codec_id);
        current_.isSigned = !UnsignedPcm(par->codec_id);
        current_.bigEndian = BigEndianPcm(par->codec_id);
        Bbase::Owned<Bap::Format> decoded(reader_->NewFormat());
        if (!decoded || decoded->Rate() <= 0 || decoded->Channels() <= 0)
            throw Berr::Exception(Berr::BadFormat);
        // Samples are delivered as 32-bit floats.
        current_.bits = 32;
        current_.rate = decoded->Rate();
        current_.channels = decoded->Channels();
        current_.bitRateOverride = foundBitRate_;
        // What the sound keeps of each sample, as the reader found it (lossless sound only).
        if (auto* size = dynamic_cast<const Bap::SampleSize*>(decoded.get()))
            current_.storedBits = size->StoredBits(&current_.storedFloat);
        length_ = reader_->Length();
        if (length_ <= 0) throw Berr::Exception(Berr::NoAudio);
        current_.SetFlags(current_.Flags() | MediaFormat::FlagsCoded);
        // The MP4 tags first; the container's tags as FFmpeg reads them when that fails or
        // gives no title.
        if (Metadata()) {
            const int tags = ReadMp4Tags(path, Metadata());
            if (tags != 0 || !Metadata()->GetText(L"BXText_Title")) ReadTags(path);
        }
        return 0;
    });
    if (result != 0) {
        // open_ is still false, so this class's own CloseRead would leave the reader open; it is
        // closed directly.
        reader_->CloseRead();
        length_ = 0;
        return result;
    }
    open_ = true;
    return 0;
}

// Adds to what ReadMp4Tags may have left: a container text replaces the one already there, while
// an absent or empty one leaves it alone. The metadata object must exist, which Open tests before
// calling.
void Media::ReadTags(const std::wstring& path) {
    const LibavApi& api = LibavVideo();
    LibavInputPtr input = OpenLibavInput(api, path);
    Bap::Metadata* metadata = Metadata();
    for (const TagName& name : kTags) {
        const AVDictionaryEntry* e = api.av_dict_get(input->metadata, name.tag, nullptr, 0);
        if (!e || !e->value || !*e->value) continue;
        const std::wstring text = Text::FromUtf8(e->value);
        // The number only decides whether the text is kept: "3/12" parses as 3 and is stored
        // whole, "0/12" and "A1" parse as 0 and are dropped.
        if (name.tag == std::string_view("track") && std::wcstol(text.c_str(), nullptr, 10) == 0)
            continue;
        metadata->SetText(name.key, text.c_str());
    }
    // The container's cover picture, unless the MP4 tags gave one already.
    const auto* have = metadata->Get(Bap::MetaKey::PictureList, 0);
    if (have && have->Kind() == Bap::MetadataKind::PictureList &&
        static_cast<const Bap::MetadataPictureList*>(have)->count > 0)
        return;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        // FFmpeg presents a cover as a video stream marked this way, with the whole image in
        // attached_pic. The first such stream that has data ends the search.
        if (!(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
        const AVPacket& picture = stream->attached_pic;
        if (!picture.data || picture.size <= 0) continue;
        const std::wstring mime = L"image/" + PictureType(picture.data, picture.size);
        Bap::MetadataItem* item = metadata->Get(Bap::MetaKey::PictureList, 1);
        if (item && item->Kind() == Bap::MetadataKind::PictureList)
            static_cast<Bap::MetadataPictureList*>(item)->Add(
                Bap::MetadataPicture{mime.c_str(), L"", 3, picture.size, picture.data});
        return;
    }
}

int Media::Read(float* buffer, int frames) {
    if (!open_) return -Berr::NotOpen;
    return reader_->Read(buffer, frames);
}

int Media::TakeLosses(Bap::ReadLoss* out, int max) {
    auto* report = dynamic_cast<Bap::LossReport*>(reader_.get());
    return report ? report->TakeLosses(out, max) : 0;
}

int Media::Seek(int64_t frame) {
    if (!open_) return Berr::NotOpen;
    return reader_->Seek(frame) == 0 ? 0 : int(Berr::SeekError);
}

int Media::CloseRead() {
    if (open_) reader_->CloseRead();
    open_ = false;
    return 0;
}

Bap::FormatList* Media::NewFormatList() {
    return new (std::nothrow) MediaFormatList();
}

Bap::Format* Media::NewFormat() {
    // Before a file is read: the format a new file is written in unless told otherwise.
    return open_ ? current_.Clone() : NewAacFormat(44100, 128000, 2);
}

// Must run before the sink's Begin, since SetTag throws after it.
void Media::WriteTags(MediaSink::Writer& sink) {
    Bap::Metadata* metadata = Metadata();
    for (const TagName& name : kTags) {
        const wchar_t* text = metadata->GetText(name.key);
        if (!text || !*text) continue;
        if (name.key == std::wstring_view(L"BXText_Date")) {
            // A year (or any leading number), stored when not 0.
            const long year = std::wcstol(text, nullptr, 10);
            if (year == 0) continue;
            sink.SetTag(name.tag, std::to_string(year));
            continue;
        }
        sink.SetTag(name.tag, Text::ToUtf8(text));
    }
}

int Media::Create(const wchar_t* path, const Bap::Format* format) {
    if (sink_) return Berr::NotOpen;
    if (!path || !format || !Bap::SameFamily(format->Name(), MediaFormat::FamilyName))
        return Berr::BadFormat;
    auto* media = dynamic_cast<const MediaFormat*>(format);
    if (!media || (media->kind != MediaFormat::Aac && media->kind != MediaFormat::Mp3))
        return Berr::BadFormat;
    if (media->rate <= 0 || media->channels < 1 || media->channels > 8) return Berr::BadFormat;
    const bool aac = media->kind == MediaFormat::Aac;
    // The new sink stays local until Begin has succeeded. After a failure it is destroyed, sink_
    // stays empty and Create may be called again.
    auto sink =
        std::unique_ptr<MediaSink::Writer>(new (std::nothrow) MediaSink::Writer(LibavVideo()));
    if (!sink) return Berr::OutOfMemory;
    const int result = Berr::Guard([&] {
        // The sink demands this order: Open, the streams and tags, then Begin, after which it
        // takes no more of either. FFmpeg's name for its M4A flavour of MP4 is ipod.
        sink->Open(path, aac ? "ipod" : "mp3");
        MediaSink::AudioStream audio;
        audio.codec = aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_MP3;
        audio.encoder = aac ? "aac" : "libmp3lame";
        audio.rate = media->rate;
        audio.channels = media->channels;
        audio.bitRate = media->BitsPerSecond();
        sink->AddAudio(audio);
        // The tags go straight into the container: no placeholder is ever written.
        if (Metadata()) {
            // The first tag the sink refuses ends WriteTags, so the tags after it are missing as
            // well, but the sound is still written.
            try {
                WriteTags(*sink);
            } catch (const Berr::Exception&) {
                // Tags never fail the file.
            }
        }
        sink->Begin();
        return 0;
    });
    if (result != 0) return result;
    writing_ = *media;
    sink_ = std::move(sink);
    path_ = path;
    written_ = 0;
    return 0;
}

int Media::Write(const float* buffer, int frames) {
    if (!sink_) return Berr::NotOpen;
    if (!buffer || frames <= 0) return 0;
    return Berr::Guard([&] {
        MediaSink::WriteFloatSound(*sink_, buffer, frames, writing_.channels, sound_, written_);
        return 0;
    });
}

int Media::CloseWrite() {
    if (!sink_) return Berr::NotOpen;
    // Taken out of the member first, so the object is no longer writing even when Finish fails,
    // and a new Create is possible.
    std::unique_ptr<MediaSink::Writer> sink = std::move(sink_);
    if (sink->Finish() != 0) return Berr::CloseFailed;
    // The finished MP4 file gets the whole item list (pictures included) rewritten from the
    // metadata; the texts are in the file already, so a failed rewrite loses none of them.
    // Without it the texts went into the container at Create, and the cover picture is added
    // to them now.
    if (!path_.empty() && Metadata() && writing_.kind == MediaFormat::Aac)
        WriteMp4Tags(path_.c_str(), Metadata(), !LibrarySettings().mfMetadataBug);
    return 0;
}
