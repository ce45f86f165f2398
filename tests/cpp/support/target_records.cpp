/*
 * Fills in coordinator records by hand, setting just a few fields and leaving the rest at their
 * defaults. A proposal is built by filling a shared `Impl` first and then moving it into the
 * wrapper.
 */
#include "support/target_records.hpp"

namespace orvane::testing {

TargetResult makeResult(std::int32_t id, cv::Rect2f box, TrackState state, double anchorAppearance,
                        double confidence) {
  TargetResult r;
  r.slotId = id;
  r.estimate.targetId = id;
  r.estimate.state = state;
  r.estimate.box = box;
  // Float halves keep the exact middle: x 10 with width 5 gives 12.5.
  r.estimate.center = cv::Point2f(box.x + 0.5f * box.width, box.y + 0.5f * box.height);
  r.anchorAppearance = anchorAppearance;
  r.confidence = confidence;
  r.reason = "template";
  return r;
}

TargetSlot makeSlot(std::int32_t id) {
  TargetSlot s;
  s.id = id;
  return s;
}

TemplateTrackerProposal makeProposal(cv::Point2f observationCenter, cv::Rect2f observationBox) {
  auto impl = std::make_shared<TemplateTrackerProposal::Impl>();
  impl->observationCenter = observationCenter;
  impl->observationBox = observationBox;
  return TemplateTrackerProposal(std::move(impl));
}

TemplateTrackerProposal makeGeometryProposal(cv::Point2f observationCenter,
                                             cv::Rect2f geometryBox) {
  auto impl = std::make_shared<TemplateTrackerProposal::Impl>();
  impl->observationCenter = observationCenter;
  // The flag is set together with the box; `observationBox` keeps its default here.
  impl->hasGeometry = true;
  impl->geometryBox = geometryBox;
  return TemplateTrackerProposal(std::move(impl));
}

}  // namespace orvane::testing
