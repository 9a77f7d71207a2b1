/*
 * Reads and writes mono sample dumps made of a 21-byte header and 127-byte packets of 7-bit data,
 * turning packed words into floats and back. Opening checks the header, derives the rate from a
 * sample period, weighs the stated length against the file size and gives the decoder a frame
 * limit. Writing leaves a gap for the header, appends packets behind it and fills the gap last,
 * when the frame count is known. On both sides the bit width fixes the groups per sample and so
 * the samples per packet.
 */
#include "audiofile/formats/sds.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audiofile/formats/raw.h"

namespace {

constexpr int64_t kHeaderBytes = 21;
// Five leading bytes, 120 data bytes, a checksum and an end byte: 5 + 120 + 1 + 1 = 127.
constexpr int kPacketBytes = 127;
constexpr int kPacketData = 120;
constexpr int kMinRate = 1000;
constexpr int kMaxRate = 192100;

// 7-bit groups per sample; 0 outside 1..56 bits.
int Width(int bits) {
    // Rounds up: 14 bits fill 2 groups, 16 bits take 22 / 7 = 3. The largest result, 8 groups,
    // still fits the 64-bit word used for packing. The coders divide by this value, so 0 has to be
    // ruled out before they are built.
    return bits >= 1 && bits <= 56 ? (bits + 6) / 7 : 0;
}

// Least significant group first, the reverse of the sample words: hex 14 31 01 gives 20 + 49 * 128
// + 16384 = 22676.
int Get21(const uint8_t* p) {
    return (p[0] & 0x7F) | (p[1] & 0x7F) << 7 | (p[2] & 0x7F) << 14;
}

// One sample word: `width` 7-bit groups, most significant first, holding `bits` bits
// left-aligned, offset binary. Gathered in 64 bits: words of 33 to 56 bits do not fit in 32.
float DecodeWord(const uint8_t* p, int width, int bits) {
    uint64_t v = 0;
    for (int k = 0; k < width; ++k)
        v = v << 7 | (p[k] & 0x7F);
    // Drops the padding below the sample: three groups hold 21 bits, so a 16-bit sample moves down
    // by 5.
    v >>= (width * 7 - bits);
    uint32_t top = bits >= 32 ? uint32_t(v >> (bits - 32)) : uint32_t(v << (32 - bits));
    // Offset binary has its zero at mid-scale: a 16-bit 0x8000 becomes 0.0, 0 becomes -1.0 and
    // 0xC000 becomes 0.5.
    int32_t s = int32_t(top - 0x80000000u);
    return float(double(s) * (1.0 / 2147483648.0));
}

// Inverse of DecodeWord. NaN becomes mid-scale, which is silence, and 1.0 is pinned because it
// would give 2^32, one more than 32 bits hold. For 0.5 at 16 bits, top is 0xC0000000, the word is
// 0xC000, and after the shift by 5 the bytes are hex 60 00 00.
void EncodeWord(float x, uint8_t* p, int width, int bits) {
    uint32_t top;
    if (!(x == x))
        top = 0x80000000u;
    else if (x >= 1.0f)
        top = 0xFFFFFFFFu;
    else if (x < -1.0f)
        top = 0;
    else
        top = uint32_t(int64_t(std::trunc(double(x) * 2147483648.0)) + 0x80000000LL);
    // The word holds the top `bits` bits of the 32-bit offset-binary value, cut rather than
    // rounded; wider words pad it with zeros below.
    uint64_t v = bits <= 32 ? uint64_t(top >> (32 - bits)) : uint64_t(top) << (bits - 32);
    v <<= (width * 7 - bits);
    for (int k = 0; k < width; ++k)
        p[k] = uint8_t((v >> (7 * (width - 1 - k))) & 0x7F);
}

} // namespace

// ---- SdsFormat -----------------------------------------------------------------------------

int SdsFormat::SetChannels(int n) {
    return n == 1 ? 0 : int(Berr::NotSupported);
}

