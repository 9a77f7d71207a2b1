/*
 * Reads and writes headerless mono files of 4-bit ADPCM, mu-law or A-law samples. The caller's
 * VoxFormat supplies encoding, rate and start offset; Open and Create copy it into read_ or
 * write_, from which the decoder or encoder is then chosen. The companded types use the basic
 * one-byte coders, while ADPCM has its own decoder and encoder built around VoxState. That state
 * carries over from sample to sample, so codes must be processed in stream order and both sides
 * must compute the same predictions.
 */
#include "audiofile/formats/dialogic.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Indexed by VoxState::index; the clamp to 0..48 in Step relies on there being exactly 49 entries.
constexpr int kSteps[49] = {16,  17,  19,  21,  23,  25,   28,   31,   34,   37,  41,  45,  50,
                            55,  60,  66,  73,  80,  88,   97,   107,  118,  130, 143, 157, 173,
                            190, 209, 230, 253, 279, 307,  337,  371,  408,  449, 494, 544, 598,
                            658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};
// Looked up by the low three bits of a code: small magnitudes move one step size down, large ones
// two to eight up.
constexpr int kIndexChange[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
constexpr int kLimit = 2047;

// The coder's samples run from -2047 to 2047 and map to -1..1 by that limit: a decoded
// prediction p reads as p / 2047, and an input sample f codes as f x 2047 cut toward zero.
constexpr float kScale = 2047.0f;

// NaN gives 0, and the limits are tested before the cast because converting an out-of-range float
// to int is undefined. An input of 0.5 scales to 1023.5 and gives 1023; 1.5 gives 2047.
int ToSample(float f) {
    if (!(f == f)) return 0;
    const float scaled = std::trunc(f * kScale);
    if (scaled >= float(kLimit)) return kLimit;
    if (scaled <= -float(kLimit)) return -kLimit;
    return int(scaled);
}

} // namespace

// ---- ADPCM ---------------------------------------------------------------------------------

int VoxState::Step(int nibble) noexcept {
    // The difference uses the step in force before the index moves. Code 7 at index 0 has step 16
    // and gives 2 + 16 + 8 + 4 = 30, then the index rises to 8; code 15 gives -30.
    const int step = kSteps[index];
    int diff = step >> 3;
    if (nibble & 4) diff += step;
    if (nibble & 2) diff += step >> 1;
    if (nibble & 1) diff += step >> 2;
    index = std::clamp(index + kIndexChange[nibble & 7], 0, 48);
    return (nibble & 8) ? -diff : diff;
}

int VoxState::Decode(int nibble) noexcept {
    predicted = std::clamp(predicted + Step(nibble), -kLimit, kLimit);
    return predicted;
}

int VoxState::Encode(int sample) noexcept {
    // Bits are chosen greedily against the step, its half and its quarter. From the initial state,
    // sample 10 lies 12 above -2: 16 does not fit, 8 does and leaves 4, and 4 fits, so the code is
    // 3.
    const int d = sample - predicted;
    int code = d < 0 ? 8 : 0;
    int m = d < 0 ? -d : d;
    int step = kSteps[index];
    for (int bit : {4, 2, 1}) {
        if (m >= step) {
            code |= bit;
            m -= step;
        }
        step >>= 1;
    }
    // The prediction follows the decoder's reconstruction, not the input, so coding errors do not
    // pile up between the two sides. Code 3 at step 16 adds 14 and predicts 12 for an input of 10.
    // The limits below must stay equal to those in Decode.
    predicted += Step(code);
    if (predicted >= kLimit + 1) predicted = kLimit;
    if (predicted < -kLimit) predicted = -kLimit;
    return code;
}

void VoxDecoder::Open() {
    SequentialDecoder::Open();
    state_ = VoxState();
}

void VoxDecoder::Seek(int64_t frame) {
    if (frame < 0) frame = 0;
    // Bytes hold two frames: an odd frame starts inside a byte, whose first half is dropped.
    SequentialDecoder::Seek(frame & ~int64_t(1));
    // Frame 5 seeks to 4 and discards one sample, so the next read starts at 5.
    if (frame & 1) {
        float dropped;
        Read(&dropped, 1);
    }
}

