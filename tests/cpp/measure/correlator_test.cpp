/*
 * Exercises the correlation bank from training to reset, reading its public fields as well as its
 * results. Synthetic frames go into `init`, which cuts patches around a box and trains one filter
 * per target size. `track` then searches a frame around a given centre and records the winning
 * level in `activeLevel`, and `update` adapts that level alone, so the order of calls matters.
 * Most tests compare filters, samples or scores for exact equality, so they also require the
 * arithmetic to be repeatable. Expected values are worked out from the box and search size by hand
 * or recomputed beside the check.
 */
#include "measure/correlator.hpp"

#include "support/synthetic.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane {
namespace {

using orvane::testing::drawBlob;
using orvane::testing::uniformSky;

// A smooth dark target placed with true sub-pixel accuracy (the filled ellipse of the shared
// fixture snaps to whole pixels): an elongated Gaussian with a brighter off-centre spot, so the
// pattern has a definite position along both axes.
cv::Mat smoothTarget(cv::Size frame, cv::Point2f c, float radius) {
  // With radius r the body has a standard deviation of r along x and about 0.63 r along y. The
  // spot, 0.3 r wide, sits 0.3 r to the right of `c` and 0.25 r above it, which breaks the mirror
  // symmetry on both axes.
  cv::Mat img(frame, CV_8UC1);
  const float s2 = radius * radius;
  for (int r = 0; r < frame.height; ++r) {
    for (int col = 0; col < frame.width; ++col) {
      const float dx = static_cast<float>(col) - c.x;
      const float dy = static_cast<float>(r) - c.y;
      const float body = std::exp(-(dx * dx / (2.0f * s2) + dy * dy / (0.8f * s2)));
      const float sx = dx - 0.3f * radius;
      const float sy = dy + 0.25f * radius;
      const float spot = std::exp(-(sx * sx + sy * sy) / (0.18f * s2));
      // The sky is 200. At the centre itself body is 1 and spot is exp(-0.1525 / 0.18), about
      // 0.43, so the pixel is 200 - 150 + 25.7, rounded to 76.
      img.at<uchar>(r, col) = cv::saturate_cast<uchar>(200.0f - 150.0f * body + 60.0f * spot);
    }
  }
  return img;
}

// A square box whose corner is rounded to whole pixels. With an even side and a whole-number
// centre nothing is lost: (160, 120) and 24 give the corner (148, 108), and the box centre is
// again (160, 120).
cv::Rect boxAround(cv::Point2f c, int side) {
  return {static_cast<int>(std::lround(c.x - 0.5f * side)),
          static_cast<int>(std::lround(c.y - 0.5f * side)), side, side};
}

// Returns the text of the refusal, or an empty string when `init` accepts the input. Only
// std::invalid_argument is caught, so another kind of exception escapes and fails the calling
// test.
std::string initError(Correlator& corr, const cv::Mat& grey, cv::Rect box, int requested) {
  try {
    corr.init(grey, box, requested);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "";
}

// One sizing example: the inputs of `init` and the sizes expected from them. A `requested` of 0
// leaves the search size to the bank.
struct SizeCase {
  cv::Size box;
  int requested;
  int searchSize;
  int patchSize;
  std::vector<int> targetSizes;  // one per level, in level order
};

// The longer side of the box drives the sizes. Levels double from half that side for as long as
// they fit in half the search size. For the 300 pixel box `patchSize` is capped at 256 / 2 = 128,
// but half of 300 is 150, already above 128, so no level is made.
TEST(CorrelatorInit, ChoosesSearchSizePatchSizeAndLevels) {
  const SizeCase cases[] = {
      {{80, 30}, 0, 128, 64, {32}},             // 80 is still the small window
      {{30, 81}, 0, 256, 81, {41, 81}},         // 81 needs the large one; lround(40.5) = 41
      {{20, 10}, 64, 64, 20, {10, 20}},         // a requested power of two is used as is
      {{5, 5}, 0, 128, 8, {8, 8, 16, 32}},      // tiny boxes train on an 8 pixel target
      {{16, 16}, 0, 128, 16, {8, 16, 32, 64}},  // 16 * 4 = 64 is not above 64
      {{40, 40}, 0, 128, 40, {20, 40}},         // 40 * 2 = 80 > 64
      {{300, 300}, 0, 256, 128, {}},            // too large for any level
  };
  const cv::Mat grey = uniformSky(640, 480, 180);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.box << " requested " << c.requested);
    Correlator corr;
    // The frame is flat because only the box decides the sizes; levels must count as trained even
    // without any texture. From this corner even the 300 pixel box stays inside the frame.
    corr.init(grey, cv::Rect(cv::Point(150, 100), c.box), c.requested);
    EXPECT_EQ(corr.searchSize, c.searchSize);
    EXPECT_EQ(corr.patchSize, c.patchSize);
    EXPECT_EQ(corr.activeLevel, 0u);
    EXPECT_EQ(corr.samples.size(), 9u);
    // Has to stop the test on a mismatch, since the loop below indexes `levels` by the expected
    // count.
    ASSERT_EQ(corr.levels.size(), c.targetSizes.size());
    for (std::size_t i = 0; i < c.targetSizes.size(); ++i) {
      EXPECT_EQ(corr.levels[i]->targetSize, c.targetSizes[i]);
      EXPECT_EQ(corr.levels[i]->size, c.searchSize);
      EXPECT_TRUE(corr.levels[i]->trained);
    }
  }
}