int SdsFormat::BitsPerSecond() const {
    // Leaves out the packet framing: 44100 Hz at 16 bits gives 44100 * 3 * 8 = 1058400.
    return data_.rate * Width(data_.bits) * 8;
}

bool SdsFormat::SameEncoding(const SdsFormatData& b) const {
    return b.bits == data_.bits;
}

const wchar_t* SdsFormat::Description() const {
    std::wstring rate;
    if (data_.rate != 0)
        rate = std::to_wstring(data_.rate) + L" Hz, " + std::to_wstring(BitsPerSecond() / 1000) +
               L" kbps, ";
    description_ = L"PCM unsigned " + std::to_wstring(data_.bits) + L" bit, " + rate + L"mono";
    return description_.c_str();
}

SdsFormatList::SdsFormatList() {
    int i = 0;
    for (int bits : {12, 16, 20, 24}) {
        SdsFormatData d;
        d.bits = bits;
        d.flags = bits == 16 ? 5 : 4;
        items_[i++] = SdsFormat(d);
    }
    count = 4;
}

Bap::Format* SdsFormatList::Item(int index) const {
    if (index < 0 || index >= 4) return nullptr;
    // Points into the list's own array, so the result must not outlive the list.
    return &items_[index];
}

// ---- SdsDecoder ----------------------------------------------------------------------------

SdsDecoder::SdsDecoder(CodecReader* reader, int bits, int64_t frames)
    : BlockDecoder(reader, 1, kPacketData / Width(bits), kPacketBytes), bits_(bits),
      width_(Width(bits)), frames_(frames) {}

// The last packet is filled up to 120 data bytes, and without this limit its filler would come out
// as samples. With 50 frames at 16 bits, two packets hold 80 samples and reading stops at 50.
int SdsDecoder::Read(float* out, int frames) {
    int64_t left = frames_ - frame_;
    if (left <= 0 || frames <= 0) return 0;
    return BlockDecoder::Read(out, int(std::min<int64_t>(frames, left)));
}

// On entry inBytes and outBytes give what is available, on return what was consumed and produced.
// Packets are taken whole or, if input or room is short, left for a later call.
void SdsDecoder::Convert(const uint8_t* in, uint8_t* out, int& inBytes, int& outBytes, bool last) {
    const int perPacket = framesPerBlock_;
    auto* samples = reinterpret_cast<float*>(out);
    const int room = outBytes / int(sizeof(float));
    int used = 0, made = 0;
    while (inBytes - used >= kPacketBytes && room - made >= perPacket) {
        const uint8_t* p = in + used + 5;
        for (int i = 0; i < perPacket; ++i)
            samples[made++] = DecodeWord(p + i * width_, width_, bits_);
        used += kPacketBytes;
    }
    // A packet cut off at the end of the file still gives the samples it holds whole; what is
    // left of it is consumed, so that the end of the data is not taken for a failure.
    int rest = inBytes - used;
    if (last && rest > 0 && rest < kPacketBytes) {
        // With 50 bytes left at 16 bits, (50 - 5) / 3 = 15 samples are whole. The minimum matters
        // for one-group samples: 126 bytes would otherwise give 121 and decode the checksum as a
        // sample.
        int whole = rest > 5 ? std::min(perPacket, (rest - 5) / width_) : 0;
        if (room - made >= whole) {
            for (int i = 0; i < whole; ++i)
                samples[made++] = DecodeWord(in + used + 5 + i * width_, width_, bits_);
            used = inBytes;
        }
    }
    inBytes = used;
    outBytes = made * int(sizeof(float));
}

// ---- SdsEncoder ----------------------------------------------------------------------------

SdsEncoder::SdsEncoder(CodecWriter* writer, int bits, int midiChannel)
    : SequentialEncoder(writer, 1, 32768), bits_(bits), width_(Width(bits)), channel_(midiChannel) {
}

void SdsEncoder::Open() {
    SequentialEncoder::Open();
    Restart();
    packet_ = 0;
}

