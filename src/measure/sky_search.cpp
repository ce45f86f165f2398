#include "measure/sky_search.hpp"

#include "geometry/geometry.hpp"
#include "measure/area_resize.hpp"
#include "measure/blob_area.hpp"
#include "measure/byte_image_ops.hpp"
#include "measure/byte_median.hpp"
#include "measure/chroma_distance.hpp"
#include "measure/foreground.hpp"
#include "measure/image_scale.hpp"
#include "measure/mask_contours.hpp"
#include "measure/mask_morphology.hpp"
#include "measure/size_hint.hpp"
#include "measure/speed_gate.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <utility>

namespace orvane {
namespace {

// A pixel is foreground when it departs from the window's mean by this many standard deviations
// (at least the smallest foreground contrast).
constexpr double kThresholdSigmas = 0.8;

// Windows with a side above this are segmented at half resolution.
constexpr int kHalfResolutionSide = 200;

// A blob's area must lie within [minArea, maxArea] times the expected area, and its box's aspect
// within `maxAspect` times the expected one either way.
struct SkyBlobLimits {
  double minArea;
  double maxArea;
  double maxAspect;
};
constexpr SkyBlobLimits kBlobLimits{0.05, 6.0, 5.0};

// score = size * (size fit, within [0, 1]) + color * (colour score); on grey frames the colour
// part is `neutralColor`, that of the neutral colour score.
struct SkyBlobWeights {
  double size;
  double color;
  double neutralColor;
};
constexpr SkyBlobWeights kBlobWeights{0.35, 0.65, 0.325};
constexpr double kNeutralColorScore = 0.5;

// A window's best blob is taken when it scores at least `blobScore` and, with templates, looks
// like one of them by at least `templateScore`.
struct SkyAcceptance {
  double blobScore;
  double templateScore;
};
constexpr SkyAcceptance kAcceptance{0.2, 0.25};

// confidence = likeness * (template likeness) + blob * (blob score).
struct SkyConfidenceWeights {
  double likeness;
  double blob;
};
constexpr SkyConfidenceWeights kConfidenceWeights{0.5, 0.5};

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
  ReacquireScratch& sc = in.scratch.reacquire;
  const cv::Rect c = intersection(box, cv::Rect(0, 0, frame.cols, frame.rows));
  if (c.width <= 0 || c.height <= 0) return 0.0;
  cv::Mat patch = frame(c);
  if (patch.size() != in.models.colorTemplateLab.size()) {
    resizeArea(patch, sc.patch, in.models.colorTemplateLab.size());
    patch = sc.patch;
  }
  const double distance = meanChromaDistance(patch, in.models.colorTemplatePlanes, sc.lab);
  return std::clamp(1.0 - distance / kChromaScale, 0.0, 1.0);
}

// What the search of every window shares.
struct SkySearchContext {
  const MeasureInput& in;
  const cv::Mat& frame;
  cv::Size expected;  // the expected target size
  double targetArea = 0.0;
  double aspect = 1.0;  // the expected width over height
  cv::Size frameSize;
  cv::Point2f reference;  // the track centre clamped into the frame
  double reach = 0.0;     // the greatest distance of a blob from the reference point
  // Beyond the reach a blob is kept only where the templates confirm it by this much (0: never).
  double farLikeness = 0.0;
  bool useColor = false;
};

// The window's departure from its mean, signed by the target's polarity when it is known,
// thresholded into the scratch mask.
void thresholdWindow(const MeasureInput& in, const cv::Mat& grey, const cv::Rect& window) {
  ReacquireScratch& sc = in.scratch.reacquire;
  const cv::Mat patch = grey(window);
  double mu = 0.0;
  double sigma = 0.0;
  if (patch.type() == CV_8UC1) {
    byteMeanStdDev(patch, mu, sigma);
    // The difference from an image filled with the mean (the fill rounds it to the pixel type),
    // without filling one; or from the median, which ground or cloud filling part of a wide
    // window does not carry off the sky.
    const std::uint8_t level =
        in.config.skySearchMedianSky ? byteMedian(patch) : cv::saturate_cast<std::uint8_t>(mu);
    differenceFromLevel(patch, level, in.lock.polarity < 0, in.lock.polarity == 0, sc.diff);
  } else {
    cv::Scalar mean;
    cv::Scalar deviation;
    cv::meanStdDev(patch, mean, deviation);
    mu = mean[0];
    sigma = deviation[0];
    sc.filled.create(patch.size(), patch.type());
    sc.filled.setTo(mean);
    if (in.lock.polarity > 0) {
      cv::subtract(patch, sc.filled, sc.diff);
    } else if (in.lock.polarity < 0) {
      cv::subtract(sc.filled, patch, sc.diff);
    } else {
      cv::absdiff(patch, sc.filled, sc.diff);
    }
  }
  const double threshold =
      std::max(kThresholdSigmas * sigma, static_cast<double>(in.config.foregroundMinContrast));
  thresholdBinary(sc.diff, sc.mask, threshold);
}

// The mask a window's blobs were found in, and the side and the area of one of its pixels in
// frame pixels.
struct MaskScale {
  cv::Mat* mask = nullptr;
  double scale = 1.0;
  double areaScale = 1.0;
};

// Closes the thresholded mask and leaves its outer contours in the scratch contour list. Large
// windows are segmented at half resolution: the target only needs to be found here, its box
// comes from the expected size.
MaskScale segmentWindow(const MeasureInput& in, const cv::Rect& window) {
  ReacquireScratch& sc = in.scratch.reacquire;
  MaskScale m{&sc.mask, 1.0, 1.0};
  if (window.width > kHalfResolutionSide || window.height > kHalfResolutionSide) {
    scaleImage(sc.mask, sc.small, 0.5, cv::INTER_NEAREST);
    m = MaskScale{&sc.small, 2.0, 0.25};
  }
  // The closing says where its non-zero pixels are, so the contour scan need not look.
  const cv::Rect live = morphologyInPlace(*m.mask, cv::MORPH_CLOSE, in.morphKernel, sc.morph);
  // A lone pixel's contour has no area, which no blob of a target may have.
  static_assert(kBlobLimits.minArea > 0.0);
  findBlobContours(*m.mask, sc.contours, live, sc.morph);
  return m;
}

// One blob of a window as a measurement of the expected size centred on it, its score as cost
// and confidence; empty when its area, shape or distance rule it out.
std::optional<Measurement> scoreSkyBlob(const SkySearchContext& ctx,
                                        const std::vector<cv::Point>& contour,
                                        const cv::Rect& window, const MaskScale& mask) {
  const SkyBlobLimits& limits = kBlobLimits;
  const double expectedArea = ctx.targetArea * mask.areaScale;
  const double area = contourPolygonArea(contour);
  if (!(limits.minArea * expectedArea <= area && area <= limits.maxArea * expectedArea)) {
    return std::nullopt;
  }
  const cv::Rect r = contourBounds(contour);
  if (r.width <= 0 || r.height <= 0) return std::nullopt;
  const double blobAspect = static_cast<double>(r.width) / r.height;
  if (blobAspect / ctx.aspect > limits.maxAspect || ctx.aspect / blobAspect > limits.maxAspect) {
    return std::nullopt;
  }
  const PolygonMoments mo = contourMoments(contour);
  if (std::abs(mo.m00) <= 1e-6) return std::nullopt;
  const float scale = static_cast<float>(mask.scale);
  const cv::Point2f centroid(
      static_cast<float>(mo.m10 / mo.m00) * scale + static_cast<float>(window.x),
      static_cast<float>(mo.m01 / mo.m00) * scale + static_cast<float>(window.y));
  const bool far = pointDistance(centroid, ctx.reference) > ctx.reach;
  if (far && !(ctx.farLikeness > 0.0)) return std::nullopt;

  const SkyBlobWeights& w = kBlobWeights;
  const cv::Rect box = boxFromCenter(centroid, ctx.expected, ctx.frameSize);
  double colorScore = kNeutralColorScore;
  double colorPart = w.neutralColor;
  if (ctx.useColor) {
    colorScore = skyColorScore(ctx.in, ctx.frame, box);
    colorPart = w.color * colorScore;
  }
  const double relArea = expectedArea > 1.0 ? area / expectedArea : area;
  const double sizeFit = 1.0 - 0.5 * std::abs(1.0 - relArea);
  const double sizePart = sizeFit < 0.0 ? 0.0 : (sizeFit <= 1.0 ? w.size * sizeFit : w.size);
  const double score = sizePart + colorPart;

  Measurement m;
  m.box = box;
  m.center = centroid;
  m.appearance = colorScore;
  m.cost = score;
  m.confidence = score;
  m.method = MeasureMethod::skyReacquire;
  return m;
}

// The window's blobs that score at least the acceptance floor, highest score first (the earlier
// on a tie), their scores in `cost`; at most `count` of them, left in the scratch.
const std::vector<Measurement>& rankedSkyBlobs(const SkySearchContext& ctx, const cv::Rect& window,
                                               const MaskScale& mask, std::size_t count) {
  std::vector<Measurement>& blobs = ctx.in.scratch.reacquire.blobs;
  blobs.clear();
  for (const auto& contour : ctx.in.scratch.reacquire.contours) {
    std::optional<Measurement> m = scoreSkyBlob(ctx, contour, window, mask);
    if (m && m->cost >= kAcceptance.blobScore) blobs.push_back(std::move(*m));
  }
  std::stable_sort(blobs.begin(), blobs.end(),
                   [](const Measurement& a, const Measurement& b) { return a.cost > b.cost; });
  if (blobs.size() > count) blobs.resize(count);
  return blobs;
}

// A blob of the window when the templates confirm it, its confidence then blending how much it
// looks like them with its score; beyond the reach they must confirm it by `farLikeness`. Without
// templates a blob within reach stands as it is; a blob of the right size that looks like neither
// template is sky clutter.
std::optional<Measurement> confirmedByTemplates(const SkySearchContext& ctx, const cv::Mat& grey,
                                                Measurement best) {
  const MeasureInput& in = ctx.in;
  const bool far = pointDistance(best.center, ctx.reference) > ctx.reach;
  if (in.models.templ.empty()) return far ? std::nullopt : std::optional<Measurement>(best);
  double likeness = templateSimilarity(in, grey, best.box, in.models.templ);
  if (!in.models.anchorTemplate.empty()) {
    likeness = std::max(likeness, templateSimilarity(in, grey, best.box, in.models.anchorTemplate));
  }
  if (likeness >= (far ? ctx.farLikeness : kAcceptance.templateScore)) {
    const SkyConfidenceWeights& w = kConfidenceWeights;
    best.confidence = w.likeness * likeness + w.blob * best.cost;
    return best;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Measurement> skySearch(const MeasureInput& in, const cv::Mat& frame,
                                     const cv::Mat& grey, double dtSeconds) {
  const cv::Size expected = expectedSize(in);
  const int w = expected.width;
  const int h = expected.height;
  const double targetArea = static_cast<double>(w) * static_cast<double>(h);
  if (targetArea < 1.0) return std::nullopt;

  const cv::Size frameSize = grey.size();
  // Every window of an empty frame is empty; returning here also keeps the reference point's
  // clamp below from getting an upper bound under its lower one.
  if (frameSize.width <= 0 || frameSize.height <= 0) return std::nullopt;
  const std::int64_t side = std::max(w, h);
  const int longest = std::max(frameSize.width, frameSize.height);
  const cv::Rect base = boxFromCenter(in.track.center, expected, frameSize);

  const cv::Point2f reference(
      std::clamp(in.track.center.x, 0.0f, static_cast<float>(frameSize.width - 1)),
      std::clamp(in.track.center.y, 0.0f, static_cast<float>(frameSize.height - 1)));
  const double reach = speedGateRadius(in.config, dtSeconds) *
                       std::sqrt(static_cast<double>(std::max(in.track.misses, 1)));
  const SkySearchContext context{.in = in,
                                 .frame = frame,
                                 .expected = expected,
                                 .targetArea = targetArea,
                                 .aspect = h > 0 ? static_cast<double>(w) / h : 1.0,
                                 .frameSize = frameSize,
                                 .reference = reference,
                                 .reach = reach,
                                 .farLikeness = in.config.skySearchFarLikeness,
                                 .useColor = frame.channels() >= 3 &&
                                             !in.models.colorTemplateLab.empty() &&
                                             in.models.colorTemplatePlanes.size() >= 3};

  const std::size_t candidates =
      static_cast<std::size_t>(std::max(in.config.skySearchCandidates, 1));
  const int margins[] = {saturatedMargin(2 * side), saturatedMargin(5 * side), longest / 2,
                         longest};
  cv::Rect searched;
  for (const int margin : margins) {
    const cv::Rect window = growAndClip(base, margin, frameSize.width, frameSize.height);
    if (window.width <= 0 || window.height <= 0) continue;
    // Wide margins both reach the frame's edges on a small frame: the same window finds nothing
    // the second time either.
    if (window == searched) continue;
    searched = window;
    thresholdWindow(in, grey, window);
    const MaskScale mask = segmentWindow(in, window);
    // Clutter of the target's size and colour may outscore it; the templates then pick among
    // the best few blobs, the surest of them.
    std::optional<Measurement> chosen;
    for (const Measurement& blob : rankedSkyBlobs(context, window, mask, candidates)) {
      std::optional<Measurement> confirmed = confirmedByTemplates(context, grey, blob);
      if (confirmed && (!chosen || confirmed->confidence > chosen->confidence)) chosen = confirmed;
    }
    if (chosen) return chosen;
  }
  return std::nullopt;
}

}  // namespace orvane
