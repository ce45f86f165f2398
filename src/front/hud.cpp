#include "orvane/hud.hpp"

#include "hud_layout.hpp"
#include "hud_text.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane {
namespace {

const cv::Scalar kAccent(212, 182, 6, 0);
const cv::Scalar kDim(160, 140, 4, 0);
// Drawn under every stroke and glyph, a pixel wider on each side, so that the thin cyan reads
// over bright sky as well as over trees and water.
const cv::Scalar kShade(0, 0, 0, 0);
// Amber; its blue component is 0, which a grey canvas would show as black, hence a level of its
// own there.
const cv::Scalar kLostColour(0, 170, 255, 0);
const cv::Scalar kLostGrey(235, 235, 235, 0);

// A canvas-wide pass: first every shade stroke, then every coloured one, so that no shade covers
// another element's colour.
struct Pen {
  cv::Mat& canvas;
  bool shade;
  cv::Scalar colour(const cv::Scalar& c) const { return shade ? kShade : c; }
  int width(int thickness) const { return shade ? thickness + 2 : thickness; }
  void line(cv::Point a, cv::Point b, const cv::Scalar& c, int thickness, int type) const {
    cv::line(canvas, a, b, colour(c), width(thickness), type);
  }
};

void drawBrackets(const Pen& pen, const HudGeometry& g, const HudStyle& style,
                  const cv::Rect& box) {
  // The box's edge lies outside it only, leaving a small target's own pixels in view.
  if (pen.shade) {
    cv::rectangle(pen.canvas, {box.x - 1, box.y - 1, box.width + 2, box.height + 2}, kShade, 1,
                  cv::LINE_8);
  } else {
    cv::rectangle(pen.canvas, box, kDim, 1, cv::LINE_8);
  }
  const int t = g.tick;
  const cv::Point corners[4][3] = {
      {{g.x0, g.y0}, {g.x0 + t, g.y0}, {g.x0, g.y0 + t}},
      {{g.x1, g.y0}, {g.x1 - t, g.y0}, {g.x1, g.y0 + t}},
      {{g.x0, g.y1}, {g.x0 + t, g.y1}, {g.x0, g.y1 - t}},
      {{g.x1, g.y1}, {g.x1 - t, g.y1}, {g.x1, g.y1 - t}},
  };
  for (const auto& c : corners) {
    pen.line(c[0], c[1], kAccent, 2, cv::LINE_8);
    pen.line(c[0], c[2], kAccent, 2, cv::LINE_8);
  }
  // Short ticks on the centre lines just outside the box, pointing at the target.
  const int near = style.gap;
  const int far = style.gap + style.cross;
  const int l = style.line;
  pen.line({g.x0 - far, g.cy}, {g.x0 - near, g.cy}, kDim, l, cv::LINE_AA);
  pen.line({g.x1 + near, g.cy}, {g.x1 + far, g.cy}, kDim, l, cv::LINE_AA);
  pen.line({g.cx, g.y0 - far}, {g.cx, g.y0 - near}, kDim, l, cv::LINE_AA);
  pen.line({g.cx, g.y1 + near}, {g.cx, g.y1 + far}, kDim, l, cv::LINE_AA);
}

// One edge of a dashed box, from `a` to `b` (both drawn) on one axis: dashes evenly spaced with one
// at each end, so the corners always show. Only the dashes near the canvas are drawn, so a huge box
// costs no more than one the frame's size.
void dashedEdge(const Pen& pen, cv::Point a, cv::Point b, const HudStyle& style,
                const cv::Scalar& colour) {
  const bool horizontal = a.y == b.y;
  const std::int64_t from = horizontal ? a.x : a.y;
  const std::int64_t length = (horizontal ? b.x : b.y) - from + 1;  // pixels, both ends included
  const int across = horizontal ? a.y : a.x;
  const int extent = horizontal ? pen.canvas.cols : pen.canvas.rows;
  const int margin = style.line + 2;
  if (length <= 0 || across < -margin ||
      across > (horizontal ? pen.canvas.rows : pen.canvas.cols) + margin) {
    return;
  }
  // Shorter dashes on a short edge, so that it still shows at least three.
  const std::int64_t dash = std::clamp<std::int64_t>(length / 5, 1, style.dash);
  // Dash i of gaps + 1 starts at i * span / gaps; a space shows at least a dash's length of the
  // frame between the dark edges of its two neighbours.
  const std::int64_t span = length - dash;
  const std::int64_t gaps = std::max<std::int64_t>(1, span / (2 * dash + 2));
  std::int64_t first = 0;
  std::int64_t last = gaps;
  if (span > 0) {
    first = std::max<std::int64_t>(0, (-margin - dash - from) * gaps / span);
    last = std::min<std::int64_t>(gaps, (extent + margin - from) * gaps / span + 1);
  }
  for (std::int64_t i = first; i <= last; ++i) {
    const std::int64_t start = from + (span > 0 ? i * span / gaps : 0);
    const auto at = [&](std::int64_t v) {
      const int c = static_cast<int>(v);
      return horizontal ? cv::Point(c, a.y) : cv::Point(a.x, c);
    };
    pen.line(at(start), at(start + dash - 1), colour, style.line, cv::LINE_8);
  }
}

void drawDashedBox(const Pen& pen, const HudGeometry& g, const HudStyle& style,
                   const cv::Scalar& colour) {
  dashedEdge(pen, {g.x0, g.y0}, {g.x1, g.y0}, style, colour);
  dashedEdge(pen, {g.x0, g.y1}, {g.x1, g.y1}, style, colour);
  dashedEdge(pen, {g.x0, g.y0}, {g.x0, g.y1}, style, colour);
  dashedEdge(pen, {g.x1, g.y0}, {g.x1, g.y1}, style, colour);
}

// A duplicate sits on the object another target owns: a small ring round its centre, under the
// owner's drawing, says it is still held without hiding the owner's box.
void drawRing(const Pen& pen, const HudGeometry& g, const HudStyle& style) {
  cv::circle(pen.canvas, {g.cx, g.cy}, style.gap + 2, pen.colour(kDim), pen.width(1), cv::LINE_AA);
}

bool drawn(const TrackResult& r) {
  // A default record (never tracked) has no place to show.
  return !r.lost || (r.box.width > 0 && r.box.height > 0);
}

cv::Scalar lostColourOf(const cv::Mat& canvas) {
  return canvas.channels() == 1 ? kLostGrey : kLostColour;
}

void drawStrokes(cv::Mat& canvas, const HudLayout& l, const cv::Rect2f& b) {
  const cv::Rect box(l.g.x0, l.g.y0, hudTrunc(b.width), hudTrunc(b.height));
  for (const bool shade : {true, false}) {
    const Pen pen{canvas, shade};
    if (l.look == HudLook::lost) {
      drawDashedBox(pen, l.g, l.style, lostColourOf(canvas));
    } else if (l.look == HudLook::suppressed) {
      drawRing(pen, l.g, l.style);
    } else {
      drawBrackets(pen, l.g, l.style, box);
    }
    if (l.shown && l.leader.shown) {
      pen.line(l.leader.a, l.leader.b, kDim, l.style.line, cv::LINE_8);
      pen.line(l.leader.b, l.leader.c, kDim, l.style.line, cv::LINE_8);
    }
  }
}

void drawLabels(cv::Mat& canvas, const HudLayout& l) {
  if (!l.shown) return;
  const cv::Scalar idColour = l.look == HudLook::lost         ? lostColourOf(canvas)
                              : l.look == HudLook::suppressed ? kDim
                                                              : kAccent;
  drawHudText(canvas, l.id.text, l.id.at, l.id.font, l.style.bold, idColour, kShade);
  if (l.withNumbers) {
    drawHudText(canvas, l.numbers.text, l.numbers.at, l.numbers.font, l.style.bold, kDim, kShade);
  }
}

// The dot stays small and unshaded: it sits on the target itself.
void drawDot(cv::Mat& canvas, const HudLayout& l) {
  if (l.look == HudLook::tracked || l.look == HudLook::lock) {
    cv::circle(canvas, {l.g.cx, l.g.cy}, 2, kAccent, cv::FILLED, cv::LINE_AA);
  }
}

void draw(cv::Mat& canvas, const HudLayout& l, const cv::Rect2f& b) {
  drawStrokes(canvas, l, b);
  drawLabels(canvas, l);
  drawDot(canvas, l);
}

// Where a target's strokes may reach: its box with the crosshair ticks, the shade and
// anti-aliasing round them, and its leader.
cv::Rect strokeExtent(const HudLayout& l) {
  const int out = l.style.gap + l.style.cross + l.style.line + 3;
  cv::Rect r(cv::Point(l.g.x0 - out, l.g.y0 - out), cv::Point(l.g.x1 + out + 1, l.g.y1 + out + 1));
  if (l.shown && l.leader.shown) {
    const int w = l.style.line + 2;
    for (const cv::Point& p : {l.leader.a, l.leader.b, l.leader.c}) {
      r |= cv::Rect(p.x - w, p.y - w, 2 * w + 1, 2 * w + 1);
    }
  }
  return r;
}

HudLook lookOf(const TrackResult& r) {
  return r.lost ? HudLook::lost : HudLook::tracked;
}

// Several targets on one frame: what is drawn last stays on top, and the labels placed first
// choose their place first. Targets that keep their observation come last in drawing and first
// in placing; then the other suppressed ones (reported from a prediction, or on an object no one
// owns for sure), lost ones, and duplicates on an object another target owns; each group keeps
// the order given.
struct Scene {
  std::vector<HudLayout> layouts;
  std::vector<cv::Rect2f> boxes;
  std::vector<int> ranks;
  std::vector<int> order;   // layout indexes, in placing order
  std::vector<int> layout;  // of each result: its layout's index, or -1 when it has none

