#pragma once
// The random numbers of the picture filters and effects: a small generator whose sequence
// depends only on its seed, so that a picture made from a seed is the same on every run, on any
// thread and in any order of rows. Nothing here touches the C library's shared generator.
#include <cstdint>

namespace Filters {

// A small linear congruential generator of 15-bit values (the classic rand() recurrence).
class Random15 {
public:
    explicit Random15(uint32_t seed = 1) noexcept : state_(seed) {}
    void Seed(uint32_t seed) noexcept { state_ = seed; }
    // The state the next Next() steps from (for kernels that step several values at once).
    [[nodiscard]] uint32_t State() const noexcept { return state_; }
    static constexpr uint32_t kMultiplier = 214013u, kIncrement = 2531011u;
    // 0 .. 32767.
    int Next() noexcept {
        state_ = state_ * kMultiplier + kIncrement;
        return static_cast<int>((state_ >> 16) & 0x7FFF);
    }
    // Next() / 32767: 0 .. 1.
    float Unit() noexcept { return static_cast<float>(Next()) / 32767.0f; }

private:
    uint32_t state_;
};

// A well-spread seed from three numbers (a 64-bit finaliser), for one generator per row or
// per frame that does not repeat its neighbour's sequence.
[[nodiscard]] inline uint32_t MixSeed(uint32_t a, uint32_t b, uint32_t c) noexcept {
    uint64_t x =
        (static_cast<uint64_t>(a) << 32) ^ (static_cast<uint64_t>(b) * 0x9E3779B97F4A7C15ull) ^ c;
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return static_cast<uint32_t>(x);
}

} // namespace Filters
