// Normalised cross-correlation search of the grey template round the predicted box.
//
// None of these throws on its own account; they change nothing in the engine but its scratch
// images (and the boundary measurement's cached kernel).
#pragma once

#include "measure/measure_input.hpp"

#include <cstdint>
#include <optional>

namespace orvane {

struct TemplateSearchResult {
  std::optional<Measurement> measurement;  // reason "template" when present
  double templateScore = 0.0;
  // Read only when no measurement came back: "lost-search-small", "lost-low-template",
  // "lost-speed-gate", "lost-low-template-psr" or "lost-ambiguous-template".
  const char* failReason = "lost-low-template";
};

TemplateSearchResult searchTemplate(const MeasureInput& in, const cv::Mat& frame,
                                    const cv::Mat& grey, const cv::Rect& predicted, int margin,
                                    double dtSeconds);

// What evaluating one response cell needs: the search window inside the frame and the images.
struct TemplateCandidateContext {
  const MeasureInput& in;
  const cv::Mat& frame;
  const cv::Mat& grey;
  cv::Rect window;
  double dtSeconds = 0.0;
};

// What the peak statistics of one response need. A cell (c, r) of a response at `scale` stands
// for the frame point (origin.x + c * scale + cols / 2, origin.y + r * scale + rows / 2) with the
// template's cols and rows.
struct TemplatePeakContext {
  const MeasureInput& in;
  const cv::Mat& response;
  int scale = 1;
  cv::Point origin;
  double dtSeconds = 0.0;
};

struct PeakStats {
  double psr = 0.0;
  double ratio = 1.0;
  bool valid = false;
};

// The template placed at cell (x, y) of the window, snapped onto the object by the boundary
// (large targets) or foreground measurement, and refused when its centre fails the speed gate.
std::optional<Measurement> evaluateTemplateCandidate(const TemplateCandidateContext& context, int x,
                                                     int y, double score);

// Peak-to-sidelobe ratio and highest side lobe relative to the peak, over the cells whose frame
// points lie inside the speed gate; not valid with fewer than 8 side-lobe cells.
PeakStats templatePeakStats(const TemplatePeakContext& context, cv::Point peak);

}  // namespace orvane
