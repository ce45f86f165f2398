#include "measure/foreground.hpp"

#include "geometry/geometry.hpp"
#include "measure/area_resize.hpp"
#include "measure/blob_area.hpp"
#include "measure/blob_merge.hpp"
#include "measure/byte_image_ops.hpp"
#include "measure/channel_diff.hpp"
#include "measure/chroma_distance.hpp"
#include "measure/contour_mean.hpp"
#include "measure/featureless_likeness.hpp"
#include "measure/fill_bytes.hpp"
#include "measure/mask_contours.hpp"
#include "measure/mask_morphology.hpp"
#include "measure/patch_correlation.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace orvane {
namespace {

// cost = distance * (distance / maxDist) - area * (area / refArea, at most 1)
//      - contrast * (mean difference / contrastScale, at most 1); lower is better.
struct ForegroundCostWeights {
  double distance;
  double area;
  double contrast;
  double contrastScale;
};
constexpr ForegroundCostWeights kCostWeights{0.35, 0.15, 0.5, 64.0};

// confidence = contrast * (mean difference / contrastScale, at most 1)
//            + area * (merged area / refArea, at most 1) + cost * (1 - |cost|, at least 0).
struct ForegroundConfidenceWeights {
  double contrast;
  double area;
  double cost;
  double contrastScale;
};
constexpr ForegroundConfidenceWeights kConfidenceWeights{0.5, 0.25, 0.25, 96.0};

// Fragments of one target: blobs whose boxes touch the chosen blob's box grown by `smallGrow`
// (for boxes of side up to `smallSide`, else by half the side), or whose centroids lie within
// `distance` sides (at least `minDistance`) of the chosen one's.
struct FragmentReach {
  int smallSide;
  int smallGrow;
  double distance;
  double minDistance;
};
constexpr FragmentReach kFragmentReach{13, 6, 0.85, 8.0};

// The merged fragments stand for the target when their box covers at least `area` of the
// reference box's area and reaches `side` of its width or of its height.
struct MergedMinimum {
  double area;
  double side;
};
constexpr MergedMinimum kMergedMinimum{0.002, 0.1};

// The blend of two likeness scores: first * (the first) + second * (the second).
struct LikenessBlend {
  double first;
  double second;
};
// The grey template's score blended with the colour score.
constexpr LikenessBlend kGreyColorBlend{0.55, 0.45};
// The colour correlation blended with the Lab chroma likeness.
constexpr LikenessBlend kCorrelationChromaBlend{0.55, 0.45};
// The grey score below which colour is not consulted.
constexpr double kMinGreyForColor = 0.1;

bool isEmptyBox(const cv::Rect& r) {
  return r.width <= 0 || r.height <= 0;
}

// The box clipped to the image; the zero box when they do not overlap.
cv::Rect clipToImage(const cv::Rect& box, const cv::Mat& image) {
  return intersection(box, cv::Rect(0, 0, image.cols, image.rows));
}

// The scratch ring mask: the window less the box.
const cv::Mat& ringMask(ForegroundScratch& sc, const cv::Rect& box, const cv::Rect& window) {
  sc.ring.create(window.size(), CV_8UC1);
  fillBytes(sc.ring, 255);
  cv::rectangle(sc.ring, cv::Rect(box.x - window.x, box.y - window.y, box.width, box.height),
                cv::Scalar(0), cv::FILLED, cv::LINE_8, 0);
  return sc.ring;
}

// The sky model of the ring round the box and the difference image against it, with the
// threshold above which a pixel counts as foreground.
double differenceImage(const MeasureInput& in, const cv::Mat& frame, const cv::Mat& grey,
                       const cv::Rect& box, const cv::Rect& window) {
  ForegroundScratch& sc = in.scratch.foreground;
  const double minContrast = in.config.foregroundMinContrast;
  cv::Scalar mu;
  cv::Scalar sigma;
  if (in.lock.polarity == 0 && frame.channels() >= 3) {
    const cv::Mat patch = frame(window);
    const cv::Rect hole(box.x - window.x, box.y - window.y, box.width, box.height);
    if (patch.type() == CV_8UC3) {
      colourMeanStdDevAround(patch, hole, mu, sigma);
    } else {
      cv::meanStdDev(patch, mu, sigma, ringMask(sc, box, window));
    }
    sc.filled.create(window.size(), patch.type());
    sc.filled.setTo(mu);
    maxChannelAbsDiff(patch, sc.filled, sc.absDiff, sc.planes, sc.diff);
    return std::max(2.0 * std::max({sigma[0], sigma[1], sigma[2]}), minContrast);
  }
  const cv::Mat patch = grey(window);
  if (patch.type() == CV_8UC1) {
    // The ring's statistics from the sums of the window less those of the box, and the
    // difference from its mean as an image filled with it would give (the fill rounds the mean to
    // the pixel type), without a mask or a filled image.
    double ringMean = 0.0;
    double ringDeviation = 0.0;
    byteMeanStdDevAround(patch, cv::Rect(box.x - window.x, box.y - window.y, box.width, box.height),
                         ringMean, ringDeviation);
    const std::uint8_t level = cv::saturate_cast<std::uint8_t>(ringMean);
    differenceFromLevel(patch, level, in.lock.polarity < 0, in.lock.polarity == 0, sc.diff);
    if (in.lock.polarity == 0) return std::max(2.0 * ringDeviation, minContrast);
    return std::max({0.5 * maxPixel(sc.diff), 1.2 * ringDeviation, 0.6 * minContrast});
  }
  cv::meanStdDev(patch, mu, sigma, ringMask(sc, box, window));
  sc.filled.create(window.size(), CV_8UC1);
  sc.filled.setTo(mu);
  if (in.lock.polarity == 0) {
    cv::absdiff(patch, sc.filled, sc.diff);
    return std::max(2.0 * sigma[0], minContrast);
  }
  // A known polarity counts only departures of the target's sign; the other sign saturates at 0.
  if (in.lock.polarity > 0) {
    cv::subtract(patch, sc.filled, sc.diff);
  } else {
    cv::subtract(sc.filled, patch, sc.diff);
  }
  double maxD = 0.0;
  cv::minMaxLoc(sc.diff, nullptr, &maxD);
  return std::max({0.5 * maxD, 1.2 * sigma[0], 0.6 * minContrast});
}

// Whether every pixel of the image equals the first one, in every channel. Normalised correlation
// is undefined then, and OpenCV reports an arbitrary finite value (1 for a flat template, 0 for a
// flat patch) instead of NaN, so flatness is tested here rather than read from the result. The
// pixels are compared exactly: the standard deviation of a flat image can come out slightly above
// 0 (a 25 x 3 patch of 175 gives 1.9e-6), and OpenCV's own flat-template check misses it likewise.
bool isFlat(const cv::Mat& image) {
  if (image.empty()) return true;
  const std::size_t pixel = image.elemSize();
  const std::size_t rowBytes = pixel * static_cast<std::size_t>(image.cols);
  const uchar* first = image.ptr<uchar>(0);
  for (int r = 0; r < image.rows; ++r) {
    const uchar* row = image.ptr<uchar>(r);
    if (std::memcmp(row, first, pixel) != 0) return false;
    // Each byte against the same byte of the pixel before it: the row repeats its first pixel.
    for (std::size_t i = pixel; i < rowBytes; ++i) {
      if (row[i] != row[i - pixel]) return false;
    }
  }
  return true;
}

// False when the ring of the window less the box holds too few pixels to model the sky: the box
// lies inside the window, so its pixel count is the difference of the areas.
bool ringIsWideEnough(const cv::Rect& box, const cv::Rect& window) {
  const std::int64_t windowArea = std::int64_t{window.width} * window.height;
  const std::int64_t ringPixels = windowArea - std::int64_t{box.width} * box.height;
  return ringPixels >= (windowArea > 135 ? (windowArea >> 3) : 16);
}

// Thresholds the difference image into the scratch foreground mask, cleans the mask and leaves
// its outer contours in the scratch contour list.
void findForegroundBlobs(const MeasureInput& in, double threshold, const ForegroundGeometry& geo) {
  ForegroundScratch& sc = in.scratch.foreground;
  // Foreground counts only inside the inner window: thresholding just that part of a cleared
  // mask is the same as masking the whole threshold with it.
  sc.mask.create(geo.window.size(), CV_8UC1);
  fillBytes(sc.mask, 0);
  cv::Mat innerMask = sc.mask(geo.innerWindow);
  thresholdBinary(sc.diff(geo.innerWindow), innerMask, threshold);

  // Opening removes speckle only where the sign is unknown (either-sign noise is commoner then).
  if (in.lock.polarity == 0) {
    morphologyInPlace(sc.mask, cv::MORPH_OPEN, in.morphKernel, sc.morph);
  }
  // The closing says where its non-zero pixels are, so the contour scan need not look.
  const cv::Rect live = morphologyInPlace(sc.mask, cv::MORPH_CLOSE, in.morphKernel, sc.morph);
  // A lone pixel's contour has no area, and collectBlobs admits at least three.
  findBlobContours(sc.mask, sc.contours, live, sc.morph);
}

// Every contour of the admitted area and distance from `expectedInWindow` (window coordinates)
// into the scratch blob list, with its cost.
void collectBlobs(ForegroundScratch& sc, const ForegroundGeometry& geo,
                  cv::Point2f expectedInWindow) {
  const ForegroundCostWeights& w = kCostWeights;
  sc.blobs.clear();
  for (std::size_t i = 0; i < sc.contours.size(); ++i) {
    const std::vector<cv::Point>& contour = sc.contours[i];
    const double area = contourPolygonArea(contour);
    if (area < geo.minArea || area > geo.maxArea) continue;
    const PolygonMoments m = contourMoments(contour);
    if (std::abs(m.m00) <= 1e-6) continue;
    const cv::Point2f centroid(static_cast<float>(m.m10 / m.m00),
                               static_cast<float>(m.m01 / m.m00));
    const double dist = pointDistance(centroid, expectedInWindow);
    if (dist > geo.maxDist) continue;
    const cv::Rect rect = contourBounds(contour);
    const double meanDiff = meanUnderContour(sc.diff, sc.contours, i, rect, sc.contourFill);
    const double cost = w.distance * dist / geo.maxDist -
                        w.area * std::min(1.0, area / geo.refArea) -
                        w.contrast * std::min(1.0, meanDiff / w.contrastScale);
    sc.blobs.push_back(ForegroundBlob{i, area, rect, centroid, meanDiff, cost});
  }
}

// The box, in window coordinates, of the chosen blob merged with the fragments of the same
// target: blobs whose boxes touch the chosen one's grown box, or whose centroids lie close to it.
cv::Rect mergedFragmentsBox(ForegroundScratch& sc, const ForegroundBlob& chosen,
                            const ForegroundGeometry& geo) {
  const FragmentReach& r = kFragmentReach;
  const int side = std::max(geo.box.width, geo.box.height);
  const cv::Rect grown = growAndClip(chosen.rect, side <= r.smallSide ? r.smallGrow : (side >> 1),
                                     geo.window.width, geo.window.height);
  const double mergeDist = std::max(r.distance * side, r.minDistance);
  return mergeFragments(sc.blobs, chosen, grown, mergeDist, geo.window.size());
}

// Whether the merged fragments are too small a part of the box to stand for the target.
bool isTooSmallAPart(const cv::Rect& merged, const cv::Rect& box) {
  const double boxArea = static_cast<double>(box.width) * box.height;
  const double mergedArea = static_cast<double>(merged.width) * merged.height;
  const MergedMinimum& least = kMergedMinimum;
  if (mergedArea < least.area * boxArea) return true;
  return merged.width < least.side * box.width && merged.height < least.side * box.height;
}

// The merged fragments (window coordinates) as a padded box in the frame with its confidence.
std::optional<Measurement> foregroundMeasurement(const MeasureInput& in, const cv::Mat& frame,
                                                 const cv::Mat& grey, const ForegroundBlob& chosen,
                                                 const cv::Rect& merged,
                                                 const ForegroundGeometry& geo) {
  const cv::Rect& window = geo.window;
  const cv::Rect& inner = geo.innerWindow;
  const double mergedArea = static_cast<double>(merged.width) * merged.height;
  const int boxPad =
      std::max(2, static_cast<int>(std::lround(std::max(merged.width, merged.height) *
                                               in.config.foregroundBoxPadFraction)));
  const cv::Rect finalBox = growAndClip(merged.x + window.x, merged.y + window.y, merged.width,
                                        merged.height, boxPad, grey.cols, grey.rows);
  if (isEmptyBox(finalBox)) return std::nullopt;

  const ForegroundConfidenceWeights& w = kConfidenceWeights;
  Measurement out;
  out.box = finalBox;
  out.center = boxCenter(finalBox);
  out.cost = chosen.cost;
  out.confidence = std::clamp(w.contrast * std::min(1.0, chosen.meanDiff / w.contrastScale) +
                                  w.area * std::min(1.0, mergedArea / geo.refArea) +
                                  w.cost * std::max(0.0, 1.0 - std::abs(chosen.cost)),
                              0.0, 1.0);
  out.method = MeasureMethod::foreground;
  out.touchesWindowEdge = merged.x <= inner.x + 1 || merged.y <= inner.y + 1 ||
                          merged.x + merged.width >= inner.x + inner.width - 1 ||
                          merged.y + merged.height >= inner.y + inner.height - 1;
  out.appearance = in.models.templ.empty() ? 1.0 : appearanceScore(in, frame, grey, finalBox);
  return out;
}

}  // namespace