TEST(CorrelatorInit, TooLargeTargetTracksNothing) {
  // Half of the 300 pixel side exceeds 128, so the bank has no levels. `track` must then hand back
  // an invalid result with a zero centre and a peak ratio of 1, not fail.
  const cv::Mat grey = uniformSky(640, 480, 180);
  Correlator corr;
  corr.init(grey, {100, 100, 300, 200}, 0);
  const CorrelationResult r = corr.track(grey, {250.0f, 200.0f});
  EXPECT_FALSE(r.valid);
  EXPECT_EQ(r.center, cv::Point2f(0.0f, 0.0f));
  EXPECT_EQ(r.psr, 0.0);
  EXPECT_EQ(r.peakRatio, 1.0);
}

// The jittered samples: the first draw of each pair moves y, the second x, and a 5 x 5 box
// jitters by at most 2 pixels.
TEST(CorrelatorInit, JitteredSamplesFollowTheSeededDraws) {
  cv::Mat grey = uniformSky(320, 240, 190);
  drawBlob(grey, {100.0f, 80.0f}, {5.0f, 5.0f}, 40);
  cv::GaussianBlur(grey, grey, cv::Size(0, 0), 1.5);
  Correlator corr;
  const cv::Rect box(98, 78, 5, 5);
  corr.init(grey, box, 0);
  ASSERT_EQ(corr.samples.size(), 9u);

  // The C++ standard fixes the output of mt19937 for a given seed, so the raw draws can be
  // replayed here. The standard distributions carry no such guarantee.
  std::mt19937 gen(42);
  // Divides by 2^32 to map a draw to 0..1. The largest draws round up to 2^32 when converted to
  // float, so 1 itself can occur.
  const float scale = 1.0f / 4294967296.0f;
  // The box centre with its half pixel kept: 98 + 5 / 2 = 100.5 and 78 + 5 / 2 = 80.5.
  const cv::Point2f c(100.5f, 80.5f);
  for (std::size_t k = 1; k < 9; ++k) {
    // The draws are taken in separate statements because the order of two calls inside one
    // argument list is not fixed by the language.
    const float u1 = static_cast<float>(gen()) * scale;
    const float u2 = static_cast<float>(gen()) * scale;
    // Maps 0..1 to -2..2 pixels; a draw of 0.75, for example, moves the patch by +1.
    const cv::Point2f at(c.x + (4.0f * u2 - 2.0f), c.y + (4.0f * u1 - 2.0f));
    cv::Mat patch8u;
    cv::Mat expected;
    // The patch is interpolated into 8 bits first and scaled to floats afterwards. Interpolating
    // in float would skip the rounding to whole grey levels, and the exact comparison below would
    // fail.
    cv::getRectSubPix(grey, cv::Size(128, 128), at, patch8u);
    patch8u.convertTo(expected, CV_32F, 1.0 / 255.0);
    // Wraps the sample's own memory without copying, which relies on the sample holding 128 x 128
    // floats row by row.
    const cv::Mat got(128, 128, CV_32F, corr.samples[k].data());
    EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0) << "sample " << k;
  }
  cv::Mat center8u;
  cv::Mat center;
  cv::getRectSubPix(grey, cv::Size(128, 128), c, center8u);
  center8u.convertTo(center, CV_32F, 1.0 / 255.0);
  EXPECT_EQ(cv::norm(cv::Mat(128, 128, CV_32F, corr.samples[0].data()), center, cv::NORM_INF), 0.0);
}

