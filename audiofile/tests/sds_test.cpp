/*
 * Checks reading and writing of SDS dumps, which here are a header of 21 bytes followed by packets
 * of 127 bytes with 120 data bytes each. Samples are stored in groups of seven bits, so the sample
 * width decides how many fit in a packet, and many expected numbers follow from that. Header and
 * Packet build files by hand for cases the writer would not produce, while Format and WriteWhole
 * make files through Sds itself. Results are compared with sox where it is installed, with exact
 * bytes, or with the signal that was written. The last test feeds damaged files to the reader.
 */
#include "audiofile/formats/sds.h"

#include <gtest/gtest.h>

#include "audiofile/formats/raw.h"
#include "audiofile/registry.h"
#include "audiofile/tests/format_fixtures.h"

using namespace fixtures;

namespace {

// A dump header: bits, period (ns), length (words).
std::vector<uint8_t> Header(int bits, int period, int length) {
    // The parts add up to 21 bytes: seven up to the bits, three for the period, three for the
    // length and eight to close.
    std::vector<uint8_t> h = {0xF0, 0x7E, 0x00, 0x01, 0x00, 0x00, uint8_t(bits)};
    // SplitSevenBit gives three groups of seven bits, so period and length are limited to 21 bits
    // each.
    uint8_t b[3];
    SplitSevenBit(period, b);
    h.insert(h.end(), b, b + 3);
    SplitSevenBit(length, b);
    h.insert(h.end(), b, b + 3);
    h.insert(h.end(), {0, 0, 0, 0, 0, 0, 0x7F, 0xF7});
    return h;
}

// One data packet holding `data` (up to 120 bytes; the rest zero).
std::vector<uint8_t> Packet(int number, const std::vector<uint8_t>& data) {
    // Five leading bytes, 120 of data, one for the checksum and the end byte make 127. The
    // checksum stays 0 instead of the XOR that the writer test works out, so the tests built on
    // these packets also rely on the reader accepting a sum that doesn't match.
    std::vector<uint8_t> p = {0xF0, 0x7E, 0x00, 0x02, uint8_t(number)};
    p.insert(p.end(), data.begin(), data.end());
    p.resize(125, 0);
    p.push_back(0);
    p.push_back(0xF7);
    return p;
}

// Returns a clone because f is a local; the caller owns the copy.
Bbase::Owned<Bap::Format> Format(int bits, int rate) {
    SdsFormat f;
    f.SetBits(bits);
    f.SetRate(rate);
    return Bbase::Owned<Bap::Format>(f.Clone());
}

// Rounds a frame count down to full packets. A sample takes its bits divided by seven, rounded up,
// in bytes: 16 bits take 3, so 40 samples fit a packet and 4410 frames give 4400.
size_t WholePackets(size_t frames, int bits) {
    size_t perPacket = size_t(120 / ((bits + 6) / 7));
    return frames / perPacket * perPacket;
}

// A vector shorter than n comes back whole, so the cut never runs past its end.
std::vector<float> Head(const std::vector<float>& v, size_t n) {
    return std::vector<float>(v.begin(), v.begin() + long(std::min(n, v.size())));
}

// A failed open gives an empty vector and leaves length untouched; callers notice it by the size
// they expect.
std::vector<float> ReadSds(const fs::path& p, int64_t* length = nullptr) {
    Sds s;
    if (s.Open(W(p).c_str(), 0) != 0) return {};
    if (length) *length = s.Length();
    return ReadFrames(s, 1, 77);
}

} // namespace