// The flush comes first because it sends the samples still waiting for a full packet.
void SdsEncoder::Close() {
    Flush();
    SequentialEncoder::Close();
}

void SdsEncoder::Convert(const uint8_t* in, uint8_t* out, int& inBytes, int& outBytes, bool flush) {
    const int perPacket = kPacketData / width_;
    const int samples = inBytes / int(sizeof(float));
    const float* x = reinterpret_cast<const float*>(in);
    int used = 0, made = 0;
    while (outBytes - made >= kPacketBytes) {
        int n = std::min(perPacket, samples - used);
        // A short packet is allowed only while flushing, since the decoder takes each complete
        // packet as full and would read filler in mid-recording as sound.
        if (n <= 0 || (n < perPacket && !flush)) break;
        uint8_t* p = out + made;
        // Clears the slots a short last packet leaves unused, and the spare byte when the width
        // does not divide 120: 7 groups use 17 * 7 = 119.
        std::memset(p, 0, kPacketBytes);
        p[0] = 0xF0;
        p[1] = 0x7E;
        p[2] = uint8_t(channel_);
        p[3] = 0x02;
        p[4] = uint8_t(packet_);
        // Packet numbers wrap from 127 to 0 to stay within 7 bits.
        packet_ = (packet_ + 1) & 0x7F;
        for (int i = 0; i < n; ++i)
            EncodeWord(x[used + i], p + 5 + i * width_, width_, bits_);
        // The checksum is the XOR of bytes 1 to 124, so it must follow the samples; the leading
        // 0xF0 is left out.
        uint8_t sum = 0;
        for (int i = 1; i < 125; ++i)
            sum ^= p[i];
        p[125] = sum & 0x7F;
        p[126] = 0xF7;
        used += n;
        made += kPacketBytes;
    }
    inBytes = used * int(sizeof(float));
    outBytes = made;
}

// ---- Sds -----------------------------------------------------------------------------------

const FormatEntry& Sds::Entry() {
    static const FormatEntry entry{L"MIDI Instrument Sample", L"sds", Bap::CanRead | Bap::CanWrite,
                                   Probe, NewAudioFile<Sds>};
    return entry;
}

bool Sds::Probe(const wchar_t*, const uint8_t* head, int count, const wchar_t*) {
    return head && count > 20 && head[0] == 0xF0 && head[1] == 0x7E && head[3] == 0x01 &&
           head[20] == 0xF7;
}

uint32_t Sds::PeriodOfRate(int rate) {
    // Rounded to the nearest nanosecond: 44100 Hz is 22675.74 ns and becomes 22676.
    return rate > 0 ? uint32_t(std::trunc(1e9 / rate + 0.5)) : 0;
}

int Sds::RateOfPeriod(uint32_t period) {
    if (period == 0) return 0;
    const double exact = 1e9 / period;
    int rate = int(std::min(std::trunc(exact + 0.5), 2e9));
    // Several whole rates are written as the same period at high rates (44099 and 44100 both
    // give 22676 ns). The roundest of them is taken, so that the usual rates read back as
    // written; without a rounder candidate the nearest rate stands.
    auto roundness = [](int r) {
        for (int step : {1000, 100, 50, 25, 10, 5})
            if (r % step == 0) return step;
        return 1;
    };
    int best = rate, bestScore = roundness(rate);
    if (rate > 1000 && rate < 1000000) {
        // Half a nanosecond moves the rate by about 18 Hz at 192100 Hz, so 100 either way covers
        // the accepted rates. For 22676 the exact rate is 44099.49 and the start is 44099 with
        // score 1; 44100 has the same period and score 100, so it wins.
        for (int r = rate - 100; r <= rate + 100; ++r) {
            if (r <= 0 || PeriodOfRate(r) != period) continue;
            int score = roundness(r);
            if (score > bestScore ||
                (score == bestScore && std::fabs(r - exact) < std::fabs(best - exact))) {
                best = r;
                bestScore = score;
            }
        }
    }
    return best;
}