TEST(CorrelatorInit, RefusesBadInputBeforeChangingTheBank) {
  const cv::Mat grey = smoothTarget({320, 240}, {160.0f, 120.0f}, 6.0f);
  Correlator corr;
  corr.init(grey, {150, 110, 20, 20}, 0);
  // These are copies, so they still show the state after the good `init` when the refused calls
  // have run.
  const std::vector<float> filter = corr.levels[0]->filter;
  const std::size_t levelCount = corr.levels.size();
  const std::vector<float> sample = corr.samples[0];

  const std::string frameMessage =
      "correlation assist requires a grayscale frame and non-empty bbox";
  const std::string sizeMessage = "correlation search size must be a power of two >= 32";
  struct Case {
    cv::Mat grey;
    cv::Rect box;
    int requested;
    // A reference, so that the check at the end of the loop can tell by address which message a
    // case expects. It must be bound to one of the two named strings above.
    const std::string& message;
  };
  cv::Mat colour;
  cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
  cv::Mat wide;
  grey.convertTo(wide, CV_16U);
  // Each case breaks one rule. The box with height -1 comes with the valid size 64, so only the
  // box can be at fault. 48 and 96 are large enough but not powers of two, while 16 is a power of
  // two but below 32.
  const Case cases[] = {
      {cv::Mat(), {150, 110, 20, 20}, 0, frameMessage},
      {colour, {150, 110, 20, 20}, 0, frameMessage},
      {wide, {150, 110, 20, 20}, 0, frameMessage},
      {grey, {150, 110, 0, 20}, 0, frameMessage},
      {grey, {150, 110, 20, -1}, 64, frameMessage},
      {grey, {150, 110, 20, 20}, 48, sizeMessage},
      {grey, {150, 110, 20, 20}, 16, sizeMessage},
      {grey, {150, 110, 20, 20}, 96, sizeMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.box << " requested " << c.requested);
    EXPECT_EQ(initError(corr, c.grey, c.box, c.requested), c.message);
    EXPECT_EQ(corr.levels.size(), levelCount);
    EXPECT_EQ(corr.levels[0]->filter, filter);
    EXPECT_EQ(corr.samples[0], sample);
    EXPECT_EQ(corr.patchSize, 20);
    if (&c.message == &sizeMessage) {
      EXPECT_EQ(corr.searchSize, c.requested);  // holds the refused value
    }
  }
}

TEST(CorrelatorInit, LevelRefusesSizesThatAreNotPowersOfTwo) {
  // 2 is a power of two but too small, and 0 would slip through a bare `n & (n - 1)` test. The
  // level itself accepts sizes from 4, a lower limit than the bank's 32.
  for (const int n : {0, 2, 12, 100, -8}) {
    try {
      CorrelationLevel level(n, 8);
      ADD_FAILURE() << n << " accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Correlator: searchSize must be a power of two >= 4");
    }
  }
  EXPECT_NO_THROW(CorrelationLevel(4, 8));
}

TEST(CorrelatorInit, IsDeterministic) {
  const cv::Mat grey = smoothTarget({320, 240}, {140.3f, 101.7f}, 5.0f);
  const cv::Rect box(130, 92, 20, 18);
  Correlator a;
  Correlator b;
  a.init(grey, box, 0);
  b.init(grey, box, 0);
  // `a` has now been initialised twice and `b` once. If the generator carried on from the first
  // call, the jittered samples of `a` would differ and so would its filters.
  a.init(grey, box, 0);  // re-seeded on every call
  ASSERT_EQ(a.levels.size(), 3u);
  ASSERT_EQ(a.levels.size(), b.levels.size());
  for (std::size_t i = 0; i < a.levels.size(); ++i) {
    EXPECT_EQ(a.levels[i]->filter, b.levels[i]->filter);
    EXPECT_EQ(a.levels[i]->numerator, b.levels[i]->numerator);
    EXPECT_EQ(a.levels[i]->denominator, b.levels[i]->denominator);
  }
  EXPECT_EQ(a.samples, b.samples);
}

