#include "measure/template_search.hpp"

#include "engine/engine_state.hpp"
#include "engine/measure_input_of.hpp"
#include "geometry/geometry.hpp"
#include "measure/foreground.hpp"
#include "orvane/engine_config.hpp"
#include "support/locked_engine.hpp"
#include "support/synthetic.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <string>

namespace orvane {
namespace {

using testing::drawBlob;
using testing::lockOnBox;
using testing::uniformSky;

constexpr double kDt = 1.0 / 30.0;  // gate radius 46.7 px with the default maximum speed

double responseAt(const cv::Mat& grey, const cv::Rect& window, const cv::Mat& templ,
                  cv::Point cell) {
  cv::Mat r;
  cv::matchTemplate(grey(window), templ, r, cv::TM_CCOEFF_NORMED);
  return r.at<float>(cell);
}

// Best response within `radius` cells of `cell`.
double localPeak(const cv::Mat& grey, const cv::Rect& window, const cv::Mat& templ, cv::Point cell,
                 int radius) {
  cv::Mat r;
  cv::matchTemplate(grey(window), templ, r, cv::TM_CCOEFF_NORMED);
  const cv::Rect around =
      cv::Rect(cell.x - radius, cell.y - radius, 2 * radius + 1, 2 * radius + 1) &
      cv::Rect(0, 0, r.cols, r.rows);
  double best = 0.0;
  cv::minMaxLoc(r(around), nullptr, &best);
  return best;
}

void switchPeakStatsOff(EngineState& engine) {
  engine.config.minTemplatePsr = 0.0;
  engine.config.maxTemplatePeakRatio = 1.0;
}

// A dark bird on a slightly noisy sky, locked with a 24 x 20 box.
struct SmallTargetScene {
  cv::Mat grey = uniformSky(320, 240, 170);
  cv::Rect box{88, 70, 24, 20};
  cv::Point2f blob{100.0f, 80.0f};
  SmallTargetScene() {
    testing::addNoise(grey, 1.5, 7);
    drawBlob(grey, blob, {12.0f, 10.0f}, 60);
  }
};

TEST(TemplateSearchWindow, ExactFitGivesOneCellAndOneShortIsTooSmall) {
  SmallTargetScene scene;
  EngineState engine(makeEngineConfig("default"));
  lockOnBox(engine, scene.grey, scene.box);

  // Margin 0: the window is the predicted box itself, one response cell, too few side lobes.
  const TemplateSearchResult fit =
      searchTemplate(measureInputOf(engine), scene.grey, scene.grey, scene.box, 0, kDt);
  ASSERT_TRUE(fit.measurement.has_value()) << fit.failReason;
  EXPECT_EQ(engine.scratch.templ.response.size(), cv::Size(1, 1));
  EXPECT_NEAR(fit.templateScore, 1.0, 1e-5);
  EXPECT_STREQ(reasonWord(fit.measurement->method), "template");
  EXPECT_FALSE(fit.measurement->peakStatsValid);
  EXPECT_NEAR(fit.measurement->center.x, scene.blob.x, 1.0);
  EXPECT_NEAR(fit.measurement->center.y, scene.blob.y, 1.0);
  EXPECT_STREQ(fit.failReason, "lost-low-template");  // untouched on success
  // The foreground measurement snaps the template box onto the bird.
  EXPECT_LT(fit.measurement->box.width, scene.box.width);
  EXPECT_LT(fit.measurement->box.height, scene.box.height);

  // Boxes that the frame edge cuts by one column or one row.
  engine.track.targetScore = 0.37;
  const cv::Rect shortBoxes[] = {
      {-1, 70, 24, 20}, {88, -1, 24, 20}, {297, 70, 24, 20}, {88, 221, 24, 20}};
  for (const cv::Rect& predicted : shortBoxes) {
    const TemplateSearchResult r =
        searchTemplate(measureInputOf(engine), scene.grey, scene.grey, predicted, 0, kDt);
    EXPECT_FALSE(r.measurement.has_value()) << predicted;
    EXPECT_STREQ(r.failReason, "lost-search-small") << predicted;
    EXPECT_EQ(r.templateScore, 0.37) << predicted;
  }

  // Without a template there is nothing to fit into any window.
  engine.models.templ.release();
  const TemplateSearchResult none =
      searchTemplate(measureInputOf(engine), scene.grey, scene.grey, scene.box, 40, kDt);
  EXPECT_STREQ(none.failReason, "lost-search-small");
  EXPECT_EQ(none.templateScore, 0.37);
}

TEST(TemplateSearchWindow, NothingLikeTheTemplateIsLowTemplate) {
  SmallTargetScene scene;
  EngineState engine(makeEngineConfig("default"));
  lockOnBox(engine, scene.grey, scene.box);
  const cv::Mat empty = uniformSky(320, 240, 170);
  const TemplateSearchResult r =
      searchTemplate(measureInputOf(engine), empty, empty, scene.box, 40, kDt);
  EXPECT_FALSE(r.measurement.has_value());
  EXPECT_STREQ(r.failReason, "lost-low-template");
  EXPECT_LT(r.templateScore, engine.config.minTemplateScore);
}

TEST(TemplateSearchWindow, ScoreExactlyAtTheMinimumPasses) {
  SmallTargetScene scene;
  EngineState engine(makeEngineConfig("default"));
  switchPeakStatsOff(engine);
  lockOnBox(engine, scene.grey, scene.box);
  // The target in the next frame looks a little different, so its best score is below 1.
  cv::Mat next = uniformSky(320, 240, 170);
  testing::addNoise(next, 1.5, 8);
  drawBlob(next, {103.0f, 81.0f}, {13.0f, 9.0f}, 70);
  const cv::Rect predicted(91, 71, 24, 20);

  const double score =
      searchTemplate(measureInputOf(engine), next, next, predicted, 30, kDt).templateScore;
  ASSERT_GT(score, 0.3);
  ASSERT_LT(score, 0.999);

  engine.config.minTemplateScore = score;
  const TemplateSearchResult at =
      searchTemplate(measureInputOf(engine), next, next, predicted, 30, kDt);
  EXPECT_TRUE(at.measurement.has_value()) << at.failReason;
  EXPECT_EQ(at.templateScore, score);

  engine.config.minTemplateScore = std::nextafter(score, 2.0);
  const TemplateSearchResult above =
      searchTemplate(measureInputOf(engine), next, next, predicted, 30, kDt);
  EXPECT_FALSE(above.measurement.has_value());
  EXPECT_STREQ(above.failReason, "lost-low-template");
  EXPECT_EQ(above.templateScore, score);
}

TEST(TemplateSearchWindow, LargeTargetIsSnappedByItsBoundaryAndScoredByIt) {
  cv::Mat first = uniformSky(320, 240, 170);
  testing::addNoise(first, 1.5, 41);
  drawBlob(first, {120.0f, 110.0f}, {50.0f, 44.0f}, 60);
  const cv::Rect box(80, 70, 80, 80);  // area 6400: a large target
  EngineState engine(makeEngineConfig("default"));
  switchPeakStatsOff(engine);
  lockOnBox(engine, first, box);
  ASSERT_TRUE(engine.lock.largeTarget);

  cv::Mat next = uniformSky(320, 240, 170);
  testing::addNoise(next, 1.5, 42);
  drawBlob(next, {124.0f, 112.0f}, {50.0f, 44.0f}, 60);
  const TemplateSearchResult r = searchTemplate(measureInputOf(engine), next, next, box, 30, kDt);
  ASSERT_TRUE(r.measurement.has_value()) << r.failReason;
  const Measurement& m = *r.measurement;
  EXPECT_NEAR(m.center.x, 124.0f, 1.5);
  EXPECT_NEAR(m.center.y, 112.0f, 1.5);
  EXPECT_LT(m.box.width, 70);  // hugs the 50 x 44 body rather than the 80 x 80 template
  EXPECT_LT(m.box.height, 64);
  // The boundary's appearance of its own box replaces the raw correlation value.
  EXPECT_NE(m.appearance, r.templateScore);
  EXPECT_DOUBLE_EQ(m.appearance, appearanceScore(measureInputOf(engine), next, next, m.box));
  EXPECT_DOUBLE_EQ(m.cost, 1.0 - m.appearance);
}

// A round target of the given template side centred in its box (x, y, side, side).
struct PassCase {
  int x;
  int y;
  int side;
  int margin;
  cv::Size window;
  bool coarse;
};

TEST(TemplateSearchPass, WindowAndTemplateSizesChooseThePass) {
  const PassCase cases[] = {
      {32, 32, 64, 32, {128, 128}, true},  {31, 32, 64, 32, {127, 128}, false},
      {32, 31, 64, 32, {128, 127}, false}, {32, 32, 63, 33, {128, 128}, false},
      {60, 50, 64, 40, {144, 144}, true},
  };
  for (const PassCase& c : cases) {
    cv::Mat grey = uniformSky(320, 320, 170);
    testing::addNoise(grey, 1.5, 11);
    const cv::Point2f blob(c.x + 0.5f * c.side, c.y + 0.5f * c.side);
    drawBlob(grey, blob, {30.0f, 26.0f}, 60);
    const cv::Rect box(c.x, c.y, c.side, c.side);
    EngineState engine(makeEngineConfig("default"));
    lockOnBox(engine, grey, box);
    engine.scratch.templ.coarseResponse.release();

    const TemplateSearchResult r =
        searchTemplate(measureInputOf(engine), grey, grey, box, c.margin, kDt);
    const std::string label = "box " + std::to_string(c.x) + "," + std::to_string(c.y) + " side " +
                              std::to_string(c.side);
    ASSERT_TRUE(r.measurement.has_value()) << label << ": " << r.failReason;
    EXPECT_NEAR(r.measurement->center.x, blob.x, 1.5) << label;
    EXPECT_NEAR(r.measurement->center.y, blob.y, 1.5) << label;
    EXPECT_NEAR(r.templateScore, 1.0, 1e-5) << label;

    const cv::Mat& response = engine.scratch.templ.response;
    EXPECT_EQ(response.size(), c.window - cv::Size(c.side - 1, c.side - 1)) << label;
    EXPECT_EQ(!engine.scratch.templ.coarseResponse.empty(), c.coarse) << label;
    // The coarse pass computes at most 9 x 9 cells at full resolution; the rest hold -1.
    const int computed = cv::countNonZero(response != -1.0f);
    if (c.coarse) {
      EXPECT_LE(computed, 81) << label;
    } else {
      EXPECT_EQ(computed, static_cast<int>(response.total())) << label;
    }
  }
}

TEST(TemplateSearchPass, CoarsePeakBeyondTheLastCellFallsBackToTheWholeWindow) {
  cv::Mat grey = uniformSky(320, 320, 170);
  testing::addNoise(grey, 1.5, 12);
  drawBlob(grey, {92.0f, 92.0f}, {30.0f, 26.0f}, 60);
  const cv::Rect box(60, 60, 64, 64);
  EngineState engine(makeEngineConfig("default"));
  switchPeakStatsOff(engine);
  lockOnBox(engine, grey, box);
  // A half template smaller than the halved template matches further right and down than any
  // full-resolution cell, so no band is left round the doubled peak.
  engine.models.halfTemplate = engine.models.halfTemplate(cv::Rect(12, 12, 20, 20)).clone();

  const cv::Rect predicted(32, 32, 64, 64);  // window (0, 0, 128, 128)
  const TemplateSearchResult r =
      searchTemplate(measureInputOf(engine), grey, grey, predicted, 32, kDt);
  cv::Point coarsePeak;
  cv::minMaxLoc(engine.scratch.templ.coarseResponse, nullptr, nullptr, nullptr, &coarsePeak);
  ASSERT_GT(2 * coarsePeak.x - 4, 128 - 64);

  cv::Mat whole;
  cv::matchTemplate(grey(cv::Rect(0, 0, 128, 128)), engine.models.templ, whole,
                    cv::TM_CCOEFF_NORMED);
  EXPECT_EQ(cv::norm(engine.scratch.templ.response, whole, cv::NORM_INF), 0.0);
  ASSERT_TRUE(r.measurement.has_value()) << r.failReason;
  EXPECT_NEAR(r.templateScore, 1.0, 1e-5);
  EXPECT_NEAR(r.measurement->center.x, 92.0f, 1.5);
  EXPECT_NEAR(r.measurement->center.y, 92.0f, 1.5);
}

// The template comes from a bird at (230, 120); look-alikes of other shapes sit inside the gate.
// The window round the prediction at (150, 120) reaches the source.
constexpr int kGateMargin = 100;

struct GateScene {
  cv::Mat grey = uniformSky(320, 240, 170);
  cv::Rect templateBox{218, 108, 24, 24};
  cv::Point2f source{230.0f, 120.0f};
  GateScene() {
    testing::addNoise(grey, 1.0, 21);
    drawBlob(grey, source, {12.0f, 12.0f}, 60);
  }
  // Response cell at which the template centre lies on `p`, inside `window`.
  static cv::Point cellOf(cv::Point2f p, const cv::Rect& window) {
    return {static_cast<int>(p.x) - 12 - window.x, static_cast<int>(p.y) - 12 - window.y};
  }
};

TEST(TemplateSearchGate, BestCellOutOfReachHandsOverToALowerPeakInsideTheGate) {
  GateScene scene;
  const cv::Point2f nearby(150.0f, 120.0f);
  drawBlob(scene.grey, nearby, {12.0f, 11.0f}, 62);

  EngineState engine(makeEngineConfig("default"));
  lockOnBox(engine, scene.grey, scene.templateBox);
  engine.track.center = nearby;  // the track sits on the look-alike; the source is 80 px away
  const double dt = 0.0;         // gate radius 12 px
  const cv::Rect predicted(138, 108, 24, 24);
  const cv::Rect window = growAndClip(predicted, kGateMargin, 320, 240);

  const double best =
      responseAt(scene.grey, window, engine.models.templ, GateScene::cellOf(scene.source, window));
  const double lower =
      localPeak(scene.grey, window, engine.models.templ, GateScene::cellOf(nearby, window), 2);
  ASSERT_NEAR(best, 1.0, 1e-5);
  ASSERT_GE(lower, 0.88);
  ASSERT_LT(lower, best);

  const TemplateSearchResult r =
      searchTemplate(measureInputOf(engine), scene.grey, scene.grey, predicted, kGateMargin, dt);
  ASSERT_TRUE(r.measurement.has_value()) << r.failReason;
  EXPECT_NEAR(r.templateScore, best, 1e-9);
  EXPECT_NEAR(r.measurement->center.x, nearby.x, 1.5);
  EXPECT_NEAR(r.measurement->center.y, nearby.y, 1.5);
  EXPECT_NEAR(r.measurement->appearance, lower, 0.05);
  // The direct pass checks the peak of the chosen cell too.
  EXPECT_TRUE(r.measurement->peakStatsValid);

  // Nothing within 0.12 of the best inside the gate: the scan comes back empty.
  GateScene bare;
  EngineState alone(makeEngineConfig("default"));
  lockOnBox(alone, bare.grey, bare.templateBox);
  alone.track.center = nearby;
  const TemplateSearchResult none =
      searchTemplate(measureInputOf(alone), bare.grey, bare.grey, predicted, kGateMargin, dt);
  EXPECT_FALSE(none.measurement.has_value());
  EXPECT_STREQ(none.failReason, "lost-speed-gate");
  EXPECT_NEAR(none.templateScore, 1.0, 1e-5);
}

TEST(TemplateSearchGate, DistancePenaltyPrefersTheCandidateNearThePrediction) {
  GateScene scene;
  const cv::Point2f farInGate(150.0f, 96.0f);  // 24 px above the prediction
  const cv::Point2f nearPrediction(150.0f, 121.0f);
  drawBlob(scene.grey, farInGate, {12.0f, 11.5f}, 61);
  drawBlob(scene.grey, nearPrediction, {12.0f, 10.5f}, 64);

  EngineState engine(makeEngineConfig("default"));
  switchPeakStatsOff(engine);
  lockOnBox(engine, scene.grey, scene.templateBox);
  engine.track.center = {150.0f, 120.0f};
  const double dt = 0.02;  // gate radius 28 px
  const cv::Rect predicted(138, 108, 24, 24);
  const cv::Rect window = growAndClip(predicted, kGateMargin, 320, 240);

  const double best =
      responseAt(scene.grey, window, engine.models.templ, GateScene::cellOf(scene.source, window));
  const double farScore =
      localPeak(scene.grey, window, engine.models.templ, GateScene::cellOf(farInGate, window), 2);
  const double nearScore = localPeak(scene.grey, window, engine.models.templ,
                                     GateScene::cellOf(nearPrediction, window), 2);
  // Without the penalty the farther look-alike would win; 0.3 * 24 / 28 takes more off it.
  ASSERT_GT(farScore, nearScore);
  ASSERT_GE(nearScore, std::max(best - 0.12, 0.78));
  ASSERT_LT(farScore - nearScore, 0.3 * (24.0 - 1.0) / 28.0 - 0.3 * 2.0 / 28.0);

  const TemplateSearchResult r =
      searchTemplate(measureInputOf(engine), scene.grey, scene.grey, predicted, kGateMargin, dt);
  ASSERT_TRUE(r.measurement.has_value()) << r.failReason;
  EXPECT_NEAR(r.measurement->center.x, nearPrediction.x, 1.5);
  EXPECT_NEAR(r.measurement->center.y, nearPrediction.y, 1.5);
}

// Two identical birds 20 px apart, both within reach.
struct TwinCase {
  double minPsr;
  double maxRatio;
  const char* reason;  // nullptr: found
};

TEST(TemplateSearchPeak, TwinTargetsAreRefusedAsTheirPeakStatisticsDecide) {
  cv::Mat grey = uniformSky(320, 240, 170);
  drawBlob(grey, {100.0f, 100.0f}, {10.0f, 10.0f}, 60);
  drawBlob(grey, {120.0f, 100.0f}, {10.0f, 10.0f}, 60);
  const cv::Rect box(90, 90, 20, 20);
  const cv::Rect predicted = box;

  EngineState probe(makeEngineConfig("default"));
  lockOnBox(probe, grey, box);
  const TemplateSearchResult defaults =
      searchTemplate(measureInputOf(probe), grey, grey, predicted, 40, kDt);
  ASSERT_FALSE(defaults.measurement.has_value());
  // The default thresholds decide by the numbers of this very response.
  const cv::Rect window(50, 50, 100, 100);
  const MeasureInput in = measureInputOf(probe);
  const TemplatePeakContext ctx{in, probe.scratch.templ.response, 1, window.tl(), kDt};
  cv::Point peak;
  cv::minMaxLoc(probe.scratch.templ.response, nullptr, nullptr, nullptr, &peak);
  const PeakStats stats = templatePeakStats(ctx, peak);
  ASSERT_TRUE(stats.valid);
  EXPECT_GT(stats.ratio, 0.95);
  EXPECT_STREQ(defaults.failReason,
               stats.psr < 2.5 ? "lost-low-template-psr" : "lost-ambiguous-template");

  const TwinCase cases[] = {
      {1e6, 0.95, "lost-low-template-psr"},  // psr is checked first
      {0.001, 0.95, "lost-ambiguous-template"},
      {0.0, 0.99, "lost-ambiguous-template"},  // still computed while the ratio limit is < 1
      {0.0, 1.0, nullptr},                     // both limits off: no statistics at all
      {0.0, 1.5, nullptr},
  };
  for (const TwinCase& c : cases) {
    EngineState engine(makeEngineConfig("default"));
    engine.config.minTemplatePsr = c.minPsr;
    engine.config.maxTemplatePeakRatio = c.maxRatio;
    lockOnBox(engine, grey, box);
    const TemplateSearchResult r =
        searchTemplate(measureInputOf(engine), grey, grey, predicted, 40, kDt);
    if (c.reason == nullptr) {
      ASSERT_TRUE(r.measurement.has_value()) << c.minPsr << " " << c.maxRatio;
      EXPECT_FALSE(r.measurement->peakStatsValid);
      EXPECT_EQ(r.measurement->peakPsr, 0.0);
      EXPECT_EQ(r.measurement->peakRatio, 1.0);
    } else {
      EXPECT_FALSE(r.measurement.has_value()) << c.minPsr << " " << c.maxRatio;
      EXPECT_STREQ(r.failReason, c.reason) << c.minPsr << " " << c.maxRatio;
    }
  }
}

// Peak statistics on responses written by hand: a single row of cells, all well inside the gate.
class TemplatePeakStatsTest : public ::testing::Test {
 protected:
  TemplatePeakStatsTest() : engine(makeEngineConfig("default")) {
    engine.models.templ =
        cv::Mat(8, 8, CV_8UC1, cv::Scalar(0));  // exclusion half-width 2 at scale 1
    engine.track.center = {100.0f, 100.0f};
  }
  PeakStats stats(const cv::Mat& response, cv::Point peak, int scale = 1, double dt = 1.0) {
    // Cell (c, 0) stands for the point (60 + c * scale + 4, 100).
    const MeasureInput in = measureInputOf(engine);
    return templatePeakStats(TemplatePeakContext{in, response, scale, {60, 96}, dt}, peak);
  }
  static cv::Mat row(int n, float peak, float lobe) {
    cv::Mat r(1, n, CV_32FC1, cv::Scalar(lobe));
    r.at<float>(0, 0) = peak;
    return r;
  }
  EngineState engine;
};

TEST_F(TemplatePeakStatsTest, NeedsEightSideLobesOutsideTheExclusionSquare) {
  // Peak at cell 0 excludes cells 0..2: n - 3 side lobes.
  EXPECT_FALSE(stats(row(10, 0.9f, 0.2f), {0, 0}).valid);
  const PeakStats eight = stats(row(11, 0.9f, 0.2f), {0, 0});
  EXPECT_TRUE(eight.valid);
  // A flat side-lobe region has no spread: psr 1000 when the peak is above it, else 0.
  EXPECT_EQ(eight.psr, 1000.0);
  EXPECT_NEAR(eight.ratio, 0.2 / 0.9, 1e-7);
  const PeakStats level = stats(row(11, 0.2f, 0.2f), {0, 0});
  EXPECT_TRUE(level.valid);
  EXPECT_EQ(level.psr, 0.0);
  EXPECT_DOUBLE_EQ(level.ratio, 1.0);
}

TEST_F(TemplatePeakStatsTest, PsrAndRatioFromTheSideLobes) {
  cv::Mat r(1, 13, CV_32FC1, cv::Scalar(0.0f));
  r.at<float>(0, 0) = 0.9f;
  r.at<float>(0, 1) = 0.8f;  // inside the exclusion square: ignored
  for (int c = 3; c < 13; c += 2) r.at<float>(0, c) = 0.25f;
  for (int c = 4; c < 13; c += 2) r.at<float>(0, c) = -0.25f;
  r.at<float>(0, 12) = std::nanf("");  // not finite: ignored
  // Side lobes: five of 0.25, four of -0.25.
  const double mean = 0.25 / 9.0;
  const double sd = std::sqrt(0.0625 - mean * mean);
  const PeakStats s = stats(r, {0, 0});
  ASSERT_TRUE(s.valid);
  EXPECT_NEAR(s.psr, (0.9 - mean) / sd, 1e-6);
  EXPECT_NEAR(s.ratio, 0.25 / 0.9, 1e-7);
}

TEST_F(TemplatePeakStatsTest, ExclusionWidthFollowsTemplateAndScale) {
  struct Case {
    int side;
    int scale;
    int exclusion;
  };
  // lround(side / (4 scale)) clamped to [2, 8].
  const Case cases[] = {{8, 1, 2}, {20, 1, 5}, {20, 2, 3}, {40, 1, 8}, {64, 2, 8}, {6, 2, 2}};
  for (const Case& c : cases) {
    engine.models.templ = cv::Mat(c.side, c.side, CV_8UC1, cv::Scalar(0));
    const int n = c.exclusion + 1 + 8;  // exactly eight side lobes
    EXPECT_TRUE(stats(row(n, 0.9f, 0.1f), {0, 0}, c.scale).valid) << c.side << "/" << c.scale;
    EXPECT_FALSE(stats(row(n - 1, 0.9f, 0.1f), {0, 0}, c.scale).valid) << c.side << "/" << c.scale;
  }
}

TEST_F(TemplatePeakStatsTest, OnlyCellsInsideTheGateCount) {
  // Gate radius 12 px at dt 0: cells 24..48 stand for x = 64 + c within 12 px of 100.
  cv::Mat r(1, 80, CV_32FC1, cv::Scalar(0.1f));
  r.at<float>(0, 36) = 0.9f;
  r.at<float>(0, 70) = 0.99f;  // a higher cell beyond reach is no side lobe
  const PeakStats s = stats(r, {36, 0}, 1, 0.0);
  ASSERT_TRUE(s.valid);
  EXPECT_NEAR(s.ratio, 0.1 / 0.9, 1e-7);
  // A peak beyond reach, a non-positive peak, an off-response cell: no statistics.
  EXPECT_FALSE(stats(r, {70, 0}, 1, 0.0).valid);
  r.at<float>(0, 36) = 0.0f;
  EXPECT_FALSE(stats(r, {36, 0}, 1, 0.0).valid);
  EXPECT_FALSE(stats(r, {80, 0}, 1, 0.0).valid);
  EXPECT_FALSE(stats(cv::Mat(1, 20, CV_64FC1, cv::Scalar(0.1)), {0, 0}).valid);
}

TEST_F(TemplatePeakStatsTest, SwitchedOffOnlyWhenBothLimitsAreOff) {
  const cv::Mat r = row(20, 0.9f, 0.1f);
  struct Case {
    double minPsr;
    double maxRatio;
    bool valid;
  };
  const Case cases[] = {{0.0, 1.0, false}, {-1.0, 2.0, false}, {0.0, 0.95, true}, {2.5, 1.0, true}};
  for (const Case& c : cases) {
    engine.config.minTemplatePsr = c.minPsr;
    engine.config.maxTemplatePeakRatio = c.maxRatio;
    EXPECT_EQ(stats(r, {0, 0}).valid, c.valid) << c.minPsr << " " << c.maxRatio;
  }
}

}  // namespace
}  // namespace orvane
