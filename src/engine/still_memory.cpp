#include "engine/still_memory.hpp"

#include "engine/engine_state.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace orvane {
namespace {

// The share of the target's contrast a place must change by for the target to have come to it.
constexpr double kArrivalShare = 0.5;
// An object must stand out of its patch by this many times the sky's pixel noise at the lock to
// be judged.
constexpr double kObjectNoise = 2.0;
// The patch's change noise: this many times the median change of its 3 x 3 means, plus half a
// grey level of rounding; an object must stand out by `kObjectOverNoise` times that.
constexpr double kNoiseScale = 3.0;
constexpr double kQuantum = 0.5;
constexpr double kObjectOverNoise = 4.0;

// Keeps the engine's own copy of the frame just committed (or locked on) by reference: nothing
// writes to a frame buffer another holder still shares (see keepFrame and greyOf), and the targets
// of one multi-target tracker all hold the one buffer their frame was handed over in, where each
// used to keep a copy of the whole frame.
void keepShared(StillMemory::Frame& f, const cv::Mat& kept, cv::Point2f center) {
  f.grey = kept;
  f.trackCenter = center;
  f.valid = true;
}

cv::Size patchSize(const EngineState& engine) {
  return engine.models.anchorTemplate.empty() ? engine.lock.initialSize
                                              : engine.models.anchorTemplate.size();
}

// Block sums of nine round (x, y) of a row-major patch `width` wide.
template <typename T>
long blockSum(const T* p, int width, int x, int y) {
  long s = 0;
  for (int dy = -1; dy <= 1; ++dy) {
    const T* row = p + static_cast<std::ptrdiff_t>((y + dy) * width + x);
    s += static_cast<long>(row[-1]) + static_cast<long>(row[0]) + static_cast<long>(row[1]);
  }
  return s;
}

// Whether patch `r` of `grey` shows an object that `f` already showed: something stands out of
// the patch's median by `minContrast` and by four times the patch's own change noise, and no 3 x 3
// mean of the difference (less the patch's mean difference, a change of exposure) moved by more
// than half of how far it stands out now, beyond that noise. An object that came since changed its
// place by about its whole contrast.
bool unchangedIn(StillMemory& memory, const StillMemory::Frame& f, const cv::Mat& grey,
                 const cv::Rect& r, double minContrast) {
  std::vector<int>& d = memory.difference;
  std::vector<int>& now = memory.pixels;
  const auto n = static_cast<std::size_t>(r.area());
  d.resize(n);
  now.resize(n);
  long sum = 0;
  for (int y = 0; y < r.height; ++y) {
    const unsigned char* a = grey.ptr<unsigned char>(r.y + y) + r.x;
    const unsigned char* b = f.grey.ptr<unsigned char>(r.y + y) + r.x;
    for (int x = 0; x < r.width; ++x) {
      const int v = static_cast<int>(a[x]) - static_cast<int>(b[x]);
      const auto i = static_cast<std::size_t>(y * r.width + x);
      d[i] = v;
      now[i] = a[x];
      sum += v;
    }
  }
  const double meanDifference = static_cast<double>(sum) / static_cast<double>(n);
  std::vector<int>& sorted = memory.sorted;
  sorted.assign(now.begin(), now.end());
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(n / 2),
                   sorted.end());
  const double median = sorted[n / 2];
  std::vector<double>& stand = memory.stand;
  std::vector<double>& change = memory.change;
  stand.clear();
  change.clear();
  for (int y = 1; y + 1 < r.height; ++y) {
    for (int x = 1; x + 1 < r.width; ++x) {
      stand.push_back(
          std::abs(static_cast<double>(blockSum(now.data(), r.width, x, y)) / 9.0 - median));
      change.push_back(
          std::abs(static_cast<double>(blockSum(d.data(), r.width, x, y)) / 9.0 - meanDifference));
    }
  }
  if (stand.empty()) return false;
  std::vector<double>& ordered = memory.ordered;
  ordered.assign(change.begin(), change.end());
  const auto mid = ordered.begin() + static_cast<std::ptrdiff_t>(ordered.size() / 2);
  std::nth_element(ordered.begin(), mid, ordered.end());
  const double noise = kNoiseScale * *mid + kQuantum;
  const double contrast = *std::max_element(stand.begin(), stand.end());
  if (contrast < std::max(minContrast, kObjectOverNoise * noise)) return false;
  for (std::size_t i = 0; i < stand.size(); ++i) {
    if (stand[i] >= noise && change[i] > kArrivalShare * stand[i] + noise) return false;
  }
  return true;
}

}  // namespace

void startStillMemory(EngineState& engine) {
  StillMemory& m = engine.stillMemory;
  m.older = StillMemory::Frame{};
  m.newer = StillMemory::Frame{};
  m.sinceNewer = 0;
  if (engine.config.stillMemoryFrames <= 0) return;
  keepShared(m.newer, engine.previousGrey, engine.track.center);
  keepShared(m.older, engine.previousGrey, engine.track.center);
}

void rememberFrame(EngineState& engine) {
  const std::int32_t period = engine.config.stillMemoryFrames;
  StillMemory& m = engine.stillMemory;
  if (period <= 0 || !m.newer.valid) return;
  m.sinceNewer += 1;
  if (m.sinceNewer < period) return;
  std::swap(m.older, m.newer);
  keepShared(m.newer, engine.previousGrey, engine.track.center);
  m.sinceNewer = 0;
}

bool alreadyThere(EngineState& engine, const cv::Mat& grey, cv::Point2f at) {
  if (engine.config.stillMemoryFrames <= 0 || !engine.evidence.valid) return false;
  if (grey.type() != CV_8UC1) return false;
  const cv::Size s = patchSize(engine);
  if (s.width < 3 || s.height < 3) return false;
  const cv::Rect r(static_cast<int>(std::lround(at.x - 0.5f * static_cast<float>(s.width))),
                   static_cast<int>(std::lround(at.y - 0.5f * static_cast<float>(s.height))),
                   s.width, s.height);
  if (r.x < 0 || r.y < 0 || r.x + r.width > grey.cols || r.y + r.height > grey.rows) return false;
  const double minContrast = kObjectNoise * engine.evidence.skyNoise;
  StillMemory& memory = engine.stillMemory;
  for (const StillMemory::Frame* f : {&memory.older, &memory.newer}) {
    if (!f->valid || f->grey.size() != grey.size() || f->grey.type() != CV_8UC1) continue;
    // The track's patch then and this one must not overlap: else the target may have been here.
    const bool apart = std::abs(f->trackCenter.x - at.x) > static_cast<float>(s.width) ||
                       std::abs(f->trackCenter.y - at.y) > static_cast<float>(s.height);
    if (apart && unchangedIn(memory, *f, grey, r, minContrast)) return true;
  }
  return false;
}

}  // namespace orvane
