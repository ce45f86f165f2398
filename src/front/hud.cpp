#include "orvane/hud.hpp"

#include "hud_text.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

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

enum class Look { tracked, lost, lock };

// Truncation toward zero that stays defined for any float: far beyond any frame the drawing is
// clipped anyway, and the bound leaves room for the offsets added below.
int truncToInt(float v) {
  constexpr float limit = 1 << 29;
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::clamp(v, -limit, limit));
}

// Sizes grow with the square root of the frame's shorter side: text about 13 px tall at 720p
// and 11 px at 640 x 512, while frames up to 180 px keep the smallest size.
struct Style {
  double idFont;
  double numbersFont;
  bool bold;  // text face
  int line;   // box, crosshair and dash stroke
  int gap;    // between the box and its crosshair ticks or labels
  int cross;  // crosshair tick length
  int dash;   // dash and space of a lost target's box
};

Style styleOf(cv::Size frame) {
  const double s = std::max(1.0, std::sqrt(std::min(frame.width, frame.height) / 180.0));
  const int thick = s >= 1.8 ? 2 : 1;
  return {0.38 * s, 0.3 * s, thick > 1, thick, static_cast<int>(std::lround(3 * s)),
          static_cast<int>(std::lround(7 * s)), static_cast<int>(std::lround(3 * s))};
}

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

struct Geometry {
  int x0, y0, x1, y1, cx, cy, tick;
};

Geometry geometryOf(const cv::Rect2f& b) {
  Geometry g{};
  g.x0 = truncToInt(b.x);
  g.y0 = truncToInt(b.y);
  g.x1 = truncToInt(b.x + b.width);
  g.y1 = truncToInt(b.y + b.height);
  g.cx = (g.x0 + g.x1) / 2;
  g.cy = (g.y0 + g.y1) / 2;
  g.tick = std::min({truncToInt(0.3f * b.width), truncToInt(0.3f * b.height), 14});
  return g;
}

struct Label {
  char text[64];
  double font;
  cv::Size size;  // of the shaded glyphs, baseline down to the lowest descender included
  int descent;
  cv::Point at;   // bottom-left of the text, on the baseline
  // What the text covers, its dark edge included.
  cv::Rect area() const {
    return {at.x - 1, at.y - size.height, size.width, size.height + descent};
  }
};

void measure(Label& label, const Style& style) {
  label.size = hudTextSize(label.text, label.font, style.bold, &label.descent);
}

// The id label goes above the box and the numbers below it. Where the frame has no room for that,
// both stack, id first, above the box or else below it; a box too tall for either gets them at
// the frame's edge, over the box. Sideways they are kept inside the frame while the box is in
// view, so no number is cut at an edge.
void place(Label& id, Label* numbers, const Geometry& g, const Style& style, cv::Size frame,
           bool lost) {
  const int gap = style.gap + 1;
  const int idHeight = id.size.height + id.descent;
  const int numbersHeight = numbers ? numbers->size.height + numbers->descent : 0;
  const int block = idHeight + (numbers ? style.gap + numbersHeight : 0);
  // Tops of the two labels.
  int idTop = g.y0 - gap - idHeight;
  int numbersTop = g.y1 + gap;
  if (idTop < 0 || numbersTop + numbersHeight > frame.height) {
    if (g.y0 - gap - block >= 0) {
      idTop = g.y0 - gap - block;
    } else if (g.y1 + gap + block <= frame.height) {
      idTop = g.y1 + gap;
    } else {
      idTop = std::clamp(g.y1 + gap, 0, std::max(0, frame.height - block));
    }
    numbersTop = idTop + idHeight + style.gap;
  }
  const bool inView = g.x1 >= 0 && g.x0 < frame.width && g.y1 >= 0 && g.y0 < frame.height;
  // Right of the vertical crosshair tick; a lost target has none and its label starts at the box.
  // Near the right edge the labels are pushed in from the edge, over the tick, rather than moved
  // to its other side: in a video they then slide to a stop instead of jumping across.
  const int start = lost ? g.x0 : g.cx + 2 * style.gap + style.line;
  auto across = [&](const Label& label) {
    const int right = frame.width - label.size.width - 1;
    return inView && right > 1 ? std::clamp(start, 1, right) : start;
  };
  id.at = {across(id), idTop + id.size.height};
  if (numbers) numbers->at = {across(*numbers), numbersTop + numbers->size.height};
}

