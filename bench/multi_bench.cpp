// One multi-target update (grey conversion + updateAll, as MultiTracker.update runs it) with 1, 4
// and 16 targets on 1280 x 720 BGR frames, next to the BGR to grey conversion of the same frame,
// so every figure reads as a multiple of the conversion.
//
//   CvtColor          cv::cvtColor BGR -> grey alone
//   Update/<n>        conversion + updateAll with n targets, each steadily tracked ("default")
//   UpdateAll/<n>     updateAll alone, on a grey image made beforehand
//   UpdateSky/<n>     Update/<n> with the "sky" profile
//   TouchingSky/<n>   conversion + updateAll with "sky" on n targets flying in touching pairs,
//                     each measured in a view of the frame with its partner hidden
//   PanningSky/<n>    UpdateSky/<n> over soft clouds that the camera pans across (up to 5 px a
//                     frame): every frame changes enough to be tested as a possible cut
//
// Targets are 16 x 12 dark birds on a 4 x 4 grid, each on its own small circular path, far enough
// apart that they never interact: the figure is the coordination overhead plus n engine steps.
// In the touching pairs each grid bird has a partner 13 px to its right and 4 px below, on the
// same path: their blobs meet.
// The counter "confirmed" is the share of targets reported confirmed over the timed updates; a
// figure is only meaningful when it is 1.
//
// --cv_threads=N (before the benchmark flags) sets OpenCV's thread count; by default OpenCV
// chooses.

#include "bench_main.hpp"
#include "bench_sky.hpp"
#include "multi/multi_target.hpp"
#include "orbit_scene.hpp"
#include "orvane/engine_config.hpp"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFrames = 32;  // one turn of every circular path
constexpr double kDt = 1.0 / 30.0;
constexpr int kMaxTargets = 16;
constexpr float kRadius = 24.0f;
const cv::Size kBox(16, 12);

struct Sequence {
  std::vector<cv::Mat> bgr;
  std::vector<cv::Mat> grey;
  std::vector<cv::Rect> lockBoxes;  // one per bird, in grid order (a pair's partner after it)
};

// Where a touching pair's partner flies, from its grid bird.
const cv::Point2f kPartner(13.0f, 4.0f);

// A pale blue sky, brighter towards the top, with a little fixed-seed sensor noise.
cv::Mat makeSky() {
  return orvane::bench::paleSky(kWidth, kHeight);
}

// Grid position j, on its path at frame i; neighbouring paths start a quarter turn apart.
cv::Point2f position(int j, int i) {
  const cv::Point2f base(160.0f + 320.0f * float(j % 4), 90.0f + 180.0f * float(j / 4));
  const double a = 2.0 * std::numbers::pi * (double(i) / double(kFrames) + 0.25 * double(j));
  return {base.x + kRadius * static_cast<float>(std::cos(a)),
          base.y + kRadius * static_cast<float>(std::sin(a))};
}

// Soft clouds, 20 grey levels of standard deviation round 170, larger than the frame by twice
// kPan on each axis.
constexpr int kPan = 24;
cv::Mat cloudySky() {
  const cv::Mat grey =
      orvane::bench::softClouds(cv::Size(kWidth + 2 * kPan, kHeight + 2 * kPan), 31, 170.0);
  cv::Mat bgr;
  cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
  return bgr;
}

// The view of frame i over the cloudy sky: the camera swings round a circle of kPan px once in
// kFrames frames.
cv::Mat pannedView(const cv::Mat& clouds, int i) {
  const double a = 2.0 * std::numbers::pi * double(i) / double(kFrames);
  const cv::Point offset(kPan + cvRound(kPan * std::cos(a)), kPan + cvRound(kPan * std::sin(a)));
  return clouds(cv::Rect(offset, cv::Size(kWidth, kHeight))).clone();
}

