// One engine step (propose + commit, as Tracker.update runs it) on 1280 x 720 frames, next to the
// BGR to grey conversion of the same frame, so every step reads as a multiple of the conversion.
//
//   CvtColor                 cv::cvtColor BGR -> grey alone
//   Step/<target>/Grey       propose + commit on a grey frame
//   Step/<target>/Bgr        the whole step on a BGR frame: conversion + propose + commit
//   EngineOnly/<target>/Bgr  propose + commit on a BGR frame whose grey was made beforehand
//
// Targets: Small (16 x 12, steadily tracked on a circular path), Large (120 x 80, likewise) and
// Lost (lost mode: the target has left the sky, so every frame runs the sky search).
// The counter "confirmed" is the share of timed steps that reported the target confirmed; a
// steady figure is only meaningful when it is 1.
//
// --cv_threads=N (before the benchmark flags) sets OpenCV's thread count; by default OpenCV
// chooses.

#include "bench_main.hpp"
#include "engine/template_tracker.hpp"
#include "orbit_scene.hpp"
#include "orvane/engine_config.hpp"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using orvane::TemplateTracker;
using orvane::TrackState;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFrames = orvane::bench::kOrbitFrames;

enum class Target { Small, Large, Lost };

using Sequence = orvane::bench::OrbitSequence;
using orvane::bench::step;

const Sequence& sequence(Target target) {
  static std::optional<Sequence> cache[3];
  auto& slot = cache[static_cast<int>(target)];
  if (!slot) {
    const bool large = target == Target::Large;
    slot =
        orvane::bench::makeOrbitSequence({.frame = cv::Size(kWidth, kHeight),
                                          .box = large ? cv::Size(120, 80) : cv::Size(16, 12),
                                          .body = large ? cv::Size2f(108, 70) : cv::Size2f(12, 8),
                                          .radius = large ? 60.0f : 24.0f});
  }
  return *slot;
}

std::unique_ptr<TemplateTracker> lockedEngine(const Sequence& s, Target target, bool useBgr) {
  return orvane::bench::lockedEngine("default", s, useBgr, target == Target::Lost);
}

void BM_CvtColor(benchmark::State& state) {
  orvane::bench::convertInTurn(state, sequence(Target::Small).bgr);
}

enum class Input { Grey, Bgr, BgrEngineOnly };

void BM_Step(benchmark::State& state, Target target, Input input) {
  const Sequence& s = sequence(target);
  const bool useBgr = input != Input::Grey;
  const auto engine = lockedEngine(s, target, useBgr);
  int k = 1;
  std::int64_t confirmed = 0;
  for (auto _ : state) {
    const cv::Mat& frame = target == Target::Lost ? (useBgr ? s.emptyBgr : s.emptyGrey)
                                                  : (useBgr ? s.bgr[k] : s.grey[k]);
    const cv::Mat& prepared = target == Target::Lost ? s.emptyGrey : s.grey[k];
    // As Tracker.update: a colour frame is converted straight into the engine's buffer.
    const cv::Mat& grey = input == Input::Bgr ? engine->greyOf(frame) : prepared;
    if (step(*engine, frame, grey) == TrackState::confirmed) ++confirmed;
    k = (k + 1) % kFrames;
  }
  state.counters["confirmed"] =
      benchmark::Counter(static_cast<double>(confirmed), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_CvtColor)->Name("CvtColor")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Step, Small_Grey, Target::Small, Input::Grey)
    ->Name("Step/Small/Grey")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Step, Small_Bgr, Target::Small, Input::Bgr)
    ->Name("Step/Small/Bgr")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Step, Small_BgrEngine, Target::Small, Input::BgrEngineOnly)
    ->Name("EngineOnly/Small/Bgr")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Step, Large_Grey, Target::Large, Input::Grey)
    ->Name("Step/Large/Grey")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Step, Large_Bgr, Target::Large, Input::Bgr)
    ->Name("Step/Large/Bgr")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Step, Lost_Grey, Target::Lost, Input::Grey)
    ->Name("Step/Lost/Grey")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Step, Lost_Bgr, Target::Lost, Input::Bgr)
    ->Name("Step/Lost/Bgr")
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return orvane::bench::runBenchmarks(argc, argv);
}
