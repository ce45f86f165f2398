// Where the head-up display puts a target's strokes and labels: sizes that grow with the frame,
// the box's integer geometry, and the labels' places, for one target on its own or for all the
// targets of a frame together, so that no label covers another.
//
// Contract:
// - `layoutOf(frame, box, id, speed, look)` measures the labels of one target and places them
//   as a target on its own gets them: the id above the box and the numbers below it (lost and
//   suppressed targets have one label only), moved to the side that has room at the frame's
//   edges. Any box is allowed; nothing is drawn.
// - `placeApart(frame, layouts)` moves the labels of the targets of one frame so that no label
//   overlaps another, nor, where there is a choice, another target's box. The layouts are taken
//   in the order given, each keeping the first place of its own that is free: where it is on its
//   own, both labels above the box, both below, right of it, left of it, then further above and
//   below, with a leader line to the box. A place beside the box or further away counts as free
//   only if no other target's box lies between it and its own box. A layout with no free place
//   keeps the one that overlaps least, or, when `optional`, drops its label (`shown` false).
//   Deterministic; the layouts of tracked targets should come first, since the first placed
//   choose first.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace orvane {

enum class HudLook { tracked, lost, lock, suppressed };

// Sizes grow with the square root of the frame's shorter side: text about 13 px tall at 720p
// and 11 px at 640 x 512, while frames up to 180 px keep the smallest size.
struct HudStyle {
  double idFont;
  double numbersFont;
  bool bold;  // text face
  int line;   // box, crosshair and dash stroke
  int gap;    // between the box and its crosshair ticks or labels
  int cross;  // crosshair tick length
  int dash;   // dash and space of a lost target's box
};

struct HudGeometry {
  int x0, y0, x1, y1, cx, cy, tick;
};

struct HudLabel {
  char text[64];
  double font;
  cv::Size size;  // of the shaded glyphs, baseline down to the lowest descender included
  int descent;
  cv::Point at;  // bottom-left of the text, on the baseline
  // What the text covers, its dark edge included: a row more above than its size and two below,
  // and a column to the right (the anti-aliased rim, and the bold face's extra pixel).
  cv::Rect area() const {
    return {at.x - 1, at.y - size.height - 1, size.width + 1, size.height + descent + 3};
  }
};

// A thin line from the crosshair tick to labels placed away from the box: a to b, then b to c
// (c equal to b when the line is straight).
struct HudLeader {
  bool shown = false;
  cv::Point a, b, c;
};

struct HudLayout {
  HudStyle style;
  HudGeometry g;
  HudLook look;
  HudLabel id;
  HudLabel numbers;
  bool withNumbers;
  bool shown = true;      // false: the labels are not drawn
  bool optional = false;  // placeApart may drop the labels rather than overlap others
  HudLeader leader;
};

int hudTrunc(float v);

HudLayout layoutOf(cv::Size frame, const cv::Rect2f& box, std::int32_t id, float speed,
                   HudLook look);

void placeApart(cv::Size frame, const std::vector<HudLayout*>& layouts);

}  // namespace orvane
