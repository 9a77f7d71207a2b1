/*
 * Converts between float frames and a compressed format through one compression manager stream.
 * AcmFormat holds the format record that AcmCodec opens its stream with, and the decoder and
 * encoder pass their work buffers to AcmCodec::Convert. The codec tries float samples first and
 * falls back to 16-bit PCM; from then on mode16_ decides how byte counts are scaled and where
 * samples are widened or narrowed. Open has to come before Convert. The prepared header points
 * into the caller's buffers or own_, so it is unprepared before those go.
 */
#include "audiofile/acmcodec.h"

#include <algorithm>
#include <cstring>

#include "audiofile/options.h"
#include "audiofile/samples.h"

// ---- AcmFormat -----------------------------------------------------------------------------

uint32_t AcmFormat::Size() const noexcept {
    // A PCM record may end before cbSize, so the field is not read for that tag.
    if (!block_ || Get()->wFormatTag == Acm::TagPcm) return 16;
    return 18u + Get()->cbSize;
}

void AcmFormat::Copy(const AcmFormat& other) {
    if (other.Empty()) {
        block_.reset();
        bytes_ = 0;
        return;
    }
    // The second bound matters when cbSize claims more than the block holds. Allocate frees the
    // old block before the copy, so `other` must not be this object; operator= checks that.
    uint32_t n = std::min(other.Size(), other.bytes_);
    Allocate(std::max<uint32_t>(n, 18));
    std::memcpy(block_.get(), other.block_.get(), n);
    if (n < 18) Get()->cbSize = 0;
}

void AcmFormat::Assign(const Acm::WaveFormatEx* record) {
    if (!record) {
        block_.reset();
        bytes_ = 0;
        return;
    }
    // The caller must have cbSize and the extra bytes readable, and the record must not lie in
    // this object's own block, which Allocate frees before the copy.
    uint32_t n = 18u + record->cbSize;
    Allocate(n);
    std::memcpy(block_.get(), record, n);
}

void AcmFormat::Attach(std::unique_ptr<uint8_t[]> block, uint32_t bytes) {
    block_ = std::move(block);
    bytes_ = block_ ? bytes : 0;
}

void AcmFormat::Allocate(uint32_t bytes) {
    // With 18 bytes as the least, cbSize can be read through Get() whenever a block is held.
    bytes = std::max<uint32_t>(bytes, 18);
    block_.reset(new uint8_t[bytes]());
    bytes_ = bytes;
}

// Opens a trial stream to 16-bit PCM of the same rate and channels and asks for the size; no audio
// is converted.
int64_t AcmFormat::DecodedSize(const Acm::WaveFormatEx* record, int64_t n) {
    if (!record || n <= 0) return 0;
    Acm::WaveFormatEx target = *record;
    target.wFormatTag = Acm::TagPcm;
    target.wBitsPerSample = 16;
    target.nBlockAlign = uint16_t(target.nChannels * 2);
    target.nAvgBytesPerSec = target.nBlockAlign * target.nSamplesPerSec;
    target.cbSize = 0;
    Acm::StreamHandle stream = nullptr;
    if (Acm::StreamOpen(&stream, nullptr, record, &target, Acm::StreamOpenNonRealtime) !=
        Acm::NoError)
        return 0;
    int shift = 0;
    // Halving keeps the count within 32 bits and leaves headroom for the output size. 120,000,000
    // bytes are asked about as 30,000,000 with a shift of 2, and the answer is multiplied by 4.
    while (n > 50000000) {
        n /= 2;
        ++shift;
    }
    uint32_t out = 0;
    int64_t result = 0;
    if (Acm::StreamSize(stream, uint32_t(n), &out, Acm::StreamSizeSource) == Acm::NoError)
        result = int64_t(out) << shift;
    Acm::StreamClose(stream, 0);
    return result;
}

// ---- AcmCodec ------------------------------------------------------------------------------

AcmCodec::AcmCodec(const Acm::WaveFormatEx* record, AcmDriver* driver, bool decode)
    : format_(record), driver_(driver ? driver : new AcmDriver), decode_(decode) {}

