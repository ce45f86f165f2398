#include "measure/foreground.hpp"

#include "engine/measure_input_of.hpp"
#include "support/synthetic.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <optional>
#include <utility>

namespace orvane {
namespace {

using testing::toBgr;
using testing::uniformSky;

void fillBox(cv::Mat& image, const cv::Rect& r, int level) {
  image(r).setTo(cv::Scalar::all(level));
}

cv::Mat greyOf(const cv::Mat& frame) {
  if (frame.channels() == 1) return frame;
  cv::Mat grey;
  cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  return grey;
}

// A textured grey patch with no symmetry, so that its correlation with anything else is low.
cv::Mat texture(int width, int height, int seed) {
  cv::Mat t(height, width, CV_8UC1);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      t.at<uchar>(r, c) = static_cast<uchar>((r * 37 + c * 11 + seed * 53 + r * c * 7) % 200 + 30);
    }
  }
  return t;
}

class Foreground : public ::testing::Test {
 protected:
  std::optional<Measurement> measure(const cv::Mat& frame, const cv::Rect& reference,
                                     cv::Point2f expected) {
    return measureForeground(measureInputOf(engine), frame, greyOf(frame), reference, expected);
  }
  EngineState engine{EngineConfig{}};
};

struct GeometryCase {
  cv::Rect reference;
  int polarity;
  cv::Rect box, window, inner;
  double minArea, maxArea, refArea, maxDist;
};

TEST(ForegroundGeometry, WindowAndLimitsFollowTheClippedBox) {
  const cv::Size vga(640, 480);
  const GeometryCase cases[] = {
      // A single pixel: the 8-pixel pad makes a 17 x 17 window; the floors set every limit.
      {{100, 100, 1, 1}, 0, {100, 100, 1, 1}, {92, 92, 17, 17}, {4, 4, 9, 9}, 3, 4, 3, 8},
      {{100, 100, 1, 1}, 1, {100, 100, 1, 1}, {92, 92, 17, 17}, {4, 4, 9, 9}, 3, 4, 3, 8},
      {{80, 80, 40, 20}, 0, {80, 80, 40, 20}, {62, 62, 76, 56}, {9, 9, 58, 38}, 3, 1760, 64, 50},
      {{80, 80, 40, 20}, -1, {80, 80, 40, 20}, {62, 62, 76, 56}, {9, 9, 58, 38}, 3, 1120, 28, 50},
      // Partly outside: measured on the clipped 20 x 10 part.
      {{-10, 470, 30, 30}, 0, {0, 470, 20, 10}, {0, 461, 29, 19}, {0, 5, 24, 14}, 3, 440, 16, 25},
      // Sides near the 32-bit limit clip to the frame without overflow.
      {{INT_MIN / 2, INT_MIN / 2, INT_MAX, INT_MAX},
       0,
       {0, 0, 640, 480},
       {0, 0, 640, 480},
       {0, 0, 640, 480},
       921.6,
       675840,
       24576,
       800},
  };
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.reference << " polarity " << c.polarity);
    const std::optional<ForegroundGeometry> g = foregroundGeometry(c.reference, vga, c.polarity);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->box, c.box);
    EXPECT_EQ(g->window, c.window);
    EXPECT_EQ(g->innerWindow, c.inner);
    EXPECT_DOUBLE_EQ(g->minArea, c.minArea);
    EXPECT_DOUBLE_EQ(g->maxArea, c.maxArea);
    EXPECT_DOUBLE_EQ(g->refArea, c.refArea);
    EXPECT_DOUBLE_EQ(g->maxDist, c.maxDist);
  }
  for (const cv::Rect outside : {cv::Rect(-40, 10, 40, 10), cv::Rect(640, 0, 5, 5),
                                 cv::Rect(10, 10, 0, 5), cv::Rect(10, 480, 5, 5)}) {
    EXPECT_FALSE(foregroundGeometry(outside, vga, 0).has_value()) << outside;
  }
}

