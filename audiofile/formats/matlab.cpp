/*
 * Reads and writes audio kept in MAT level 4 files, a plain sequence of matrices, each a 20-byte
 * header, a name and its data. Opening walks the matrices for the samples and a "samplingrate"
 * scalar, then builds a raw decoder over the sample bytes. Writing puts the rate first and leaves
 * room for the audio header, because the frame count is known only at the end, when FinishWriting
 * fills it in. ReadAudioMatrix and AudioType hold the two directions of the type mapping and must
 * agree.
 */
#include "audiofile/formats/matlab.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Families are told apart by their name text. Compared by content: the same literal may sit at
// different addresses in different units of an unoptimised build.
constexpr uint32_t kMaxName = 100;
// Used when the walk ends without a "samplingrate" matrix.
constexpr int kDefaultRate = 11025;

uint32_t Swap32(uint32_t v) {
    return __builtin_bswap32(v);
}

// The type word is read as four decimal digits, M, O, P and T. Type 1030 has M 1, O 0, P 3 and T
// 0: big-endian, signed 16-bit, full matrix.
struct Header {
    uint32_t type = 0, rows = 0, columns = 0, imaginary = 0, nameLength = 0;
    bool big = false;

    int M() const { return int(type / 1000); }
    int O() const { return int(type / 100 % 10); }
    int P() const { return int(type / 10 % 10); }
    int T() const { return int(type % 10); }
};

Header ParseHeader(const uint8_t* p) {
    uint32_t w[5];
    for (int i = 0; i < 5; ++i)
        w[i] = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
               uint32_t(p[4 * i + 3]) << 24;
    Header h;
    // Valid types are small, so a large value means the words were stored big-endian. A big-endian
    // 1030 is the bytes 00 00 04 06, which read here as 100925440 and are swapped back. The order
    // found this way, not the M digit, decides how the data is decoded.
    if (w[0] >= 9000) {
        for (auto& v : w)
            v = Swap32(v);
        h.big = true;
    }
    h.type = w[0];
    h.rows = w[1];
    h.columns = w[2];
    h.imaginary = w[3];
    h.nameLength = w[4];
    return h;
}

// Bytes of one element by the P digit; 0 for types this module does not know.
int ElementSize(int p) {
    // P 5 is no audio type, but its size lets the walk in OpenFile step over such a matrix.
    static const int kSizes[6] = {8, 4, 4, 2, 2, 1};
    return p >= 0 && p <= 5 ? kSizes[p] : 0;
}

struct Audio {
    int encoding = RawFormat::IeeeFloat;
    int bits = 32;
    bool isSigned = true;
    bool big = false;
    int64_t frames = 0;
    int channels = 0;
    int64_t dataOffset = 0;
};

// Checks a matrix as audio; 0 and the description, or the code.
int ReadAudioMatrix(const Header& h, int64_t dataOffset, Audio& a) {
    // A failing call may leave the description partly filled, so callers must use it only after a
    // 0 result.
    if ((h.M() != 0 && h.M() != 1) || h.O() != 0 || h.T() != 0 || h.imaginary != 0)
        return Berr::BadFormat;
    switch (h.P()) {
    case 0:
        a.encoding = RawFormat::IeeeFloat, a.bits = 64, a.isSigned = true;
        break;
    case 1:
        a.encoding = RawFormat::IeeeFloat, a.bits = 32, a.isSigned = true;
        break;
    case 2:
        a.encoding = RawFormat::Pcm, a.bits = 32, a.isSigned = true;
        break;
    case 3:
        a.encoding = RawFormat::Pcm, a.bits = 16, a.isSigned = true;
        break;
    case 4:
        a.encoding = RawFormat::Pcm, a.bits = 16, a.isSigned = false;
        break;
    default:
        return Berr::BadFormat;
    }
    // Channels are rows and frames are columns, except that a single column is taken as mono. A 2
    // x 44100 matrix is stereo with 44100 frames and 44100 x 1 is mono with as many, but 44100 x 2
    // is refused. A zero dimension can still pass with 0 channels; OpenFile catches that.
    if (h.rows >= 3 && h.columns >= 2) return Berr::BadFormat;
    uint32_t frames, channels;
    if (h.columns > 2) {
        frames = h.columns;
        channels = h.rows;
    } else {
        frames = h.rows;
        channels = h.columns;
    }
    if (channels >= 3) return Berr::BadFormat;
    if (frames < 4) return Berr::NoAudio;
    a.frames = frames;
    a.channels = int(channels);
    a.big = h.big;
    a.dataOffset = dataOffset;
    return 0;
}

