#include "platform/cmaccel/fft.h"

#include "platform/cmaccel/memory.h"
#include "platform/cmaccel/vec.h"
#include "platform/dl/dl.h"

#include <fftw3.h>
#include <map>
#include <mutex>
#include <new>
#include <tuple>

namespace Cmaccel {
namespace {

// The library is loaded when the first plan is made, not linked: a program that runs no FFT
// does not load it, and one that runs without it fails to make an FFT (as when a size cannot be
// planned) instead of failing to start. These pointers take the library's names in this
// namespace, so the calls below go through them.
#define CM_FFTW_FUNCTIONS(X)                                                                       \
    X(fftwf_alignment_of)                                                                          \
    X(fftwf_destroy_plan)                                                                          \
    X(fftwf_execute_dft_c2r)                                                                       \
    X(fftwf_execute_dft_r2c)                                                                       \
    X(fftwf_plan_dft_c2r_1d)                                                                       \
    X(fftwf_plan_dft_r2c_1d)

#define CM_DECLARE(name) decltype(&::name) name = nullptr;
CM_FFTW_FUNCTIONS(CM_DECLARE)
#undef CM_DECLARE

// Binds the library once; false when it cannot be loaded.
bool FftwBound() {
    static const bool bound = [] {
        Dl::Binding lib(L"libfftw3f.so.3");
#define CM_BIND(name) lib.Bind(name, #name);
        CM_FFTW_FUNCTIONS(CM_BIND)
#undef CM_BIND
        return lib.Complete();
    }();
    return bound;
}

// The plan cache. Plans are small and few (one per size and direction) and shared by every
// user, so they stay until the process ends; the cache destroys them then.
std::mutex planLock;

enum Direction { Fwd, Inv };

struct PlanCache {
    std::map<std::tuple<int, int, bool>, fftwf_plan> plans;
    ~PlanCache() {
        for (auto& [key, plan] : plans)
            fftwf_destroy_plan(plan);
    }
};

fftwf_plan SharedPlan(int n, Direction dir, bool aligned) {
    static PlanCache cache;
    auto& plans = cache.plans;
    std::lock_guard lock(planLock);
    const auto key = std::make_tuple(n, static_cast<int>(dir), aligned);
    if (auto it = plans.find(key); it != plans.end()) return it->second;
    if (!FftwBound()) throw std::bad_alloc();

    // Estimated plans: measuring would find slightly faster ones but costs a quarter of a second
    // to seconds per size at every start, which an effect being switched on cannot afford.
    unsigned flags = FFTW_ESTIMATE;
    FloatArray buffer = AllocFloats(static_cast<std::size_t>(n) + 3);
    float* data = buffer.get();
    if (!aligned) {
        flags |= FFTW_UNALIGNED;
        ++data; // plan on an address FFTW cannot assume anything about
    }
    fftwf_plan plan =
        dir == Fwd ? fftwf_plan_dft_r2c_1d(n, data, reinterpret_cast<fftwf_complex*>(data), flags)
                   : fftwf_plan_dft_c2r_1d(n, reinterpret_cast<fftwf_complex*>(data), data,
                                           flags | FFTW_DESTROY_INPUT);
    if (!plan) throw std::bad_alloc();
    plans.emplace(key, plan);
    return plan;
}

bool IsAligned(const float* data) {
    return fftwf_alignment_of(const_cast<float*>(data)) == 0;
}

} // namespace

RealFft::RealFft(int order, Scaling scaling) : order_(order), n_(1 << order), scaling_(scaling) {
    if (order < 1 || order > 24) throw std::bad_alloc();
    forward_ = SharedPlan(n_, Fwd, true);
    inverse_ = SharedPlan(n_, Inv, true);
    forwardUnaligned_ = SharedPlan(n_, Fwd, false);
    inverseUnaligned_ = SharedPlan(n_, Inv, false);
}

void RealFft::Forward(float* data) const noexcept {
    auto plan = static_cast<fftwf_plan>(IsAligned(data) ? forward_ : forwardUnaligned_);
    fftwf_execute_dft_r2c(plan, data, reinterpret_cast<fftwf_complex*>(data));
    if (scaling_ == Scaling::DivForwardByN) MulInPlace(1.0f / n_, data, n_ + 2);
}

void RealFft::Inverse(float* data) const noexcept {
    auto plan = static_cast<fftwf_plan>(IsAligned(data) ? inverse_ : inverseUnaligned_);
    fftwf_execute_dft_c2r(plan, reinterpret_cast<fftwf_complex*>(data), data);
}

} // namespace Cmaccel