void VoxDecoder::Convert(const uint8_t* in, uint8_t* out, int& inBytes, int& outBytes, bool) {
    const int available = inBytes;
    // One input byte becomes two floats, 8 output bytes. The smaller side sets the count, and both
    // sizes are rewritten to what was used and made: 10 bytes with room for 40 consumes 5.
    const int room = outBytes / int(2 * sizeof(float));
    const int n = std::min(available, room);
    auto* samples = reinterpret_cast<float*>(out);
    for (int i = 0; i < n; ++i) {
        samples[2 * i] = float(state_.Decode(in[i] >> 4)) / kScale;
        samples[2 * i + 1] = float(state_.Decode(in[i] & 0xF)) / kScale;
    }
    inBytes = n;
    outBytes = n * int(2 * sizeof(float));
}

void VoxEncoder::Open() {
    SequentialEncoder::Open();
    Restart();
    state_ = VoxState();
}

void VoxEncoder::Close() {
    // Held samples must be coded before the base class closes.
    Flush();
    SequentialEncoder::Close();
}

void VoxEncoder::Convert(const uint8_t* in, uint8_t* out, int& inBytes, int& outBytes, bool flush) {
    const int samples = inBytes / int(sizeof(float));
    const float* x = reinterpret_cast<const float*>(in);
    int pairs = std::min(samples / 2, outBytes);
    for (int i = 0; i < pairs; ++i) {
        // Separate statements keep the first sample ahead of the second: each Encode changes
        // state_, and the operands of a single expression have no fixed order.
        int hi = state_.Encode(ToSample(x[2 * i]));
        int lo = state_.Encode(ToSample(x[2 * i + 1]));
        out[i] = uint8_t(hi << 4 | lo);
    }
    int used = pairs * 2;
    int made = pairs;
    // An odd last sample at the end of the stream is coded into both halves of its byte.
    if (flush && used == samples - 1 && made < outBytes) {
        int s = ToSample(x[used]);
        int hi = state_.Encode(s);
        int lo = state_.Encode(s);
        out[made++] = uint8_t(hi << 4 | lo);
        ++used;
    }
    // Only used samples are reported. Five samples without flush make two bytes and leave the
    // fifth unconsumed; with flush and enough room it fills a third byte.
    inBytes = used * int(sizeof(float));
    outBytes = made;
}

// ---- VoxFormat -----------------------------------------------------------------------------

int VoxFormat::SetChannels(int n) {
    return n == 1 ? 0 : int(Berr::NotSupported);
}

int VoxFormat::BitsPerSecond() const {
    return data_.rate * (data_.type == Adpcm ? 4 : 8);
}

// Offset and flags are ignored too, not only the rate.
bool VoxFormat::SameEncoding(const VoxFormatData& b) const {
    return b.type == data_.type;
}

const wchar_t* VoxFormat::Description() const {
    std::wstring rate;
    // Rate 0 drops both figures from the text; ADPCM at 8000 reads "ADPCM 4 bit, 8000 Hz, 32 kbps,
    // mono".
    if (data_.rate != 0)
        rate = std::to_wstring(data_.rate) + L" Hz, " + std::to_wstring(BitsPerSecond() / 1000) +
               L" kbps, ";
    if (data_.type == Adpcm)
        description_ = L"ADPCM 4 bit, " + rate + L"mono";
    else
        description_ =
            std::wstring(data_.type == MuLaw ? L"\u00B5-Law " : L"A-Law ") + rate + L"mono";
    // The pointer refers to description_, which the next call on this object overwrites.
    return description_.c_str();
}

VoxFormatList::VoxFormatList() {
    // The columns are type, rate, flags and offset. The row count 9 recurs in the loop, in count,
    // in Item and in the size of items_, so they must change together.
    const VoxFormatData rows[9] = {
        {VoxFormat::Adpcm, 0, 12, 0},   {VoxFormat::Adpcm, 6000, 8, 0},
        {VoxFormat::Adpcm, 8000, 9, 0}, {VoxFormat::MuLaw, 0, 4, 0},
        {VoxFormat::MuLaw, 6000, 0, 0}, {VoxFormat::MuLaw, 8000, 0, 0},
        {VoxFormat::ALaw, 0, 4, 0},     {VoxFormat::ALaw, 6000, 0, 0},
        {VoxFormat::ALaw, 8000, 0, 0},
    };
    for (int i = 0; i < 9; ++i)
        items_[i] = VoxFormat(rows[i]);
    count = 9;
}