std::optional<ForegroundGeometry> foregroundGeometry(const cv::Rect& reference, cv::Size frame,
                                                     int polarity) {
  ForegroundGeometry g;
  g.box = intersection(reference, cv::Rect(0, 0, frame.width, frame.height));
  if (isEmptyBox(g.box)) return std::nullopt;
  const int side = std::max(g.box.width, g.box.height);
  g.pad = std::max(8, static_cast<int>(std::lround(0.45 * side)));
  g.window = growAndClip(g.box, g.pad, frame.width, frame.height);
  if (isEmptyBox(g.window)) return std::nullopt;
  const cv::Rect inBox(g.box.x - g.window.x, g.box.y - g.window.y, g.box.width, g.box.height);
  g.innerWindow = growAndClip(inBox, g.pad >> 1, g.window.width, g.window.height);

  const double boxArea = static_cast<double>(g.box.width) * g.box.height;
  const bool undecided = polarity == 0;
  g.minArea = std::max(3.0, 0.003 * boxArea);
  g.maxArea = std::max((undecided ? 2.2 : 1.4) * boxArea, 4.0);
  g.refArea = std::max((undecided ? 0.08 : 0.035) * boxArea, g.minArea);
  g.maxDist = std::max(1.25 * side, 8.0);
  return g;
}

