// The tuned numbers of the contrast and boundary measurements: how each thresholds its contrast
// image, the blobs it will consider, and how it scores them. Changing one changes which blob wins
// and how sure the measurement is; the tests of both methods and the estimate dump show how much.
#pragma once

namespace orvane {

// The level above which a pixel of a contrast image counts. A search of either sign takes the
// mean plus `eitherSignSigmas` standard deviations, at least the configured minimum contrast. A
// search of known sign takes the largest of `peakShare` of the strongest contrast, the mean plus
// `knownSignSigmas` deviations, and `minContrastShare` of the configured minimum contrast.
struct ContrastThresholds {
  double eitherSignSigmas;
  double peakShare;
  double knownSignSigmas;
  double minContrastShare;
};

// ---- measureBoundary ----

inline constexpr ContrastThresholds kBoundaryThresholds{
    .eitherSignSigmas = 0.95, .peakShare = 0.3, .knownSignSigmas = 0.8, .minContrastShare = 0.55};

// A blob covers at least this many pixels, or this share of the expected area when that is more,
// and at most `kBoundaryMaxAreaShare` of the expected area (one pixel more than the least).
inline constexpr double kBoundaryMinArea = 4.0;
inline constexpr double kBoundaryMinAreaShare = 0.0015;
inline constexpr double kBoundaryMaxAreaShare = 2.5;
// A blob's bounding box spans at most this many expected widths and heights.
inline constexpr double kBoundaryMaxSpan = 3.0;
// The least distance from the expected centre a blob may lie at, whatever the caller allows.
inline constexpr double kBoundaryMinReach = 8.0;
// A blob of this share of the expected area scores as full size.
inline constexpr double kBoundaryFullSizeShare = 0.12;

// Fragments merge with the chosen blob when their boxes meet its box grown by the target's larger
// side (at least `kBoundaryMinMergeGrowth` pixels), or their centroids lie within
// `kBoundaryMergeReach` larger sides of its centroid (at least `kBoundaryMinMergeReach` pixels).
inline constexpr int kBoundaryMinMergeGrowth = 10;
inline constexpr double kBoundaryMergeReach = 1.35;
inline constexpr double kBoundaryMinMergeReach = 16.0;
// The merged box covers at least this share of the expected area, or reaches this share of the
// expected width or height.
inline constexpr double kBoundaryMinMergedAreaShare = 0.01;
inline constexpr double kBoundaryMinMergedSideShare = 0.2;
// The final box's pad round the merged blobs is never less than this many pixels.
inline constexpr int kBoundaryMinBoxPad = 4;

// How measureBoundary scores a blob and rates the box it makes. The cost (lower wins) is
// `distance` times the distance from the expected centre over the reach, less `size` times the
// size share and `contrast` times the mean contrast over `costFullContrast`. The confidence adds
// `confidenceSize` times the merged size share, `confidenceContrast` times the chosen blob's mean
// contrast over `confidenceFullContrast` and `confidenceAppearance` times a positive appearance.
struct BoundaryWeights {
  double distance;
  double size;
  double contrast;
  double costFullContrast;
  double confidenceSize;
  double confidenceContrast;
  double confidenceAppearance;
  double confidenceFullContrast;
};

inline constexpr BoundaryWeights kBoundaryWeights{
    .distance = 0.35,
    .size = 0.25,
    .contrast = 0.4,
    .costFullContrast = 80.0,
    .confidenceSize = 0.25,
    .confidenceContrast = 0.55,
    .confidenceAppearance = 0.2,
    .confidenceFullContrast = 96.0,
};

// ---- measureContrast ----

inline constexpr ContrastThresholds kContrastThresholds{
    .eitherSignSigmas = 1.2, .peakShare = 0.5, .knownSignSigmas = 1.05, .minContrastShare = 0.6};

// A blob covers at least this many pixels, or this share of the expected area when that is more.
inline constexpr double kContrastMinArea = 2.0;
inline constexpr double kContrastMinAreaShare = 0.001;
// And at most this share of the expected area, or the wide share when the whole frame is searched
// or the caller gave the size.
inline constexpr double kContrastMaxAreaShare = 0.5;
inline constexpr double kContrastWideMaxAreaShare = 2.5;
// A blob's bounding box spans at most this many expected sizes (over the whole frame, this many
// times the largest scale change).
inline constexpr double kContrastMaxSpan = 2.0;
// A blob of this share of the expected area scores as full area.
inline constexpr double kContrastFullAreaShare = 0.04;
// A blob of this mean contrast scores as full contrast.
inline constexpr double kContrastFullContrast = 96.0;
// Away from the reference (more than `kLookAlikeReach` of the distance scale) a blob must look like
// the target at least this much, in a window search of known sign or the either-sign retry for a
// target of known sign.
inline constexpr double kLookAlikeFloor = 0.35;
inline constexpr double kLookAlikeReach = 0.35;
// A search re-measures at most this many blobs, those of least possible cost: the frame's cost
// stays bounded however many warm specks a noisy sky leaves above the threshold.
inline constexpr int kContrastMostRemeasured = 8;
// The confidence gains this share of the foreground re-measure's and loses this share of the
// clutter penalty.
inline constexpr double kForegroundConfidenceShare = 0.1;
inline constexpr double kClutterConfidenceShare = 0.45;

// The cost of a contrast blob, lower wins: `distance` times the scaled distance from the reference
// centre, `unlike` times (1 - appearance), the clutter penalty, less `area` times the area share
// and `contrast` times the contrast share.
struct ContrastCostWeights {
  double distance;
  double unlike;
  double area;
  double contrast;
};

// The confidence of a contrast blob before the clutter and the re-measure count: the contrast
// share, the appearance (clamped to [0, 1]), the nearness (1 - scaled distance, at least 0) and
// the area share, each times its weight.
struct ContrastConfidenceWeights {
  double contrast;
  double appearance;
  double nearness;
  double area;
};

struct ContrastWeights {
  ContrastCostWeights cost;
  ContrastConfidenceWeights confidence;
};

// A search of known polarity, in the window round the reference and over the whole frame.
inline constexpr ContrastWeights kKnownPolarityWindowWeights{
    .cost = {.distance = 0.78, .unlike = 0.32, .area = 0.12, .contrast = 0.18},
    .confidence = {.contrast = 0.14, .appearance = 0.3, .nearness = 0.36, .area = 0.15}};
inline constexpr ContrastWeights kKnownPolarityWholeFrameWeights{
    .cost = {.distance = 0.22, .unlike = 0.12, .area = 0.18, .contrast = 0.36},
    .confidence = {.contrast = 0.3, .appearance = 0.25, .nearness = 0.15, .area = 0.15}};
// A search of either sign, likewise. Contrast has no say in its cost: the contrast share lies in
// [0, 1], so the term of weight 0 subtracts exactly +0 and leaves the cost as it is.
inline constexpr ContrastWeights kEitherPolarityWindowWeights{
    .cost = {.distance = 0.7, .unlike = 0.2, .area = 0.12, .contrast = 0.0},
    .confidence = {.contrast = 0.15, .appearance = 0.3, .nearness = 0.35, .area = 0.15}};
inline constexpr ContrastWeights kEitherPolarityWholeFrameWeights{
    .cost = {.distance = 0.28, .unlike = 0.2, .area = 0.12, .contrast = 0.0},
    .confidence = {.contrast = 0.15, .appearance = 0.25, .nearness = 0.15, .area = 0.15}};

// The weights of a contrast search of the given kind.
constexpr const ContrastWeights& contrastWeightsFor(bool knownPolarity, bool wholeFrame) {
  if (knownPolarity) {
    return wholeFrame ? kKnownPolarityWholeFrameWeights : kKnownPolarityWindowWeights;
  }
  return wholeFrame ? kEitherPolarityWholeFrameWeights : kEitherPolarityWindowWeights;
}

}  // namespace orvane