AcmCodec::~AcmCodec() {
    Close();
}

void AcmCodec::Open() {
    Close();
    const Acm::WaveFormatEx& file = *format_.Get();
    Acm::WaveFormatEx samples;
    samples.wFormatTag = Acm::TagIeeeFloat;
    samples.nChannels = file.nChannels;
    samples.nSamplesPerSec = file.nSamplesPerSec;
    samples.wBitsPerSample = 32;
    samples.nBlockAlign = uint16_t(file.nChannels * 4);
    samples.nAvgBytesPerSec = samples.nBlockAlign * samples.nSamplesPerSec;
    samples.cbSize = 0;
    // Captures `samples` by reference, so the second call sees the fields changed to 16-bit PCM.
    auto open = [&] {
        return decode_
                   ? driver_->Open(&stream_, format_.Get(), &samples, Acm::StreamOpenNonRealtime)
                   : driver_->Open(&stream_, &samples, format_.Get(), Acm::StreamOpenNonRealtime);
    };
    mode16_ = false;
    ownInUse_ = false;
    notPossible_ = 0;
    if (open() == Acm::NoError) return;
    stream_ = nullptr;
    samples.wFormatTag = Acm::TagPcm;
    samples.wBitsPerSample = 16;
    samples.nBlockAlign = uint16_t(file.nChannels * 2);
    samples.nAvgBytesPerSec = samples.nBlockAlign * samples.nSamplesPerSec;
    mode16_ = true;
    // Only encoding needs a buffer of its own: its float source is const and must be narrowed
    // elsewhere, while decoded samples are widened inside the destination.
    ownInUse_ = !decode_;
    if (open() != Acm::NoError) {
        stream_ = nullptr;
        throw Berr::Exception(Berr::CodecFailure);
    }
}

void AcmCodec::Unprepare() {
    if (stream_ && (header_.fdwStatus & Acm::HeaderPrepared)) {
        // Convert and Run overwrite these lengths with those of each call, but the manager accepts
        // an unprepare only with the lengths used to prepare.
        header_.cbSrcLength = preparedSrcLength_;
        header_.cbDstLength = preparedDstLength_;
        driver_->Unprepare(stream_, &header_, 0);
    }
    header_ = Acm::StreamHeader{};
    preparedSrc_ = preparedDst_ = nullptr;
    preparedSrcLength_ = preparedDstLength_ = 0;
}

void AcmCodec::Close() {
    if (!stream_) return;
    driver_->Reset(stream_, 0);
    // Must run while the stream is open and own_ still exists, since the header may point into it.
    Unprepare();
    driver_->Close(stream_, 0);
    stream_ = nullptr;
    own_.Free();
}

void AcmCodec::Reset() {
    if (stream_) driver_->Reset(stream_, 0);
    notPossible_ = 0;
}

void AcmCodec::Prepare(uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t dstLength) {
    // In own-buffer mode the driver never sees `src`, so a new source pointer alone does not force
    // another prepare. Otherwise the header is kept while both pointers match and the lengths fit.
    bool srcChanged = !ownInUse_ && src != preparedSrc_;
    if (!srcChanged && dst == preparedDst_ && srcLength <= preparedSrcLength_ &&
        dstLength <= preparedDstLength_ && (header_.fdwStatus & Acm::HeaderPrepared))
        return;
    Unprepare();
    own_.Free();
    if (ownInUse_) {
        // Room for the float input, converted in place to 16-bit samples.
        own_.AllocOrThrow(size_t(srcLength) * 2 + 2);
        src = own_.Get();
    }
    header_.pbSrc = src;
    header_.cbSrcLength = srcLength;
    header_.pbDst = dst;
    header_.cbDstLength = dstLength;
    if (driver_->Prepare(stream_, &header_, 0) != Acm::NoError) {
        // An empty header keeps a later Unprepare from handing the driver one it refused.
        header_ = Acm::StreamHeader{};
        throw Berr::Exception(Berr::CodecFailure);
    }
    preparedSrc_ = ownInUse_ ? nullptr : src;
    preparedDst_ = dst;
    preparedSrcLength_ = srcLength;
    preparedDstLength_ = dstLength;
}

