/*
 * Checks the MAT-file reader and writer against files made by sox, by the writer itself and byte
 * by byte. Hand-built files go through Matrix and OpenBytes, which hands back the open code,
 * length, channels and rate. Decoded audio is compared with the input signal, or with libsndfile's
 * own decoding through Sndfile and Worst. Each test has its own temporary folder, and cases within
 * a test reuse one file name, so each overwrites the last. Comparisons that need outside tools are
 * left out when the tools are missing.
 */
#include "audiofile/formats/matlab.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audiofile/tests/format_fixtures.h"

using namespace fixtures;

namespace {

using Bytes = std::vector<uint8_t>;

void Word(Bytes& v, uint32_t x, bool big) {
    // Big-endian shifts by 24, 16, 8 and 0, little-endian the other way round: 1000 becomes 00 00
    // 03 E8 or E8 03 00 00.
    for (int i = 0; i < 4; ++i)
        v.push_back(uint8_t(x >> (big ? 24 - 8 * i : 8 * i)));
}
// One matrix: header, name with its NUL, then `data` as given.
void Matrix(Bytes& v, uint32_t type, uint32_t rows, uint32_t cols, const std::string& name,
            const Bytes& data, bool big = false, uint32_t imaginary = 0) {
    // Only the header words follow `big`; the caller must pass data already in the matching byte
    // order. The data size is not checked against rows and columns, which lets tests build
    // truncated or oversized matrices.
    Word(v, type, big);
    Word(v, rows, big);
    Word(v, cols, big);
    Word(v, imaginary, big);
    // The stored length counts the closing NUL, but an empty name is stored as 0 with no NUL at
    // all.
    Word(v, uint32_t(name.size() + (name.empty() ? 0 : 1)), big);
    v.insert(v.end(), name.begin(), name.end());
    if (!name.empty()) v.push_back(0);
    v.insert(v.end(), data.begin(), data.end());
}
Bytes Int16s(int n) {
    Bytes v;
    for (int i = 0; i < n; ++i) {
        // n counts samples, so 1000 stereo frames need 2000. The values rise by 50 from -4000 and
        // wrap once they pass 32767, at i = 736; the tests that use them check lengths, not
        // values.
        uint16_t s = uint16_t(int16_t(i * 50 - 4000));
        v.push_back(uint8_t(s));
        v.push_back(uint8_t(s >> 8));
    }
    return v;
}
Bytes Double(double d) {
    Bytes v(8);
    // Copies the bytes in the machine's own order, which on a little-endian machine fits the
    // headers Matrix writes by default.
    std::memcpy(v.data(), &d, 8);
    return v;
}

struct Opened {
    int code;
    int64_t length;
    int channels, rate;
};
Opened OpenBytes(const TempDir& dir, const Bytes& bytes) {
    auto p = dir / "x.mat";
    WriteAll(p, bytes);
    Mat m;
    int code = m.Open(W(p).c_str(), 0);
    // The format is asked for even after a failed open, so NewFormat must give an object in that
    // case too.
    Bbase::Owned<Bap::Format> f(m.NewFormat());
    return {code, m.Length(), f->Channels(), f->Rate()};
}

std::vector<float> Sine(int frames, int ch) {
    return SineFrames(frames, ch, 0.7, 0.013);
}

// The samples libsndfile decodes from a MAT-file, in the file's own sample type, as doubles
// (integers unscaled).
std::vector<double> Sndfile(const TempDir& dir, const fs::path& file, const RawFormat& f) {
    auto out = dir / "sndfile.raw";
    bool pcm = f.encoding == RawFormat::Pcm;
    // Asking for the file's own sample type keeps libsndfile from converting, and the fixed byte
    // order lets the code below put the samples together by hand.
    std::string type = pcm ? "-pcm" + std::to_string(f.bits) : "-float" + std::to_string(f.bits);
    if (Tool({"sndfile-convert", "-endian=little", type, file.string(), out.string()}) != 0)
        return {};
    auto b = ReadAll(out);
    const size_t size = size_t(f.bits / 8);
    // Raw output has no header, so the file size divided by the sample size is the number of
    // samples.
    std::vector<double> v(b.size() / size);
    for (size_t i = 0; i < v.size(); ++i) {
        const uint8_t* q = b.data() + i * size;
        if (!pcm && size == 4) {
            float x;
            std::memcpy(&x, q, 4);
            v[i] = x;
        } else if (!pcm) {
            std::memcpy(&v[i], q, 8);
        } else if (size == 2) {
            v[i] = int16_t(q[0] | q[1] << 8);
        } else {
            // The casts to unsigned keep the shift by 24 out of the sign bit; the outer cast then
            // brings back negative values. This branch reads four bytes, so integer files must
            // have 16 or 32 bits.
            v[i] = int32_t(uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 |
                           uint32_t(q[3]) << 24);
        }
    }
    return v;
}

// Largest difference between our decoded floats times the integer full scale (1 for floats) and
// libsndfile's samples.
double Worst(const std::vector<float>& ours, const std::vector<double>& ref, const RawFormat& f) {
    // For 16 bits this is 32768, so a decoded 0.5 is compared with 16384.
    const double full = f.encoding == RawFormat::Pcm ? std::ldexp(1.0, f.bits - 1) : 1.0;
    // Different sample counts start at a difference no tolerance allows, so a lost frame or a
    // failed tool cannot pass as a match.
    double worst = ours.size() == ref.size() ? 0 : 1e300;
    for (size_t i = 0; i < std::min(ours.size(), ref.size()); ++i) {
        double x = double(ours[i]) * full;
        if (f.encoding == RawFormat::Pcm) x = std::round(x);
        worst = std::max(worst, std::fabs(x - ref[i]));
    }
    return worst;
}

void Write(const fs::path& p, const Bap::Format* f, const std::vector<float>& s, int ch) {
    Mat m;
    ASSERT_EQ(m.Create(W(p).c_str(), f), 0);
    // Write wants frames: 4690 floats in two channels are 2345.
    ASSERT_EQ(m.Write(s.data(), int(s.size() / size_t(ch))), 0);
    ASSERT_EQ(m.CloseWrite(), 0);
}

} // namespace

