// Foreground blob measurement against the ring of sky round a reference box, and the appearance
// score of a box against the engine's templates. None of these throws on its own account.
#pragma once

#include "orvane/template_tracker.hpp"

#include <optional>

namespace orvane {

// The blob that stands out from the ring round `reference` nearest to `expected`, merged with
// its fragments, as a padded box with reason "foreground".
std::optional<Measurement> measureForeground(TemplateTracker& engine, const cv::Mat& frame,
                                             const cv::Mat& grey, const cv::Rect& reference,
                                             cv::Point2f expected);

// Similarity of `box` (inside the frame) to the grey template, blended with the colour template
// on colour frames; in [-1, 1].
double appearanceScore(TemplateTracker& engine, const cv::Mat& frame, const cv::Mat& grey,
                       const cv::Rect& box);

// Normalised correlation of the grey patch under `box` with `templ`; in [-1, 1], 0 for an empty
// template.
double templateSimilarity(TemplateTracker& engine, const cv::Mat& grey, const cv::Rect& box,
                          const cv::Mat& templ);

// Colour correlation blended with the Lab a/b distance; in [-1, 1], 0 without colour.
double colorSimilarity(TemplateTracker& engine, const cv::Mat& frame, const cv::Rect& box,
                       const cv::Mat& colorTemplate, const cv::Mat& colorTemplateLab);

}  // namespace orvane