uint32_t AcmCodec::Run(uint32_t srcLength, uint32_t flags) {
    header_.cbSrcLength = srcLength;
    // Floating-point exceptions are masked by default on this platform; nothing to save.
    return driver_->Convert(stream_, &header_, flags);
}

void AcmCodec::Convert(const uint8_t* src, uint8_t* dst, int& srcBytes, int& dstBytes, bool final) {
    if (!stream_) throw Berr::Exception(Berr::CodecFailure);
    uint32_t srcLength = uint32_t(std::max(srcBytes, 0));
    uint32_t dstLength = uint32_t(std::max(dstBytes, 0));
    // 16-bit samples take half the bytes of floats.
    if (mode16_) {
        // The driver gets half the room, so widening fits: 32,768 bytes take 16,384 bytes of
        // 16-bit samples. For encoding, 16,384 bytes of floats become 8,192 bytes of samples.
        if (decode_)
            dstLength /= 2;
        else
            srcLength = srcLength / 4 * 2;
    }
    // The early returns below thus report nothing used and nothing made.
    srcBytes = dstBytes = 0;
    if (srcLength == 0 && !final) return;
    // A final call may have no input, so lengths of at least 1 are prepared; the real ones are set
    // in the header afterwards.
    Prepare(const_cast<uint8_t*>(src), std::max<uint32_t>(srcLength, 1), dst,
            std::max<uint32_t>(dstLength, 1));
    if (ownInUse_ && srcLength > 0) {
        std::vector<float> tmp(srcLength / 2);
        std::memcpy(tmp.data(), src, tmp.size() * 4);
        FloatToInt16(tmp.data(), reinterpret_cast<int16_t*>(own_.Get()), tmp.size());
    }
    header_.cbDstLength = dstLength;
    uint32_t fileAlign = format_->nBlockAlign;
    // While a whole block remains, a final call stays block-aligned, and the caller comes back
    // with what is left.
    bool end = final && (srcLength < fileAlign || LibrarySettings().acmFlagEnd);
    uint32_t fit = 0;
    // Limits the input to what the output room can take; the rest is reported as unused.
    if (driver_->Size(stream_, dstLength, &fit, Acm::StreamSizeDestination) == Acm::NoError)
        srcLength = std::min(srcLength, fit);
    uint32_t result = Run(srcLength, end ? Acm::ConvertEnd : Acm::ConvertBlockAlign);
    if (result == Acm::NoError && final && !end && header_.cbSrcLengthUsed == 0 &&
        header_.cbDstLengthUsed == 0 && srcLength > 0) {
        // A final part block that a block-aligned conversion leaves alone would be lost: convert
        // it as the end of the stream.
        result = Run(srcLength, Acm::ConvertEnd);
    }
    // For this format up to three refusals in a row return zero counts, and the fourth throws. Any
    // other result, or Reset, starts the count again.
    if (result == Acm::NotPossible && format_->wFormatTag == Acm::TagMpegLayer3 &&
        ++notPossible_ <= 3)
        return;
    if (result != Acm::NotPossible) notPossible_ = 0;
    if (result != Acm::NoError) throw Berr::Exception(Berr::CodecFailure);
    uint32_t used = std::min(header_.cbSrcLengthUsed, srcLength);
    uint32_t made = std::min(header_.cbDstLengthUsed, dstLength);
    if (mode16_) {
        if (decode_) {
            size_t n = made / 2;
            auto* out = reinterpret_cast<float*>(dst);
            // Runs backwards because both forms share the buffer: writing float 0 to bytes 0 to 3
            // first would destroy sample 1 in bytes 2 and 3.
            for (size_t i = n; i-- > 0;) {
                int16_t v;
                std::memcpy(&v, dst + 2 * i, 2);
                out[i] = float(v) / 32768.0f;
            }
            made = uint32_t(n * 4);
        } else {
            // Back to float bytes, the unit the caller counts its input in.
            used *= 2;
        }
    }
    srcBytes = int(used);
    dstBytes = int(made);
}

