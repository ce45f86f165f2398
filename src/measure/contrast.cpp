#include "measure/contrast.hpp"

#include "geometry/geometry.hpp"
#include "measure/blob_area.hpp"
#include "measure/blob_merge.hpp"
#include "measure/byte_image_ops.hpp"
#include "measure/channel_diff.hpp"
#include "measure/contour_mean.hpp"
#include "measure/foreground.hpp"
#include "measure/mask_contours.hpp"
#include "measure/mask_morphology.hpp"
#include "measure/window_blur.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace orvane {
namespace {

bool isEmptyBox(const cv::Rect& r) {
  return r.width <= 0 || r.height <= 0;
}

// A size hint side as whole pixels, at least 2; saturates instead of overflowing.
int hintSide(float v) {
  return std::max(2, static_cast<int>(std::lroundf(std::min(v, 1e9f))));
}

bool usableHint(const std::optional<cv::Size2f>& hint) {
  return hint && std::isfinite(hint->width) && std::isfinite(hint->height) && hint->width >= 2.0f &&
         hint->height >= 2.0f;
}

// Whether `b`, made by boxFromCenter for the expected size, sits on `c` as it is, or had to be
// slid or shrunk to stay inside the frame (the frame edge would have cut it).
bool fitsWithoutSliding(const cv::Rect& b, cv::Point2f c, int ew, int eh) {
  if (b.width != ew || b.height != eh) return false;
  const long x = lroundf(c.x - 0.5f * static_cast<float>(ew));
  const long y = lroundf(c.y - 0.5f * static_cast<float>(eh));
  return b.x == x && b.y == y;
}

bool containsPoint(const cv::Rect& r, cv::Point2f p) {
  return p.x >= static_cast<float>(r.x) && p.y >= static_cast<float>(r.y) &&
         p.x <= static_cast<float>(r.x) + static_cast<float>(r.width) &&
         p.y <= static_cast<float>(r.y) + static_cast<float>(r.height);
}

// Share of foreground pixels of `mask` in the ring round the candidate box, scaled so that a
// twelfth of the ring already counts as full clutter.
double clutterAround(const cv::Mat& mask, const cv::Rect& local, int k) {
  const cv::Rect inner = growAndClip(local, k <= 11 ? 2 : (k >> 2), mask.cols, mask.rows);
  const cv::Rect outer = growAndClip(local, std::max(8, k), mask.cols, mask.rows);
  const std::int64_t outerArea = std::int64_t{outer.width} * outer.height;
  const std::int64_t innerArea = std::int64_t{inner.width} * inner.height;
  if (outerArea <= 0 || outerArea <= innerArea) return 0.0;
  // The inner box lies inside the outer one: both grow the same box and are clipped alike.
  std::int64_t foreground = countNonZeroPixels(mask(outer));
  if (innerArea > 0) foreground -= countNonZeroPixels(mask(inner));
  const double share =
      12.0 * static_cast<double>(foreground) / static_cast<double>(outerArea - innerArea);
  return std::min(1.0, std::max(0.0, share));
}

// The part of the window `R` round the reference box, in window coordinates: the box grown by half
// the target's larger side, where the target is expected. The whole window when they do not meet.
cv::Rect nearReference(const cv::Rect& reference, int k, const cv::Rect& R) {
  const cv::Rect near =
      intersection(growAndClip(reference, std::max(k / 2, 2), R.x + R.width, R.y + R.height), R);
  if (near.width <= 0 || near.height <= 0) return cv::Rect(0, 0, R.width, R.height);
  return cv::Rect(near.x - R.x, near.y - R.y, near.width, near.height);
}

}  // namespace