TEST_F(Foreground, OnePixelBoxAdmitsOnlyBlobsOfArea3To4) {
  engine.lock.polarity = 1;
  struct Case {
    cv::Size blob;  // contour area (w - 1)(h - 1)
    bool found;
  };
  for (const Case c : {Case{{2, 2}, false}, Case{{3, 3}, true}, Case{{3, 4}, false}}) {
    cv::Mat sky = uniformSky(200, 200, 100);
    fillBox(sky, cv::Rect(cv::Point(99, 99), c.blob), 200);
    const std::optional<Measurement> m = measure(sky, {100, 100, 1, 1}, {100.0f, 100.0f});
    EXPECT_EQ(m.has_value(), c.found) << c.blob;
    if (m) {
      EXPECT_EQ(m->box, cv::Rect(97, 97, 7, 7));  // the 3 x 3 blob padded by 2
    }
  }
}

TEST_F(Foreground, MeasuresTheClippedPartOfABoxReachingOutOfTheFrame) {
  engine.lock.polarity = 1;
  cv::Mat sky = uniformSky(200, 100, 100);
  fillBox(sky, {0, 40, 8, 8}, 200);
  const std::optional<Measurement> m = measure(sky, {-12, 36, 24, 16}, {0.0f, 44.0f});
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->box, cv::Rect(0, 38, 10, 12));  // padded by 2 and cut at the left edge
  EXPECT_FALSE(measure(sky, {-30, 36, 24, 16}, {0.0f, 44.0f}).has_value());
  EXPECT_FALSE(measure(sky, {200, 36, 24, 16}, {210.0f, 44.0f}).has_value());
}

TEST_F(Foreground, KnownPolarityIgnoresDeparturesOfTheOtherSign) {
  struct Case {
    int polarity;
    int level;
    bool found;
  };
  const Case cases[] = {{1, 40, false}, {1, 200, true}, {-1, 200, false},
                        {-1, 40, true}, {0, 40, true},  {0, 200, true}};
  for (const Case& c : cases) {
    engine.lock.polarity = c.polarity;
    cv::Mat sky = uniformSky(160, 160, 120);
    fillBox(sky, {76, 76, 8, 8}, c.level);
    EXPECT_EQ(measure(sky, {70, 70, 20, 20}, {80.0f, 80.0f}).has_value(), c.found)
        << "polarity " << c.polarity << " level " << c.level;
  }
}

TEST_F(Foreground, ThresholdOnAFlatSky) {
  // sigma is 0 on a flat ring: undecided polarity needs more than foregroundMinContrast (18);
  // a known polarity needs more than max(half the strongest departure, 0.6 * 18 = 10.8).
  struct Case {
    int polarity;
    bool colour;
    int excess;  // departure of the blob from the sky (in the red channel only for colour)
    bool found;
  };
  const Case cases[] = {{0, false, 18, false},   {0, false, 19, true},  {0, true, 18, false},
                        {0, true, 19, true},     {1, false, 10, false}, {1, false, 11, true},
                        {-1, false, -10, false}, {-1, false, -11, true}};
  for (const Case& c : cases) {
    engine.lock.polarity = c.polarity;
    cv::Mat sky = uniformSky(160, 160, 100);
    if (c.colour) {
      sky = toBgr(sky);
      sky({76, 76, 8, 8}).setTo(cv::Scalar(100, 100, 100 + c.excess));
    } else {
      fillBox(sky, {76, 76, 8, 8}, 100 + c.excess);
    }
    EXPECT_EQ(measure(sky, {70, 70, 20, 20}, {80.0f, 80.0f}).has_value(), c.found)
        << "polarity " << c.polarity << " colour " << c.colour << " excess " << c.excess;
  }
}

TEST_F(Foreground, ColourThresholdFollowsTheNoisiestChannel) {
  // Red alternates 90 / 110 by column (sigma 10): the threshold is 2 * 10 = 20, above the
  // minimum contrast, for a blob that departs in blue only.
  for (const auto& [excess, found] : {std::pair{19, false}, std::pair{21, true}}) {
    cv::Mat sky = toBgr(uniformSky(160, 160, 100));
    for (int c = 0; c < sky.cols; ++c) {
      sky.col(c).setTo(cv::Scalar(100, 100, c % 2 == 0 ? 90 : 110));
    }
    sky({76, 76, 8, 8}).setTo(cv::Scalar(100 + excess, 100, 100));
    EXPECT_EQ(measure(sky, {70, 70, 20, 20}, {80.0f, 80.0f}).has_value(), found) << excess;
  }
}

