/*
 * Edits a fixed array of input-to-output pairs whose first count entries are in use, and adds two
 * bit helpers.
 */
#include "project/channelmap.h"

#include <bit>
#include <cstring>

void ChannelMap::Clear() noexcept {
    // Unused slots are reset too, because Equals compares the whole array.
    for (auto& p : pairs)
        p = Pair{};
    count = 0;
}

int ChannelMap::Find(int input, int output) const noexcept {
    for (int i = 0; i < count && i < MaxPairs; ++i)
        if (pairs[i].input == input && pairs[i].output == output) return i;
    return -1;
}

int ChannelMap::Connect(int input, int output) noexcept {
    // Tested before the search, so a full map returns count even for a pair it holds; -1 means the
    // pair was added.
    if (count >= MaxPairs) return count;
    const int at = Find(input, output);
    if (at >= 0) return at;
    pairs[count++] = Pair{input, output};
    return -1;
}

int ChannelMap::Disconnect(int input, int output) noexcept {
    const int at = Find(input, output);
    if (at < 0) return -1;
    // Later pairs move down one, keeping their order.
    for (int i = at; i + 1 < count; ++i)
        pairs[i] = pairs[i + 1];
    --count;
    return at;
}

bool ChannelMap::Equals(const ChannelMap& other) const noexcept {
    static_assert(sizeof(Pair) == 2 * sizeof(int), "pairs are compared as bytes");
    return count == other.count && std::memcmp(pairs, other.pairs, sizeof pairs) == 0;
}

int LowBitMask(int n) noexcept {
    if (n <= 0) return 0;
    // From 31 up the arithmetic below would overflow int; n = 3 gives 8 - 1 = 7.
    if (n >= 31) return 0x7FFFFFFF;
    return (1 << n) - 1;
}

int CountBits(uint32_t value) noexcept {
    return std::popcount(value);
}
