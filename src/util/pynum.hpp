#pragma once
// Python number semantics that stored figures depend on.
#include <cstdint>

namespace kvaro {

// round(x): half to even, as Python's built-in on a float; returns the integer.
std::int64_t py_round(double x);

// round(x, ndigits): correctly rounded, half to even on the exact binary value
// (round(2.675, 2) == 2.67), then the nearest double, as Python does.
double py_round(double x, int ndigits);

}  // namespace kvaro
