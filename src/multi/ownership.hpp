// Who keeps which observation when targets collide: clusters of coinciding proposals with one
// owner each, claims of observations on other targets' predictions, and the closeness test behind
// the interaction flag. Pure functions of the frame's results, proposals and slots.
#pragma once

#include "multi/multi_target.hpp"

#include <opencv2/core/types.hpp>

#include <vector>

namespace orvane {

// Whether two boxes are close enough to disturb each other's measurements.
bool boxesInteract(const MultiTargetParams& params, const cv::Rect2f& a, const cv::Rect2f& b);

// A result that takes part in ownership: not suppressed, not lost, with a box of positive size.
bool isEligible(const TargetResult& result);

// The owner score of an eligible target, from its result and its slot's last trusted estimate.
double ownerScore(const MultiTargetParams& params, const TargetSlot& slot,
                  const TargetResult& result);

// One Ownership per result: clusters, ranking by owner score, ambiguity and assignment. With the
// frame's claims (one per result, from analyseClaims), a target whose observation another target
// claims stands aside for it as well. Two targets that measured apart never join one cluster.
std::vector<Ownership> resolveOwnership(const MultiTargetParams& params,
                                        const std::vector<TargetSlot>& slots,
                                        const std::vector<TargetResult>& results,
                                        const std::vector<Claim>& claims = {},
                                        const SeparatedPairs& separated = {});

// One Claim per result; a target that measured apart from another makes no claim on it. Refuses
// an eligible target's proposal without content with std::logic_error "invalid template tracker
// proposal".
std::vector<Claim> analyseClaims(const MultiTargetParams& params,
                                 const std::vector<TargetSlot>& slots,
                                 const std::vector<TargetResult>& results,
                                 const std::vector<TemplateTrackerProposal>& proposals,
                                 const std::vector<cv::Point2f>& predictedCenters,
                                 const std::vector<cv::Rect2f>& predictedBoxes,
                                 const SeparatedPairs& separated = {});

}  // namespace orvane
