// Records of the multi-target coordinator made by hand, for tests of its pure steps.
#pragma once

#include "multi/multi_target.hpp"

#include <memory>

namespace orvane::testing {

// A result as the first proposals leave it: not suppressed, no flags.
TargetResult makeResult(std::int32_t id, cv::Rect2f box, TrackState state = TrackState::confirmed,
                        double anchorAppearance = 1.0, double confidence = 0.0);

// A slot without an engine and without an estimate, remembering nothing but its id.
TargetSlot makeSlot(std::int32_t id);

// A proposal that carries only the given observation centre (and box).
TemplateTrackerProposal makeProposal(cv::Point2f observationCenter,
                                     cv::Rect2f observationBox = {0.0f, 0.0f, 0.0f, 0.0f});

// A proposal whose geometry measurement is `geometryBox`, seen from `observationCenter`.
TemplateTrackerProposal makeGeometryProposal(cv::Point2f observationCenter, cv::Rect2f geometryBox);

}  // namespace orvane::testing
