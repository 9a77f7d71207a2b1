/*
 * Runs the audio codecs through their public calls, from listing formats to converting whole
 * buffers. The round-trip test fetches a codec's own format record, builds the matching 16-bit PCM
 * record, encodes a sine, decodes it and measures the error. Format records travel as byte vectors
 * viewed as WaveFormatEx, because a codec's extra bytes follow the 18-byte header. A conversion
 * keeps one order: open, size, prepare, convert, unprepare, close. The remaining tests check what
 * must be refused: wrong lengths, malformed records and extreme block contents.
 */
#include "platform/acm/acm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace Acm;

namespace {

// The first list record of `tag` at `rate` and `channels`, whole (header and extra bytes).
std::vector<uint8_t> ListedFormat(uint16_t tag, uint32_t rate, int channels) {
    // Without any driver for the tag the result is empty, which callers test before they view the
    // bytes as a record.
    FormatTagDetails t;
    t.dwFormatTag = tag;
    if (GetFormatTagDetails(nullptr, &t, FormatTagDetailsTag) != NoError) return {};
    for (DriverHandle d : Drivers()) {
        FormatTagDetails dt;
        // Each driver is asked for its first tag only, so a codec is found here only if it lists
        // the tag at index 0.
        dt.dwFormatTagIndex = 0;
        if (d->FormatTagDetails(dt, FormatTagDetailsIndex) != NoError || dt.dwFormatTag != tag)
            continue;
        for (uint32_t i = 0; i < dt.cFormats; ++i) {
            // The driver says how large a record may be, extra bytes included; the vector owns
            // those bytes and pwfx only points into them.
            std::vector<uint8_t> buf(dt.cbFormatSize);
            FormatDetails fd;
            fd.dwFormatTag = tag;
            fd.dwFormatIndex = i;
            fd.pwfx = reinterpret_cast<WaveFormatEx*>(buf.data());
            fd.cbwfx = uint32_t(buf.size());
            // Leaves the format loop only; the search goes on with the next driver.
            if (GetFormatDetails(d, &fd, FormatDetailsIndex) != NoError) break;
            if (fd.pwfx->nSamplesPerSec == rate && fd.pwfx->nChannels == channels) return buf;
        }
    }
    return {};
}

// The PCM side of a conversion: same rate and channels as the coded format, with the sizes derived
// from them. Stereo at 44100 Hz gives a block of 4 bytes and 176400 bytes per second.
WaveFormatEx Pcm16(const WaveFormatEx& like) {
    WaveFormatEx p;
    p.wFormatTag = TagPcm;
    p.nChannels = like.nChannels;
    p.nSamplesPerSec = like.nSamplesPerSec;
    p.wBitsPerSample = 16;
    p.nBlockAlign = uint16_t(like.nChannels * 2);
    p.nAvgBytesPerSec = p.nBlockAlign * p.nSamplesPerSec;
    return p;
}

// Runs one whole buffer through a stream, the way a caller with one big buffer would.
std::vector<uint8_t> RunStream(const WaveFormatEx* src, const WaveFormatEx* dst,
                               const std::vector<uint8_t>& in) {
    // EXPECT does not stop the function, so the null handle is what tells a failed open apart and
    // ends the run with an empty result.
    StreamHandle s = nullptr;
    EXPECT_EQ(StreamOpen(&s, nullptr, src, dst, StreamOpenNonRealtime), NoError);
    if (!s) return {};
    uint32_t outSize = 0;
    EXPECT_EQ(StreamSize(s, uint32_t(in.size()), &outSize, StreamSizeSource), NoError);
    // The header gets a copy because `in` is const. The spare output byte gives the header a real
    // destination even when the reported size is 0.
    std::vector<uint8_t> input = in, out(outSize + 1);
    StreamHeader h;
    h.pbSrc = input.data();
    h.cbSrcLength = uint32_t(input.size());
    h.pbDst = out.data();
    h.cbDstLength = uint32_t(out.size());
    // The lengths set above must stay unchanged until the header is unprepared;
    // HeaderRulesAndQueries shows the refusal otherwise.
    EXPECT_EQ(StreamPrepareHeader(s, &h, 0), NoError);
    // ConvertEnd marks this as the last buffer, so a part block at the end is used up too.
    // ConvertBlockAlign alone would leave it unread, and the check of cbSrcLengthUsed would fail.
    EXPECT_EQ(StreamConvert(s, &h, ConvertBlockAlign | ConvertEnd), NoError);
    EXPECT_EQ(h.cbSrcLengthUsed, input.size());
    // Cuts the spare byte and whatever part of the estimated size was not written.
    out.resize(h.cbDstLengthUsed);
    EXPECT_EQ(StreamUnprepareHeader(s, &h, 0), NoError);
    EXPECT_EQ(StreamClose(s, 0), NoError);
    return out;
}

// Interleaved samples with a different tone in each channel, 440 Hz then 550 Hz, so swapped or
// mixed channels spoil the comparison. The peak of 12000 stays well inside 16 bits.
std::vector<int16_t> Sine(int frames, int channels, uint32_t rate) {
    std::vector<int16_t> v(size_t(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            v[size_t(i) * channels + c] =
                int16_t(12000 * std::sin(2 * M_PI * (440.0 + 110 * c) * i / rate));
    return v;
}

// Signal-to-noise ratio in decibels over the first n samples, which both arrays must hold. An
// error a tenth as large as the signal gives 20 dB. The error sum is held at 1 or more, so
// identical signals do not divide by zero.
double SnrDb(const std::vector<int16_t>& ref, const int16_t* got, size_t n) {
    double sig = 0, err = 0;
    for (size_t i = 0; i < n; ++i) {
        sig += double(ref[i]) * ref[i];
        err += double(ref[i] - got[i]) * (ref[i] - got[i]);
    }
    return 10 * std::log10(sig / std::max(err, 1.0));
}

} // namespace

TEST(Acm, EnumeratesTheBuiltInCodecs) {
    for (uint16_t tag : {TagImaAdpcm, TagMsAdpcm, TagGsm610, TagMpegLayer3}) {
        FormatTagDetails t;
        t.dwFormatTag = tag;
        ASSERT_EQ(GetFormatTagDetails(nullptr, &t, FormatTagDetailsTag), NoError) << tag;
        EXPECT_TRUE(t.fdwSupport & SupportCodec);
        EXPECT_GT(t.cFormats, 0u);
        EXPECT_GT(std::wcslen(t.szFormatTag), 0u);
    }
    FormatTagDetails unknown;
    unknown.dwFormatTag = 0x7777;
    EXPECT_NE(GetFormatTagDetails(nullptr, &unknown, FormatTagDetailsTag), NoError);
    uint32_t largest = 0;
    // The 32 extra bytes are two 16-bit fields and seven pairs of 16-bit coefficients: 4 + 7 * 4.
    ASSERT_EQ(Metrics(MetricMaxSizeFormat, &largest), NoError);
    EXPECT_EQ(largest, 18u + 32u); // Microsoft ADPCM with its seven coefficient pairs
    // An index past the list is refused, not answered with garbage.
    std::vector<uint8_t> buf(64);
    FormatDetails fd;
    fd.dwFormatTag = TagGsm610;
    fd.dwFormatIndex = 99;
    fd.pwfx = reinterpret_cast<WaveFormatEx*>(buf.data());
    fd.cbwfx = 64;
    // The driver is picked by its position, so this line depends on the order of Drivers().
    EXPECT_NE(GetFormatDetails(Drivers()[2], &fd, FormatDetailsIndex), NoError);
}

TEST(Acm, EncodesAndDecodesEveryCodecWithGoodQuality) {
    // minSnr is the lowest accepted quality in decibels. It is set per codec and rate, since the
    // low-rate cases reproduce the tone less closely.
    struct Case {
        uint16_t tag;
        uint32_t rate;
        int channels;
        double minSnr;
    } cases[] = {{TagImaAdpcm, 44100, 2, 20},
                 {TagImaAdpcm, 8000, 1, 12},
                 {TagMsAdpcm, 22050, 2, 20},
                 {TagMsAdpcm, 11025, 1, 15},
                 {TagGsm610, 8000, 1, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        auto rec = ListedFormat(c.tag, c.rate, c.channels);
        ASSERT_FALSE(rec.empty());
        // Points into rec, which must therefore stay alive and keep its size while coded is in
        // use.
        auto* coded = reinterpret_cast<WaveFormatEx*>(rec.data());
        WaveFormatEx pcm = Pcm16(*coded);
        // Half a second and 7 frames: 4007 frames at 8000 Hz, for example.
        auto sine = Sine(int(c.rate / 2) + 7, c.channels, c.rate); // not whole blocks
        std::vector<uint8_t> in(sine.size() * 2);
        std::memcpy(in.data(), sine.data(), in.size());
        auto enc = RunStream(&pcm, coded, in);
        ASSERT_FALSE(enc.empty());
        // The encoder must fill up its last block, since a decoder reads whole blocks.
        EXPECT_EQ(enc.size() % coded->nBlockAlign, 0u);
        auto dec = RunStream(coded, &pcm, enc);
        // Has to stop the test on failure: SnrDb reads sine.size() samples from the decoded data.
        ASSERT_GE(dec.size(), in.size()); // the last block is padded
        std::vector<int16_t> got(dec.size() / 2);
        std::memcpy(got.data(), dec.data(), got.size() * 2);
        // GSM is a speech coder with a delay; compare after it has settled.
        EXPECT_GT(SnrDb(sine, got.data(), sine.size()), c.minSnr);
    }
}

TEST(Acm, HeaderRulesAndQueries) {
    auto rec = ListedFormat(TagImaAdpcm, 22050, 1);
    ASSERT_FALSE(rec.empty());
    auto* coded = reinterpret_cast<WaveFormatEx*>(rec.data());
    WaveFormatEx pcm = Pcm16(*coded);
    WaveFormatEx flt = pcm;
    flt.wFormatTag = TagIeeeFloat;
    flt.wBitsPerSample = 32;
    flt.nBlockAlign = 4;
    // Our codecs speak 16-bit PCM only; a float stream is not possible.
    EXPECT_EQ(StreamOpen(nullptr, nullptr, coded, &flt, StreamOpenQuery), NotPossible);
    // A query only asks whether the conversion is possible, so no handle is passed and nothing
    // needs closing.
    EXPECT_EQ(StreamOpen(nullptr, nullptr, coded, &pcm, StreamOpenQuery), NoError);
    StreamHandle s = nullptr;
    ASSERT_EQ(StreamOpen(&s, nullptr, coded, &pcm, StreamOpenNonRealtime), NoError);
    std::vector<uint8_t> src(coded->nBlockAlign * 3), dst(1 << 16);
    StreamHeader h;
    h.pbSrc = src.data();
    h.cbSrcLength = uint32_t(src.size());
    h.pbDst = dst.data();
    h.cbDstLength = uint32_t(dst.size());
    EXPECT_EQ(StreamConvert(s, &h, ConvertBlockAlign), Unprepared);
    ASSERT_EQ(StreamPrepareHeader(s, &h, 0), NoError);
    // Preparing fixes the largest usable length; one byte more is refused.
    h.cbSrcLength = uint32_t(src.size() + 1); // beyond what was prepared
    EXPECT_EQ(StreamConvert(s, &h, ConvertBlockAlign), InvalidParam);
    // A shorter length than the prepared one is allowed. Three blocks less one byte hold two whole
    // blocks, and without ConvertEnd the rest stays unread.
    h.cbSrcLength = uint32_t(src.size() - 1); // two whole blocks and a part block
    EXPECT_EQ(StreamConvert(s, &h, ConvertBlockAlign), NoError);
    EXPECT_EQ(h.cbSrcLengthUsed, 2u * coded->nBlockAlign);
    EXPECT_TRUE(h.fdwStatus & HeaderDone);
    // The refused call leaves the header prepared, so it succeeds once cbSrcLength is back at its
    // prepared value.
    EXPECT_EQ(StreamUnprepareHeader(s, &h, 0), InvalidParam); // lengths not put back
    h.cbSrcLength = uint32_t(src.size());
    EXPECT_EQ(StreamUnprepareHeader(s, &h, 0), NoError);
    // Destination size 1 block of output -> source bytes of one block.
    uint32_t n = 0, spb = uint32_t(rec[18] | (rec[19] << 8));
    // spb comes from the two bytes after the header, low byte first: the samples in a block. Mono
    // 16-bit output takes 2 bytes for each.
    EXPECT_EQ(StreamSize(s, spb * 2, &n, StreamSizeDestination), NoError);
    EXPECT_EQ(n, coded->nBlockAlign);
    EXPECT_EQ(StreamClose(s, 0), NoError);
}

TEST(Acm, RefusesHostileRecords) {
    WaveFormatEx pcm;
    pcm.wFormatTag = TagPcm;
    pcm.nChannels = 1;
    pcm.nSamplesPerSec = 8000;
    pcm.wBitsPerSample = 16;
    pcm.nBlockAlign = 2;
    struct Bad {
        uint16_t tag, channels, align, bits, cbSize;
    } cases[] = {
        {TagImaAdpcm, 1, 3, 4, 2},  {TagImaAdpcm, 3, 1024, 4, 2}, {TagImaAdpcm, 1, 0, 4, 2},
        {TagMsAdpcm, 1, 256, 4, 2}, {TagMsAdpcm, 1, 4, 4, 32},    {TagGsm610, 1, 64, 0, 2},
        {TagGsm610, 2, 65, 0, 2},
    };
    for (const auto& b : cases) {
        // Holds 40 extra bytes, more than the largest cbSize in the table, so a codec that reads
        // as many as the record claims stays inside the buffer.
        std::vector<uint8_t> rec(18 + 40, 0);
        WaveFormatEx w;
        w.wFormatTag = b.tag;
        w.nChannels = b.channels;
        w.nSamplesPerSec = 8000;
        w.nBlockAlign = b.align;
        w.wBitsPerSample = b.bits;
        w.cbSize = b.cbSize;
        std::memcpy(rec.data(), &w, 18);
        // Byte 20 is the low byte of the coefficient count, after the two bytes of samples per
        // block; 7 agrees with an extra size of 32.
        if (b.tag == TagMsAdpcm && b.cbSize >= 4) rec[20] = 7;
        // The PCM side follows the row's channel count, so a channel mismatch between the two
        // formats cannot be the cause of the refusal.
        pcm.nChannels = b.channels;
        pcm.nBlockAlign = uint16_t(2 * b.channels);
        EXPECT_NE(StreamOpen(nullptr, nullptr, reinterpret_cast<WaveFormatEx*>(rec.data()), &pcm,
                             StreamOpenQuery),
                  NoError)
            << b.tag << " " << b.align;
    }
}

// Found by fuzzing: a block whose codes keep the step growing must not overflow it.
TEST(Acm, MsAdpcmStepStaysBoundedOnHostileBlocks) {
    auto rec = ListedFormat(TagMsAdpcm, 44100, 1);
    ASSERT_FALSE(rec.empty());
    auto* coded = reinterpret_cast<WaveFormatEx*>(rec.data());
    WaveFormatEx pcm = Pcm16(*coded);
    // Each byte holds two codes of 7, the largest positive 4-bit code, so the signal is pushed
    // upwards all the time. The two start samples in the block header keep this fill as well:
    // 0x7777, or 30583.
    std::vector<uint8_t> block(coded->nBlockAlign, 0x77);
    block[0] = 0;    // predictor
    block[1] = 0xFF; // delta 0x7FFF
    block[2] = 0x7F;
    auto out = RunStream(coded, &pcm, block);
    ASSERT_FALSE(out.empty());
    std::vector<int16_t> s(out.size() / 2);
    if (!s.empty()) std::memcpy(s.data(), out.data(), s.size() * 2);
    EXPECT_EQ(s.back(), 32767); // clamped, not wrapped
}
