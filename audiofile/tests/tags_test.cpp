// ID3 and MP4 tags: tags written by eyeD3, id3v2, mutagen and AtomicParsley read back; ours
// read in mutagen and ffprobe; the MP4 item list rewrite keeps every track's audio intact.
#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "audiofile/file.h"
#include "audiofile/id3.h"
#include "audiofile/mp4tags.h"
#include "audiofile/plugin/memmetadata.h"
#include "audiofile/tests/format_fixtures.h"

using namespace fixtures;

namespace {

// A missing key and a stored empty text both come back as L"", so a check against L"" can't tell
// the two apart. The null test also keeps a null pointer out of the std::wstring constructor.
std::wstring TextOf(Bap::Metadata& md, const wchar_t* key) {
    const wchar_t* t = md.GetText(key);
    return t ? t : L"";
}

// Makes 0.3 s of a mono 440 Hz tone at 44.1 kHz, encoded at 64 kbit/s. With `sh -c`, the argument
// after the script becomes `$0`, so the quoted path reaches lame as one word and is never parsed
// as shell text. The tool's result isn't checked here; callers test for sox and lame first.
fs::path MakeMp3(const TempDir& dir, const std::string& name) {
    auto mp3 = dir / name;
    Tool({"sh", "-c",
          "sox -n -r 44100 -c 1 -t wav - synth 0.3 sine 440 | lame --quiet -b 64 - \"$0\"",
          mp3.string()});
    return mp3;
}

// Every call in one TempDir writes to the same out.txt, so the text is read back at once, before
// another call can replace it.
std::string Capture(const TempDir& dir, const std::vector<std::string>& args) {
    auto out = dir / "out.txt";
    Tool(args, out.string());
    return ReadText(out);
}

// The checksum of every audio stream's decoded samples.
std::string AudioChecksum(const TempDir& dir, const fs::path& file) {
    // `-map 0:a` takes all audio streams and `streamhash` prints one line for each, so damage to a
    // single track changes the string. The hash covers decoded samples, not file bytes: moving the
    // media data leaves it alone, while a wrong chunk offset does not.
    return Capture(dir, {"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:a", "-f",
                         "streamhash", "-hash", "md5", "-"});
}

// Appends one MP4 box. The big-endian size counts its own 8-byte header, so a 12-byte body gives
// 0, 0, 0, 20. `type` must point to at least four characters, as four are copied without looking
// for a terminator.
void Box(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
    uint32_t size = uint32_t(body.size() + 8);
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(size >> (24 - 8 * i)));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
}
// Returns the box as a new vector, so calls can be nested from the innermost box outwards, with
// each size computed from a finished body.
std::vector<uint8_t> Box(const char* type, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> b;
    Box(b, type, body);
    return b;
}
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> r;
    for (auto& p : parts)
        r.insert(r.end(), p.begin(), p.end());
    return r;
}
// Builds the "data" child of an item: a 32-bit type code, four zero bytes, then the payload. Just
// the low byte of `code` is stored, so codes must stay below 256. DataAtom(1, "Artist") has a body
// of 8 + 6 bytes and makes a box of 22.
std::vector<uint8_t> DataAtom(uint32_t code, const std::string& payload) {
    std::vector<uint8_t> b = {0, 0, 0, uint8_t(code), 0, 0, 0, 0};
    b.insert(b.end(), payload.begin(), payload.end());
    return Box("data", b);
}
std::vector<uint8_t> Ftyp() {
    return Box("ftyp", {'M', '4', 'A', ' ', 0, 0, 0, 0});
}
// Wraps the items in the path moov/udta/meta/ilst. The four zero bytes are the version and flags
// that "meta" carries before its children; without them the "ilst" header would start four bytes
// too early.
std::vector<uint8_t> Ilst(const std::vector<uint8_t>& items) {
    return Box("moov", Box("udta", Box("meta", Cat({{0, 0, 0, 0}, Box("ilst", items)}))));
}

} // namespace