void Put32(std::vector<uint8_t>& v, uint32_t x, bool big) {
    // The loop emits the low byte first, so swapping beforehand yields big-endian bytes: 1030
    // becomes 00 00 04 06 instead of 06 04 00 00.
    if (big) x = Swap32(x);
    for (int i = 0; i < 4; ++i)
        v.push_back(uint8_t(x >> (8 * i)));
}

std::vector<uint8_t> MatrixHeader(uint32_t type, uint32_t rows, uint32_t columns, const char* name,
                                  bool big) {
    std::vector<uint8_t> v;
    // The length counts the terminating zero, which is written too. "wavedata" gives 9, so its
    // whole header takes 29 bytes, the room Create reserves.
    uint32_t length = uint32_t(std::strlen(name) + 1);
    for (uint32_t w : {type, rows, columns, 0u, length})
        Put32(v, w, big);
    v.insert(v.end(), name, name + length);
    return v;
}

// The type word of the written audio matrix; -1 for encodings it cannot describe.
int AudioType(const RawFormat& f) {
    int p;
    if (f.encoding == RawFormat::IeeeFloat && f.bits == 64)
        p = 0;
    else if (f.encoding == RawFormat::IeeeFloat && f.bits == 32)
        p = 1;
    else if (f.encoding == RawFormat::Pcm && f.bits == 16)
        p = f.isSigned ? 3 : 4;
    else if (f.encoding == RawFormat::Pcm && f.bits == 32 && f.isSigned)
        p = 2;
    else
        return -1;
    // The thousands digit also lets ParseHeader detect the order: a big-endian 64-bit float matrix
    // would otherwise have type 0, which looks the same in both orders. Signed 16-bit big-endian
    // gives 1030.
    return (f.bigEndian ? 1000 : 0) + p * 10;
}

} // namespace

// ---- Formats -------------------------------------------------------------------------------

MatFormat::MatFormat() {
    encoding = IeeeFloat;
    bits = 32;
    SetFlags(FlagFreeRate);
}

MatFormatList::MatFormatList() {
    // Entries are made with rate 0, and one that cannot be allocated is left out of the list.
    auto add = [this](int encoding, int bits, int channels, bool isSigned, bool big, int flags) {
        auto* f = new (std::nothrow) MatFormat;
        if (!f) return;
        f->encoding = encoding;
        f->bits = bits;
        f->channels = channels;
        f->isSigned = isSigned;
        f->bigEndian = big;
        f->rate = 0;
        f->SetFlags(flags);
        Add(f);
    };
    // The 16-bit entries come in both signs, and signed little-endian carries FlagDefault in
    // stereo and in mono.
    for (bool big : {false, true})
        for (bool isSigned : {false, true})
            for (int ch : {2, 1})
                add(RawFormat::Pcm, 16, ch, isSigned, big,
                    MatFormat::FlagFreeRate | (isSigned && !big ? MatFormat::FlagDefault : 0));
    // 32-bit PCM is listed as signed only, since AudioType has no type for the unsigned form.
    for (bool big : {false, true})
        for (int ch : {2, 1})
            add(RawFormat::Pcm, 32, ch, true, big, 0x4);
    for (int bits : {32, 64})
        for (bool big : {false, true})
            for (int ch : {2, 1})
                add(RawFormat::IeeeFloat, bits, ch, true, big, 0x4);
}

// ---- Reading -------------------------------------------------------------------------------

const FormatEntry& Mat::Entry() {
    static const FormatEntry entry{L"Matlab", L"mat", Bap::CanRead | Bap::CanWrite, Probe,
                                   NewAudioFile<Mat>};
    return entry;
}

bool Mat::Probe(const wchar_t*, const uint8_t* head, int count, const wchar_t* extension) {
    // The extension must match exactly, dot and lower case included. The count check guarantees
    // the 20 bytes ParseHeader reads.
    if (!head || !extension || std::wcscmp(extension, L".mat") != 0 || count <= 20) return false;
    Header h = ParseHeader(head);
    return h.nameLength <= kMaxName && h.P() <= 4;
}