void drawBrackets(const Pen& pen, const Geometry& g, const Style& style, const cv::Rect& box) {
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

// One edge of a dashed box, from `a` to `b` (both drawn) on one axis: dashes evenly spaced with one at each
// end, so the corners always show. Only the dashes near the canvas are drawn, so a huge box costs
// no more than one the frame's size.
void dashedEdge(const Pen& pen, cv::Point a, cv::Point b, const Style& style,
                const cv::Scalar& colour) {
  const bool horizontal = a.y == b.y;
  const std::int64_t from = horizontal ? a.x : a.y;
  const std::int64_t length = (horizontal ? b.x : b.y) - from + 1;  // pixels, both ends included
  const int across = horizontal ? a.y : a.x;
  const int extent = horizontal ? pen.canvas.cols : pen.canvas.rows;
  const int margin = style.line + 2;
  if (length <= 0 || across < -margin || across > (horizontal ? pen.canvas.rows
                                                              : pen.canvas.cols) + margin) {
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

void drawDashedBox(const Pen& pen, const Geometry& g, const Style& style,
                   const cv::Scalar& colour) {
  dashedEdge(pen, {g.x0, g.y0}, {g.x1, g.y0}, style, colour);
  dashedEdge(pen, {g.x0, g.y1}, {g.x1, g.y1}, style, colour);
  dashedEdge(pen, {g.x0, g.y0}, {g.x0, g.y1}, style, colour);
  dashedEdge(pen, {g.x1, g.y0}, {g.x1, g.y1}, style, colour);
}

struct Layout {
  Style style;
  Geometry g;
  Label id;
  Label numbers;
  bool withNumbers;
};

Layout layoutOf(cv::Size frame, const cv::Rect2f& b, std::int32_t id, float speed, Look look) {
  Layout l{styleOf(frame), geometryOf(b), {}, {}, look != Look::lost};
  const char* suffix = look == Look::lost ? " LOST" : look == Look::lock ? " LOCK" : "";
  std::snprintf(l.id.text, sizeof l.id.text, "TGT-%02d%s", id, suffix);
  l.id.font = l.style.idFont;
  measure(l.id, l.style);
  const auto x = static_cast<double>(b.x);
  const auto y = static_cast<double>(b.y);
  const auto w = static_cast<double>(b.width);
  const auto h = static_cast<double>(b.height);
  if (look == Look::tracked) {
    std::snprintf(l.numbers.text, sizeof l.numbers.text, "X:%.0f Y:%.0f  %.0fx%.0f  spd:%.0f", x,
                  y, w, h, static_cast<double>(speed));
  } else if (look == Look::lock) {
    std::snprintf(l.numbers.text, sizeof l.numbers.text, "X:%.0f Y:%.0f  %.0fx%.0f", x, y, w, h);
  }
  l.numbers.font = l.style.numbersFont;
  if (l.withNumbers) measure(l.numbers, l.style);
  place(l.id, l.withNumbers ? &l.numbers : nullptr, l.g, l.style, frame, look == Look::lost);
  return l;
}

bool drawn(const TrackResult& r) {
  // A default record (never tracked) has no place to show.
  return !r.lost || (r.box.width > 0 && r.box.height > 0);
}

void draw(cv::Mat& canvas, const cv::Rect2f& b, std::int32_t id, float speed, Look look) {
  if (canvas.empty()) return;
  const Layout l = layoutOf(canvas.size(), b, id, speed, look);
  const cv::Scalar lost = canvas.channels() == 1 ? kLostGrey : kLostColour;
  const cv::Rect box(l.g.x0, l.g.y0, truncToInt(b.width), truncToInt(b.height));
  for (const bool shade : {true, false}) {
    const Pen pen{canvas, shade};
    if (look == Look::lost) {
      drawDashedBox(pen, l.g, l.style, lost);
    } else {
      drawBrackets(pen, l.g, l.style, box);
    }
  }
  drawHudText(canvas, l.id.text, l.id.at, l.id.font, l.style.bold,
              look == Look::lost ? lost : kAccent, kShade);
  if (l.withNumbers) {
    drawHudText(canvas, l.numbers.text, l.numbers.at, l.numbers.font, l.style.bold, kDim, kShade);
  }
  // The dot stays small and unshaded: it sits on the target itself.
  if (look != Look::lost) {
    cv::circle(canvas, {l.g.cx, l.g.cy}, 2, kAccent, cv::FILLED, cv::LINE_AA);
  }
}

}  // namespace

void drawHud(cv::Mat& canvas, const TrackResult& result) {
  if (!drawn(result)) return;
  draw(canvas, result.box, result.id, result.speed, result.lost ? Look::lost : Look::tracked);
}

HudLabels hudLabels(cv::Size canvas, const TrackResult& result) {
  if (!drawn(result) || canvas.empty()) return {};
  const Layout l = layoutOf(canvas, result.box, result.id, result.speed,
                            result.lost ? Look::lost : Look::tracked);
  return {l.id.area(), l.withNumbers ? l.numbers.area() : cv::Rect()};
}

void drawLockHud(cv::Mat& canvas, const cv::Rect2f& box, std::int32_t id) {
  draw(canvas, box, id, 0.0f, Look::lock);
}

cv::Mat annotate(const cv::Mat& frame, const TrackResult& result) {
  cv::Mat canvas = frame.clone();
  drawHud(canvas, result);
  return canvas;
}

}  // namespace orvane
