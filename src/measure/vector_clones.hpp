// Marks a function of plain element-wise float loops to be built three times on x86-64, for
// AVX-512, AVX2 and the baseline, with the build picked at load time for the processor at hand.
// Without FMA every build does the same operations in the same order, so they give the same bits.
// Sanitizer builds and clang keep one build.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__)
#define ORVANE_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define ORVANE_VECTOR_CLONES
#endif