// ---- Decoder and encoder -------------------------------------------------------------------

AcmDecoder::AcmDecoder(CodecReader* reader, const Acm::WaveFormatEx* record, AcmDriver* driver)
    : SequentialDecoder(reader,
                        int(std::min<uint64_t>(uint64_t(record->nAvgBytesPerSec) * 8, 0x7FFFFFFF)),
                        int(record->nSamplesPerSec), record->nChannels),
      codec_(record, driver, true) {
    SetSeekAlign(record->nBlockAlign);
}

void AcmDecoder::Open() {
    SequentialDecoder::Open();
    codec_.Open();
    // One whole block must fit both buffers, its output as floats with room for the halving of
    // the 16-bit mode; records with very large blocks get larger buffers (at most 4 MiB).
    const Acm::WaveFormatEx* w = codec_.Format().Get();
    int64_t block = AcmFormat::DecodedSize(w, w->nBlockAlign);
    // `block` counts 16-bit samples, so 10,000 bytes are 20,000 as floats and ask for 40,000. If
    // the size query gave 0, nBlockAlign alone decides.
    int64_t need = std::max<int64_t>(w->nBlockAlign, block * 4);
    EnsureBuffers(int(std::min<int64_t>(need, 4 << 20)));
    // Blocks of a fixed number of samples (ADPCM, GSM): seeks find the sample exactly.
    const int64_t frameBytes = 2 * int64_t(w->nChannels);
    // A 65-byte mono block that decodes to 640 bytes gives 320 frames. Without a block size, Seek
    // estimates from the bit rate.
    if (w->nBlockAlign > 1 && block > 0 && block % frameBytes == 0)
        SetBlockFrames(block / frameBytes);
}

void AcmDecoder::Close() {
    // The prepared header points into the work buffers, so the codec releases it before the base
    // closes.
    codec_.Close();
    SequentialDecoder::Close();
}

void AcmDecoder::Convert(const uint8_t* in, uint8_t* out, int& inBytes, int& outBytes, bool last) {
    codec_.Convert(in, out, inBytes, outBytes, last);
}

AcmEncoder::AcmEncoder(CodecWriter* writer, const Acm::WaveFormatEx* record, AcmDriver* driver)
    : SequentialEncoder(writer, record->nChannels, 32768), codec_(record, driver, false) {}

void AcmEncoder::Open() {
    Restart();
    SequentialEncoder::Open();
    codec_.Open();
    // One whole block of float input and its output must fit (at most 4 MiB).
    const Acm::WaveFormatEx* w = codec_.Format().Get();
    int64_t block = AcmFormat::DecodedSize(w, w->nBlockAlign);
    // Floats take twice the bytes of 16-bit samples. Input that never held a whole block could not
    // be converted block-aligned.
    int64_t need = std::max<int64_t>(w->nBlockAlign, block * 2);
    EnsureBuffers(int(std::min<int64_t>(need, 4 << 20)));
}

void AcmEncoder::Close() {
    // Has to come first, as it still converts through the open stream and writes the result.
    Flush();
    codec_.Close();
    SequentialEncoder::Close();
}

void AcmEncoder::Convert(const uint8_t* in, uint8_t* out, int& inBytes, int& outBytes, bool flush) {
    codec_.Convert(in, out, inBytes, outBytes, flush);
}

std::unique_ptr<AcmDecoder> NewAcmDecoder(CodecReader* reader, const Acm::WaveFormatEx* record,
                                          AcmDriver* driver) {
    return std::make_unique<AcmDecoder>(reader, record, driver);
}

std::unique_ptr<AcmEncoder> NewAcmEncoder(CodecWriter* writer, const Acm::WaveFormatEx* record,
                                          AcmDriver* driver) {
    return std::make_unique<AcmEncoder>(writer, record, driver);
}

bool AcmCanDecode(const Acm::WaveFormatEx* record) {
    // A null record, a failed open and a failed size query all give 0, hence false.
    return AcmFormat::DecodedSize(record, 10000) > 0;
}
