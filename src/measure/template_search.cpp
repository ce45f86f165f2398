#include "measure/template_search.hpp"

#include "geometry/geometry.hpp"
#include "measure/contrast.hpp"
#include "measure/featureless_likeness.hpp"
#include "measure/foreground.hpp"
#include "measure/speed_gate.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace orvane {
namespace {

constexpr std::size_t kMaxCandidates = 16;

// Windows and templates whose sides reach these are searched at half scale first.
constexpr int kCoarseMinWindowSide = 128;
constexpr int kCoarseMinTemplateSide = 64;
// Cells of the full-resolution response searched on each side of the coarse peak.
constexpr int kCoarseBand = 4;

// A large target's template placement is refined by the boundary measurement in the clipped box
// grown by `padFraction` of its longer side (at least `minPad`), for a target at most
// max(side, minReach) from the placement.
struct BoundaryRefine {
  double padFraction;
  int minPad;
  int minReach;
};
constexpr BoundaryRefine kBoundaryRefine{0.35, 12, 12};

// When the best cell fails: the cells scoring at least the best less `scoreDrop` (and at least
// `minScore` and the configured minimum), ranked by their score less `distancePenalty` per gate
// radius of distance from the prediction, the distance counted up to one radius.
struct FallbackRank {
  double scoreDrop;
  double minScore;
  double distancePenalty;
};
constexpr FallbackRank kFallbackRank{0.12, 0.78, 0.3};

// Fewer side-lobe cells than this give no peak statistics.
constexpr std::int64_t kMinSideLobes = 8;

// Frame point of a response cell: the template's centre placed at that cell.
cv::Point2f cellPoint(cv::Point origin, int c, int r, int scale, const cv::Mat& templ) {
  return {static_cast<float>(origin.x + c * scale) + 0.5f * static_cast<float>(templ.cols),
          static_cast<float>(origin.y + r * scale) + 0.5f * static_cast<float>(templ.rows)};
}

bool coarsePassApplies(const cv::Rect& window, const cv::Mat& templ) {
  return window.width >= kCoarseMinWindowSide && window.height >= kCoarseMinWindowSide &&
         templ.cols >= kCoarseMinTemplateSide && templ.rows >= kCoarseMinTemplateSide;
}

// Copies the peak statistics into the measurement; false when they reject it.
bool passesPeakCheck(const PeakStats& stats, const EngineConfig& config, Measurement& m,
                     const char*& failReason) {
  m.peakPsr = stats.psr;
  m.peakRatio = stats.ratio;
  m.peakStatsValid = stats.valid;
  if (!stats.valid) return true;
  if (stats.psr < config.minTemplatePsr) {
    failReason = "lost-low-template-psr";
    return false;
  }
  if (stats.ratio > config.maxTemplatePeakRatio) {
    failReason = "lost-ambiguous-template";
    return false;
  }
  return true;
}

// Inserts after every entry ranked at least as high, so the earlier cell wins a tie; the list
// keeps its best kMaxCandidates.
void insertCandidate(std::vector<TemplateCandidate>& list, const TemplateCandidate& cand) {
  auto pos = std::upper_bound(
      list.begin(), list.end(), cand.rankScore,
      [](double rank, const TemplateCandidate& entry) { return entry.rankScore < rank; });
  if (list.size() == kMaxCandidates) {
    if (pos == list.end()) return;
    const auto index = pos - list.begin();
    list.pop_back();
    pos = list.begin() + index;
  }
  list.insert(pos, cand);
}

// A large target's placement snapped onto its outline by the boundary measurement round the
// clipped box, which then gives the score too; all three stay when it finds none.
void snapByBoundary(const TemplateCandidateContext& context, cv::Rect& box, cv::Point2f& center,
                    double& score) {
  const cv::Rect clipped = intersection(box, cv::Rect(0, 0, context.grey.cols, context.grey.rows));
  if (clipped.width <= 0 || clipped.height <= 0) return;
  const BoundaryRefine& refine = kBoundaryRefine;
  const int side = std::max(clipped.width, clipped.height);
  const int pad = std::max(static_cast<int>(std::lround(refine.padFraction * side)), refine.minPad);
  const cv::Rect searchArea = growAndClip(clipped, pad, context.grey.cols, context.grey.rows);
  const auto boundary = measureBoundary(
      context.in, context.frame, context.grey, searchArea, clipped.size(),
      static_cast<double>(std::max(side, refine.minReach)), 0.0, center, SpeedGate::off);
  if (boundary) {
    box = boundary->box;
    center = boundary->center;
    score = boundary->appearance;
  }
}

// The squared distance of `p` from `center`, the differences taken in float.
double squaredDistance(cv::Point2f p, cv::Point2f center) {
  const float dx = p.x - center.x;
  const float dy = p.y - center.y;
  return static_cast<double>(dx) * dx + static_cast<double>(dy) * dy;
}

// The response cells outside the peak's exclusion square whose frame points lie within the gate.
struct SideLobes {
  std::int64_t count = 0;
  double sum = 0.0;
  double sumSq = 0.0;
  double max = -std::numeric_limits<double>::infinity();
};

// The side lobes of the response round `peak`: the finite cells more than `exclusion` cells from
// it along a row or a column whose frame points lie within sqrt(radius2) of the track centre.
SideLobes sideLobes(const TemplatePeakContext& context, cv::Point peak, int exclusion,
                    double radius2) {
  const cv::Mat& response = context.response;
  const cv::Mat& templ = context.in.models.templ;
  const cv::Point2f gateCenter = context.in.track.center;
  SideLobes lobes;
  for (int r = 0; r < response.rows; ++r) {
    const cv::Point2f rowPoint = cellPoint(context.origin, 0, r, context.scale, templ);
    const float dy = rowPoint.y - gateCenter.y;
    // No cell of a row farther than the radius can lie inside the gate.
    if (static_cast<double>(dy) * dy > radius2) continue;
    const bool rowInside = std::abs(r - peak.y) <= exclusion;
    const float* values = response.ptr<float>(r);
    for (int c = 0; c < response.cols; ++c) {
      if (rowInside && std::abs(c - peak.x) <= exclusion) continue;
      const double value = values[c];
      if (!std::isfinite(value)) continue;
      const cv::Point2f p = cellPoint(context.origin, c, r, context.scale, templ);
      if (squaredDistance(p, gateCenter) > radius2) continue;
      ++lobes.count;
      lobes.sum += value;
      lobes.sumSq += value * value;
      lobes.max = std::max(lobes.max, value);
    }
  }
  return lobes;
}

// Whether the coarse pass runs: it applies to the window and template, and the half template fits
// the halved window, which is left in the scratch coarse search image.
bool prepareCoarsePass(const MeasureInput& in, const cv::Mat& searched, const cv::Rect& window) {
  TemplateScratch& scratch = in.scratch.templ;
  if (!coarsePassApplies(window, in.models.templ)) return false;
  cv::resize(searched, scratch.coarseSearchImage, cv::Size(0, 0), 0.5, 0.5, cv::INTER_AREA);
  // A half template that the halved window cannot hold (never so for one halved from the
  // template) leaves only the direct match.
  const cv::Mat& half = in.models.halfTemplate;
  return !half.empty() && half.cols <= scratch.coarseSearchImage.cols &&
         half.rows <= scratch.coarseSearchImage.rows;
}

// The half-scale response, then the full one in the band round its peak with every other cell -1
// (the whole window when the band holds no cell); returns the half-scale peak.
cv::Point coarseThenBandResponse(const MeasureInput& in, const cv::Mat& searched,
                                 const cv::Rect& window) {
  const cv::Mat& templ = in.models.templ;
  TemplateScratch& scratch = in.scratch.templ;
  cv::Point coarsePeak(0, 0);
  cv::matchTemplate(scratch.coarseSearchImage, in.models.halfTemplate, scratch.coarseResponse,
                    cv::TM_CCOEFF_NORMED);
  cv::minMaxLoc(scratch.coarseResponse, nullptr, nullptr, nullptr, &coarsePeak);
  const int x0 = std::max(2 * coarsePeak.x - kCoarseBand, 0);
  const int x1 = std::min(2 * coarsePeak.x + kCoarseBand, window.width - templ.cols);
  const int y0 = std::max(2 * coarsePeak.y - kCoarseBand, 0);
  const int y1 = std::min(2 * coarsePeak.y + kCoarseBand, window.height - templ.rows);
  if (x1 < x0 || y1 < y0) {
    cv::matchTemplate(searched, templ, scratch.response, cv::TM_CCOEFF_NORMED);
  } else {
    const int responseCols = window.width - templ.cols + 1;
    const int responseRows = window.height - templ.rows + 1;
    const cv::Rect band(x0, y0, x1 - x0 + templ.cols, y1 - y0 + templ.rows);
    cv::matchTemplate(searched(band), templ, scratch.fine, cv::TM_CCOEFF_NORMED);
    scratch.response.create(responseRows, responseCols, CV_32FC1);
    scratch.response.setTo(cv::Scalar(-1.0));
    scratch.fine.copyTo(scratch.response(cv::Rect(x0, y0, scratch.fine.cols, scratch.fine.rows)));
  }
  return coarsePeak;
}

// Leaves the template's response over the window in the scratch response; true when the coarse
// pass made it, with the half-scale peak in `coarsePeak`.
bool templateResponse(const MeasureInput& in, const cv::Mat& grey, const cv::Rect& window,
                      cv::Point& coarsePeak) {
  const cv::Mat searched = grey(window);
  if (in.lock.featureless) {
    levelResponse(searched, in.models.templ, in.lock.skyNoise, in.scratch.templ.response,
                  in.scratch.templ.fine);
    return false;
  }
  if (prepareCoarsePass(in, searched, window)) {
    coarsePeak = coarseThenBandResponse(in, searched, window);
    return true;
  }
  cv::matchTemplate(searched, in.models.templ, in.scratch.templ.response, cv::TM_CCOEFF_NORMED);
  return false;
}

// The cells of the response scoring at least `threshold` whose template centres lie within
// reach, the best kMaxCandidates by rank in decreasing order (ties in scan order).
// The list lives in the scratch, so that it is allocated once.
const std::vector<TemplateCandidate>& reachableCells(const TemplateCandidateContext& context,
                                                     const cv::Mat& response, double threshold,
                                                     cv::Point2f predictedCenter) {
  const MeasureInput& in = context.in;
  const FallbackRank& w = kFallbackRank;
  const double normaliser = std::max(speedGateRadius(in.config, context.dtSeconds), 1.0);
  std::vector<TemplateCandidate>& candidates = in.scratch.templ.candidates;
  candidates.clear();
  candidates.reserve(kMaxCandidates);
  for (int r = 0; r < response.rows; ++r) {
    const float* values = response.ptr<float>(r);
    for (int c = 0; c < response.cols; ++c) {
      const double value = values[c];
      if (!std::isfinite(value) || value < threshold) continue;
      const cv::Point2f p = cellPoint(context.window.tl(), c, r, 1, in.models.templ);
      if (!in.speedGate(p, context.dtSeconds)) continue;
      const double d = pointDistance(p, predictedCenter) / normaliser;
      const double rank = d < 1.0 ? value - w.distancePenalty * d : value - w.distancePenalty;
      insertCandidate(candidates, TemplateCandidate{c, r, value, rank});
    }
  }
  return candidates;
}

// The best cell failed, normally at the speed gate: looks for a nearly as good cell within reach
// and fills the result with it, or with the reason none would do. `directStats` reads the
// full-resolution response; its peak statistics are checked only when the coarse pass did not
// run (after it, that response is mostly the band round the coarse peak).
void searchNearlyAsGoodCells(const TemplateCandidateContext& context,
                             const TemplatePeakContext& directStats, bool coarse,
                             const cv::Rect& predicted, double best, TemplateSearchResult& result) {
  const EngineConfig& config = context.in.config;
  const FallbackRank& w = kFallbackRank;
  const double threshold =
      std::max(best - w.scoreDrop, std::max(w.minScore, config.minTemplateScore));
  const cv::Mat& response = directStats.response;
  if (response.rows == 0) {
    result.failReason = "lost-speed-gate";
    return;
  }
  const std::vector<TemplateCandidate>& candidates =
      reachableCells(context, response, threshold, boxCenter(predicted));
  if (candidates.empty()) {
    result.failReason = "lost-speed-gate";
    return;
  }

  // The list is ordered by decreasing rank with ties in scan order, so the first entry that
  // evaluates is the one with the greatest rank; evaluating the rest could not replace it.
  std::optional<Measurement> chosen;
  cv::Point chosenCell(0, 0);
  for (const TemplateCandidate& cand : candidates) {
    chosen = evaluateTemplateCandidate(context, cand.x, cand.y, cand.score);
    if (chosen) {
      chosenCell = cv::Point(cand.x, cand.y);
      break;
    }
  }
  if (!chosen) {
    result.failReason = "lost-speed-gate";
    return;
  }

  if (!coarse) {
    const PeakStats stats = templatePeakStats(directStats, chosenCell);
    if (!passesPeakCheck(stats, config, *chosen, result.failReason)) return;
  }
  result.measurement = std::move(chosen);
}

}  // namespace

