// Tracker.update on real thermal clips, read from the data folder at run time: the clips whose
// warm, noisy sky once made every frame cost forty times the usual one, next to a clip of the
// usual cost. A case steps through the clip's first kStretch frames after the lock, as
// Tracker.update runs them (dt = 1/30); at the end of the stretch the tracker is locked again
// outside the timing.
//
//   Clip/<clip>/<profile>    one update, in the profile, on a frame of the clip
//
// The clips are looked for in $ORVANE_DATA/sky-extra (by default the shared data folder next to
// the repository); a clip that is not there is left out with a note, and the ratios that need it
// are not printed.
//
// --cv_threads=N (before the benchmark flags) sets OpenCV's thread count; by default OpenCV
// chooses.

#include "bench_main.hpp"
#include "orvane/tracker.hpp"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kStretch = 120;  // frames after the lock, four seconds of the clip
constexpr double kDt = 1.0 / 30.0;

// The worst clips of the thermal set, and one whose cost is the set's median.
const char* const kWorstClips[] = {"IR_AIRPLANE_002", "IR_AIRPLANE_048", "IR_AIRPLANE_047"};
const char* const kMedianClip = "IR_DRONE_010";
const char* const kProfiles[] = {"sky", "default"};

struct Clip {
  std::vector<cv::Mat> frames;  // the lock frame, then the stretch
  cv::Rect lockBox;
};

std::filesystem::path dataFolder() {
  if (const char* env = std::getenv("ORVANE_DATA")) return env;
  return ORVANE_DEFAULT_DATA;
}

// The first labelled box of groundtruth.txt (x,y,w,h per decoded frame, nan where unlabelled)
// and its frame index.
std::optional<std::pair<int, cv::Rect>> firstLabel(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  for (int index = 0; std::getline(in, line); ++index) {
    std::stringstream fields(line);
    double v[4];
    char comma = 0;
    fields >> v[0] >> comma >> v[1] >> comma >> v[2] >> comma >> v[3];
    if (!fields || !std::isfinite(v[0]) || !(v[2] > 0.0) || !(v[3] > 0.0)) continue;
    return std::pair{
        index, cv::Rect(static_cast<int>(std::lround(v[0])), static_cast<int>(std::lround(v[1])),
                        static_cast<int>(std::lround(v[2])), static_cast<int>(std::lround(v[3])))};
  }
  return std::nullopt;
}

std::optional<Clip> readClip(const std::string& name) {
  const std::filesystem::path folder = dataFolder() / "sky-extra" / name;
  const auto label = firstLabel(folder / "groundtruth.txt");
  if (!label) return std::nullopt;
  cv::VideoCapture capture((folder / "source.mp4").string());
  if (!capture.isOpened()) return std::nullopt;
  Clip clip;
  clip.lockBox = label->second;
  cv::Mat frame;
  for (int index = 0; capture.read(frame); ++index) {
    if (index < label->first) continue;
    clip.frames.push_back(frame.clone());
    if (static_cast<int>(clip.frames.size()) > kStretch) break;
  }
  if (clip.frames.size() < 2) return std::nullopt;
  return clip;
}

void BM_Clip(benchmark::State& state, const Clip* clip, std::string profile) {
  std::optional<orvane::Tracker> tracker;
  std::size_t k = 0;
  auto relock = [&] {
    tracker.emplace(profile);
    tracker->lock(clip->frames[0], clip->lockBox);
    k = 1;
  };
  relock();
  for (auto _ : state) {
    if (k == clip->frames.size()) {
      state.PauseTiming();
      relock();
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(tracker->update(clip->frames[k++], kDt));
  }
}

std::vector<orvane::bench::Ratio> registerAll() {
  static std::map<std::string, Clip> clips;
  std::vector<std::string> names(std::begin(kWorstClips), std::end(kWorstClips));
  names.emplace_back(kMedianClip);
  for (const std::string& name : names) {
    std::optional<Clip> clip = readClip(name);
    if (!clip) {
      std::printf("clip %s not found under %s: its cases are left out\n", name.c_str(),
                  (dataFolder() / "sky-extra").c_str());
      continue;
    }
    clips.emplace(name, std::move(*clip));
  }
  for (const auto& [name, clip] : clips) {
    for (const char* profile : kProfiles) {
      const std::string caseName = "Clip/" + name + "/" + profile;
      benchmark::RegisterBenchmark(caseName.c_str(), BM_Clip, &clip, std::string(profile))
          ->Unit(benchmark::kMicrosecond);
    }
  }
  std::vector<orvane::bench::Ratio> ratios;
  for (const char* worst : kWorstClips) {
    for (const char* profile : kProfiles) {
      const std::string p(profile);
      ratios.push_back({"Clip/" + std::string(worst) + "/" + p,
                        "Clip/" + std::string(kMedianClip) + "/" + p, 3.0});
    }
  }
  return ratios;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<orvane::bench::Ratio> ratios = registerAll();
  return orvane::bench::runBenchmarks(argc, argv, ratios);
}