cv::Mat contrastImage(TemplateTracker& engine, const cv::Mat& frame, const cv::Mat& grey,
                      const cv::Rect& window, int k, int polarity) {
  const cv::Rect R = intersection(window, cv::Rect(0, 0, grey.cols, grey.rows));
  if (isEmptyBox(R)) return cv::Mat();
  ContrastScratch& sc = engine.scratch.contrast;
  // A filter wider than twice the frame only repeats its reflections, so an absurd target size
  // cannot ask for a larger one.
  const int side = std::min(contrastBlurSize(k), 2 * std::max(grey.cols, grey.rows) + 1);
  const bool colour = engine.config.useColorContrast && frame.channels() >= 3;

  const cv::Mat g = grey(R);
  if (polarity != 0 || !colour) windowBlur(grey, R, side, sc.blurred, sc.boxBlur);
  if (polarity == 0) {
    if (colour) {
      windowBlur(frame, R, side, sc.colorBlurred, sc.boxBlur);
      maxChannelAbsDiff(frame(R), sc.colorBlurred, sc.colorDiff, sc.planes, sc.diff);
    } else {
      absoluteDifference(g, sc.blurred, sc.diff);
    }
    return sc.diff;
  }

  if (polarity > 0) {
    subtractSaturated(g, sc.blurred, sc.diff);
  } else {
    subtractSaturated(sc.blurred, g, sc.diff);
  }
  if (colour) {
    // Colour edges count whatever their sign: a hue change is no brighter or darker.
    windowBlur(frame, R, side, sc.colorBlurred, sc.boxBlur);
    maxChannelAbsDiff(frame(R), sc.colorBlurred, sc.colorDiff, sc.planes, sc.colorMax);
    cv::max(sc.diff, sc.colorMax, sc.diff);
  }
  return sc.diff;
}

