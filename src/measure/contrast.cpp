#include "measure/contrast.hpp"

#include "geometry/geometry.hpp"
#include "measure/blob_area.hpp"
#include "measure/blob_merge.hpp"
#include "measure/byte_image_ops.hpp"
#include "measure/channel_diff.hpp"
#include "measure/contour_mean.hpp"
#include "measure/contrast_weights.hpp"
#include "measure/foreground.hpp"
#include "measure/mask_contours.hpp"
#include "measure/mask_morphology.hpp"
#include "measure/size_hint.hpp"
#include "measure/window_blur.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace orvane {
namespace {

bool isEmptyBox(const cv::Rect& box) {
  return box.width <= 0 || box.height <= 0;
}

// Whether `box`, made by boxFromCenter for `size`, sits on `center` as it is, or had to be slid or
// shrunk to stay inside the frame (the frame edge would have cut it).
bool fitsWithoutSliding(const cv::Rect& box, cv::Point2f center, cv::Size size) {
  if (box.width != size.width || box.height != size.height) return false;
  const long x = lroundf(center.x - 0.5f * static_cast<float>(size.width));
  const long y = lroundf(center.y - 0.5f * static_cast<float>(size.height));
  return box.x == x && box.y == y;
}

bool containsPoint(const cv::Rect& box, cv::Point2f point) {
  return point.x >= static_cast<float>(box.x) && point.y >= static_cast<float>(box.y) &&
         point.x <= static_cast<float>(box.x) + static_cast<float>(box.width) &&
         point.y <= static_cast<float>(box.y) + static_cast<float>(box.height);
}

// Whether `box` keeps off every edge of a frame of `cols` x `rows`.
bool insideFrame(const cv::Rect& box, int cols, int rows) {
  return box.x > 0 && box.y > 0 && std::int64_t{box.x} + box.width < cols &&
         std::int64_t{box.y} + box.height < rows;
}

// Share of foreground pixels of `mask` in the ring round the candidate box, scaled so that a
// twelfth of the ring already counts as full clutter. The ring's sides follow the target's larger
// side `side`.
double clutterAround(const cv::Mat& mask, const cv::Rect& local, int side) {
  const cv::Rect inner = growAndClip(local, side <= 11 ? 2 : (side >> 2), mask.cols, mask.rows);
  const cv::Rect outer = growAndClip(local, std::max(8, side), mask.cols, mask.rows);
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

// The part of `window` round the reference box, in window coordinates: the box grown by half the
// target's larger side `side`, where the target is expected. The whole window when they do not
// meet.
cv::Rect nearReference(const cv::Rect& reference, int side, const cv::Rect& window) {
  const cv::Rect near = intersection(growAndClip(reference, std::max(side / 2, 2),
                                                 window.x + window.width, window.y + window.height),
                                     window);
  if (near.width <= 0 || near.height <= 0) return cv::Rect(0, 0, window.width, window.height);
  return cv::Rect(near.x - window.x, near.y - window.y, near.width, near.height);
}

// The expected target area (at least 1) and the areas a blob may have.
struct AreaLimits {
  double expectedArea;
  double minArea;
  double maxArea;
};

// The level above which a pixel of `contrast` counts, by `rule`. A search of known sign takes the
// strongest contrast within `peakArea` (contrast-image coordinates); one of either sign ignores it.
double thresholdLevel(const cv::Mat& contrast, const cv::Rect& peakArea, int polarity,
                      std::int32_t minContrast, const ContrastThresholds& rule) {
  double mean = 0.0;
  double deviation = 0.0;
  byteMeanStdDev(contrast, mean, deviation);
  if (polarity == 0) {
    return std::max(mean + rule.eitherSignSigmas * deviation, static_cast<double>(minContrast));
  }
  const double peak = maxPixel(contrast(peakArea));
  return std::max({rule.peakShare * peak, mean + rule.knownSignSigmas * deviation,
                   rule.minContrastShare * minContrast});
}

// Thresholds `contrast` at `level` into the scratch mask, closes it with `kernel` and finds the
// outer contours of what is left into the scratch contours. False when there are none.
bool findContrastContours(const cv::Mat& contrast, double level, const cv::Mat& kernel,
                          ContrastScratch& scratch) {
  thresholdBinary(contrast, scratch.mask, level);
  // The closing says where its non-zero pixels are, so the contour scan need not look.
  const cv::Rect live = morphologyInPlace(scratch.mask, cv::MORPH_CLOSE, kernel, scratch.morph);
  // No blob measured here is a lone pixel: the contrast search's least blob is two pixels, the
  // boundary's four pixels of polygon area.
  static_assert(kContrastMinArea > 1.0 && kBoundaryMinArea > 0.0);
  findBlobContours(scratch.mask, scratch.contours, live, scratch.morph);
  return !scratch.contours.empty();
}

// ---- measureBoundary ----

AreaLimits boundaryAreaLimits(cv::Size target) {
  AreaLimits limits{static_cast<double>(target.width) * target.height, kBoundaryMinArea,
                    kBoundaryMinArea + 1.0};
  if (limits.expectedArea > 1.0) {
    limits.minArea = std::max(kBoundaryMinArea, kBoundaryMinAreaShare * limits.expectedArea);
    limits.maxArea = std::max(kBoundaryMaxAreaShare * limits.expectedArea, limits.minArea + 1.0);
  } else {
    limits.expectedArea = 1.0;
  }
  return limits;
}

// The scratch's closing kernel for a target of larger side `side` in `window`, rebuilt only when
// its size changes.
const cv::Mat& boundaryKernel(ContrastScratch& scratch, int side, const cv::Rect& window) {
  // An ellipse whose radius spans the whole window closes it the same as any larger one, so an
  // absurd target size cannot ask for a kernel larger than that.
  const int kernelSide =
      std::min(boundaryClosingSize(side), 2 * (window.width + window.height) + 3);
  if (kernelSide != scratch.boundaryKernelSize || scratch.boundaryKernel.empty()) {
    scratch.boundaryKernel = cv::getStructuringElement(
        cv::MORPH_ELLIPSE, cv::Size(kernelSide, kernelSide), cv::Point(-1, -1));
    scratch.boundaryKernelSize = kernelSide;
  }
  return scratch.boundaryKernel;
}

// What measureBoundary holds every blob to, in window coordinates.
struct BoundaryTarget {
  cv::Size size;        // the expected target size
  AreaLimits area;      // from that size
  cv::Point2f center;   // the expected centre
  double reach;         // the farthest a blob's centroid may lie from it
  double fullSizeArea;  // the blob area that scores as full size
};

// Contour `index` of the scratch as a scored blob, or nothing when its size or distance rules it
// out.
std::optional<ForegroundBlob> scoreBoundaryBlob(const cv::Mat& contrast,
                                                const BoundaryTarget& target,
                                                ContrastScratch& scratch, std::size_t index) {
  const std::vector<cv::Point>& contour = scratch.contours[index];
  const double area = cv::contourArea(contour, false);
  if (area < target.area.minArea || area > target.area.maxArea) return std::nullopt;
  const cv::Rect rect = cv::boundingRect(contour);
  if (rect.width > kBoundaryMaxSpan * target.size.width ||
      rect.height > kBoundaryMaxSpan * target.size.height) {
    return std::nullopt;
  }
  const cv::Moments moments = cv::moments(contour, false);
  if (std::abs(moments.m00) <= 1e-6) return std::nullopt;
  const cv::Point2f centroid(static_cast<float>(moments.m10 / moments.m00),
                             static_cast<float>(moments.m01 / moments.m00));
  const double distance = pointDistance(centroid, target.center);
  if (distance > target.reach) return std::nullopt;
  const double meanContrast =
      meanUnderContour(contrast, scratch.contours, index, rect, scratch.contourFill);
  const double sizeShare = target.fullSizeArea > 1.0 ? area / target.fullSizeArea : area;
  const BoundaryWeights& weight = kBoundaryWeights;
  const double cost = weight.distance * distance / target.reach -
                      weight.size * std::min(1.0, sizeShare) -
                      weight.contrast * std::min(1.0, meanContrast / weight.costFullContrast);
  return ForegroundBlob{index, area, rect, centroid, meanContrast, cost};
}

// The chosen blob with the fragments round it merged, in window coordinates (a window of
// `windowSize`); nothing when the merge is too small to be the target.
std::optional<cv::Rect> mergeBoundaryFragments(ContrastScratch& scratch,
                                               const ForegroundBlob& chosen,
                                               const BoundaryTarget& target, cv::Size windowSize) {
  const int width = target.size.width;
  const int height = target.size.height;
  const int side = std::max(width, height);
  const cv::Rect grown = growAndClip(chosen.rect, std::max(kBoundaryMinMergeGrowth, side),
                                     windowSize.width, windowSize.height);
  const double mergeDistance = std::max(kBoundaryMergeReach * side, kBoundaryMinMergeReach);
  const cv::Rect merged = mergeFragments(scratch.blobs, chosen, grown, mergeDistance, windowSize);
  if (merged.width <= 0 || merged.height <= 0) return std::nullopt;
  const double mergedArea = static_cast<double>(merged.width) * merged.height;
  if (mergedArea < kBoundaryMinMergedAreaShare * target.area.expectedArea) return std::nullopt;
  if (merged.width < kBoundaryMinMergedSideShare * width &&
      merged.height < kBoundaryMinMergedSideShare * height) {
    return std::nullopt;
  }
  return merged;
}

// The measurement of the merged blobs `merged` of the window at `windowOrigin`: their box padded,
// scored against the templates and rated by the chosen blob. Nothing when the box is empty or out
// of the speed gate's reach.
std::optional<Measurement> boundaryMeasurement(const MeasureInput& in, const cv::Mat& frame,
                                               const cv::Mat& grey, const cv::Rect& merged,
                                               cv::Point windowOrigin, const ForegroundBlob& chosen,
                                               double fullSizeArea, double dtSeconds,
                                               bool speedGateOn) {
  const int boxPad = std::max(kBoundaryMinBoxPad,
                              static_cast<int>(std::lround(std::max(merged.width, merged.height) *
                                                           in.config.boundaryBoxPadFraction)));
  const cv::Rect box = growAndClip(merged.x + windowOrigin.x, merged.y + windowOrigin.y,
                                   merged.width, merged.height, boxPad, grey.cols, grey.rows);
  if (isEmptyBox(box)) return std::nullopt;
  const cv::Point2f center = boxCenter(box);
  if (speedGateOn && !in.speedGate(center, dtSeconds)) return std::nullopt;

  const double appearance = in.models.templ.empty() ? 1.0 : appearanceScore(in, frame, grey, box);
  const double mergedArea = static_cast<double>(merged.width) * merged.height;
  const double sizeShare = fullSizeArea > 1.0 ? mergedArea / fullSizeArea : mergedArea;
  const BoundaryWeights& weight = kBoundaryWeights;

  Measurement out;
  out.box = box;
  out.center = center;
  out.appearance = appearance;
  out.cost = chosen.cost;
  out.confidence = std::clamp(
      weight.confidenceSize * std::min(1.0, sizeShare) +
          weight.confidenceContrast *
              std::min(1.0, chosen.meanDiff / weight.confidenceFullContrast) +
          (appearance < 0.0 ? 0.0 : weight.confidenceAppearance * std::min(1.0, appearance)),
      0.0, 1.0);
  out.method = MeasureMethod::boundary;
  return out;
}

// ---- measureContrast ----

AreaLimits contrastAreaLimits(cv::Size expected, bool wide) {
  AreaLimits limits{static_cast<double>(expected.width) * expected.height, kContrastMinArea,
                    kContrastMinArea + 1.0};
  if (limits.expectedArea > 1.0) {
    limits.minArea = std::max(kContrastMinArea, kContrastMinAreaShare * limits.expectedArea);
    limits.maxArea = kContrastMinAreaShare * limits.expectedArea > kContrastMinArea
                         ? limits.minArea + 1.0
                         : kContrastMinArea + 1.0;
  } else {
    limits.expectedArea = 1.0;
  }
  limits.maxArea =
      std::max(limits.maxArea,
               (wide ? kContrastWideMaxAreaShare : kContrastMaxAreaShare) * limits.expectedArea);
  return limits;
}

// Thresholds `contrast`, the contrast image of `window`, into the scratch contours for `search`
// round `reference`; false when there are none. A search of known sign thresholds at half the
// strongest contrast near the expected box, not of the whole window: a brighter horizon or cloud
// edge elsewhere in the window must not lift the threshold over the target.
bool findSearchContours(const MeasureInput& in, const cv::Mat& contrast, const cv::Rect& reference,
                        const cv::Rect& window, int side, const ContrastSearch& search) {
  const bool wholeFrame = search.area == SearchArea::wholeFrame;
  const cv::Rect peakArea = wholeFrame || search.polarity == 0
                                ? cv::Rect(0, 0, contrast.cols, contrast.rows)
                                : nearReference(reference, side, window);
  const double level = thresholdLevel(contrast, peakArea, search.polarity,
                                      in.config.foregroundMinContrast, kContrastThresholds);
  return findContrastContours(contrast, level, in.morphKernel, in.scratch.contrast);
}

// The distance from the reference centre that counts as 1 (the window's pad, or the frame's
// diagonal over the whole frame) and the number of expected sizes a blob's box may span.
struct ContrastReach {
  double distanceScale;
  double sizeFactor;
};

ContrastReach contrastReach(bool wholeFrame, int pad, cv::Size frameSize, double maxScale) {
  ContrastReach reach{1.0, kContrastMaxSpan};
  if (wholeFrame) {
    const int cols = frameSize.width;
    const int rows = frameSize.height;
    reach.distanceScale = std::max(
        1.0, std::sqrt(static_cast<double>(cols) * cols + static_cast<double>(rows) * rows));
    reach.sizeFactor = std::max(kContrastMaxSpan, kContrastMaxSpan * maxScale);
  } else if (pad > 1) {
    reach.distanceScale = pad;
  }
  return reach;
}

// What one measureContrast call holds every blob to. Boxes and centres are in frame coordinates.
struct ContrastScan {
  const MeasureInput& in;
  const cv::Mat& frame;
  const cv::Mat& grey;
  const cv::Mat& contrast;  // the contrast image of `window`
  cv::Rect window;
  cv::Size expected;  // the expected target size
  int side;           // its larger side
  AreaLimits area;
  ContrastReach reach;
  cv::Point2f referenceCenter;
  // A target tracked inside the frame does not jump onto its edge.
  bool keepOffEdges;
  // Away from the reference a blob must resemble the target.
  bool mustResemble;
  bool speedGateOn;
  double dtSeconds;
  const ContrastWeights& weights;
};

// A blob that passed the size, edge and speed checks, with the box it would be measured by.
struct ContrastCandidate {
  std::optional<Measurement> foreground;  // the re-measure, when it still holds the blob
  cv::Rect box;
  cv::Point2f center;
};

// Where the centre of the box the re-measure of a blob at `blobCenter` makes can lie: inside the
// foreground window round the blob's expected box, grown by the largest pad the re-measure puts
// round what it found. Without a window the centre stays on the blob.
cv::Rect remeasureReach(const ContrastScan& scan, const cv::Rect& expectedBox,
                        cv::Point2f blobCenter) {
  const cv::Size frameSize(scan.grey.cols, scan.grey.rows);
  const std::optional<ForegroundGeometry> geo =
      foregroundGeometry(expectedBox, frameSize, scan.in.lock.polarity);
  if (!geo) return cv::Rect(cvFloor(blobCenter.x), cvFloor(blobCenter.y), 2, 2);
  const int largestPad =
      std::max(2, static_cast<int>(std::lround(std::max(geo->window.width, geo->window.height) *
                                               scan.in.config.foregroundBoxPadFraction)));
  return growAndClip(geo->window, largestPad + 1, frameSize.width, frameSize.height);
}

// The least distance from `point` to the rectangle, a hair short so that the rounding of the
// exact distance can never fall below it.
double distanceBelow(cv::Point2f point, const cv::Rect& rect) {
  const double x = point.x;
  const double y = point.y;
  const double dx = std::max({static_cast<double>(rect.x) - x, 0.0, x - (rect.x + rect.width)});
  const double dy = std::max({static_cast<double>(rect.y) - y, 0.0, y - (rect.y + rect.height)});
  return std::max(0.0, std::sqrt(dx * dx + dy * dy) - 0.01);
}

double contrastShareOf(double meanContrast) {
  return std::min(1.0, meanContrast / kContrastFullContrast);
}

double areaShareOf(const ContrastScan& scan, double area) {
  const double fullArea = kContrastFullAreaShare * scan.area.expectedArea;
  return std::min(1.0, fullArea > 1.0 ? area / fullArea : area);
}

// Contour `index` of the scratch as a blob worth re-measuring, with its centre in frame
// coordinates, its mean contrast and, as its cost, the least cost its candidate can have: the
// terms the re-measure and the templates decide taken at their best, the others as they are. The
// terms are summed in the order of the full cost, so the bound never exceeds it, not even in the
// last bit. Nothing when a check rules the blob out.
std::optional<ForegroundBlob> contrastBlob(const ContrastScan& scan, std::size_t index) {
  ContrastScratch& scratch = scan.in.scratch.contrast;
  const std::vector<cv::Point>& contour = scratch.contours[index];
  const double area = contourPolygonArea(contour);
  if (blobPixelArea(contour, area) < scan.area.minArea || area > scan.area.maxArea)
    return std::nullopt;
  const cv::Rect rect = contourBounds(contour);
  if (rect.width > scan.expected.width * scan.reach.sizeFactor ||
      rect.height > scan.expected.height * scan.reach.sizeFactor) {
    return std::nullopt;
  }
  const cv::Point2d centroid = blobCentroid(contourMoments(contour), rect);
  const cv::Point2f blobCenter(static_cast<float>(scan.window.x) + static_cast<float>(centroid.x),
                               static_cast<float>(scan.window.y) + static_cast<float>(centroid.y));
  if (scan.speedGateOn && !scan.in.speedGate(blobCenter, scan.dtSeconds)) return std::nullopt;
  const cv::Size frameSize(scan.grey.cols, scan.grey.rows);
  const cv::Rect expectedBox = boxFromCenter(blobCenter, scan.expected, frameSize);
  if (!fitsWithoutSliding(expectedBox, blobCenter, scan.expected)) return std::nullopt;

  const double meanContrast =
      meanUnderContour(scan.contrast, scratch.contours, index, rect, scratch.contourFill);
  const double nearest =
      distanceBelow(scan.referenceCenter, remeasureReach(scan, expectedBox, blobCenter)) /
      scan.reach.distanceScale;
  const ContrastCostWeights& costWeight = scan.weights.cost;
  double bound = costWeight.distance * nearest + costWeight.unlike * 0.0 + 0.0 -
                 costWeight.area * areaShareOf(scan, area) -
                 costWeight.contrast * contrastShareOf(meanContrast);
  if (std::isnan(bound)) bound = -std::numeric_limits<double>::infinity();
  return ForegroundBlob{index, area, rect, blobCenter, meanContrast, bound};
}

// The blob re-measured as a candidate, or nothing when the edge or speed check rules it out.
std::optional<ContrastCandidate> contrastCandidate(const ContrastScan& scan,
                                                   const ForegroundBlob& blob) {
  const cv::Point2f blobCenter = blob.centroid;
  const cv::Size frameSize(scan.grey.cols, scan.grey.rows);
  const cv::Rect expectedBox = boxFromCenter(blobCenter, scan.expected, frameSize);
  std::optional<Measurement> foreground =
      measureForeground(scan.in, scan.frame, scan.grey, expectedBox, blobCenter);
  // The re-measure refines this blob's box; one that no longer holds the blob found another
  // object in the box (a cloud edge, the horizon) and would move the track onto it.
  if (foreground && !containsPoint(foreground->box, blobCenter)) foreground.reset();
  const cv::Rect box = foreground ? foreground->box : expectedBox;
  const cv::Point2f center = foreground ? foreground->center : blobCenter;
  if (scan.keepOffEdges && touchesFrameEdge(box, frameSize)) {
    return std::nullopt;
  }
  if (scan.speedGateOn && !scan.in.speedGate(center, scan.dtSeconds)) return std::nullopt;
  return ContrastCandidate{foreground, box, center};
}

// The clutter penalty round a candidate box (0 when the configuration has none).
double candidateClutter(const ContrastScan& scan, const cv::Rect& box) {
  const double penalty = scan.in.config.clutterPenalty;
  if (!(penalty > 0.0 && box.width > 0 && box.height > 0)) return 0.0;
  const cv::Rect local(box.x - scan.window.x, box.y - scan.window.y, box.width, box.height);
  return clutterAround(scan.in.scratch.contrast.mask, local, scan.side) * penalty;
}

// The measurement of a candidate made of `blob`, with its cost and confidence; nothing when a
// look-alike far from the reference does not resemble the target.
std::optional<Measurement> scoreContrastCandidate(const ContrastScan& scan,
                                                  const ForegroundBlob& blob,
                                                  const ContrastCandidate& candidate) {
  const std::optional<Measurement>& foreground = candidate.foreground;
  const double distance =
      pointDistance(candidate.center, scan.referenceCenter) / scan.reach.distanceScale;
  // The foreground measurement has scored its own box already, against the same templates.
  const double appearance = foreground && !scan.in.models.templ.empty()
                                ? foreground->appearance
                                : appearanceScore(scan.in, scan.frame, scan.grey, candidate.box);
  const double contrastShare = contrastShareOf(blob.meanDiff);
  const double areaShare = areaShareOf(scan, blob.area);
  const double nearness = distance < 1.0 ? 1.0 - distance : 0.0;
  const double likeness = std::clamp(appearance, 0.0, 1.0);
  const double clutter = candidateClutter(scan, candidate.box);
  if (scan.mustResemble && appearance < kLookAlikeFloor && distance > kLookAlikeReach) {
    return std::nullopt;
  }

  const ContrastCostWeights& costWeight = scan.weights.cost;
  const ContrastConfidenceWeights& confidenceWeight = scan.weights.confidence;
  const double cost = costWeight.distance * distance + costWeight.unlike * (1.0 - appearance) +
                      clutter - costWeight.area * areaShare - costWeight.contrast * contrastShare;
  const double plainConfidence =
      confidenceWeight.contrast * contrastShare + confidenceWeight.appearance * likeness +
      confidenceWeight.nearness * nearness + confidenceWeight.area * areaShare;
  Measurement out;
  out.box = candidate.box;
  out.center = candidate.center;
  out.appearance = appearance;
  out.cost = cost;
  out.confidence = std::clamp(
      plainConfidence + (foreground ? kForegroundConfidenceShare * foreground->confidence : 0.0) -
          kClutterConfidenceShare * clutter,
      0.0, 1.0);
  out.method = MeasureMethod::contrast;
  return out;
}

// How promising a blob is before it is re-measured: its cost with the distance of its own centre
// and a perfect likeness, lower first.
double promise(const ContrastScan& scan, const ForegroundBlob& blob) {
  const ContrastCostWeights& costWeight = scan.weights.cost;
  const double distance =
      pointDistance(blob.centroid, scan.referenceCenter) / scan.reach.distanceScale;
  return costWeight.distance * distance - costWeight.area * areaShareOf(scan, blob.area) -
         costWeight.contrast * contrastShareOf(blob.meanDiff);
}

// The scored candidate of least cost among the scratch contours; the first of equal ones in
// contour order. The re-measure and the template match are what a candidate costs, and a warm,
// noisy sky makes hundreds of blobs: so the blobs are taken most promising first, those whose
// least possible cost cannot beat the best so far are never re-measured, and no more than
// kContrastMostRemeasured are. Below that bound the result is the one a scan of every blob in
// contour order gives.
std::optional<Measurement> cheapestCandidate(const ContrastScan& scan) {
  ContrastScratch& scratch = scan.in.scratch.contrast;
  scratch.blobs.clear();
  for (std::size_t i = 0; i < scratch.contours.size(); ++i) {
    if (const std::optional<ForegroundBlob> blob = contrastBlob(scan, i)) {
      scratch.blobs.push_back(*blob);
    }
  }
  std::sort(scratch.blobs.begin(), scratch.blobs.end(),
            [&](const ForegroundBlob& a, const ForegroundBlob& b) {
              const double pa = promise(scan, a);
              const double pb = promise(scan, b);
              return pa < pb || (!(pb < pa) && a.index < b.index);
            });
  std::optional<Measurement> best;
  std::uint64_t bestIndex = 0;
  int remeasured = 0;
  for (const ForegroundBlob& blob : scratch.blobs) {
    if (remeasured == kContrastMostRemeasured) break;
    // `cost` holds the least cost the blob's candidate can have.
    if (best && (blob.cost > best->cost || (blob.cost == best->cost && blob.index > bestIndex))) {
      continue;
    }
    ++remeasured;
    const std::optional<ContrastCandidate> candidate = contrastCandidate(scan, blob);
    if (!candidate) continue;
    const std::optional<Measurement> scored = scoreContrastCandidate(scan, blob, *candidate);
    if (!scored) continue;
    if (!best || scored->cost < best->cost ||
        (scored->cost == best->cost && blob.index < bestIndex)) {
      best = scored;
      bestIndex = blob.index;
    }
  }
  return best;
}

}  // namespace

cv::Mat contrastImage(const MeasureInput& in, const cv::Mat& frame, const cv::Mat& grey,
                      const cv::Rect& window, int k, int polarity) {
  const cv::Rect clipped = intersection(window, cv::Rect(0, 0, grey.cols, grey.rows));
  if (isEmptyBox(clipped)) return cv::Mat();
  ContrastScratch& scratch = in.scratch.contrast;
  // A filter wider than twice the frame only repeats its reflections, so an absurd target size
  // cannot ask for a larger one.
  const int side = std::min(contrastBlurSize(k), 2 * std::max(grey.cols, grey.rows) + 1);
  const bool colour = in.config.useColorContrast && frame.channels() >= 3;

  const cv::Mat greyWindow = grey(clipped);
  if (polarity != 0 || !colour) windowBlur(grey, clipped, side, scratch.blurred, scratch.boxBlur);
  if (polarity == 0) {
    if (colour) {
      windowBlur(frame, clipped, side, scratch.colorBlurred, scratch.boxBlur);
      maxChannelAbsDiff(frame(clipped), scratch.colorBlurred, scratch.colorDiff, scratch.planes,
                        scratch.diff);
    } else {
      absoluteDifference(greyWindow, scratch.blurred, scratch.diff);
    }
    return scratch.diff;
  }

  if (polarity > 0) {
    subtractSaturated(greyWindow, scratch.blurred, scratch.diff);
  } else {
    subtractSaturated(scratch.blurred, greyWindow, scratch.diff);
  }
  if (colour) {
    // Colour edges count whatever their sign: a hue change is no brighter or darker.
    windowBlur(frame, clipped, side, scratch.colorBlurred, scratch.boxBlur);
    maxChannelAbsDiff(frame(clipped), scratch.colorBlurred, scratch.colorDiff, scratch.planes,
                      scratch.colorMax);
    cv::max(scratch.diff, scratch.colorMax, scratch.diff);
  }
  return scratch.diff;
}

std::optional<Measurement> measureBoundary(const MeasureInput& in, const cv::Mat& frame,
                                           const cv::Mat& grey, const cv::Rect& window,
                                           cv::Size targetSize, double maxDistance,
                                           double dtSeconds, cv::Point2f expected, SpeedGate gate) {
  const cv::Rect clipped = intersection(window, cv::Rect(0, 0, grey.cols, grey.rows));
  if (clipped.width < 1 || clipped.height < 1) return std::nullopt;
  ContrastScratch& scratch = in.scratch.contrast;
  const int side = std::max(targetSize.width, targetSize.height);
  const AreaLimits limits = boundaryAreaLimits(targetSize);
  // No contour is larger than the window.
  if (limits.minArea > static_cast<double>(clipped.width) * clipped.height) return std::nullopt;

  const int polarity = in.lock.polarity;
  const cv::Mat contrast = contrastImage(in, frame, grey, clipped, side, polarity);
  const cv::Rect wholeImage(0, 0, contrast.cols, contrast.rows);
  const double level = thresholdLevel(contrast, wholeImage, polarity,
                                      in.config.foregroundMinContrast, kBoundaryThresholds);
  const cv::Mat& kernel = boundaryKernel(scratch, side, clipped);
  if (!findContrastContours(contrast, level, kernel, scratch)) return std::nullopt;

  const BoundaryTarget target{
      .size = targetSize,
      .area = limits,
      .center = cv::Point2f(expected.x - static_cast<float>(clipped.x),
                            expected.y - static_cast<float>(clipped.y)),
      .reach = std::max(maxDistance, kBoundaryMinReach),
      .fullSizeArea = kBoundaryFullSizeShare * limits.expectedArea,
  };
  scratch.blobs.clear();
  for (std::size_t i = 0; i < scratch.contours.size(); ++i) {
    const std::optional<ForegroundBlob> blob = scoreBoundaryBlob(contrast, target, scratch, i);
    if (blob) scratch.blobs.push_back(*blob);
  }
  if (scratch.blobs.empty()) return std::nullopt;

  const ForegroundBlob chosen = scratch.blobs[cheapestBlob(scratch.blobs)];
  const std::optional<cv::Rect> merged =
      mergeBoundaryFragments(scratch, chosen, target, clipped.size());
  if (!merged) return std::nullopt;
  return boundaryMeasurement(in, frame, grey, *merged, clipped.tl(), chosen, target.fullSizeArea,
                             dtSeconds, gate == SpeedGate::on);
}

std::optional<Measurement> measureContrast(const MeasureInput& in, const cv::Mat& frame,
                                           const cv::Mat& grey, const cv::Rect& reference, int pad,
                                           double dtSeconds, const ContrastSearch& search) {
  const int polarity = search.polarity;
  const bool speedGateOn = search.gate == SpeedGate::on;
  const bool wholeFrame = search.area == SearchArea::wholeFrame;
  const int cols = grey.cols;
  const int rows = grey.rows;
  const cv::Rect window =
      wholeFrame ? cv::Rect(0, 0, cols, rows) : growAndClip(reference, pad, cols, rows);
  if (isEmptyBox(window)) return std::nullopt;

  const cv::Size expected = hintedSize(in.sizeHint).value_or(in.track.box.size());
  const int side = std::max(expected.width, expected.height);
  const AreaLimits limits = contrastAreaLimits(expected, wholeFrame || in.sizeHint.has_value());
  // No contour is larger than the window.
  if (limits.minArea > static_cast<double>(window.width) * window.height) return std::nullopt;

  const cv::Mat contrast = contrastImage(in, frame, grey, window, side, polarity);
  if (!findSearchContours(in, contrast, reference, window, side, search)) return std::nullopt;

  // Near the prediction a weak look-alike may do; farther out it must resemble the target. The
  // either-sign retry for a target of known polarity holds to the same, since it sees every
  // blob of the other sign as well.
  const bool retry = polarity == 0 && in.lock.polarity != 0;
  const ContrastScan scan{
      .in = in,
      .frame = frame,
      .grey = grey,
      .contrast = contrast,
      .window = window,
      .expected = expected,
      .side = side,
      .area = limits,
      .reach = contrastReach(wholeFrame, pad, cv::Size(cols, rows), in.config.maxScale),
      .referenceCenter = boxCenter(reference),
      .keepOffEdges = !wholeFrame && speedGateOn && insideFrame(reference, cols, rows),
      .mustResemble = (polarity != 0 || retry) && !wholeFrame,
      .speedGateOn = speedGateOn,
      .dtSeconds = dtSeconds,
      .weights = contrastWeightsFor(polarity != 0, wholeFrame),
  };

  return cheapestCandidate(scan);
}

}  // namespace orvane