TEST_F(Foreground, KnownPolarityCutsAtHalfTheStrongestDeparture) {
  // A 6 x 6 core 60 above the sky inside a 12 x 12 halo 25 above it: the halo passes 18 but
  // not half of 60.
  cv::Mat sky = uniformSky(160, 160, 100);
  fillBox(sky, {74, 74, 12, 12}, 125);
  fillBox(sky, {77, 77, 6, 6}, 160);
  engine.lock.polarity = 0;
  const std::optional<Measurement> either = measure(sky, {70, 70, 20, 20}, {80.0f, 80.0f});
  engine.lock.polarity = 1;
  const std::optional<Measurement> bright = measure(sky, {70, 70, 20, 20}, {80.0f, 80.0f});
  ASSERT_TRUE(either && bright);
  EXPECT_EQ(either->box, cv::Rect(72, 72, 16, 16));
  EXPECT_EQ(bright->box, cv::Rect(75, 75, 10, 10));
}

TEST_F(Foreground, ReportsTheChosenBlobsCostAndConfidence) {
  // One 8 x 8 blob 80 above a flat sky, 0.71 px from the expected centre.
  engine.lock.polarity = 1;
  cv::Mat sky = uniformSky(200, 200, 100);
  fillBox(sky, {96, 96, 8, 8}, 180);
  const std::optional<Measurement> m = measure(sky, {90, 90, 20, 20}, {100.0f, 100.0f});
  ASSERT_TRUE(m.has_value());
  // Area 49 exceeds refArea 14 and the mean difference 80 exceeds 64: both terms are full.
  const double cost = 0.35 * std::sqrt(0.5) / 25.0 - 0.15 - 0.5;
  EXPECT_NEAR(m->cost, cost, 1e-6);
  EXPECT_NEAR(m->confidence, 0.5 * 80.0 / 96.0 + 0.25 + 0.25 * (1.0 + cost), 1e-6);
  EXPECT_EQ(m->box, cv::Rect(94, 94, 12, 12));
  EXPECT_EQ(m->center, cv::Point2f(100.0f, 100.0f));
  EXPECT_STREQ(reasonWord(m->method), "foreground");
  EXPECT_FALSE(m->touchesWindowEdge);
  EXPECT_EQ(m->peakPsr, 0.0);
  EXPECT_EQ(m->peakRatio, 1.0);
  EXPECT_FALSE(m->peakStatsValid);
  EXPECT_EQ(m->correlationPsr, 0.0);
}

TEST_F(Foreground, EqualCostsKeepTheFirstContour) {
  // Two identical blobs mirrored about the expected centre, 49 px apart (too far to merge):
  // the one that findContours lists first is kept.
  engine.lock.polarity = 1;
  cv::Mat sky = uniformSky(200, 200, 100);
  fillBox(sky, {96, 72, 8, 8}, 180);
  fillBox(sky, {96, 121, 8, 8}, 180);
  const std::optional<Measurement> m = measure(sky, {80, 80, 40, 40}, {99.5f, 100.0f});
  ASSERT_TRUE(m.has_value());
  std::vector<std::vector<cv::Point>> contours;
  cv::Mat mask;
  cv::compare(sky, 100, mask, cv::CMP_GT);
  cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  ASSERT_EQ(contours.size(), 2u);
  const cv::Rect first = cv::boundingRect(contours[0]);
  EXPECT_EQ(m->box, cv::Rect(first.x - 2, first.y - 2, 12, 12));
}