// Goes both ways: files written by sox are decoded by Sds and by sox itself, then files written by
// Sds are read back by both. Sample values are compared over the whole packets, lengths over
// everything.
TEST(SdsRead, DecodesWhatSoxWritesAndSoxReadsOurs) {
    if (!HaveTool("sox")) GTEST_SKIP() << "sox missing";
    TempDir dir;
    auto src = dir / "src.wav";
    ASSERT_NO_FATAL_FAILURE(SoxSynth(src, 44100, 1, 24, {"0.1", "sine", "440", "gain", "-2"}));
    for (int bits : {8, 16, 24}) {
        SCOPED_TRACE(bits);
        auto out = dir / ("sox" + std::to_string(bits) + ".sds");
        ASSERT_EQ(Tool({"sox", src.string(), "-b", std::to_string(bits), out.string()}), 0);
        auto expect = SoxFloats(dir, out);
        ASSERT_FALSE(expect.empty());
        Bbase::Owned<Bap::AudioFile> file;
        Bbase::Owned<Bap::Format> f;
        ASSERT_NO_FATAL_FAILURE(OpenProbed(out, L"MIDI Instrument Sample", file, f));
        // The writer truncated the period to 22675 ns, which stands for 44101 Hz.
        EXPECT_EQ(f->Rate(), 44101);
        EXPECT_EQ(static_cast<SdsFormat*>(f.get())->Data().bits, bits);
        EXPECT_EQ(file->Length(), int64_t(expect.size()));
        auto got = ReadFrames(*file, 1, 77);
        ASSERT_EQ(got.size(), expect.size());
        // libsndfile (sox's SDS coder) fills a last, partly filled packet in its own way when
        // writing and hands out zeros for it when reading: the whole packets are compared.
        const size_t whole = WholePackets(got.size(), bits);
        EXPECT_EQ(MaxDiff(Head(got, whole), Head(expect, whole)), 0.0);
        // Goes back after the file was read to its end. Frame 1000 starts a packet at 16 bits
        // (1000 / 40 = 25) but lies inside one at 8 and 24 bits, so both kinds of seek are
        // covered.
        ASSERT_EQ(file->Seek(1000), 0);
        float x;
        ASSERT_EQ(file->Read(&x, 1), 1);
        EXPECT_EQ(x, got[1000]);
    }
    // Ours, read back by sox: sample for sample.
    auto signal = SoxFloats(dir, src);
    for (int bits : {8, 12, 16, 20, 24}) {
        SCOPED_TRACE(bits);
        auto path = dir / ("ours" + std::to_string(bits) + ".sds");
        auto format = Format(bits, 44100);
        Sds w;
        ASSERT_EQ(WriteWhole(w, path, format.get(), signal, 333), 0);
        int64_t length = 0;
        auto ours = ReadSds(path, &length);
        EXPECT_EQ(length, int64_t(signal.size()));
        ASSERT_EQ(ours.size(), signal.size());
        // The tolerance is one step of the width, for instance 2^-15 at 16 bits.
        EXPECT_LE(MaxDiff(ours, signal), std::ldexp(1.0, 1 - bits));
        auto theirs = SoxFloats(dir, path);
        ASSERT_EQ(theirs.size(), ours.size());
        const size_t whole = WholePackets(ours.size(), bits);
        EXPECT_EQ(MaxDiff(Head(theirs, whole), Head(ours, whole)), 0.0);
    }
}

