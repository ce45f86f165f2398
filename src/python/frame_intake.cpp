#include "python/frame_intake.hpp"

#include <limits>
#include <stdexcept>
#include <string>

namespace orvane::python {

cv::Mat frameToMat(const FrameArray& frame) {
  const pybind11::ssize_t ndim = frame.ndim();
  if (ndim != 2 && ndim != 3) {
    throw std::invalid_argument("frame must be a 2D or 3D uint8 numpy array");
  }
  const pybind11::ssize_t rows = frame.shape(0);
  const pybind11::ssize_t cols = frame.shape(1);
  const pybind11::ssize_t channels = ndim == 3 ? frame.shape(2) : 1;
  // OpenCV folds a channel count of 0 or above CV_CN_MAX into a different one, which would read
  // past the buffer; a zero-channel frame simply has no pixels.
  if (channels == 0) return cv::Mat();
  if (channels > CV_CN_MAX) throw std::invalid_argument("frame has too many channels");
  const int type = CV_8UC(static_cast<int>(channels));
  // An empty array may still have a side beyond int range; it has no pixels either way.
  if (rows == 0 || cols == 0) return cv::Mat(0, 0, type);
  constexpr pybind11::ssize_t maxSide = std::numeric_limits<int>::max();
  if (rows > maxSide || cols > maxSide) throw std::invalid_argument("frame is too large");
  // The engine only reads the image, so the const buffer can back a cv::Mat.
  auto* data = const_cast<std::uint8_t*>(frame.data());
  return cv::Mat(static_cast<int>(rows), static_cast<int>(cols), type, data);
}

std::string frameTypeMessage(const pybind11::handle& value) {
  std::string got;
  if (pybind11::isinstance<pybind11::array>(value)) {
    const auto array = pybind11::reinterpret_borrow<pybind11::array>(value);
    const std::string dtype = pybind11::str(array.dtype().attr("name"));
    const std::string shape = pybind11::str(value.attr("shape"));
    got = "an array of dtype " + dtype + " and shape " + shape;
  } else {
    const std::string type = pybind11::str(pybind11::type::handle_of(value).attr("__name__"));
    got = "an object of type " + type;
  }
  return "incompatible function arguments: frame must be a numpy.uint8 array of shape (h, w) or "
         "(h, w, channels), got " +
         got;
}

}  // namespace orvane::python