TEST_F(Foreground, MergesAFragmentThatOverlapsTheChosenBlobsGrownBox) {
  // Box 40 x 40: the chosen blob's box grows by 20 and fragments merge within 34 px. The dim
  // L-shaped fragment reaches into the grown box with its arm while its centroid is 36 px away.
  const cv::Rect chosen(81, 81, 6, 6);
  const cv::Rect arm(104, 83, 3, 25);
  const cv::Rect mass(104, 108, 16, 12);
  for (const bool withArm : {true, false}) {
    SCOPED_TRACE(withArm ? "with arm" : "without arm");
    cv::Mat sky = uniformSky(200, 200, 100);
    fillBox(sky, chosen, 200);
    if (withArm) fillBox(sky, arm, 130);
    fillBox(sky, mass, 130);
    engine.lock.polarity = 0;
    const std::optional<Measurement> m = measure(sky, {80, 80, 40, 40}, {83.5f, 83.5f});
    ASSERT_TRUE(m.has_value());
    if (withArm) {
      EXPECT_EQ(m->box, cv::Rect(79, 79, 43, 43));  // both, padded by lround(39 * 0.04) = 2
    } else {
      EXPECT_EQ(m->box, cv::Rect(79, 79, 10, 10));  // the chosen blob alone
    }
  }
}

TEST_F(Foreground, FlagsABlobWithinOnePixelOfTheInnerWindowEdge) {
  // Box (80, 80, 40, 40): pad 18, inner window x and y from 71 to 128.
  engine.lock.polarity = 1;
  struct Case {
    cv::Point topLeft;  // of a 4 x 4 blob
    bool touches;
  };
  const Case cases[] = {{{72, 98}, true},   {{73, 98}, false},  {{124, 98}, true},
                        {{123, 98}, false}, {{98, 72}, true},   {{98, 73}, false},
                        {{98, 124}, true},  {{98, 123}, false}, {{98, 98}, false}};
  for (const Case& c : cases) {
    cv::Mat sky = uniformSky(200, 200, 100);
    fillBox(sky, cv::Rect(c.topLeft, cv::Size(4, 4)), 200);
    const cv::Point2f center(c.topLeft.x + 1.5f, c.topLeft.y + 1.5f);
    const std::optional<Measurement> m = measure(sky, {80, 80, 40, 40}, center);
    ASSERT_TRUE(m.has_value()) << c.topLeft;
    EXPECT_EQ(m->touchesWindowEdge, c.touches) << c.topLeft;
  }
}

TEST_F(Foreground, AppearanceIsExactlyOneWithoutATemplate) {
  engine.lock.polarity = 1;
  cv::Mat sky = uniformSky(200, 200, 100);
  fillBox(sky, {96, 96, 8, 8}, 180);
  std::optional<Measurement> m = measure(sky, {90, 90, 20, 20}, {100.0f, 100.0f});
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->appearance, 1.0);

  engine.models.templ = texture(12, 12, 1);
  m = measure(sky, {90, 90, 20, 20}, {100.0f, 100.0f});
  ASSERT_TRUE(m.has_value());
  EXPECT_NE(m->appearance, 1.0);
  EXPECT_EQ(m->appearance, appearanceScore(measureInputOf(engine), sky, sky, m->box));
}

TEST_F(Foreground, LeavesNoForegroundOnAFlatSky) {
  for (const int polarity : {-1, 0, 1}) {
    engine.lock.polarity = polarity;
    const cv::Mat sky = uniformSky(120, 120, 90);
    EXPECT_FALSE(measure(sky, {50, 50, 20, 20}, {60.0f, 60.0f}).has_value()) << polarity;
    EXPECT_FALSE(measure(toBgr(sky), {50, 50, 20, 20}, {60.0f, 60.0f}).has_value()) << polarity;
  }
}

// ---- appearance score ----

class Appearance : public ::testing::Test {
 protected:
  // A colour frame whose patch at kBox differs from the grey template as the test needs.
  void setColourTemplates(const cv::Mat& colour) {
    engine.models.colorTemplate = colour.clone();
    cv::cvtColor(engine.models.colorTemplate, engine.models.colorTemplateLab, cv::COLOR_BGR2Lab);
    cv::split(engine.models.colorTemplateLab, engine.models.colorTemplatePlanes);
  }
  static constexpr int kSide = 16;
  const cv::Rect kBox{20, 30, kSide, kSide};
  EngineState engine{EngineConfig{}};
};