// sox writes MAT-files through libsndfile: the samples must match what libsndfile decodes. Its
// rate matrix is named "samplerate", not "samplingrate", so the rate falls back to 11025.
TEST(MatRead, SamplesOfSoxFilesMatchExactly) {
    if (!HaveTool("sox") || !HaveTool("sndfile-convert"))
        GTEST_SKIP() << "sox or sndfile-convert missing";
    TempDir dir;
    struct Case {
        std::string encoding;
        int bits, ch;
    };
    // (sox hands libsndfile doubles on the integer scale, so no double file is made here.)
    for (const Case& c : {Case{"signed-integer", 16, 2}, Case{"signed-integer", 32, 1},
                          Case{"floating-point", 32, 2}}) {
        SCOPED_TRACE(c.encoding + std::to_string(c.bits));
        auto file = dir / "in.mat";
        // In the stereo cases the two sines go to different channels, so swapped channels would
        // show up as differences.
        ASSERT_EQ(Tool({"sox",         "-n",
                        "-r",          "16000",
                        "-c",          std::to_string(c.ch),
                        "-e",          c.encoding,
                        "-b",          std::to_string(c.bits),
                        "-t",          "mat4",
                        file.string(), "synth",
                        "0.2",         "sine",
                        "300",         "sine",
                        "900",         "gain",
                        "-3"}),
                  0);
        Mat m;
        ASSERT_EQ(m.Open(W(file).c_str(), 0), 0);
        Bbase::Owned<Bap::Format> f(m.NewFormat());
        EXPECT_EQ(f->Channels(), c.ch);
        EXPECT_EQ(f->Rate(), 11025);
        auto ours = ReadFrames(m, c.ch);
        // Mat hands out its own MatFormat, so the cast holds; Sndfile and Worst need the encoding
        // and bits it carries.
        auto* read = static_cast<MatFormat*>(f.get());
        auto ref = Sndfile(dir, file, *read);
        ASSERT_FALSE(ref.empty());
        // 32-bit integers pass through a float: 24 bits of precision.
        EXPECT_LE(Worst(ours, ref, *read),
                  c.bits == 32 && c.encoding == "signed-integer" ? 256 : 0);
    }
}