// The birds of every frame, one per grid position, or a touching pair at each of the first
// kMaxTargets / 2 grid positions; over panned clouds with `panning`.
Sequence makeSequence(bool pairs, bool panning = false) {
  const cv::Mat sky = makeSky();
  const cv::Mat clouds = panning ? cloudySky() : cv::Mat();
  const cv::Scalar dark(60, 55, 50);
  const int places = pairs ? kMaxTargets / 2 : kMaxTargets;
  const auto birds = [&](int i) {
    std::vector<cv::Point2f> out;
    for (int j = 0; j < places; ++j) {
      out.push_back(position(j, i));
      if (pairs) out.push_back(position(j, i) + kPartner);
    }
    return out;
  };
  Sequence s;
  for (int i = 0; i < kFrames; ++i) {
    cv::Mat bgr = panning ? pannedView(clouds, i) : sky.clone();
    for (const cv::Point2f c : birds(i)) {
      constexpr int shift = 4;
      cv::ellipse(bgr, cv::Point(cvRound(c.x * 16), cvRound(c.y * 16)), cv::Size(6 * 16, 4 * 16),
                  0.0, 0.0, 360.0, dark, cv::FILLED, cv::LINE_8, shift);
    }
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    s.grey.push_back(grey);
    s.bgr.push_back(std::move(bgr));
  }
  for (const cv::Point2f c : birds(0)) {
    s.lockBoxes.emplace_back(cvRound(c.x - 0.5f * kBox.width), cvRound(c.y - 0.5f * kBox.height),
                             kBox.width, kBox.height);
  }
  return s;
}

const Sequence& sequence() {
  static const Sequence s = makeSequence(false);
  return s;
}

const Sequence& touchingPairs() {
  static const Sequence s = makeSequence(true);
  return s;
}

const Sequence& panning() {
  static const Sequence s = makeSequence(false, true);
  return s;
}

// A tracker locked on the first n targets and run for two turns, so that it is steady.
orvane::MultiTargetState lockedTracker(const Sequence& s, int n, const char* profile) {
  orvane::MultiTargetState t;
  t.config = orvane::makeEngineConfig(profile);
  const std::vector<cv::Rect> boxes(s.lockBoxes.begin(), s.lockBoxes.begin() + n);
  orvane::lockTargets(t, s.bgr[0], s.grey[0], boxes);
  for (int i = 1; i <= 2 * kFrames; ++i) {
    const int k = i % kFrames;
    orvane::updateAll(t, s.bgr[k], s.grey[k], kDt);
  }
  return t;
}

void BM_CvtColor(benchmark::State& state) {
  orvane::bench::convertInTurn(state, sequence().bgr);
}

void BM_Update(benchmark::State& state, bool convert, const char* profile, bool pairs,
               bool panned = false) {
  const Sequence& s = panned ? panning() : pairs ? touchingPairs() : sequence();
  const int n = static_cast<int>(state.range(0));
  orvane::MultiTargetState t = lockedTracker(s, n, profile);
  int k = 1;
  std::int64_t confirmed = 0;
  for (auto _ : state) {
    // As MultiTracker.update: the colour frame is converted straight into the shared buffer.
    const cv::Mat& grey = convert ? orvane::greyOf(t, s.bgr[k]) : s.grey[k];
    const std::vector<orvane::TargetResult> results = orvane::updateAll(t, s.bgr[k], grey, kDt);
    for (const orvane::TargetResult& r : results) {
      if (r.estimate.state == orvane::TrackState::confirmed) ++confirmed;
    }
    k = (k + 1) % kFrames;
  }
  state.counters["confirmed"] =
      benchmark::Counter(static_cast<double>(confirmed) / n, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_CvtColor)->Name("CvtColor")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Update, Update, true, "default", false)
    ->Name("Update")
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Update, UpdateAll, false, "default", false)
    ->Name("UpdateAll")
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Update, UpdateSky, true, "sky", false)
    ->Name("UpdateSky")
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Update, TouchingSky, true, "sky", true)
    ->Name("TouchingSky")
    ->Arg(2)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Update, PanningSky, true, "sky", false, true)
    ->Name("PanningSky")
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return orvane::bench::runBenchmarks(argc, argv);
}
