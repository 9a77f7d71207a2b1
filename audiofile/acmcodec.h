#pragma once
// Wave format records and the codecs that convert between float frames and any format the
// compression manager has a driver for. The decoder and encoder are stream codecs: they run
// the manager's conversion on float samples when a driver offers them, else on 16-bit PCM.
#include <cstdint>
#include <memory>

#include "audiofile/audiobase.h"
#include "platform/acm/acm_driver.h"

// Owns at most one wave format record (header and cbSize extra bytes).
class AcmFormat {
public:
    AcmFormat() = default;
    AcmFormat(const AcmFormat& other) { Copy(other); }
    // Takes 18 + cbSize bytes of the record.
    explicit AcmFormat(const Acm::WaveFormatEx* record) { Assign(record); }
    AcmFormat& operator=(const AcmFormat& other) {
        if (this != &other) Copy(other);
        return *this;
    }

    // 16 when empty or PCM, else 18 + cbSize.
    uint32_t Size() const noexcept;
    // Takes the other holder's Size() bytes (an 18-byte header at least, zero-filled).
    void Copy(const AcmFormat& other);
    // Takes 18 + cbSize bytes of a raw record, also for PCM.
    void Assign(const Acm::WaveFormatEx* record);
    // Frees the block and takes ownership of `block` of `bytes` bytes (18 at least).
    void Attach(std::unique_ptr<uint8_t[]> block, uint32_t bytes);
    // Frees the block and allocates a zeroed one of `bytes` bytes (18 at least).
    void Allocate(uint32_t bytes);

    Acm::WaveFormatEx* Get() const noexcept {
        return reinterpret_cast<Acm::WaveFormatEx*>(block_.get());
    }
    Acm::WaveFormatEx* operator->() const noexcept { return Get(); }
    bool Empty() const noexcept { return !block_; }
    // Bytes held (the header and every extra byte).
    uint32_t Bytes() const noexcept { return bytes_; }

    // Bytes of 16-bit PCM that `bytes` of this record's data decode to; 0 when no driver can
    // open the record. Never throws.
    static int64_t DecodedSize(const Acm::WaveFormatEx* record, int64_t bytes);

private:
    std::unique_ptr<uint8_t[]> block_;
    uint32_t bytes_ = 0;
};

// One manager stream between a file format and float (or 16-bit) samples.
class AcmCodec {
public:
    // Takes ownership of `driver`; makes a base AcmDriver when it is null.
    AcmCodec(const Acm::WaveFormatEx* record, AcmDriver* driver, bool decode);
    ~AcmCodec();
    AcmCodec(const AcmCodec&) = delete;
    AcmCodec& operator=(const AcmCodec&) = delete;

    // Opens the stream (float first, 16-bit PCM otherwise); throws 12 when neither opens.
    void Open();
    void Close();
    void Reset();
    // Consumes source bytes and produces destination bytes; on entry the counts are what is
    // available and the room, on return what was used and made. Throws 12 on failure.
    void Convert(const uint8_t* src, uint8_t* dst, int& srcBytes, int& dstBytes, bool final);

    const AcmFormat& Format() const noexcept { return format_; }
    bool SixteenBit() const noexcept { return mode16_; }

private:
    void Prepare(uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t dstLength);
    void Unprepare();
    uint32_t Run(uint32_t srcLength, uint32_t flags);

    AcmFormat format_;
    Acm::StreamHandle stream_ = nullptr;
    Acm::StreamHeader header_{};
    std::unique_ptr<AcmDriver> driver_;
    Heap<uint8_t> own_;
    uint8_t* preparedSrc_ = nullptr;
    uint8_t* preparedDst_ = nullptr;
    uint32_t preparedSrcLength_ = 0;
    uint32_t preparedDstLength_ = 0;
    int notPossible_ = 0;
    bool mode16_ = false;
    bool decode_;
    bool ownInUse_ = false;
};

class AcmDecoder : public SequentialDecoder {
public:
    AcmDecoder(CodecReader* reader, const Acm::WaveFormatEx* record, AcmDriver* driver);
    void Open() override;
    void Close() override;

protected:
    void Convert(const uint8_t* in, uint8_t* out, int& inBytes, int& outBytes, bool last) override;
    void Restart() override { codec_.Reset(); }

private:
    AcmCodec codec_;
};

class AcmEncoder : public SequentialEncoder {
public:
    AcmEncoder(CodecWriter* writer, const Acm::WaveFormatEx* record, AcmDriver* driver);
    void Open() override;
    // Drains the stream, then closes it and the writer.
    void Close() override;

protected:
    void Convert(const uint8_t* in, uint8_t* out, int& inBytes, int& outBytes, bool flush) override;

private:
    AcmCodec codec_;
};

// A new decoder over the record (driver: owned, or null for the manager's choice).
std::unique_ptr<AcmDecoder> NewAcmDecoder(CodecReader* reader, const Acm::WaveFormatEx* record,
                                          AcmDriver* driver = nullptr);
std::unique_ptr<AcmEncoder> NewAcmEncoder(CodecWriter* writer, const Acm::WaveFormatEx* record,
                                          AcmDriver* driver = nullptr);
// True when some driver decodes the record.
bool AcmCanDecode(const Acm::WaveFormatEx* record);
