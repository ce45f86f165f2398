#include "measure/contrast.hpp"

#include "engine/measure_input_of.hpp"
#include "measure/foreground.hpp"
#include "support/synthetic.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <iterator>
#include <optional>

namespace orvane {
namespace {

using testing::addNoise;
using testing::drawBlob;
using testing::gradientSky;
using testing::toBgr;
using testing::uniformSky;

void fillBox(cv::Mat& image, const cv::Rect& r, int level) {
  image(r).setTo(cv::Scalar::all(level));
}

class Contrast : public ::testing::Test {
 protected:
  std::optional<Measurement> contrast(const cv::Mat& grey, const cv::Rect& reference, int pad,
                                      int polarity, bool gate, bool full, double dt = 1.0 / 30) {
    const ContrastSearch search{polarity, gate ? SpeedGate::on : SpeedGate::off,
                                full ? SearchArea::wholeFrame : SearchArea::window};
    return measureContrast(measureInputOf(engine), grey, grey, reference, pad, dt, search);
  }
  EngineState engine{EngineConfig{}};
};

TEST_F(Contrast, BoxFilterIsOddAndAtLeast15) {
  struct Case {
    int k;
    int side;
  };
  for (const Case c : {Case{4, 15}, Case{16, 17}, Case{20, 21}, Case{0, 15}, Case{15, 15}}) {
    EXPECT_EQ(contrastBlurSize(c.k), c.side) << c.k;
  }
  // The footprint of a single bright pixel on black is the filter's square: with the sign of a
  // dark target every neighbour within the square rises above its mean (255 / side^2 rounds to
  // 1), the pixel itself does not.
  for (const Case c : {Case{4, 15}, Case{16, 17}, Case{20, 21}}) {
    cv::Mat grey = uniformSky(120, 120, 0);
    grey.at<uchar>(60, 60) = 255;
    const cv::Mat dark =
        contrastImage(measureInputOf(engine), grey, grey, {0, 0, 120, 120}, c.k, -1);
    EXPECT_EQ(cv::countNonZero(dark), c.side * c.side - 1) << c.k;
    const cv::Mat either =
        contrastImage(measureInputOf(engine), grey, grey, {0, 0, 120, 120}, c.k, 0);
    EXPECT_EQ(cv::countNonZero(either), c.side * c.side) << c.k;
    cv::Mat nonZero;
    cv::findNonZero(either, nonZero);
    EXPECT_EQ(cv::boundingRect(nonZero),
              cv::Rect(60 - c.side / 2, 60 - c.side / 2, c.side, c.side));
  }
}

TEST_F(Contrast, KnownPolarityKeepsOnlyItsSignOfGreyContrast) {
  cv::Mat grey = uniformSky(100, 100, 120);
  const cv::Rect blob(45, 45, 8, 8);
  fillBox(grey, blob, 40);
  const cv::Rect all(0, 0, 100, 100);
  double maxOnBlob = 0.0;
  cv::minMaxLoc(contrastImage(measureInputOf(engine), grey, grey, all, 8, 1)(blob), nullptr,
                &maxOnBlob);
  EXPECT_EQ(maxOnBlob, 0.0);
  double minOnBlob = 0.0;
  cv::minMaxLoc(contrastImage(measureInputOf(engine), grey, grey, all, 8, -1)(blob), &minOnBlob);
  EXPECT_GT(minOnBlob, 30.0);

  // Colour contrast has no sign: it lifts the dark blob even for a bright target.
  const cv::Mat colour = toBgr(grey);
  cv::minMaxLoc(contrastImage(measureInputOf(engine), colour, grey, all, 8, 1)(blob), &minOnBlob);
  EXPECT_GT(minOnBlob, 30.0);
  engine.config.useColorContrast = false;
  cv::minMaxLoc(contrastImage(measureInputOf(engine), colour, grey, all, 8, 1)(blob), nullptr,
                &maxOnBlob);
  EXPECT_EQ(maxOnBlob, 0.0);
}

TEST_F(Contrast, ADarkBlobIsInvisibleToABrightTarget) {
  cv::Mat grey = uniformSky(160, 160, 120);
  fillBox(grey, {77, 77, 6, 6}, 60);
  engine.track.box = cv::Rect(75, 75, 10, 10);
  EXPECT_FALSE(contrast(grey, engine.track.box, 30, 1, false, false).has_value());
  EXPECT_FALSE(contrast(grey, engine.track.box, 30, 1, false, true).has_value());
  for (const int polarity : {-1, 0}) {
    const std::optional<Measurement> m =
        contrast(grey, engine.track.box, 30, polarity, false, false);
    ASSERT_TRUE(m.has_value()) << polarity;
    EXPECT_EQ(m->box, cv::Rect(75, 75, 10, 10)) << polarity;
    EXPECT_STREQ(reasonWord(m->method), "contrast");
  }
}

TEST_F(Contrast, RefusesABlobWhoseExpectedBoxTheFrameEdgeWouldCut) {
  // Expected size 8 x 8. A blob centred 4.5 px from the edge fits its box exactly; one centred
  // 2.5 px from it would need a box starting at -1.5.
  struct Case {
    cv::Rect blob;
    bool found;
  };
  const Case cases[] = {
      {{0, 50, 6, 6}, false},   {{2, 50, 6, 6}, true},   {{154, 50, 6, 6}, false},
      {{152, 50, 6, 6}, true},  {{70, 0, 6, 6}, false},  {{70, 2, 6, 6}, true},
      {{70, 114, 6, 6}, false}, {{70, 112, 6, 6}, true},
  };
  engine.track.box = cv::Rect(70, 50, 8, 8);
  for (const Case& c : cases) {
    cv::Mat grey = uniformSky(160, 120, 100);
    fillBox(grey, c.blob, 200);
    EXPECT_EQ(contrast(grey, engine.track.box, 0, 1, false, true).has_value(), c.found) << c.blob;
  }
}

TEST_F(Contrast, WindowedGatedSearchKeepsAnInsideTrackOffTheFrameEdge) {
  // The blob's box fits, but the foreground box round it (padded by 2) reaches column 0.
  cv::Mat grey = uniformSky(160, 120, 100);
  fillBox(grey, {2, 50, 6, 6}, 200);
  engine.track.center = cv::Point2f(5.0f, 53.0f);
  struct Case {
    cv::Rect reference;
    bool gate;
    bool full;
    bool found;
  };
  const Case cases[] = {
      {{1, 49, 8, 8}, true, false, false},  // an inside track does not jump onto the edge
      {{0, 49, 8, 8}, true, false, true},   // a track on the edge may stay there
      {{1, 49, 8, 8}, false, false, true},  // the rule belongs to the gated search
      {{1, 49, 8, 8}, true, true, true},    // and to the windowed one
  };
  engine.track.box = cv::Rect(1, 49, 8, 8);
  for (const Case& c : cases) {
    const std::optional<Measurement> m = contrast(grey, c.reference, 20, 1, c.gate, c.full);
    EXPECT_EQ(m.has_value(), c.found) << c.reference << " gate " << c.gate << " full " << c.full;
    if (m) {
      EXPECT_EQ(m->box.x, 0);
    }
  }
}

// A template whose correlation with `patch` is about `target`: the patch blended with a ramp
// that is uncorrelated with it (the patch is symmetric, the ramp antisymmetric).
cv::Mat templateScoring(EngineState& engine, const cv::Mat& patch, double target) {
  cv::Mat ramp(patch.size(), CV_32F);
  for (int c = 0; c < patch.cols; ++c) ramp.col(c).setTo(25.0 * c);
  cv::Mat p;
  patch.convertTo(p, CV_32F);
  double lo = 0.0;
  double hi = 1.0;
  cv::Mat templ;
  for (int i = 0; i < 40; ++i) {
    const double alpha = 0.5 * (lo + hi);
    cv::Mat blend = alpha * p + (1.0 - alpha) * ramp;
    blend.convertTo(templ, CV_8U);
    const double s = templateSimilarity(measureInputOf(engine), patch,
                                        cv::Rect(0, 0, patch.cols, patch.rows), templ);
    (s < target ? lo : hi) = alpha;
  }
  return templ;
}

TEST_F(Contrast, WindowedKnownPolarityRefusesAWeakLookAlikeFarFromThePrediction) {
  // Reference box centred on (120, 100), pad 50: a blob 20 px off is 0.4 of the pad, 15 px off
  // is 0.3 of it.
  const cv::Rect reference(115, 95, 10, 10);
  engine.track.box = reference;
  auto frameWithBlobAt = [](int offset) {
    cv::Mat grey = uniformSky(240, 200, 100);
    fillBox(grey, {117 + offset, 97, 6, 6}, 200);
    return grey;
  };
  const cv::Mat near = frameWithBlobAt(15);
  const cv::Mat far = frameWithBlobAt(20);
  const cv::Rect nearBox(130, 95, 10, 10);  // the foreground box round the blob
  engine.models.templ = templateScoring(engine, near(nearBox).clone(), 0.3);
  ASSERT_NEAR(templateSimilarity(measureInputOf(engine), near, nearBox, engine.models.templ), 0.3,
              0.01);

  const std::optional<Measurement> scored = contrast(near, reference, 50, 1, false, false);
  ASSERT_TRUE(scored.has_value());
  EXPECT_EQ(scored->box, nearBox);
  EXPECT_NEAR(scored->appearance, 0.3, 0.01);
  EXPECT_FALSE(contrast(far, reference, 50, 1, false, false).has_value());

  // The refusal needs all three: known polarity, a window, and a weak appearance.
  EXPECT_TRUE(contrast(far, reference, 50, 0, false, false).has_value());
  EXPECT_TRUE(contrast(far, reference, 50, 1, false, true).has_value());
  engine.models.templ = near(nearBox).clone();
  EXPECT_TRUE(contrast(far, reference, 50, 1, false, false).has_value());
}

TEST_F(Contrast, EitherSignRetryOfAKnownPolarityRefusesTheSameWeakLookAlike) {
  // A dark target (polarity -1) sees nothing of its sign; the retry for either sign sees the
  // bright blob 20 px off (0.4 of the pad) and must hold it to the same appearance floor.
  const cv::Rect reference(115, 95, 10, 10);
  engine.track.box = reference;
  engine.lock.polarity = -1;
  cv::Mat grey = uniformSky(240, 200, 100);
  fillBox(grey, {137, 97, 6, 6}, 200);
  const cv::Rect blobBox(135, 95, 10, 10);
  engine.models.templ = templateScoring(engine, grey(blobBox).clone(), 0.3);
  EXPECT_FALSE(contrast(grey, reference, 50, -1, false, false).has_value());
  EXPECT_FALSE(contrast(grey, reference, 50, 0, false, false).has_value());
  // Near the prediction (15 px, 0.3 of the pad) the weak look-alike still does.
  cv::Mat near = uniformSky(240, 200, 100);
  fillBox(near, {132, 97, 6, 6}, 200);
  engine.models.templ = templateScoring(engine, near(cv::Rect(130, 95, 10, 10)).clone(), 0.3);
  EXPECT_TRUE(contrast(near, reference, 50, 0, false, false).has_value());
}

TEST_F(Contrast, SpeedGateRefusesUnreachableBlobs) {
  cv::Mat grey = uniformSky(240, 200, 100);
  fillBox(grey, {132, 97, 6, 6}, 200);
  engine.track.box = cv::Rect(115, 95, 10, 10);
  engine.track.center = cv::Point2f(120.0f, 100.0f);
  // At 1/30 s the reach is 1400 / 30 = 46.7 px; at 1/240 s (and below) it is the 12 px floor.
  EXPECT_TRUE(contrast(grey, engine.track.box, 50, 0, true, false, 1.0 / 30).has_value());
  EXPECT_FALSE(contrast(grey, engine.track.box, 50, 0, true, false, 0.001).has_value());
  EXPECT_TRUE(contrast(grey, engine.track.box, 50, 0, false, false, 0.001).has_value());
}

TEST_F(Contrast, ClutterRoundTheCandidateCostsOnlyWithAPenalty) {
  // Expected size 10 x 10 (k = 10): the clutter ring lies between 2 and 10 px round the
  // candidate box (75, 75, 10, 10), 30 x 30 - 14 x 14 = 704 pixels; four 3 x 3 dots sit in it.
  engine.track.box = cv::Rect(75, 75, 10, 10);
  cv::Mat clean = uniformSky(160, 160, 100);
  fillBox(clean, {77, 77, 6, 6}, 200);
  cv::Mat cluttered = clean.clone();
  for (const cv::Point p :
       {cv::Point(68, 78), cv::Point(89, 78), cv::Point(78, 68), cv::Point(78, 89)}) {
    fillBox(cluttered, cv::Rect(p, cv::Size(3, 3)), 200);
  }
  auto run = [&](const cv::Mat& grey, double penalty) {
    engine.config.clutterPenalty = penalty;
    return contrast(grey, engine.track.box, 40, 1, false, false);
  };
  const std::optional<Measurement> cleanOff = run(clean, 0.0);
  const std::optional<Measurement> cleanOn = run(clean, 0.25);
  const std::optional<Measurement> clutterOff = run(cluttered, 0.0);
  const std::optional<Measurement> clutterOn = run(cluttered, 0.25);
  ASSERT_TRUE(cleanOff && cleanOn && clutterOff && clutterOn);
  EXPECT_EQ(cleanOn->cost, cleanOff->cost);
  EXPECT_EQ(cleanOn->confidence, cleanOff->confidence);

  EXPECT_EQ(clutterOn->box, clutterOff->box);
  const double penalty = clutterOn->cost - clutterOff->cost;
  EXPECT_NEAR(penalty, 0.25 * 12.0 * 36.0 / 704.0, 1e-12);
  EXPECT_NEAR(clutterOff->confidence - clutterOn->confidence, 0.45 * penalty, 1e-12);
}

// A warm, noisy sky leaves hundreds of specks above the threshold round a target; only a few
// blobs are re-measured, and the target is among them whatever the specks' number.
TEST_F(Contrast, HundredsOfSpecksRoundTheTargetLeaveItFound) {
  for (const int specks : {0, 40, 400, 1200}) {
    cv::Mat grey = uniformSky(240, 200, 100);
    cv::RNG rng(static_cast<std::uint64_t>(specks) + 1);
    for (int i = 0; i < specks; ++i) {
      const cv::Point p(rng.uniform(0, 238), rng.uniform(0, 199));
      fillBox(grey, cv::Rect(p, cv::Size(rng.uniform(1, 3), 1)), rng.uniform(150, 200));
    }
    fillBox(grey, {117, 97, 6, 6}, 200);
    engine.track.box = cv::Rect(115, 95, 10, 10);
    engine.track.center = cv::Point2f(120.0f, 100.0f);
    const std::optional<Measurement> m = contrast(grey, engine.track.box, 50, 1, false, false);
    ASSERT_TRUE(m.has_value()) << specks;
    EXPECT_NEAR(m->center.x, 120.0f, 1.5f) << specks;
    EXPECT_NEAR(m->center.y, 100.0f, 1.5f) << specks;
  }
}

TEST_F(Contrast, SteadyCallsReuseTheScratchImages) {
  cv::Mat grey = uniformSky(240, 200, 100);
  fillBox(grey, {132, 97, 6, 6}, 200);
  engine.track.box = cv::Rect(115, 95, 10, 10);
  const ContrastScratch& sc = engine.scratch.contrast;
  const ForegroundScratch& fg = engine.scratch.foreground;
  ASSERT_TRUE(contrast(grey, engine.track.box, 50, 1, false, false).has_value());
  const uchar* buffers[] = {sc.diff.data, sc.blurred.data, sc.mask.data, sc.contourFill.data,
                            fg.diff.data, fg.mask.data,    fg.ring.data};
  fillBox(grey, {132, 97, 6, 6}, 100);
  fillBox(grey, {130, 99, 6, 6}, 200);  // the target moved a little
  ASSERT_TRUE(contrast(grey, engine.track.box, 50, 1, false, false).has_value());
  const uchar* again[] = {sc.diff.data, sc.blurred.data, sc.mask.data, sc.contourFill.data,
                          fg.diff.data, fg.mask.data,    fg.ring.data};
  for (std::size_t i = 0; i < std::size(buffers); ++i) EXPECT_EQ(again[i], buffers[i]) << i;
}

TEST_F(Contrast, AbsurdTargetSizesAreRefusedWithoutHarm) {
  cv::Mat grey = uniformSky(160, 120, 100);
  fillBox(grey, {70, 50, 6, 6}, 200);
  engine.track.box = cv::Rect(0, 0, INT_MAX, INT_MAX);
  EXPECT_FALSE(contrast(grey, {60, 40, 20, 20}, 20, 1, false, false).has_value());
  engine.track.box = cv::Rect(70, 50, 8, 8);
  engine.context.sizeHint = cv::Size2f(1e30f, 1e30f);
  EXPECT_FALSE(contrast(grey, {60, 40, 20, 20}, 20, 1, false, true).has_value());
  engine.lock.polarity = 1;
  EXPECT_FALSE(measureBoundary(measureInputOf(engine), grey, grey, {0, 0, 160, 120},
                               {INT_MAX, INT_MAX}, 40.0, 1.0 / 30, {73.0f, 53.0f}, SpeedGate::off)
                   .has_value());
}

// ---- boundary ----

class Boundary : public ::testing::Test {
 protected:
  std::optional<Measurement> boundary(const cv::Mat& grey, const cv::Rect& window, cv::Size size,
                                      cv::Point2f expected, bool gate = false) {
    return measureBoundary(measureInputOf(engine), grey, grey, window, size, 40.0, 1.0 / 30,
                           expected, gate ? SpeedGate::on : SpeedGate::off);
  }
  EngineState engine{EngineConfig{}};
};

TEST_F(Boundary, ClosingKernelGrowsEvery30PixelsAndIsCached) {
  struct Case {
    int k;
    int side;
  };
  for (const Case c : {Case{1, 3}, Case{29, 3}, Case{30, 5}, Case{59, 5}, Case{60, 7}}) {
    EXPECT_EQ(boundaryClosingSize(c.k), c.side) << c.k;
  }
  const cv::Mat grey = uniformSky(200, 200, 100);
  const cv::Rect window(0, 0, 200, 200);
  ContrastScratch& sc = engine.scratch.contrast;
  boundary(grey, window, {29, 20}, {100.0f, 100.0f});
  EXPECT_EQ(sc.boundaryKernelSize, 3);
  EXPECT_EQ(sc.boundaryKernel.size(), cv::Size(3, 3));
  boundary(grey, window, {20, 60}, {100.0f, 100.0f});
  EXPECT_EQ(sc.boundaryKernelSize, 7);
  EXPECT_EQ(sc.boundaryKernel.size(), cv::Size(7, 7));
  const uchar* kernel = sc.boundaryKernel.data;
  boundary(grey, window, {60, 45}, {100.0f, 100.0f});
  EXPECT_EQ(sc.boundaryKernel.data, kernel);  // same size: not rebuilt
}

TEST_F(Boundary, FindsALargeTargetWithABoxThatHugsIt) {
  cv::Mat grey = gradientSky(400, 300, 150, 170);
  addNoise(grey, 2.0, 7);
  drawBlob(grey, {200.0f, 150.0f}, {120.0f, 80.0f}, 60);
  cv::Mat mask;
  cv::compare(grey, 100, mask, cv::CMP_LT);
  cv::Mat points;
  cv::findNonZero(mask, points);
  const cv::Rect target = cv::boundingRect(points);
  const cv::Rect window(target.x - 40, target.y - 40, target.width + 80, target.height + 80);
  engine.lock.polarity = -1;

  const std::optional<Measurement> m = boundary(grey, window, {120, 80}, {200.0f, 150.0f});
  ASSERT_TRUE(m.has_value());
  EXPECT_STREQ(reasonWord(m->method), "boundary");
  // The blob's box padded by lround(121 * 0.08) = 10 on every side.
  const cv::Rect hug(target.x - 10, target.y - 10, target.width + 20, target.height + 20);
  EXPECT_NEAR(m->box.x, hug.x, 2);
  EXPECT_NEAR(m->box.y, hug.y, 2);
  EXPECT_NEAR(m->box.br().x, hug.br().x, 2);
  EXPECT_NEAR(m->box.br().y, hug.br().y, 2);
  EXPECT_NEAR(m->center.x, 200.0f, 1.5f);
  EXPECT_NEAR(m->center.y, 150.0f, 1.5f);
  EXPECT_EQ(m->appearance, 1.0);
  EXPECT_GT(m->confidence, 0.5);
  EXPECT_FALSE(m->touchesWindowEdge);

  // The speed gate measures from the track centre.
  engine.track.center = cv::Point2f(200.0f, 150.0f);
  EXPECT_TRUE(boundary(grey, window, {120, 80}, {200.0f, 150.0f}, true).has_value());
  engine.track.center = cv::Point2f(20.0f, 20.0f);
  EXPECT_FALSE(boundary(grey, window, {120, 80}, {200.0f, 150.0f}, true).has_value());
}

TEST_F(Boundary, OnePixelTargetAdmitsOnlyBlobsOfArea4To5) {
  engine.lock.polarity = 1;
  struct Case {
    cv::Size blob;
    bool found;
  };
  for (const Case c : {Case{{2, 2}, false}, Case{{3, 3}, true}, Case{{3, 4}, false}}) {
    cv::Mat grey = uniformSky(100, 100, 100);
    fillBox(grey, cv::Rect(cv::Point(49, 49), c.blob), 200);
    const std::optional<Measurement> m = boundary(grey, {30, 30, 40, 40}, {1, 1}, {50.0f, 50.0f});
    EXPECT_EQ(m.has_value(), c.found) << c.blob;
    if (m) {
      EXPECT_EQ(m->box, cv::Rect(45, 45, 11, 11));  // padded by the floor of 4
    }
  }
}

TEST_F(Boundary, ClipsAWindowReachingOutOfTheFrame) {
  cv::Mat grey = uniformSky(100, 100, 100);
  fillBox(grey, {2, 2, 12, 12}, 200);
  engine.lock.polarity = 1;
  const std::optional<Measurement> m = boundary(grey, {-30, -30, 80, 80}, {12, 12}, {8.0f, 8.0f});
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->box, cv::Rect(0, 0, 18, 18));
  EXPECT_FALSE(boundary(grey, {100, 0, 10, 10}, {12, 12}, {8.0f, 8.0f}).has_value());
  EXPECT_FALSE(boundary(grey, {10, 10, 0, 10}, {12, 12}, {8.0f, 8.0f}).has_value());
}

// Faint and thin targets: what a real sky shows of a distant bird or aircraft.
class ContrastOnFaintTargets : public Contrast {
 protected:
  // A track centred on (100, 100) with a box of the given size, at rest.
  void trackAt(cv::Size size) {
    engine.track.box =
        cv::Rect(100 - size.width / 2, 100 - size.height / 2, size.width, size.height);
    engine.track.center = cv::Point2f(100.0f, 100.0f);
  }
};

TEST_F(ContrastOnFaintTargets, FindsABlobOnePixelThin) {
  // A distant aircraft seen edge-on is a bright line one pixel high: its contour polygon has no
  // area, and yet it is the target.
  struct Case {
    cv::Size line;
  };
  for (const Case c : {Case{{5, 1}}, Case{{1, 4}}, Case{{3, 1}}}) {
    trackAt({19, 14});
    cv::Mat grey = uniformSky(200, 200, 20);
    fillBox(grey, cv::Rect(cv::Point(100, 100), c.line), 220);
    const std::optional<Measurement> m = contrast(grey, engine.track.box, 60, 1, true, false);
    ASSERT_TRUE(m.has_value()) << c.line;
    EXPECT_NEAR(m->center.x, 100.0f + 0.5f * (c.line.width - 1), 1.0f) << c.line;
    EXPECT_NEAR(m->center.y, 100.0f + 0.5f * (c.line.height - 1), 1.0f) << c.line;
  }
}

TEST_F(ContrastOnFaintTargets, ATwoByTwoBlobMeetsTheSizeFloor) {
  // For a 25 x 29 box the smallest blob is 2 pixels; a 2 x 2 dark speck has four, though the
  // polygon through its pixel centres encloses only one square pixel.
  trackAt({25, 29});
  cv::Mat grey = uniformSky(200, 200, 150);
  fillBox(grey, {100, 100, 2, 2}, 90);
  const std::optional<Measurement> m = contrast(grey, engine.track.box, 60, -1, true, false);
  ASSERT_TRUE(m.has_value());
  EXPECT_NEAR(m->center.x, 100.5f, 1.0f);
  EXPECT_NEAR(m->center.y, 100.5f, 1.0f);
}

TEST_F(ContrastOnFaintTargets, AStrongerEdgeElsewhereInTheWindowDoesNotHideTheTarget) {
  // The horizon 40 px below a faint dark bird is three times as dark as the bird: a threshold at
  // half the window's strongest contrast would leave only the horizon.
  trackAt({12, 12});
  cv::Mat grey = uniformSky(200, 200, 160);
  fillBox(grey, {98, 98, 5, 5}, 120);
  fillBox(grey, {60, 140, 80, 6}, 40);
  const std::optional<Measurement> m = contrast(grey, engine.track.box, 60, -1, true, false);
  ASSERT_TRUE(m.has_value());
  EXPECT_NEAR(m->center.x, 100.0f, 1.5f);
  EXPECT_NEAR(m->center.y, 100.0f, 1.5f);
}

TEST_F(ContrastOnFaintTargets, TheBoxStaysOnTheBlobItWasCutFor) {
  // A faint dark speck with the dark tree line just inside the lower edge of its box: refining
  // the speck's box must not hand the track to the trees, which outshine the speck there.
  trackAt({25, 29});
  engine.lock.polarity = -1;
  cv::Mat grey = uniformSky(200, 200, 160);
  fillBox(grey, {99, 99, 3, 3}, 110);
  fillBox(grey, {40, 113, 120, 40}, 60);
  const std::optional<Measurement> m = contrast(grey, engine.track.box, 60, -1, true, false);
  ASSERT_TRUE(m.has_value());
  EXPECT_NEAR(m->center.y, 100.0f, 2.0f);
}

}  // namespace
}  // namespace orvane
