// Scratch buffers of the engine's measurement methods. They carry no track state between frames:
// every method may overwrite them; they live in the engine only so that steady tracking reuses
// their memory instead of allocating per frame. Each method family owns one group.
#pragma once

#include "measure/foreground_blob.hpp"
#include "measure/projection_pan.hpp"
#include "measure/track_records.hpp"

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace orvane {

struct ForegroundScratch {
  cv::Mat ring;     // ring mask round the reference box
  cv::Mat filled;   // 8-bit image filled with the ring statistics
  cv::Mat absDiff;  // per-channel absolute difference
  std::vector<cv::Mat> planes;
  cv::Mat diff;         // difference from the ring round the box
  cv::Mat mask;         // foreground mask
  cv::Mat contourFill;  // one filled contour
  cv::Mat morph;        // the mask between the two passes of an opening or closing
  std::vector<std::vector<cv::Point>> contours;
  std::vector<ForegroundBlob> blobs;
};

struct AppearanceScratch {
  cv::Mat resized;  // patch resized to the template
  cv::Mat match;    // 1 x 1 matchTemplate result
  cv::Mat absDiff;
  cv::Mat colorResized;
  cv::Mat lab;
};

// The box filter's sums: every row's horizontal sums, one row's running sum, the column sums of
// the current output row, and one row with the frame's edge reflected into it.
struct BoxBlurScratch {
  std::vector<std::uint16_t> rowSums;
  std::vector<std::uint16_t> prefix;
  std::vector<std::int32_t> columns;
  std::vector<std::uint8_t> row;
};

struct ContrastScratch {
  BoxBlurScratch boxBlur;
  cv::Mat blurred;
  cv::Mat diff;  // the contrast image of the last call
  cv::Mat colorBlurred;
  cv::Mat colorDiff;
  std::vector<cv::Mat> planes;
  cv::Mat colorMax;
  cv::Mat mask;
  cv::Mat contourFill;
  cv::Mat morph;           // the mask between the two passes of a closing
  cv::Mat boundaryKernel;  // cached closing kernel of the boundary measurement
  int boundaryKernelSize = 0;
  std::vector<std::vector<cv::Point>> contours;
  std::vector<ForegroundBlob> blobs;
};

struct Measurement;  // defined in measure/track_records.hpp; only held here

// One entry of the template search's fallback scan: the response cell (the template's top-left
// offset inside the window), its value and the value less the distance penalty.
struct TemplateCandidate {
  std::int32_t x = 0;
  std::int32_t y = 0;
  double score = 0.0;
  double rankScore = 0.0;
};

struct TemplateScratch {
  cv::Mat coarseSearchImage;  // the search window at half scale
  cv::Mat coarseResponse;     // half-scale response
  cv::Mat response;           // full-resolution response of the whole window
  cv::Mat fine;               // full-resolution response of the band round the coarse peak
  std::vector<TemplateCandidate> candidates;  // the fallback's best cells within reach
};

struct MotionScratch {
  cv::Mat diff;   // frame difference, thresholded and cleaned in place
  cv::Mat morph;  // the difference between the two passes of an opening or closing
  std::vector<std::vector<cv::Point>> contours;
  std::vector<Measurement> candidates;  // this call's moving blobs, in contour order
  cv::Mat contourFill;                  // one blob filled, to read the frames under it
};

struct ReacquireScratch {
  cv::Mat filled;  // window filled with its mean
  cv::Mat diff;    // signed or absolute departure from the mean
  cv::Mat mask;
  cv::Mat small;  // the mask at half resolution for large windows
  cv::Mat morph;  // the mask between the two passes of a closing
  cv::Mat patch;  // colour patch resized to the colour template
  cv::Mat lab;
  std::vector<std::vector<cv::Point>> contours;
  std::vector<Measurement> blobs;  // a window's scored blobs, best first
};

struct LearnScratch {
  cv::Mat colorPatch;  // colour patch resized to the colour template
};

struct EngineScratch {
  ForegroundScratch foreground;
  AppearanceScratch appearance;
  ContrastScratch contrast;
  TemplateScratch templ;
  MotionScratch motion;
  ReacquireScratch reacquire;
  LearnScratch learn;
  ScenePanScratch scenePan;
  // The anchor's match over the window round a target lost moments ago.
  cv::Mat recoverNear;
};

}  // namespace orvane