TEST(SdsWrite, PacketsHeaderAndRate) {
    TempDir dir;
    auto path = dir / "w.sds";
    // 130 packets of 16-bit silence and one more sample.
    const int frames = 40 * 130 + 1;
    auto format = Format(16, 44100);
    Sds w;
    ASSERT_EQ(WriteWhole(w, path, format.get(), std::vector<float>(frames, 0.0f), 1000), 0);
    auto b = ReadAll(path);
    // 5201 frames at 40 a packet need 131 packets, the last one holding a single sample.
    ASSERT_EQ(b.size(), 21u + 131u * 127u);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 7),
              (std::vector<uint8_t>{0xF0, 0x7E, 0, 1, 0, 0, 16}));
    // Header numbers are stored with the lowest seven bits first: 20 + 49 * 128 + 1 * 16384 =
    // 22676.
    EXPECT_EQ(b[7] | b[8] << 7 | b[9] << 14, 22676);
    EXPECT_EQ(b[10] | b[11] << 7 | b[12] << 14, frames);
    EXPECT_EQ(b[19], 0x7F);
    EXPECT_EQ(b[20], 0xF7);
    for (int i = 0; i < 131; ++i) {
        const uint8_t* p = b.data() + 21 + 127 * i;
        ASSERT_EQ(p[0], 0xF0);
        ASSERT_EQ(p[3], 0x02);
        // The packet number has seven bits, so packets 128 to 130 are numbered 0 to 2 again. This
        // is why the test writes more than 128 packets.
        EXPECT_EQ(p[4], i % 128);
        uint8_t sum = 0;
        // The checksum is the XOR of bytes 1 to 124, which leaves out the start byte, the sum
        // itself and the end byte.
        for (int k = 1; k < 125; ++k)
            sum ^= p[k];
        EXPECT_EQ(p[125], sum);
        EXPECT_EQ(p[126], 0xF7);
    }
    // Silence is the offset-binary midpoint; the last packet's unused bytes are zero.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 26, b.begin() + 29),
              (std::vector<uint8_t>{0x40, 0x00, 0x00}));
    // The only sample of packet 130 takes bytes 5 to 7, so byte 8 is the first unused one.
    const uint8_t* last = b.data() + 21 + 127 * 130;
    EXPECT_EQ(last[5], 0x40);
    EXPECT_EQ(last[8], 0);
    Sds r;
    ASSERT_EQ(r.Open(W(path).c_str(), 0), 0);
    Bbase::Owned<Bap::Format> f(r.NewFormat());
    EXPECT_EQ(f->Rate(), 44100);
    EXPECT_EQ(r.Length(), frames);
    // Samples per packet by width.
    for (auto [bits, perPacket] : {std::pair{12, 60}, {16, 40}, {24, 30}, {7, 120}, {56, 15}}) {
        SCOPED_TRACE(bits);
        auto fmt = Format(bits, 8000);
        Sds x;
        // Twice perPacket samples must fill exactly two packets. One sample fewer per packet than
        // expected would need a third and make the file longer.
        ASSERT_EQ(WriteWhole(x, path, fmt.get(), std::vector<float>(size_t(perPacket) * 2, 0.25f)),
                  0);
        EXPECT_EQ(ReadAll(path).size(), 21u + 2u * 127u);
    }
    // Clipping: 1.0 and above send all sample bits 1; -1.0 and below all 0.
    auto f16 = Format(16, 8000);
    Sds c;
    // At 16 bits the sample sits at the top of 21 bits: 0xFFFF shifted left by 5 is 0x1FFFE0,
    // which splits into 7F 7F 60. The five padding bits below stay 0.
    ASSERT_EQ(WriteWhole(c, path, f16.get(), {1.0f, 7.0f, -1.0f, -9.0f}), 0);
    auto cb = ReadAll(path);
    EXPECT_EQ(std::vector<uint8_t>(cb.begin() + 26, cb.begin() + 38),
              (std::vector<uint8_t>{0x7F, 0x7F, 0x60, 0x7F, 0x7F, 0x60, 0, 0, 0, 0, 0, 0}));
    // Common rates come back as written.
    for (int rate : {8000, 11025, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000}) {
        EXPECT_EQ(Sds::RateOfPeriod(Sds::PeriodOfRate(rate)), rate) << rate;
    }
    // Dividing 1e9 by 22675 gives 44101.4, hence 44101. The period 22676 divides to about 44099.5
    // and yet has to come back as 44100 in the loop above, so the plain quotient is not the whole
    // rule.
    EXPECT_EQ(Sds::RateOfPeriod(22675), 44101);
    EXPECT_EQ(Sds::PeriodOfRate(44100), 22676u);
}

