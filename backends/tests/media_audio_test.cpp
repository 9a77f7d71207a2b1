/*
 * Exercises the sound and movie readers and the sound writer behind Media, System and qtplug
 * against ffmpeg's tools. In the writing tests a generated tone goes through Create, Write and
 * CloseWrite, and Probe then reports what ffprobe finds in the file. In the reading tests ffmpeg
 * or the shared MediaFiles fixture supplies the input, and the decoded samples, tags or pictures
 * are compared with a reference. A metadata container is handed over by Init before Create or
 * Open. LibrarySettings() is shared by all the tests, so a test that switches an option puts it
 * back at its end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "audiofile/options.h"
#include "audiofile/plugin/memmetadata.h"
#include "backends/directshow.h"
#include "backends/media_audio.h"
#include "backends/quicktime.h"
#include "backends/tests/media_fixtures.h"

namespace {

using fixtures::W;
namespace fs = std::filesystem;

using Audio = Bbase::Owned<Bap::AudioFile>;

// ffprobe's first stream of a file and the container's tags.
std::map<std::string, std::string> Probe(const fs::path& path) {
    // The report is written beside the probed file, so the folder of the file has to be writable.
    const fs::path out = path.string() + ".probe";
    std::map<std::string, std::string> entries;
    // When ffprobe fails the map comes back empty, and a caller's at() then throws, which gtest
    // reports as a failed test.
    if (fixtures::Tool({"ffprobe", "-v", "error", "-show_entries",
                        "stream=codec_name,sample_rate,channels,bit_rate:format=format_name:"
                        "format_tags=title,artist,album,date",
                        "-of", "default=nw=1", path.string()},
                       out.string(), "/dev/null") != 0)
        return entries;
    std::istringstream text(fixtures::ReadText(out));
    std::string line;
    while (std::getline(text, line)) {
        const size_t eq = line.find('=');
        // Splits at the first '=', so a value may contain more of them. emplace keeps the value
        // already there when a key comes again, so the first stream wins over a later one, such as
        // a cover picture.
        if (eq != std::string::npos) entries.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return entries;
}

// Interleaved samples with a separate pitch for each channel, 440 Hz and then 660 Hz, so swapped
// or merged channels would differ. Half a second at 48000 Hz in stereo is 24000 frames and 48000
// floats.
std::vector<float> Tone(int rate, int channels, double seconds) {
    const int frames = int(rate * seconds);
    std::vector<float> samples(size_t(frames) * size_t(channels));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[size_t(i) * channels + c] =
                float(0.4 * std::sin(2 * M_PI * (440 + 220 * c) * i / rate));
    return samples;
}

// Returns void because gtest's ASSERT macros need that. A failure here leaves only this function;
// the calling test goes on and usually fails at its own checks of the file.
void WriteTone(Bap::AudioFile& writer, const fs::path& path, const Bap::Format& format,
               double seconds) {
    ASSERT_EQ(writer.Create(W(path).c_str(), &format), 0);
    const std::vector<float> tone = Tone(format.Rate(), format.Channels(), seconds);
    // Blocks that are no multiple of the encoder's frame.
    const int frames = int(tone.size()) / format.Channels();
    // Counts in frames: 22050 of them go out as 22 blocks of 1000 and one of 50.
    for (int done = 0; done < frames; done += 1000) {
        const int n = std::min(1000, frames - done);
        // The pointer moves by samples, frames times channels, while Write takes a count of
        // frames.
        ASSERT_EQ(writer.Write(tone.data() + size_t(done) * format.Channels(), n), 0);
    }
    ASSERT_EQ(writer.CloseWrite(), 0);
}

TEST(MediaFormatList, SixteenAacFormatsWithTwoPreferred) {
    // The order the loop checks: eight formats at 48000 Hz, then eight at 44100 Hz, with the bit
    // rate falling from 192000 to 96000 in steps of 32000 every second entry, and stereo before
    // mono. Item 13 is 44100 Hz, 192000 - 32000 * 2 = 128000 bits a second, mono.
    MediaFormatList list;
    ASSERT_EQ(list.count, 16);
    int preferred = 0;
    for (int i = 0; i < 16; ++i) {
        auto* f = dynamic_cast<MediaFormat*>(list.Item(i));
        ASSERT_TRUE(f);
        EXPECT_EQ(f->kind, MediaFormat::Aac);
        EXPECT_EQ(f->Rate(), i < 8 ? 48000 : 44100);
        EXPECT_EQ(f->BitsPerSecond(), (192000 - 32000 * ((i / 2) % 4)));
        EXPECT_EQ(f->Channels(), i % 2 == 0 ? 2 : 1);
        EXPECT_STREQ(f->Extension(), L"m4a");
        EXPECT_STREQ(f->EncodingName(), L"MP4 (MPEG4 AAC)");
        // Bit 0 marks a preferred format. With the rates checked here that leaves items 12 and 13,
        // the stereo and the mono one.
        if (f->Flags() & 0x1) {
            ++preferred;
            EXPECT_EQ(f->Rate(), 44100);
            EXPECT_EQ(f->BitsPerSecond(), 128000);
        }
    }
    EXPECT_EQ(preferred, 2);
}

TEST(Media, EveryAacSaveFormatIsWhatFfprobeSees) {
    Audio writer(Media::New());
    ASSERT_TRUE(writer);
    Bbase::Owned<Bap::FormatList> list(writer->NewFormatList());
    ASSERT_TRUE(list);
    // One writer makes all the files in turn, so CloseWrite must leave it ready for the next
    // Create.
    for (int i = 0; i < list->count; ++i) {
        const Bap::Format& format = *list->Item(i);
        const fs::path path =
            fixtures::MediaFiles::Get().Folder() / ("aac" + std::to_string(i) + ".m4a");
        WriteTone(*writer, path, format, 0.5);
        const auto probe = Probe(path);
        EXPECT_EQ(probe.at("codec_name"), "aac") << i;
        EXPECT_EQ(probe.at("sample_rate"), std::to_string(format.Rate())) << i;
        EXPECT_EQ(probe.at("channels"), std::to_string(format.Channels())) << i;
        const double bits = std::atof(probe.at("bit_rate").c_str());
        // An AAC encoder treats the bit rate as a target, and a short tone may miss it, so 30
        // percent is allowed: 128000 may come out between 89600 and 166400.
        EXPECT_NEAR(bits, format.BitsPerSecond(), format.BitsPerSecond() * 0.3) << i;
    }
}

TEST(Media, Mp3FormatsGoThroughLame) {
    Audio writer(Media::New());
    ASSERT_TRUE(writer);
    // Filled in by hand, because the format list holds AAC entries only.
    MediaFormat mp3;
    mp3.kind = MediaFormat::Mp3;
    mp3.encoding = MediaFormat::Compressed;
    mp3.rate = 44100;
    mp3.channels = 2;
    mp3.bitRateOverride = 128000;
    const fs::path path = fixtures::MediaFiles::Get().Folder() / "tone.mp3";
    WriteTone(*writer, path, mp3, 1.0);
    const auto probe = Probe(path);
    EXPECT_EQ(probe.at("codec_name"), "mp3");
    EXPECT_EQ(probe.at("format_name"), "mp3");
    // Compared exactly, unlike the AAC rates, as the MP3 is expected at a constant bit rate.
    EXPECT_EQ(probe.at("bit_rate"), "128000");
}

TEST(Media, RefusesOtherFormats) {
    Audio writer(Media::New());
    ASSERT_TRUE(writer);
    const std::wstring path = W(fixtures::MediaFiles::Get().Folder() / "refused.m4a");
    // A format of the right class but of a kind that cannot be written; the RawFormat below is of
    // another class altogether. Both must end in BadFormat.
    MediaFormat mpeg1;
    mpeg1.kind = MediaFormat::Mpeg1;
    mpeg1.rate = 44100;
    EXPECT_EQ(writer->Create(path.c_str(), &mpeg1), Berr::BadFormat);
    RawFormat raw;
    raw.rate = 44100;
    EXPECT_EQ(writer->Create(path.c_str(), &raw), Berr::BadFormat);
    // Shows that the refused calls left nothing open.
    EXPECT_EQ(writer->CloseWrite(), Berr::NotOpen);
}

// A metadata container holding texts only.
class Texts : public Bap::Metadata {
public:
    Bap::MetadataText* NewText(const wchar_t*) override { return nullptr; }
    Bap::MetadataItem* Get(const wchar_t*, int) override { return nullptr; }
    // A later text for the same key replaces the earlier one.
    void SetText(const wchar_t* key, const wchar_t* text) override { texts[key] = text; }
    // The pointer belongs to the map's string and holds until that text is changed or the
    // container goes; a missing key gives null.
    const wchar_t* GetText(const wchar_t* key) override {
        auto it = texts.find(key);
        return it == texts.end() ? nullptr : it->second.c_str();
    }
    Bap::MetadataRaw* NewRaw(const wchar_t*, int) override { return nullptr; }
    // The item's reference passes to the container even when it is refused, so it is released
    // here; otherwise it would leak.
    bool Add(const wchar_t*, Bap::MetadataItem* item) override {
        if (item) item->Release();
        return false;
    }
    std::map<std::wstring, std::wstring> texts;
};

TEST(Media, TagsAreWrittenAndReadWithoutAPlaceholderTitle) {
    // The test relies on the option being on, which is its default, and on other tests restoring
    // it.
    ASSERT_TRUE(LibrarySettings().mfMetadataBug);
    Texts tags;
    tags.texts = {{L"BXText_Title", L"Größe"},
                  {L"BXText_Author", L"Someone"},
                  {L"BXText_Album", L"An album"},
                  {L"BXText_Date", L"2021-05-04"}};
    // Declared after the tags, so the writer is destroyed first and never outlives the container
    // given to Init.
    Audio writer(Media::New());
    ASSERT_TRUE(writer);
    writer->Init(&tags, nullptr);
    MediaFormatList list;
    const fs::path path = fixtures::MediaFiles::Get().Folder() / "tagged.m4a";
    // Item 10 is 44100 Hz stereo at 160000 bits a second.
    WriteTone(*writer, path, *list.Item(10), 0.3);
    const auto probe = Probe(path);
    EXPECT_EQ(probe.at("TAG:title"), "Größe");
    EXPECT_EQ(probe.at("TAG:artist"), "Someone");
    // Only the year is compared, so the test accepts a date stored in full or cut to its year.
    EXPECT_EQ(probe.at("TAG:date").substr(0, 4), "2021");

    Texts read;
    Audio reader(Media::New());
    reader->Init(&read, nullptr);
    ASSERT_EQ(reader->Open(W(path).c_str(), 0), 0);
    // operator[] adds an empty text for a missing key, so a tag that was not read fails the
    // comparison instead of crashing.
    EXPECT_EQ(read.texts[L"BXText_Title"], L"Größe");
    EXPECT_EQ(read.texts[L"BXText_Album"], L"An album");
}

// The cover picture and the texts reach the written M4A file whether the tags are rewritten
// after closing ("MF Metadata Bug" on) or go into the container at once (off).
TEST(Media, WrittenM4aHasItsTextsAndCoverEitherWay) {
    auto& media = fixtures::MediaFiles::Get();
    const fs::path cover = media.Folder() / "cover.png";
    ASSERT_EQ(fixtures::Tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "color=red:s=16x16", "-frames:v", "1", cover.string()}),
              0);
    const std::vector<uint8_t> png = fixtures::ReadAll(cover);
    // Both rounds write to the same path, so the second also replaces a finished file.
    for (const bool workaround : {true, false}) {
        SCOPED_TRACE(workaround ? "rewritten after closing" : "written at once");
        LibrarySettings().mfMetadataBug = workaround;
        Bap::MemoryMetadata tags;
        tags.SetText(L"BXText_Title", L"Cover test");
        // The container is new and yet must return a list, so the 1 asks for it to be created;
        // reading back below passes 0.
        auto* pictures = static_cast<Bap::MetadataPictureList*>(tags.Get(L"BXPictureList", 1));
        ASSERT_TRUE(pictures);
        // Type 3 is the front cover in the numbering of ID3 pictures.
        ASSERT_TRUE(
            pictures->Add(Bap::MetadataPicture{L"image/png", L"", 3, int(png.size()), png.data()}));
        Audio writer(Media::New());
        ASSERT_TRUE(writer);
        writer->Init(&tags, nullptr);
        MediaFormatList list;
        const fs::path path = media.Folder() / "covered.m4a";
        WriteTone(*writer, path, *list.Item(10), 0.3);
        EXPECT_EQ(Probe(path).at("TAG:title"), "Cover test");
        // ffprobe shows the cover as an attached picture stream.
        const fs::path streams = path.string() + ".streams";
        ASSERT_EQ(fixtures::Tool({"ffprobe", "-v", "error", "-show_entries",
                                  "stream=codec_name:stream_disposition=attached_pic", "-of",
                                  "csv=p=0", path.string()},
                                 streams.string(), "/dev/null"),
                  0);
        // The csv output gives the codec and then the disposition, so "png,1" is a PNG stream
        // flagged as an attached picture.
        EXPECT_NE(fixtures::ReadText(streams).find("png,1"), std::string::npos)
            << fixtures::ReadText(streams);

        Bap::MemoryMetadata read;
        Audio reader(Media::New());
        reader->Init(&read, nullptr);
        ASSERT_EQ(reader->Open(W(path).c_str(), 0), 0);
        EXPECT_STREQ(read.GetText(L"BXText_Title"), L"Cover test");
        auto* got = static_cast<Bap::MetadataPictureList*>(read.Get(L"BXPictureList", 0));
        ASSERT_TRUE(got);
        ASSERT_EQ(got->count, 1);
        // The length is asserted first, so the memcmp below cannot run past the picture that was
        // read.
        ASSERT_EQ(got->Picture(0)->length, int(png.size()));
        EXPECT_EQ(std::memcmp(got->Picture(0)->data, png.data(), png.size()), 0);
    }
    // Back to the value the tag test asserts at its start.
    LibrarySettings().mfMetadataBug = true;
}

// A cover picture stored in an MP3 file's ID3 tag (made by ffmpeg) is read as the front cover,
// its type named from its first bytes.
TEST(Media, ReadsTheCoverOfAnMp3) {
    auto& media = fixtures::MediaFiles::Get();
    // The first element names std::pair so that the list's type can be deduced; the second is
    // converted to it.
    for (const auto& [ext, mime] : {std::pair{"png", L"image/png"}, {"jpg", L"image/jpeg"}}) {
        SCOPED_TRACE(ext);
        const fs::path cover = media.Folder() / (std::string("mp3cover.") + ext);
        const fs::path path = media.Folder() / (std::string("cover-") + ext + ".mp3");
        ASSERT_EQ(fixtures::Tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "color=blue:s=16x16", "-frames:v", "1", cover.string()}),
                  0);
        // Input 0 is the tone and input 1 the picture. Copying the video stream keeps the
        // picture's bytes, which the comparison below needs, and the comment "Cover (front)" is
        // what makes ffmpeg store it as type 3.
        ASSERT_EQ(fixtures::Tool({"ffmpeg",
                                  "-v",
                                  "error",
                                  "-y",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "sine=d=0.5",
                                  "-i",
                                  cover.string(),
                                  "-map",
                                  "0",
                                  "-map",
                                  "1",
                                  "-c:a",
                                  "libmp3lame",
                                  "-c:v",
                                  "copy",
                                  "-id3v2_version",
                                  "3",
                                  "-metadata",
                                  "title=Covered",
                                  "-metadata:s:v",
                                  "comment=Cover (front)",
                                  path.string()}),
                  0);
        const std::vector<uint8_t> bytes = fixtures::ReadAll(cover);
        Bap::MemoryMetadata read;
        Audio reader(Media::New());
        ASSERT_TRUE(reader);
        reader->Init(&read, nullptr);
        ASSERT_EQ(reader->Open(W(path).c_str(), 0), 0);
        EXPECT_STREQ(read.GetText(L"BXText_Title"), L"Covered");
        auto* got = static_cast<Bap::MetadataPictureList*>(read.Get(L"BXPictureList", 0));
        ASSERT_TRUE(got);
        ASSERT_EQ(got->count, 1);
        EXPECT_STREQ(got->Picture(0)->mime, mime);
        EXPECT_EQ(got->Picture(0)->type, 3);
        ASSERT_EQ(got->Picture(0)->length, int(bytes.size()));
        EXPECT_EQ(std::memcmp(got->Picture(0)->data, bytes.data(), bytes.size()), 0);
    }
}

// Plain samples the media reader takes (Wave files its own reader refuses, PCM in Matroska)
// are described by their real kind and channel count; coded sound of none of its kinds is
// "Unknown".
TEST(Media, DescriptionsNameTheSampleKindAndChannels) {
    auto& media = fixtures::MediaFiles::Get();
    struct Case {
        const char* name;
        std::vector<std::string> make;
        const wchar_t* description;
    };
    // The bit rates follow from the samples: 48000 * 6 * 32 is 9216 kbps, and 44100 * 6 * 24 is
    // 6350400, shown as 6350. For FLAC no kind and no rate is known, hence "Unknown" and 0.
    const std::vector<Case> cases = {
        {"float6.wav",
         {"-f", "lavfi", "-i", "sine=r=48000:d=0.5", "-ac", "6", "-c:a", "pcm_f32le"},
         L"IEEE float signed 32 bit, little endian, 48000 Hz, 9216 kbps, 6 channel"},
        {"pcm24-6.mkv",
         {"-f", "lavfi", "-i", "sine=r=44100:d=0.5", "-ac", "6", "-c:a", "pcm_s24le"},
         L"PCM signed 24 bit, little endian, 44100 Hz, 6350 kbps, 6 channel"},
        {"flac6.mka",
         {"-f", "lavfi", "-i", "sine=r=44100:d=0.5", "-ac", "6", "-c:a", "flac"},
         L"Unknown, 44100 Hz, 0 kbps, 6 channel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = media.Folder() / c.name;
        std::vector<std::string> args{"ffmpeg", "-v", "error", "-y"};
        // The case's own arguments go between the common ones and the output path, since ffmpeg
        // applies options to the file named after them.
        args.insert(args.end(), c.make.begin(), c.make.end());
        args.push_back(path.string());
        ASSERT_EQ(fixtures::Tool(args), 0);
        Audio reader(Media::New());
        ASSERT_EQ(reader->Open(W(path).c_str(), 0), 0);
        Bbase::Owned<Bap::Format> format(reader->NewFormat());
        ASSERT_TRUE(format);
        EXPECT_STREQ(format->Description(), c.description);
    }
}

TEST(Media, ReadsWhatFfmpegDecodes) {
    auto& media = fixtures::MediaFiles::Get();
    const fs::path file = media.File("tones.m4a");
    // Interleaved stereo samples of the whole file, so frame k starts at index 2 * k.
    const std::vector<float> reference = media.Sound("tones.m4a");
    ASSERT_FALSE(file.empty());
    Audio reader(Media::New());
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->Open(W(file).c_str(), 0), 0);
    Bbase::Owned<Bap::Format> format(reader->NewFormat());
    auto* media_format = dynamic_cast<MediaFormat*>(format.get());
    ASSERT_TRUE(media_format);
    EXPECT_EQ(media_format->kind, MediaFormat::Aac);
    EXPECT_EQ(media_format->Rate(), 44100);
    EXPECT_EQ(media_format->Channels(), 2);
    EXPECT_STREQ(media_format->Extension(), L"m4a");
    // The length may be off by a twentieth of a second, 2205 frames, since AAC adds padding at the
    // ends.
    EXPECT_NEAR(double(reader->Length()), double(reference.size() / 2), 0.05 * 44100);
    std::vector<float> got(2000);
    ASSERT_EQ(reader->Seek(44100), 0);
    ASSERT_EQ(reader->Read(got.data(), 1000), 1000);
    // The seek went to frame 44100, which is index 88200 in the reference. A seek that landed a
    // frame off would be seen here, as the tolerance is small.
    for (int i = 0; i < 2000; ++i)
        ASSERT_NEAR(got[i], reference[88200 + i], 1e-4) << i;
    EXPECT_EQ(reader->CloseRead(), 0);
    // Read returns a count when it succeeds, so errors come back negated to stay apart from it.
    EXPECT_EQ(reader->Read(got.data(), 10), -Berr::NotOpen);
}

TEST(Media, ProbeHonoursTheSettings) {
    auto& media = fixtures::MediaFiles::Get();
    const std::wstring file = W(media.File("tones.m4a"));
    EXPECT_TRUE(Media::Probe(file.c_str(), nullptr, 0, L".m4a"));
    // The same readable file is refused under another extension, so the extension passed in counts
    // and not just the content.
    EXPECT_FALSE(Media::Probe(file.c_str(), nullptr, 0, L".flac"));
    // With the option off Media refuses even a file it can read. It is switched on again before
    // System is tried, which has an option of its own.
    LibrarySettings().mediaFoundationDecoders = false;
    EXPECT_FALSE(Media::Probe(file.c_str(), nullptr, 0, L".m4a"));
    LibrarySettings().mediaFoundationDecoders = true;
    EXPECT_TRUE(System::Probe(file.c_str(), nullptr, 0, L".m4a"));
    EXPECT_FALSE(System::Probe(file.c_str(), nullptr, 0, L".wma"));
    LibrarySettings().directShowDecoders = false;
    EXPECT_FALSE(System::Probe(file.c_str(), nullptr, 0, L".m4a"));
    LibrarySettings().directShowDecoders = true;
}

TEST(System, ReadsSoundOfVideoFilesAndSkipsSeeksToTheCurrentFrame) {
    auto& media = fixtures::MediaFiles::Get();
    const fs::path file = media.File("mpeg2.mpg");
    const std::vector<float> reference = media.Sound("mpeg2.mpg");
    ASSERT_FALSE(file.empty());
    Audio reader(System::New());
    ASSERT_TRUE(reader);
    // A missing file must give its own error and leave the reader able to open the next one.
    EXPECT_EQ(reader->Open(L"/nonexistent.avi", 0), Berr::NotFound);
    ASSERT_EQ(reader->Open(W(file).c_str(), 0), 0);
    Bbase::Owned<Bap::Format> format(reader->NewFormat());
    EXPECT_STREQ(format->Name(), L"DirectShow");
    EXPECT_EQ(dynamic_cast<RawFormat*>(format.get())->encoding, RawFormat::IeeeFloat);
    EXPECT_EQ(format->Rate(), 48000);
    std::vector<float> got(2000);
    ASSERT_EQ(reader->Seek(0), 0);
    ASSERT_EQ(reader->Read(got.data(), 1000), 1000);
    for (int i = 0; i < 2000; ++i)
        ASSERT_NEAR(got[i], reference[i], 1e-6);
    // A thousand frames have been read, so frame 1000 is the current one. The samples must go on
    // exactly at index 2000, with no gap or repeat from a restarted decoder.
    ASSERT_EQ(reader->Seek(1000), 0); // where reading stands: nothing moves
    ASSERT_EQ(reader->Read(got.data(), 1000), 1000);
    for (int i = 0; i < 2000; ++i)
        ASSERT_NEAR(got[i], reference[2000 + i], 1e-6);
    // System reads only; even a format it reported itself cannot be written.
    EXPECT_EQ(reader->Create(L"x", format.get()), Berr::NotSupported);
}

TEST(QuickTime, ReadsMoviesSampleBySample) {
    auto& media = fixtures::MediaFiles::Get();
    const fs::path file = media.File("h264.mp4");
    const std::vector<uint8_t> reference = media.Pictures("h264.mp4", true);
    ASSERT_FALSE(file.empty());
    Bbase::Owned<qtplug> movie(qtplug::Create());
    ASSERT_TRUE(movie);
    EXPECT_EQ(movie->Close(), Berr::NotOpen);
    // A file with sound but no pictures counts as NotFound, and the movie can be opened with
    // another file afterwards.
    EXPECT_EQ(movie->Open(W(media.File("tones.m4a")).c_str(), 0), Berr::NotFound);
    ASSERT_EQ(movie->Open(W(file).c_str(), 0), 0);
    // A second Open without Close is refused, and the movie opened first stays in use.
    EXPECT_EQ(movie->Open(W(file).c_str(), 0), Berr::NotOpen);
    EXPECT_NEAR(movie->Format()->FrameRate(), 25.0, 1e-6);
    EXPECT_STREQ(movie->AudioHint(), L"QuickTime Audio <qtplug>");
    EXPECT_EQ(movie->Seek(movie->Duration() + 1), Berr::SeekError);
    // A frame wider than the picture: rows land at the frame's stride.
    const int stride = 170 * 4;
    const size_t pictureBytes = 160 * 120 * 4;
    // 170 pixels to a row for a picture of 160, prefilled with a marker so that writes into the
    // ten spare columns show up.
    std::vector<uint32_t> pixels(170 * 120, 0x12345678);
    Bvid::Frame frame{stride, pixels.data()};
    ASSERT_EQ(movie->Seek(10 / 25.0), 0);
    // One seek and then three reads: each ReadFrame must move on to the next picture by itself.
    for (int n = 10; n < 13; ++n) {
        ASSERT_EQ(movie->ReadFrame(&frame), 0);
        // Every 17th row is enough to expose a wrong stride, and as 7 * 17 is 119 the last row is
        // among them. A reference row is 160 * 4 = 640 bytes, with no spare columns.
        for (int y = 0; y < 120; y += 17)
            ASSERT_TRUE(fixtures::SamePicture(&pixels[size_t(y) * 170],
                                              &reference[pictureBytes * n + size_t(y) * 640], 640))
                << "frame " << n << " row " << y;
        // Column 165 of the first row lies beyond the picture and must keep its marker.
        EXPECT_EQ(pixels[165], 0x12345678u);
    }
    // The last frame is copied, and there is no sample after it.
    ASSERT_EQ(movie->Seek(49 / 25.0), 0);
    // ReadError comes with a valid picture here, so a caller has to use the frame even though the
    // result is not 0.
    EXPECT_EQ(movie->ReadFrame(&frame), Berr::ReadError);
    EXPECT_TRUE(fixtures::SamePicture(&pixels[0], &reference[pictureBytes * 49], 640));
    EXPECT_EQ(movie->Close(), 0);

    // A movie of one picture has no spacing of samples to measure: 30 frames a second, not
    // the rate its stream states.
    const fs::path still = media.Folder() / "still.mov";
    // The stream states 7 pictures a second, so a reader that trusted it would not give the 30
    // expected below.
    ASSERT_EQ(fixtures::Ffmpeg({"-f", "lavfi", "-i", "color=red:s=160x120:r=7", "-frames:v", "1",
                                "-c:v", "mjpeg", still.string()}),
              0);
    // The same object opens a second file after Close, so nothing of the first movie, such as its
    // 25 pictures a second, may remain.
    ASSERT_EQ(movie->Open(W(still).c_str(), 0), 0);
    EXPECT_EQ(movie->Format()->FrameRate(), 30.0);
    EXPECT_EQ(movie->Close(), 0);
}

} // namespace
