// One tracker's step (Tracker.update on a BGR frame: conversion, propose, commit) with OpenCV
// allowed 1, 2, 4 or all the machine's threads, at four frame sizes, steadily tracking and in lost
// mode. The ratios printed at the end are each case's time over the one-thread time of the same
// size: below 1 only where more threads help. The module's default thread count follows them.
//
//   Threads/<profile>/<state>/<width>x<height>/<threads>
//
// States: Steady (a 12 px dark ellipse tracked on a circular path) and Lost (the empty sky after
// the track coasted into lost mode, every frame a sky search).

#include "bench_main.hpp"
#include "orbit_scene.hpp"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include <map>
#include <string>
#include <vector>

namespace {

using orvane::bench::OrbitSequence;

const cv::Size kSizes[] = {{320, 256}, {640, 512}, {1280, 720}, {3840, 2160}};
const char* const kProfiles[] = {"default", "sky"};

const OrbitSequence& sequence(cv::Size size) {
  static std::map<int, OrbitSequence> cache;
  auto found = cache.find(size.width);
  if (found == cache.end()) {
    found = cache
                .emplace(size.width, orvane::bench::makeOrbitSequence(
                                         {.frame = size,
                                          .box = cv::Size(12, 9),
                                          .body = cv::Size2f(10, 7),
                                          .radius = 0.1f * static_cast<float>(size.height)}))
                .first;
  }
  return found->second;
}

int allThreads() {
  return cv::getNumberOfCPUs();
}

void BM_Threads(benchmark::State& state, std::string profile, cv::Size size, bool lost,
                int threads) {
  const OrbitSequence& s = sequence(size);
  const int before = cv::getNumThreads();
  cv::setNumThreads(threads);
  const auto engine = orvane::bench::lockedEngine(profile, s, true, lost);
  int k = 1;
  for (auto _ : state) {
    const cv::Mat& frame = lost ? s.emptyBgr : s.bgr[k];
    benchmark::DoNotOptimize(orvane::bench::step(*engine, frame, engine->greyOf(frame)));
    k = (k + 1) % orvane::bench::kOrbitFrames;
  }
  cv::setNumThreads(before);
}

std::string sizeName(cv::Size size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

std::vector<orvane::bench::Ratio> registerAll() {
  std::vector<orvane::bench::Ratio> ratios;
  const int all = allThreads();
  std::vector<int> counts = {1, 2, 4};
  if (all > 4) counts.push_back(all);
  for (const char* profile : kProfiles) {
    for (const bool lost : {false, true}) {
      for (const cv::Size size : kSizes) {
        const std::string stem = std::string("Threads/") + profile +
                                 (lost ? "/Lost/" : "/Steady/") + sizeName(size) + "/";
        for (const int n : counts) {
          const std::string name = stem + std::to_string(n);
          benchmark::RegisterBenchmark(name.c_str(), BM_Threads, std::string(profile), size, lost,
                                       n)
              ->Unit(benchmark::kMicrosecond);
          if (n > 1) ratios.push_back({name, stem + "1"});
        }
      }
    }
  }
  return ratios;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<orvane::bench::Ratio> ratios = registerAll();
  return orvane::bench::runBenchmarks(argc, argv, ratios);
}