TEST(SdsRead, WideSamplesDecodeThroughSixtyFourBits) {
    TempDir dir;
    auto path = dir / "wide.sds";
    // 40 bits in w = 6 groups (42 bits, two padding bits at the bottom). The value
    // 0xC0_0000_0001 (three quarters of full scale plus one step) reads as 0.5.
    std::vector<uint8_t> data;
    // The shift by 2 moves the 40 bits to the top of the 42. Three quarters of the unsigned range
    // is 0.75 * 2 - 1 = 0.5, and the one extra step of 2^-39 is lost in a float.
    uint64_t v = (uint64_t(0xC000000001) << 2);
    // Sample groups go highest first, the reverse of the numbers in the header.
    for (int k = 5; k >= 0; --k)
        data.push_back(uint8_t((v >> (7 * k)) & 0x7F));
    // The smallest value reads as -1, the midpoint as 0.
    for (uint64_t word : {uint64_t(0), uint64_t(0x8000000000) << 2})
        for (int k = 5; k >= 0; --k)
            data.push_back(uint8_t((word >> (7 * k)) & 0x7F));
    // The length of 3 matters: the rest of the packet is zero and would otherwise be read as
    // further samples of -1.
    auto bytes = Header(40, 125000, 3);
    auto packet = Packet(0, data);
    bytes.insert(bytes.end(), packet.begin(), packet.end());
    WriteAll(path, bytes);
    auto got = ReadSds(path);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], 0.5f);
    EXPECT_EQ(got[1], -1.0f);
    EXPECT_EQ(got[2], 0.0f);
    // Every width from 1 to 56 bits survives a round trip within its resolution.
    for (int bits = 1; bits <= 56; ++bits) {
        SCOPED_TRACE(bits);
        auto fmt = Format(bits, 8000);
        std::vector<float> signal = {0.0f, 0.5f, -0.5f, 0.25f, -0.75f, 0.999f, -1.0f};
        Sds w;
        ASSERT_EQ(WriteWhole(w, path, fmt.get(), signal), 0);
        auto back = ReadSds(path);
        ASSERT_EQ(back.size(), signal.size());
        // A float carries 24 significant bits, so the tolerance stops shrinking at 2^-23 for wider
        // samples. At 1 bit it is 1.0, as only two values exist.
        EXPECT_LE(MaxDiff(back, signal), std::ldexp(1.0, 1 - std::min(bits, 24)));
    }
}

TEST(SdsRead, HeaderCasesAndShortFiles) {
    TempDir dir;
    auto p = dir / "c.sds";
    auto packets = [](int n) {
        std::vector<uint8_t> all;
        for (int i = 0; i < n; ++i) {
            // Each packet repeats one byte, 0x40 in even packets and 0x20 in odd ones, so
            // neighbouring packets hold different samples.
            auto pk = Packet(i, std::vector<uint8_t>(120, uint8_t(0x40 >> (i % 2))));
            all.insert(all.end(), pk.begin(), pk.end());
        }
        return all;
    };
    auto file = [&](std::vector<uint8_t> h, const std::vector<uint8_t>& data) {
        h.insert(h.end(), data.begin(), data.end());
        return h;
    };
    // 1000 bytes of 16-bit packets hold 40 * 1000 / 127 = 314 frames.
    auto cut = file(Header(16, 125000, 400), packets(8));
    // The eight packets take 1016 bytes and this leaves 1000, which ends inside the last one. The
    // header still claims 400 frames.
    cut.resize(21 + 1000);
    // The three "cut short" rows share their bytes and differ in the third value: with 0 or 2 the
    // file opens with the frames it holds, with 1 the open reports Damaged. The period rows
    // bracket the accepted rates: 1001002 ns (about 999 Hz) and 5000 ns (200000 Hz) are refused,
    // while 5206 ns opens.
    const std::vector<OpenCase> cases = {
        {"whole", file(Header(16, 125000, 80), packets(2)), 0, 0, 80},
        {"fewer than the packets", file(Header(16, 125000, 50), packets(2)), 0, 0, 50},
        {"cut short", cut, 0, 0, 314},
        {"cut short, stop", cut, 1, Berr::Damaged, 0},
        {"cut short, go on", cut, 2, 0, 314},
        {"no frames", file(Header(16, 125000, 0), packets(1)), 0, Berr::NoAudio, 0},
        {"no packets", Header(16, 125000, 10), 0, Berr::NoAudio, 0},
        {"period 0", file(Header(16, 0, 10), packets(1)), 0, Berr::Damaged, 0},
        {"999 Hz", file(Header(16, 1001002, 10), packets(1)), 0, Berr::Damaged, 0},
        {"192100 Hz", file(Header(16, 5206, 10), packets(1)), 0, 0, 10},
        {"200000 Hz", file(Header(16, 5000, 10), packets(1)), 0, Berr::Damaged, 0},
        {"0 bits", file(Header(0, 125000, 10), packets(1)), 0, Berr::Damaged, 0},
        {"57 bits", file(Header(57, 125000, 10), packets(1)), 0, Berr::Damaged, 0},
        {"not a dump", std::vector<uint8_t>(40, 0xF0), 0, Berr::NoReader, 0},
        {"short header", std::vector<uint8_t>(20, 0xF0), 0, Berr::NoReader, 0},
    };
    ExpectOpenCases<Sds>(p, cases, 1, 40);
}