// Each block needs its own tagging tool and runs only when that tool is present; sox and lame are
// needed by both, so the whole test is skipped without them.
TEST(Id3Tags, TagsOfOtherToolsReadBack) {
    if (!HaveTool("lame") || !HaveTool("sox")) GTEST_SKIP() << "lame or sox missing";
    TempDir dir;
    if (HaveTool("eyeD3")) {
        SCOPED_TRACE("eyeD3, ID3v2.4");
        auto mp3 = MakeMp3(dir, "e.mp3");
        // Seven bytes that start like a PNG but hold no picture. That is enough, because the test
        // looks only at the stored type, MIME string and length, and the length expected below is
        // these 7 bytes.
        WriteAll(dir / "c.png", {0x89, 'P', 'N', 'G', 1, 2, 3});
        ASSERT_EQ(Tool({"eyeD3", "-Q", "--to-v2.4", "-t", "T\xc3\xadtulo", "-a", "Artist", "-A",
                        "Album", "-n", "5", "-G", "Rock", "-c", "A comment", "--add-image",
                        (dir / "c.png").string() + ":FRONT_COVER", mp3.string()}),
                  0);
        Bap::MemoryMetadata md;
        File f(W(mp3).c_str(), File::ModeRead);
        EXPECT_TRUE(ReadID3Tags(f, &md));
        EXPECT_EQ(TextOf(md, Bap::MetaKey::Title), L"T\u00edtulo");
        EXPECT_EQ(TextOf(md, Bap::MetaKey::Author), L"Artist");
        EXPECT_EQ(TextOf(md, Bap::MetaKey::Album), L"Album");
        // Compares the number rather than the text: std::stoi stops at the first non-digit, so
        // "5", "05" and "5/12" would all pass.
        EXPECT_EQ(std::stoi(TextOf(md, Bap::MetaKey::TrackNumber)), 5);
        EXPECT_EQ(TextOf(md, Bap::MetaKey::Genre), L"Rock");
        EXPECT_EQ(TextOf(md, Bap::MetaKey::Description), L"A comment");
        auto* pics = static_cast<Bap::MetadataPictureList*>(md.Get(Bap::MetaKey::PictureList, 0));
        ASSERT_TRUE(pics);
        // Stops the test here if the count is wrong, before Picture(0) is used.
        ASSERT_EQ(pics->count, 1);
        EXPECT_EQ(std::wstring(pics->Picture(0)->mime), L"image/png");
        // Picture type 3 is ID3's code for the front cover, matching the FRONT_COVER given to
        // eyeD3.
        EXPECT_EQ(pics->Picture(0)->type, 3);
        EXPECT_EQ(pics->Picture(0)->length, 7);
        // Raw frames are kept only from ID3v2.3 tags.
        EXPECT_FALSE(md.Get(L"BXRaw_ID3Unknown0", 0));
    }
    if (HaveTool("id3v2")) {
        SCOPED_TRACE("id3v2, ID3v2.3 and ID3v1");
        auto mp3 = MakeMp3(dir, "i.mp3");
        ASSERT_EQ(Tool({"id3v2", "-t", "Title", "-a", "Artist", "-A", "Album", "-c", "Note", "-T",
                        "3/9", "-y", "2001", mp3.string()}),
                  0);
        Bap::MemoryMetadata md;
        File f(W(mp3).c_str(), File::ModeRead);
        EXPECT_TRUE(ReadID3Tags(f, &md));
        EXPECT_EQ(TextOf(md, Bap::MetaKey::Title), L"Title");
        EXPECT_EQ(TextOf(md, Bap::MetaKey::TrackNumber), L"3/9");
        EXPECT_EQ(TextOf(md, Bap::MetaKey::Date), L"2001");
        EXPECT_EQ(TextOf(md, Bap::MetaKey::Description), L"Note");
        // Only the ID3v1 tag: found, position unchanged.
        ASSERT_EQ(Tool({"id3v2", "-d", mp3.string()}), 0);
        // Opened afresh after the tool has changed the file, with a fresh metadata object too, so
        // nothing read from the ID3v2 tag can satisfy the checks on the ID3v1 tag.
        File g(W(mp3).c_str(), File::ModeRead);
        Bap::MemoryMetadata v1;
        EXPECT_TRUE(ReadID3Tags(g, &v1));
        // A seek by 0 from the current place returns the position. An ID3v1 tag sits in the last
        // 128 bytes of the file, so reading it must leave the position at 0, where the audio
        // starts.
        EXPECT_EQ(g.Seek(0, File::Current), 0);
        EXPECT_EQ(TextOf(v1, Bap::MetaKey::Title), L"Title");
        // ID3v1 keeps the track in a single byte, so the total of "3/9" is lost.
        EXPECT_EQ(TextOf(v1, Bap::MetaKey::TrackNumber), L"3");
    }
}

