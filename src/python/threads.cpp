// set_num_threads / get_num_threads: the worker threads of the OpenCV build the engine links.
// A Python program's own cv2 is a different copy of OpenCV, so cv2.setNumThreads does not reach it.
#include "python/bindings.hpp"

#include <opencv2/core/utility.hpp>

#include <stdexcept>

namespace py = pybind11;

namespace orvane::python {

void bindThreads(py::module_& m) {
  m.def(
      "set_num_threads",
      [](int n) {
        if (n < 0) throw std::invalid_argument("n must be >= 0");
        cv::setNumThreads(n == 0 ? -1 : n);
      },
      py::arg("n"),
      "Use at most n threads inside every tracker of this process (1: only the calling thread; 0: "
      "as many as the machine has, the default). One thread per tracker is the better choice when "
      "several trackers run in parallel threads or processes.");
  m.def(
      "get_num_threads", [] { return cv::getNumThreads(); },
      "The number of threads that trackers of this process may use.");
}

}  // namespace orvane::python