TEST(MatWrite, EveryListFormatRoundTripsAndToolsReadIt) {
    TempDir dir;
    MatFormatList list;
    ASSERT_EQ(list.count, 20);
    EXPECT_EQ(list.Item(20), nullptr);
    EXPECT_EQ(list.Item(2)->Flags(), 0x5); // 16-bit signed little-endian stereo
    EXPECT_EQ(list.Item(6)->Flags(), 0x4);
    const bool sndfile = HaveTool("sndfile-convert");
    for (int i = 0; i < list.count; ++i) {
        auto* item = static_cast<MatFormat*>(list.Item(i));
        SCOPED_TRACE(item->Description());
        // Works on a copy, so setting the rate leaves the list's own item as it was.
        Bbase::Owned<Bap::Format> f(item->Clone());
        ASSERT_EQ(f->SetRate(24000), 0);
        const int ch = f->Channels();
        auto p = dir / "rt.mat";
        auto input = Sine(2345, ch);
        Write(p, f.get(), input, ch);
        Mat m;
        ASSERT_EQ(m.Open(W(p).c_str(), 0), 0);
        EXPECT_EQ(m.Length(), 2345);
        Bbase::Owned<Bap::Format> rf(m.NewFormat());
        EXPECT_TRUE(rf->Equals(f.get()));
        // 24000 differs from the 11025 used when no rate is found, so it must have come from the
        // file.
        EXPECT_EQ(rf->Rate(), 24000);
        auto out = ReadFrames(m, ch);
        // 16-bit samples may be off by one step, about 0.00003. The 1e-7 added below covers
        // rounding of the floats themselves.
        double tolerance = item->encoding == RawFormat::IeeeFloat ? 0
                           : item->bits == 16                     ? 1.0 / 32767
                                                                  : 1e-7;
        EXPECT_LE(MaxDiff(out, input), tolerance + 1e-7);
        if (sndfile && item->isSigned) { // libsndfile reads no unsigned 16-bit matrices
            auto ref = Sndfile(dir, p, *item);
            EXPECT_LE(Worst(out, ref, *item), item->bits == 32 && item->encoding == 0 ? 256 : 0);
        }
    }
}

TEST(MatWrite, BigEndianFileLayout) {
    TempDir dir;
    auto p = dir / "be.mat";
    MatFormat f;
    f.encoding = RawFormat::Pcm;
    f.bits = 16;
    f.channels = 1;
    f.bigEndian = true;
    f.rate = 8000;
    // 1.0 would be 32768, one more than 16 bits hold, so it must be stored as 7F FF; 0.5 becomes
    // 40 00 and -0.5 becomes C0 00.
    Write(p, &f, {0.5f, -0.5f, 0.25f, 0.0f, 1.0f}, 1);
    auto b = ReadAll(p);
    // "samplingrate": type 1000, 1 x 1, name length 13, the rate as a big-endian double.
    Bytes head;
    Matrix(head, 1000, 1, 1, "samplingrate", {0x40, 0xBF, 0x40, 0, 0, 0, 0, 0}, true);
    // Guards the slices below, which would run past the end of a shorter file.
    ASSERT_GE(b.size(), head.size());
    EXPECT_EQ(Bytes(b.begin(), b.begin() + long(head.size())), head);
    // "wavedata": type 1030, channels as rows, frames as columns, swapped samples.
    Bytes wave;
    Matrix(wave, 1030, 1, 5, "wavedata", {0x40, 0x00, 0xC0, 0x00, 0x20, 0x00, 0, 0, 0x7F, 0xFF},
           true);
    // Compares up to the end of the file, so stray bytes after the samples fail too.
    EXPECT_EQ(Bytes(b.begin() + long(head.size()), b.end()), wave);
    auto r = OpenBytes(dir, b);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.rate, 8000);
    EXPECT_EQ(r.length, 5);
}