TEST_F(Appearance, TemplateSimilarityCorrelatesAndFallsBackOnFlatImages) {
  cv::Mat grey = uniformSky(80, 80, 100);
  const cv::Mat patch = texture(kSide, kSide, 3);
  patch.copyTo(grey(kBox));
  cv::Mat inverted;
  cv::bitwise_not(patch, inverted);
  cv::Mat half;
  cv::resize(patch, half, cv::Size(kSide / 2, kSide / 2), 0, 0, cv::INTER_AREA);
  const cv::Mat flatBox(kSide, kSide, CV_8UC1, cv::Scalar(100));  // the sky under `sky`
  const cv::Rect sky(50, 50, kSide, kSide);
  const cv::Mat flat151(kSide, kSide, CV_8UC1, cv::Scalar(151));
  cv::Mat distance;
  cv::absdiff(patch, flat151, distance);
  const double patchMeanToFlat = 1.0 - cv::mean(distance)[0] / 255.0;
  struct Case {
    const char* name;
    cv::Rect box;
    cv::Mat templ;
    double expected;
  };
  const Case cases[] = {
      {"same patch", kBox, patch, 1.0},
      {"inverted", kBox, inverted, -1.0},
      {"patch resized to a half-size template", kBox, half, 1.0},
      {"empty template", kBox, cv::Mat(), 0.0},
      {"flat patch, same flat template", sky, flatBox, 1.0},
      {"flat patch, brighter flat template", sky, flat151, 1.0 - 51.0 / 255.0},
      {"textured patch, flat template", kBox, flat151, patchMeanToFlat},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(templateSimilarity(measureInputOf(engine), grey, c.box, c.templ), c.expected, 1e-5)
        << c.name;
  }
}

// Flat images whose standard deviation, as cv::meanStdDev computes it, is a few 1e-7 instead of 0:
// they must still score by the mean absolute difference, not by OpenCV's arbitrary 0.
TEST_F(Appearance, FlatImagesOfAwkwardSizesFallBackToTheMeanDifference) {
  const cv::Rect box(4, 6, 25, 3);
  const cv::Mat textured = texture(25, 3, 7);
  const auto meanDifference = [](const cv::Mat& a, const cv::Mat& b) {
    cv::Mat d;
    cv::absdiff(a, b, d);
    return 1.0 - cv::mean(d)[0] / 255.0;
  };

  cv::Mat grey = uniformSky(40, 20, 175);  // flat under `box`
  const cv::Mat flatPatch(3, 25, CV_8UC1, cv::Scalar(175));
  EXPECT_NEAR(templateSimilarity(measureInputOf(engine), grey, box, textured),
              meanDifference(flatPatch, textured), 1e-9);

  textured.copyTo(grey(box));
  const cv::Mat flatTemplate(3, 25, CV_8UC1, cv::Scalar(175));
  EXPECT_NEAR(templateSimilarity(measureInputOf(engine), grey, box, flatTemplate),
              meanDifference(textured, flatTemplate), 1e-9);

  // Neutral greys have a = b = 128 in Lab, so only the correlation part differs from 1.
  const cv::Mat colour = toBgr(uniformSky(40, 20, 11));
  setColourTemplates(toBgr(textured));
  const cv::Mat flatColour(3, 25, CV_8UC1, cv::Scalar(11));
  EXPECT_NEAR(colorSimilarity(measureInputOf(engine), colour, box, engine.models.colorTemplate,
                              engine.models.colorTemplateLab),
              0.55 * meanDifference(flatColour, textured) + 0.45, 1e-6);
}

