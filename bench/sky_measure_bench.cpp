// The sky measurements one at a time on a 1280 x 720 noisy sky with one dark target, so that a
// slow method shows apart from the ladder that calls it.
//
//   Foreground/Grey       measureForeground, polarity -1, 16 x 12 target
//   Foreground/Bgr        measureForeground, polarity 0 on the colour frame (either-sign colour)
//   Contrast/Window       measureContrast round the target, pad 40, polarity -1
//   Contrast/FullFrame    measureContrast over the whole frame (the reacquisition case)
//   Boundary              measureBoundary of a 120 x 80 target, window grown by 40
//   Appearance/Bgr        appearanceScore with grey and colour templates
//   Appearance/Resized    the same on a box two pixels wider and higher than the templates, so
//                         that both patches are resampled first
//   WindowBlur/<side>     the contrast measurement's box filter of a 136 x 132 search window
//                         (a 16 x 12 target with the least search margin) of the grey frame
//
// Every method keeps its scratch images in the engine, so after the first call the timed calls
// allocate no images.
//
// --cv_threads=N (before the benchmark flags) sets OpenCV's thread count; by default OpenCV
// chooses.

#include "bench_main.hpp"
#include "engine/engine_state.hpp"
#include "engine/measure_input_of.hpp"
#include "measure/contrast.hpp"
#include "measure/foreground.hpp"
#include "measure/window_blur.hpp"
#include "orvane/engine_config.hpp"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>

namespace {

using orvane::EngineState;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr double kDt = 1.0 / 30.0;

struct Scene {
  cv::Mat bgr;
  cv::Mat grey;
  cv::Rect box;
};

// A pale sky, brighter towards the top, with fixed-seed noise, and one dark ellipse of `body`
// inside a box of `target`.
Scene makeScene(cv::Size target, cv::Size body) {
  Scene s;
  s.bgr.create(kHeight, kWidth, CV_8UC3);
  for (int r = 0; r < kHeight; ++r) {
    const double t = double(r) / double(kHeight - 1);
    s.bgr.row(r).setTo(cv::Scalar(230 - 30 * t, 200 - 25 * t, 170 - 30 * t));
  }
  cv::Mat noise(s.bgr.size(), CV_16SC3);
  cv::theRNG().state = 4242;
  cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(3));
  cv::Mat wide;
  s.bgr.convertTo(wide, CV_16SC3);
  wide += noise;
  wide.convertTo(s.bgr, CV_8UC3);
  const cv::Point center(700, 380);
  cv::ellipse(s.bgr, center, cv::Size(body.width / 2, body.height / 2), 0.0, 0.0, 360.0,
              cv::Scalar(60, 55, 50), cv::FILLED, cv::LINE_8);
  cv::cvtColor(s.bgr, s.grey, cv::COLOR_BGR2GRAY);
  s.box = cv::Rect(center.x - target.width / 2, center.y - target.height / 2, target.width,
                   target.height);
  return s;
}

// An engine that knows the target as initialization would leave it: box, centre, polarity and
// templates cut from the scene.
std::unique_ptr<EngineState> engineFor(const Scene& s, int polarity) {
  auto engine = std::make_unique<EngineState>(orvane::makeEngineConfig("default"));
  engine->track.box = s.box;
  engine->track.center = cv::Point2f(s.box.x + 0.5f * s.box.width, s.box.y + 0.5f * s.box.height);
  engine->lock.polarity = polarity;
  engine->models.templ = s.grey(s.box).clone();
  engine->models.colorTemplate = s.bgr(s.box).clone();
  cv::cvtColor(engine->models.colorTemplate, engine->models.colorTemplateLab, cv::COLOR_BGR2Lab);
  cv::split(engine->models.colorTemplateLab, engine->models.colorTemplatePlanes);
  return engine;
}

const Scene& smallScene() {
  static const Scene s = makeScene({16, 12}, {12, 8});
  return s;
}

const Scene& largeScene() {
  static const Scene s = makeScene({120, 80}, {108, 70});
  return s;
}