TEST(SdsFormat, ListDescriptionsAndErrors) {
    SdsFormatList list;
    ASSERT_EQ(list.count, 4);
    EXPECT_EQ(list.Item(4), nullptr);
    EXPECT_STREQ(list.Item(0)->Description(), L"PCM unsigned 12 bit, mono");
    EXPECT_EQ(list.Item(1)->Flags(), 5);
    EXPECT_EQ(static_cast<SdsFormat*>(list.Item(3))->Data().header[6], 16);
    // The rate in kbps counts the stored three bytes per sample and not the 16 bits: 44100 * 24 =
    // 1058400. Packet overhead is left out.
    EXPECT_STREQ(Format(16, 44100)->Description(),
                 L"PCM unsigned 16 bit, 44100 Hz, 1058 kbps, mono");
    // The list entry has rate 0 and still equals a format of 8000 Hz, so the rate takes no part in
    // the comparison.
    EXPECT_TRUE(list.Item(1)->Equals(Format(16, 8000).get()));
    EXPECT_FALSE(list.Item(0)->Equals(list.Item(1)));
    EXPECT_EQ(list.Item(0)->SetChannels(2), Berr::NotSupported);
    TempDir dir;
    Sds w;
    EXPECT_EQ(w.Create(W(dir / "a.sds").c_str(), list.Item(1)), Berr::BadFormat); // rate 0
    EXPECT_EQ(w.Create(W(dir / "a.sds").c_str(), Format(0, 8000).get()), Berr::BadFormat);
    // Both refused calls to Create must have left nothing open, so there is nothing to close.
    EXPECT_EQ(w.CloseWrite(), Berr::NotOpen);
    auto f = Format(16, 8000);
    ASSERT_NO_FATAL_FAILURE(ExpectOneFileAtATime(w, W(dir / "a.sds"), W(dir / "b.sds"), f.get()));
}

TEST(SdsWrite, LengthKeepsItsLowTwentyOneBits) {
    TempDir dir;
    auto path = dir / "long.sds";
    // 2^21 + 120 frames: the length field holds 21 bits, so 120 is all that remains of it, and the
    // reader goes by that field although the packets hold far more.
    const int frames = 2097152 + 40 * 3;
    auto format = Format(8, 8000); // 120 samples a packet keeps the file small
    Sds w;
    ASSERT_EQ(WriteWhole(w, path, format.get(), std::vector<float>(size_t(frames), 0.1f), 65536),
              0);
    Sds r;
    ASSERT_EQ(r.Open(W(path).c_str(), 0), 0);
    EXPECT_EQ(r.Length(), 120);
}

TEST(SdsRead, TruncatedAndMutatedFilesNeverCrash) {
    TempDir dir;
    auto p = dir / "m.sds";
    // The header says 100 frames while the three packets have room for 120, so the unmodified file
    // ends inside its last packet.
    std::vector<uint8_t> good = Header(16, 22676, 100);
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> data(120);
        for (size_t k = 0; k < data.size(); ++k)
            data[k] = uint8_t((k * 11 + size_t(i)) & 0x7F);
        auto pk = Packet(i, data);
        good.insert(good.end(), pk.begin(), pk.end());
    }
    TestHost host(2);
    MutationLoop(good, [&](const std::vector<uint8_t>& bytes) {
        WriteAll(p, bytes);
        Sds s;
        s.Init(nullptr, &host);
        int code = s.Open(W(p).c_str(), 0);
        if (code == 0) {
            EXPECT_GT(s.Length(), 0);
            // The most samples a packet can hold is 120, at up to seven bits each. Counting the
            // header's bytes as packet data too makes this an upper limit for any width a mutation
            // may set.
            EXPECT_LE(s.Length(), int64_t(bytes.size()) * 120 / 127);
            int64_t read = Drain(s, 1);
            EXPECT_LE(read, s.Length());
            // Reading may end before the stated length, but by less than 120 samples, the most
            // that one packet can hold.
            EXPECT_GT(read, s.Length() - 120);
        } else {
            // An open that fails must not leave a length behind.
            EXPECT_EQ(s.Length(), 0);
        }
    });
}
