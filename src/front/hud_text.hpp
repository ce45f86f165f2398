// Text of the head-up display with a dark edge round every glyph. OpenCV's anti-aliased text
// costs ten times more once its stroke is thicker than one pixel, so the glyphs are drawn once,
// one pixel thin, into a small mask; the bold face and the edge are dilations of that mask, and
// both are blended onto the canvas over the text's rectangle only.
//
// Contract:
// - `hudTextSize(text, font, bold, &descent)` is the size of the drawn text above its baseline
//   and the depth of its descenders below it, edge included (FONT_HERSHEY_SIMPLEX at scale
//   `font`).
// - `drawHudText(canvas, text, at, font, bold, colour, edge)` draws `text` with its baseline's
//   left end at `at`, in `colour` over a one-pixel `edge` of the other colour. requires: an image
//   with 1 to 4 channels; an 8-bit one is blended as described, any other depth gets OpenCV's
//   plain text. Text partly or wholly outside the canvas is clipped. Not safe to call for the
//   same canvas from two threads; distinct canvases may be drawn on concurrently.
#pragma once

#include <opencv2/core.hpp>

namespace orvane {

cv::Size hudTextSize(const char* text, double font, bool bold, int* descent);

void drawHudText(cv::Mat& canvas, const char* text, cv::Point at, double font, bool bold,
                 const cv::Scalar& colour, const cv::Scalar& edge);

}  // namespace orvane
