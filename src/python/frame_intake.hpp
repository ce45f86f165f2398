// Frame intake shared by every Python entry point that takes a frame: the NumPy array is wrapped
// as an OpenCV image without copying; the trackers do the rest.
//
// Contract:
// - `FrameArray` is the type of every frame: a C-contiguous uint8 array. NumPy copies a
//   non-contiguous array during argument conversion and casts other element types only where safe
//   casting allows.
// - `FrameArgument` is the frame argument of lock and update: a FrameArray, shown in signatures as
//   numpy.ndarray[numpy.uint8]. A value that does not convert raises TypeError "incompatible
//   function arguments: frame must be a numpy.uint8 array of shape (h, w) or (h, w, channels),
//   got an array of dtype <dtype> and shape <shape>" (or "got an object of type <type>"), instead
//   of pybind11's refusal that prints every argument, the whole frame included. For functions
//   without overloads only.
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
#include <string>
#include <utility>

namespace orvane::python {

using FrameArray = pybind11::array_t<std::uint8_t, pybind11::array::c_style>;

struct FrameArgument {
  FrameArray array;
};

cv::Mat frameToMat(const FrameArray& frame);

// The TypeError message for a frame argument that did not convert.
std::string frameTypeMessage(const pybind11::handle& value);

}  // namespace orvane::python

namespace pybind11::detail {

template <>
struct type_caster<orvane::python::FrameArgument> {
  PYBIND11_TYPE_CASTER(orvane::python::FrameArgument, const_name("numpy.ndarray[numpy.uint8]"));

  bool load(handle source, bool convert) {
    make_caster<orvane::python::FrameArray> array;
    if (!array.load(source, convert)) {
      if (!convert) return false;
      throw type_error(orvane::python::frameTypeMessage(source));
    }
    value.array = cast_op<orvane::python::FrameArray&&>(std::move(array));
    return true;
  }

  static handle cast(const orvane::python::FrameArgument& frame, return_value_policy, handle) {
    return frame.array.inc_ref();
  }
};

}  // namespace pybind11::detail
