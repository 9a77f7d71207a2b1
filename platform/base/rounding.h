#pragma once
// Rounding to the nearest whole number, halves upwards, for values of either sign:
// floor(x + 0.5). A cast or trunc of x + 0.5 rounds negative values towards zero instead, so a
// stored -5 would come back as -4 and creep upwards on every round trip.
#include <cmath>

namespace Rounding {

// The nearest whole number as a double (-4.5 gives -4, -4.6 gives -5, 2.5 gives 3).
inline double Nearest(double x) {
    return std::floor(x + 0.5);
}
inline long double Nearest(long double x) {
    return std::floor(x + 0.5L);
}

// The same as an integer of type I (int unless named).
template <class I = int> I To(double x) {
    return static_cast<I>(std::floor(x + 0.5));
}

} // namespace Rounding