// A full round trip: mutagen writes a tag, ReadID3Tags loads it, two texts are replaced,
// WriteID3Tags writes a new file, and mutagen reads that file. The same output is expected from
// either source version.
TEST(Id3Tags, OursReadInMutagenAndUnknownFramesRoundTrip) {
    if (!HaveTool("/usr/bin/python3") || Tool({"/usr/bin/python3", "-c", "import mutagen"}) != 0)
        GTEST_SKIP() << "mutagen missing";
    TempDir dir;
    // Tags of both versions (ffmpeg writes 2.4 by default) with a TXXX frame in UTF-8 (kept
    // whole, written back in our 2.3 tag as UTF-16) and a PRIV frame (dropped).
    for (const char* version : {"3", "4"}) {
        SCOPED_TRACE(std::string("ID3v2.") + version);
        auto src = dir / "src.mp3";
        ASSERT_EQ(Tool({"/usr/bin/python3", "-c",
                        "import sys\nfrom mutagen.id3 import ID3,TXXX,PRIV,TIT2\nt=ID3()\n"
                        "t.add(TIT2(encoding=3,text='x'))\n"
                        "t.add(TXXX(encoding=3,desc='mood',text='calme \\u00e9t\\u00e9'))\n"
                        "t.add(PRIV(owner='o',data=b'p'))\n"
                        "t.save(sys.argv[1],v2_version=int(sys.argv[2]))",
                        src.string(), version}),
                  0);
        Bap::MemoryMetadata md;
        {
            // The inner scope ends this File before the next pass of the loop has mutagen save to
            // the same path.
            File f(W(src).c_str(), File::ModeRead);
            ASSERT_TRUE(ReadID3Tags(f, &md));
        }
        // Kept frames are numbered from 0 in the key. The TXXX frame takes number 0, and an empty
        // number 1 shows that the PRIV frame wasn't kept.
        ASSERT_TRUE(md.Get(L"BXRaw_ID3Unknown0", 0));
        EXPECT_FALSE(md.Get(L"BXRaw_ID3Unknown1", 0));
        // Replaces the title "x" from the source. U+266B isn't in ISO-8859-1, so this title can
        // only survive in a Unicode encoding.
        md.SetText(Bap::MetaKey::Title, L"Caf\u00e9 \u266b");
        md.SetText(Bap::MetaKey::Description, L"Line");
        auto ours = dir / "ours.mp3";
        {
            File f;
            ASSERT_TRUE(f.Create(W(ours).c_str(), File::ModeRead | File::ModeWrite));
            // WriteID3Tags reports here where the length frame lies in the file. Starting from 0
            // lets the check below prove that a position was set.
            int64_t lengthAt = 0;
            const int size = WriteID3Tags(f, &md, &lengthAt);
            ASSERT_GT(size, 0);
            ASSERT_GT(lengthAt, 0);
            // WriteID3LengthFrame is given no position, so the file must be moved to the length
            // frame first. The 1.5 seconds come back as "000000001500": milliseconds padded to
            // twelve digits, a width that doesn't depend on the duration.
            f.Seek(lengthAt, File::Begin);
            ASSERT_TRUE(WriteID3LengthFrame(f, 1.5));
        }
        const std::string out =
            Capture(dir, {"/usr/bin/python3", "-c",
                          "import sys\nfrom mutagen.id3 import ID3\nt=ID3(sys.argv[1])\n"
                          "print(t.version[1], t['TIT2'].text[0], t['TXXX:mood'].text[0], "
                          "int(t['TXXX:mood'].encoding), t['TLEN'].text[0], "
                          "t.getall('COMM')[0].text[0], len(t.getall('PRIV')))",
                          ours.string()});
        // In order: tag version 3 for both sources, the new title, the TXXX text, its encoding 1
        // (UTF-16 with a byte-order mark), the length, the comment, and 0 PRIV frames.
        EXPECT_EQ(out,
                  "3 Caf\xc3\xa9 \xe2\x99\xab calme \xc3\xa9t\xc3\xa9 1 000000001500 Line 0\n");
        // The comment's empty description carries its own byte-order mark.
        const std::vector<uint8_t> bytes = ReadAll(ours);
        const std::string raw(bytes.begin(), bytes.end());
        const size_t comm = raw.find("COMM");
        ASSERT_NE(comm, std::string::npos);
        // Skips the 10-byte frame header. The next 10 bytes are the encoding 1, "ENG", a
        // byte-order mark with a two-byte terminator for the empty description, and the mark that
        // opens the text. The literal is split because \x01 followed by E would be read as one
        // longer hex escape, and the length is given because the string holds zeros.
        EXPECT_EQ(raw.substr(comm + 10, 10), std::string("\x01"
                                                         "ENG\xFF\xFE\0\0\xFF\xFE",
                                                         10));
    }
}

TEST(Id3Tags, DamagedAndUnsupportedTags) {
    TempDir dir;
    // Version 5: no ID3v2 tag; no ID3v1 either.
    std::vector<uint8_t> v5 = {'I', 'D', '3', 5, 0, 0, 0, 0, 0, 10};
    v5.resize(300, 0);
    WriteAll(dir / "v5", v5);
    File f(W(dir / "v5").c_str(), File::ModeRead);
    // The version byte 5 makes the header count as no tag, although its size field gives 10 bytes.
    // The call reports false and the position stays at 0. The rest of the file is zeros, so no
    // "TAG" mark is found near its end.
    EXPECT_FALSE(SkipID3Tags(f));
    EXPECT_EQ(f.Seek(0, File::Current), 0);
    // A compressed v2.2 tag is skipped whole, its frames unread.
    std::vector<uint8_t> v22 = {'I', 'D', '3', 2, 0, 0x40, 0,   0,   0,   20, 'T',
                                'T', '2', 0,   0, 5, 0,    'a', 'b', 'c', 'd'};
    // The header's size of 20 plus its own 10 bytes puts the end of the tag at 30, the position
    // expected below; 200 more bytes follow. Flag 0x40 marks compression in ID3v2.2. The TT2 frame
    // inside is well formed and would give the title "abcd" if it were read, so the empty title
    // proves that it wasn't.
    v22.resize(30 + 200, 0);
    WriteAll(dir / "v22", v22);
    Bap::MemoryMetadata md;
    File g(W(dir / "v22").c_str(), File::ModeRead);
    // A tag that is skipped whole still counts as found.
    EXPECT_TRUE(ReadID3Tags(g, &md));
    EXPECT_EQ(g.Seek(0, File::Current), 30);
    EXPECT_EQ(TextOf(md, Bap::MetaKey::Title), L"");
    // A zero-size frame and an odd UTF-16 byte count leave the following frames readable.
    std::vector<uint8_t> v3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 44};
    // Appends an ID3v2.3 frame: the id, a plain 32-bit big-endian size that leaves out the 10-byte
    // header, and two zero flag bytes.
    auto frame = [&](const char* id, std::vector<uint8_t> body) {
        v3.insert(v3.end(), id, id + 4);
        for (int i = 0; i < 4; ++i)
            v3.push_back(uint8_t(body.size() >> (24 - 8 * i)));
        v3.push_back(0);
        v3.push_back(0);
        v3.insert(v3.end(), body.begin(), body.end());
    };
    // The three frames take 10, 16 and 13 bytes, 39 in all, so the tag size of 44 leaves 5 bytes
    // of zero padding after them.
    frame("TALB", {});
    // After the encoding byte and the little-endian byte-order mark come 'A', 0 and a lone 'B'.
    // Half a UTF-16 unit can't form a character, so "A" is expected.
    frame("TPE1", {1, 0xFF, 0xFE, 'A', 0, 'B'});
    frame("TIT2", {0, 'O', 'k'});
    v3.resize(200, 0);
    WriteAll(dir / "v3", v3);
    Bap::MemoryMetadata m3;
    File h(W(dir / "v3").c_str(), File::ModeRead);
    EXPECT_TRUE(ReadID3Tags(h, &m3));
    EXPECT_EQ(TextOf(m3, Bap::MetaKey::Author), L"A");
    EXPECT_EQ(TextOf(m3, Bap::MetaKey::Title), L"Ok");
}

