// The common entry point of the micro-benchmarks: `--cv_threads=N` sets OpenCV's worker threads
// (the comparison against the colour conversion depends on it), the rest goes to Google Benchmark.
#pragma once

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cstdlib>
#include <cstring>

namespace orvane::bench {

inline int runBenchmarks(int argc, char** argv) {
  constexpr const char* kThreads = "--cv_threads=";
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kThreads, std::strlen(kThreads)) == 0) {
      cv::setNumThreads(std::atoi(argv[i] + std::strlen(kThreads)));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace orvane::bench