  void add(cv::Size frame, const cv::Rect2f& box, std::int32_t id, float speed, HudLook look,
           int rank) {
    layout.push_back(static_cast<int>(layouts.size()));
    layouts.push_back(layoutOf(frame, box, id, speed, look));
    layouts.back().optional = look == HudLook::suppressed;
    boxes.push_back(box);
    ranks.push_back(rank);
  }

  void place(cv::Size frame) {
    order.resize(layouts.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      return ranks[static_cast<std::size_t>(a)] < ranks[static_cast<std::size_t>(b)];
    });
    std::vector<HudLayout*> placing;
    placing.reserve(order.size());
    for (const int i : order) placing.push_back(&layouts[static_cast<std::size_t>(i)]);
    placeApart(frame, placing);
  }

  // Every target's strokes and centre dot, the lowest first, then every label. Where a label
  // lies, no other target's strokes show (its box, crosshair, dot or leader stops at the label's
  // edge), so close targets never draw through each other's text. A target alone is drawn as
  // drawHud draws it.
  void draw(cv::Mat& canvas) const {
    if (layouts.size() == 1) {
      orvane::draw(canvas, layouts[0], boxes[0]);
      return;
    }
    std::vector<cv::Rect> labels;
    std::vector<std::size_t> ownerOf;
    for (std::size_t k = 0; k < layouts.size(); ++k) {
      const HudLayout& l = layouts[k];
      if (!l.shown) continue;
      for (const cv::Rect& a : {l.id.area(), l.withNumbers ? l.numbers.area() : cv::Rect()}) {
        const cv::Rect visible = a & cv::Rect(0, 0, canvas.cols, canvas.rows);
        if (visible.empty()) continue;
        labels.push_back(visible);
        ownerOf.push_back(k);
      }
    }
    thread_local std::vector<cv::Mat> kept;
    kept.resize(std::max(kept.size(), labels.size()));
    for (auto i = order.rbegin(); i != order.rend(); ++i) {
      const auto k = static_cast<std::size_t>(*i);
      const cv::Rect reach = strokeExtent(layouts[k]);
      auto guarded = [&](std::size_t j) { return ownerOf[j] != k && !(labels[j] & reach).empty(); };
      for (std::size_t j = 0; j < labels.size(); ++j) {
        if (guarded(j)) canvas(labels[j]).copyTo(kept[j]);
      }
      drawStrokes(canvas, layouts[k], boxes[k]);
      drawDot(canvas, layouts[k]);
      for (std::size_t j = 0; j < labels.size(); ++j) {
        if (guarded(j)) kept[j].copyTo(canvas(labels[j]));
      }
    }
    for (auto i = order.rbegin(); i != order.rend(); ++i) {
      drawLabels(canvas, layouts[static_cast<std::size_t>(*i)]);
    }
  }
};