std::optional<Measurement> measureForeground(const MeasureInput& in, const cv::Mat& frame,
                                             const cv::Mat& grey, const cv::Rect& reference,
                                             cv::Point2f expected) {
  const std::optional<ForegroundGeometry> geometry =
      foregroundGeometry(reference, cv::Size(grey.cols, grey.rows), in.lock.polarity);
  if (!geometry) return std::nullopt;
  const ForegroundGeometry& geo = *geometry;
  ForegroundScratch& sc = in.scratch.foreground;
  if (!ringIsWideEnough(geo.box, geo.window)) return std::nullopt;

  const double threshold = differenceImage(in, frame, grey, geo.box, geo.window);
  findForegroundBlobs(in, threshold, geo);
  const cv::Point2f expectedInWindow(expected.x - static_cast<float>(geo.window.x),
                                     expected.y - static_cast<float>(geo.window.y));
  collectBlobs(sc, geo, expectedInWindow);
  if (sc.blobs.empty()) return std::nullopt;

  const ForegroundBlob chosen = sc.blobs[cheapestBlob(sc.blobs)];
  const cv::Rect merged = mergedFragmentsBox(sc, chosen, geo);
  if (merged.width <= 0 || merged.height <= 0) return std::nullopt;
  if (isTooSmallAPart(merged, geo.box)) return std::nullopt;
  return foregroundMeasurement(in, frame, grey, chosen, merged, geo);
}

