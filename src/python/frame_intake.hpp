// Frame intake shared by every Python entry point that takes a frame: the NumPy array is wrapped
// as an OpenCV image without copying, turned grey, and the frame interval is resolved.
//
// Contract:
// - `FrameArray` is the argument type of every frame: a C-contiguous uint8 array. NumPy copies a
//   non-contiguous array during argument conversion and casts other element types only where safe
//   casting allows; anything else is pybind11's TypeError.
// - `frameToMat(frame)` shares the array's buffer: (rows, cols) gives one channel, (rows, cols, c)
//   gives c interleaved channels. Any other rank throws std::invalid_argument "frame must be a 2D
//   or 3D uint8 numpy array". A frame with zero channels has no pixels and gives an empty image;
//   sizes OpenCV cannot represent throw std::invalid_argument. The image is valid only while the
//   array lives and is never written through.
// - `toGray(image)` converts with COLOR_BGR2GRAY when there is more than one channel (four channels
//   read as BGRA; two or more than four fail in OpenCV); a one-channel image is returned as a
//   second header on the same pixels.
// - `resolveFrameDt(dt, lastTick)` reads the steady clock when dt <= 0 and then moves `lastTick`
//   to now; a caller's positive dt leaves `lastTick` alone. The result is at least 1e-4 s and a NaN
//   becomes 1e-4; +inf passes through for the engine to refuse.
// `frameToMat` reads the array and so runs with the interpreter lock held; `toGray`, the clock and
// the dt rule touch no Python object.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <opencv2/core.hpp>

#include <cstdint>

namespace orvane::python {

using FrameArray = pybind11::array_t<std::uint8_t, pybind11::array::c_style>;

cv::Mat frameToMat(const FrameArray& frame);

cv::Mat toGray(const cv::Mat& image);

// Steady-clock reading in nanoseconds.
std::int64_t steadyNowNs();

double resolveFrameDt(double dt, std::int64_t& lastTick);

}  // namespace orvane::python
