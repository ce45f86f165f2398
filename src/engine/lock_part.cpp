#include "engine/lock_part.hpp"

#include "geometry/geometry.hpp"
#include "orvane/engine_config.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace orvane {
namespace {

// How many times stronger than the middle's a part must depart from the sky to decide the sign.
constexpr double kPartDominance = 2.0;
// The sky round a part that its box holds, px each way: enough for the templates to see the part
// stand out, little enough that the faint body and the sky's texture do not outweigh it.
constexpr int kPartMargin = 4;

// The pad round a part's pixels in its box, px: the least a measured box carries.
constexpr int kPartPad = 2;

// `drawn` less its border row and column on each side, clipped to the image.
cv::Rect insideEdges(const cv::Rect& drawn, const cv::Mat& grey) {
  if (drawn.width < 3 || drawn.height < 3) return cv::Rect();
  return cv::Rect(drawn.x + 1, drawn.y + 1, drawn.width - 2, drawn.height - 2) &
         cv::Rect(0, 0, grey.cols, grey.rows);
}

}  // namespace

bool takesInnerPart(const EngineConfig& config, const cv::Rect& object, const cv::Rect& drawn) {
  if (!config.lockOnInnerPart || object.width <= 0 || object.height <= 0) return false;
  // The measured box carries a pad of its own round the object, so a box inside the drawn one
  // keeps the object off the drawn box's edges.
  return object.x > drawn.x && object.y > drawn.y &&
         object.x + object.width < drawn.x + drawn.width &&
         object.y + object.height < drawn.y + drawn.height;
}

cv::Rect partBox(const cv::Rect& object, cv::Size frame) {
  return growAndClip(object, kPartMargin, frame.width, frame.height);
}

std::int32_t innerPartPolarity(const EngineConfig& config, const cv::Mat& grey,
                               const cv::Rect& drawn, double background, double middleStrength,
                               double least) {
  if (!config.lockOnInnerPart) return 0;
  const cv::Rect inner = insideEdges(drawn, grey);
  if (inner.width <= 0 || inner.height <= 0) return 0;
  double lo = 0.0;
  double hi = 0.0;
  cv::minMaxLoc(grey(inner), &lo, &hi);
  const double bright = hi - background;
  const double dark = background - lo;
  const double needed = std::max(kPartDominance * middleStrength, least);
  if (bright > dark && bright >= needed) return 1;
  if (dark > bright && dark >= needed) return -1;
  return 0;
}

std::optional<cv::Rect> extremePart(const cv::Mat& grey, const cv::Rect& drawn,
                                    std::int32_t polarity, double background) {
  const cv::Rect inner = insideEdges(drawn, grey);
  if (polarity == 0 || inner.width <= 0 || inner.height <= 0) return std::nullopt;
  double lo = 0.0;
  double hi = 0.0;
  cv::Point loAt;
  cv::Point hiAt;
  cv::minMaxLoc(grey(inner), &lo, &hi, &loAt, &hiAt);
  const double extreme = polarity > 0 ? hi : lo;
  const cv::Point at = (polarity > 0 ? hiAt : loAt) + inner.tl();
  const double half = background + 0.5 * (extreme - background);
  // Run once at the lock: plain buffers of its own do.
  cv::Mat mask;
  cv::threshold(grey(inner), mask, half, 255,
                polarity > 0 ? cv::THRESH_BINARY : cv::THRESH_BINARY_INV);
  cv::Mat labels;
  cv::connectedComponents(mask, labels, 8, CV_32S);
  const int id = labels.at<int>(at - inner.tl());
  if (id <= 0) return std::nullopt;
  const cv::Rect pixels = cv::boundingRect(labels == id) + inner.tl();
  return growAndClip(pixels, kPartPad, grey.cols, grey.rows);
}

}  // namespace orvane