// The window is a separable Hann window: zero on the border, symmetric, and near 1 in the middle;
// the Gaussian target peaks at 1 in cell (0, 0) and is symmetric under the wrap-around.
TEST(CorrelatorInit, WindowAndTargetShapes) {
  const cv::Mat grey = smoothTarget({320, 240}, {160.0f, 120.0f}, 5.0f);
  Correlator corr;
  corr.init(grey, {150, 110, 20, 20}, 32);
  const CorrelationLevel& level = *corr.levels[0];
  const int n = 32;
  auto w = [&](int r, int c) { return level.window[static_cast<std::size_t>(r) * n + c]; };
  EXPECT_EQ(w(0, 0), 0.0f);
  EXPECT_EQ(w(0, 17), 0.0f);
  EXPECT_NEAR(w(15, 16), w(16, 15), 1e-7f);
  EXPECT_NEAR(w(3, 7), w(n - 1 - 3, n - 1 - 7), 1e-6f);
  // For a symmetric Hann window of 32 samples, row 15 has the weight sin²(15π / 31), about 0.997,
  // and the product with column 15 is about 0.995.
  EXPECT_GT(w(15, 15), 0.99f);

  // Invert G to recover the Gaussian target.
  std::vector<float> g(static_cast<std::size_t>(n) * n);
  // The inverse is given a writable pointer, so it works on a copy and the level's spectrum stays
  // as it is.
  std::vector<float> spectrum = level.targetSpectrum;
  RealFft2d(n).inverse(spectrum.data(), g.data());
  auto gt = [&](int r, int c) { return g[static_cast<std::size_t>(r) * n + c]; };
  EXPECT_NEAR(gt(0, 0), 1.0f, 1e-5f);
  EXPECT_NEAR(gt(1, 0), gt(n - 1, 0), 1e-5f);
  EXPECT_NEAR(gt(0, 2), gt(0, n - 2), 1e-5f);
  // patchSize min(20, 16) = 16, so E = 8 and sigma = 0.8
  EXPECT_EQ(level.targetSize, 8);
  // One pixel from the peak the target is exp(-1 / 1.28), about 0.458.
  EXPECT_NEAR(gt(1, 0), std::exp(-1.0f / (2.0f * 0.64f)), 1e-5f);
}

struct ShiftCase {
  cv::Point2f shift;
  float tolerance;
};

// The filter is trained on a box and tracked from the box centre after the target moved; the
// result must be the centre moved by the same amount, with a clear peak.
TEST(CorrelatorTrack, RecoversKnownDisplacements) {
  const cv::Size frame(320, 240);
  const cv::Point2f target(150.2f, 110.6f);
  const cv::Rect box(138, 99, 24, 24);
  const cv::Point2f start(150.0f, 111.0f);  // the box centre
  const ShiftCase cases[] = {
      {{0.0f, 0.0f}, 0.05f},   // unchanged frame
      {{3.4f, 2.2f}, 0.1f},    // sub-pixel move
      {{-1.0f, -1.0f}, 0.1f},  // peak in the last row and column
      {{-2.6f, 1.5f}, 0.1f},  {{6.0f, -4.3f}, 0.1f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.shift);
    const cv::Mat first = smoothTarget(frame, target, 6.0f);
    Correlator corr;
    corr.init(first, box, 0);
    const cv::Mat moved = smoothTarget(frame, target + c.shift, 6.0f);
    const CorrelationResult r = corr.track(moved, start);
    ASSERT_TRUE(r.valid);
    // The target lies (0.2, -0.4) off the box centre and the filter learns that offset, so the
    // result follows the box, not the target. After a move of (3.4, 2.2) the target is at (153.6,
    // 112.8), yet (153.4, 113.2) is expected.
    EXPECT_NEAR(r.center.x, start.x + c.shift.x, c.tolerance);
    EXPECT_NEAR(r.center.y, start.y + c.shift.y, c.tolerance);
    EXPECT_GT(r.psr, 20.0);
    EXPECT_GE(r.peakRatio, 0.0);
    EXPECT_LE(r.peakRatio, 1.0);
  }
}

TEST(CorrelatorTrack, UnchangedFramePeaksInTheFirstCell) {
  const cv::Point2f c(160.0f, 120.0f);
  const cv::Mat grey = smoothTarget({320, 240}, c, 6.0f);
  Correlator corr;
  corr.init(grey, boxAround(c, 24), 0);
  const CorrelationResult r = corr.track(grey, c);
  ASSERT_TRUE(r.valid);
  const CorrelationLevel& level = *corr.levels[corr.activeLevel];
  cv::Point maxAt;
  // cv::Mat has no constructor for const data, hence the cast; the response is only read. It is
  // the one `track` left behind in the winning level.
  cv::minMaxLoc(cv::Mat(level.size, level.size, CV_32F, const_cast<float*>(level.response.data())),
                nullptr, nullptr, nullptr, &maxAt);
  EXPECT_EQ(maxAt, cv::Point(0, 0));
  EXPECT_NEAR(r.center.x, c.x, 0.05f);
  EXPECT_NEAR(r.center.y, c.y, 0.05f);
}

