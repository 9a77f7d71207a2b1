#pragma once
// The object through which a codec makes every compression-manager stream call. The base form
// holds a driver handle, or none so that the manager chooses the driver; a driver with its own
// entry point derives from it. Every operation returns the manager's result unchanged and
// raises nothing.
#include "platform/acm/acm.h"

class AcmDriver {
public:
    explicit AcmDriver(Acm::DriverHandle driver = nullptr) noexcept : driver_(driver) {}
    virtual ~AcmDriver() = default;
    AcmDriver(const AcmDriver&) = delete;
    AcmDriver& operator=(const AcmDriver&) = delete;

    virtual uint32_t Open(Acm::StreamHandle* stream, const Acm::WaveFormatEx* src,
                          const Acm::WaveFormatEx* dst, uint32_t flags) {
        return Acm::StreamOpen(stream, driver_, src, dst, flags);
    }
    virtual uint32_t Reset(Acm::StreamHandle stream, uint32_t flags) {
        return Acm::StreamReset(stream, flags);
    }
    virtual uint32_t Close(Acm::StreamHandle stream, uint32_t flags) {
        return Acm::StreamClose(stream, flags);
    }
    virtual uint32_t Size(Acm::StreamHandle stream, uint32_t bytes, uint32_t* out, uint32_t flags) {
        return Acm::StreamSize(stream, bytes, out, flags);
    }
    virtual uint32_t Convert(Acm::StreamHandle stream, Acm::StreamHeader* header, uint32_t flags) {
        return Acm::StreamConvert(stream, header, flags);
    }
    virtual uint32_t Prepare(Acm::StreamHandle stream, Acm::StreamHeader* header, uint32_t flags) {
        return Acm::StreamPrepareHeader(stream, header, flags);
    }
    virtual uint32_t Unprepare(Acm::StreamHandle stream, Acm::StreamHeader* header,
                               uint32_t flags) {
        return Acm::StreamUnprepareHeader(stream, header, flags);
    }
    virtual uint32_t FormatTagDetails(Acm::FormatTagDetails* details, uint32_t flags) {
        return Acm::GetFormatTagDetails(driver_, details, flags);
    }
    virtual uint32_t FormatDetails(Acm::FormatDetails* details, uint32_t flags) {
        return Acm::GetFormatDetails(driver_, details, flags);
    }

    Acm::DriverHandle Handle() const noexcept { return driver_; }

protected:
    Acm::DriverHandle driver_;
};
