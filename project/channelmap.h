#pragma once
// The routing of an audio section: which input channel of the file feeds which of the eight
// output channels of the mix. A plain value copied byte for byte; ranges are its users' to
// check.
#include <cstdint>

struct ChannelMap {
    struct Pair {
        int input = 0;
        int output = 0;
    };
    static constexpr int MaxPairs = 64;

    Pair pairs[MaxPairs]; // the connections in insertion order; slots from count on are stale
    int count = 0;

    // All pairs {0, 0}, count 0.
    void Clear() noexcept;
    // Index of the first pair equal to {input, output}; -1 when absent.
    [[nodiscard]] int Find(int input, int output) const noexcept;
    // With 64 pairs held: changes nothing, returns 64. Absent: appends, returns -1.
    // Present: returns its index.
    int Connect(int input, int output) noexcept;
    // Absent: -1. Present: removes it (later pairs move down; the slot after the new last pair
    // keeps its old contents) and returns a nonnegative value.
    int Disconnect(int input, int output) noexcept;
    // All 64 slots and the count, stale slots included (a routing connected and disconnected
    // again counts as changed).
    [[nodiscard]] bool Equals(const ChannelMap& other) const noexcept;
};

// (1 << n) - 1; 0 for n <= 0. An audio section's channel mask is LowBitMask(channels).
[[nodiscard]] int LowBitMask(int n) noexcept;
[[nodiscard]] int CountBits(uint32_t value) noexcept;
