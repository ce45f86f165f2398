// The worker threads of the OpenCV build the engine links, chosen per frame size unless the
// program fixed their number with set_num_threads.
#pragma once

#include <opencv2/core.hpp>

namespace orvane::python {

// Called with the interpreter lock held before a tracker works on `frame`: by default one thread
// for frames under 1280 x 720 pixels, where more threads measurably gain nothing, and up to four
// for larger ones. OpenCV's thread count changes only when the frame's size class does.
void fitThreadsToFrame(const cv::Mat& frame);

}  // namespace orvane::python
