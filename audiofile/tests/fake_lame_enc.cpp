// An encoder library for the writer's tests: it reports the oldest versions the writer accepts,
// refuses the newer configuration record and takes the older one, and encodes to nothing. It
// counts the records it was given by kind. Built a second time reporting DLL version 1.31.
#include <cstdint>

#include "platform/acm/lame_enc/lame_enc.h"

using namespace LameEnc;

namespace {
int newerRecords = 0, olderRecords = 0;
} // namespace

extern "C" {

__attribute__((visibility("default"))) void beVersion(Version* v) {
    *v = Version{};
    v->dllMajor = 1;
#ifdef FAKE_LAME_OLD
    v->dllMinor = 31; // one step below what the writer takes
#else
    v->dllMinor = 32;
#endif
    v->engineMajor = 3;
    v->engineMinor = 98;
}

__attribute__((visibility("default"))) uint32_t beInitStream(Config* c, uint32_t* samples,
                                                             uint32_t* bufferBytes, Stream* s) {
    if (c->kind == ConfigLame) {
        ++newerRecords;
        return InvalidFormat;
    }
    ++olderRecords;
    *samples = 2304;
    *bufferBytes = 16000;
    *s = 1;
    return Ok;
}

__attribute__((visibility("default"))) uint32_t beEncodeChunk(Stream, uint32_t, int16_t*, uint8_t*,
                                                              uint32_t* outBytes) {
    *outBytes = 0;
    return Ok;
}

__attribute__((visibility("default"))) uint32_t beDeinitStream(Stream, uint8_t*,
                                                               uint32_t* outBytes) {
    *outBytes = 0;
    return Ok;
}

__attribute__((visibility("default"))) uint32_t beCloseStream(Stream) {
    return Ok;
}

// The records given so far: newer x 1000 + older.
__attribute__((visibility("default"))) int FakeLameRecords() {
    return newerRecords * 1000 + olderRecords;
}
}
