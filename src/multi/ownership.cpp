#include "multi/ownership.hpp"

#include "geometry/geometry.hpp"
#include "orvane/hungarian.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <optional>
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

// Whether each box's centre lies inside the other box.
bool centresInsideEachOther(const cv::Rect2f& a, const cv::Rect2f& b) {
  const float dx = std::abs((a.x + 0.5f * a.width) - (b.x + 0.5f * b.width));
  const float dy = std::abs((a.y + 0.5f * a.height) - (b.y + 0.5f * b.height));
  return dx < 0.5f * std::min(a.width, b.width) && dy < 0.5f * std::min(a.height, b.height);
}

// Two observations are one object seen twice when their boxes mostly coincide or their centres
// lie within a share of the smaller box. The fixed distance joins only boxes that each hold the
// other's centre: it is blind to size, and two small birds a few bird sizes apart, even in loose
// boxes that overlap, are two objects, not one claimed twice (as one cluster both would wait on
// each other for good).
bool joinCluster(const MultiTargetParams& params, const cv::Rect2f& a, const cv::Rect2f& b) {
  if (params.clusterIou > 0.0 && boxIou(a, b) >= params.clusterIou) return true;
  const double d = centerDistance(a, b);
  if (params.clusterDistance > 0.0 && d <= params.clusterDistance && centresInsideEachOther(a, b)) {
    return true;
  }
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

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The eligible results grouped into clusters, numbered in slot order of their first member met,
// members listed in slot order.
struct Clusters {
  std::vector<std::size_t> of;                    // cluster of each result; kNone if ineligible
  std::vector<std::vector<std::size_t>> members;  // per cluster
};

Clusters findClusters(const MultiTargetParams& params, const std::vector<TargetResult>& results,
                      const std::vector<bool>& eligible, const SeparatedPairs& separated) {
  const std::size_t n = results.size();
  // Union-find, j's root hung under i's root.
  std::vector<std::size_t> parent(n);
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  for (std::size_t i = 0; i < n; ++i) {
    if (!eligible[i]) continue;
    for (std::size_t j = i + 1; j < n; ++j) {
      if (!eligible[j] || separated.apart(i, j)) continue;
      if (!joinCluster(params, results[i].estimate.box, results[j].estimate.box)) continue;
      const std::size_t ri = findRoot(parent, i);
      const std::size_t rj = findRoot(parent, j);
      if (ri != rj) parent[rj] = ri;
    }
  }

  Clusters clusters;
  clusters.of.assign(n, kNone);
  std::vector<std::size_t> roots;
  for (std::size_t i = 0; i < n; ++i) {
    if (!eligible[i]) continue;
    const std::size_t r = findRoot(parent, i);
    const auto it = std::find(roots.begin(), roots.end(), r);
    const std::size_t c = static_cast<std::size_t>(it - roots.begin());
    if (it == roots.end()) {
      roots.push_back(r);
      clusters.members.emplace_back();
    }
    clusters.of[i] = c;
    clusters.members[c].push_back(i);
  }
  return clusters;
}

// Each cluster's ranking: its best member, whether the lead is too narrow to name an owner, and
// which members stand aside for the lead.
struct Ranking {
  std::vector<std::size_t> best;  // per cluster
  std::vector<bool> ambiguous;    // per cluster
  std::vector<bool> asides;       // per result
};

// A member that may not take the object of its cluster from another member, however high its
// score or its likeness (a box placed a little differently on the same object changes the
// likeness more than the identity does):
// - one locked on the very same box as another member, a duplicate of it;
// - one that was lost or kept off (suppressed) on the last frame and is found again by a
//   reacquisition search where another member was confirmed;
// - with the frame's claims, one whose observation lies where another member, confirmed on the
//   last frame, was expected, while that member's own observation lies where it was expected
//   itself: motion says whose object it is.
bool standsAside(const std::vector<TargetSlot>& slots, const std::vector<TargetResult>& results,
                 const std::vector<Claim>& claims, std::size_t member,
                 const std::vector<std::size_t>& cluster) {
  const TargetSlot& slot = slots[member];
  const std::optional<MeasureMethod>& method = results[member].method;
  const bool reacquired = slot.lastState == TrackState::lost && method && isReacquisition(*method);
  const std::int32_t claimant = claims.empty() ? 0 : claims[member].claimedBy;
  for (const std::size_t other : cluster) {
    if (other == member) continue;
    const bool held = slots[other].lastState == TrackState::confirmed;
    if (slot.duplicateOf != 0 && slots[other].id == slot.duplicateOf) return true;
    if (reacquired && held) return true;
    if (claimant != 0 && slots[other].id == claimant && held) {
      const Claim& theirs = claims[other];
      if (theirs.nearOwnPrediction && theirs.claimedBy == 0 && !theirs.ambiguousClaim) return true;
    }
  }
  return false;
}

// Members that stand aside (see standsAside) are left out of the margins and of the assignment and
// reported as owned by the lead, so that a duplicate or a lost target's search cannot make the
// holder of an object wait. So is a twin of the lead that was not locked as a duplicate: two
// targets on one object that propose the very same box with the very same anchor appearance,
// which no margin can ever part. A lead left alone by them owns its object as a lone target would.
Ranking rankClusters(const MultiTargetParams& params, const std::vector<TargetSlot>& slots,
                     const std::vector<TargetResult>& results, const std::vector<Claim>& claims,
                     const std::vector<double>& score, Clusters& clusters) {
  const std::size_t k = clusters.members.size();
  Ranking ranking;
  ranking.asides.assign(results.size(), false);
  ranking.ambiguous.assign(k, false);
  ranking.best.assign(k, kNone);
  for (std::size_t c = 0; c < k; ++c) {
    std::vector<std::size_t>& m = clusters.members[c];
    // Where every member would stand aside for another, none does: they contest as equals.
    bool anyStays = false;
    for (const std::size_t member : m) {
      ranking.asides[member] = m.size() > 1 && standsAside(slots, results, claims, member, m);
      anyStays = anyStays || !ranking.asides[member];
    }
    if (!anyStays) {
      for (const std::size_t member : m) ranking.asides[member] = false;
    }
    // Those who stay rank before those who stand aside; then score, then the lower id.
    std::stable_sort(m.begin(), m.end(), [&](std::size_t a, std::size_t b) -> bool {
      if (ranking.asides[a] != ranking.asides[b]) return ranking.asides[b];
      return ranksBefore(score[a], results[a].slotId, score[b], results[b].slotId);
    });
    ranking.best[c] = m.front();
    if (m.size() < 2) continue;
    const TargetResult& lead = results[m[0]];
    const double leadScore = score[m[0]];
    const double leadAnchor = clamp01(lead.anchorAppearance);
    bool runnerUp = false;
    double runnerUpScore = 0.0;
    double othersAnchor = 0.0;
    for (std::size_t q = 1; q < m.size(); ++q) {
      const TargetResult& other = results[m[q]];
      const double anchor = clamp01(other.anchorAppearance);
      if (ranking.asides[m[q]]) continue;
      if (other.estimate.box == lead.estimate.box && anchor == leadAnchor) {
        ranking.asides[m[q]] = true;
        continue;
      }
      if (!runnerUp) runnerUpScore = score[m[q]];
      runnerUp = true;
      othersAnchor = std::max(othersAnchor, anchor);
    }
    ranking.ambiguous[c] =
        runnerUp && (leadAnchor < params.minOwnerAnchor ||
                     leadScore - runnerUpScore < params.ownerScoreMargin ||
                     leadAnchor - othersAnchor < params.ownerAnchorMargin);
  }
  return ranking;
}

// The assignment of results to clusters: every row may stay out of every cluster through its own
// column K + i; a member of an ambiguous cluster and one standing aside claim nothing.
std::vector<int> assignToClusters(const std::vector<bool>& eligible, const Clusters& clusters,
                                  const Ranking& ranking, const std::vector<double>& score) {
  const std::size_t n = eligible.size();
  const std::size_t k = clusters.members.size();
  std::vector<std::vector<double>> costs(n, std::vector<double>(k + n, 1e6));
  for (std::size_t i = 0; i < n; ++i) {
    costs[i][k + i] = 0.0;
    if (eligible[i] && !ranking.ambiguous[clusters.of[i]] && !ranking.asides[i]) {
      // fmax keeps a NaN score out of the solver, as the least claim.
      costs[i][clusters.of[i]] = -std::fmax(score[i], 0.001);
    }
  }
  return hungarian(costs);
}

}  // namespace

