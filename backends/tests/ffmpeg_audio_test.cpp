#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audiofile/manager.h"
#include "audiofile/registry.h"
#include "backends/ffmpeg_audio.h"
#include "backends/tests/media_fixtures.h"

namespace {

using fixtures::MediaFiles;
using fixtures::W;
namespace fs = std::filesystem;

using Reader = Bbase::Owned<Bap::AudioFile>;

Reader OpenReader(const std::string& name, int& result) {
    Reader reader(libav::File::New());
    result = -1;
    if (!reader) return reader;
    result = reader->Open(W(MediaFiles::Get().File(name)).c_str(), 0);
    return reader;
}

// Everything from the current position to the end, read in blocks of `block` frames.
std::vector<float> ReadToEnd(Bap::AudioFile& reader, int channels, int block = 4093) {
    std::vector<float> all;
    std::vector<float> buffer(size_t(block) * channels);
    for (;;) {
        int got = reader.Read(buffer.data(), block);
        EXPECT_GE(got, 0);
        if (got <= 0) break;
        all.insert(all.end(), buffer.begin(), buffer.begin() + int64_t(got) * channels);
    }
    return all;
}

// The index of the first sample that differs (by more than `tolerance`), or -1.
int64_t FirstDifference(const float* a, const float* b, size_t n, float tolerance = 0) {
    for (size_t i = 0; i < n; ++i)
        if (tolerance == 0 ? std::memcmp(&a[i], &b[i], 4) != 0
                           : !(std::fabs(a[i] - b[i]) <= tolerance))
            return int64_t(i);
    return -1;
}

struct SoundCase {
    const char* file;
    int rate;
    // Matroska stamps packets in milliseconds: a seek places the sound of a video only to
    // within one (sound alone is counted once and placed to the sample).
    int slack = 0;
    // Lossless sound states its sample size (still marked coded, with no bit rate).
    bool lossless = false;
    // The length is what decodes (the sound of a video with coarse stamps keeps the stated
    // one).
    bool exactLength = true;
};

class LibavSound : public testing::TestWithParam<SoundCase> {};

TEST_P(LibavSound, WholeFileEqualsFfmpegSampleForSample) {
    const SoundCase c = GetParam();
    const std::vector<float> reference = MediaFiles::Get().Sound(c.file);
    ASSERT_FALSE(reference.empty());
    int result;
    Reader reader = OpenReader(c.file, result);
    ASSERT_TRUE(reader);
    ASSERT_EQ(result, 0);
    Bbase::Owned<Bap::Format> format(reader->NewFormat());
    ASSERT_TRUE(format);
    EXPECT_EQ(format->Rate(), c.rate);
    EXPECT_EQ(format->Channels(), 2);
    EXPECT_EQ(format->Flags(), 0x20);
    EXPECT_EQ(format->BitsPerSecond(), 0);
    EXPECT_EQ(SampleBits(*format), c.lossless ? 16 : 0);
    EXPECT_EQ(std::wstring(format->Name()), L"libav");

    const std::vector<float> ours = ReadToEnd(*reader, 2);
    ASSERT_EQ(ours.size(), reference.size());
    EXPECT_EQ(FirstDifference(ours.data(), reference.data(), ours.size()), -1);
    const int64_t frames = int64_t(reference.size() / 2);
    if (c.exactLength)
        EXPECT_EQ(reader->Length(), frames);
    else
        EXPECT_NEAR(double(reader->Length()), double(frames), 0.05 * c.rate);
    // Every frame keeps its time: nothing was said lost.
    Bap::ReadLoss losses[4];
    EXPECT_EQ(dynamic_cast<Bap::LossReport&>(*reader).TakeLosses(losses, 4), 0);
    EXPECT_EQ(reader->CloseRead(), 0);
}

// Decoders with dither or noise generators (MPEG audio, AC-3, AAC, Opus) carry state that a
// seek resets, so samples after a seek match the whole decoding only nearly; a shift by one
// sample of these tones would differ by more than 0.02.
constexpr float kNear = 1e-2f;

TEST_P(LibavSound, FramesAfterSeeksEqualTheWholeDecoding) {
    const SoundCase c = GetParam();
    const std::vector<float> reference = MediaFiles::Get().Sound(c.file);
    ASSERT_FALSE(reference.empty());
    const int64_t frames = int64_t(reference.size() / 2);
    int result;
    Reader reader = OpenReader(c.file, result);
    ASSERT_EQ(result, 0);
    // Forward, backward, to packet boundaries and between them, to the start, just after
    // changes of block size.
    for (int64_t at : {int64_t(c.rate) * 13 / 10, int64_t(c.rate) / 2 + 123, int64_t(10),
                       frames - 2777, int64_t(0), int64_t(1152 * 3), frames - 1500,
                       int64_t(c.rate) * 105 / 100, int64_t(c.rate) * 19 / 10}) {
        ASSERT_EQ(reader->Seek(at), 0);
        std::vector<float> block(3000 * 2);
        const int want = int(std::min<int64_t>(3000, frames - at - c.slack));
        ASSERT_GE(reader->Read(block.data(), want), want) << "at " << at;
        // The shift within the slack that matches best (0 for files with exact stamps).
        int64_t differs = 0;
        for (int shift = 0; shift <= 2 * c.slack; ++shift) {
            const int64_t d = shift % 2 ? -(shift + 1) / 2 : shift / 2;
            if (at + d < 0 || at + d + want > frames) continue;
            differs = FirstDifference(block.data(), reference.data() + (at + d) * 2,
                                      size_t(want) * 2, kNear);
            if (differs < 0) break;
        }
        EXPECT_EQ(differs, -1) << c.file << " after a seek to " << at << ": "
                               << (differs >= 0 ? block[differs] : 0) << " against "
                               << (differs >= 0 ? reference[at * 2 + differs] : 0);
    }
}

TEST_P(LibavSound, ReadingPastTheEndGivesTheRestThenNothing) {
    const SoundCase c = GetParam();
    const int64_t frames = int64_t(MediaFiles::Get().Sound(c.file).size() / 2);
    int result;
    Reader reader = OpenReader(c.file, result);
    ASSERT_EQ(result, 0);
    ASSERT_EQ(reader->Seek(frames - 100), 0);
    std::vector<float> block(1000 * 2);
    EXPECT_NEAR(reader->Read(block.data(), 1000), 100, c.slack);
    EXPECT_EQ(reader->Read(block.data(), 1000), 0);
    EXPECT_EQ(reader->Read(block.data(), 1000), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LibavSound,
    testing::Values(SoundCase{"tones.mp2", 44100}, SoundCase{"tones.ac3", 48000},
                    SoundCase{"tones.opus", 48000}, SoundCase{"tones.m4a", 44100},
                    SoundCase{"tones-ac3.mp4", 48000}, SoundCase{"tones-eac3.avi", 48000},
                    SoundCase{"bursts.ogg", 44100}, SoundCase{"tones-pcm.mkv", 44100, 0, true},
                    SoundCase{"tones-opus.webm", 48000}, SoundCase{"tones.wma", 44100},
                    SoundCase{"tones.eac3", 48000}, SoundCase{"tones.aac", 44100},
                    SoundCase{"tones-vorbis.mka", 44100}, SoundCase{"bursts-vorbis.avi", 44100},
                    SoundCase{"vp8.webm", 44100, 23, false, false}, SoundCase{"mpeg2.mpg", 48000}),
    [](const testing::TestParamInfo<SoundCase>& info) {
        std::string name = info.param.file;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// Mono MPEG-1 layer II in a transport stream and a program stream, whose demultiplexers name
// the codec anew while reading: the whole file and the frames after each seek are ffmpeg's
// (a seek made a decoder from the renamed stream, which failed in one and changed its format in
// the other).
TEST(LibavSoundSeeks, LayerTwoInMpegStreamsSeeksToItsSamples) {
    for (const char* name : {"bursts-mono.m2t", "bursts-mono.vob"}) {
        SCOPED_TRACE(name);
        const std::vector<float> reference = MediaFiles::Get().Sound(name);
        ASSERT_FALSE(reference.empty());
        const int64_t frames = int64_t(reference.size());
        int result;
        Reader reader = OpenReader(name, result);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(reader->Length(), frames);
        const std::vector<float> whole = ReadToEnd(*reader, 1);
        ASSERT_EQ(whole.size(), reference.size());
        EXPECT_EQ(FirstDifference(whole.data(), reference.data(), whole.size(), kNear), -1);
        for (int64_t at : {int64_t(32000) * 3 + 17, int64_t(1152) * 40, frames - 5000,
                           int64_t(32000), int64_t(0), int64_t(32000) * 5 / 2}) {
            ASSERT_EQ(reader->Seek(at), 0) << "at " << at;
            std::vector<float> block(4000);
            const int want = int(std::min<int64_t>(4000, frames - at));
            ASSERT_EQ(reader->Read(block.data(), want), want) << "at " << at;
            EXPECT_EQ(FirstDifference(block.data(), reference.data() + at, size_t(want), kNear), -1)
                << "after a seek to " << at;
        }
    }
}

// Vorbis in AVI with 2,000 bytes deleted 100 bytes into its middle packet: whole packets are
// lost, and the first one after them decodes longer than its own sound (the decoder overlaps it
// with the last block it saw). Reading from the start places it by the next chunk's time; a seek
// before, into or just after the lost stretch finds what that reading gives there, and the
// length (measured from a seek to the last seconds) is the whole file's. (A seek into the stretch
// once handed the frame after it out at the target, and counted it whole from its own time: the
// rest came 448 frames late, and silence that long was added at the end without a word.)
TEST(LibavSoundSeeks, VorbisInAviAfterLostPacketsKeepsItsTimeFromEverySeek) {
    MediaFiles& files = MediaFiles::Get();
    const std::vector<float> valid = files.Sound("clicks-vorbis.avi");
    ASSERT_FALSE(valid.empty());
    const std::vector<uint8_t> bytes = fixtures::ReadAll(files.File("clicks-vorbis.avi"));
    const std::string text(bytes.begin(), bytes.end());
    // The chunks that hold data, from the index (16 bytes an entry: code, flags, place from
    // the "movi" code, size).
    const size_t movi = text.find("movi"), index = text.rfind("idx1");
    ASSERT_NE(movi, std::string::npos);
    ASSERT_NE(index, std::string::npos);
    auto le32 = [&](size_t at) {
        return uint32_t(uint8_t(text[at])) | uint32_t(uint8_t(text[at + 1])) << 8 |
               uint32_t(uint8_t(text[at + 2])) << 16 | uint32_t(uint8_t(text[at + 3])) << 24;
    };
    std::vector<size_t> chunks;
    for (size_t e = index + 8; e + 16 <= index + 8 + le32(index + 4) && e + 16 <= text.size();
         e += 16)
        if (le32(e + 12) > 0) chunks.push_back(movi + le32(e + 8) + 8);
    ASSERT_GT(chunks.size(), 100u);
    const size_t from = chunks[chunks.size() / 2] + 100;
    const fs::path damaged = files.Folder() / "deleted-vorbis.avi";
    fixtures::WriteText(damaged, text.substr(0, from) + text.substr(from + 2000));

    Reader reader(libav::File::New());
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->Open(W(damaged).c_str(), 0), 0);
    EXPECT_EQ(reader->Length(), int64_t(valid.size() / 2));
    const std::vector<float> whole = ReadToEnd(*reader, 2);
    EXPECT_EQ(whole.size(), valid.size());
    // What reading from the start said lost: the stretch of the packets lost whole first.
    Bap::ReadLoss losses[8];
    auto& report = dynamic_cast<Bap::LossReport&>(*reader);
    const int said = report.TakeLosses(losses, 8);
    ASSERT_GE(said, 1);
    const Bap::ReadLoss lost = losses[0];
    ASSERT_EQ(lost.kind, Bap::ReadLoss::Gap);
    ASSERT_GT(lost.frames, 2048);
    const int64_t end = losses[said - 1].frame + losses[said - 1].frames;
    for (int64_t at :
         {lost.frame - 3000, lost.frame + lost.frames / 2, end - 100, end + 300, lost.frame + 10}) {
        ASSERT_EQ(reader->Seek(at), 0) << "at " << at;
        std::vector<float> block(6000 * 2);
        ASSERT_EQ(reader->Read(block.data(), 6000), 6000) << "at " << at;
        EXPECT_EQ(FirstDifference(block.data(), whole.data() + at * 2, block.size(), kNear), -1)
            << "after a seek to " << at << " (lost " << lost.frame << " to " << end << ")";
        // A seek into the stretch says the rest of it lost, from the target.
        const int n = report.TakeLosses(losses, 8);
        if (at > lost.frame && at < lost.frame + lost.frames) {
            ASSERT_GE(n, 1) << "at " << at;
            EXPECT_EQ(losses[0].kind, Bap::ReadLoss::Gap);
            EXPECT_EQ(losses[0].frame, at);
            EXPECT_EQ(losses[0].frame + losses[0].frames, lost.frame + lost.frames);
        }
    }
}

// A seek that fails leaves the reader nowhere known: reads fail until a seek succeeds, never
// hand out sound from another place. (The file is cut to nothing: the seek to the start,
// which opens it again, fails; written back, it reads again.)
TEST(LibavSoundSeeks, ReadsAfterAFailedSeekFail) {
    MediaFiles& files = MediaFiles::Get();
    const fs::path copy = files.Folder() / "gone.mp2";
    fs::copy_file(files.File("tones.mp2"), copy, fs::copy_options::overwrite_existing);
    std::string bytes;
    {
        std::ifstream in(copy, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    Reader reader(libav::File::New());
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->Open(W(copy).c_str(), 0), 0);
    std::vector<float> block(1000 * 2);
    ASSERT_EQ(reader->Seek(44100), 0);
    ASSERT_EQ(reader->Read(block.data(), 1000), 1000);
    fs::resize_file(copy, 0);
    EXPECT_EQ(reader->Seek(0), Berr::SeekError);
    EXPECT_EQ(reader->Read(block.data(), 1000), -Berr::SeekError);
    EXPECT_EQ(reader->Read(block.data(), 1000), -Berr::SeekError);
    // A seek that succeeds reads again, from its place.
    fixtures::WriteText(copy, bytes);
    ASSERT_EQ(reader->Seek(44100), 0);
    std::vector<float> again(1000 * 2);
    EXPECT_EQ(reader->Read(again.data(), 1000), 1000);
    EXPECT_EQ(FirstDifference(block.data(), again.data(), block.size(), kNear), -1);
}

// A file moved, replaced or removed while it is read is still the file read: a seek near its
// start, which opens it afresh, finds the same sound, as do seeks elsewhere.
TEST(LibavSoundSeeks, AFileMovedReplacedOrRemovedStillSeeksToItsStart) {
    MediaFiles& files = MediaFiles::Get();
    for (const std::string source : {"tones.mp2", "tones.opus"}) {
        for (const std::string change : {"moved", "replaced", "removed"}) {
            SCOPED_TRACE(source + " " + change);
            const fs::path path = files.Folder() / ("held" + fs::path(source).extension().string());
            fs::copy_file(files.File(source), path, fs::copy_options::overwrite_existing);
            Reader reader(libav::File::New());
            ASSERT_TRUE(reader);
            ASSERT_EQ(reader->Open(W(path).c_str(), 0), 0);
            const int channels = [&] {
                Bbase::Owned<Bap::Format> f(reader->NewFormat());
                return f->Channels();
            }();
            std::vector<float> start(2000 * size_t(channels)), later(start.size());
            ASSERT_EQ(reader->Read(start.data(), 2000), 2000);
            ASSERT_EQ(reader->Seek(44100), 0);
            ASSERT_EQ(reader->Read(later.data(), 2000), 2000);
            if (change == "moved") {
                fs::rename(path, files.Folder() / "moved.bin");
            } else if (change == "replaced") {
                const fs::path other = files.Folder() / "other.bin";
                fixtures::WriteText(other, "not a media file\n");
                fs::rename(other, path);
            } else {
                fs::remove(path);
            }
            std::vector<float> again(start.size());
            for (int round = 0; round < 2; ++round) {
                ASSERT_EQ(reader->Seek(0), 0);
                ASSERT_EQ(reader->Read(again.data(), 2000), 2000);
                EXPECT_EQ(FirstDifference(start.data(), again.data(), start.size(), kNear), -1);
                ASSERT_EQ(reader->Seek(44100), 0);
                ASSERT_EQ(reader->Read(again.data(), 2000), 2000);
                EXPECT_EQ(FirstDifference(later.data(), again.data(), later.size(), kNear), -1);
            }
        }
    }
}

TEST(LibavSoundErrors, CodesOfTheReader) {
    MediaFiles& files = MediaFiles::Get();
    const fs::path text = files.Folder() / "notes.txt";
    fixtures::WriteText(text, "not a media file\n");
    Reader reader(libav::File::New());
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->Open(L"/nonexistent/file.mp2", 0), Berr::NotFound);
    EXPECT_EQ(reader->Open(W(text).c_str(), 0), Berr::NotFound);
    EXPECT_EQ(reader->Open(W(files.File("h264.mp4")).c_str(), 0), Berr::NoReader); // no sound
    // Sound the demultiplexer finds but no decoder reads: an FLV whose audio tags name the
    // codec id 9, which no decoder takes (no encoder makes it either, so the bytes are written
    // here). The user is told the codec is missing, not that the file holds no sound.
    {
        std::string flv("FLV\x01\x04\0\0\0\x09\0\0\0\0", 13);
        for (int i = 0; i < 20; ++i) {
            const int ms = i * 20;
            const char tag[11] = {8, 0, 0, 101, char(ms >> 16), char(ms >> 8), char(ms),
                                  0, 0, 0, 0};
            flv.append(tag, 11);
            flv += '\x9F'; // codec id 9, 44.1 kHz, 16 bits, stereo
            flv.append(100, '\x55');
            flv.append(std::string("\0\0\0\x70", 4)); // size of the tag before: 11 + 101
        }
        const fs::path nodecoder = files.Folder() / "nodecoder.flv";
        fixtures::WriteText(nodecoder, flv);
        EXPECT_EQ(reader->Open(W(nodecoder).c_str(), 0), Berr::CodecFailure);
    }
    float sample[2];
    EXPECT_EQ(reader->Read(sample, 1), -Berr::NotOpen);
    EXPECT_EQ(reader->Seek(0), Berr::NotOpen);
    EXPECT_EQ(reader->CloseRead(), Berr::NotOpen);
    EXPECT_EQ(reader->Create(L"/tmp/x.mp2", nullptr), Berr::NotSupported);
    EXPECT_EQ(reader->Write(sample, 1), Berr::NotSupported);
    EXPECT_EQ(reader->CloseWrite(), Berr::NotSupported);
    EXPECT_EQ(reader->NewFormatList(), nullptr);
    ASSERT_EQ(reader->Open(W(files.File("tones.ac3")).c_str(), 0), 0);
    EXPECT_EQ(reader->Open(W(files.File("tones.ac3")).c_str(), 0), Berr::NotOpen);
    Bbase::Owned<Bap::Format> format(reader->NewFormat());
    EXPECT_EQ(std::wstring(format->Description()), L"libav, 48000 Hz, 0 kbps, 2 channel");
    EXPECT_EQ(format->SetRate(44100), Berr::NotSupported);
    EXPECT_FALSE(format->Equals(format.get()));
}

TEST(LibavSoundErrors, APlaylistCannotReachOtherFiles) {
    MediaFiles& files = MediaFiles::Get();
    ASSERT_FALSE(files.File("seg.ts").empty());
    fs::copy_file(files.File("seg.ts"), files.Folder() / "seg.ts",
                  fs::copy_options::overwrite_existing);
    const fs::path list = files.Folder() / "list.m3u8";
    fixtures::WriteText(list, "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:2.5,\nseg.ts\n"
                              "#EXT-X-ENDLIST\n");
    // The tool itself follows the playlist to the segment ...
    ASSERT_EQ(fixtures::Ffmpeg({"-i", list.string(), "-f", "null", "-"}), 0);
    // ... the reader does not.
    Reader reader(libav::File::New());
    EXPECT_NE(reader->Open(W(list).c_str(), 0), 0);
    // The segment itself opens.
    EXPECT_EQ(reader->Open(W(files.Folder() / "seg.ts").c_str(), 0), 0);
}

TEST(LibavSoundErrors, NamesThatLookLikeProtocolsAreFiles) {
    MediaFiles& files = MediaFiles::Get();
    const fs::path odd = files.Folder() / "concat:tones.ac3";
    fs::copy_file(files.File("tones.ac3"), odd, fs::copy_options::overwrite_existing);
    Reader reader(libav::File::New());
    EXPECT_EQ(reader->Open(W(odd).c_str(), 0), 0);
}

// FLAC read by FFmpeg (when no plug-in reads it): a frame whose checksum fails, or a frame
// lost altogether, ends reading with Damaged; the frames before it are delivered, and nothing
// after the damage is ever delivered in its place.
TEST(LibavSoundErrors, DamagedFlacEndsWithDamagedNotShorter) {
    MediaFiles& files = MediaFiles::Get();
    const fs::path clean = files.Folder() / "long.flac";
    ASSERT_EQ(fixtures::Ffmpeg({"-f", "lavfi", "-i",
                                "aevalsrc=0.5*sin(2*PI*440*t)|0.3*sin(2*PI*660*t):s=44100:d=10",
                                "-c:a", "flac", clean.string()}),
              0);
    std::string bytes;
    {
        std::ifstream in(clean, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(bytes.size(), 10000u);
    const size_t middle = bytes.find(std::string("\xFF\xF8", 2), bytes.size() / 2);
    ASSERT_NE(middle, std::string::npos);
    std::string lost = bytes, flipped = bytes;
    for (size_t i = 0; i < 64; ++i)
        lost[middle + i] = char(0x5A);
    for (size_t i = 0; i < 16; ++i)
        flipped[bytes.size() / 2 + i] = char(~uint8_t(flipped[bytes.size() / 2 + i]));
    const int64_t total = 441000;
    for (const auto& [name, content] :
         {std::pair{"lost.flac", lost}, {"flipped.flac", flipped}, {"whole.flac", bytes}}) {
        SCOPED_TRACE(name);
        const fs::path path = files.Folder() / name;
        fixtures::WriteText(path, content);
        Reader reader(libav::File::New());
        ASSERT_EQ(reader->Open(W(path).c_str(), 0), 0);
        EXPECT_EQ(reader->Length(), total);
        std::vector<float> block(4096 * 2);
        int64_t delivered = 0;
        int last = 0;
        while ((last = reader->Read(block.data(), 4096)) > 0)
            delivered += last;
        if (content == bytes) {
            EXPECT_EQ(last, 0);
            EXPECT_EQ(delivered, total);
        } else {
            EXPECT_EQ(last, -Berr::Damaged);
            EXPECT_LT(delivered, total);
            EXPECT_GT(delivered, total / 3);
        }
    }
}

TEST(LibavSoundRegistry, TheLibavEntryProbesAndCreates) {
    ASSERT_TRUE(libav::RegisterLibavAudioFormat());
    Reader byName(OpenByName(L"libav"));
    ASSERT_TRUE(byName);
    EXPECT_EQ(std::wstring(byName->Name()), L"libav");
    Reader byContent(OpenByContent(W(MediaFiles::Get().File("tones.ac3")).c_str()));
    ASSERT_TRUE(byContent);
    EXPECT_EQ(std::wstring(byContent->Name()), L"libav");
    EXPECT_EQ(byContent->Open(W(MediaFiles::Get().File("tones.ac3")).c_str(), 0), 0);
    EXPECT_FALSE(libav::File::Probe(L"/nonexistent.ac3", nullptr, 0, L".ac3"));
}

} // namespace
