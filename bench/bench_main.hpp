// The common entry point of the micro-benchmarks: `--cv_threads=N` sets OpenCV's worker threads
// (the comparison against the colour conversion depends on it), the rest goes to Google Benchmark.
// A binary may name ratios between its cases (a step against the colour conversion of the same
// frame, say); they are printed after the cases, from the medians when the cases are repeated, of
// wall time and of CPU time (the steadier one on a busy machine when OpenCV runs one thread).
#pragma once

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace orvane::bench {

struct Ratio {
  std::string numerator;  // case names as Google Benchmark prints them
  std::string denominator;
  double goal = 0.0;  // printed as "goal <= x" when positive
};

// The console output, keeping every case's real time per iteration (the median of repetitions).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.str();
      const double scale = 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      const Times t{run.GetAdjustedRealTime() * scale, run.GetAdjustedCPUTime() * scale};
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") medians_[name] = t;
      } else {
        single_[name] = t;
      }
    }
  }

  struct Times {
    double wall = -1.0;  // nanoseconds per iteration
    double cpu = -1.0;
  };

  // The times of a case, negative when it did not run.
  Times nanoseconds(const std::string& name) const {
    if (const auto m = medians_.find(name); m != medians_.end()) return m->second;
    if (const auto s = single_.find(name); s != single_.end()) return s->second;
    return {};
  }

 private:
  std::map<std::string, Times> medians_;
  std::map<std::string, Times> single_;
};

inline void printRatios(const RatioReporter& reporter, const std::vector<Ratio>& ratios) {
  bool header = false;
  for (const Ratio& r : ratios) {
    const RatioReporter::Times a = reporter.nanoseconds(r.numerator);
    const RatioReporter::Times b = reporter.nanoseconds(r.denominator);
    if (a.wall < 0.0 || b.wall <= 0.0 || b.cpu <= 0.0) continue;
    if (!header) {
      std::printf("%-58s %6s %6s\n", "ratio", "wall", "cpu");
      header = true;
    }
    const std::string label = r.numerator + " / " + r.denominator;
    const double wall = a.wall / b.wall;
    const double cpu = a.cpu / b.cpu;
    if (r.goal > 0.0) {
      std::printf("%-58s %6.2f %6.2f goal <= %.2f%s\n", label.c_str(), wall, cpu, r.goal,
                  wall <= r.goal ? "" : "  (not met)");
    } else {
      std::printf("%-58s %6.2f %6.2f\n", label.c_str(), wall, cpu);
    }
  }
  std::fflush(stdout);
}

inline int runBenchmarks(int argc, char** argv, const std::vector<Ratio>& ratios = {}) {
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
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRatios(reporter, ratios);
  benchmark::Shutdown();
  return 0;
}

}  // namespace orvane::bench
