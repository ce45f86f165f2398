// How far the colour of a patch lies from a colour template's, on the Lab a and b planes alone:
// lighting moves L most, so chroma tells the target from the sky when brightness does not.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace orvane {

// The mean a/b distance, in Lab levels, at which a chroma likeness reaches 0.
inline constexpr double kChromaScale = 64.0;

// Half the sum of the mean absolute differences of the a and b planes between the BGR `patch`
// and `templatePlanes` (the template's Lab planes, of the patch's size). The other arguments are
// reused buffers.
inline double meanChromaDistance(const cv::Mat& patch, const std::vector<cv::Mat>& templatePlanes,
                                 cv::Mat& lab, std::vector<cv::Mat>& labPlanes,
                                 cv::Mat& planeDiff) {
  cv::cvtColor(patch, lab, cv::COLOR_BGR2Lab);
  cv::split(lab, labPlanes);
  cv::absdiff(labPlanes[1], templatePlanes[1], planeDiff);
  const double da = cv::mean(planeDiff)[0];
  cv::absdiff(labPlanes[2], templatePlanes[2], planeDiff);
  const double db = cv::mean(planeDiff)[0];
  return 0.5 * (da + db);
}

}  // namespace orvane
