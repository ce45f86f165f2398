#include "measure/sky_search.hpp"

#include "geometry/geometry.hpp"
#include "geometry/time_step.hpp"
#include "measure/byte_image_ops.hpp"
#include "measure/foreground.hpp"
#include "measure/image_scale.hpp"
#include "measure/mask_contours.hpp"
#include "measure/mask_morphology.hpp"
#include "measure/size_hint.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace orvane {
namespace {

// The size the lost target is expected to have: the caller's hint, else the track box.
cv::Size expectedSize(const MeasureInput& in) {
  return hintedSize(in.sizeHint).value_or(in.track.box.size());
}

int saturatedMargin(std::int64_t m) {
  return static_cast<int>(std::min<std::int64_t>(m, INT_MAX));
}

// Colour likeness of the frame under `box` to the colour template, from the Lab a/b planes only
// (lighting changes move L most).
double skyColorScore(const MeasureInput& in, const cv::Mat& frame, const cv::Rect& box) {
  ReacquireScratch& s = in.scratch.reacquire;
  const cv::Rect c = intersection(box, cv::Rect(0, 0, frame.cols, frame.rows));
  if (c.width <= 0 || c.height <= 0) return 0.0;
  cv::Mat patch = frame(c);
  if (patch.size() != in.models.colorTemplateLab.size()) {
    cv::resize(patch, s.patch, in.models.colorTemplateLab.size(), 0.0, 0.0, cv::INTER_AREA);
    patch = s.patch;
  }
  cv::cvtColor(patch, s.lab, cv::COLOR_BGR2Lab);
  cv::split(s.lab, s.labPlanes);
  cv::absdiff(s.labPlanes[1], in.models.colorTemplatePlanes[1], s.planeDiff);
  const double da = cv::mean(s.planeDiff)[0];
  cv::absdiff(s.labPlanes[2], in.models.colorTemplatePlanes[2], s.planeDiff);
  const double db = cv::mean(s.planeDiff)[0];
  return std::clamp(1.0 - (da + db) * 0.5 / 64.0, 0.0, 1.0);
}

}  // namespace

