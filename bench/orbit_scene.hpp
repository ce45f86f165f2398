// The scene of the engine benchmarks: a dark ellipse going once round a circle on a pale sky,
// one turn in kOrbitFrames frames, with the engine steps that track it.
#pragma once

#include "bench_sky.hpp"
#include "engine/template_tracker.hpp"
#include "orvane/engine_config.hpp"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace orvane::bench {

inline constexpr int kOrbitFrames = 32;  // one turn of the circular path
inline constexpr double kOrbitDt = 1.0 / 30.0;

// The frame, the lock box, the drawn ellipse and the radius of its path round the frame centre.
struct OrbitTarget {
  cv::Size frame;
  cv::Size box;
  cv::Size2f body;
  float radius = 0.0f;
};

struct OrbitSequence {
  std::vector<cv::Mat> bgr;
  std::vector<cv::Mat> grey;
  cv::Rect lockBox;
  cv::Mat emptyBgr;  // the sky without the target
  cv::Mat emptyGrey;
};

inline cv::Mat toGrey(const cv::Mat& bgr) {
  cv::Mat grey;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  return grey;
}

inline OrbitSequence makeOrbitSequence(const OrbitTarget& t) {
  auto orbit = [&](int i) {
    const double a = 2.0 * std::numbers::pi * double(i) / double(kOrbitFrames);
    return cv::Point2f(static_cast<float>(0.5 * t.frame.width + t.radius * std::cos(a)),
                       static_cast<float>(0.5 * t.frame.height + t.radius * std::sin(a)));
  };
  const cv::Scalar dark(60, 55, 50);
  const cv::Mat sky = paleSky(t.frame.width, t.frame.height);
  OrbitSequence s;
  for (int i = 0; i < kOrbitFrames; ++i) {
    cv::Mat bgr = sky.clone();
    const cv::Point2f c = orbit(i);
    constexpr int shift = 4;
    cv::ellipse(bgr, cv::Point(cvRound(c.x * 16), cvRound(c.y * 16)),
                cv::Size(cvRound(t.body.width * 8), cvRound(t.body.height * 8)), 0.0, 0.0, 360.0,
                dark, cv::FILLED, cv::LINE_8, shift);
    s.grey.push_back(toGrey(bgr));
    s.bgr.push_back(std::move(bgr));
  }
  const cv::Point2f c0 = orbit(0);
  s.lockBox = cv::Rect(cvRound(c0.x - 0.5f * t.box.width), cvRound(c0.y - 0.5f * t.box.height),
                       t.box.width, t.box.height);
  s.emptyBgr = sky;
  s.emptyGrey = toGrey(sky);
  return s;
}

// One Tracker.update worth of engine work.
inline TrackState step(TemplateTracker& engine, const cv::Mat& frame, const cv::Mat& grey) {
  const TemplateTrackerProposal p =
      engine.propose(frame, grey, {}, std::nullopt, kOrbitDt, TargetCount::one);
  return engine.commit(p, frame, grey).state;
}

// An engine locked on the first frame and run for two turns (steady), or coasted into lost mode:
// coasting is the one way there that does not depend on what the searches make of the sky.
inline std::unique_ptr<TemplateTracker> lockedEngine(const std::string& profile,
                                                     const OrbitSequence& s, bool useBgr,
                                                     bool lost) {
  auto engine = std::make_unique<TemplateTracker>(makeEngineConfig(profile));
  // As the Tracker binding sets it: a single target reports no anchor appearance.
  engine->setMeasureAnchorAppearance(false);
  engine->initialize(useBgr ? s.bgr[0] : s.grey[0], s.grey[0], s.lockBox);
  if (lost) {
    while (engine->track().misses < engine->config().maxMisses)
      engine->coast(s.emptyGrey, "bench", kOrbitDt);
    return engine;
  }
  for (int i = 1; i <= 2 * kOrbitFrames; ++i) {
    const int k = i % kOrbitFrames;
    step(*engine, useBgr ? s.bgr[k] : s.grey[k], s.grey[k]);
  }
  return engine;
}

// The BGR to grey conversion of the sequence's frames in turn, the yardstick of an engine step.
inline void convertInTurn(benchmark::State& state, const std::vector<cv::Mat>& bgr) {
  cv::Mat grey;
  std::size_t k = 0;
  for (auto _ : state) {
    cv::cvtColor(bgr[k], grey, cv::COLOR_BGR2GRAY);
    benchmark::DoNotOptimize(grey.data);
    k = (k + 1) % bgr.size();
  }
}

}  // namespace orvane::bench