std::vector<Ownership> resolveOwnership(const MultiTargetParams& params,
                                        const std::vector<TargetSlot>& slots,
                                        const std::vector<TargetResult>& results,
                                        const std::vector<Claim>& claims,
                                        const SeparatedPairs& separated) {
  const std::size_t n = results.size();
  std::vector<Ownership> out(n);
  if (n == 0) return out;

  std::vector<bool> eligible(n);
  for (std::size_t i = 0; i < n; ++i) eligible[i] = isEligible(results[i]);
  Clusters clusters = findClusters(params, results, eligible, separated);

  std::vector<double> score(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    if (eligible[i]) score[i] = ownerScore(params, slots[i], results[i]);
  }
  if (!claims.empty() && claims.size() != n) {
    throw std::invalid_argument("one claim per result is required");
  }
  const Ranking ranking = rankClusters(params, slots, results, claims, score, clusters);
  const std::vector<int> assigned = assignToClusters(eligible, clusters, ranking, score);

  for (std::size_t i = 0; i < n; ++i) {
    if (!eligible[i]) continue;
    const std::size_t c = clusters.of[i];
    out[i].ambiguous = ranking.ambiguous[c];
    out[i].ownerId = results[ranking.best[c]].slotId;
    out[i].owns = !ranking.ambiguous[c] && assigned[i] == static_cast<int>(c);
  }
  return out;
}

std::vector<Claim> analyseClaims(const MultiTargetParams& params,
                                 const std::vector<TargetSlot>& slots,
                                 const std::vector<TargetResult>& results,
                                 const std::vector<TemplateTrackerProposal>& proposals,
                                 const std::vector<cv::Point2f>& predictedCenters,
                                 const std::vector<cv::Rect2f>& predictedBoxes,
                                 const SeparatedPairs& separated) {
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
      if (j == i || separated.apart(i, j)) continue;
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
