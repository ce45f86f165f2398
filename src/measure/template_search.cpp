#include "measure/template_search.hpp"

#include "engine/time_step.hpp"
#include "geometry/geometry.hpp"
#include "measure/contrast.hpp"
#include "measure/foreground.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace orvane {
namespace {

constexpr std::size_t kMaxCandidates = 16;

double gateRadius(const TemplateTracker& engine, double dtSeconds) {
  return std::max(clampedStep(dtSeconds) * engine.config.maxSpeed, engine.config.minGateRadius);
}

// Frame point of a response cell: the template's centre placed at that cell.
cv::Point2f cellPoint(cv::Point origin, int c, int r, int scale, const cv::Mat& templ) {
  return {static_cast<float>(origin.x + c * scale) + 0.5f * static_cast<float>(templ.cols),
          static_cast<float>(origin.y + r * scale) + 0.5f * static_cast<float>(templ.rows)};
}

bool coarsePassApplies(const cv::Rect& window, const cv::Mat& templ) {
  return window.width >= 128 && window.height >= 128 && templ.cols >= 64 && templ.rows >= 64;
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

}  // namespace

std::optional<Measurement> evaluateTemplateCandidate(const TemplateCandidateContext& context, int x,
                                                     int y, double score) {
  TemplateTracker& engine = context.engine;
  const cv::Mat& templ = engine.models.templ;
  const cv::Rect& window = context.window;

  cv::Rect box(window.x + x, window.y + y, templ.cols, templ.rows);
  cv::Point2f center(static_cast<float>(window.x + x) + 0.5f * static_cast<float>(templ.cols),
                     static_cast<float>(window.y + y) + 0.5f * static_cast<float>(templ.rows));

  if (engine.lock.largeTarget) {
    const cv::Rect clipped =
        intersection(box, cv::Rect(0, 0, context.grey.cols, context.grey.rows));
    if (clipped.width > 0 && clipped.height > 0) {
      const int m = std::max(clipped.width, clipped.height);
      const int pad = std::max(static_cast<int>(std::lround(0.35 * m)), 12);
      const cv::Rect refine = growAndClip(clipped, pad, context.grey.cols, context.grey.rows);
      const auto boundary =
          measureBoundary(engine, context.frame, context.grey, refine, clipped.size(),
                          static_cast<double>(std::max(m, 12)), 0.0, center, false);
      if (boundary) {
        box = boundary->box;
        center = boundary->center;
        score = boundary->appearance;
      }
    }
  } else {
    const auto fg = measureForeground(engine, context.frame, context.grey, box, center);
    if (fg) {
      box = fg->box;
      center = fg->center;
    }
  }

  if (!engine.speedGate(center, context.dtSeconds)) return std::nullopt;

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
  const TemplateTracker& engine = context.engine;
  const EngineConfig& config = engine.config;
  if (config.minTemplatePsr <= 0.0 && config.maxTemplatePeakRatio >= 1.0) return none;

  const cv::Mat& response = context.response;
  const cv::Mat& templ = engine.models.templ;
  const int scale = context.scale;
  const int e = std::clamp(
      static_cast<int>(
          std::lround(static_cast<double>(std::min(templ.rows, templ.cols)) / (4.0 * scale))),
      2, 8);

  if (response.empty() || response.type() != CV_32FC1) return none;
  if (peak.x < 0 || peak.y < 0 || peak.x >= response.cols || peak.y >= response.rows) return none;

  const double radius = gateRadius(engine, context.dtSeconds);
  const double radius2 = radius * radius;
  const cv::Point2f gateCenter = engine.track.center;
  auto squaredDistance = [&](cv::Point2f p) {
    const float dx = p.x - gateCenter.x;
    const float dy = p.y - gateCenter.y;
    return static_cast<double>(dx) * dx + static_cast<double>(dy) * dy;
  };

  if (squaredDistance(cellPoint(context.origin, peak.x, peak.y, scale, templ)) > radius2) {
    return none;
  }
  const double g = response.at<float>(peak.y, peak.x);
  if (!std::isfinite(g) || g <= 0.0) return none;

  std::int64_t k = 0;
  double sum = 0.0;
  double sumSq = 0.0;
  double maxLobe = -std::numeric_limits<double>::infinity();
  for (int r = 0; r < response.rows; ++r) {
    const cv::Point2f rowPoint = cellPoint(context.origin, 0, r, scale, templ);
    const float dy = rowPoint.y - gateCenter.y;
    // No cell of a row farther than the radius can lie inside the gate.
    if (static_cast<double>(dy) * dy > radius2) continue;
    const bool rowInside = std::abs(r - peak.y) <= e;
    const float* values = response.ptr<float>(r);
    for (int c = 0; c < response.cols; ++c) {
      if (rowInside && std::abs(c - peak.x) <= e) continue;
      const double v = values[c];
      if (!std::isfinite(v)) continue;
      if (squaredDistance(cellPoint(context.origin, c, r, scale, templ)) > radius2) continue;
      ++k;
      sum += v;
      sumSq += v * v;
      maxLobe = std::max(maxLobe, v);
    }
  }
  if (k < 8) return none;

  PeakStats stats;
  const double mean = sum / static_cast<double>(k);
  const double variance = sumSq / static_cast<double>(k) - mean * mean;
  const double sd = variance > 0.0 ? std::sqrt(variance) : 0.0;
  if (variance > 0.0 && sd > 1e-9) {
    stats.psr = (g - mean) / sd;
  } else {
    stats.psr = g > mean ? 1000.0 : 0.0;
  }
  stats.ratio = std::clamp(std::max(maxLobe, 0.0) / g, 0.0, 1.0);
  stats.valid = true;
  return stats;
}

TemplateSearchResult searchTemplate(TemplateTracker& engine, const cv::Mat& frame,
                                    const cv::Mat& grey, const cv::Rect& predicted, int margin,
                                    double dtSeconds) {
  TemplateSearchResult result;
  result.failReason = "lost-low-template";
  const EngineConfig& config = engine.config;
  const cv::Mat& templ = engine.models.templ;
  TemplateScratch& scratch = engine.scratch.templ;

  const cv::Rect window = growAndClip(predicted, margin, grey.cols, grey.rows);
  // An engine without a template has nothing to match: treated like a window it cannot fit.
  if (templ.empty() || window.width < templ.cols || window.height < templ.rows) {
    result.failReason = "lost-search-small";
    result.templateScore = engine.track.targetScore;
    return result;
  }

  const cv::Mat searched = grey(window);
  bool coarse = coarsePassApplies(window, templ);
  const int responseCols = window.width - templ.cols + 1;
  const int responseRows = window.height - templ.rows + 1;

  cv::Point coarsePeak(0, 0);
  if (coarse) {
    cv::resize(searched, scratch.coarseSearchImage, cv::Size(0, 0), 0.5, 0.5, cv::INTER_AREA);
    // A half template that the halved window cannot hold (never so for one halved from the
    // template) leaves only the direct match.
    const cv::Mat& half = engine.models.halfTemplate;
    coarse = !half.empty() && half.cols <= scratch.coarseSearchImage.cols &&
             half.rows <= scratch.coarseSearchImage.rows;
  }
  if (coarse) {
    cv::matchTemplate(scratch.coarseSearchImage, engine.models.halfTemplate, scratch.coarseResponse,
                      cv::TM_CCOEFF_NORMED);
    cv::minMaxLoc(scratch.coarseResponse, nullptr, nullptr, nullptr, &coarsePeak);
    const int x0 = std::max(2 * coarsePeak.x - 4, 0);
    const int x1 = std::min(2 * coarsePeak.x + 4, window.width - templ.cols);
    const int y0 = std::max(2 * coarsePeak.y - 4, 0);
    const int y1 = std::min(2 * coarsePeak.y + 4, window.height - templ.rows);
    if (x1 < x0 || y1 < y0) {
      cv::matchTemplate(searched, templ, scratch.response, cv::TM_CCOEFF_NORMED);
    } else {
      const cv::Rect band(x0, y0, x1 - x0 + templ.cols, y1 - y0 + templ.rows);
      cv::matchTemplate(searched(band), templ, scratch.fine, cv::TM_CCOEFF_NORMED);
      scratch.response.create(responseRows, responseCols, CV_32FC1);
      scratch.response.setTo(cv::Scalar(-1.0));
      scratch.fine.copyTo(scratch.response(cv::Rect(x0, y0, scratch.fine.cols, scratch.fine.rows)));
    }
  } else {
    cv::matchTemplate(searched, templ, scratch.response, cv::TM_CCOEFF_NORMED);
  }
  const cv::Mat& response = scratch.response;

  double best = 0.0;
  cv::Point bestCell(0, 0);
  cv::minMaxLoc(response, nullptr, &best, nullptr, &bestCell);
  result.templateScore = best;
  if (config.minTemplateScore > best) return result;

  const TemplateCandidateContext candidateContext{engine, frame, grey, window, dtSeconds};
  const TemplatePeakContext directStats{engine, response, 1, window.tl(), dtSeconds};
  const TemplatePeakContext coarseStats{engine, scratch.coarseResponse, 2, window.tl(), dtSeconds};

  if (auto m = evaluateTemplateCandidate(candidateContext, bestCell.x, bestCell.y, best)) {
    const PeakStats stats = coarse ? templatePeakStats(coarseStats, coarsePeak)
                                   : templatePeakStats(directStats, bestCell);
    if (!passesPeakCheck(stats, config, *m, result.failReason)) return result;
    result.measurement = std::move(m);
    return result;
  }

  // The best cell failed, normally at the speed gate: look for a nearly as good cell within reach.
  const double threshold = std::max(best - 0.12, std::max(0.78, config.minTemplateScore));
  const cv::Point2f predictedCenter = boxCenter(predicted);
  const double normaliser = std::max(gateRadius(engine, dtSeconds), 1.0);
  if (response.rows == 0) {
    result.failReason = "lost-speed-gate";
    return result;
  }

  std::vector<TemplateCandidate> candidates;
  candidates.reserve(kMaxCandidates);
  for (int r = 0; r < response.rows; ++r) {
    const float* values = response.ptr<float>(r);
    for (int c = 0; c < response.cols; ++c) {
      const double v = values[c];
      if (!std::isfinite(v) || v < threshold) continue;
      const cv::Point2f p = cellPoint(window.tl(), c, r, 1, templ);
      if (!engine.speedGate(p, dtSeconds)) continue;
      const double d = pointDistance(p, predictedCenter) / normaliser;
      const double rank = d < 1.0 ? v - 0.3 * d : v - 0.3;
      insertCandidate(candidates, TemplateCandidate{c, r, v, rank});
    }
  }
  if (candidates.empty()) {
    result.failReason = "lost-speed-gate";
    return result;
  }

  // The list is ordered by decreasing rank with ties in scan order, so the first entry that
  // evaluates is the one with the greatest rank; evaluating the rest could not replace it.
  std::optional<Measurement> chosen;
  cv::Point chosenCell(0, 0);
  for (const TemplateCandidate& cand : candidates) {
    chosen = evaluateTemplateCandidate(candidateContext, cand.x, cand.y, cand.score);
    if (chosen) {
      chosenCell = cv::Point(cand.x, cand.y);
      break;
    }
  }
  if (!chosen) {
    result.failReason = "lost-speed-gate";
    return result;
  }

  if (!coarse) {
    const PeakStats stats = templatePeakStats(directStats, chosenCell);
    if (!passesPeakCheck(stats, config, *chosen, result.failReason)) return result;
  }
  result.measurement = std::move(chosen);
  return result;
}

}  // namespace orvane
