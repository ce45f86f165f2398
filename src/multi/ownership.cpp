#include "multi/ownership.hpp"

#include "geometry/geometry.hpp"
#include "orvane/hungarian.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <stdexcept>

namespace orvane {

namespace {

double clamp01(double v) {
  return std::clamp(v, 0.0, 1.0);
}

float largestSide(const cv::Rect2f& a, const cv::Rect2f& b) {
  return std::max({a.width, a.height, b.width, b.height});
}

float smallestSide(const cv::Rect2f& a, const cv::Rect2f& b) {
  return std::min({a.width, a.height, b.width, b.height});
}

bool joinCluster(const MultiTargetParams& params, const cv::Rect2f& a, const cv::Rect2f& b) {
  if (params.clusterIou > 0.0 && boxIou(a, b) >= params.clusterIou) return true;
  const double d = centerDistance(a, b);
  if (params.clusterDistance > 0.0 && d <= params.clusterDistance) return true;
  if (params.clusterDistanceScale > 0.0) {
    const double side = std::max(4.0, static_cast<double>(smallestSide(a, b)));
    if (d <= std::max(3.0, params.clusterDistanceScale * side)) return true;
  }
  return false;
}

std::size_t findRoot(std::vector<std::size_t>& parent, std::size_t x) {
  std::size_t root = x;
  while (parent[root] != root) root = parent[root];
  while (parent[x] != root) {
    const std::size_t next = parent[x];
    parent[x] = root;
    x = next;
  }
  return root;
}

// Members ranked by score descending, then by slot id. A NaN score is neither greater than nor
// equal to any other, so it can never lead; it is ranked after every number to keep the order
// total and the sort well defined.
bool ranksBefore(double scoreA, std::int32_t idA, double scoreB, std::int32_t idB) {
  const bool nanA = std::isnan(scoreA);
  const bool nanB = std::isnan(scoreB);
  if (nanA != nanB) return nanB;
  if (!nanA) {
    if (scoreA > scoreB) return true;
    if (scoreA < scoreB) return false;
  }
  return idA < idB;
}

}  // namespace

bool boxesInteract(const MultiTargetParams& params, const cv::Rect2f& a, const cv::Rect2f& b) {
  if (params.interactionIou > 0.0 && boxIou(a, b) >= params.interactionIou) return true;
  const double d = centerDistance(a, b);
  if (params.interactionDistance > 0.0 && d <= params.interactionDistance) return true;
  if (params.interactionDistanceScale > 0.0) {
    const double side = std::max(4.0, static_cast<double>(largestSide(a, b)));
    if (d <= params.interactionDistanceScale * side) return true;
  }
  return false;
}

bool isEligible(const TargetResult& result) {
  return !result.suppressed && result.estimate.state != TrackState::lost &&
         result.estimate.box.width > 0.0f && result.estimate.box.height > 0.0f;
}

double ownerScore(const MultiTargetParams& params, const TargetSlot& slot,
                  const TargetResult& result) {
  const TrackEstimate& e = result.estimate;
  double s =
      clamp01(result.anchorAppearance) * std::max(params.anchorWeight, 0.0) + result.confidence;
  if (e.state == TrackState::confirmed) {
    s += 0.2;
  } else if (e.state == TrackState::tentative) {
    s += 0.05;
  }
  s += 0.005 * std::min(e.hits, 10);
  s -= 0.05 * e.misses;
  if (slot.hasEstimate) {
    const double d = centerDistance(e.box, slot.estimate.box);
    const double side = std::max(
        12.0, static_cast<double>(std::max(slot.estimate.box.width, slot.estimate.box.height)));
    const double n = d / side;
    if (n <= 1.25) {
      s += 0.25;
    } else {
      s -= std::min(0.6, 0.12 * n);
    }
  }
  if (result.method && isReacquisition(*result.method)) s -= 0.1;
  return s;
}

std::vector<Ownership> resolveOwnership(const MultiTargetParams& params,
                                        const std::vector<TargetSlot>& slots,
                                        const std::vector<TargetResult>& results) {
  const std::size_t n = results.size();
  std::vector<Ownership> out(n);
  if (n == 0) return out;

  std::vector<bool> eligible(n);
  for (std::size_t i = 0; i < n; ++i) eligible[i] = isEligible(results[i]);

  // Clusters: union-find, j's root hung under i's root.
  std::vector<std::size_t> parent(n);
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  for (std::size_t i = 0; i < n; ++i) {
    if (!eligible[i]) continue;
    for (std::size_t j = i + 1; j < n; ++j) {
      if (!eligible[j]) continue;
      if (!joinCluster(params, results[i].estimate.box, results[j].estimate.box)) continue;
      const std::size_t ri = findRoot(parent, i);
      const std::size_t rj = findRoot(parent, j);
      if (ri != rj) parent[rj] = ri;
    }
  }

  // Numbering in slot order of the first member met; members listed in slot order.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> roots;
  std::vector<std::size_t> cluster(n, kNone);
  std::vector<std::vector<std::size_t>> members;
  for (std::size_t i = 0; i < n; ++i) {
    if (!eligible[i]) continue;
    const std::size_t r = findRoot(parent, i);
    const auto it = std::find(roots.begin(), roots.end(), r);
    const std::size_t c = static_cast<std::size_t>(it - roots.begin());
    if (it == roots.end()) {
      roots.push_back(r);
      members.emplace_back();
    }
    cluster[i] = c;
    members[c].push_back(i);
  }
  const std::size_t k = roots.size();

  std::vector<double> score(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    if (eligible[i]) score[i] = ownerScore(params, slots[i], results[i]);
  }

  // Two targets selected on one object propose the very same box with the very same anchor
  // appearance: no margin can ever part them, and both would coast for good. Such a twin of a
  // cluster's best member is left out of the margins and of the assignment, so the ranking
  // (score, then the lower id) names the owner and the twin is reported as owned by it.
  std::vector<bool> twin(n, false);
  std::vector<bool> ambiguous(k, false);
  std::vector<std::size_t> best(k, kNone);
  for (std::size_t c = 0; c < k; ++c) {
    std::vector<std::size_t>& m = members[c];
    std::stable_sort(m.begin(), m.end(), [&](std::size_t a, std::size_t b) {
      return ranksBefore(score[a], results[a].slotId, score[b], results[b].slotId);
    });
    best[c] = m.front();
    if (m.size() < 2) continue;
    const TargetResult& lead = results[m[0]];
    const double s1 = score[m[0]];
    const double ab = clamp01(lead.anchorAppearance);
    bool runnerUp = false;
    double s2 = 0.0;
    double ao = 0.0;
    for (std::size_t q = 1; q < m.size(); ++q) {
      const TargetResult& other = results[m[q]];
      const double anchor = clamp01(other.anchorAppearance);
      if (other.estimate.box == lead.estimate.box && anchor == ab) {
        twin[m[q]] = true;
        continue;
      }
      if (!runnerUp) s2 = score[m[q]];
      runnerUp = true;
      ao = std::max(ao, anchor);
    }
    ambiguous[c] =
        ab < params.minOwnerAnchor ||
        (runnerUp && (s1 - s2 < params.ownerScoreMargin || ab - ao < params.ownerAnchorMargin));
  }

  // Assignment: every row may stay out of every cluster through its own column K + i.
  std::vector<std::vector<double>> costs(n, std::vector<double>(k + n, 1e6));
  for (std::size_t i = 0; i < n; ++i) {
    costs[i][k + i] = 0.0;
    if (eligible[i] && !ambiguous[cluster[i]] && !twin[i]) {
      // fmax keeps a NaN score out of the solver, as the least claim.
      costs[i][cluster[i]] = -std::fmax(score[i], 0.001);
    }
  }
  const std::vector<int> assigned = hungarian(costs);

  for (std::size_t i = 0; i < n; ++i) {
    if (!eligible[i]) continue;
    const std::size_t c = cluster[i];
    out[i].ambiguous = ambiguous[c];
    out[i].ownerId = results[best[c]].slotId;
    out[i].owns = !ambiguous[c] && assigned[i] == static_cast<int>(c);
  }
  return out;
}

std::vector<Claim> analyseClaims(const MultiTargetParams& params,
                                 const std::vector<TargetSlot>& slots,
                                 const std::vector<TargetResult>& results,
                                 const std::vector<TemplateTrackerProposal>& proposals,
                                 const std::vector<cv::Point2f>& predictedCenters,
                                 const std::vector<cv::Rect2f>& predictedBoxes) {
  const std::size_t n = results.size();
  std::vector<Claim> out(n);
  const double tie = std::max(3.0, 2.0 * params.cellMargin);
  for (std::size_t i = 0; i < n; ++i) {
    if (!isEligible(results[i])) continue;
    if (!proposals[i]) throw std::logic_error("invalid template tracker proposal");
    Claim& claim = out[i];
    const cv::Point2f observed = proposals[i]->observationCenter;
    const double g = pointDistance(observed, predictedCenters[i]);
    const cv::Rect2f& ownBox = predictedBoxes[i];
    const double side = std::max(ownBox.width, ownBox.height);
    double ownRadius = std::max(6.0, 2.0 * params.interactionDistance);
    if (side > 4.0) ownRadius = std::max(ownRadius, 0.75 * side);
    claim.nearOwnPrediction = g <= ownRadius;

    bool haveNearest = false;
    double nearest = 0.0;
    std::int32_t nearestId = 0;
    for (std::size_t j = 0; j < n; ++j) {
      if (j == i) continue;
      if (slots[j].lastState == TrackState::lost && results[j].estimate.state == TrackState::lost) {
        continue;
      }
      if (boxesInteract(params, ownBox, predictedBoxes[j])) claim.predictionOverlap = true;
      if (boxesInteract(params, results[i].estimate.box, predictedBoxes[j])) {
        const double dj = pointDistance(observed, predictedCenters[j]);
        if (!haveNearest || dj < nearest) {
          haveNearest = true;
          nearest = dj;
          nearestId = results[j].slotId;
        }
      }
    }
    if (haveNearest) {
      if (g > nearest + tie) {
        claim.claimedBy = nearestId;
      } else if (std::abs(nearest - g) <= tie) {
        claim.ambiguousClaim = true;
      }
    }
  }
  return out;
}

}  // namespace orvane
