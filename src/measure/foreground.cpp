#include "measure/foreground.hpp"

#include "geometry/geometry.hpp"
#include "measure/blob_merge.hpp"
#include "measure/byte_image_ops.hpp"
#include "measure/channel_diff.hpp"
#include "measure/contour_mean.hpp"
#include "measure/fill_bytes.hpp"
#include "measure/mask_contours.hpp"
#include "measure/mask_morphology.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace orvane {
namespace {

bool isEmptyBox(const cv::Rect& r) {
  return r.width <= 0 || r.height <= 0;
}

// The box clipped to the image; the zero box when they do not overlap.
cv::Rect clipToImage(const cv::Rect& box, const cv::Mat& image) {
  return intersection(box, cv::Rect(0, 0, image.cols, image.rows));
}

// The sky model of the ring round the box and the difference image against it, with the
// threshold above which a pixel counts as foreground.
double differenceImage(TemplateTracker& engine, const cv::Mat& frame, const cv::Mat& grey,
                       const cv::Rect& window) {
  ForegroundScratch& sc = engine.scratch.foreground;
  const double minContrast = engine.config.foregroundMinContrast;
  cv::Scalar mu;
  cv::Scalar sigma;
  if (engine.lock.polarity == 0 && frame.channels() >= 3) {
    const cv::Mat patch = frame(window);
    cv::meanStdDev(patch, mu, sigma, sc.ring);
    sc.filled.create(window.size(), patch.type());
    sc.filled.setTo(mu);
    maxChannelAbsDiff(patch, sc.filled, sc.absDiff, sc.planes, sc.diff);
    return std::max(2.0 * std::max({sigma[0], sigma[1], sigma[2]}), minContrast);
  }
  const cv::Mat patch = grey(window);
  cv::meanStdDev(patch, mu, sigma, sc.ring);
  if (patch.type() == CV_8UC1) {
    // The difference from the ring's mean as an image filled with it would give (the fill rounds
    // the mean to the pixel type), without filling one.
    const std::uint8_t level = cv::saturate_cast<std::uint8_t>(mu[0]);
    differenceFromLevel(patch, level, engine.lock.polarity < 0, engine.lock.polarity == 0, sc.diff);
    if (engine.lock.polarity == 0) return std::max(2.0 * sigma[0], minContrast);
    return std::max({0.5 * maxPixel(sc.diff), 1.2 * sigma[0], 0.6 * minContrast});
  }
  sc.filled.create(window.size(), CV_8UC1);
  sc.filled.setTo(mu);
  if (engine.lock.polarity == 0) {
    cv::absdiff(patch, sc.filled, sc.diff);
    return std::max(2.0 * sigma[0], minContrast);
  }
  // A known polarity counts only departures of the target's sign; the other sign saturates at 0.
  if (engine.lock.polarity > 0) {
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

}  // namespace

std::optional<ForegroundGeometry> foregroundGeometry(const cv::Rect& reference, cv::Size frame,
                                                     int polarity) {
  ForegroundGeometry g;
  g.box = intersection(reference, cv::Rect(0, 0, frame.width, frame.height));
  if (isEmptyBox(g.box)) return std::nullopt;
  const int s = std::max(g.box.width, g.box.height);
  g.pad = std::max(8, static_cast<int>(std::lround(0.45 * s)));
  g.window = growAndClip(g.box, g.pad, frame.width, frame.height);
  if (isEmptyBox(g.window)) return std::nullopt;
  const cv::Rect inBox(g.box.x - g.window.x, g.box.y - g.window.y, g.box.width, g.box.height);
  g.innerWindow = growAndClip(inBox, g.pad >> 1, g.window.width, g.window.height);

  const double n = static_cast<double>(g.box.width) * g.box.height;
  const bool undecided = polarity == 0;
  g.minArea = std::max(3.0, 0.003 * n);
  g.maxArea = std::max((undecided ? 2.2 : 1.4) * n, 4.0);
  g.refArea = std::max((undecided ? 0.08 : 0.035) * n, g.minArea);
  g.maxDist = std::max(1.25 * s, 8.0);
  return g;
}

std::optional<Measurement> measureForeground(TemplateTracker& engine, const cv::Mat& frame,
                                             const cv::Mat& grey, const cv::Rect& reference,
                                             cv::Point2f expected) {
  const std::optional<ForegroundGeometry> geometry =
      foregroundGeometry(reference, cv::Size(grey.cols, grey.rows), engine.lock.polarity);
  if (!geometry) return std::nullopt;
  const ForegroundGeometry& geo = *geometry;
  const cv::Rect& box = geo.box;
  const cv::Rect& R = geo.window;
  const cv::Rect& W = geo.innerWindow;
  ForegroundScratch& sc = engine.scratch.foreground;

  // The ring is the window less the box; the box lies inside the window, so its pixel count is
  // the difference of the areas.
  sc.ring.create(R.size(), CV_8UC1);
  fillBytes(sc.ring, 255);
  cv::rectangle(sc.ring, cv::Rect(box.x - R.x, box.y - R.y, box.width, box.height), cv::Scalar(0),
                cv::FILLED, cv::LINE_8, 0);
  const std::int64_t windowArea = std::int64_t{R.width} * R.height;
  const std::int64_t ringPixels = windowArea - std::int64_t{box.width} * box.height;
  if (ringPixels < (windowArea > 135 ? (windowArea >> 3) : 16)) return std::nullopt;

  const double threshold = differenceImage(engine, frame, grey, R);
  const cv::Mat& D = sc.diff;
  // Foreground counts only inside the inner window: thresholding just that part of a cleared
  // mask is the same as masking the whole threshold with it.
  sc.mask.create(R.size(), CV_8UC1);
  fillBytes(sc.mask, 0);
  cv::Mat innerMask = sc.mask(W);
  thresholdBinary(D(W), innerMask, threshold);

  // Opening removes speckle only where the sign is unknown (either-sign noise is commoner then).
  if (engine.lock.polarity == 0) {
    morphologyInPlace(sc.mask, cv::MORPH_OPEN, engine.morphKernel, sc.morph);
  }
  // The closing says where its non-zero pixels are, so the contour scan need not look.
  const cv::Rect live = morphologyInPlace(sc.mask, cv::MORPH_CLOSE, engine.morphKernel, sc.morph);
  findOuterContours(sc.mask, sc.contours, live);

  const cv::Point2f e(expected.x - static_cast<float>(R.x), expected.y - static_cast<float>(R.y));
  sc.blobs.clear();
  for (std::size_t i = 0; i < sc.contours.size(); ++i) {
    const std::vector<cv::Point>& contour = sc.contours[i];
    const double area = cv::contourArea(contour, false);
    if (area < geo.minArea || area > geo.maxArea) continue;
    const cv::Moments m = cv::moments(contour, false);
    if (std::abs(m.m00) <= 1e-6) continue;
    const cv::Point2f centroid(static_cast<float>(m.m10 / m.m00),
                               static_cast<float>(m.m01 / m.m00));
    const double dist = pointDistance(centroid, e);
    if (dist > geo.maxDist) continue;
    const cv::Rect rect = cv::boundingRect(contour);
    const double meanDiff = meanUnderContour(D, sc.contours, i, rect, sc.contourFill);
    const double cost = 0.35 * dist / geo.maxDist - 0.15 * std::min(1.0, area / geo.refArea) -
                        0.5 * std::min(1.0, meanDiff / 64.0);
    sc.blobs.push_back(ForegroundBlob{i, area, rect, centroid, meanDiff, cost});
  }
  if (sc.blobs.empty()) return std::nullopt;

  const ForegroundBlob chosen = sc.blobs[cheapestBlob(sc.blobs)];

  // Fragments of one target: blobs whose boxes touch the chosen one's grown box, or whose
  // centroids lie close to it.
  const int s = std::max(box.width, box.height);
  const cv::Rect grown = growAndClip(chosen.rect, s <= 13 ? 6 : (s >> 1), R.width, R.height);
  const double mergeDist = std::max(0.85 * s, 8.0);
  const cv::Rect U =
      mergeFragments(sc.blobs, sc.contours, chosen, grown, mergeDist, R.size(), sc.keep);
  if (U.width <= 0 || U.height <= 0) return std::nullopt;

  const double n = static_cast<double>(box.width) * box.height;
  const double mergedArea = static_cast<double>(U.width) * U.height;
  if (mergedArea < 0.002 * n) return std::nullopt;
  if (U.width < 0.1 * box.width && U.height < 0.1 * box.height) return std::nullopt;

  const int boxPad =
      std::max(2, static_cast<int>(std::lround(std::max(U.width, U.height) *
                                               engine.config.foregroundBoxPadFraction)));
  const cv::Rect finalBox =
      growAndClip(U.x + R.x, U.y + R.y, U.width, U.height, boxPad, grey.cols, grey.rows);
  if (isEmptyBox(finalBox)) return std::nullopt;

  Measurement out;
  out.box = finalBox;
  out.center = boxCenter(finalBox);
  out.cost = chosen.cost;
  out.confidence = std::clamp(0.5 * std::min(1.0, chosen.meanDiff / 96.0) +
                                  0.25 * std::min(1.0, mergedArea / geo.refArea) +
                                  0.25 * std::max(0.0, 1.0 - std::abs(chosen.cost)),
                              0.0, 1.0);
  out.method = MeasureMethod::foreground;
  out.touchesWindowEdge = U.x <= W.x + 1 || U.y <= W.y + 1 || U.x + U.width >= W.x + W.width - 1 ||
                          U.y + U.height >= W.y + W.height - 1;
  out.appearance =
      engine.models.templ.empty() ? 1.0 : appearanceScore(engine, frame, grey, finalBox);
  return out;
}

double appearanceScore(TemplateTracker& engine, const cv::Mat& frame, const cv::Mat& grey,
                       const cv::Rect& box) {
  const double g = templateSimilarity(engine, grey, box, engine.models.templ);
  // Colour only sharpens a grey match that is already plausible.
  if (g < 0.1 || !engine.config.useColorAppearance || frame.channels() < 3 ||
      engine.models.colorTemplate.empty() || engine.models.colorTemplateLab.empty()) {
    return g;
  }
  const double c = colorSimilarity(engine, frame, box, engine.models.colorTemplate,
                                   engine.models.colorTemplateLab);
  return std::clamp(0.55 * g + 0.45 * c, -1.0, 1.0);
}

double templateSimilarity(TemplateTracker& engine, const cv::Mat& grey, const cv::Rect& box,
                          const cv::Mat& templ) {
  if (templ.data == nullptr || templ.total() == 0) return 0.0;
  const cv::Rect clipped = clipToImage(box, grey);
  if (isEmptyBox(clipped)) return 0.0;
  AppearanceScratch& sc = engine.scratch.appearance;
  cv::Mat patch = grey(clipped);
  if (patch.size() != templ.size()) {
    cv::resize(patch, sc.resized, templ.size(), 0.0, 0.0, cv::INTER_AREA);
    patch = sc.resized;
  }
  double v = std::numeric_limits<double>::quiet_NaN();
  if (!isFlat(patch) && !isFlat(templ)) {
    cv::matchTemplate(patch, templ, sc.match, cv::TM_CCOEFF_NORMED);
    cv::minMaxLoc(sc.match, nullptr, &v);
  }
  if (!std::isfinite(v)) {
    cv::absdiff(patch, templ, sc.absDiff);
    v = 1.0 - cv::mean(sc.absDiff)[0] / 255.0;
  }
  return std::clamp(v, -1.0, 1.0);
}

double colorSimilarity(TemplateTracker& engine, const cv::Mat& frame, const cv::Rect& box,
                       const cv::Mat& colorTemplate, const cv::Mat& colorTemplateLab) {
  // A stream that switches between BGR and BGRA after the lock has no comparable colour: it is
  // scored like a grey frame instead of failing in matchTemplate.
  if (frame.channels() < 3 || colorTemplate.data == nullptr || colorTemplate.total() == 0 ||
      colorTemplateLab.empty() || engine.models.colorTemplatePlanes.size() < 3 ||
      frame.type() != colorTemplate.type()) {
    return 0.0;
  }
  const cv::Rect clipped = clipToImage(box, frame);
  if (isEmptyBox(clipped)) return 0.0;
  AppearanceScratch& sc = engine.scratch.appearance;
  cv::Mat patch = frame(clipped);
  if (patch.size() != colorTemplate.size()) {
    cv::resize(patch, sc.colorResized, colorTemplate.size(), 0.0, 0.0, cv::INTER_AREA);
    patch = sc.colorResized;
  }
  double c = std::numeric_limits<double>::quiet_NaN();
  if (!isFlat(patch) && !isFlat(colorTemplate)) {
    cv::matchTemplate(patch, colorTemplate, sc.match, cv::TM_CCOEFF_NORMED);
    cv::minMaxLoc(sc.match, nullptr, &c);
  }
  if (!std::isfinite(c)) {
    cv::absdiff(patch, colorTemplate, sc.absDiff);
    const cv::Scalar m = cv::mean(sc.absDiff);
    c = 1.0 - (m[0] + m[1] + m[2]) / 765.0;
  }

  // Chroma distance on the Lab a and b planes, insensitive to the lighting of the patch.
  cv::cvtColor(patch, sc.lab, cv::COLOR_BGR2Lab);
  cv::split(sc.lab, sc.labPlanes);
  cv::absdiff(sc.labPlanes[1], engine.models.colorTemplatePlanes[1], sc.planeDiff);
  const double da = cv::mean(sc.planeDiff)[0];
  cv::absdiff(sc.labPlanes[2], engine.models.colorTemplatePlanes[2], sc.planeDiff);
  const double db = cv::mean(sc.planeDiff)[0];
  const double k = 1.0 - 0.5 * (da + db) / 64.0;
  return std::clamp(0.55 * c + 0.45 * std::clamp(k, -1.0, 1.0), -1.0, 1.0);
}

}  // namespace orvane