std::optional<Measurement> evaluateTemplateCandidate(const TemplateCandidateContext& context, int x,
                                                     int y, double score) {
  const MeasureInput& in = context.in;
  const cv::Mat& templ = in.models.templ;
  const cv::Rect& window = context.window;

  cv::Rect box(window.x + x, window.y + y, templ.cols, templ.rows);
  cv::Point2f center(static_cast<float>(window.x + x) + 0.5f * static_cast<float>(templ.cols),
                     static_cast<float>(window.y + y) + 0.5f * static_cast<float>(templ.rows));

  if (in.lock.largeTarget) {
    snapByBoundary(context, box, center, score);
  } else {
    const auto fg = measureForeground(in, context.frame, context.grey, box, center);
    if (fg) {
      box = fg->box;
      center = fg->center;
    }
  }

  if (!in.speedGate(center, context.dtSeconds)) return std::nullopt;

  Measurement m;
  m.box = box;
  m.center = center;
  m.appearance = score;
  m.cost = 1.0 - score;
  m.confidence = score < 0.0 ? 0.0 : std::min(score, 1.0);
  m.method = MeasureMethod::templateMatch;
  m.peakPsr = 0.0;
  m.peakRatio = 1.0;
  m.peakStatsValid = false;
  m.correlationPsr = 0.0;
  m.touchesWindowEdge = false;
  return m;
}

