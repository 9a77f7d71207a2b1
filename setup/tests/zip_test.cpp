// The installer's archive reader against archives made by Info-ZIP zip and checked by unzip,
// and against crafted archives that try to escape the destination folder.
#include "setup/installer/install.h"
#include "setup/installer/zip.h"
#include "setup/tests/testutil.h"

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace SetupTest;
using Setup::XFile;
using Setup::XZip;
using Setup::ZipArchive;

namespace {

// Records what the reader reports through its hooks.
class RecordingArchive : public ZipArchive {
public:
    using ZipArchive::ZipArchive;
    // Paths in the order CreateFile reported them. Check and Extract on one object add to the same
    // list, so a test that runs both sees any file reported by either.
    std::vector<std::string> created;
    std::vector<int> archivePercents;

protected:
    // Only notes the path and doesn't call the base hook. The reader still has to write the file
    // itself, which the tests confirm by reading the extracted files back.
    void CreateFile(const std::string& path) override { created.push_back(path); }
    void ProgressArchive(int percent) override { archivePercents.push_back(percent); }
};

// Turns an expected exception into a number a test can compare: the code when body throws an X, 0
// when it returns normally. An exception of another type isn't caught here and fails the test, so
// a wrong kind of error can't pass for a right one.
template <class X> int CodeOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const X& e) {
        return e.Code();
    }
    return 0;
}

// For archive errors only. An XFile from a missing or unreadable file passes through, which is why
// the tests that expect one call CodeOf with XFile instead.
int ZipCode(const std::function<void()>& body) {
    return CodeOf<XZip>(body);
}

// A source tree with text, a larger compressible file, an empty file and a nested folder.
struct Tree {
    // Neither root nor its File folder exists beforehand, so this relies on WriteFile making
    // missing parent folders. Inside the body, root is the parameter, which has the same value as
    // the member.
    explicit Tree(const fs::path& root) : root(root) {
        WriteFile(root / "readme.txt", "Clipmere\n");
        WriteFile(root / "big.txt", SampleText(5000));
        WriteFile(root / "empty.dat", "");
        WriteFile(root / "File" / "plug.bxp", SampleText(300, "plug"));
        ::chmod((root / "File" / "plug.bxp").c_str(), 0755);
    }
    // Compares with freshly made samples, not with the source tree, so a source file changed by
    // accident can't hide a bad extraction. The same SampleText arguments must therefore appear
    // here and in the constructor.
    void ExpectExtracted(const fs::path& to) const {
        EXPECT_EQ(ReadFile(to / "readme.txt"), "Clipmere\n");
        EXPECT_EQ(ReadFile(to / "big.txt"), SampleText(5000));
        EXPECT_TRUE(fs::is_regular_file(to / "empty.dat"));
        EXPECT_EQ(fs::file_size(to / "empty.dat"), 0u);
        EXPECT_EQ(ReadFile(to / "File" / "plug.bxp"), SampleText(300, "plug"));
    }
    fs::path root;
};

} // namespace

TEST(Crc32, MatchesTheZipCheckValueAndChains) {
    Setup::Crc32 crc;
    EXPECT_EQ(crc.Update(0, "123456789", 9), 0xCBF43926u);
    // The result for the first part goes in as the start value for the next, so a file can be
    // summed in pieces. "1234" and then "56789" must give the same value as all nine digits at
    // once.
    EXPECT_EQ(crc.Update(crc.Update(0, "1234", 4), "56789", 5), 0xCBF43926u);
    // No bytes leave the start value as it was, so an empty piece in a chain does no harm.
    EXPECT_EQ(crc.Update(0x1234u, "", 0), 0x1234u);
}