TEST_F(Appearance, ColourSimilarityWeighsChromaBesideCorrelation) {
  cv::Mat colour = toBgr(uniformSky(80, 80, 100));
  cv::Mat patch;
  cv::merge(std::vector<cv::Mat>{texture(kSide, kSide, 1), texture(kSide, kSide, 2),
                                 texture(kSide, kSide, 4)},
            patch);
  patch.copyTo(colour(kBox));
  setColourTemplates(patch);
  EXPECT_NEAR(colorSimilarity(measureInputOf(engine), colour, kBox, engine.models.colorTemplate,
                              engine.models.colorTemplateLab),
              1.0, 1e-6);

  // Adding 25 to the red channel leaves the per-channel correlation at 1 but moves a and b.
  cv::Mat shifted = colour.clone();
  cv::add(shifted(kBox), cv::Scalar(0, 0, 25), shifted(kBox));
  const double s = colorSimilarity(measureInputOf(engine), shifted, kBox,
                                   engine.models.colorTemplate, engine.models.colorTemplateLab);
  EXPECT_LT(s, 0.99);
  EXPECT_GT(s, 0.55);

  EXPECT_EQ(colorSimilarity(measureInputOf(engine), greyOf(colour), kBox,
                            engine.models.colorTemplate, engine.models.colorTemplateLab),
            0.0);
  EXPECT_EQ(colorSimilarity(measureInputOf(engine), colour, kBox, cv::Mat(),
                            engine.models.colorTemplateLab),
            0.0);
}

TEST_F(Appearance, BlendsColourOnlyIntoAPlausibleGreyMatch) {
  cv::Mat colour = toBgr(uniformSky(80, 80, 100));
  cv::Mat patch;
  cv::merge(std::vector<cv::Mat>{texture(kSide, kSide, 1), texture(kSide, kSide, 2),
                                 texture(kSide, kSide, 4)},
            patch);
  patch.copyTo(colour(kBox));
  const cv::Mat grey = greyOf(colour);
  // The colour template differs from the frame, so blending changes the score.
  cv::Mat colourTemplate;
  cv::add(patch, cv::Scalar(30, 0, 0), colourTemplate);
  setColourTemplates(colourTemplate);
  const double c = colorSimilarity(measureInputOf(engine), colour, kBox,
                                   engine.models.colorTemplate, engine.models.colorTemplateLab);

  engine.models.templ = grey(kBox).clone();
  const double g = templateSimilarity(measureInputOf(engine), grey, kBox, engine.models.templ);
  ASSERT_NEAR(g, 1.0, 1e-6);
  EXPECT_DOUBLE_EQ(appearanceScore(measureInputOf(engine), colour, grey, kBox),
                   0.55 * g + 0.45 * c);
  EXPECT_EQ(appearanceScore(measureInputOf(engine), grey, grey, kBox),
            g);  // a grey frame has no colour

  engine.config.useColorAppearance = false;
  EXPECT_EQ(appearanceScore(measureInputOf(engine), colour, grey, kBox), g);
  engine.config.useColorAppearance = true;

  // Below 0.1 the grey score stands alone even though colour would raise it.
  cv::bitwise_not(grey(kBox), engine.models.templ);
  EXPECT_NEAR(appearanceScore(measureInputOf(engine), colour, grey, kBox), -1.0, 1e-6);

  engine.models.templ = grey(kBox).clone();
  engine.models.colorTemplate.release();
  EXPECT_EQ(appearanceScore(measureInputOf(engine), colour, grey, kBox), g);
}

TEST_F(Appearance, ABoxReachingOutOfTheFrameIsScoredOnItsInsidePart) {
  const cv::Mat grey = texture(40, 40, 5);
  engine.models.templ = grey(cv::Rect(30, 30, 10, 10)).clone();
  EXPECT_NEAR(
      templateSimilarity(measureInputOf(engine), grey, {30, 30, 20, 20}, engine.models.templ), 1.0,
      1e-6);
  EXPECT_EQ(templateSimilarity(measureInputOf(engine), grey, {40, 0, 5, 5}, engine.models.templ),
            0.0);
  EXPECT_EQ(appearanceScore(measureInputOf(engine), grey, grey, {-10, -10, 5, 5}), 0.0);
}

}  // namespace
}  // namespace orvane
