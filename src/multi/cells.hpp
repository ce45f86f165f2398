// Bounding a confirmed target's re-measured box so that it cannot swell over a neighbour: size
// limits against the initial and last box, then a cut back to the target's ownership cell (its
// side of the midline to every other target, less a margin).
#pragma once

#include "multi/multi_target.hpp"

#include <opencv2/core/types.hpp>

#include <optional>
#include <vector>

namespace orvane {

// What the cell step hands to commit and to the target's result.
struct CellStep {
  bool applyGeometry = false;
  std::optional<cv::Rect2f> cellBox;
  bool unclipped = false;
  bool geometryOwnershipConstrained = false;
  bool geometryUpdateSuppressed = false;
};

// The cell of a measurement of size `size` centred on `measured`, for a target at `own` with its
// neighbours at `others`, inside a frame of `frame` (columns, rows).
CellResult constrainToCell(cv::Size2f size, cv::Point2f measured, cv::Point2f own,
                           const std::vector<cv::Point2f>& others, cv::Size frame, double margin,
                           double minFraction, double radius);

// The cell step of one target: the proposal's geometry box limited in size and cut to its cell.
// Refuses a proposal without content with std::logic_error "invalid template tracker proposal"
// and one without a geometry measurement with std::logic_error "template tracker proposal has no
// geometry measurement".
CellStep cellStep(const MultiTargetParams& params, const EngineConfig& config,
                  const TargetSlot& slot, const TemplateTrackerProposal& proposal,
                  const std::vector<cv::Point2f>& others, cv::Size frame);

}  // namespace orvane