TEST(Crc32, MakeCoversTheWholeFileOrItsRest) {
    TempDir dir;
    const std::string data = "0123456789abcdefghij";
    WriteFile(dir.Path() / "f", data);
    Setup::Crc32 crc;
    const std::string path = (dir.Path() / "f").string();
    // Offset 0 with length 0 means the whole file, not an empty range.
    EXPECT_EQ(crc.Make(path, 0, 0), crc.Update(0, data.data(), data.size()));
    // A length above the file's size is cut to what is left: from offset 10 of 20 bytes, 1000
    // becomes 10.
    EXPECT_EQ(crc.Make(path, 10, 1000), crc.Update(0, data.data() + 10, 10));
    EXPECT_EQ(crc.Make(path, 5, 3), crc.Update(0, data.data() + 5, 3));
    EXPECT_EQ(CodeOf<XFile>([&] { (void)crc.Make((dir.Path() / "none").string(), 0, 0); }),
              XFile::Open);
    // From offset 15 only 5 bytes are left. A length of 20 isn't above the file's size, so it
    // isn't cut as 1000 was, and running off the end is a read error.
    EXPECT_EQ(CodeOf<XFile>([&] { (void)crc.Make(path, 15, 20); }), XFile::Read);
}

// Archives made by Info-ZIP in each way the reader must take, each checked by unzip -t first.
TEST(ZipArchive, ExtractsWhatInfoZipMakes) {
    struct Case {
        const char* what;
        const char* options;
        bool prefixed; // a program in front, offsets adjusted by zip -A
        bool trailing; // unrelated bytes after the archive; the end offset is given
    };
    const Case cases[] = {
        {"stored", "-0", false, false},      {"deflated", "", false, false},
        {"best", "-9", false, false},        {"folders", "-9", false, false},
        {"self-extractor", "", true, false}, {"signed", "-6", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Tree tree(dir.Path() / "src");
        const fs::path zip = dir.Path() / "a.zip";
        // -D leaves folder entries out; the "folders" case keeps them.
        const std::string folders = std::string(c.what) == "folders" ? "" : "-D ";
        std::vector<std::string> command =
            testsupport::Words({"zip"}, std::string("-q -r -X ") + folders + c.options);
        command.push_back(zip.string());
        command.push_back(".");
        // zip runs inside the tree on ".", so the entries get relative names such as
        // File/plug.bxp. The archive lies beside src, not in it, and so can't pack itself.
        ASSERT_EQ(testsupport::ToolWith(command, {.folder = tree.root}), 0);
        ASSERT_EQ(testsupport::Tool({"unzip", "-tq", zip.string()}), 0);
        fs::path container = zip;
        int64_t end = 0;
        if (c.prefixed) {
            container = dir.Path() / "setup.bin";
            // Joining the two leaves every offset in the archive short by the program's length.
            // The zip -A that follows rewrites them to count from the start of the joined file.
            WriteFile(container, ReadFile("/bin/true") + ReadFile(zip));
            ASSERT_EQ(testsupport::Tool({"zip", "-q", "-A", container.string()}), 0);
            ASSERT_EQ(testsupport::Tool({"unzip", "-tq", container.string()}), 0);
        }
        if (c.trailing) {
            // The size has to be taken before the extra bytes are added, as it marks where the
            // archive ends. In the cases without trailing bytes end stays 0, and the reader goes
            // by the end of the file.
            end = static_cast<int64_t>(fs::file_size(container));
            WriteFile(container, ReadFile(container) + std::string(7360, '\x5A'));
        }
        RecordingArchive archive(container.string(), end);
        // Check walks the archive and totals it without writing. It runs first so that the missing
        // out folder below proves this.
        const ZipArchive::Summary summary = archive.Check();
        // Four in the "folders" case too, where the archive also holds an entry for File/: folder
        // entries aren't counted as files.
        EXPECT_EQ(summary.files, 4);
        // The 9 is the length of readme.txt's text with its newline. The empty file adds nothing.
        EXPECT_EQ(summary.declaredSize,
                  9 + SampleText(5000).size() + SampleText(300, "plug").size());
        EXPECT_FALSE(fs::exists(dir.Path() / "out"));
        archive.Extract(Slash(dir, "out"));
        tree.ExpectExtracted(dir.Path() / "out");
        // Check ran on this object as well, so exactly four means that it announced no file and
        // that folder entries aren't announced either.
        EXPECT_EQ(archive.created.size(), 4u);
        EXPECT_EQ(archive.archivePercents.back(), 100);
        // Being executable travels with the entry.
        EXPECT_EQ(fs::status(dir.Path() / "out" / "File" / "plug.bxp").permissions(),
                  static_cast<fs::perms>(0755));
    }
}

TEST(ZipArchive, StoredAndDeflatedEntriesAppendedToAProgramWithTrailingBytes) {
    TempDir dir;
    ZipBuilder zip;
    zip.Add("stored.txt", "kept as it is");
    zip.Add("packed.txt", SampleText(800), {.method = 8});
    const std::string archive = zip.Finish();
    const std::string program = ReadFile("/bin/true");
    const fs::path container = dir.Path() / "cmsetup";
    WriteFile(container, program + archive + std::string(7360, '\x01'));
    // The end offset is the program plus the archive, which leaves the trailing bytes out of the
    // search for the end record.
    ZipArchive reader(container.string(), static_cast<int64_t>(program.size() + archive.size()));
    // No zip -A here: the offsets still count from the archive's own first byte. The reader has to
    // work out the shift itself, and it must equal the program's length.
    EXPECT_EQ(reader.ArchiveStart(), static_cast<int64_t>(program.size()));
    reader.Extract(Slash(dir, "out"));
    EXPECT_EQ(ReadFile(dir.Path() / "out" / "stored.txt"), "kept as it is");
    EXPECT_EQ(ReadFile(dir.Path() / "out" / "packed.txt"), SampleText(800));
}

// Archives the reader must refuse, with unzip -t's verdict alongside where unzip can judge.
TEST(ZipArchive, RefusesWhatItCannotReadWithItsCodes) {
    TempDir dir;
    Tree tree(dir.Path() / "src");

    // bzip2 entry: refused at its central header, before anything of it is created.
    const fs::path bz = dir.Path() / "bz.zip";
    ASSERT_EQ(testsupport::ToolWith({"zip", "-q", "-Z", "bzip2", bz.string(), "big.txt"},
                                    {.folder = tree.root}),
              0);
    ASSERT_EQ(testsupport::Tool({"unzip", "-tq", bz.string()}), 0);
    RecordingArchive bzip(bz.string(), 0);
    EXPECT_EQ(ZipCode([&] { bzip.Extract(Slash(dir, "bz")); }), XZip::Method);
    EXPECT_TRUE(bzip.created.empty());
    EXPECT_FALSE(fs::exists(dir.Path() / "bz" / "big.txt"));

    // Streamed to a pipe: zip writes a data descriptor and zero sizes in the local header.
    const fs::path streamed = dir.Path() / "streamed.zip";
    const fs::path piped = dir.Path() / "piped.txt";
    WriteFile(piped, "from a pipe");
    std::string streamedBytes;
    // The input comes from standard input and the archive goes to standard output, so zip can't go
    // back and fill in the sizes. The option -fz- keeps it from using Zip64 fields.
    ASSERT_EQ(testsupport::ToolWith({"zip", "-q", "-fz-", "-", "-"},
                                    {.in = piped.string(), .captured = &streamedBytes}),
              0);
    fs::remove(piped);
    WriteFile(streamed, streamedBytes);
    ASSERT_EQ(testsupport::Tool({"unzip", "-tq", streamed.string()}), 0);
    // The archive is valid, as unzip has just confirmed, but the reader doesn't take entries whose
    // local header lacks the sizes and reports them as Corrupt.
    EXPECT_EQ(ZipCode([&] { ZipArchive(streamed.string(), 0).Extract(Slash(dir, "st")); }),
              XZip::Corrupt);

    // An altered stored entry: written out, then refused by its CRC, as unzip -t refuses it.
    const fs::path altered = dir.Path() / "altered.zip";
    ASSERT_EQ(testsupport::ToolWith({"zip", "-q", "-0", altered.string(), "big.txt"},
                                    {.folder = tree.root}),
              0);
    std::string bytes = ReadFile(altered);
    // The local header has 30 fixed bytes and "big.txt" has 7, so this is 100 bytes past the name,
    // far enough to be in the data even if a short extra field comes between. Flipping one bit
    // keeps every size and offset right, so only the CRC can show the change.
    bytes[30 + 7 + 100] ^= 0x20; // inside the data after the local header and name
    WriteFile(altered, bytes);
    EXPECT_NE(testsupport::Tool({"unzip", "-tq", altered.string()}), 0);
    EXPECT_EQ(ZipCode([&] { ZipArchive(altered.string(), 0).Extract(Slash(dir, "alt")); }),
              XZip::Corrupt);
    // The CRC is known only after the last byte has been written, so the refused file stays on
    // disk. A caller that gets Corrupt from Extract must expect such leftovers.
    EXPECT_TRUE(fs::exists(dir.Path() / "alt" / "big.txt"));

    // Not an archive at all, and an archive without entries.
    WriteFile(dir.Path() / "plain", SampleText(50));
    // The constructor itself looks for the end record, so opening is enough to fail and no Extract
    // is needed.
    EXPECT_EQ(ZipCode([&] { ZipArchive((dir.Path() / "plain").string(), 0); }), XZip::NoEnd);
    WriteFile(dir.Path() / "none.zip", ZipBuilder().Finish());
    // Here the end record is found but counts no entries, which has its own code, Missing, apart
    // from NoEnd.
    EXPECT_EQ(ZipCode([&] { ZipArchive((dir.Path() / "none.zip").string(), 0); }), XZip::Missing);
    EXPECT_EQ(CodeOf<XFile>([&] { ZipArchive((dir.Path() / "missing").string(), 0); }),
              XFile::Open);

    // Method 12 in a crafted archive, and a truncated archive.
    ZipBuilder odd;
    // The single byte "x" is no compressed data at all. The entry is refused for its method
    // number, before its content matters.
    odd.Add("odd.bin", "x", {.method = 12});
    WriteFile(dir.Path() / "odd.zip", odd.Finish());
    EXPECT_EQ(
        ZipCode([&] { ZipArchive((dir.Path() / "odd.zip").string(), 0).Extract(Slash(dir, "o")); }),
        XZip::Method);
    const std::string whole = ReadFile(bz);
    // An end record without a comment is 22 bytes long, so cutting 30 removes all of it and the
    // last 8 bytes of the directory.
    WriteFile(dir.Path() / "cut.zip", whole.substr(0, whole.size() - 30));
    EXPECT_NE(testsupport::Tool({"unzip", "-tq", (dir.Path() / "cut.zip").string()}), 0);
    EXPECT_EQ(ZipCode([&] { ZipArchive((dir.Path() / "cut.zip").string(), 0); }), XZip::NoEnd);

    // The end record is whole but the first central header it points to is damaged: the
    // archive opens, and reading the directory finds it missing, before anything is made.
    std::string damaged = whole;
    // The end record is the last 22 bytes only when the archive has no comment. The signature
    // check on the next line guards that assumption.
    const size_t endAt = damaged.size() - 22;
    ASSERT_EQ(damaged.substr(endAt, 4), std::string("PK\x05\x06"));
    // Bytes 12 and 13 of the end record are the low half of the directory's size, low byte first,
    // enough for a directory under 64 KiB. The directory ends where the end record begins, so
    // stepping back by its size gives the first central header.
    const size_t centralAt =
        endAt - (uint8_t(damaged[endAt + 12]) | uint8_t(damaged[endAt + 13]) << 8);
    ASSERT_EQ(damaged.substr(centralAt, 4), std::string("PK\x01\x02"));
    damaged[centralAt + 1] = 'X';
    WriteFile(dir.Path() / "central.zip", damaged);
    EXPECT_NE(testsupport::Tool({"unzip", "-tq", (dir.Path() / "central.zip").string()}), 0);
    RecordingArchive central((dir.Path() / "central.zip").string(), 0);
    // The count comes from the end record, so it can be read although the directory is damaged.
    EXPECT_EQ(central.EntryCount(), 1);
    EXPECT_EQ(ZipCode([&] { (void)central.Check(); }), XZip::NoCentral);
    // The same object is used again after a failed Check and must give the same code, not some
    // leftover state.
    EXPECT_EQ(ZipCode([&] { central.Extract(Slash(dir, "cd")); }), XZip::NoCentral);
    EXPECT_TRUE(central.created.empty());
    // The destination folder itself is made before the directory is read, so it exists but must be
    // empty.
    EXPECT_TRUE(fs::is_empty(dir.Path() / "cd"));
    EXPECT_EQ(ZipErrorText(XZip::NoCentral),
              "Cannot locate Zip Central directory.  Please download the file again.");
}

TEST(ZipArchive, InflateStopsAtTheDeclaredSize) {
    TempDir dir;
    const std::string data = SampleText(4000);
    // The declared value goes into the headers in place of the real size, while the packed data
    // stays whole. That makes the header and the stream disagree in a chosen direction.
    struct Case {
        const char* what;
        int64_t declared;
        int code;
    };
    const Case cases[] = {
        {"more output than declared", 100, XZip::Corrupt},
        {"stream ends before the declared size", static_cast<int64_t>(data.size()) + 1, XZip::Zlib},
        {"declared size zero", 0, XZip::Corrupt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZipBuilder zip;
        zip.Add("bomb.txt", data, {.method = 8, .declaredSize = c.declared});
        const fs::path path = dir.Path() / "bomb.zip";
        WriteFile(path, zip.Finish());
        EXPECT_EQ(ZipCode([&] { ZipArchive(path.string(), 0).Extract(Slash(dir, "out")); }),
                  c.code);
        // Whatever the error, the file must never outgrow its declared size: at most 100 bytes in
        // the first case and none in the last. All cases share one out folder, so the last one
        // must also empty the longer file left by the second.
        EXPECT_LE(fs::file_size(dir.Path() / "out" / "bomb.txt"),
                  static_cast<uintmax_t>(std::max<int64_t>(c.declared, 0)));
    }
    // Garbage instead of deflate data.
    ZipBuilder junk;
    // In a deflate stream the first byte 0xFF announces a block of the reserved type 3, so
    // inflating fails at once.
    std::string garbage(64, '\xFF');
    junk.Add("junk.txt", garbage, {.method = 0});
    std::string bytes = junk.Finish();
    // The entry is built as stored, so its sizes and CRC fit, and then relabelled as deflated. The
    // method is at byte 8 of the local header and byte 10 of the central one, here 30 + 8 + 64 +
    // 10 = 112. Both are changed so that the headers agree.
    bytes[8] = 8;                            // local method
    bytes[30 + 8 + garbage.size() + 10] = 8; // central method
    WriteFile(dir.Path() / "junk.zip", bytes);
    EXPECT_EQ(ZipCode([&] {
                  ZipArchive((dir.Path() / "junk.zip").string(), 0).Extract(Slash(dir, "j"));
              }),
              XZip::Zlib);
}

TEST(ZipArchive, FolderEntriesAndSingleNames) {
    TempDir dir;
    ZipBuilder zip;
    zip.Add("Help/", "");
    zip.Add("Effect/", "");
    zip.Add("Help/Clipmere.html", "<html></html>");
    zip.Add("second.txt", "two");
    // Placed last on purpose: with method 12 it can't be extracted, so any run that reaches it
    // fails, and what was made before it shows how far the run came.
    zip.Add("later.bz2", "x", {.method = 12});
    const fs::path path = dir.Path() / "a.zip";
    WriteFile(path, zip.Finish());

    // A single name matches without regard to case and stops before the entry that would fail.
    RecordingArchive single(path.string(), 0);
    single.Extract(Slash(dir, "one"), "help/CLIPMERE.html");
    // The file is written under the archive's spelling, not under the one asked for.
    EXPECT_EQ(ReadFile(dir.Path() / "one" / "Help" / "Clipmere.html"), "<html></html>");
    EXPECT_FALSE(fs::exists(dir.Path() / "one" / "second.txt"));
    EXPECT_FALSE(fs::exists(dir.Path() / "one" / "Effect"));
    // The progress still ends at 100 although only one of five entries was taken.
    EXPECT_EQ(single.archivePercents.back(), 100);

    // The whole archive: the folder entry alone makes nothing; the method fails last.
    EXPECT_EQ(ZipCode([&] { ZipArchive(path.string(), 0).Extract(Slash(dir, "all")); }),
              XZip::Method);
    EXPECT_FALSE(fs::exists(dir.Path() / "all" / "Effect"));
    EXPECT_TRUE(fs::exists(dir.Path() / "all" / "second.txt"));
}

TEST(ZipArchive, RefusesNamesThatLeaveTheDestination) {
    // Some of these wouldn't leave the destination: "a//b.txt" has an empty part, and two names
    // hold control characters. They are refused for their form, with the same code as those that
    // climb out.
    const char* names[] = {"../escape.txt",     "/tmp/absolute.txt", "a/../../escape.txt",
                           "a\\..\\escape.txt", "ctl\x01.txt",       "a//b.txt",
                           "./x/../../y",       "nl\n.txt"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        TempDir dir;
        ZipBuilder zip;
        zip.Add(name, "payload");
        WriteFile(dir.Path() / "a.zip", zip.Finish());
        EXPECT_EQ(ZipCode([&] {
                      // The destination lies two levels down, so a name that climbs one level,
                      // such as "../escape.txt", would land in "in", still under the temporary
                      // folder, where the count below would find it.
                      ZipArchive((dir.Path() / "a.zip").string(), 0).Extract(Slash(dir, "in/deep"));
                  }),
                  XZip::Corrupt);
        // Nothing but the archive and the empty destination exists.
        size_t count = 0;
        for (auto& e : fs::recursive_directory_iterator(dir.Path()))
            count += e.is_regular_file();
        EXPECT_EQ(count, 1u);
    }
    TempDir dir;
    ZipBuilder zip;
    // One part of 300 characters, more than the 255 bytes Linux allows in a file name. It must be
    // refused as a bad archive, not surface as a failure to create the file.
    zip.Add(std::string(300, 'n'), "long");
    WriteFile(dir.Path() / "a.zip", zip.Finish());
    EXPECT_EQ(
        ZipCode([&] { ZipArchive((dir.Path() / "a.zip").string(), 0).Extract(Slash(dir, "o")); }),
        XZip::Corrupt);
    EXPECT_TRUE(Setup::IsSafeEntryName("Help/Clipmere.html"));
    EXPECT_TRUE(Setup::IsSafeEntryName("File/"));
    // Two dots are refused only as a whole part. Inside a longer name they are ordinary
    // characters.
    EXPECT_TRUE(Setup::IsSafeEntryName("..hidden/a..b"));
}

// What only the whole directory shows: Check refuses it before anything is written.
TEST(ZipArchive, CheckRefusesOverlapsCollisionsAndReservedNames) {
    struct Case {
        const char* what;
        std::function<std::string()> make;
        int code; // 0: accepted
    };
    // Wraps a function that fills a builder into one that returns the finished bytes. The inner
    // lambda holds add by value because it is called later, from the table, when the argument
    // itself is gone.
    const auto build = [](std::function<void(ZipBuilder&)> add) {
        return [add] {
            ZipBuilder zip;
            add(zip);
            return zip.Finish();
        };
    };
    const Case cases[] = {
        {"folders and files", build([](ZipBuilder& z) {
             z.Add("File/", "");
             z.Add("File/plug.bxp", SampleText(30), {.method = 8});
             z.Add("clipmere", "program");
         }),
         0},
        {"one piece of data under three names", build([](ZipBuilder& z) {
             // Each of the three names is good by itself; what is refused is that several entries
             // lay claim to the same bytes.
             z.Add("clipmere", SampleText(300), {.method = 8});
             z.Alias("copy1", 0);
             z.Alias("copy2", 0);
         }),
         XZip::Corrupt},
        {"one path twice", build([](ZipBuilder& z) {
             z.Add("a.txt", "one");
             z.Add("a.txt", "two");
         }),
         XZip::Corrupt},
        {"a file where a folder is needed", build([](ZipBuilder& z) {
             z.Add("File", "file");
             z.Add("File/plug.bxp", "plug");
         }),
         XZip::Corrupt},
        {"a folder entry where a file is", build([](ZipBuilder& z) {
             z.Add("Help", "file");
             z.Add("Help/", "");
         }),
         XZip::Corrupt},
        {"the install log", build([](ZipBuilder& z) { z.Add("unstall.log", "sxFile=/etc/x\n"); }),
         XZip::Corrupt},
        {"the install log in capitals", build([](ZipBuilder& z) { z.Add("UNSTALL.LOG", "x"); }),
         XZip::Corrupt},
        {"a folder of the log's name", build([](ZipBuilder& z) { z.Add("unstall.log/x", "x"); }),
         XZip::Corrupt},
        {"the log's name deeper down is a plain file",
         build([](ZipBuilder& z) { z.Add("Help/unstall.log", "x"); }), 0},
        {"a folder entry leaving the destination", build([](ZipBuilder& z) {
             // Extract makes nothing for a lone folder entry, but Check judges its name all the
             // same. The good entry in front shows that the walk goes on past the first.
             z.Add("a.txt", "x");
             z.Add("../", "");
         }),
         XZip::Corrupt},
        {"data running into the directory",
         [] {
             ZipBuilder zip;
             zip.Add("a.txt", "hello");
             std::string bytes = zip.Finish();
             // The directory starts at 40: 30 bytes of local header, 5 of "a.txt" and 5 of
             // "hello". With a packed size of 15 the data would run from 35 to 50, ten bytes into
             // the directory.
             const size_t central = 30 + 5 + 5;
             bytes[18] = bytes[central + 20] = 15; // packed size, local and central
             return bytes;
         },
         XZip::Corrupt},
        {"a local header beyond the archive",
         [] {
             ZipBuilder zip;
             zip.Add("a.txt", "hello");
             std::string bytes = zip.Finish();
             // This is the second byte of the offset field at byte 42 of the central header, so
             // 0x40 there means 16384. The whole archive is only 40 + 51 + 22 = 113 bytes long.
             bytes[30 + 5 + 5 + 42 + 1] = 0x40; // local header offset 0x4000
             return bytes;
         },
         XZip::Corrupt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteFile(dir.Path() / "a.zip", c.make());
        // Opening must succeed in every case, as it stands outside ZipCode. The faults in this
        // table show only when Check reads the directory.
        ZipArchive archive((dir.Path() / "a.zip").string(), 0);
        // Has to come before Check, which compares the names with those reserved by then. The
        // match ignores case and looks at the first part of a path only, so Help/unstall.log
        // passes.
        archive.Reserve("unstall.log");
        EXPECT_EQ(ZipCode([&] { (void)archive.Check(); }), c.code);
        // Nothing was written.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), 1);
    }

    // Extract keeps the reserved name out on its own too.
    TempDir dir;
    ZipBuilder zip;
    zip.Add("Unstall.log", "sxFile=/etc/passwd\n");
    WriteFile(dir.Path() / "a.zip", zip.Finish());
    ZipArchive archive((dir.Path() / "a.zip").string(), 0);
    archive.Reserve("unstall.log");
    // Check isn't called first here, so Extract must apply the reservation itself.
    EXPECT_EQ(ZipCode([&] { archive.Extract(Slash(dir, "out")); }), XZip::Corrupt);
    EXPECT_FALSE(fs::exists(dir.Path() / "out" / "Unstall.log"));
}

// Whatever modes the archive carries, files come out as 0644, or 0755 when executable.
TEST(ZipArchive, ExtractedFilesAreNeverSetIdNorWritableByOthers) {
    // Each pair is the mode in the archive and the one expected on disk. Only being executable
    // carries over: 0106777 loses its set-id and write bits and becomes 0755, while 0100400 gains
    // bits and becomes 0644.
    const std::pair<uint32_t, unsigned> modes[] = {
        {0106777, 0755}, // set-user-id, world-writable, executable
        {0102755, 0755}, // set-group-id
        {0100666, 0644}, // world-writable
        {0100620, 0644}, // group-writable, not readable by others
        {0100755, 0755}, {0100400, 0644},
        {0120777, 0644}, // a link's mode: a plain file with the link text
        {0000777, 0755}, // permissions without a type
        {0, 0644},       // not made on Unix
    };
    TempDir dir;
    ZipBuilder zip;
    for (size_t i = 0; i < std::size(modes); ++i)
        zip.Add("f" + std::to_string(i), "data", {.unixMode = modes[i].first});
    WriteFile(dir.Path() / "a.zip", zip.Finish());
    ZipArchive((dir.Path() / "a.zip").string(), 0).Extract(Slash(dir, "out"));
    for (size_t i = 0; i < std::size(modes); ++i) {
        struct stat st {};
        // lstat looks at the entry itself. With stat, a link made from the 0120777 entry would be
        // followed and could pass for a regular file.
        ASSERT_EQ(::lstat((dir.Path() / "out" / ("f" + std::to_string(i))).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The mask 07777 keeps the set-id and sticky bits in the comparison, so one left over
        // would fail the test even with the right permissions.
        EXPECT_EQ(st.st_mode & 07777, modes[i].second) << std::oct << modes[i].first;
    }
}

TEST(ZipArchive, NeverFollowsAPlantedLink) {
    TempDir dir;
    const fs::path outside = dir.Path() / "outside";
    WriteFile(outside / "target.txt", "precious");
    const fs::path dest = dir.Path() / "dest";
    fs::create_directories(dest);
    fs::create_directory_symlink(outside, dest / "File");
    fs::create_symlink(outside / "target.txt", dest / "readme.txt");

    ZipBuilder zip;
    // The order matters: readme.txt comes first, so its link has been replaced by the time the
    // linked folder stops the run.
    zip.Add("readme.txt", "new readme");
    zip.Add("File/plug.bxp", "plug");
    WriteFile(dir.Path() / "a.zip", zip.Finish());
    ZipArchive archive((dir.Path() / "a.zip").string(), 0);
    // The link in place of a file is replaced by the file; the link in place of a folder stops
    // the extraction.
    EXPECT_EQ(ZipCode([&] { archive.Extract(dest.string() + "/"); }), XZip::Folder);
    EXPECT_FALSE(fs::is_symlink(dest / "readme.txt"));
    EXPECT_EQ(ReadFile(dest / "readme.txt"), "new readme");
    // Writing through the link would have changed this file, so its old text proves that the link
    // was removed and not followed.
    EXPECT_EQ(ReadFile(outside / "target.txt"), "precious");
    EXPECT_FALSE(fs::exists(outside / "plug.bxp"));
}

TEST(OSMakeDirectories, CreatesEveryPrefixButTheLastPart) {
    TempDir dir;
    const std::string base = dir.Path().string();
    EXPECT_TRUE(Setup::OSMakeDirectories(base + "/a/b/c/name", true));
    EXPECT_TRUE(fs::is_directory(dir.Path() / "a" / "b" / "c"));
    EXPECT_FALSE(fs::exists(dir.Path() / "a" / "b" / "c" / "name"));
    WriteFile(dir.Path() / "file", "x");
    // With a slash at the end the last part is empty, so "sub" itself would have to be made, and
    // that can't be done below a regular file.
    EXPECT_FALSE(Setup::OSMakeDirectories(base + "/file/sub/", false));
}

TEST(OSSetFileTime, SetsTheDosTimeAsLocalTime) {
    TempDir dir;
    const fs::path f = dir.Path() / "f";
    WriteFile(f, "x");
    // 2024-06-15 13:45:30
    const uint16_t date = static_cast<uint16_t>(((2024 - 1980) << 9) | (6 << 5) | 15);
    // DOS time counts seconds in steps of two, so the 15 stands for 30.
    const uint16_t time = static_cast<uint16_t>((13 << 11) | (45 << 5) | 15);
    ASSERT_TRUE(Setup::OSSetFileTime(f.string(), date, time));
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    std::tm tm{};
    localtime_r(&st.st_mtime, &tm);
    // The fields of tm count years from 1900 and months from 0, so 124 is 2024 and 5 is June.
    // Reading back with localtime_r makes the test hold in whatever time zone it runs.
    EXPECT_EQ(tm.tm_year, 124);
    EXPECT_EQ(tm.tm_mon, 5);
    EXPECT_EQ(tm.tm_mday, 15);
    EXPECT_EQ(tm.tm_hour, 13);
    EXPECT_EQ(tm.tm_sec, 30);
    EXPECT_FALSE(Setup::OSSetFileTime(f.string(), 0, 0)); // month 0
    EXPECT_FALSE(Setup::OSSetFileTime((dir.Path() / "none").string(), date, time));
}