Scene sceneOf(cv::Size frame, const std::vector<TrackResult>& results) {
  Scene scene;
  scene.layouts.reserve(results.size());
  scene.boxes.reserve(results.size());
  for (const TrackResult& r : results) {
    if (!drawn(r)) {
      scene.layout.push_back(-1);
    } else if (r.suppressed && r.suppressedById > 0) {
      scene.add(frame, r.box, r.id, r.speed, HudLook::suppressed, 3);
    } else {
      scene.add(frame, r.box, r.id, r.speed, lookOf(r), r.lost ? 2 : r.suppressed ? 1 : 0);
    }
  }
  scene.place(frame);
  return scene;
}

}  // namespace

void drawHud(cv::Mat& canvas, const TrackResult& result) {
  if (!drawn(result) || canvas.empty()) return;
  draw(canvas, layoutOf(canvas.size(), result.box, result.id, result.speed, lookOf(result)),
       result.box);
}

HudLabels hudLabels(cv::Size canvas, const TrackResult& result) {
  if (!drawn(result) || canvas.empty()) return {};
  const HudLayout l = layoutOf(canvas, result.box, result.id, result.speed, lookOf(result));
  return {l.id.area(), l.withNumbers ? l.numbers.area() : cv::Rect()};
}

void drawLockHud(cv::Mat& canvas, const cv::Rect2f& box, std::int32_t id) {
  if (canvas.empty()) return;
  draw(canvas, layoutOf(canvas.size(), box, id, 0.0f, HudLook::lock), box);
}

