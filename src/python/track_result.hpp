// TrackResult: what one frame's tracking of one target yields, as Python sees it.
//
// Contract:
// - Built only by the trackers (Python cannot construct one) and only while the interpreter lock
//   is held, since it holds a reference to the frame array.
// - `makeTrackResult` copies the estimate's id, state, box, centre, speed, hits and misses, narrows
//   the scores to float and keeps a new reference to the frame array; the details carry what the
//   single tracker leaves at zero and the multi-target cycle fills in.
#pragma once

#include "orvane/template_tracker.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

namespace orvane::python {

struct TrackResult {
  std::int32_t frame = 0;
  bool lost = true;
  std::int32_t id = 1;
  std::string state = "lost";
  float cx = 0.0f;
  float cy = 0.0f;
  float bbox_x = 0.0f;
  float bbox_y = 0.0f;
  float bbox_w = 0.0f;
  float bbox_h = 0.0f;
  std::int32_t hits = 0;
  std::int32_t misses = 0;
  float target_score = 0.0f;
  float target_candidate_score = 0.0f;
  float confidence = 0.0f;
  float speed = 0.0f;
  std::string reason;
  bool suppressed = false;
  std::int32_t suppressed_by_id = 0;
  float anchor_appearance = 0.0f;
  bool interacting = false;
  bool model_learning_suppressed = false;
  bool geometry_update_suppressed = false;
  bool geometry_ownership_constrained = false;
  float geometry_confidence = 0.0f;
  bool prediction_only = false;
  // The frame that produced this result, shared with the caller for annotate().
  pybind11::object image = pybind11::array_t<std::uint8_t>(0);
};

// Everything a result carries beyond the estimate. A single tracker fills the scores and reason;
// the rest stays as it is here.
struct TrackResultDetails {
  double targetScore = 0.0;
  double targetCandidateScore = 0.0;
  double confidence = 0.0;
  double anchorAppearance = 0.0;
  double geometryConfidence = 0.0;
  std::string reason;
  bool suppressed = false;
  std::int32_t suppressedById = 0;
  bool interacting = false;
  bool modelLearningSuppressed = false;
  bool geometryUpdateSuppressed = false;
  bool geometryOwnershipConstrained = false;
  bool predictionOnly = false;
};

TrackResult makeTrackResult(std::int32_t frame, const TrackEstimate& estimate,
                            TrackResultDetails details, const pybind11::object& image);

}  // namespace orvane::python
