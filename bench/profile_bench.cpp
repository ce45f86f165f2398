// One engine step in every profile, next to what it should be measured against in the same run:
// the BGR to grey conversion of the same frame and OpenCV's own correlation trackers (MOSSE and
// KCF from opencv_tracking) on the same frames and box. The ratios that matter are printed at the
// end, each with its goal.
//
//   CvtColor/<size>                     cv::cvtColor BGR -> grey alone
//   Mosse/<target>, Kcf/<target>        OpenCV's tracker update on the 640 x 480 BGR frame
//   Step/<profile>/<target>/Bgr         conversion + propose + commit, as Tracker.update runs it
//   Step/<profile>/<target>/Grey        propose + commit on a grey frame
//   Lost/<profile>/Bgr                  conversion + one lost-mode step (the sky search) at 1280 x
//   720
//
// Targets: Small (a 12 px dark ellipse) and Large (142 px) on a 640 x 480 sky, and Small720 (the
// 12 px one on 1280 x 720), each steadily tracked on a circular path; Lost runs on the empty
// 1280 x 720 sky after the track coasted into lost mode. The counter "confirmed" is the share of
// timed steps that reported the target confirmed; a steady figure is only meaningful when it is 1.
//
// --cv_threads=N (before the benchmark flags) sets OpenCV's thread count; by default OpenCV
// chooses. Add --benchmark_repetitions=3 for medians.

#include "bench_main.hpp"
#include "engine/template_tracker.hpp"
#include "orbit_scene.hpp"
#include "orvane/engine_config.hpp"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>
#include <opencv2/tracking/tracking_legacy.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using orvane::TemplateTracker;
using orvane::TrackState;

constexpr int kFrames = orvane::bench::kOrbitFrames;
// Every profile group of the table, by its own name.
const std::vector<std::string>& profiles() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const orvane::ProfileGroup& g : orvane::profileGroups()) out.push_back(g.name);
    return out;
  }();
  return names;
}

enum class Target { Small, Large, Small720 };

using Sequence = orvane::bench::OrbitSequence;
using orvane::bench::lockedEngine;
using orvane::bench::step;

const Sequence& sequence(Target target) {
  static std::optional<Sequence> cache[3];
  auto& slot = cache[static_cast<int>(target)];
  if (!slot) {
    const bool large = target == Target::Large;
    slot = orvane::bench::makeOrbitSequence(
        {.frame = target == Target::Small720 ? cv::Size(1280, 720) : cv::Size(640, 480),
         .box = large ? cv::Size(142, 96) : cv::Size(12, 9),
         .body = large ? cv::Size2f(136, 90) : cv::Size2f(10, 7),
         .radius = large ? 50.0f : 24.0f});
  }
  return *slot;
}

void BM_CvtColor(benchmark::State& state, Target target) {
  orvane::bench::convertInTurn(state, sequence(target).bgr);
}

void BM_Step(benchmark::State& state, std::string profile, Target target, bool useBgr) {
  const Sequence& s = sequence(target);
  const auto engine = lockedEngine(profile, s, useBgr, false);
  int k = 1;
  std::int64_t confirmed = 0;
  for (auto _ : state) {
    // As Tracker.update: a colour frame is converted straight into the engine's buffer.
    const cv::Mat& frame = useBgr ? s.bgr[k] : s.grey[k];
    if (step(*engine, frame, engine->greyOf(frame)) == TrackState::confirmed) ++confirmed;
    k = (k + 1) % kFrames;
  }
  state.counters["confirmed"] =
      benchmark::Counter(static_cast<double>(confirmed), benchmark::Counter::kAvgIterations);
}

void BM_Lost(benchmark::State& state, std::string profile) {
  const Sequence& s = sequence(Target::Small720);
  const auto engine = lockedEngine(profile, s, true, true);
  std::int64_t lost = 0;
  for (auto _ : state) {
    if (step(*engine, s.emptyBgr, engine->greyOf(s.emptyBgr)) == TrackState::lost) ++lost;
  }
  state.counters["lost"] =
      benchmark::Counter(static_cast<double>(lost), benchmark::Counter::kAvgIterations);
}