cv::Mat annotate(const cv::Mat& frame, const TrackResult& result) {
  cv::Mat canvas = frame.clone();
  drawHud(canvas, result);
  return canvas;
}

void drawHuds(cv::Mat& canvas, const std::vector<TrackResult>& results) {
  if (canvas.empty()) return;
  sceneOf(canvas.size(), results).draw(canvas);
}

std::vector<HudLabels> hudLabels(cv::Size canvas, const std::vector<TrackResult>& results) {
  std::vector<HudLabels> labels(results.size());
  if (canvas.empty()) return labels;
  const Scene scene = sceneOf(canvas, results);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (scene.layout[i] < 0) continue;
    const HudLayout& l = scene.layouts[static_cast<std::size_t>(scene.layout[i])];
    if (!l.shown) continue;
    labels[i] = {l.id.area(), l.withNumbers ? l.numbers.area() : cv::Rect()};
  }
  return labels;
}

void drawLockHuds(cv::Mat& canvas, const std::vector<cv::Rect2f>& boxes) {
  if (canvas.empty()) return;
  Scene scene;
  scene.layouts.reserve(boxes.size());
  scene.boxes.reserve(boxes.size());
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    scene.add(canvas.size(), boxes[i], static_cast<std::int32_t>(i + 1), 0.0f, HudLook::lock, 0);
  }
  scene.place(canvas.size());
  scene.draw(canvas);
}

}  // namespace orvane