PeakStats templatePeakStats(const TemplatePeakContext& context, cv::Point peak) {
  const PeakStats none;
  const MeasureInput& in = context.in;
  const EngineConfig& config = in.config;
  if (config.minTemplatePsr <= 0.0 && config.maxTemplatePeakRatio >= 1.0) return none;

  const cv::Mat& response = context.response;
  const cv::Mat& templ = in.models.templ;
  const int scale = context.scale;
  // Half the side of the square round the peak that is not side lobe: a quarter of the
  // template's shorter side, in response cells, within [2, 8].
  const int exclusion = std::clamp(
      static_cast<int>(
          std::lround(static_cast<double>(std::min(templ.rows, templ.cols)) / (4.0 * scale))),
      2, 8);

  if (response.empty() || response.type() != CV_32FC1) return none;
  if (peak.x < 0 || peak.y < 0 || peak.x >= response.cols || peak.y >= response.rows) return none;

  const double radius = speedGateRadius(in.config, context.dtSeconds);
  const double radius2 = radius * radius;
  const cv::Point2f peakPoint = cellPoint(context.origin, peak.x, peak.y, scale, templ);
  if (squaredDistance(peakPoint, in.track.center) > radius2) return none;
  const double peakValue = response.at<float>(peak.y, peak.x);
  if (!std::isfinite(peakValue) || peakValue <= 0.0) return none;

  const SideLobes lobes = sideLobes(context, peak, exclusion, radius2);
  if (lobes.count < kMinSideLobes) return none;

  PeakStats stats;
  const double mean = lobes.sum / static_cast<double>(lobes.count);
  const double variance = lobes.sumSq / static_cast<double>(lobes.count) - mean * mean;
  const double sd = variance > 0.0 ? std::sqrt(variance) : 0.0;
  if (variance > 0.0 && sd > 1e-9) {
    stats.psr = (peakValue - mean) / sd;
  } else {
    stats.psr = peakValue > mean ? 1000.0 : 0.0;
  }
  stats.ratio = std::clamp(std::max(lobes.max, 0.0) / peakValue, 0.0, 1.0);
  stats.valid = true;
  return stats;
}