TEST(Mp4Tags, AtomicParsleyTagsReadBack) {
    if (!HaveTool("AtomicParsley") || !HaveTool("ffmpeg")) GTEST_SKIP() << "tools missing";
    TempDir dir;
    auto m4a = dir / "a.m4a";
    ASSERT_EQ(Tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=d=0.5", "-c:a", "aac",
                    "-movflags", "+faststart", m4a.string()}),
              0);
    ASSERT_EQ(Tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=red:s=8x8", "-frames:v",
                    "1", (dir / "c.png").string()}),
              0);
    // Without --overWrite, AtomicParsley puts its result in a separate file and `m4a` would stay
    // untagged.
    ASSERT_EQ(Tool({"AtomicParsley",
                    m4a.string(),
                    "--overWrite",
                    "--title",
                    "T\xc3\xadtle",
                    "--artist",
                    "Art",
                    "--album",
                    "Alb",
                    "--tracknum",
                    "5/12",
                    "--genre",
                    "Rock",
                    "--comment",
                    "Com",
                    "--copyright",
                    "\xc2\xa9 2024 Owner",
                    "--year",
                    "2024",
                    "--artwork",
                    (dir / "c.png").string()}),
              0);
    Bap::MemoryMetadata md;
    EXPECT_EQ(ReadMp4Tags(W(m4a).c_str(), &md), 0);
    EXPECT_EQ(TextOf(md, Bap::MetaKey::Title), L"T\u00edtle");
    EXPECT_EQ(TextOf(md, Bap::MetaKey::Author), L"Art");
    EXPECT_EQ(TextOf(md, Bap::MetaKey::Album), L"Alb");
    EXPECT_EQ(TextOf(md, Bap::MetaKey::TrackNumber), L"5/12");
    EXPECT_EQ(TextOf(md, Bap::MetaKey::Genre), L"Rock");
    EXPECT_EQ(TextOf(md, Bap::MetaKey::Description), L"Com");
    EXPECT_EQ(TextOf(md, Bap::MetaKey::Copyright), L"\u00a9 2024 Owner");
    auto* pics = static_cast<Bap::MetadataPictureList*>(md.Get(Bap::MetaKey::PictureList, 0));
    ASSERT_TRUE(pics);
    EXPECT_EQ(std::wstring(pics->Picture(0)->mime), L"image/png");
}

// With the movie box in front, a change in the size of the item list moves the media data, and
// every track's chunk offsets have to follow. The second track is there because a rewrite that
// corrected only the first would still leave one track playable.
TEST(Mp4Tags, RewriteKeepsEveryTracksAudio) {
    if (!HaveTool("AtomicParsley") || !HaveTool("ffmpeg") || !HaveTool("/usr/bin/python3"))
        GTEST_SKIP() << "tools missing";
    TempDir dir;
    auto m4a = dir / "two.m4a";
    // Two audio tracks, the movie box before the media data.
    ASSERT_EQ(Tool({"ffmpeg",
                    "-v",
                    "error",
                    "-f",
                    "lavfi",
                    "-i",
                    "sine=d=1:f=440",
                    "-f",
                    "lavfi",
                    "-i",
                    "sine=d=1:f=660",
                    "-map",
                    "0",
                    "-map",
                    "1",
                    "-c:a",
                    "aac",
                    "-movflags",
                    "+faststart",
                    m4a.string()}),
              0);
    // Gives the file a title from another program for the rewrites to replace. The checksum and
    // size that follow are taken after this step, so they describe the tagged file.
    ASSERT_EQ(Tool({"AtomicParsley", m4a.string(), "--overWrite", "--title", "x"}), 0);
    const std::string before = AudioChecksum(dir, m4a);
    ASSERT_FALSE(before.empty());
    const auto size0 = fs::file_size(m4a);
    // Copyrights starting with the copyright, trademark and sound-recording signs are written as
    // UTF-8 that others read as written; we read them back so too, except the sound-recording
    // sign, whose bytes are the older form's copyright sign.
    const struct {
        std::wstring title, copyright;
        const char* utf8;
        std::wstring back;
    } cases[] = {
        {std::wstring(300, L'g'), L"\u00a9 Caf\u00e9", "\xc2\xa9 Caf\xc3\xa9", L"\u00a9 Caf\u00e9"},
        {L"s", L"\u2122 Co", "\xe2\x84\xa2 Co", L"\u2122 Co"},
        {L"t", L"\u2117 2020 Label", "\xe2\x84\x97 2020 Label", L"\u00a9 2020 Label"}};
    // The cases rewrite the same file in turn: a title of 300 characters makes the item list grow,
    // then one-letter titles make it shrink again. Audio moved wrongly in an early pass would
    // still show in the later ones.
    for (const auto& [title, copyright, utf8, back_] : cases) {
        Bap::MemoryMetadata md;
        md.SetText(Bap::MetaKey::Title, title.c_str());
        md.SetText(Bap::MetaKey::Copyright, copyright.c_str());
        md.SetText(Bap::MetaKey::TrackNumber, L"7/9");
        ASSERT_EQ(WriteMp4Tags(W(m4a).c_str(), &md), 0);
        // Checked after every rewrite, against the checksum from before the first one.
        EXPECT_EQ(AudioChecksum(dir, m4a), before);
        const std::string tags =
            Capture(dir, {"/usr/bin/python3", "-c",
                          "import sys\nfrom mutagen.mp4 import MP4\nm=MP4(sys.argv[1])\n"
                          "print(len(m['\\xa9nam'][0]), m['cprt'][0], m['trkn'][0])",
                          m4a.string()});
        EXPECT_EQ(tags, std::to_string(title.size()) + " " + utf8 + " (7, 9)\n");
        Bap::MemoryMetadata back;
        EXPECT_EQ(ReadMp4Tags(W(m4a).c_str(), &back), 0);
        EXPECT_EQ(TextOf(back, Bap::MetaKey::Copyright), back_);
    }
    // The titles are now one letter long, so the file must be near its starting size. Had the
    // space of the 300-character title been left behind, the limit of 100 extra bytes would be
    // passed.
    EXPECT_LT(fs::file_size(m4a), size0 + 100);
}

