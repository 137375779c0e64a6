// Stand-in for the project's correctly rounded exponential until it is
// merged: the same two functions, here on the C library's exp.
#pragma once

#include <cmath>
#include <cstddef>

namespace bp {

inline double Exp(double x) { return std::exp(x); }

// y[n] = Exp(x[n]) for n = 0..count-1.
inline void ExpArray(double* y, const double* x, std::size_t count) {
  for (std::size_t n = 0; n < count; ++n) y[n] = std::exp(x[n]);
}

}  // namespace bp
