#include "setup/installer/details.h"

#include "clipmere_version.h"

#include <cstring>

namespace Setup {

namespace {

struct DetailsBlock {
    char marker[16];
    Details details;
};

// Initialised data that the packaging step rewrites in the executable file. The marker is
// spelled out here and nowhere else in the program, so the block is found exactly once.
[[gnu::used]] volatile DetailsBlock detailsBlock = {
    {'#', 'C', 'M', 'S', 'E', 'T', 'U', 'P', '-', 'D', 'E', 'T', 'A', 'I', 'L', '#'},
    {CLIPMERE_PRODUCT_VERSION, 0, 0, 0, 0}};

} // namespace

Details CurrentDetails() {
    Details copy{};
    auto* to = reinterpret_cast<unsigned char*>(&copy);
    auto* from = reinterpret_cast<const volatile unsigned char*>(&detailsBlock.details);
    for (size_t i = 0; i < sizeof copy; ++i)
        to[i] = from[i];
    return copy;
}

std::string DetailsVersion(const Details& details) {
    return std::string(details.version, strnlen(details.version, sizeof details.version));
}

} // namespace Setup
