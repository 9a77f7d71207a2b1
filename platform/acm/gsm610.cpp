// GSM 6.10 over libgsm in the framing of wave files: two 160-sample frames packed into one
// 65-byte block (the first frame takes 32.5 bytes). Mono only.
#include "platform/acm/drivers.h"
#include "platform/dl/dl.h"

#include <gsm.h>

#include <cstring>

namespace Acm::Detail {
namespace {

constexpr int kBlockAlign = 65;
constexpr int kSamplesPerBlock = 320;

// The library is loaded when the first stream opens, not linked: a program that never meets
// GSM 6.10 does not load it, and one that runs without it fails to open such a stream instead
// of failing to start. These pointers take the library's names in this namespace, so the calls
// below go through them.
#define CM_GSM_FUNCTIONS(X)                                                                        \
    X(gsm_create)                                                                                  \
    X(gsm_decode)                                                                                  \
    X(gsm_destroy)                                                                                 \
    X(gsm_encode)                                                                                  \
    X(gsm_option)

#define CM_DECLARE(name) decltype(&::name) name = nullptr;
CM_GSM_FUNCTIONS(CM_DECLARE)
#undef CM_DECLARE

// Binds the library once; false when it cannot be loaded.
bool GsmBound() {
    static const bool bound = [] {
        Dl::Binding lib(L"libgsm.so.1");
#define CM_BIND(name) lib.Bind(name, #name);
        CM_GSM_FUNCTIONS(CM_BIND)
#undef CM_BIND
        return lib.Complete();
    }();
    return bound;
}

struct GsmDeleter {
    void operator()(gsm_state* g) const { gsm_destroy(g); }
};
using GsmHandle = std::unique_ptr<gsm_state, GsmDeleter>;

GsmHandle NewHandle() {
    GsmHandle g(gsm_create());
    if (g) {
        int one = 1;
        gsm_option(g.get(), GSM_OPT_WAV49, &one);
    }
    return g;
}

class GsmStream : public BlockStream {
public:
    GsmStream(BlockShape shape, bool decode) : BlockStream(shape, decode), gsm_(NewHandle()) {}

    uint32_t Reset() override {
        gsm_ = NewHandle();
        return gsm_ ? NoError : NoMemory;
    }

protected:
    bool DecodesPartBlocks() const override { return false; }

    int DecodeBlock(const uint8_t* in, int bytes, int16_t* out) override {
        if (bytes < kBlockAlign || !gsm_) return 0;
        uint8_t block[kBlockAlign];
        std::memcpy(block, in, kBlockAlign);
        // Each block starts at an even frame, so the handle's frame parity is even here.
        // Both halves are always decoded so that the frame parity stays even.
        int first = gsm_decode(gsm_.get(), block, out);
        int second = gsm_decode(gsm_.get(), block + 33, out + 160);
        if (first != 0 || second != 0) std::memset(out, 0, kSamplesPerBlock * sizeof(int16_t));
        return kSamplesPerBlock;
    }

    void EncodeBlock(const int16_t* in, uint8_t* out) override {
        int16_t frame[kSamplesPerBlock];
        std::memcpy(frame, in, sizeof frame);
        uint8_t block[kBlockAlign + 1] = {};
        gsm_encode(gsm_.get(), frame, block);
        gsm_encode(gsm_.get(), frame + 160, block + 32);
        std::memcpy(out, block, kBlockAlign);
    }

private:
    GsmHandle gsm_;
};

class GsmDriver : public BlockDriver {
protected:
    uint16_t Tag() const override { return TagGsm610; }
    const wchar_t* TagName() const override { return L"GSM 6.10"; }

    std::vector<uint8_t> ListRecord(uint32_t index) const override {
        if (index >= std::size(kListRates)) return {};
        uint32_t rate = kListRates[index];
        return BlockRecord(TagGsm610, 1, rate, kBlockAlign, kSamplesPerBlock, 0, 2);
    }

    BlockShape Check(const WaveFormatEx& w) const override {
        if (w.wFormatTag != TagGsm610 || w.nChannels != 1 || w.nBlockAlign != kBlockAlign ||
            w.nSamplesPerSec == 0)
            return {};
        return {1, kBlockAlign, kSamplesPerBlock};
    }

    std::unique_ptr<StreamCodec> NewStream(const WaveFormatEx&, BlockShape shape,
                                           bool decode) const override {
        if (!GsmBound()) return nullptr;
        auto s = std::make_unique<GsmStream>(shape, decode);
        return s;
    }
};

} // namespace

std::unique_ptr<Driver> NewGsmDriver() {
    return std::make_unique<GsmDriver>();
}

} // namespace Acm::Detail
