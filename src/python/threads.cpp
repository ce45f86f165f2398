// set_num_threads / get_num_threads: the worker threads of the OpenCV build the engine links.
// A Python program's own cv2 is a different copy of OpenCV, so cv2.setNumThreads does not reach it.
#include "python/threads.hpp"

#include "python/bindings.hpp"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace py = pybind11;

namespace orvane::python {
namespace {

// Frames of at least this many pixels get more than one thread by default: below it the step's
// image work is too small to share (bench/threads_count_bench.cpp), and waking cores only costs.
constexpr std::int64_t kThreadedFramePixels = std::int64_t{1280} * 720;
// Beyond four threads no frame size gained on the measured machine.
constexpr int kMostDefaultThreads = 4;

// Both are read and written with the interpreter lock held.
int requestedThreads = 0;  // 0: chosen per frame size
int appliedThreads = 0;    // what the default last gave OpenCV; 0 before any

void applyDefault(int threads) {
  if (threads == appliedThreads) return;
  cv::setNumThreads(threads);
  appliedThreads = threads;
}

}  // namespace

void fitThreadsToFrame(const cv::Mat& frame) {
  if (requestedThreads != 0) return;
  const std::int64_t pixels = std::int64_t{frame.cols} * frame.rows;
  applyDefault(pixels >= kThreadedFramePixels
                   ? std::max(1, std::min(kMostDefaultThreads, cv::getNumberOfCPUs()))
                   : 1);
}

void bindThreads(py::module_& m) {
  applyDefault(1);
  m.def(
      "set_num_threads",
      [](int n) {
        if (n < 0) throw std::invalid_argument("n must be >= 0");
        requestedThreads = n;
        if (n == 0) {
          appliedThreads = 0;
          applyDefault(1);
        } else {
          cv::setNumThreads(n);
        }
      },
      py::arg("n"),
      "Use at most n threads inside every tracker of this process (1: only the calling thread). 0 "
      "restores the default: one thread for frames under 1280 x 720 pixels, up to four for larger "
      "ones, where more threads shorten a step. One thread per tracker is the better choice when "
      "several trackers run in parallel threads or processes. Results do not depend on it.");
  m.def(
      "get_num_threads", [] { return cv::getNumThreads(); },
      "The number of threads that trackers of this process may use.");
}

}  // namespace orvane::python