// Fails the benchmark when the method stops finding the target, so a timing never describes a
// path that gives up early.
template <typename Measure>
void run(benchmark::State& state, Measure measure) {
  if (!measure()) {
    state.SkipWithError("target not found");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(measure());
}

void BM_ForegroundGrey(benchmark::State& state) {
  const Scene& s = smallScene();
  auto engine = engineFor(s, -1);
  const cv::Rect reference(s.box.x - 4, s.box.y - 4, s.box.width + 8, s.box.height + 8);
  run(state, [&] {
    return orvane::measureForeground(orvane::measureInputOf(*engine), s.grey, s.grey, reference,
                                     engine->track.center);
  });
}
BENCHMARK(BM_ForegroundGrey)->Name("Foreground/Grey");

void BM_ForegroundBgr(benchmark::State& state) {
  const Scene& s = smallScene();
  auto engine = engineFor(s, 0);
  const cv::Rect reference(s.box.x - 4, s.box.y - 4, s.box.width + 8, s.box.height + 8);
  run(state, [&] {
    return orvane::measureForeground(orvane::measureInputOf(*engine), s.bgr, s.grey, reference,
                                     engine->track.center);
  });
}
BENCHMARK(BM_ForegroundBgr)->Name("Foreground/Bgr");

void BM_ContrastWindow(benchmark::State& state) {
  const Scene& s = smallScene();
  auto engine = engineFor(s, -1);
  run(state, [&] {
    return orvane::measureContrast(orvane::measureInputOf(*engine), s.bgr, s.grey, s.box, 40, kDt,
                                   {-1, orvane::SpeedGate::on, orvane::SearchArea::window});
  });
}
BENCHMARK(BM_ContrastWindow)->Name("Contrast/Window");

void BM_ContrastFullFrame(benchmark::State& state) {
  const Scene& s = smallScene();
  auto engine = engineFor(s, -1);
  run(state, [&] {
    return orvane::measureContrast(orvane::measureInputOf(*engine), s.bgr, s.grey, s.box, 40, kDt,
                                   {-1, orvane::SpeedGate::off, orvane::SearchArea::wholeFrame});
  });
}
BENCHMARK(BM_ContrastFullFrame)->Name("Contrast/FullFrame")->Unit(benchmark::kMillisecond);

void BM_Boundary(benchmark::State& state) {
  const Scene& s = largeScene();
  auto engine = engineFor(s, -1);
  const cv::Rect window(s.box.x - 40, s.box.y - 40, s.box.width + 80, s.box.height + 80);
  run(state, [&] {
    return orvane::measureBoundary(orvane::measureInputOf(*engine), s.bgr, s.grey, window,
                                   s.box.size(), 40.0, kDt, engine->track.center,
                                   orvane::SpeedGate::on);
  });
}
BENCHMARK(BM_Boundary)->Name("Boundary");

void BM_AppearanceBgr(benchmark::State& state) {
  const Scene& s = smallScene();
  auto engine = engineFor(s, -1);
  const cv::Rect box(s.box.x + 1, s.box.y, s.box.width, s.box.height);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        orvane::appearanceScore(orvane::measureInputOf(*engine), s.bgr, s.grey, box));
  }
}
BENCHMARK(BM_AppearanceBgr)->Name("Appearance/Bgr");

void BM_AppearanceResized(benchmark::State& state) {
  const Scene& s = smallScene();
  auto engine = engineFor(s, -1);
  const cv::Rect box(s.box.x - 1, s.box.y - 1, s.box.width + 2, s.box.height + 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        orvane::appearanceScore(orvane::measureInputOf(*engine), s.bgr, s.grey, box));
  }
}
BENCHMARK(BM_AppearanceResized)->Name("Appearance/Resized");

void BM_WindowBlur(benchmark::State& state) {
  const Scene& s = smallScene();
  const cv::Rect window(s.box.x - 60, s.box.y - 60, s.box.width + 120, s.box.height + 120);
  const int side = static_cast<int>(state.range(0));
  orvane::BoxBlurScratch scratch;
  cv::Mat out;
  for (auto _ : state) {
    orvane::windowBlur(s.grey, window, side, out, scratch);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_WindowBlur)->Name("WindowBlur")->Arg(15)->Arg(17)->Arg(31);

}  // namespace

int main(int argc, char** argv) {
  return orvane::bench::runBenchmarks(argc, argv);
}
