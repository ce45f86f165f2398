/*
 * Builds small synthetic frames and lock boxes from the same start centres, the boxes fitting the
 * blobs at frame 0, and turns result records into text for comparison.
 */
#include "front/front_scene.hpp"

#include "support/synthetic.hpp"

#include <cstdio>

namespace orvane::testing {

cv::Mat movingBlobs(int i, const std::vector<cv::Point2f>& starts) {
  cv::Mat sky = gradientSky(160, 120, 210, 180);
  for (const cv::Point2f& s : starts) {
    drawBlob(sky, s + cv::Point2f(3.0f * static_cast<float>(i), 0.0f), cv::Size2f(9, 7), 40);
  }
  return sky;
}

cv::Rect blobBox(cv::Point2f center) {
  // The casts drop the fraction before the offset is taken: centre (40.7, 60.2) gives x 33, y 54.
  return cv::Rect(static_cast<int>(center.x) - 7, static_cast<int>(center.y) - 6, 14, 12);
}

std::string describe(const TrackResult& r) {
  char text[512];
  // The arguments must follow the format's order and types, as a variadic call does not convert
  // them to match.
  std::snprintf(text, sizeof text,
                "frame=%d lost=%d id=%d state=%d box=(%a %a %a %a) centre=(%a %a) hits=%d "
                "misses=%d scores=(%a %a %a) speed=%a reason=%s suppressed=%d by=%d anchor=%a "
                "flags=%d%d%d%d geometry=%a prediction=%d",
                r.frame, r.lost, r.id, static_cast<int>(r.state), r.box.x, r.box.y, r.box.width,
                r.box.height, r.center.x, r.center.y, r.hits, r.misses, r.targetScore,
                r.targetCandidateScore, r.confidence, r.speed, r.reason.c_str(), r.suppressed,
                r.suppressedById, r.anchorAppearance, r.interacting, r.modelLearningSuppressed,
                r.geometryUpdateSuppressed, r.geometryOwnershipConstrained, r.geometryConfidence,
                r.predictionOnly);
  return text;
}

std::string describe(const std::vector<TrackResult>& rs) {
  std::string out;
  // Records keep their order, one per line, and an empty list gives an empty string.
  for (const TrackResult& r : rs) out += describe(r) + "\n";
  return out;
}

}  // namespace orvane::testing