double appearanceScore(const MeasureInput& in, const cv::Mat& frame, const cv::Mat& grey,
                       const cv::Rect& box) {
  const double g = templateSimilarity(in, grey, box, in.models.templ);
  // Colour only sharpens a grey match that is already plausible; a featureless model's colour
  // correlation is noise as its grey one is.
  if (g < kMinGreyForColor || in.lock.featureless || !in.config.useColorAppearance ||
      frame.channels() < 3 || in.models.colorTemplate.empty() ||
      in.models.colorTemplateLab.empty()) {
    return g;
  }
  const double c =
      colorSimilarity(in, frame, box, in.models.colorTemplate, in.models.colorTemplateLab);
  return std::clamp(kGreyColorBlend.first * g + kGreyColorBlend.second * c, -1.0, 1.0);
}

double templateSimilarity(const MeasureInput& in, const cv::Mat& grey, const cv::Rect& box,
                          const cv::Mat& templ) {
  if (templ.data == nullptr || templ.total() == 0) return 0.0;
  const cv::Rect clipped = clipToImage(box, grey);
  if (isEmptyBox(clipped)) return 0.0;
  AppearanceScratch& sc = in.scratch.appearance;
  cv::Mat patch = grey(clipped);
  if (patch.size() != templ.size()) {
    resizeArea(patch, sc.resized, templ.size());
    patch = sc.resized;
  }
  if (in.lock.featureless) return levelLikeness(patch, templ, in.lock.skyNoise);
  double v = std::numeric_limits<double>::quiet_NaN();
  if (!isFlat(patch) && !isFlat(templ)) {
    v = patchCorrelation(patch, templ, sc.match);
  }
  if (!std::isfinite(v)) {
    cv::absdiff(patch, templ, sc.absDiff);
    v = 1.0 - cv::mean(sc.absDiff)[0] / 255.0;
  }
  return std::clamp(v, -1.0, 1.0);
}

