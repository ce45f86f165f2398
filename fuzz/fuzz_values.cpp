/*
 * Maps fuzz bytes to engine arguments. A leading byte, taken modulo a small number, usually
 * chooses between special values and ordinary ones, and further bytes fill in the chosen form. The
 * box decoders build on each other: a region list calls decodeBoxF(), which uses decodeFloat() or
 * falls back on decodeBox(). As the callers share one reader, adding or reordering a read changes
 * what the later bytes of an input mean.
 */
#include "fuzz_values.hpp"

#include "orvane/engine_config.hpp"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace orvane::fuzz {
namespace {

// Seven of the sixteen kinds give a special value or raw bits; the other nine give a signed byte
// times scale, so a scale of 8 spans -1024 to 1016.
float decodeFloat(ByteReader& in, float scale) {
  const std::uint8_t kind = in.u8();
  switch (kind % 16) {
    case 0:
      return std::numeric_limits<float>::quiet_NaN();
    case 1:
      return std::numeric_limits<float>::infinity();
    case 2:
      return -std::numeric_limits<float>::infinity();
    case 3:
      return std::numeric_limits<float>::max();
    case 4:
      return std::numeric_limits<float>::denorm_min();
    case 5:
      return in.raw<float>();
    case 6:
      return 0.0f;
    default:
      return static_cast<float>(in.i8()) * scale;
  }
}

}  // namespace

std::string decodeProfile(ByteReader& in) {
  // Every name of the profile table, as written or in upper case (names fold case).
  static const std::vector<std::string> kNames = [] {
    std::vector<std::string> names;
    for (const ProfileGroup& g : profileGroups()) {
      names.push_back(g.name);
      names.insert(names.end(), g.aliases.begin(), g.aliases.end());
    }
    return names;
  }();
  // One byte holds both choices: the remainder is the index and the parity of the quotient is the
  // case. With 20 names, 25 would give index 5 in upper case. Both cases of every name stay
  // reachable only up to 128 names.
  const std::size_t pick = in.u8();
  std::string name = kNames[pick % kNames.size()];
  if ((pick / kNames.size()) % 2 == 1) {
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return name;
}

double decodeDt(ByteReader& in) {
  const std::uint8_t kind = in.u8();
  switch (kind % 32) {
    case 0:
      return std::numeric_limits<double>::quiet_NaN();
    case 1:
      return std::numeric_limits<double>::infinity();
    case 2:
      return -std::numeric_limits<double>::infinity();
    case 3:
      return 0.0;
    case 4:
      return -1.0 / 30.0;
    case 5:
      return std::numeric_limits<double>::denorm_min();
    case 6:
      return 1e-300;
    case 7:
      return 1e300;
    case 8:
      return std::numeric_limits<double>::max();
    case 9:
      return 1e6;
    case 10:
      return 1.0 / 240.0;
    case 11:
      return 1.0;
    case 12:
      return in.raw<double>();
    case 13:
      return 1.0 / 1000.0;
    case 14:
      return 0.5;
    case 15:
      return 1.0 / 15.0;
    default:
      // Kinds 16 to 31 land here, half of all bytes; 17 gives 1/30 and 18 gives 1/60.
      return (kind & 1) ? 1.0 / 30.0 : 1.0 / 60.0;
  }
}

cv::Rect decodeBox(ByteReader& in, cv::Size frame) {
  const std::uint8_t kind = in.u8();
  if (kind % 8 == 0) {
    return {in.raw<std::int32_t>(), in.raw<std::int32_t>(), in.raw<std::int32_t>(),
            in.raw<std::int32_t>()};
  }
  if (kind % 8 == 1) {
    constexpr int kMax = std::numeric_limits<int>::max();
    constexpr int kMin = std::numeric_limits<int>::min();
    // The four picks are independent, so x = kMax may meet width = 1, whose right edge does not
    // fit in an int.
    const int pick[] = {kMin, kMax, 0, -1, 1, kMax / 2, kMin / 2, frame.width};
    return {pick[in.u8() % 8], pick[in.u8() % 8], pick[in.u8() % 8], pick[in.u8() % 8]};
  }
  // Mostly a plausible box: its corner anywhere from a little outside to the far edge, its size
  // from degenerate to larger than the frame.
  const int x = static_cast<int>(in.u8() % (frame.width + 24)) - 12;
  // For a height of 48 this runs from -12 to 59.
  const int y = static_cast<int>(in.u8() % (frame.height + 24)) - 12;
  // The range is -2 to 61, so remainders 0 to 2 give a width that is negative or zero.
  const int w = static_cast<int>(in.u8() % 64) - 2;
  const int h = static_cast<int>(in.u8() % 64) - 2;
  return {x, y, w, h};
}

cv::Rect2f decodeBoxF(ByteReader& in, cv::Size frame) {
  const std::uint8_t kind = in.u8();
  if (kind % 4 == 0) {
    return {decodeFloat(in, 8.0f), decodeFloat(in, 8.0f), decodeFloat(in, 2.0f),
            decodeFloat(in, 2.0f)};
  }
  // decodeBox() reads a selector byte of its own, so its raw and extreme boxes reach the float
  // form too, rounded where a float cannot hold the integer.
  const cv::Rect b = decodeBox(in, frame);
  return {static_cast<float>(b.x), static_cast<float>(b.y), static_cast<float>(b.width),
          static_cast<float>(b.height)};
}

std::optional<cv::Size2f> decodeSizeHint(ByteReader& in) {
  if (in.u8() % 2 == 0) return std::nullopt;
  return cv::Size2f(decodeFloat(in, 0.5f), decodeFloat(in, 0.5f));
}

std::vector<cv::Rect2f> decodeOwnedRegions(ByteReader& in, cv::Size frame) {
  // Zero to three regions, with no check for overlap or repeats.
  std::vector<cv::Rect2f> regions(in.u8() % 4);
  for (cv::Rect2f& r : regions) r = decodeBoxF(in, frame);
  return regions;
}

}  // namespace orvane::fuzz
