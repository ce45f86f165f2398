/*
 * Turns a target's re-measured geometry box into one that may be applied. cellStep limits its size
 * against the slot's initial and last boxes, then constrainToCell pulls the centre towards the
 * target's own position and cuts the half extents at the frame and at the midlines to the
 * neighbours. A cut box comes back flagged as constrained, and a refused cell suppresses the
 * geometry update.
 */
#include "multi/cells.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace orvane {

namespace {

bool finitePoint(cv::Point2f p) {
  return std::isfinite(p.x) && std::isfinite(p.y);
}

// Half the extent of the cell on one axis may not exceed the room left before the midline.
float roomTowards(float neighbour, float own, float cell, float margin) {
  // With the neighbour at 100, the target at 60, the cell centre at 62 and a margin of 2, the
  // midline is 80 and 80 - 2 - 62 = 16 px remain.
  const float mid = (neighbour + own) / 2.0f;
  const float room = neighbour > own ? (mid - margin - cell) : (cell - (mid + margin));
  return std::max(room, 0.0f);
}

}  // namespace

CellResult constrainToCell(cv::Size2f size, cv::Point2f measured, cv::Point2f own,
                           const std::vector<cv::Point2f>& others, cv::Size frame, double margin,
                           double minFraction, double radius) {
  CellResult r;
  const float w = size.width;
  const float h = size.height;
  if (!finitePoint(own) || !finitePoint(measured) || !std::isfinite(w) || !std::isfinite(h) ||
      w <= 0.0f || h <= 0.0f || frame.width <= 0 || frame.height <= 0) {
    return r;
  }
  const float m = std::max(static_cast<float>(margin), 0.0f);
  const float f = std::min(std::max(static_cast<float>(minFraction), 0.0f), 1.0f);
  const float reach = std::max(static_cast<float>(radius), 0.0f);

  cv::Point2f d = measured - own;
  const float len = std::sqrt(d.x * d.x + d.y * d.y);
  // An offset of (6, 8) with a reach of 5 becomes (3, 4), keeping its direction.
  if (len > reach && len > 0.0f) d *= reach / len;

  // Limiting the shift to half the size less the margin keeps the target's own point inside the
  // uncut box. The sign test is needed because std::clamp requires a lower bound not above the
  // upper one.
  const float ax = 0.5f * w - m;
  const float ay = 0.5f * h - m;
  const float dx = ax > 0.0f ? std::clamp(d.x, -ax, ax) : 0.0f;
  const float dy = ay > 0.0f ? std::clamp(d.y, -ay, ay) : 0.0f;
  const cv::Point2f c(own.x + dx, own.y + dy);

  const float cols = static_cast<float>(frame.width);
  const float rows = static_cast<float>(frame.height);
  float hx = std::max(0.0f, std::min(cols - c.x, c.x));
  float hy = std::max(0.0f, std::min(rows - c.y, c.y));

  for (const cv::Point2f& p : others) {
    if (!finitePoint(p)) continue;
    const float offX = std::abs(p.x - own.x);
    const float offY = std::abs(p.y - own.y);
    if (offX < 0.01f && offY < 0.01f) return r;  // two targets at one place have no cell
    // A neighbour limits one axis, the one on which it lies further away; an exact diagonal counts
    // as horizontal.
    if (offX >= offY) {
      hx = std::min(hx, roomTowards(p.x, own.x, c.x, m));
    } else {
      hy = std::min(hy, roomTowards(p.y, own.y, c.y, m));
    }
  }

  // The half extent holds on both sides of c, so a neighbour on the right trims the left as well.
  const float width = std::min(2.0f * hx, w);
  if (width < 2.0f) return r;
  const float height = std::min(2.0f * hy, h);
  if (height < 2.0f) return r;
  // Keeping 16 of 40 px is a share of 0.4, which a minimum fraction of 0.5 refuses.
  if (f > width / w || f > height / h) return r;

  r.ok = true;
  r.clipped = (w > width + 0.5f) || (h > height + 0.5f);
  r.box = cv::Rect2f(c.x - width / 2.0f, c.y - height / 2.0f, width, height);
  return r;
}

CellStep cellStep(const MultiTargetParams& params, const EngineConfig& config,
                  const TargetSlot& slot, const TemplateTrackerProposal& proposal,
                  const std::vector<cv::Point2f>& others, cv::Size frame) {
  if (!proposal) throw std::logic_error("invalid template tracker proposal");
  if (!proposal->hasGeometry) {
    throw std::logic_error("template tracker proposal has no geometry measurement");
  }
  const cv::Rect2f& g = proposal->geometryBox;
  float mw = g.width;
  float mh = g.height;
  const std::int64_t w0 = slot.initialSize.width;
  const std::int64_t h0 = slot.initialSize.height;

  // Aspect: stay within a factor of the initial aspect.
  if (w0 > 0 && h0 > 0 && mw > 0.0f && mh > 0.0f) {
    const double a0 = static_cast<double>(w0) / static_cast<double>(h0);
    const double k = params.aspectTolerance;
    // Only the side that is too long is shortened: with an initial 40x20 and a tolerance of 1.5, a
    // measured 90x20 becomes 60x20.
    if (mw / mh > k * a0) {
      mw = static_cast<float>(mh * k * a0);
    } else if (mw / mh < a0 / k) {
      mh = static_cast<float>(mw / (a0 / k));
    }
  }
  // Step: at most one scale step away from the last reported box.
  const double s = std::max(config.maxScaleStep, 1.0);
  const double lastW = slot.estimate.box.width;
  const double lastH = slot.estimate.box.height;
  if (lastW > 0.0) mw = static_cast<float>(std::min(lastW * s, std::max(lastW / s, double{mw})));
  if (lastH > 0.0) mh = static_cast<float>(std::min(lastH * s, std::max(lastH / s, double{mh})));
  // Growth: small targets may grow further relative to their initial size.
  double cap = std::max(config.maxScale, config.minScale);
  // An initial 10x12 has an area of 120 and may grow to at least 12 times each side, a 30x40 to at
  // least 5 times.
  const std::int64_t area = w0 * h0;
  if (area <= 150) {
    cap = std::max(cap, 12.0);
  } else if (area <= 1200) {
    cap = std::max(cap, 5.0);
  }
  // The growth cap comes last, so it overrides the lower step limit. A zero initial side gives 0
  // here, which constrainToCell refuses.
  mw = static_cast<float>(std::min(static_cast<double>(w0) * cap, double{mw}));
  mh = static_cast<float>(std::min(static_cast<double>(h0) * cap, double{mh}));

  const cv::Point2f measured(g.x + 0.5f * g.width, g.y + 0.5f * g.height);
  const double radius = std::max(
      6.0, static_cast<double>(std::max(w0, h0)) * std::max(config.geometryShiftFactor, 0.0));

  const CellResult cell =
      constrainToCell(cv::Size2f(mw, mh), measured, proposal->observationCenter, others, frame,
                      params.cellMargin, params.minCellFraction, radius);
  CellStep out;
  if (cell.ok) {
    out.applyGeometry = true;
    out.cellBox = cell.box;
    out.unclipped = !cell.clipped;
    out.geometryOwnershipConstrained = cell.clipped;
    out.geometryUpdateSuppressed = false;
  } else {
    out.applyGeometry = false;
    out.unclipped = false;
    out.geometryUpdateSuppressed = true;
  }
  return out;
}

}  // namespace orvane