void Mat::OpenFile(const wchar_t* path) {
    // The closer has to be a named local: a discarded temporary would be destroyed before the scan
    // began.
    const FileCloser closer = OpenToScan(path);

    const int64_t fileSize = file_.Size();
    Audio audio;
    bool haveAudio = false, namedAudio = false, haveRate = false;
    int rate = 0;
    int64_t pos = 0;
    // The walk stops early once it has both audio and rate. Running out of bytes just ends it, and
    // whatever was found so far is judged after the loop.
    while (pos < fileSize - 20) {
        uint8_t raw[20];
        if (file_.Seek(pos, File::Begin) != pos || file_.Read(raw, 20) != 20) break;
        Header h = ParseHeader(raw);
        // This limit must come before the read: it keeps the name inside the buffer and leaves at
        // least one zero after it for strcmp.
        if (h.nameLength > kMaxName) throw Berr::Exception(Berr::Damaged);
        char name[kMaxName + 1] = {};
        if (file_.Read(name, h.nameLength) != int64_t(h.nameLength)) break;
        const int64_t dataPos = pos + 20 + h.nameLength;
        if (std::strcmp(name, "wavedata") == 0) {
            // An unusable "wavedata" fails the open, whereas other matrices that do not qualify as
            // audio are passed over. It replaces an unnamed candidate taken earlier.
            if (int code = ReadAudioMatrix(h, dataPos, audio)) throw Berr::Exception(code);
            haveAudio = namedAudio = true;
            if (haveRate) break;
        } else if (std::strcmp(name, "samplingrate") == 0) {
            if ((h.M() != 0 && h.M() != 1) || h.T() != 0 || h.imaginary != 0 || h.rows != 1 ||
                h.columns != 1)
                throw Berr::Exception(Berr::BadFormat);
            uint8_t v[8];
            const int size = ElementSize(h.P());
            // With P at most 4 the size is 2, 4 or 8, so the value fits v and each type has a case
            // below.
            if (h.P() > 4) throw Berr::Exception(Berr::BadFormat);
            if (file_.Read(v, size) != size) throw Berr::Exception(Berr::Damaged);
            // The copies below take the bytes in host order, which is assumed to be little-endian.
            if (h.big) std::reverse(v, v + size);
            double value;
            switch (h.P()) {
            case 0:
                std::memcpy(&value, v, 8);
                break;
            case 1: {
                float f;
                std::memcpy(&f, v, 4);
                value = f;
                break;
            }
            case 2: {
                int32_t i;
                std::memcpy(&i, v, 4);
                value = i;
                break;
            }
            case 3: {
                int16_t i;
                std::memcpy(&i, v, 2);
                value = i;
                break;
            }
            default: {
                uint16_t i;
                std::memcpy(&i, v, 2);
                value = i;
                break;
            }
            }
            // Only a finite rate that fits an int is converted; anything else is damage.
            if (!(std::isfinite(value) && std::fabs(value) < 2147483647.0))
                throw Berr::Exception(Berr::Damaged);
            // The fraction is dropped, so 22050.7 becomes 22050. The allowed range is checked
            // after the walk, together with the default.
            rate = int(value);
            haveRate = true;
            if (haveAudio) break;
        } else if (!namedAudio && !haveAudio) {
            // A first matrix that passes as audio is kept under whatever name it has. It does not
            // end the walk by itself, so a "wavedata" reached later can still take its place.
            Audio candidate;
            if (ReadAudioMatrix(h, dataPos, candidate) == 0) {
                audio = candidate;
                haveAudio = true;
            }
        }
        const int element = ElementSize(h.P());
        // Without an element size the start of the next matrix cannot be found.
        if (element == 0) break;
        // Rows times columns may pass 64 bits; a matrix beyond the file ends the walk.
        unsigned __int128 bytes =
            (unsigned __int128)h.rows * h.columns * (h.imaginary ? 2u : 1u) * unsigned(element);
        // Testing before the cast keeps pos within the file. The name was read in full, so the
        // difference is not negative. An audio matrix already accepted survives this break, so a
        // cut-off file can still open with the frames it holds. With data at 29, a 2 x 44100
        // matrix of 16-bit samples takes 176400 bytes and puts the next header at 176429.
        if (bytes > (unsigned __int128)(fileSize - dataPos)) break;
        pos = dataPos + int64_t(bytes);
    }

    if (!haveAudio || audio.frames < 4) throw Berr::Exception(Berr::NoAudio);
    if (!haveRate) rate = kDefaultRate;
    if (rate < 2 || rate > 500000) throw Berr::Exception(Berr::Damaged);
    read_ = MatFormat();
    read_.encoding = audio.encoding;
    read_.bits = audio.bits;
    read_.isSigned = audio.isSigned;
    read_.bigEndian = audio.big;
    read_.channels = audio.channels;
    read_.rate = rate;
    // The file has settled the rate, so the format no longer leaves it open.
    read_.SetFlags(read_.Flags() & ~RawFormat::FlagFreeRate);
    const int64_t frameBytes = int64_t(read_.BytesPerSample()) * audio.channels;
    const int64_t dataBytes = frameBytes * audio.frames;
    // Zero channels make frameBytes 0, so this must precede the division below. With 4-byte
    // frames, 1000 stated frames and 3000 bytes left, the length becomes 750.
    if (dataBytes == 0) throw Berr::Exception(Berr::NoAudio);
    // The length never promises frames beyond the end of the file.
    length_ =
        std::min(audio.frames, std::max<int64_t>(0, fileSize - audio.dataOffset) / frameBytes);
    if (length_ == 0) throw Berr::Exception(Berr::NoAudio);
    auto dec = read_.NewDecoder(new CodecFileReader(path, audio.dataOffset, dataBytes));
    StartDecoder(std::move(dec));
    dataOffset_ = audio.dataOffset;
}

