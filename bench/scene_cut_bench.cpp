// The scene-cut test of the "sky" profile (fraction 0.45, pan reach 32 px, pan share 0.3) on two
// 1280 x 720 grey frames, for the three ways it ends:
//
//   SceneCut/Still   the same sky with fresh sensor noise and a target moved: the first grid
//                    comparison settles it (every frame of steady tracking, once per target)
//   SceneCut/Pan     a cloudy view panned by (21, -7) px: the coarse match finds the shift
//   SceneCut/Cut     two unrelated cloudy views: every shift is tried and none explains it
//
// --cv_threads=N (before the benchmark flags) sets OpenCV's thread count; by default OpenCV
// chooses.

#include "bench_main.hpp"
#include "bench_sky.hpp"
#include "measure/projection_pan.hpp"
#include "measure/scene_cut.hpp"
#include "orvane/engine_config.hpp"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

cv::Mat greyOf(const cv::Mat& bgr) {
  cv::Mat grey;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  return grey;
}

// Soft clouds of fixed seed `seed`, 20 grey levels of standard deviation round 160, over a sky
// one and a half times the frame so that a panned crop stays inside it.
cv::Mat cloudyView(unsigned seed) {
  return orvane::bench::softClouds(cv::Size(kWidth * 3 / 2, kHeight * 3 / 2), seed, 160.0);
}

struct Pair {
  cv::Mat previous;
  cv::Mat grey;
};

Pair stillPair() {
  cv::Mat a = orvane::bench::paleSky(kWidth, kHeight);
  cv::Mat b = a.clone();
  cv::Mat noise(b.size(), CV_8UC3);
  cv::theRNG().state = 777;
  cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(4));
  b += noise;
  cv::ellipse(a, cv::Point(600, 300), cv::Size(6, 4), 0.0, 0.0, 360.0, cv::Scalar(60, 55, 50),
              cv::FILLED);
  cv::ellipse(b, cv::Point(608, 303), cv::Size(6, 4), 0.0, 0.0, 360.0, cv::Scalar(60, 55, 50),
              cv::FILLED);
  return {greyOf(a), greyOf(b)};
}

Pair panPair() {
  const cv::Mat view = cloudyView(31);
  const cv::Rect first(100, 100, kWidth, kHeight);
  // The camera turned: what was at x is now at x + 21, what was at y at y - 7.
  const cv::Rect second = first - cv::Point(21, -7);
  return {view(first).clone(), view(second).clone()};
}

Pair cutPair() {
  const cv::Rect crop(0, 0, kWidth, kHeight);
  return {cloudyView(31)(crop).clone(), cloudyView(97)(crop).clone()};
}

void BM_SceneCut(benchmark::State& state, Pair (*make)(), bool cut) {
  const Pair pair = make();
  const orvane::EngineConfig config = orvane::makeEngineConfig("sky");
  orvane::ScenePanScratch scratch;
  const auto test = [&] {
    return orvane::isSceneCut(pair.previous, pair.grey, config.sceneCutFraction,
                              config.sceneCutPanReach, config.sceneCutPanShare, scratch);
  };
  // A timing of the wrong path would mislead: a still pair must be settled by the first
  // comparison, the others must need the pan search.
  const bool changed = orvane::isSceneCut(pair.previous, pair.grey, config.sceneCutFraction);
  if (test() != cut || changed == (make == stillPair)) {
    state.SkipWithError("the pair does not take the path it is meant to");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(test());
}

BENCHMARK_CAPTURE(BM_SceneCut, Still, stillPair, false)
    ->Name("SceneCut/Still")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SceneCut, Pan, panPair, false)
    ->Name("SceneCut/Pan")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SceneCut, Cut, cutPair, true)
    ->Name("SceneCut/Cut")
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return orvane::bench::runBenchmarks(argc, argv);
}
