#include "engine/identity.hpp"

#include "engine/evidence.hpp"
#include "engine/innovation.hpp"
#include "geometry/geometry.hpp"

#include <algorithm>
#include <cmath>

namespace orvane {
namespace {

// The first frames after the lock, in which a move out of the drawn box counts as a jump.
constexpr std::int32_t kEarlyHits = 10;
// In those frames a move farther than this share of the target's larger side is a jump too.
constexpr double kEarlyJumpShare = 0.35;
// A jump is a move farther than the target's larger side, and at least this, px.
constexpr double kMinJump = 6.0;
// The reference is never taken below this, so that a target that looked unlike itself on the
// first frame is still judged.
constexpr double kMinReference = 0.2;
// A reacquisition this far from the place the target was lost, in frame diagonals, must look
// more like the anchor than that place by this much more.
constexpr double kDistanceMargin = 0.6;

bool inside(const cv::Rect& box, cv::Point2f p) {
  return p.x >= static_cast<float>(box.x) && p.y >= static_cast<float>(box.y) &&
         p.x <= static_cast<float>(box.x + box.width) &&
         p.y <= static_cast<float>(box.y + box.height);
}

// How a move from the prediction counts: no jump, a step larger than the track's own motion
// explains, or a jump proper.
enum class Move { along, step, jump };

Move moveOf(const EngineState& engine, cv::Point2f predicted, cv::Point2f to) {
  const cv::Size s = engine.lock.initialSize;
  const double side = std::max(static_cast<double>(std::max(s.width, s.height)), kMinJump);
  const double d = pointDistance(to, predicted);
  if (d > side) return Move::jump;
  if (engine.track.hits <= kEarlyHits) {
    // Right after the lock the motion is not known yet, and a stronger neighbour inside or just
    // outside the drawn box is the usual wrong turn; a target whose prediction has left the box
    // already is only following its motion out of it.
    if (d > kEarlyJumpShare * side ||
        (engine.evidence.valid && !inside(engine.evidence.drawnBox, to) &&
         inside(engine.evidence.drawnBox, predicted))) {
      return Move::jump;
    }
    return Move::along;
  }
  return d > innovationRadius(engine, kMinJump) ? Move::step : Move::along;
}

double reference(const EngineState& engine) {
  return std::max(engine.track.anchorReference, kMinReference);
}

}  // namespace

bool checksIdentity(const EngineConfig& config) {
  return config.jumpAnchorMargin >= -1.0 || config.holdAnchorShare > 0.0 ||
         config.reacquireAnchorShare > 0.0;
}

void noteAnchorReference(EngineState& engine, const cv::Mat& grey, cv::Point2f predicted) {
  if (engine.track.anchorReference > 0.0 || !checksIdentity(engine.config)) return;
  engine.track.anchorReference = std::max(anchorLikeness(engine, grey, predicted), 1e-3);
}

bool keepsIdentity(EngineState& engine, const cv::Mat& grey, cv::Point2f predicted,
                   const Measurement& m) {
  const double margin = engine.config.jumpAnchorMargin;
  if (!(margin >= -1.0)) return true;
  const Move move = moveOf(engine, predicted, m.center);
  if (move == Move::along) return true;
  if (move == Move::step) {
    // Judged by the appearance learnt lately rather than the anchor: the target's look drifts
    // within a clip, and a target that turned sharply looks more like itself where it went than
    // at a prediction it left behind.
    return templateLikeness(engine, grey, m.center) >=
           templateLikeness(engine, grey, predicted) + margin;
  }
  const double likeness = anchorLikeness(engine, grey, m.center);
  const double there = anchorLikeness(engine, grey, predicted);
  if (likeness < there + margin) return false;
  // A predicted place that looks unlike the target for a frame makes any smudge look better. An
  // anchor that did not recognise its own target on the first frame after the lock (a fast or
  // changing target) sets no floor.
  const double share = engine.config.jumpAnchorShare;
  if (!(share > 0.0) || engine.track.anchorReference < kMinReference) return true;
  const double floor = share * engine.track.anchorReference;
  if (likeness < floor) return false;
  // Far beyond what the track's own motion explains, from a place that still shows the target:
  // two look-alikes, and the motion says which one is followed.
  return there < floor || pointDistance(m.center, predicted) <= innovationRadius(engine, kMinJump);
}

bool mayHold(EngineState& engine, const cv::Mat& grey, cv::Point2f predicted) {
  const double share = engine.config.holdAnchorShare;
  if (!(share > 0.0) || !standsOut(engine, grey, predicted)) return false;
  return anchorLikeness(engine, grey, predicted) >= share * reference(engine);
}

bool reacquisitionLooksRight(EngineState& engine, const cv::Mat& grey, const Measurement& m,
                             std::optional<cv::Point2f> lostAt) {
  const double share = engine.config.reacquireAnchorShare;
  if (!(share > 0.0)) return true;
  // The candidate's own box: a target found again may have grown or shrunk since the lock.
  const double likeness =
      std::max(anchorLikeness(engine, grey, m.center), anchorLikenessOfBox(engine, grey, m.box));
  if (likeness < share * reference(engine)) return false;
  if (!lostAt) return true;
  const double diagonal = std::hypot(static_cast<double>(grey.cols), static_cast<double>(grey.rows));
  const double far = pointDistance(m.center, *lostAt) / std::max(diagonal, 1.0);
  return likeness >= anchorLikeness(engine, grey, *lostAt) + kDistanceMargin * far;
}

}  // namespace orvane