Bap::Format* Mat::NewFormat() {
    // An open file yields a copy of its own format; otherwise the default is 32-bit float.
    if (decoder_) return read_.Clone();
    return new (std::nothrow) MatFormat;
}

// ---- Writing -------------------------------------------------------------------------------

int Mat::Create(const wchar_t* path, const Bap::Format* format) {
    if (encoder_) return Berr::NotOpen;
    if (!format || !Bap::SameFamily(format->Name(), MatFormat::FamilyName)) return Berr::BadFormat;
    auto* mf = dynamic_cast<const MatFormat*>(format);
    // Only encodings a matrix type can name are written, so the header always matches the data.
    if (!mf || mf->rate <= 0 || mf->channels < 1 || mf->channels > 2 || AudioType(*mf) < 0)
        return Berr::BadFormat;
    // The encoder callback and FinishWriting both work from this copy, so it must be set before
    // writing starts.
    write_ = *mf;
    return StartWriting(path, File::ShareRead, [&]() -> std::unique_ptr<AudioEncoder> {
        const bool big = write_.bigEndian;
        // Type 0 or 1000 has P 0, so the rate is stored as a 64-bit float in the byte order of the
        // samples.
        std::vector<uint8_t> v = MatrixHeader(big ? 1000 : 0, 1, 1, "samplingrate", big);
        double rate = write_.rate;
        uint8_t d[8];
        std::memcpy(d, &rate, 8);
        if (big) std::reverse(d, d + 8);
        v.insert(v.end(), d, d + 8);
        // The rate matrix takes 20 + 13 + 8 = 41 bytes, so the audio header goes at 41 and the
        // samples start at 70.
        audioHeaderPos_ = int64_t(v.size());
        // The 29 bytes must equal the MatrixHeader length for "wavedata"; a different name would
        // need a different number here, or the header would overwrite samples or leave a gap.
        v.resize(v.size() + 29, 0);
        file_.Write(v.data(), int64_t(v.size()));
        dataOffset_ = int64_t(v.size());
        return write_.NewEncoder(new CodecFileWriter(&file_));
    });
}

// Rows are the channels and columns the frames, because matrices are stored column by column and
// interleaved samples then need no reordering. Stereo with 44100 frames is written as 2 x 44100,
// the shape ReadAudioMatrix takes back. The header lands exactly on the zeros Create reserved.
void Mat::FinishWriting() {
    int type = AudioType(write_);
    if (type < 0) throw Berr::Exception(Berr::BadFormat);
    // A column count holds at most 2^32 - 1 frames.
    uint32_t frames = uint32_t(std::min<int64_t>(framesWritten_, 0xFFFFFFFFLL));
    std::vector<uint8_t> v = MatrixHeader(uint32_t(type), uint32_t(write_.channels), frames,
                                          "wavedata", write_.bigEndian);
    file_.Seek(audioHeaderPos_, File::Begin);
    file_.Write(v.data(), int64_t(v.size()));
}