TEST(Mp4Tags, MovieBoxOfSizeZeroReachesTheEndOfTheFile) {
    if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "tools missing";
    TempDir dir;
    auto m4a = dir / "z.m4a";
    // Without faststart the movie box is the last box of the file; a size of 0 then means "to the
    // end of the file".
    ASSERT_EQ(Tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=d=1:f=440", "-c:a", "aac",
                    "-metadata", "title=x", m4a.string()}),
              0);
    std::vector<uint8_t> bytes = ReadAll(m4a);
    // Walks the top-level boxes by their sizes to find the movie box; npos stands for "not found
    // yet".
    size_t at = 0, moov = std::string::npos;
    while (at + 8 <= bytes.size()) {
        // The first byte is cast before its shift because `bytes[at] << 24` in int could reach the
        // sign bit.
        const uint32_t size =
            uint32_t(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
        if (std::memcmp(&bytes[at + 4], "moov", 4) == 0) moov = at;
        // Sizes 0 and 1 have special meanings in MP4 (to the end of the file, and a 64-bit size
        // further on) and can't be used as a step. Stopping here leaves `at` short of the file's
        // end, so the check after the loop fails instead of the loop running forever on a 0.
        if (size < 8) break;
        at += size;
    }
    ASSERT_NE(moov, std::string::npos);
    ASSERT_EQ(at, bytes.size()) << "the movie box is not last";
    // Clears only the four size bytes; the type and the contents stay as ffmpeg wrote them.
    std::fill_n(bytes.begin() + std::ptrdiff_t(moov), 4, 0);
    WriteAll(m4a, bytes);
    // Taken after the size is cleared, so it also shows that ffmpeg still finds the audio in such
    // a file.
    const std::string before = AudioChecksum(dir, m4a);
    ASSERT_FALSE(before.empty());

    Bap::MemoryMetadata md;
    EXPECT_EQ(ReadMp4Tags(W(m4a).c_str(), &md), 0);
    EXPECT_EQ(TextOf(md, Bap::MetaKey::Title), L"x");
    // A longer title, then a shorter one, so the movie box has to grow and then shrink.
    for (const wchar_t* title : {L"a much longer title than before", L"y"}) {
        md.SetText(Bap::MetaKey::Title, title);
        ASSERT_EQ(WriteMp4Tags(W(m4a).c_str(), &md), 0);
        const std::vector<uint8_t> after = ReadAll(m4a);
        // The media data lies before the movie box, so the box starts at the same offset after a
        // rewrite and `moov` stays valid. Its size must still be 0, not replaced by a byte count.
        EXPECT_EQ(std::vector<uint8_t>(after.begin() + std::ptrdiff_t(moov),
                                       after.begin() + std::ptrdiff_t(moov) + 4),
                  std::vector<uint8_t>(4, 0));
        EXPECT_EQ(AudioChecksum(dir, m4a), before);
        Bap::MemoryMetadata back;
        EXPECT_EQ(ReadMp4Tags(W(m4a).c_str(), &back), 0);
        // `title` is a pointer, but the left side is a std::wstring, so the characters are
        // compared.
        EXPECT_EQ(TextOf(back, Bap::MetaKey::Title), title);
    }
}

