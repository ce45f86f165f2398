// The head-up display of one result: a thin box with bold corner ticks, a centre dot, short
// crosshair ticks just outside the box, the id label ("TGT-01") above the box and a line of
// numbers (position, size, speed) below it. Text and strokes grow with the frame (about 13 px
// tall text at 1280 x 720) and carry a dark edge, so they read over sky, trees and water alike;
// labels stay inside the frame while the box is in view. A lost target is a dashed amber box at
// its last place with "TGT-01 LOST". Python's `TrackResult.annotate` draws with it too.
//
// Contract:
// - `drawHud(canvas, result)` draws onto `canvas` in place. requires: an 8-bit image with 1, 3 or
//   4 channels (colours are BGR; a grey canvas gets grey levels 212 and 160, 235 for a lost
//   target, and 0 for the dark edge; a fourth channel 0). A lost result with an empty box (a
//   default record) draws nothing. Only the result's id, lost flag, box and speed are read;
//   drawing outside the canvas is clipped, so any box is allowed. throws: cv::Exception for a
//   canvas OpenCV cannot draw on.
// - `drawLockHud(canvas, box, id)` draws a target as it is locked: the display of a tracked
//   target with "TGT-01 LOCK" and no speed. Same requirements.
// - `hudLabels(size, result)` is where `drawHud` puts the two labels of `result` on a canvas of
//   `size`, each rectangle covering its text and dark edge: the id label and the numbers line (an
//   empty rectangle for a label that is not drawn). Nothing is drawn.
// - `annotate(frame, result)` returns a new image: a deep copy of `frame` with the display drawn
//   on it; `frame` is not changed. Same requirements.
// - `drawHuds(canvas, results)` draws the display of every target of one frame onto `canvas`.
//   A duplicate (suppressed, with the id of the target that owns its object) is a small ring at
//   its centre with a small "TGT-02 DUP" label; it is drawn first, under the others, so the
//   owner's box and labels stay whole. Then lost targets, then the other suppressed ones, and on
//   top the targets that keep their observation. Labels are placed so that none overlaps
//   another (nor, where there is room, another target's box), and no other target's strokes
//   show through a label: the targets on top choose first, each keeping the first free place of
//   its own among where `drawHud` puts them, both above the box, both below, right of it, left
//   of it, then further above and below with a leader line, inside the frame. A duplicate's
//   label is left out when no place is free. A target alone, unless a duplicate, is drawn as
//   `drawHud` draws it.
//   Same requirements.
// - `hudLabels(size, results)` is where `drawHuds` puts the labels: one `HudLabels` per result,
//   in the order given (empty rectangles for labels not drawn).
// - `drawLockHuds(canvas, boxes)` draws every box as `drawLockHud` does, ids 1, 2, ... in order,
//   with the labels placed apart as in `drawHuds`.
#pragma once

#include "orvane/export.hpp"
#include "orvane/track_result.hpp"

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace orvane {

ORVANE_EXPORT void drawHud(cv::Mat& canvas, const TrackResult& result);

ORVANE_EXPORT void drawLockHud(cv::Mat& canvas, const cv::Rect2f& box, std::int32_t id);

struct HudLabels {
  cv::Rect id;
  cv::Rect numbers;
};

ORVANE_EXPORT HudLabels hudLabels(cv::Size size, const TrackResult& result);

ORVANE_EXPORT cv::Mat annotate(const cv::Mat& frame, const TrackResult& result);

ORVANE_EXPORT void drawHuds(cv::Mat& canvas, const std::vector<TrackResult>& results);

ORVANE_EXPORT std::vector<HudLabels> hudLabels(cv::Size size,
                                               const std::vector<TrackResult>& results);

ORVANE_EXPORT void drawLockHuds(cv::Mat& canvas, const std::vector<cv::Rect2f>& boxes);

}  // namespace orvane
