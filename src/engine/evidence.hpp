// Whether a sighting shows the target the user selected: judged against what the lock saw,
// which is never updated, so that a track that drifted cannot teach itself a new target.
#pragma once

#include <opencv2/core.hpp>

namespace orvane {

struct EngineState;

// What the lock frame showed of the target and of the sky round it.
struct LockEvidence {
  // Largest departure of the anchor patch's 3 x 3 mean from its median grey level: the target's
  // contrast against its own sky.
  double anchorContrast = 0.0;
  // How far the mean of the box's middle half departs from the median of a band of sky round the
  // box: the contrast of a target that fills its box, whose own median is the target's level.
  double centreContrast = 0.0;
  // Pixel noise of the sky round the lock box, grey levels (at least a floor).
  double skyNoise = 0.0;
  // The box the user drew, clipped to the frame.
  cv::Rect drawnBox;
  bool valid = false;
};

// Measures the evidence of a lock on `box` (the refined lock box) of `grey`.
LockEvidence measureLockEvidence(const cv::Mat& grey, const cv::Rect& box);

// Whether the patch of the anchor's size round `center` stands out of the sky as the target did at
// the lock. Always true where the lock itself did not stand out of the sky (nothing to judge by).
bool standsOut(EngineState& engine, const cv::Mat& grey, cv::Point2f center);

// Normalised correlation (-1 to 1) of the anchor template with the patch of its size round
// `center`; 0 where no patch of that size fits in the frame.
double anchorLikeness(EngineState& engine, const cv::Mat& grey, cv::Point2f center);

// The same with the grey template the track has learnt since the lock (the target's recent
// appearance; the same size as the anchor).
double templateLikeness(EngineState& engine, const cv::Mat& grey, cv::Point2f center);

// Normalised correlation (-1 to 1) of the anchor template with `box` of the frame resized to
// it, for a target that may have grown or shrunk since the lock; 0 where the box leaves the frame.
double anchorLikenessOfBox(EngineState& engine, const cv::Mat& grey, const cv::Rect& box);

}  // namespace orvane