TEST(Mp4Tags, DamagedAtoms) {
    TempDir dir;
    // Returns the path as a wide string. In the calls below the temporary lives until the end of
    // the full expression, which keeps the pointer from c_str() valid while the file is read.
    auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        WriteAll(dir / name, bytes);
        return W(dir / name);
    };
    // Shared by the reads up to the nested boxes, so the artist stored by the second read is still
    // there later; the reads after it check only the result code. The first file is a valid box,
    // but with no "ftyp" in front it gives 15.
    Bap::MemoryMetadata md;
    // Not MP4.
    EXPECT_EQ(ReadMp4Tags(write("n", Box("moov", {})).c_str(), &md), 15);
    // An item without a "data" child is skipped; the next one is read.
    auto noData = Cat({Ftyp(), Ilst(Cat({Box("\xa9nam", {'t', 'i', 't', 'l', 'e', 0, 0, 0}),
                                         Box("\xa9"
                                             "ART",
                                             DataAtom(1, "Artist"))}))});
    // Read as a child box, the bytes "title" and three zeros have the type "e\0\0\0", which isn't
    // "data". The title item is passed over and the walk goes on to the artist.
    EXPECT_EQ(ReadMp4Tags(write("d", noData).c_str(), &md), 0);
    EXPECT_EQ(TextOf(md, Bap::MetaKey::Author), L"Artist");
    // A data atom shorter than its own header is refused.
    std::vector<uint8_t> shortData = {0, 0, 0, 12, 'd', 'a', 't', 'a', 0, 0, 0, 1};
    EXPECT_EQ(ReadMp4Tags(write("s", Cat({Ftyp(), Ilst(Box("\xa9"
                                                           "alb",
                                                           shortData))}))
                              .c_str(),
                          &md),
              8);
    // Nesting without end is cut off, not followed.
    std::vector<uint8_t> deep = Box("udta", {});
    // Wraps the box 200 times, alternating "moov" and "trak". Every size is right and each level
    // adds just 8 bytes, so only a limit on depth can stop the reader.
    for (int i = 0; i < 200; ++i)
        deep = Box(i % 2 ? "trak" : "moov", deep);
    EXPECT_EQ(ReadMp4Tags(write("r", Cat({Ftyp(), deep})).c_str(), &md), 8);
    // Genre and track numbers of binary items.
    Bap::MemoryMetadata g;
    auto bin =
        Cat({Ftyp(), Ilst(Cat({Box("gnre", DataAtom(0, std::string("\0\x12", 2))),
                               Box("trkn", DataAtom(0, std::string("\0\0\0\5\0\0\0\0", 8)))}))});
    // The genre is a 16-bit number counted from 1: 0x12 is 18, entry 17 of the ID3v1 list, "Rock".
    // The track item holds 0, 5, 0, 0 as 16-bit numbers; with a total of 0 the text is "5", not
    // "5/0".
    EXPECT_EQ(ReadMp4Tags(write("g", bin).c_str(), &g), 0);
    EXPECT_EQ(TextOf(g, Bap::MetaKey::Genre), L"Rock");
    EXPECT_EQ(TextOf(g, Bap::MetaKey::TrackNumber), L"5");
    // No item list: nothing can be rewritten in place.
    Bap::MemoryMetadata t;
    t.SetText(Bap::MetaKey::Title, L"x");
    // "moov" is there but has no "ilst" inside, and the call reports this with 18.
    EXPECT_EQ(WriteMp4Tags(write("none", Cat({Ftyp(), Box("moov", {})})).c_str(), &t), 18);
}

