#pragma once
// The codec driver MPEG audio prefers: the manager's MPEG layer III driver by its handle, so
// that decoding and encoding never depend on which driver the manager would pick.
#include "platform/acm/acm_driver.h"
#include "platform/base/berr.h"

class MpegAcmDriver : public AcmDriver {
public:
    // Throws Berr::Exception(Berr::CodecFailure) when no registered driver handles MPEG layer III.
    MpegAcmDriver() : AcmDriver(Find()) {
        if (!driver_) throw Berr::Exception(Berr::CodecFailure);
    }

    // The first registered driver that lists the MPEG layer III tag, or null.
    static Acm::DriverHandle Find() {
        for (Acm::DriverHandle d : Acm::Drivers()) {
            Acm::FormatTagDetails details;
            details.dwFormatTag = Acm::TagMpegLayer3;
            if (d->FormatTagDetails(details, Acm::FormatTagDetailsTag) == Acm::NoError) return d;
        }
        return nullptr;
    }
};
