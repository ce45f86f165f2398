#include "hud_layout.hpp"

#include "hud_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace orvane {
namespace {

HudStyle styleOf(cv::Size frame) {
  const double s = std::max(1.0, std::sqrt(std::min(frame.width, frame.height) / 180.0));
  const int thick = s >= 1.8 ? 2 : 1;
  return {0.38 * s,
          0.3 * s,
          thick > 1,
          thick,
          static_cast<int>(std::lround(3 * s)),
          static_cast<int>(std::lround(7 * s)),
          static_cast<int>(std::lround(3 * s))};
}

HudGeometry geometryOf(const cv::Rect2f& b) {
  HudGeometry g{};
  g.x0 = hudTrunc(b.x);
  g.y0 = hudTrunc(b.y);
  g.x1 = hudTrunc(b.x + b.width);
  g.y1 = hudTrunc(b.y + b.height);
  g.cx = (g.x0 + g.x1) / 2;
  g.cy = (g.y0 + g.y1) / 2;
  g.tick = std::min({hudTrunc(0.3f * b.width), hudTrunc(0.3f * b.height), 14});
  return g;
}

void measure(HudLabel& label, const HudStyle& style) {
  label.size = hudTextSize(label.text, label.font, style.bold, &label.descent);
}

int heightOf(const HudLabel& label) {
  return label.size.height + label.descent;
}

// Height of the labels stacked, id first.
int blockOf(const HudLayout& l) {
  return heightOf(l.id) + (l.withNumbers ? l.style.gap + heightOf(l.numbers) : 0);
}

bool inView(const HudGeometry& g, cv::Size frame) {
  return g.x1 >= 0 && g.x0 < frame.width && g.y1 >= 0 && g.y0 < frame.height;
}

// Where a label above or below the box begins: right of the vertical crosshair tick; a target
// without crosshair starts at the box. Near the right edge the labels are pushed in from the
// edge, over the tick, rather than moved to its other side: in a video they then slide to a stop
// instead of jumping across.
int acrossOf(const HudLayout& l, const HudLabel& label, cv::Size frame) {
  const bool plain = l.look == HudLook::lost || l.look == HudLook::suppressed;
  const int start = plain ? l.g.x0 : l.g.cx + 2 * l.style.gap + l.style.line;
  const int right = frame.width - label.size.width - 1;
  return inView(l.g, frame) && right > 1 ? std::clamp(start, 1, right) : start;
}

// Both labels stacked from `top` down, their left ends at `x` (or, when x is absent, as above
// or below the box).
void stack(HudLayout& l, int top, const int* x, cv::Size frame) {
  l.id.at = {x ? *x : acrossOf(l, l.id, frame), top + l.id.size.height};
  if (l.withNumbers) {
    l.numbers.at = {x ? *x : acrossOf(l, l.numbers, frame),
                    top + heightOf(l.id) + l.style.gap + l.numbers.size.height};
  }
}

// The id label goes above the box and the numbers below it. Where the frame has no room for that,
// both stack, id first, above the box or else below it; a box too tall for either gets them at
// the frame's edge, over the box. Sideways they are kept inside the frame while the box is in
// view, so no number is cut at an edge.
void placeAlone(HudLayout& l, cv::Size frame) {
  const HudGeometry& g = l.g;
  const int gap = l.style.gap + 1;
  const int block = blockOf(l);
  const int numbersHeight = l.withNumbers ? heightOf(l.numbers) : 0;
  // The labels' ink reaches a row above their tops and two below their bottoms.
  int idTop = g.y0 - gap - heightOf(l.id);
  int numbersTop = g.y1 + gap;
  if (idTop < 1 || numbersTop + numbersHeight + 2 > frame.height) {
    if (g.y0 - gap - block >= 1) {
      idTop = g.y0 - gap - block;
    } else if (g.y1 + gap + block + 2 <= frame.height) {
      idTop = g.y1 + gap;
    } else {
      idTop = std::clamp(g.y1 + gap, 1, std::max(1, frame.height - block - 2));
    }
    stack(l, idTop, nullptr, frame);
    return;
  }
  l.id.at = {acrossOf(l, l.id, frame), idTop + l.id.size.height};
  if (l.withNumbers) {
    l.numbers.at = {acrossOf(l, l.numbers, frame), numbersTop + l.numbers.size.height};
  }
}

struct Spot {
  cv::Point id;
  cv::Point numbers;
  cv::Rect reach;  // between the labels and the box: must be clear of other targets' boxes
  HudLeader leader;
};

Spot spotOf(const HudLayout& l) {
  return {l.id.at, l.numbers.at, {}, {}};
}

void moveTo(HudLayout& l, const Spot& s) {
  l.id.at = s.id;
  l.numbers.at = s.numbers;
  l.leader = s.leader;
}

// What the labels cover together, edges included.
cv::Rect inkOf(const HudLayout& l) {
  return l.withNumbers ? (l.id.area() | l.numbers.area()) : l.id.area();
}

// The rectangle spanned by two points, both included.
cv::Rect spanOf(cv::Point a, cv::Point b) {
  return {cv::Point(std::min(a.x, b.x), std::min(a.y, b.y)),
          cv::Point(std::max(a.x, b.x) + 1, std::max(a.y, b.y) + 1)};
}

// The places a target's labels may take, most wanted first: where it has them on its own, both
// above the box, both below, right of it (past the crosshair tick), left of it, then further
// above and below, one stack's height at a time, with a leader from the crosshair tick. Only
// places wholly inside the frame are offered beyond the first.
std::vector<Spot> spotsOf(HudLayout& l, cv::Size frame) {
  std::vector<Spot> spots{spotOf(l)};
  const Spot own = spots.front();
  const HudGeometry& g = l.g;
  const int gap = l.style.gap + 1;
  const int block = blockOf(l);
  const int width = std::max(l.id.size.width, l.withNumbers ? l.numbers.size.width : 0);
  const int tick = l.style.gap + l.style.cross;  // the crosshair tick's far end from the box
  enum class Side { above, below, right, left };
  auto offer = [&](int top, const int* x, Side side, bool far) {
    stack(l, top, x, frame);
    const cv::Rect ink = inkOf(l);
    if (ink.x < 0 || ink.y < 0 || ink.br().x > frame.width || ink.br().y > frame.height) return;
    Spot s = spotOf(l);
    if (side == Side::right) {
      s.reach = cv::Rect(cv::Point(g.x1 + 1, g.y0), cv::Point(ink.x, g.y1 + 1));
    } else if (side == Side::left) {
      s.reach = cv::Rect(cv::Point(ink.br().x, g.y0), cv::Point(g.x0, g.y1 + 1));
    } else if (far) {
      const bool up = side == Side::above;
      const cv::Point a(g.cx, up ? g.y0 - tick : g.y1 + tick);
      const cv::Point b(g.cx, up ? ink.br().y - 1 : ink.y);
      const cv::Point c(std::max(g.cx, ink.x - 2), b.y);
      s.leader = {true, a, b, c};
      s.reach = spanOf(a, c) | spanOf(cv::Point(g.cx, up ? g.y0 : g.y1), a);
    }
    spots.push_back(s);
  };
  const int above = g.y0 - gap - block;
  const int below = g.y1 + gap;
  offer(above, nullptr, Side::above, false);
  offer(below, nullptr, Side::below, false);
  const int beside = g.cy - block / 2;
  const int clear = tick + l.style.gap;
  const int right = g.x1 + clear;
  const int left = g.x0 - clear - width;
  offer(beside, &right, Side::right, false);
  offer(beside, &left, Side::left, false);
  const int step = block + l.style.gap;
  for (int k = 1; k <= 8; ++k) {
    offer(above - k * step, nullptr, Side::above, true);
    offer(below + k * step, nullptr, Side::below, true);
  }
  moveTo(l, own);
  return spots;
}

// In 64 bits: a box far larger than any frame may meet another.
std::int64_t overlap(const cv::Rect& a, const cv::Rect& b) {
  const cv::Rect r = a & b;
  return static_cast<std::int64_t>(r.width) * r.height;
}

}  // namespace