TEST(CorrelatorTrack, FlatResponseHasZeroPsr) {
  const cv::Point2f c(160.0f, 120.0f);
  const cv::Mat grey = smoothTarget({320, 240}, c, 6.0f);
  Correlator corr;
  corr.init(grey, boxAround(c, 24), 0);
  // A uniform patch has nothing left after mean removal: the response is zero everywhere.
  const CorrelationResult r = corr.track(uniformSky(320, 240, 120), c);
  // Valid means that a trained level answered, not that a target was found; here only the zero PSR
  // shows that nothing was. The peak ratio is 0, unlike the 1 returned by a bank without levels.
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(r.psr, 0.0);
  EXPECT_EQ(r.peakRatio, 0.0);
  EXPECT_EQ(r.center, c);
}

// The bank's answer is that of the level with the highest PSR, and only trained levels answer.
TEST(CorrelatorTrack, PicksTheLevelWithTheHighestPsr) {
  const cv::Point2f c(160.0f, 120.0f);
  const cv::Mat first = smoothTarget({320, 240}, c, 3.0f);
  const cv::Mat moved = smoothTarget({320, 240}, c + cv::Point2f(1.5f, -0.7f), 3.0f);
  Correlator corr;
  corr.init(first, boxAround(c, 16), 0);
  ASSERT_EQ(corr.levels.size(), 4u);

  std::vector<double> psr;
  for (std::size_t only = 0; only < 4; ++only) {
    // Leaving a single level trained makes `track` report that level's own PSR, which gives the
    // reference values for the choice among all four.
    for (std::size_t i = 0; i < 4; ++i) corr.levels[i]->trained = (i == only);
    const CorrelationResult r = corr.track(moved, c);
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(corr.activeLevel, only);
    psr.push_back(r.psr);
  }
  for (auto& level : corr.levels) level->trained = true;
  const CorrelationResult all = corr.track(moved, c);
  const auto best =
      static_cast<std::size_t>(std::max_element(psr.begin(), psr.end()) - psr.begin());
  EXPECT_EQ(corr.activeLevel, best);
  EXPECT_EQ(all.psr, psr[best]);

  for (auto& level : corr.levels) level->trained = false;
  // A value other than 0 shows that a call in which no level answers leaves `activeLevel` alone.
  corr.activeLevel = 2;
  EXPECT_FALSE(corr.track(moved, c).valid);
  EXPECT_EQ(corr.activeLevel, 2u);
}

TEST(CorrelatorTrack, SurvivesCentersFarOutsideTheFrame) {
  const cv::Point2f c(160.0f, 120.0f);
  const cv::Mat grey = smoothTarget({320, 240}, c, 6.0f);
  Correlator corr;
  corr.init(grey, boxAround(c, 24), 0);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(corr.track(grey, {-5000.0f, 120.0f}).valid);
  // A finite centre too large for an int must still give a result, whereas infinity and NaN are
  // refused.
  EXPECT_TRUE(corr.track(grey, {1e30f, -1e30f}).valid);
  EXPECT_FALSE(corr.track(grey, {inf, 0.0f}).valid);
  EXPECT_FALSE(corr.track(grey, {0.0f, nan}).valid);
  // Far away the patch is all replicated border, so how far does not matter.
  const CorrelationResult a = corr.track(grey, {-1000.0f, 50.0f});
  const CorrelationResult b = corr.track(grey, {-1e9f, 50.0f});
  EXPECT_EQ(a.psr, b.psr);
}