namespace {

// An ID3v2 tag of `version` around the given frames (3 or 4 letter ids, sizes as the version has
// them), then `tail` bytes of audio.
std::vector<uint8_t> Id3Tag(int version,
                            const std::vector<std::pair<std::string, std::vector<uint8_t>>>& frames,
                            size_t tail = 64) {
    std::vector<uint8_t> body;
    for (const auto& [id, content] : frames) {
        body.insert(body.end(), id.begin(), id.end());
        const uint32_t n = uint32_t(content.size());
        // ID3v2.2 frame headers have 6 bytes, a three-letter id and a 24-bit size, with no flags.
        // The other branch writes a 32-bit size and two flag bytes, 10 bytes with the id.
        if (version == 2) {
            for (int s : {16, 8, 0})
                body.push_back(uint8_t(n >> s));
        } else {
            for (int s : {24, 16, 8, 0})
                body.push_back(uint8_t(n >> s));
            body.push_back(0);
            body.push_back(0);
        }
        body.insert(body.end(), content.begin(), content.end());
    }
    // The tag size leaves out the 10-byte header and is stored with 7 bits to a byte, the top bit
    // clear. A body of 200 bytes gives 0, 0, 1, 72, since 128 + 72 = 200.
    const uint32_t size = uint32_t(body.size());
    std::vector<uint8_t> tag = {'I',
                                'D',
                                '3',
                                uint8_t(version),
                                0,
                                0,
                                uint8_t(size >> 21 & 0x7F),
                                uint8_t(size >> 14 & 0x7F),
                                uint8_t(size >> 7 & 0x7F),
                                uint8_t(size & 0x7F)};
    tag.insert(tag.end(), body.begin(), body.end());
    // The tail isn't counted in the tag size. A tail of 0 makes the file end with the last frame,
    // which the cut-off case below relies on.
    tag.resize(tag.size() + tail, 0);
    return tag;
}

// Takes a length with the text, so zeros inside a std::string survive. A bare literal would end at
// its first zero, which is why callers build a std::string with a count.
std::vector<uint8_t> Bytes(std::string_view s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

} // namespace

TEST(Id3Tags, FrameWalkCases) {
    TempDir dir;
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        std::wstring title, author, comment;
        const char* raw0; // the id of the first kept frame, or null for none
    };
    // Traces of the less obvious rows: "Late" follows the unknown XYZ, so no author is expected.
    // Of the three comments, the French one is kept raw, "eNg" matches English whatever its case,
    // and "Second" comes too late. Byte 0x80 must become U+0080; read as Windows-1252 it would be
    // the euro sign.
    const Case cases[] = {
        {"version 2.2 through the three-letter ids; an unknown id ends the walk",
         Id3Tag(2, {{"TT2", Bytes(std::string("\0Two", 4))},
                    {"XYZ", Bytes(std::string("\0zz", 3))},
                    {"TP1", Bytes(std::string("\0Late", 5))}}),
         L"Two", L"", L"", nullptr},
        {"the first English or language-less comment wins; another language is kept whole",
         Id3Tag(3, {{"COMM", Bytes(std::string("\0fra\0Bonjour", 12))},
                    {"COMM", Bytes(std::string("\0eNg\0First", 10))},
                    {"COMM", Bytes(std::string("\0\0\0\0\0Second", 11))}}),
         L"", L"", L"First", "COMM"},
        {"encoding 0 is ISO-8859-1",
         Id3Tag(3, {{"TIT2", Bytes(std::string("\0\x80\xE9", 3))}}), L"\u0080\u00e9", L"", L"",
         nullptr},
        {"a frame running past the end of the file ends the walk",
         [] {
             // The artist frame declares 10 bytes of content. Cutting 4 bytes off the file leaves
             // 6 of them, so the frame is dropped whole instead of giving part of a name, while
             // the title before it stays.
             auto t = Id3Tag(3, {{"TIT2", Bytes(std::string("\0Kept", 5))},
                                 {"TPE1", Bytes(std::string("\0Lost name", 10))}},
                             0);
             t.resize(t.size() - 4);
             return t;
         }(),
         L"Kept", L"", L"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(dir / "t.mp3", c.file);
        Bap::MemoryMetadata md;
        File f(W(dir / "t.mp3").c_str(), File::ModeRead);
        // Declared outside the macro so that its value can be checked afterwards. If the reader
        // throws, that is reported and `found` stays false.
        bool found = false;
        EXPECT_NO_THROW(found = ReadID3Tags(f, &md));
        EXPECT_TRUE(found);
        EXPECT_EQ(TextOf(md, Bap::MetaKey::Title), c.title);
        EXPECT_EQ(TextOf(md, Bap::MetaKey::Author), c.author);
        EXPECT_EQ(TextOf(md, Bap::MetaKey::Description), c.comment);
        auto* raw = static_cast<Bap::MetadataRaw*>(md.Get(L"BXRaw_ID3Unknown0", 0));
        if (c.raw0) {
            ASSERT_TRUE(raw);
            // A kept frame is stored with its header, so its first four bytes are the id.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw->data), 4), c.raw0);
        } else {
            EXPECT_FALSE(raw);
        }
        EXPECT_FALSE(md.Get(L"BXRaw_ID3Unknown1", 0));
    }
}

// A tag whose only content is one frame we do not understand is written, byte for byte; texts
// of encoding 0 keep ISO-8859-1.
TEST(Id3Tags, UnknownFrameAloneIsWritten) {
    TempDir dir;
    // The whole frame as it must appear in the output: the id, size 4, two flag bytes, then
    // encoding 0 and "a", 0, "b". The content matches the frame given to Id3Tag below.
    const std::vector<uint8_t> frame = {'T', 'X', 'X', 'X', 0, 0, 0, 4, 0, 0, 0, 'a', 0, 'b'};
    std::vector<uint8_t> file = Id3Tag(3, {{"TXXX", {0, 'a', 0, 'b'}}});
    WriteAll(dir / "in.mp3", file);
    Bap::MemoryMetadata md;
    {
        File f(W(dir / "in.mp3").c_str(), File::ModeRead);
        ASSERT_TRUE(ReadID3Tags(f, &md));
    }
    File out;
    ASSERT_TRUE(out.Create(W(dir / "out.mp3").c_str(), File::ModeRead | File::ModeWrite));
    // The position of the length frame isn't needed here, so null is passed for it.
    const int size = WriteID3Tags(out, &md, nullptr);
    ASSERT_GT(size, 0);
    // Closed before the file is read through its path, so that everything written is there to be
    // read.
    out.Close();
    const std::vector<uint8_t> bytes = ReadAll(dir / "out.mp3");
    // The returned size is the length of the whole tag, and nothing else has been written to this
    // file.
    ASSERT_EQ(bytes.size(), size_t(size));
    EXPECT_TRUE(std::search(bytes.begin(), bytes.end(), frame.begin(), frame.end()) != bytes.end());
}

// The value reader's results: the first title wins, a binary title or a cover of a binary type
// ends the walk as an unusable value, genre and track numbers of binary items.
// The copyright item: text as we and other programs write it, and the older form (two lead
// bytes, then UTF-16 or ANSI text with the copyright sign as 0x97).
TEST(Mp4Tags, CopyrightForms) {
    TempDir dir;
    // After E2 84, a sign byte is read as ANSI: AE, 99 and B0 become U+00AE, U+2122 and U+00B0,
    // while A2, A0 and 96 keep their UTF-8 reading. The text after the sign may be either: a lone
    // E9 isn't valid UTF-8 and is taken as ANSI, whereas C3 A9 gives one U+00E9, not two letters.
    // The counted row holds the lead, a byte-order mark and "Ok" in UTF-16.
    const struct {
        std::string payload;
        std::wstring text;
    } cases[] = {
        {"\xc2\xa9 Caf\xc3\xa9", L"\u00a9 Caf\u00e9"},
        {"\xe2\x84\xa2 Co", L"\u2122 Co"},
        {"MIT", L"MIT"},
        {"\xe2\x84\x97 2020 Label", L"\u00a9 2020 Label"},
        {"\xe2\x84\x97 Caf\xe9", L"\u00a9 Caf\u00e9"},
        {"\xe2\x84\x97 Caf\xc3\xa9", L"\u00a9 Caf\u00e9"},
        {std::string("\xe2\x84\xff\xfeO\0k\0", 8), L"Ok"},
        {"\xe2\x84"
         "Caf\xe9",
         L"Caf\u00e9"},
        // The older form's registered, trade mark and degree signs (ANSI after the lead), not
        // the letterlike signs their bytes spell in UTF-8.
        {"\xe2\x84\xae 2001 Label", L"\u00ae 2001 Label"},
        {"\xe2\x84\x99 Brand", L"\u2122 Brand"},
        {"\xe2\x84\xb0 North", L"\u00b0 North"},
        {"\xe2\x84\xae Caf\xe9", L"\u00ae Caf\u00e9"},
        // The signs that begin rights texts in UTF-8 keep their reading.
        {"\xe2\x84\xa0 Co", L"\u2120 Co"},
        {"\xe2\x84\x96 5 Records", L"\u2116 5 Records"},
    };
    for (const auto& [payload, text] : cases) {
        SCOPED_TRACE(payload);
        WriteAll(dir / "c.m4a", Cat({Ftyp(), Ilst(Cat({Box("cprt", DataAtom(1, payload)),
                                                       Box("\xa9nam", DataAtom(1, "T"))}))}));
        Bap::MemoryMetadata md;
        EXPECT_EQ(ReadMp4Tags(W(dir / "c.m4a").c_str(), &md), 0);
        EXPECT_EQ(TextOf(md, Bap::MetaKey::Copyright), text);
        EXPECT_EQ(TextOf(md, Bap::MetaKey::Title), L"T");
    }
}

// Copyrights of files ffmpeg tags, read as ffprobe reads them back; only the sound-recording
// sign reads as the copyright sign it stands for in the older form.
TEST(Mp4Tags, CopyrightsOfAnotherWriter) {
    if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "tools missing";
    TempDir dir;
    const auto m4a = dir / "c.m4a";
    for (const auto& [given, read] :
         {std::pair<std::string, std::wstring>{"\xe2\x84\xa2 Brand", L"\u2122 Brand"},
          {"\xc2\xae 2001", L"\u00ae 2001"},
          {"\xe2\x84\x96 5 Caf\xc3\xa9", L"\u2116 5 Caf\u00e9"},
          {"\xe2\x84\x97 2020", L"\u00a9 2020"}}) {
        SCOPED_TRACE(given);
        ASSERT_EQ(
            Tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=0.2", "-c:a", "aac",
                  "-metadata", "copyright=" + given, "-metadata", "title=T", m4a.string()}),
            0);
        // Confirms first that the file holds the text as given, so a different result below comes
        // from our reader. The options nw=1 and nk=1 drop the section lines and the key, leaving
        // the value and a line end.
        ASSERT_EQ(Capture(dir, {"ffprobe", "-v", "error", "-show_entries", "format_tags=copyright",
                                "-of", "default=nw=1:nk=1", m4a.string()}),
                  given + "\n");
        Bap::MemoryMetadata md;
        EXPECT_EQ(ReadMp4Tags(W(m4a).c_str(), &md), 0);
        EXPECT_EQ(TextOf(md, Bap::MetaKey::Copyright), read);
        EXPECT_EQ(TextOf(md, Bap::MetaKey::Title), L"T");
    }
}