// Truncation toward zero that stays defined for any float: far beyond any frame the drawing is
// clipped anyway, and the bound leaves room for the offsets added to it.
int hudTrunc(float v) {
  constexpr float limit = 1 << 29;
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::clamp(v, -limit, limit));
}

HudLayout layoutOf(cv::Size frame, const cv::Rect2f& b, std::int32_t id, float speed,
                   HudLook look) {
  HudLayout l{};
  l.style = styleOf(frame);
  l.g = geometryOf(b);
  l.look = look;
  l.withNumbers = look == HudLook::tracked || look == HudLook::lock;
  const char* suffix = look == HudLook::lost         ? " LOST"
                       : look == HudLook::lock       ? " LOCK"
                       : look == HudLook::suppressed ? " DUP"
                                                     : "";
  std::snprintf(l.id.text, sizeof l.id.text, "TGT-%02d%s", id, suffix);
  // A duplicate's label is as small as the numbers: it is there to say the target is still
  // held, not to draw the eye from the target that owns the object.
  l.id.font = look == HudLook::suppressed ? l.style.numbersFont : l.style.idFont;
  measure(l.id, l.style);
  const auto x = static_cast<double>(b.x);
  const auto y = static_cast<double>(b.y);
  const auto w = static_cast<double>(b.width);
  const auto h = static_cast<double>(b.height);
  if (look == HudLook::tracked) {
    std::snprintf(l.numbers.text, sizeof l.numbers.text, "X:%.0f Y:%.0f  %.0fx%.0f  spd:%.0f", x, y,
                  w, h, static_cast<double>(speed));
  } else if (look == HudLook::lock) {
    std::snprintf(l.numbers.text, sizeof l.numbers.text, "X:%.0f Y:%.0f  %.0fx%.0f", x, y, w, h);
  }
  l.numbers.font = l.style.numbersFont;
  if (l.withNumbers) measure(l.numbers, l.style);
  placeAlone(l, frame);
  return l;
}