double colorSimilarity(const MeasureInput& in, const cv::Mat& frame, const cv::Rect& box,
                       const cv::Mat& colorTemplate, const cv::Mat& colorTemplateLab) {
  // A stream that switches between BGR and BGRA after the lock has no comparable colour: it is
  // scored like a grey frame instead of failing in matchTemplate.
  if (frame.channels() < 3 || colorTemplate.data == nullptr || colorTemplate.total() == 0 ||
      colorTemplateLab.empty() || in.models.colorTemplatePlanes.size() < 3 ||
      frame.type() != colorTemplate.type()) {
    return 0.0;
  }
  const cv::Rect clipped = clipToImage(box, frame);
  if (isEmptyBox(clipped)) return 0.0;
  AppearanceScratch& sc = in.scratch.appearance;
  cv::Mat patch = frame(clipped);
  if (patch.size() != colorTemplate.size()) {
    resizeArea(patch, sc.colorResized, colorTemplate.size());
    patch = sc.colorResized;
  }
  double c = std::numeric_limits<double>::quiet_NaN();
  if (!isFlat(patch) && !isFlat(colorTemplate)) {
    c = patchCorrelation(patch, colorTemplate, sc.match);
  }
  if (!std::isfinite(c)) {
    cv::absdiff(patch, colorTemplate, sc.absDiff);
    const cv::Scalar m = cv::mean(sc.absDiff);
    c = 1.0 - (m[0] + m[1] + m[2]) / 765.0;
  }

  // Chroma distance on the Lab a and b planes, insensitive to the lighting of the patch.
  const double distance = meanChromaDistance(patch, in.models.colorTemplatePlanes, sc.lab);
  const double chroma = 1.0 - distance / kChromaScale;
  const LikenessBlend& blend = kCorrelationChromaBlend;
  return std::clamp(blend.first * c + blend.second * std::clamp(chroma, -1.0, 1.0), -1.0, 1.0);
}

}  // namespace orvane