// After a refused re-initialisation `searchSize` holds the refused value, but the bank keeps
// working at its own size.
TEST(CorrelatorTrack, RefusedReinitialisationKeepsTheBankUsable) {
  const cv::Point2f c(160.0f, 120.0f);
  const cv::Mat first = smoothTarget({320, 240}, c, 6.0f);
  const cv::Mat moved = smoothTarget({320, 240}, c + cv::Point2f(2.0f, 1.0f), 6.0f);
  Correlator corr;
  corr.init(first, boxAround(c, 24), 0);
  const CorrelationResult before = corr.track(moved, c);
  // The buffers still have the size chosen by the first `init`, 128 for this box, so code that
  // sized its work by `searchSize` would now use 48. The exact equality below also requires that
  // `track` does not alter the filters.
  EXPECT_THROW(corr.init(first, boxAround(c, 24), 48), std::invalid_argument);
  EXPECT_EQ(corr.searchSize, 48);
  const CorrelationResult after = corr.track(moved, c);
  EXPECT_EQ(after.center, before.center);
  EXPECT_EQ(after.psr, before.psr);
  EXPECT_NO_THROW(corr.update(moved, c, 0.2));
}

TEST(CorrelatorUpdate, AdaptsOnlyTheActiveLevel) {
  const cv::Point2f c(160.0f, 120.0f);
  const cv::Mat first = smoothTarget({320, 240}, c, 3.0f);
  const cv::Point2f next = c + cv::Point2f(1.0f, 0.5f);
  const cv::Mat moved = smoothTarget({320, 240}, next, 3.0f);
  Correlator corr;
  corr.init(first, boxAround(c, 16), 0);
  ASSERT_EQ(corr.levels.size(), 4u);
  // Needed before `update`, because it decides which level will be adapted.
  corr.track(moved, c);
  const std::size_t active = corr.activeLevel;

  std::vector<std::vector<float>> filters;
  std::vector<std::vector<float>> denominators;
  for (auto& level : corr.levels) {
    filters.push_back(level->filter);
    denominators.push_back(level->denominator);
  }
  corr.update(moved, next, 0.125);
  for (std::size_t i = 0; i < corr.levels.size(); ++i) {
    SCOPED_TRACE(i);
    if (i == active) {
      EXPECT_NE(corr.levels[i]->filter, filters[i]);
      EXPECT_NE(corr.levels[i]->denominator, denominators[i]);
    } else {
      EXPECT_EQ(corr.levels[i]->filter, filters[i]);
      EXPECT_EQ(corr.levels[i]->denominator, denominators[i]);
    }
  }
}

TEST(CorrelatorUpdate, ClampsTheLearningRate) {
  const cv::Point2f c(160.0f, 120.0f);
  const cv::Mat first = smoothTarget({320, 240}, c, 6.0f);
  const cv::Mat moved = smoothTarget({320, 240}, c + cv::Point2f(1.0f, 0.5f), 6.0f);
  Correlator a;
  Correlator b;
  a.init(first, boxAround(c, 24), 0);
  b.init(first, boxAround(c, 24), 0);
  const std::vector<float> trained = a.levels[0]->filter;

  // No `track` has run, so `activeLevel` is still 0 and `levels[0]` is the level that learns.
  a.update(moved, c, -3.0);  // clamped to 0: nothing learnt
  EXPECT_EQ(a.levels[0]->filter, trained);
  a.update(moved, c, 7.0);  // clamped to 1: only the new patch
  // `a` has seen an extra update at rate 0 and `b` has not. They can only match if that call left
  // no trace and rate 1 drops the old content completely.
  b.update(moved, c, 1.0);
  EXPECT_EQ(a.levels[0]->filter, b.levels[0]->filter);
  EXPECT_NE(a.levels[0]->filter, trained);
}

TEST(CorrelatorReset, EmptiesTheBankButKeepsTheActiveLevel) {
  const cv::Point2f c(160.0f, 120.0f);
  const cv::Mat grey = smoothTarget({320, 240}, c, 3.0f);
  Correlator corr;
  corr.init(grey, boxAround(c, 16), 0);
  // 3 is the last valid index of the four levels. After the reset it points past the empty list,
  // so `track` and `update` must cope with an index that has no level behind it.
  corr.activeLevel = 3;
  corr.reset();
  EXPECT_TRUE(corr.levels.empty());
  EXPECT_TRUE(corr.samples.empty());
  EXPECT_TRUE(corr.spectrum.empty());
  EXPECT_EQ(corr.searchSize, 0);
  EXPECT_EQ(corr.patchSize, 0);
  EXPECT_EQ(corr.activeLevel, 3u);
  EXPECT_FALSE(corr.track(grey, c).valid);
  EXPECT_NO_THROW(corr.update(grey, c, 0.5));
}

}  // namespace
}  // namespace orvane