void placeApart(cv::Size frame, const std::vector<HudLayout*>& layouts) {
  std::vector<cv::Rect> taken;
  taken.reserve(2 * layouts.size());
  std::vector<cv::Rect> boxes;
  boxes.reserve(layouts.size());
  for (const HudLayout* l : layouts) {
    // A duplicate's box is another target's object: covering it hides nothing of its own.
    if (l->look == HudLook::suppressed) {
      boxes.emplace_back();
    } else {
      boxes.emplace_back(cv::Point(l->g.x0, l->g.y0), cv::Point(l->g.x1 + 1, l->g.y1 + 1));
    }
  }
  for (std::size_t i = 0; i < layouts.size(); ++i) {
    HudLayout& l = *layouts[i];
    if (!l.shown) continue;
    const cv::Rect own(cv::Point(l.g.x0, l.g.y0), cv::Point(l.g.x1 + 1, l.g.y1 + 1));
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    Spot chosen = spotOf(l);
    bool found = false;
    // First a place clear of every label and every other box, then one clear of the labels.
    for (const bool boxesToo : {true, false}) {
      if (!boxesToo && l.optional) break;
      for (const Spot& s : spotsOf(l, frame)) {
        moveTo(l, s);
        std::int64_t covered = 0;
        std::int64_t covering = 0;
        for (const cv::Rect& t : taken) {
          covered += overlap(l.id.area(), t);
          if (l.withNumbers) covered += overlap(l.numbers.area(), t);
        }
        for (std::size_t j = 0; j < boxes.size(); ++j) {
          if (j == i) continue;
          // Nothing of another target between these labels and their box, or they would seem
          // to be its labels; a box over this one is not between them.
          if ((boxes[j] & own).empty()) covering += overlap(s.reach, boxes[j]);
          if (!boxesToo) continue;
          covering += overlap(l.id.area(), boxes[j]);
          if (l.withNumbers) covering += overlap(l.numbers.area(), boxes[j]);
        }
        if (covered == 0 && covering == 0) {
          chosen = s;
          found = true;
          break;
        }
        if (!boxesToo && covering == 0 && covered < best) {
          best = covered;
          chosen = s;
        }
      }
      if (found) break;
    }
    if (!found && l.optional) {
      l.shown = false;
      continue;
    }
    moveTo(l, chosen);
    taken.push_back(l.id.area());
    if (l.withNumbers) taken.push_back(l.numbers.area());
  }
}

}  // namespace orvane
