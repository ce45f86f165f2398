// The head-up display of one target drawn onto a BGR canvas, at the two sizes of recorded
// footage, next to a copy of the same frame (what `annotate` adds before drawing).
//
//   CopyFrame/<h>     cv::Mat::copyTo of an h-row frame (1280 x 720, 640 x 512)
//   Tracked/<h>       drawHud of a confirmed target: box, ticks, crosshair ticks, both labels
//   Lost/<h>          drawHud of a lost target: dashed box and its label
//   Lock/<h>          drawLockHud of one lock box
//   Apart/<h>         drawHuds of three tracked targets far from each other
//   Crowded/<h>       drawHuds of three tracked targets a few pixels apart and a duplicate on one
//                     of them: labels moved apart, leaders, labels kept clear of other strokes
//
// The target walks over the frame from iteration to iteration, so labels are placed at every
// edge in turn. Goal: Tracked/720 well under 1 ms (it is the cost --out adds per target).

#include "bench_main.hpp"
#include "orvane/hud.hpp"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <vector>

namespace {

cv::Size sizeOf(int rows) {
  return rows == 720 ? cv::Size(1280, 720) : cv::Size(640, 512);
}

cv::Mat frameOf(int rows) {
  cv::Mat frame(sizeOf(rows), CV_8UC3);
  cv::randu(frame, cv::Scalar::all(90), cv::Scalar::all(230));
  return frame;
}

orvane::TrackResult resultAt(int step, cv::Size size, bool lost) {
  orvane::TrackResult r;
  r.lost = lost;
  r.state = lost ? orvane::TrackState::lost : orvane::TrackState::confirmed;
  r.box = {static_cast<float>((step * 37) % size.width) - 12.0f,
           static_cast<float>((step * 23) % size.height) - 10.0f, 24.5f, 20.25f};
  r.speed = 123.4f;
  r.id = 2;
  return r;
}

void BM_CopyFrame(benchmark::State& state) {
  const cv::Mat frame = frameOf(static_cast<int>(state.range(0)));
  cv::Mat canvas = frame.clone();
  for (auto _ : state) {
    frame.copyTo(canvas);
    benchmark::DoNotOptimize(canvas.data);
  }
}

void BM_Draw(benchmark::State& state, int look) {
  cv::Mat canvas = frameOf(static_cast<int>(state.range(0)));
  int step = 0;
  for (auto _ : state) {
    const orvane::TrackResult r = resultAt(step++, canvas.size(), look == 1);
    if (look == 2) {
      orvane::drawLockHud(canvas, r.box, r.id);
    } else {
      orvane::drawHud(canvas, r);
    }
    benchmark::DoNotOptimize(canvas.data);
  }
}

// Three targets round the walking one, `spacing` pixels apart, and for a crowd a duplicate on the
// first.
std::vector<orvane::TrackResult> sceneAt(int step, cv::Size size, int spacing, bool duplicate) {
  std::vector<orvane::TrackResult> results;
  for (int i = 0; i < 3; ++i) {
    orvane::TrackResult r = resultAt(step, size, false);
    r.box.x += static_cast<float>(i * spacing);
    r.box.y += static_cast<float>((i % 2) * spacing / 4);
    r.id = i + 1;
    results.push_back(r);
  }
  if (duplicate) {
    orvane::TrackResult d = results[0];
    d.id = 4;
    d.box.x -= 3.0f;
    d.suppressed = true;
    d.suppressedById = 1;
    results.push_back(d);
  }
  return results;
}

void BM_Scene(benchmark::State& state, bool crowded) {
  cv::Mat canvas = frameOf(static_cast<int>(state.range(0)));
  int step = 0;
  for (auto _ : state) {
    const std::vector<orvane::TrackResult> results =
        sceneAt(step++, canvas.size(), crowded ? 18 : canvas.cols / 3, crowded);
    orvane::drawHuds(canvas, results);
    benchmark::DoNotOptimize(canvas.data);
  }
}

BENCHMARK(BM_CopyFrame)->Name("CopyFrame")->Arg(720)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Draw, Tracked, 0)
    ->Name("Tracked")
    ->Arg(720)
    ->Arg(512)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Draw, Lost, 1)
    ->Name("Lost")
    ->Arg(720)
    ->Arg(512)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Draw, Lock, 2)
    ->Name("Lock")
    ->Arg(720)
    ->Arg(512)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(BM_Scene, Apart, false)
    ->Name("Apart")
    ->Arg(720)
    ->Arg(512)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Scene, Crowded, true)
    ->Name("Crowded")
    ->Arg(720)
    ->Arg(512)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return orvane::bench::runBenchmarks(argc, argv);
}
