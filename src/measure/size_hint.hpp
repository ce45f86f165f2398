// The expected target size a caller may give for a frame, as whole pixels.
#pragma once

#include <opencv2/core/types.hpp>

#include <algorithm>
#include <cmath>
#include <optional>

namespace orvane {

// The hint rounded to whole pixels, each side at least 2; empty when there is no hint or it is not
// finite or has a side under 2. Bounded before rounding, so that an absurd hint cannot overflow
// the pixel arithmetic that follows.
inline std::optional<cv::Size> hintedSize(const std::optional<cv::Size2f>& hint) {
  if (!hint || !std::isfinite(hint->width) || !std::isfinite(hint->height) || hint->width < 2.0f ||
      hint->height < 2.0f) {
    return std::nullopt;
  }
  constexpr float kLargest = 1.0e6f;
  return cv::Size(std::max(static_cast<int>(std::lroundf(std::min(hint->width, kLargest))), 2),
                  std::max(static_cast<int>(std::lroundf(std::min(hint->height, kLargest))), 2));
}

}  // namespace orvane
