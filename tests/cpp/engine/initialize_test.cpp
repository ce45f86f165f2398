#include "orvane/template_tracker.hpp"

#include "support/synthetic.hpp"
#include "support/track_fixture.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <stdexcept>
#include <string>

namespace orvane {
namespace {

using testing::drawBlob;
using testing::drawSquare;
using testing::toBgr;
using testing::uniformSky;

bool sameImage(const cv::Mat& a, const cv::Mat& b) {
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

// What a refused initialize must leave exactly as it was.
struct Fingerprint {
  explicit Fingerprint(const TemplateTracker& e)
      : box(e.box),
        initialSize(e.initialSize),
        center(e.center),
        velocity(e.velocity),
        reportedCenter(e.reportedCenter),
        polarity(e.polarity),
        largeTarget(e.largeTarget),
        hits(e.hits),
        misses(e.misses),
        revision(e.revision),
        reason(e.reason),
        templData(e.templ.data),
        templ(e.templ.clone()),
        colorData(e.colorTemplate.data),
        planes(e.colorTemplatePlanes.size()),
        previousData(e.previousGray.data),
        levels(e.correlator.levels.size()),
        firstLevel(e.correlator.levels.empty() ? nullptr : e.correlator.levels[0].get()),
        searchSize(e.correlator.searchSize) {}

  void expectSame(const TemplateTracker& e) const {
    EXPECT_EQ(e.box, box);
    EXPECT_EQ(e.initialSize, initialSize);
    EXPECT_EQ(e.center, center);
    EXPECT_EQ(e.velocity, velocity);
    EXPECT_EQ(e.reportedCenter, reportedCenter);
    EXPECT_EQ(e.polarity, polarity);
    EXPECT_EQ(e.largeTarget, largeTarget);
    EXPECT_EQ(e.hits, hits);
    EXPECT_EQ(e.misses, misses);
    EXPECT_EQ(e.revision, revision);
    EXPECT_EQ(e.reason, reason);
    EXPECT_EQ(e.templ.data, templData);
    EXPECT_TRUE(sameImage(e.templ, templ));
    EXPECT_EQ(e.colorTemplate.data, colorData);
    EXPECT_EQ(e.colorTemplatePlanes.size(), planes);
    EXPECT_EQ(e.previousGray.data, previousData);
    EXPECT_EQ(e.correlator.levels.size(), levels);
    EXPECT_EQ(e.correlator.levels.empty() ? nullptr : e.correlator.levels[0].get(), firstLevel);
    EXPECT_EQ(e.correlator.searchSize, searchSize);
  }

  cv::Rect box;
  cv::Size initialSize;
  cv::Point2f center, velocity, reportedCenter;
  int polarity;
  bool largeTarget;
  int hits, misses;
  std::uint64_t revision;
  std::string reason;
  const uchar* templData;
  cv::Mat templ;
  const uchar* colorData;
  std::size_t planes;
  const uchar* previousData;
  std::size_t levels;
  const CorrelationLevel* firstLevel;
  int searchSize;
};

TEST(Initialize, ClipsTheBoxAndStartsTheTrack) {
  const cv::Mat grey = uniformSky(640, 480, 120);
  TemplateTracker e(makeEngineConfig("fast-sky"));
  e.initialize(grey, grey, cv::Rect(-10, -10, 30, 30));

  // An empty sky gives the refinement nothing, so the clipped box is the track box.
  EXPECT_EQ(e.box, cv::Rect(0, 0, 20, 20));
  EXPECT_EQ(e.initialSize, cv::Size(20, 20));
  EXPECT_EQ(e.center, cv::Point2f(10.0f, 10.0f));
  EXPECT_EQ(e.reportedCenter, e.center);
  EXPECT_EQ(e.reportedTopLeft, cv::Point2f(0.0f, 0.0f));
  EXPECT_EQ(e.reportedSize, cv::Size2f(20.0f, 20.0f));
  EXPECT_TRUE(e.initialized);
  EXPECT_EQ(e.reason, "init");
  EXPECT_EQ(e.hits, 1);
  EXPECT_EQ(e.revision, 1u);
  EXPECT_EQ(e.polarity, 0);

  EXPECT_EQ(e.templ.size(), cv::Size(20, 20));
  EXPECT_EQ(e.halfTemplate.size(), cv::Size(10, 10));
  EXPECT_TRUE(sameImage(e.anchorTemplate, e.templ));
  EXPECT_NE(e.anchorTemplate.data, e.templ.data);  // a copy, not a view: it must never learn
  EXPECT_TRUE(sameImage(e.previousGray, grey));
  EXPECT_NE(e.previousGray.data, grey.data);
}

TEST(Initialize, ResetsEveryTrackFieldAndBumpsTheRevision) {
  cv::Mat grey = uniformSky(320, 240, 60);
  drawBlob(grey, {100.0f, 100.0f}, {10.0f, 10.0f}, 200);
  TemplateTracker e(makeEngineConfig("fast-sky"));
  e.initialize(grey, grey, cv::Rect(90, 90, 20, 20));

  e.velocity = {50.0f, -20.0f};
  e.lastStep = {2.0f, 1.0f};
  e.hits = 7;
  e.misses = 3;
  e.reacquireStreak = 1;
  e.assistCountdown = 2;
  e.targetScore = 0.2;
  e.candidateScore = 0.4;
  e.confidence = 0.3;
  e.reason = "lost-low-template";
  e.pendingUpdate.active = true;
  e.pendingUpdate.reason = "template";
  e.sizeHint = cv::Size2f(9.0f, 9.0f);
  e.multiTarget = true;
  e.ownedRegions = {cv::Rect2f(0, 0, 5, 5)};

  e.initialize(grey, grey, cv::Rect(90, 90, 20, 20));
  EXPECT_EQ(e.revision, 2u);
  EXPECT_EQ(e.velocity, cv::Point2f(0.0f, 0.0f));
  EXPECT_EQ(e.lastStep, cv::Point2f(0.0f, 0.0f));
  EXPECT_EQ(e.hits, 1);
  EXPECT_EQ(e.misses, 0);
  EXPECT_EQ(e.reacquireStreak, 0);
  EXPECT_EQ(e.assistCountdown, 0);
  EXPECT_EQ(e.targetScore, 1.0);
  EXPECT_EQ(e.candidateScore, 0.0);
  EXPECT_EQ(e.confidence, 1.0);
  EXPECT_EQ(e.reason, "init");
  EXPECT_FALSE(e.pendingUpdate.active);
  EXPECT_TRUE(e.pendingUpdate.reason.empty());
  // The caller's per-frame context is not the track's.
  ASSERT_TRUE(e.sizeHint.has_value());
  EXPECT_TRUE(e.multiTarget);
  EXPECT_EQ(e.ownedRegions.size(), 1u);
}

TEST(Initialize, RefusesBoxesOffTheFrameAndKeepsTheTrack) {
  cv::Mat grey = uniformSky(640, 480, 60);
  drawBlob(grey, {100.0f, 100.0f}, {10.0f, 10.0f}, 200);
  TemplateTracker e(makeEngineConfig("correlation"));
  e.initialize(grey, grey, cv::Rect(90, 90, 20, 20));
  e.velocity = {3.0f, 4.0f};
  const Fingerprint before(e);

  const cv::Rect refused[] = {
      {640, 10, 20, 20},               // right of the frame
      {-20, 10, 20, 20},               // ends where the frame starts
      {10, 480, 20, 20},               // below the frame
      {10, 10, 0, 20},                 // zero width
      {10, 10, 20, 0},                 // zero height
      {10, 10, -5, 20},                // negative width
      {INT_MAX - 1, 10, INT_MAX, 20},  // sums beyond 32 bits
      {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
  };
  for (const cv::Rect& b : refused) {
    try {
      e.initialize(grey, grey, b);
      ADD_FAILURE() << "accepted " << b;
    } catch (const std::invalid_argument& ex) {
      EXPECT_STREQ(ex.what(), "target bbox is outside the frame") << b;
    }
    before.expectSame(e);
  }
}

// A step after the box check fails: the previous track, its polarity and its trained correlator
// must survive untouched.
TEST(Initialize, FailureAtALaterStepKeepsTheTrack) {
  cv::Mat dark = uniformSky(320, 240, 200);
  drawSquare(dark, {100, 100}, 12, 40);

  struct Case {
    const char* profile;
    cv::Mat frame;
    cv::Mat grey;
    const char* message;  // of the last step, when it is this engine's own
  };
  cv::Mat bright = uniformSky(320, 240, 60);
  drawSquare(bright, {100, 100}, 12, 220);
  cv::Mat wide16;
  bright.convertTo(wide16, CV_16U);  // the correlator only trains on 8-bit grey
  cv::Mat fiveChannels;
  cv::merge(std::vector<cv::Mat>(5, bright), fiveChannels);  // Lab needs three channels

  const Case cases[] = {{"correlation", bright, wide16,
                         "correlation assist requires a grayscale frame and non-empty bbox"},
                        {"fast-sky", fiveChannels, bright, nullptr}};
  for (const Case& c : cases) {
    TemplateTracker e(makeEngineConfig(c.profile));
    e.initialize(dark, dark, cv::Rect(90, 90, 20, 20));
    ASSERT_EQ(e.polarity, -1);
    const Fingerprint before(e);
    try {
      e.initialize(c.frame, c.grey, cv::Rect(90, 90, 20, 20));
      ADD_FAILURE() << c.profile << " accepted";
    } catch (const std::invalid_argument& ex) {
      ASSERT_NE(c.message, nullptr) << ex.what();
      EXPECT_STREQ(ex.what(), c.message);
    } catch (const cv::Exception&) {
      EXPECT_EQ(c.message, nullptr);
    }
    before.expectSame(e);
  }
}

TEST(Initialize, PolarityFromTheSkyRing) {
  struct Case {
    int inner;  // level of the box's left half
    int outer;  // level of its right half
    int polarity;
  };
  const Case cases[] = {
      {105, 105, 0},                 // under 12 levels from the sky
      {111, 111, 0}, {112, 112, 1},  // exactly 12 brighter
      {200, 200, 1},                 // lit aircraft on a dark sky
      {20, 20, -1},                  // dark bird on a bright sky
      {150, 50, -1},                 // as much brighter as darker: a tie is dark
      {151, 50, 1},
  };
  for (const Case& c : cases) {
    cv::Mat grey = uniformSky(320, 240, 100);
    grey(cv::Rect(100, 100, 10, 20)).setTo(c.inner);
    grey(cv::Rect(110, 100, 10, 20)).setTo(c.outer);
    TemplateTracker e(makeEngineConfig("fast-sky"));
    e.initialize(grey, grey, cv::Rect(100, 100, 20, 20));
    EXPECT_EQ(e.polarity, c.polarity) << c.inner << "/" << c.outer;
  }
}

TEST(Initialize, RingNeedsEnoughSkyPixels) {
  struct Case {
    cv::Size frame;
    cv::Rect box;
    int polarity;
  };
  const Case cases[] = {
      {{25, 4}, {0, 0, 21, 4}, 1},    // ring of 100 with 16 sky pixels
      {{20, 5}, {0, 0, 17, 5}, 0},    // ring of 100 with 15
      {{40, 25}, {0, 0, 35, 25}, 1},  // ring of 1000 with 125 = 1000 / 8
      {{40, 25}, {0, 0, 36, 25}, 0},  // ring of 1000 with 100: more than 16 is not enough
  };
  for (const Case& c : cases) {
    cv::Mat grey = uniformSky(c.frame.width, c.frame.height, 100);
    grey(c.box).setTo(200);
    TemplateTracker e(makeEngineConfig("fast-sky"));
    e.initialize(grey, grey, c.box);
    EXPECT_EQ(e.polarity, c.polarity) << c.frame << " " << c.box;
  }
}

TEST(Initialize, LargeTargetFromTheClippedArea) {
  struct Case {
    cv::Rect box;
    bool large;
  };
  const Case cases[] = {
      {{100, 100, 100, 50}, true},  // exactly largeTargetArea
      {{100, 100, 99, 50}, false},
      {{-1, 100, 101, 50}, true},   // clipped to 100 x 50
      {{-2, 100, 101, 50}, false},  // clipped to 99 x 50
  };
  const cv::Mat grey = uniformSky(640, 480, 100);
  for (const Case& c : cases) {
    TemplateTracker e(makeEngineConfig("fast-sky"));
    e.initialize(grey, grey, c.box);
    EXPECT_EQ(e.largeTarget, c.large) << c.box;
  }
}

TEST(Initialize, ColourTemplatesFollowTheKindOfFrame) {
  cv::Mat grey = uniformSky(320, 240, 100);
  cv::Mat colour = toBgr(grey);
  colour(cv::Rect(100, 100, 64, 40)).setTo(cv::Scalar(40, 90, 200));
  cv::Mat colourGrey;
  cv::cvtColor(colour, colourGrey, cv::COLOR_BGR2GRAY);
  const cv::Rect box(100, 100, 64, 40);

  TemplateTracker e(makeEngineConfig("correlation"));  // no refinement: the box stays as given
  auto expectColour = [&] {
    ASSERT_EQ(e.colorTemplate.size(), cv::Size(32, 20));  // the larger side resized to 32
    EXPECT_EQ(e.colorTemplate.type(), CV_8UC3);
    EXPECT_TRUE(sameImage(e.colorAnchorTemplate, e.colorTemplate));
    EXPECT_NE(e.colorAnchorTemplate.data, e.colorTemplate.data);
    EXPECT_EQ(e.colorTemplateLab.size(), cv::Size(32, 20));
    ASSERT_EQ(e.colorTemplatePlanes.size(), 3u);
    EXPECT_EQ(e.colorTemplatePlanes[1].size(), cv::Size(32, 20));
  };

  e.initialize(colour, colourGrey, box);
  expectColour();
  e.initialize(grey, grey, box);
  EXPECT_TRUE(e.colorTemplate.empty());
  EXPECT_TRUE(e.colorTemplateLab.empty());
  EXPECT_TRUE(e.colorAnchorTemplate.empty());
  EXPECT_TRUE(e.colorTemplatePlanes.empty());
  EXPECT_EQ(e.templ.size(), cv::Size(64, 40));  // the grey template keeps full size
  e.initialize(colour, colourGrey, box);
  expectColour();

  // Small boxes keep their size; thin ones keep at least one pixel on the short side.
  e.initialize(colour, colourGrey, cv::Rect(100, 100, 20, 10));
  EXPECT_EQ(e.colorTemplate.size(), cv::Size(20, 10));
  e.initialize(colour, colourGrey, cv::Rect(100, 100, 64, 1));
  EXPECT_EQ(e.colorTemplate.size(), cv::Size(32, 1));
  EXPECT_EQ(e.halfTemplate.size(), cv::Size(32, 1));
}

TEST(Initialize, RefinementOnlyWithoutCorrelation) {
  cv::Mat grey = uniformSky(320, 240, 60);
  drawBlob(grey, {130.0f, 125.0f}, {12.0f, 12.0f}, 220);  // off-centre in the user's box
  const cv::Rect box(100, 100, 40, 40);

  TemplateTracker refined(makeEngineConfig("fast-sky"));
  refined.initialize(grey, grey, box);
  EXPECT_NEAR(refined.center.x, 130.0f, 1.0f);
  EXPECT_NEAR(refined.center.y, 125.0f, 1.0f);
  EXPECT_EQ(refined.box.size(), cv::Size(40, 40));  // re-centred, the user's size kept
  EXPECT_TRUE(refined.correlator.levels.empty());

  TemplateTracker correlated(makeEngineConfig("correlation"));
  correlated.initialize(grey, grey, box);
  EXPECT_EQ(correlated.box, box);
  EXPECT_EQ(correlated.center, cv::Point2f(120.0f, 120.0f));
  EXPECT_FALSE(correlated.correlator.levels.empty());
  EXPECT_EQ(correlated.correlator.searchSize, 128);
}

TEST(Initialize, EmptiesACorrelatorThatTheProfileDoesNotUse) {
  const cv::Mat grey = uniformSky(320, 240, 60);
  TemplateTracker e(makeEngineConfig("fast-sky"));
  e.correlator.init(grey, cv::Rect(100, 100, 20, 20), 0);
  ASSERT_FALSE(e.correlator.levels.empty());
  e.initialize(grey, grey, cv::Rect(100, 100, 20, 20));
  EXPECT_TRUE(e.correlator.levels.empty());
  EXPECT_EQ(e.correlator.searchSize, 0);
}

TEST(Initialize, LargeTargetIsRefinedByItsBoundary) {
  cv::Mat grey = uniformSky(640, 480, 200);
  drawBlob(grey, {330.0f, 240.0f}, {70.0f, 50.0f}, 40);  // dark, right of the box centre
  TemplateTracker e(makeEngineConfig("fast-sky"));
  e.initialize(grey, grey, cv::Rect(270, 200, 100, 80));
  ASSERT_TRUE(e.largeTarget);
  EXPECT_EQ(e.polarity, -1);
  EXPECT_NEAR(e.center.x, 330.0f, 3.0f);
  EXPECT_NEAR(e.center.y, 240.0f, 3.0f);
  EXPECT_EQ(e.initialSize, e.box.size());
  EXPECT_LT(e.box.width, 100);  // the boundary box fits the object, not the user's box
}

}  // namespace
}  // namespace orvane
