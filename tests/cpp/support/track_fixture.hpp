// Engines placed directly on a known track, candidate measurements, and square targets whose
// pixels (and so their contour areas and templates) are known exactly.
#pragma once

#include "engine/engine_state.hpp"

#include <opencv2/core.hpp>

#include <string_view>

namespace orvane::testing {

// Puts the engine on a track at `box` as a lock would, without refining the box: templates cut
// from `grey` (colour ones from `frame` when it has three channels), no motion, one hit.
void lockOn(EngineState& engine, const cv::Mat& frame, const cv::Mat& grey, const cv::Rect& box,
            int polarity);

// The method whose reported word is `word`; throws std::invalid_argument for any other word.
MeasureMethod methodFromWord(std::string_view word);

// A candidate centred on `center` with a box of `size` (slid into `frame`), made by the method
// whose reported word is `reason`.
Measurement measurementAt(cv::Point2f center, cv::Size size, double confidence, const char* reason,
                          cv::Size frame);

// A filled square of odd or even `side` whose top-left pixel is center - side / 2, so that the
// contour through its border pixels encloses (side - 1)^2.
void drawSquare(cv::Mat& image, cv::Point center, int side, int level);

// The same square with its left side / 2 columns at `left` and the rest at `right`: a pattern
// whose mirror image correlates at -1 with it.
void drawSplitSquare(cv::Mat& image, cv::Point center, int side, int left, int right);

}  // namespace orvane::testing