std::optional<Measurement> measureBoundary(TemplateTracker& engine, const cv::Mat& frame,
                                           const cv::Mat& grey, const cv::Rect& window,
                                           cv::Size targetSize, double maxDistance,
                                           double dtSeconds, cv::Point2f expected,
                                           bool speedGateOn) {
  const cv::Rect R = intersection(window, cv::Rect(0, 0, grey.cols, grey.rows));
  if (R.width < 1 || R.height < 1) return std::nullopt;
  ContrastScratch& sc = engine.scratch.contrast;
  const int w = targetSize.width;
  const int h = targetSize.height;
  const int k = std::max(w, h);
  const double minContrast = engine.config.foregroundMinContrast;

  double n = static_cast<double>(w) * h;
  double minArea = 4.0;
  double maxArea = 5.0;
  if (n > 1.0) {
    minArea = std::max(4.0, 0.0015 * n);
    maxArea = std::max(2.5 * n, minArea + 1.0);
  } else {
    n = 1.0;
  }
  // No contour is larger than the window.
  if (minArea > static_cast<double>(R.width) * R.height) return std::nullopt;

  const cv::Mat C = contrastImage(engine, frame, grey, R, k, engine.lock.polarity);
  cv::Scalar mu;
  cv::Scalar sigma;
  cv::meanStdDev(C, mu, sigma);
  double threshold = 0.0;
  if (engine.lock.polarity == 0) {
    threshold = std::max(mu[0] + 0.95 * sigma[0], minContrast);
  } else {
    const double maxC = maxPixel(C);
    threshold = std::max({0.3 * maxC, mu[0] + 0.8 * sigma[0], 0.55 * minContrast});
  }
  thresholdBinary(C, sc.mask, threshold);

  // An ellipse whose radius spans the whole window closes it the same as any larger one, so an
  // absurd target size cannot ask for a kernel larger than that.
  const int ks = std::min(boundaryClosingSize(k), 2 * (R.width + R.height) + 3);
  if (ks != sc.boundaryKernelSize || sc.boundaryKernel.empty()) {
    sc.boundaryKernel =
        cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(ks, ks), cv::Point(-1, -1));
    sc.boundaryKernelSize = ks;
  }
  // The closing says where its non-zero pixels are, so the contour scan need not look.
  const cv::Rect live = morphologyInPlace(sc.mask, cv::MORPH_CLOSE, sc.boundaryKernel, sc.morph);
  findOuterContours(sc.mask, sc.contours, live);
  if (sc.contours.empty()) return std::nullopt;

  const double D = std::max(maxDistance, 8.0);
  const double sizeNorm = 0.12 * n;
  const cv::Point2f e(expected.x - static_cast<float>(R.x), expected.y - static_cast<float>(R.y));

  sc.blobs.clear();
  for (std::size_t i = 0; i < sc.contours.size(); ++i) {
    const std::vector<cv::Point>& contour = sc.contours[i];
    const double area = cv::contourArea(contour, false);
    if (area < minArea || area > maxArea) continue;
    const cv::Rect r = cv::boundingRect(contour);
    if (r.width > 3.0 * w || r.height > 3.0 * h) continue;
    const cv::Moments m = cv::moments(contour, false);
    if (std::abs(m.m00) <= 1e-6) continue;
    const cv::Point2f centroid(static_cast<float>(m.m10 / m.m00),
                               static_cast<float>(m.m01 / m.m00));
    const double dist = pointDistance(centroid, e);
    if (dist > D) continue;
    const double meanC = meanUnderContour(C, sc.contours, i, r, sc.contourFill);
    const double a = sizeNorm > 1.0 ? area / sizeNorm : area;
    const double cost =
        0.35 * dist / D - 0.25 * std::min(1.0, a) - 0.4 * std::min(1.0, meanC / 80.0);
    sc.blobs.push_back(ForegroundBlob{i, area, r, centroid, meanC, cost});
  }
  if (sc.blobs.empty()) return std::nullopt;

  const ForegroundBlob chosen = sc.blobs[cheapestBlob(sc.blobs)];

  const cv::Rect grown = growAndClip(chosen.rect, std::max(10, k), R.width, R.height);
  const double mergeDist = std::max(1.35 * k, 16.0);
  const cv::Rect U =
      mergeFragments(sc.blobs, sc.contours, chosen, grown, mergeDist, R.size(), sc.keep);
  if (U.width <= 0 || U.height <= 0) return std::nullopt;
  const double mergedArea = static_cast<double>(U.width) * U.height;
  if (mergedArea < 0.01 * n) return std::nullopt;
  if (U.width < 0.2 * w && U.height < 0.2 * h) return std::nullopt;

  const int boxPad =
      std::max(4, static_cast<int>(std::lround(std::max(U.width, U.height) *
                                               engine.config.boundaryBoxPadFraction)));
  const cv::Rect finalBox =
      growAndClip(U.x + R.x, U.y + R.y, U.width, U.height, boxPad, grey.cols, grey.rows);
  if (isEmptyBox(finalBox)) return std::nullopt;
  const cv::Point2f centre = boxCenter(finalBox);
  if (speedGateOn && !engine.speedGate(centre, dtSeconds)) return std::nullopt;

  const double appearance =
      engine.models.templ.empty() ? 1.0 : appearanceScore(engine, frame, grey, finalBox);
  const double sizeScore = sizeNorm > 1.0 ? mergedArea / sizeNorm : mergedArea;

  Measurement out;
  out.box = finalBox;
  out.center = centre;
  out.appearance = appearance;
  out.cost = chosen.cost;
  out.confidence =
      std::clamp(0.25 * std::min(1.0, sizeScore) + 0.55 * std::min(1.0, chosen.meanDiff / 96.0) +
                     (appearance < 0.0 ? 0.0 : 0.2 * std::min(1.0, appearance)),
                 0.0, 1.0);
  out.method = MeasureMethod::boundary;
  return out;
}