// OpenCV's trackers, started on the first frame and run for two turns like the engine.
template <typename Make, typename Box>
void runPeer(benchmark::State& state, Target target, Make make, Box box) {
  const Sequence& s = sequence(target);
  auto tracker = make();
  box = Box(s.lockBox);
  tracker->init(s.bgr[0], box);
  for (int i = 1; i <= 2 * kFrames; ++i) tracker->update(s.bgr[i % kFrames], box);
  int k = 1;
  std::int64_t found = 0;
  for (auto _ : state) {
    if (tracker->update(s.bgr[k], box)) ++found;
    k = (k + 1) % kFrames;
  }
  state.counters["found"] =
      benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}

void BM_Mosse(benchmark::State& state, Target target) {
  runPeer(state, target, [] { return cv::legacy::TrackerMOSSE::create(); }, cv::Rect2d());
}

void BM_Kcf(benchmark::State& state, Target target) {
  runPeer(state, target, [] { return cv::TrackerKCF::create(); }, cv::Rect());
}

const char* targetName(Target t) {
  return t == Target::Small ? "Small" : t == Target::Large ? "Large" : "Small720";
}

void registerAll() {
  auto us = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMicrosecond); };
  us(benchmark::RegisterBenchmark("CvtColor/640x480", BM_CvtColor, Target::Small));
  us(benchmark::RegisterBenchmark("CvtColor/1280x720", BM_CvtColor, Target::Small720));
  for (const Target t : {Target::Small, Target::Large}) {
    us(benchmark::RegisterBenchmark((std::string("Mosse/") + targetName(t)).c_str(), BM_Mosse, t));
    us(benchmark::RegisterBenchmark((std::string("Kcf/") + targetName(t)).c_str(), BM_Kcf, t));
  }
  for (const std::string& p : profiles()) {
    for (const Target t : {Target::Small, Target::Large, Target::Small720}) {
      for (const bool bgr : {true, false}) {
        const std::string name = "Step/" + p + "/" + targetName(t) + (bgr ? "/Bgr" : "/Grey");
        us(benchmark::RegisterBenchmark(name.c_str(), BM_Step, p, t, bgr));
      }
    }
    us(benchmark::RegisterBenchmark(("Lost/" + p + "/Bgr").c_str(), BM_Lost, p));
  }
}

std::vector<orvane::bench::Ratio> ratios() {
  std::vector<orvane::bench::Ratio> r = {
      {"Step/correlation/Small/Bgr", "Step/default/Small/Bgr", 1.5},
      {"Step/adaptive/Small/Bgr", "Step/default/Small/Bgr", 1.5},
      {"Step/correlation/Small/Bgr", "Mosse/Small"},
      {"Step/correlation/Small/Bgr", "CvtColor/640x480"},
      {"Step/correlation/Large/Bgr", "Kcf/Large", 0.5},
      {"Step/correlation/Large/Bgr", "Mosse/Large"},
      {"Step/default/Large/Bgr", "CvtColor/640x480", 6.0},
      {"Step/default/Small720/Bgr", "CvtColor/1280x720", 2.0},
  };
  // The lost mode of "sky" searches the whole frame on purpose, so it gets no goal against a step.
  for (const std::string& p : profiles()) {
    r.push_back({"Lost/" + p + "/Bgr", "Step/" + p + "/Small720/Bgr", p == "sky" ? 0.0 : 2.0});
  }
  for (const char* profile : {"fast-sky", "birds", "missile"}) {
    const std::string p(profile);
    r.push_back({"Step/" + p + "/Small/Bgr", "Step/" + p + "/Small/Grey", 1.5});
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  registerAll();
  return orvane::bench::runBenchmarks(argc, argv, ratios());
}