TEST(Mp4Tags, ItemValues) {
    TempDir dir;
    struct Case {
        const char* what;
        std::vector<uint8_t> items;
        // The expected return value of ReadMp4Tags. The texts are checked for failing cases as
        // well, where nothing may have been stored.
        int result;
        std::wstring title, genre, track;
    };
    // "One" blocks "Two", but an empty title doesn't block "Late". Covers of type 0 and 21 give
    // 11, while the unknown type 99 gives 18. Genre 0xC8 is 200, so entry 199 counted from 0; that
    // has no name in the list, and the number itself becomes the text. The last track item holds 5
    // and 0x0C, giving "5/12".
    const Case cases[] = {
        {"second title ignored",
         Cat({Box("\xa9nam", DataAtom(1, "One")), Box("\xa9nam", DataAtom(1, "Two"))}), 0, L"One",
         L"", L""},
        {"binary title",
         Cat({Box("\xa9nam", DataAtom(0, "x")), Box("gnre", DataAtom(0, "\0\x12"))}), 11, L"", L"",
         L""},
        {"binary cover", Box("covr", DataAtom(0, "img")), 11, L"", L"", L""},
        {"integer cover", Box("covr", DataAtom(21, "img")), 11, L"", L"", L""},
        {"cover of an unknown type", Box("covr", DataAtom(99, "img")), 18, L"", L"", L""},
        {"empty title stored, walk goes on",
         Cat({Box("\xa9nam", DataAtom(1, "")), Box("gnre", DataAtom(0, std::string("\0\x12", 2))),
              Box("\xa9nam", DataAtom(1, "Late"))}),
         0, L"Late", L"Rock", L""},
        {"genre beyond the list and track of a total",
         Cat({Box("gnre", DataAtom(0, std::string("\0\xC8", 2))),
              Box("trkn", DataAtom(0, std::string("\0\0\0\5\0\x0C\0\0", 8)))}),
         0, L"", L"199", L"5/12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(dir / "t.m4a", Cat({Ftyp(), Ilst(c.items)}));
        // Fresh for every case, since a title left from an earlier one would keep the next from
        // being stored.
        Bap::MemoryMetadata md;
        EXPECT_EQ(ReadMp4Tags(W(dir / "t.m4a").c_str(), &md), c.result);
        EXPECT_EQ(TextOf(md, Bap::MetaKey::Title), c.title);
        EXPECT_EQ(TextOf(md, Bap::MetaKey::Genre), c.genre);
        EXPECT_EQ(TextOf(md, Bap::MetaKey::TrackNumber), c.track);
    }
}