TEST(MatRead, MatrixRulesAndCodes) {
    TempDir dir;
    struct Case {
        std::string name;
        Bytes file;
        int code;
        int64_t length;
        int channels, rate;
    };
    std::vector<Case> cases;
    auto one = [](uint32_t type, uint32_t rows, uint32_t cols, const std::string& name,
                  const Bytes& data) {
        Bytes v;
        Matrix(v, type, rows, cols, name, data);
        return v;
    };
    cases.push_back({"unnamed mono int16", one(30, 1, 1000, "", Int16s(1000)), 0, 1000, 1, 11025});
    // Rows are channels, so this is 1000 channels of 2 frames and is refused, although the data
    // has the right size.
    cases.push_back(
        {"wavedata frames as rows", one(30, 1000, 2, "wavedata", Int16s(2000)), 16, 0, 0, 0});
    cases.push_back(
        {"wavedata stereo", one(30, 2, 1000, "wavedata", Int16s(2000)), 0, 1000, 2, 11025});
    // Two columns mean two frames, not two channels. The result is the same 11 as for the three
    // frames below, while four frames open in the big-endian case at the end.
    cases.push_back({"two columns are channels", one(30, 100, 2, "x", Int16s(200)), 11, 0, 0, 0});
    cases.push_back({"uint8", one(50, 1, 100, "wavedata", Bytes(100)), 16, 0, 0, 0});
    cases.push_back({"three frames", one(30, 1, 3, "wavedata", Int16s(3)), 11, 0, 0, 0});
    cases.push_back({"imaginary",
                     [] {
                         // Built in place because `one` cannot set the imaginary flag. The data
                         // holds 20 values for 10 columns, a real and an imaginary one for each.
                         Bytes v;
                         Matrix(v, 30, 1, 10, "wavedata", Int16s(20), false, 1);
                         return v;
                     }(),
                     16, 0, 0, 0});
    cases.push_back(
        {"name too long", one(30, 1, 10, std::string(101, 'n'), Int16s(10)), 8, 0, 0, 0});
    auto withRate = [](const Bytes& rate, uint32_t type = 0) {
        Bytes v;
        Matrix(v, type, 1, 1, "samplingrate", rate);
        Matrix(v, 30, 1, 50, "wavedata", Int16s(50));
        return v;
    };
    // The fraction is cut off, not rounded: 44100.9 gives 44100.
    cases.push_back({"rate", withRate(Double(44100.9)), 0, 50, 1, 44100});
    cases.push_back({"int16 rate", withRate({0x40, 0x1F}, 30), 0, 50, 1, 8000});
    cases.push_back({"rate 1", withRate(Double(1.0)), 8, 0, 0, 0});
    cases.push_back(
        {"NaN rate", withRate(Double(std::numeric_limits<double>::quiet_NaN())), 8, 0, 0, 0});
    cases.push_back({"infinite rate", withRate(Double(HUGE_VAL)), 8, 0, 0, 0});
    // A double this large does not fit an integer rate, so it has to be refused before it is
    // converted, as the NaN and infinite rates are.
    cases.push_back({"huge rate", withRate(Double(1e300)), 8, 0, 0, 0});
    cases.push_back({"uint8 rate", withRate({1}, 50), 16, 0, 0, 0});
    // A later "wavedata" replaces an unnamed candidate; an earlier one is not replaced.
    Bytes later = one(30, 1, 10, "a", Int16s(10));
    Matrix(later, 30, 2, 20, "wavedata", Int16s(40));
    cases.push_back({"wavedata replaces", later, 0, 20, 2, 11025});
    // A data size beyond the file ends the walk; the audio found so far stays.
    Bytes beyond = one(30, 1, 10, "a", Int16s(10));
    // Rows times columns times 8 bytes comes close to 2 to the 67th, more than 64 bits hold, so a
    // size that wrapped around could look small enough to fit.
    Matrix(beyond, 0, 0xFFFFFFFF, 0xFFFFFFFF, "huge", {});
    cases.push_back({"huge matrix", beyond, 0, 10, 1, 11025});
    // Frames beyond the file: the length is what the file holds.
    cases.push_back({"truncated", one(30, 1, 1000, "wavedata", Int16s(600)), 0, 600, 1, 11025});
    cases.push_back({"nothing", Bytes(30), 11, 0, 0, 0});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = OpenBytes(dir, c.file);
        EXPECT_EQ(r.code, c.code);
        // A refused file is checked by its code alone; the length, channels and rate listed for it
        // are not compared.
        if (c.code == 0) {
            EXPECT_EQ(r.length, c.length);
            EXPECT_EQ(r.channels, c.channels);
            EXPECT_EQ(r.rate, c.rate);
        }
    }
    // Big-endian headers are recognised by a type of 9000 or more read little-endian.
    Bytes be;
    // 1030 is stored as 00 00 04 06, which read little-endian is 100925440, far above 9000.
    Matrix(be, 1030, 1, 4, "wavedata", {0x12, 0x34, 0, 1, 0, 2, 0x80, 0}, true);
    auto p = dir / "be.mat";
    WriteAll(p, be);
    Mat m;
    ASSERT_EQ(m.Open(W(p).c_str(), 0), 0);
    auto v = ReadFrames(m, 1);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_FLOAT_EQ(v[0], float(0x1234) / 32768);
    // 80 00 is -32768, and divided by 32768 it gives exactly -1.
    EXPECT_FLOAT_EQ(v[3], -1.0f);
    // A header of five words takes 20 bytes, and the probe wants at least one byte more as well as
    // the right extension.
    EXPECT_TRUE(Mat::Probe(L"", be.data(), 21, L".mat"));
    EXPECT_FALSE(Mat::Probe(L"", be.data(), 20, L".mat"));
    EXPECT_FALSE(Mat::Probe(L"", be.data(), 21, L".wav"));
}

