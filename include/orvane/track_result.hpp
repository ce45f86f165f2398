// What one frame's tracking of one target yields: the record `Tracker::update` and
// `MultiTracker::update` return, the same fields the Python `TrackResult` shows.
//
// Contract:
// - A plain value: it holds no reference to the frame or to the tracker that made it, so it may be
//   kept, copied and read from any thread after the call that returned it.
// - A default-constructed record is a lost target with every number 0, as a result of a tracker
//   never is before its first update.
// - Scores and confidences are the engine's doubles narrowed to float, exactly as Python sees
//   them, so a C++ and a Python caller fed the same frames and dt read the same numbers.
#pragma once

#include "orvane/export.hpp"

#include <opencv2/core/types.hpp>

#include <cstdint>
#include <string>

namespace orvane {

enum class TrackState : std::int32_t { tentative = 0, confirmed = 1, lost = 2 };

// "tentative", "confirmed", "lost", or "unknown" for any other value.
ORVANE_EXPORT const char* trackStateName(TrackState state);

struct TrackResult {
  // Updates made by the tracker since its last lock, before this one: the first update after a
  // lock gives 0, the same value for every target of one MultiTracker update.
  std::int32_t frame = 0;
  // True when `state` is TrackState::lost.
  bool lost = true;
  // Stable target id: 1 for a Tracker, the lock box's position (1, 2, ...) for a MultiTracker.
  std::int32_t id = 1;
  // Tentative, confirmed or lost; `trackStateName` gives its word.
  TrackState state = TrackState::lost;
  // Target box in pixels: top-left corner, width and height.
  cv::Rect2f box{0.0f, 0.0f, 0.0f, 0.0f};
  // Target centre in pixels.
  cv::Point2f center{0.0f, 0.0f};
  // Frames since lock in which a measurement was applied (1 right after lock).
  std::int32_t hits = 0;
  // Consecutive frames without an applied measurement; 0 again at every applied one.
  std::int32_t misses = 0;
  // Appearance similarity (about 0 to 1) of the last applied measurement; the template search
  // also leaves its raw best match here in every frame it runs.
  float targetScore = 0.0f;
  // Cost of the last applied measurement (lower is better; template: 1 - similarity), 0 after
  // a miss.
  float targetCandidateScore = 0.0f;
  // Confidence (0 to 1) of the last applied measurement, 0 after a miss.
  float confidence = 0.0f;
  // Speed in pixels per second.
  float speed = 0.0f;
  // Kebab-case word naming what produced the estimate ("contrast", "template", "correlation",
  // "lost-speed-gate", "coast-owned-by-other", ...).
  std::string reason;
  // The target coasted because ownership of its observation was ambiguous or another target's.
  bool suppressed = false;
  // Id of the target that owns the observation; 0 when ownership is ambiguous or not contested.
  std::int32_t suppressedById = 0;
  // Similarity (0 to 1) to the target's immutable anchor template; 0 from a Tracker.
  float anchorAppearance = 0.0f;
  // The target is spatially interacting with another target (held a few frames after contact).
  bool interacting = false;
  // Appearance and correlation learning were frozen this frame for identity safety.
  bool modelLearningSuppressed = false;
  // Box width and height were frozen this frame to avoid absorbing a nearby target.
  bool geometryUpdateSuppressed = false;
  // The box was clipped to this target's ownership cell.
  bool geometryOwnershipConstrained = false;
  // Confidence (0 to 1) of the owned geometry measurement, 0 when none was available.
  float geometryConfidence = 0.0f;
  // Box and centre come from the motion prediction alone, without an accepted observation.
  bool predictionOnly = false;
};

}  // namespace orvane
