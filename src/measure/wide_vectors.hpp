// Kernels with a second version for processors with AVX2 are chosen when the program runs:
// ORVANE_WIDE_VECTORS is defined where such versions can be built, and hasWideVectors() says
// whether this processor runs them. Each wide version gives the same bits as its plain one.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORVANE_WIDE_VECTORS 1

namespace orvane {

inline bool hasWideVectors() {
  static const bool wide = __builtin_cpu_supports("avx2");
  return wide;
}

}  // namespace orvane
#endif