Bap::Format* VoxFormatList::Item(int index) const {
    if (index < 0 || index >= 9) return nullptr;
    // The entry stays part of the list, so the pointer is good only while the list lives.
    return &items_[index];
}

// ---- Vox -----------------------------------------------------------------------------------

const FormatEntry& Vox::Entry() {
    static const FormatEntry entry{L"Dialogic", L"vox",
                                   Bap::CanRead | Bap::CanWrite | Bap::Headerless, Probe,
                                   NewAudioFile<Vox>};
    return entry;
}

bool Vox::Probe(const wchar_t*, const uint8_t*, int, const wchar_t*) {
    return false;
}

Vox::~Vox() {
    CloseRead();
    CloseWrite();
}

void Vox::OpenFile(const wchar_t* path) {
    // Opened here just to learn the size; the reader below is given the path, not this handle.
    OpenForReading(path);
    const int64_t fileLength = file_.Size();
    file_.Close();
    // The samples are the bytes after the offset; an offset at or past the end leaves none.
    const int64_t bytes = fileLength - read_.offset;
    if (bytes <= 0) throw Berr::Exception(Berr::NoAudio);
    // A 1000-byte file with offset 200 has 800 sample bytes: 1600 ADPCM frames or 800 companded
    // ones.
    const int64_t frames = read_.type == VoxFormat::Adpcm ? bytes * 2 : bytes;

    auto* reader = new CodecFileReader(path, read_.offset, bytes);
    std::unique_ptr<AudioDecoder> dec;
    if (read_.type == VoxFormat::Adpcm) {
        auto adpcm = std::make_unique<VoxDecoder>(reader);
        adpcm->SetFrameLimit(frames);
        dec = std::move(adpcm);
    } else {
        dec = std::make_unique<BasicDecoderFn<unsigned char>>(
            reader, 1, read_.type == VoxFormat::MuLaw ? MuLawExpand : ALawExpand);
    }
    StartDecoder(std::move(dec));
    dataOffset_ = read_.offset;
    length_ = frames;
}

int Vox::Open(const wchar_t* path, intptr_t arg) {
    auto* format = reinterpret_cast<const Bap::Format*>(arg);
    if (!format || !Bap::SameFamily(format->Name(), VoxFormat::FamilyName)) return Berr::BadFormat;
    auto* vf = dynamic_cast<const VoxFormat*>(format);
    // Rate 0 may stand in a list entry but cannot describe a real file. The type range matters
    // because OpenFile treats whatever is neither ADPCM nor mu-law as A-law.
    if (!vf || vf->Data().rate == 0 || vf->Data().offset < 0 || vf->Data().type < 0 ||
        vf->Data().type > 2)
        return Berr::BadFormat;
    // Must be set before OpenFile runs, which takes offset and type from it.
    read_ = vf->Data();
    read_.flags &= ~VoxFormat::FlagFreeRate;
    return OpenGuarded([&] { OpenFile(path); });
}

Bap::Format* Vox::NewFormat() {
    if (decoder_) return new (std::nothrow) VoxFormat(read_);
    return new (std::nothrow) VoxFormat;
}

int Vox::Create(const wchar_t* path, const Bap::Format* format) {
    if (encoder_) return Berr::NotOpen;
    if (!format || !Bap::SameFamily(format->Name(), VoxFormat::FamilyName)) return Berr::BadFormat;
    auto* vf = dynamic_cast<const VoxFormat*>(format);
    // The offset is not checked, since it applies to reading alone.
    if (!vf || vf->Data().rate == 0 || vf->Data().type < 0 || vf->Data().type > 2)
        return Berr::BadFormat;
    write_ = vf->Data();
    return StartWriting(path, 0, [&]() -> std::unique_ptr<AudioEncoder> {
        auto* writer = new CodecFileWriter(&file_);
        std::unique_ptr<AudioEncoder> enc;
        if (write_.type == VoxFormat::Adpcm)
            enc = std::make_unique<VoxEncoder>(writer);
        else
            enc = std::make_unique<BasicEncoderFn<unsigned char>>(
                writer, 1, write_.type == VoxFormat::MuLaw ? MuLawCompress : ALawCompress);
        return enc;
    });
}
