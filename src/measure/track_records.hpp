// The records of a track that the measurement methods read (the lock, the appearance models, the
// per-frame track) and the measurement they return. They belong to this layer so that a method
// needs nothing of the engine: the engine holds them and builds a MeasureInput over them.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace orvane {

// The method that produced a measurement. The engine dispatches on it; its `reasonWord` gives
// the text a track reports for it.
enum class MeasureMethod : std::int32_t {
  correlation,
  templateMatch,
  motion,
  contrast,
  foreground,
  boundary,
  skyReacquire,
  reacquireWide,
  reacquireFull,
};

// One candidate position from a measurement method. Methods return std::optional<Measurement>,
// empty when the target was not found.
struct Measurement {
  cv::Rect box;
  cv::Point2f center{0.0f, 0.0f};
  double appearance = 0.0;
  double cost = 0.0;
  double confidence = 0.0;
  MeasureMethod method = MeasureMethod::correlation;
  double peakPsr = 0.0;
  double peakRatio = 1.0;
  bool peakStatsValid = false;
  double correlationPsr = 0.0;
  bool touchesWindowEdge = false;
};

// The engine's per-frame state: everything a frame's step changes, and so everything `propose`
// puts back and `commit` takes from a proposal. One record, so that a new field is carried by
// snapshot, restore and commit without being listed anywhere.
struct TrackSnapshot {
  cv::Rect box;
  cv::Point2f center{0.0f, 0.0f};
  cv::Point2f lastStep{0.0f, 0.0f};
  cv::Point2f velocity{0.0f, 0.0f};
  cv::Point2f reportedCenter{0.0f, 0.0f};
  cv::Point2f reportedTopLeft{0.0f, 0.0f};
  cv::Size2f reportedSize{0.0f, 0.0f};
  std::int32_t hits = 0;
  std::int32_t misses = 0;
  std::int32_t reacquireStreak = 0;
  std::int32_t assistCountdown = 0;
  double targetScore = 0.0;
  double candidateScore = 0.0;
  double confidence = 0.0;
  std::string reason;
  // The anchor likeness of the target on the first frame after the lock (0 until then): what
  // this target gives, for judging later frames.
  double anchorReference = 0.0;
  // Consecutive frames held on the prediction.
  std::int32_t holds = 0;
  // Running mean square distance of measured centres from the prediction, px^2 (below 0 until
  // the first measurement).
  double innovationSquare = -1.0;
  // The last confirmed sighting, its centre carried on by its velocity since, and the frames
  // since it (below 0 before the first).
  cv::Point2f sightingCenter{0.0f, 0.0f};
  cv::Point2f sightingVelocity{0.0f, 0.0f};
  cv::Rect sightingBox;
  std::int32_t sinceSighting = -1;
};

// What the lock fixes about the target for the life of the track.
struct TargetLock {
  cv::Size initialSize;  // the refined lock box
  cv::Size userSize;     // the user's box clipped to the frame
  bool largeTarget = false;
  // +1 brighter than the sky round it, -1 darker, 0 undecided.
  std::int32_t polarity = 0;
  // The drawn box's centre less the refined centre, a share of the drawn box's side per axis.
  cv::Point2f drawnOffset{0.0f, 0.0f};
  // Pixel noise of the sky round the lock box, grey levels (0 where none was measured).
  double skyNoise = 0.0;
  // The lock's appearance showed no shape, only a level off the sky (a flat target its box holds
  // exactly): its models are judged by their level, as correlation with them is noise.
  bool featureless = false;
};

// The appearance models learnt at the lock and blended on confident frames.
struct AppearanceModels {
  cv::Mat templ;  // the grey template ("template" is a keyword)
  cv::Mat halfTemplate;
  cv::Mat anchorTemplate;
  cv::Mat colorTemplate;
  cv::Mat colorTemplateLab;
  std::vector<cv::Mat> colorTemplatePlanes;
  cv::Mat colorAnchorTemplate;
};

}  // namespace orvane