std::optional<Measurement> measureContrast(TemplateTracker& engine, const cv::Mat& frame,
                                           const cv::Mat& grey, const cv::Rect& reference, int pad,
                                           double dtSeconds, int polarity, bool speedGateOn,
                                           bool fullFrame) {
  const int cols = grey.cols;
  const int rows = grey.rows;
  const cv::Rect R =
      fullFrame ? cv::Rect(0, 0, cols, rows) : growAndClip(reference, pad, cols, rows);
  if (isEmptyBox(R)) return std::nullopt;
  ContrastScratch& sc = engine.scratch.contrast;
  const EngineConfig& cfg = engine.config;

  int ew = engine.track.box.width;
  int eh = engine.track.box.height;
  if (usableHint(engine.context.sizeHint)) {
    ew = hintSide(engine.context.sizeHint->width);
    eh = hintSide(engine.context.sizeHint->height);
  }
  const int k = std::max(ew, eh);

  double n = static_cast<double>(ew) * eh;
  double minArea = 2.0;
  double maxArea = 3.0;
  if (n > 1.0) {
    minArea = std::max(2.0, 0.001 * n);
    maxArea = 0.001 * n > 2.0 ? minArea + 1.0 : 3.0;
  } else {
    n = 1.0;
  }
  maxArea = std::max(maxArea, (fullFrame || engine.context.sizeHint ? 2.5 : 0.5) * n);
  // No contour is larger than the window.
  if (minArea > static_cast<double>(R.width) * R.height) return std::nullopt;

  const cv::Mat C = contrastImage(engine, frame, grey, R, k, polarity);
  cv::Scalar mu;
  cv::Scalar sigma;
  cv::meanStdDev(C, mu, sigma);
  double threshold = 0.0;
  if (polarity == 0) {
    threshold = std::max(mu[0] + 1.2 * sigma[0], static_cast<double>(cfg.foregroundMinContrast));
  } else {
    // Half the strongest contrast near the expected box, not of the whole window: a brighter
    // horizon or cloud edge elsewhere in the window must not lift the threshold over the target.
    const double maxC = fullFrame ? maxPixel(C) : maxPixel(C(nearReference(reference, k, R)));
    threshold = std::max({0.5 * maxC, mu[0] + 1.05 * sigma[0], 0.6 * cfg.foregroundMinContrast});
  }
  thresholdBinary(C, sc.mask, threshold);
  // The closing says where its non-zero pixels are, so the contour scan need not look.
  const cv::Rect live = morphologyInPlace(sc.mask, cv::MORPH_CLOSE, engine.morphKernel, sc.morph);
  findOuterContours(sc.mask, sc.contours, live);
  if (sc.contours.empty()) return std::nullopt;

  const cv::Point2f e = boxCenter(reference);
  double N = 1.0;
  double F = 2.0;
  if (fullFrame) {
    N = std::max(1.0,
                 std::sqrt(static_cast<double>(cols) * cols + static_cast<double>(rows) * rows));
    F = std::max(2.0, 2.0 * cfg.maxScale);
  } else if (pad > 1) {
    N = pad;
  }
  const bool referenceInside = reference.x > 0 && reference.y > 0 &&
                               std::int64_t{reference.x} + reference.width < cols &&
                               std::int64_t{reference.y} + reference.height < rows;
  const double areaNorm = 0.04 * n;

  std::optional<Measurement> best;
  for (std::size_t i = 0; i < sc.contours.size(); ++i) {
    const std::vector<cv::Point>& contour = sc.contours[i];
    const double area = cv::contourArea(contour, false);
    if (blobPixelArea(contour, area) < minArea || area > maxArea) continue;
    const cv::Rect r = cv::boundingRect(contour);
    if (r.width > ew * F || r.height > eh * F) continue;
    const cv::Point2d centroid = blobCentroid(cv::moments(contour, false), r);
    const cv::Point2f c(static_cast<float>(R.x) + static_cast<float>(centroid.x),
                        static_cast<float>(R.y) + static_cast<float>(centroid.y));
    if (speedGateOn && !engine.speedGate(c, dtSeconds)) continue;

    const cv::Rect b = boxFromCenter(c, cv::Size(ew, eh), cv::Size(cols, rows));
    if (!fitsWithoutSliding(b, c, ew, eh)) continue;

    std::optional<Measurement> f = measureForeground(engine, frame, grey, b, c);
    // The re-measure refines this blob's box; one that no longer holds the blob found another
    // object in the box (a cloud edge, the horizon) and would move the track onto it.
    if (f && !containsPoint(f->box, c)) f.reset();
    const cv::Rect candBox = f ? f->box : b;
    const cv::Point2f candCentre = f ? f->center : c;
    if (!fullFrame && speedGateOn && referenceInside) {
      // A target tracked inside the frame does not jump onto its edge.
      const bool onEdge = candBox.x <= 0 || candBox.y <= 0 || candBox.x + candBox.width >= cols ||
                          candBox.y + candBox.height >= rows;
      if (onEdge) continue;
    }
    if (speedGateOn && !engine.speedGate(candCentre, dtSeconds)) continue;

    const double d = pointDistance(candCentre, e) / N;
    // The foreground measurement has scored its own box already, against the same templates.
    const double a = f && !engine.models.templ.empty()
                         ? f->appearance
                         : appearanceScore(engine, frame, grey, candBox);
    const double meanC = meanUnderContour(C, sc.contours, i, r, sc.contourFill);
    const double g = std::min(1.0, meanC / 96.0);
    const double areaScore = std::min(1.0, areaNorm > 1.0 ? area / areaNorm : area);
    const double q = d < 1.0 ? 1.0 - d : 0.0;
    const double ha = std::clamp(a, 0.0, 1.0);

    double clutter = 0.0;
    if (cfg.clutterPenalty > 0.0 && candBox.width > 0 && candBox.height > 0) {
      const cv::Rect local(candBox.x - R.x, candBox.y - R.y, candBox.width, candBox.height);
      clutter = clutterAround(sc.mask, local, k) * cfg.clutterPenalty;
    }

    // Near the prediction a weak look-alike may do; farther out it must resemble the target. The
    // either-sign retry for a target of known polarity holds to the same, since it sees every
    // blob of the other sign as well.
    const bool retry = polarity == 0 && engine.lock.polarity != 0;
    if ((polarity != 0 || retry) && !fullFrame && a < 0.35 && d > 0.35) continue;

    double u = 0.0;
    double c0 = 0.0;
    if (polarity != 0 && !fullFrame) {
      u = 0.78 * d + 0.32 * (1.0 - a) + clutter - 0.12 * areaScore - 0.18 * g;
      c0 = 0.14 * g + 0.3 * ha + 0.36 * q + 0.15 * areaScore;
    } else if (polarity != 0) {
      u = 0.22 * d + 0.12 * (1.0 - a) + clutter - 0.18 * areaScore - 0.36 * g;
      c0 = 0.3 * g + 0.25 * ha + 0.15 * q + 0.15 * areaScore;
    } else if (!fullFrame) {
      u = 0.7 * d + 0.2 * (1.0 - a) + clutter - 0.12 * areaScore;
      c0 = 0.15 * g + 0.3 * ha + 0.35 * q + 0.15 * areaScore;
    } else {
      u = 0.28 * d + 0.2 * (1.0 - a) + clutter - 0.12 * areaScore;
      c0 = 0.15 * g + 0.25 * ha + 0.15 * q + 0.15 * areaScore;
    }
    const double confidence =
        std::clamp(c0 + (f ? 0.1 * f->confidence : 0.0) - 0.45 * clutter, 0.0, 1.0);

    if (!best || u < best->cost) {
      Measurement out;
      out.box = candBox;
      out.center = candCentre;
      out.appearance = a;
      out.cost = u;
      out.confidence = confidence;
      out.method = MeasureMethod::contrast;
      best = out;
    }
  }
  return best;
}

}  // namespace orvane