TemplateSearchResult searchTemplate(const MeasureInput& in, const cv::Mat& frame,
                                    const cv::Mat& grey, const cv::Rect& predicted, int margin,
                                    double dtSeconds) {
  TemplateSearchResult result;
  result.failReason = "lost-low-template";
  const cv::Mat& templ = in.models.templ;

  const cv::Rect window = growAndClip(predicted, margin, grey.cols, grey.rows);
  // An engine without a template has nothing to match: treated like a window it cannot fit.
  if (templ.empty() || window.width < templ.cols || window.height < templ.rows) {
    result.failReason = "lost-search-small";
    result.templateScore = in.track.targetScore;
    return result;
  }

  cv::Point coarsePeak(0, 0);
  const bool coarse = templateResponse(in, grey, window, coarsePeak);
  const cv::Mat& response = in.scratch.templ.response;

  double best = 0.0;
  cv::Point bestCell(0, 0);
  cv::minMaxLoc(response, nullptr, &best, nullptr, &bestCell);
  result.templateScore = best;
  if (in.config.minTemplateScore > best) return result;

  const TemplateCandidateContext candidateContext{in, frame, grey, window, dtSeconds};
  const TemplatePeakContext directStats{in, response, 1, window.tl(), dtSeconds};
  const TemplatePeakContext coarseStats{in, in.scratch.templ.coarseResponse, 2, window.tl(),
                                        dtSeconds};

  if (auto m = evaluateTemplateCandidate(candidateContext, bestCell.x, bestCell.y, best)) {
    const PeakStats stats = coarse ? templatePeakStats(coarseStats, coarsePeak)
                                   : templatePeakStats(directStats, bestCell);
    if (!passesPeakCheck(stats, in.config, *m, result.failReason)) return result;
    result.measurement = std::move(m);
    return result;
  }
  searchNearlyAsGoodCells(candidateContext, directStats, coarse, predicted, best, result);
  return result;
}

}  // namespace orvane
