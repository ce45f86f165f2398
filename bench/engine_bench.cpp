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
#include "bench_sky.hpp"
#include "orvane/engine_config.hpp"
#include "orvane/template_tracker.hpp"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace {

using orvane::TemplateTracker;
using orvane::TrackState;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFrames = 32;  // one turn of the circular path
constexpr double kDt = 1.0 / 30.0;

enum class Target { Small, Large, Lost };

struct Sequence {
  std::vector<cv::Mat> bgr;
  std::vector<cv::Mat> grey;
  cv::Rect lockBox;
  cv::Mat emptyBgr;  // the sky without the target
  cv::Mat emptyGrey;
};

// A pale blue sky, brighter towards the top, with a little fixed-seed sensor noise.
cv::Mat makeSky() {
  return orvane::bench::paleSky(kWidth, kHeight);
}

cv::Mat toGrey(const cv::Mat& bgr) {
  cv::Mat grey;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  return grey;
}

cv::Point2f orbit(int i, float radius) {
  const double a = 2.0 * std::numbers::pi * double(i) / double(kFrames);
  return {static_cast<float>(640.0 + radius * std::cos(a)),
          static_cast<float>(360.0 + radius * std::sin(a))};
}

Sequence makeSequence(Target target) {
  const bool large = target == Target::Large;
  const cv::Size box = large ? cv::Size(120, 80) : cv::Size(16, 12);
  const cv::Size2f body = large ? cv::Size2f(108, 70) : cv::Size2f(12, 8);
  const float radius = large ? 60.0f : 24.0f;
  const cv::Scalar dark(60, 55, 50);

  const cv::Mat sky = makeSky();
  Sequence s;
  for (int i = 0; i < kFrames; ++i) {
    cv::Mat bgr = sky.clone();
    const cv::Point2f c = orbit(i, radius);
    constexpr int shift = 4;
    cv::ellipse(bgr, cv::Point(cvRound(c.x * 16), cvRound(c.y * 16)),
                cv::Size(cvRound(body.width * 8), cvRound(body.height * 8)), 0.0, 0.0, 360.0, dark,
                cv::FILLED, cv::LINE_8, shift);
    s.grey.push_back(toGrey(bgr));
    s.bgr.push_back(std::move(bgr));
  }
  const cv::Point2f c0 = orbit(0, radius);
  s.lockBox = cv::Rect(cvRound(c0.x - 0.5f * box.width), cvRound(c0.y - 0.5f * box.height),
                       box.width, box.height);
  s.emptyBgr = sky;
  s.emptyGrey = toGrey(sky);
  return s;
}

const Sequence& sequence(Target target) {
  static std::optional<Sequence> cache[3];
  auto& slot = cache[static_cast<int>(target)];
  if (!slot) slot = makeSequence(target);
  return *slot;
}

// One Tracker.update worth of engine work.
TrackState step(TemplateTracker& engine, const cv::Mat& frame, const cv::Mat& grey) {
  const orvane::TemplateTrackerProposal p =
      engine.propose(frame, grey, {}, std::nullopt, kDt, orvane::TargetCount::one);
  return engine.commit(p, frame, grey).state;
}

// An engine locked on the first frame, past its first frames (steady), or driven into lost mode.
std::unique_ptr<TemplateTracker> lockedEngine(const Sequence& s, Target target, bool useBgr) {
  auto engine = std::make_unique<TemplateTracker>(orvane::makeEngineConfig("default"));
  // As the Tracker binding sets it: a single target reports no anchor appearance.
  engine->setMeasureAnchorAppearance(false);
  const cv::Mat& frame0 = useBgr ? s.bgr[0] : s.grey[0];
  engine->initialize(frame0, s.grey[0], s.lockBox);
  if (target == Target::Lost) {
    // Coasting is the one way there that does not depend on what the searches make of the sky.
    while (engine->track().misses < engine->config().maxMisses)
      engine->coast(s.emptyGrey, "bench", kDt);
  } else {
    for (int i = 1; i <= 2 * kFrames; ++i) {
      const int k = i % kFrames;
      step(*engine, useBgr ? s.bgr[k] : s.grey[k], s.grey[k]);
    }
  }
  return engine;
}

void BM_CvtColor(benchmark::State& state) {
  const Sequence& s = sequence(Target::Small);
  cv::Mat grey;
  int k = 0;
  for (auto _ : state) {
    cv::cvtColor(s.bgr[k], grey, cv::COLOR_BGR2GRAY);
    benchmark::DoNotOptimize(grey.data);
    k = (k + 1) % kFrames;
  }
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