std::optional<Measurement> skySearch(const MeasureInput& in, const cv::Mat& frame,
                                     const cv::Mat& grey, double dtSeconds) {
  const cv::Size expected = expectedSize(in);
  const int w = expected.width;
  const int h = expected.height;
  const double n = static_cast<double>(w) * static_cast<double>(h);
  if (n < 1.0) return std::nullopt;

  ReacquireScratch& s = in.scratch.reacquire;
  const cv::Size frameSize = grey.size();
  // Every window of an empty frame is empty; returning here also keeps the reference point's
  // clamp below from getting an upper bound under its lower one.
  if (frameSize.width <= 0 || frameSize.height <= 0) return std::nullopt;
  const std::int64_t side = std::max(w, h);
  const double aspect = h > 0 ? static_cast<double>(w) / h : 1.0;
  const int longest = std::max(frameSize.width, frameSize.height);
  const cv::Rect base = boxFromCenter(in.track.center, expected, frameSize);

  const cv::Point2f ref(
      std::clamp(in.track.center.x, 0.0f, static_cast<float>(frameSize.width - 1)),
      std::clamp(in.track.center.y, 0.0f, static_cast<float>(frameSize.height - 1)));
  const double reach =
      std::max(clampedStep(dtSeconds) * in.config.maxSpeed, in.config.minGateRadius) *
      std::sqrt(static_cast<double>(std::max(in.track.misses, 1)));

  const bool useColor = frame.channels() >= 3 && !in.models.colorTemplateLab.empty() &&
                        in.models.colorTemplatePlanes.size() >= 3;

  const int margins[] = {saturatedMargin(2 * side), saturatedMargin(5 * side), longest / 2,
                         longest};
  for (const int margin : margins) {
    const cv::Rect window = growAndClip(base, margin, frameSize.width, frameSize.height);
    if (window.width <= 0 || window.height <= 0) continue;

    const cv::Mat patch = grey(window);
    cv::Scalar mu;
    cv::Scalar sigma;
    cv::meanStdDev(patch, mu, sigma);
    s.filled.create(patch.size(), patch.type());
    s.filled.setTo(mu);
    if (in.lock.polarity > 0) {
      cv::subtract(patch, s.filled, s.diff);
    } else if (in.lock.polarity < 0) {
      cv::subtract(s.filled, patch, s.diff);
    } else {
      cv::absdiff(patch, s.filled, s.diff);
    }
    const double threshold =
        std::max(0.8 * sigma[0], static_cast<double>(in.config.foregroundMinContrast));
    thresholdBinary(s.diff, s.mask, threshold);

    // Large windows are segmented at half resolution: the target only needs to be found here,
    // its box comes from the expected size.
    cv::Mat* mask = &s.mask;
    double scale = 1.0;
    double areaScale = 1.0;
    if (window.width > 200 || window.height > 200) {
      scaleImage(s.mask, s.small, 0.5, cv::INTER_NEAREST);
      mask = &s.small;
      scale = 2.0;
      areaScale = 0.25;
    }
    // The closing says where its non-zero pixels are, so the contour scan need not look.
    const cv::Rect live = morphologyInPlace(*mask, cv::MORPH_CLOSE, in.morphKernel, s.morph);
    findOuterContours(*mask, s.contours, live);

    const double expectedArea = n * areaScale;
    std::optional<Measurement> best;
    double bestScore = -1.0;
    for (const auto& contour : s.contours) {
      const double a = cv::contourArea(contour);
      if (!(0.05 * expectedArea <= a && a <= 6.0 * expectedArea)) continue;
      const cv::Rect r = cv::boundingRect(contour);
      if (r.width <= 0 || r.height <= 0) continue;
      const double rho = static_cast<double>(r.width) / r.height;
      if (rho / aspect > 5.0 || aspect / rho > 5.0) continue;
      const cv::Moments mo = cv::moments(contour);
      if (std::abs(mo.m00) <= 1e-6) continue;
      const cv::Point2f g(static_cast<float>(mo.m10 / mo.m00) * static_cast<float>(scale) +
                              static_cast<float>(window.x),
                          static_cast<float>(mo.m01 / mo.m00) * static_cast<float>(scale) +
                              static_cast<float>(window.y));
      if (pointDistance(g, ref) > reach) continue;

      const cv::Rect b = boxFromCenter(g, expected, frameSize);
      double cs = 0.5;
      double colorPart = 0.325;
      if (useColor) {
        cs = skyColorScore(in, frame, b);
        colorPart = 0.65 * cs;
      }
      const double relArea = expectedArea > 1.0 ? a / expectedArea : a;
      const double v = 1.0 - 0.5 * std::abs(1.0 - relArea);
      const double sizePart = v < 0.0 ? 0.0 : (v <= 1.0 ? 0.35 * v : 0.35);
      const double score = sizePart + colorPart;
      if (score > bestScore) {
        bestScore = score;
        Measurement m;
        m.box = b;
        m.center = g;
        m.appearance = cs;
        m.cost = score;
        m.confidence = score;
        m.method = MeasureMethod::skyReacquire;
        best = m;
      }
    }

    if (!best || bestScore < 0.2) continue;
    if (in.models.templ.empty()) return best;
    double t = templateSimilarity(in, grey, best->box, in.models.templ);
    if (!in.models.anchorTemplate.empty()) {
      t = std::max(t, templateSimilarity(in, grey, best->box, in.models.anchorTemplate));
    }
    // A blob of the right size that looks like neither template is sky clutter: widen instead.
    if (t >= 0.25) {
      best->confidence = 0.5 * t + 0.5 * bestScore;
      return best;
    }
  }
  return std::nullopt;
}

}  // namespace orvane
