// Normalised cross-correlation search of the grey template round the predicted box.
#pragma once

#include "orvane/template_tracker.hpp"

#include <optional>

namespace orvane {

struct TemplateSearchResult {
  std::optional<Measurement> measurement;  // reason "template" when present
  double templateScore = 0.0;
  // Read only when no measurement came back: "lost-search-small", "lost-low-template",
  // "lost-speed-gate", "lost-low-template-psr" or "lost-ambiguous-template".
  const char* failReason = "lost-low-template";
};

TemplateSearchResult searchTemplate(TemplateTracker& engine, const cv::Mat& frame,
                                    const cv::Mat& grey, const cv::Rect& predicted, int margin,
                                    double dtSeconds);

}  // namespace orvane