Sds::~Sds() {
    // Closing here, while the object is still an Sds, lets virtual calls reach its overrides,
    // which a base destructor could no longer do.
    CloseRead();
    CloseWrite();
}

void Sds::OpenFile(const wchar_t* path) {
    OpenForReading(path);
    const int64_t fileLength = file_.Size();
    uint8_t h[kHeaderBytes];
    const int64_t got = file_.Read(h, kHeaderBytes);
    file_.Close();
    if (got != kHeaderBytes || h[0] != 0xF0 || h[1] != 0x7E || h[3] != 0x01 || h[20] != 0xF7)
        throw Berr::Exception(Berr::NoReader);

    int64_t frames = Get21(h + 10);
    const uint32_t period = uint32_t(Get21(h + 7));
    const int rate = RateOfPeriod(period);
    // The range applies to the rounded rate: period 5206 reads as 192100 and passes, 5205 reads as
    // 192125 and is refused.
    if (period == 0 || rate < kMinRate || rate > kMaxRate) throw Berr::Exception(Berr::Damaged);
    SdsFormatData f;
    std::memcpy(f.header, h, 20);
    f.closing = h[20];
    f.bits = h[6];
    f.rate = rate;
    const int width = Width(f.bits);
    // Must come before the divisions by width below and in the decoder's constructor.
    if (width < 1 || width > 8) throw Berr::Exception(Berr::Damaged);
    f.flags = read_.flags;

    // Estimates the samples in proportion to the bytes after the header, a cut packet included: at
    // 16 bits, 254 bytes give 254 * 40 / 127 = 80.
    const int64_t present = (fileLength - kHeaderBytes) * (kPacketData / width) / kPacketBytes;
    if (present < frames) {
        if (!Ask(Bap::Question::InternalSize)) throw Berr::Exception(Berr::Damaged);
        frames = present;
    }
    if (frames <= 0) throw Berr::Exception(Berr::NoAudio);

    auto dec = std::make_unique<SdsDecoder>(
        new CodecFileReader(path, kHeaderBytes, CodecFileReader::ToEnd), f.bits, frames);
    StartDecoder(std::move(dec));
    read_ = f;
    dataOffset_ = kHeaderBytes;
    length_ = frames;
}

Bap::Format* Sds::NewFormat() {
    if (decoder_) return new (std::nothrow) SdsFormat(read_);
    return new (std::nothrow) SdsFormat;
}

int Sds::Create(const wchar_t* path, const Bap::Format* format) {
    if (encoder_) return Berr::NotOpen;
    if (!format || !Bap::SameFamily(format->Name(), SdsFormat::FamilyName)) return Berr::BadFormat;
    auto* sf = dynamic_cast<const SdsFormat*>(format);
    // Rate 0 stands for any rate and has no period to write; a width of 0 would make the encoder
    // divide by zero.
    if (!sf || sf->Data().rate == 0 || Width(sf->Data().bits) == 0) return Berr::BadFormat;
    write_ = sf->Data();
    return StartWriting(path, 0, [&]() -> std::unique_ptr<AudioEncoder> {
        // Keeps the header's place free; FinishWriting comes back to fill it.
        file_.Seek(kHeaderBytes, File::Begin);
        return std::make_unique<SdsEncoder>(new CodecFileWriter(&file_), write_.bits,
                                            write_.header[2] & 0x7F);
    });
}

void Sds::FinishWriting() {
    uint8_t h[kHeaderBytes];
    std::memcpy(h, write_.header, 20);
    h[6] = uint8_t(write_.bits);
    SplitSevenBit(int(PeriodOfRate(write_.rate)), h + 7);
    // The length field holds 21 bits: longer recordings keep only the low bits.
    SplitSevenBit(int(framesWritten_ & 0x1FFFFF), h + 10);
    // The copied header may stem from a file that was read, so its loop bytes are replaced.
    std::memset(h + 13, 0, 6);
    h[19] = 0x7F;
    h[20] = write_.closing;
    file_.Seek(0, File::Begin);
    file_.Write(h, kHeaderBytes);
}
