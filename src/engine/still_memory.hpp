// A target that arrived at a place changed it. The engine keeps two older grey frames, each with
// where the track was when it was seen; a place that such a frame showed as it is now, while the
// track was clearly elsewhere, holds an object that stood there before the target came (the top
// of a pole, a warm spot on the ground), not the target that moved to it.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace orvane {

struct EngineState;

// Two remembered frames: `newer` is at most `stillMemoryFrames` frames old, `older` up to twice
// that. Each keeps the track's centre of its frame.
struct StillMemory {
  struct Frame {
    cv::Mat grey;
    cv::Point2f trackCenter;
    bool valid = false;
  };
  Frame older;
  Frame newer;
  std::int32_t sinceNewer = 0;
  // Reused per check: the patch's pixel differences, its pixels and their sorted copy.
  std::vector<int> difference;
  std::vector<int> pixels;
  std::vector<int> sorted;
  // Per 3 x 3 block: how far it stands out now, how far it changed, and a sorted copy.
  std::vector<double> stand;
  std::vector<double> change;
  std::vector<double> ordered;
};

// Starts the memory on the lock frame, the engine's `previousGrey` once the lock has kept it (with
// `stillMemoryFrames` on): both frames are the lock's.
void startStillMemory(EngineState& engine);

// Keeps the frame just committed (the engine's `previousGrey`, once the commit has kept it) once
// every `stillMemoryFrames` frames, with the track's centre after the commit.
void rememberFrame(EngineState& engine);

// With `stillMemoryFrames` on: whether a remembered frame whose track patch does not overlap the
// anchor-sized patch round `at` already showed what stands out in it: an object there now (off
// the patch's median by twice the sky noise at the lock, and well above the patch's own change
// noise), and no 3 x 3 mean of the difference (less the mean difference, a change of exposure)
// moved by half as far as it stands out, beyond that noise.
bool alreadyThere(EngineState& engine, const cv::Mat& grey, cv::Point2f at);

}  // namespace orvane
