// Frame intake shared by every Python entry point that takes a frame: the NumPy array is wrapped
// as an OpenCV image without copying; the trackers do the rest.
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
// `frameToMat` reads the array and so runs with the interpreter lock held.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <opencv2/core.hpp>

#include <cstdint>

namespace orvane::python {

using FrameArray = pybind11::array_t<std::uint8_t, pybind11::array::c_style>;

cv::Mat frameToMat(const FrameArray& frame);

}  // namespace orvane::python