TEST(MatWrite, CreateRules) {
    TempDir dir;
    auto p = W(dir / "c.mat");
    Mat m;
    RawFormat raw;
    raw.rate = 8000;
    // The rate is valid here, so the refusal is about the format object, which is not a MatFormat.
    EXPECT_EQ(m.Create(p.c_str(), &raw), 16);
    MatFormat f;
    EXPECT_EQ(m.Create(p.c_str(), &f), 16); // rate 0
    f.rate = 8000;
    f.encoding = RawFormat::Pcm;
    f.bits = 24;
    EXPECT_EQ(m.Create(p.c_str(), &f), 16); // no matrix type for 24-bit samples
    f.bits = 8;
    EXPECT_EQ(m.Create(p.c_str(), &f), 16);
    // The refused Creates must leave no file open, so there is nothing to close.
    EXPECT_EQ(m.CloseWrite(), 19);
    f.bits = 32;
    // Both names are the same path, so the refused second Create must also leave the file being
    // written intact.
    ASSERT_NO_FATAL_FAILURE(ExpectOneFileAtATime(m, p, p, &f));
    // The Mat is gone at the end of this line, so the format must not depend on the object that
    // made it.
    Bbase::Owned<Bap::Format> d(Mat().NewFormat());
    auto* mf = static_cast<MatFormat*>(d.get());
    EXPECT_EQ(mf->encoding, RawFormat::IeeeFloat);
    EXPECT_EQ(mf->bits, 32);
    EXPECT_EQ(mf->Flags(), 0x4);
    EXPECT_STREQ(mf->Name(), L"Matlab");
}

TEST(MatRead, TruncatedAndMutatedFilesNeverCrash) {
    TempDir dir;
    Bytes good;
    Matrix(good, 0, 1, 1, "samplingrate", Double(8000));
    // An unrelated matrix between rate and audio makes the reader skip over data, so changed bytes
    // can also upset that step.
    Matrix(good, 20, 1, 2, "other", Bytes(8, 3));
    Matrix(good, 30, 2, 40, "wavedata", Int16s(80));
    auto p = dir / "m.mat";
    auto tryOpen = [&](const Bytes& bytes) { return OpenMutated<Mat>(p, bytes, false); };
    // Makes sure the unchanged file opens; otherwise the mutations would only ever exercise the
    // refusal of a bad file.
    EXPECT_EQ(tryOpen(good), 0);
    // The code each changed file gives is ignored, since opening and refusing are both fine; what
    // counts is that the reader gets through it.
    MutationLoop(
        good, [&](const Bytes& m) { tryOpen(m); }, 400, 4242);
}
