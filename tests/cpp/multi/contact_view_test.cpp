#include "multi/contact_view.hpp"

#include "support/target_records.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <vector>

namespace orvane {
namespace {

using testing::makeProposal;
using testing::makeSlot;

EnginePrediction held(cv::Point2f center, cv::Size2f size = {12, 10}) {
  return EnginePrediction{center, size, true};
}

// Two touching blobs on a sky with a vertical gradient and a darker band on the neighbour's far
// side: only the neighbour's side of the midline is painted, with the median of its own border,
// so the target's blob and everything on its side stay as they were.
TEST(HideNeighbour, PaintsOnlyTheNeighboursSideWithTheSkyBeyondIt) {
  cv::Mat view(40, 60, CV_8UC1);
  for (int y = 0; y < view.rows; ++y) view.row(y).setTo(150 + y);
  view(cv::Rect(50, 0, 10, 40)).setTo(100);  // far beyond the neighbour: not in its border
  view(cv::Rect(20, 15, 10, 10)).setTo(20);  // the target's blob, centre (25, 20)
  view(cv::Rect(30, 15, 10, 10)).setTo(30);  // the neighbour's, centre (35, 20)
  const cv::Mat before = view.clone();
  const cv::Rect region(28, 8, 16, 24);
  std::vector<std::uint8_t> samples;
  hideNeighbour(view, region, {25.0f, 20.0f}, {35.0f, 20.0f}, {30.0f, 20.0f}, samples);

  // The border on the neighbour's side (x >= 31 round the region) runs from row 7 to row 32.
  const int fill = view.at<std::uint8_t>(20, 35);
  EXPECT_NEAR(fill, 150 + 20, 2);
  for (int y = 0; y < view.rows; ++y) {
    for (int x = 0; x < view.cols; ++x) {
      const bool painted = region.contains({x, y}) && x >= 30;
      if (painted) {
        EXPECT_EQ(view.at<std::uint8_t>(y, x), fill) << x << "," << y;
      } else {
        EXPECT_EQ(view.at<std::uint8_t>(y, x), before.at<std::uint8_t>(y, x)) << x << "," << y;
      }
    }
  }

  // Colour is painted channel by channel; one spot seen twice is not painted at all.
  cv::Mat colour(40, 60, CV_8UC3, cv::Scalar(200, 120, 40));
  colour(cv::Rect(30, 15, 10, 10)).setTo(cv::Scalar(0, 0, 0));
  hideNeighbour(colour, region, {25.0f, 20.0f}, {35.0f, 20.0f}, {30.0f, 20.0f}, samples);
  EXPECT_EQ(colour.at<cv::Vec3b>(20, 35), cv::Vec3b(200, 120, 40));
  cv::Mat same = before.clone();
  hideNeighbour(same, region, {35.0f, 20.0f}, {35.0f, 20.0f}, {35.0f, 20.0f}, samples);
  EXPECT_EQ(cv::countNonZero(same != before), 0);
}

// Two of one size part halfway; a target three times the other's size keeps three quarters of
// the way, so the small one's midline does not cut through it.
TEST(PartingPoint, SharesTheWayInProportionToSize) {
  const EnginePrediction small = held({100.0f, 50.0f}, {10, 6});
  const EnginePrediction twin = held({120.0f, 50.0f}, {6, 10});
  const EnginePrediction large = held({100.0f, 90.0f}, {30, 20});
  EXPECT_EQ(partingPoint(small, twin), cv::Point2f(110.0f, 50.0f));
  EXPECT_EQ(partingPoint(large, small), cv::Point2f(100.0f, 60.0f));
  EXPECT_EQ(partingPoint(small, large), cv::Point2f(100.0f, 60.0f));
}

TEST(TouchingSlots, SplitsOnlyTwoHeldTargetsThatTouchAndAreNotOneObject) {
  const MultiTargetParams params;
  struct Case {
    const char* what;
    cv::Point2f other;
    bool otherHeld;
    std::int32_t duplicateOf;
    bool touching;
  };
  const cv::Point2f own(100.0f, 100.0f);
  const Case cases[] = {
      {"side by side, 11 px apart", {111.0f, 100.0f}, true, 0, true},
      {"far apart", {160.0f, 100.0f}, true, 0, false},
      {"the other engine lost", {111.0f, 100.0f}, false, 0, false},
      {"locked as a duplicate", {111.0f, 100.0f}, true, 1, false},
      {"one object seen twice, 2 px apart", {102.0f, 100.0f}, true, 0, false},
  };
  for (const Case& c : cases) {
    std::vector<TargetSlot> slots;
    slots.push_back(makeSlot(1));
    slots.push_back(makeSlot(2));
    slots[1].duplicateOf = c.duplicateOf;
    std::vector<EnginePrediction> predicted{held(own), held(c.other)};
    predicted[1].held = c.otherHeld;
    const std::vector<std::vector<std::size_t>> t = touchingSlots(params, slots, predicted);
    EXPECT_EQ(t[0].size(), c.touching ? 1u : 0u) << c.what;
    EXPECT_EQ(t[1].size(), c.touching ? 1u : 0u) << c.what;
  }
}

// At lock the drawn boxes stand for the predictions: a box drawn twice is one target, not two to
// split, and boxes on one spot are one object.
TEST(TouchingBoxes, SplitsDrawnBoxesThatTouchUnlessDrawnTwice) {
  const MultiTargetParams params;
  struct Case {
    const char* what;
    cv::Rect other;
    bool touching;
  };
  const cv::Rect own(90, 92, 20, 16);
  const Case cases[] = {
      {"overlapping, 8 px apart", {90, 100, 20, 16}, true},
      {"far apart", {160, 92, 20, 16}, false},
      {"the same box drawn twice", own, false},
      {"one spot, 2 px apart", {92, 92, 20, 16}, false},
  };
  for (const Case& c : cases) {
    const std::vector<cv::Rect> boxes{own, c.other};
    const std::vector<EnginePrediction> drawn = drawnPredictions(boxes);
    EXPECT_EQ(drawn[1].center, cv::Point2f(float(c.other.x) + 10.0f, float(c.other.y) + 8.0f));
    const std::vector<std::vector<std::size_t>> t = touchingBoxes(params, boxes, drawn);
    EXPECT_EQ(t[0].size(), c.touching ? 1u : 0u) << c.what;
    EXPECT_EQ(t[1].size(), c.touching ? 1u : 0u) << c.what;
  }
}

// Each target sees its neighbour hidden in the grey buffer itself, which is the frame again once
// the views are put back; a target that touches nobody measures in the frame itself. Observations
// each on their own side of the midline make the pair apart; one that crossed it, or a lost
// proposal, does not.
TEST(ContactViews, HideEachNeighbourInTurnAndTellWhoMeasuredApart) {
  cv::Mat grey(60, 120, CV_8UC1, cv::Scalar(180));
  grey(cv::Rect(20, 25, 10, 10)).setTo(40);  // target 0 at (25, 30)
  grey(cv::Rect(32, 25, 10, 10)).setTo(50);  // target 1 at (37, 30)
  grey(cv::Rect(95, 25, 10, 10)).setTo(60);  // target 2 at (100, 30), alone
  const cv::Mat original = grey.clone();
  std::vector<EnginePrediction> predicted{held({25, 30}), held({37, 30}), held({100, 30})};
  std::vector<TargetSlot> slots;
  for (int id = 1; id <= 3; ++id) slots.push_back(makeSlot(id));
  const MultiTargetParams params;
  ContactScratch scratch;
  ContactViews views(scratch, grey, grey, true, predicted, touchingSlots(params, slots, predicted));
  ASSERT_TRUE(views.anyContact());
  EXPECT_FALSE(views.touches(2));
  EXPECT_EQ(views.greyFor(2).data, grey.data);

  const cv::Mat& for0 = views.greyFor(0);
  EXPECT_EQ(for0.data, grey.data);
  EXPECT_EQ(views.frameFor(0).data, grey.data);
  EXPECT_EQ(for0.at<std::uint8_t>(30, 25), 40);
  EXPECT_EQ(for0.at<std::uint8_t>(30, 37), 180);
  const cv::Mat& for1 = views.greyFor(1);
  EXPECT_EQ(for1.at<std::uint8_t>(30, 25), 180);
  EXPECT_EQ(for1.at<std::uint8_t>(30, 37), 50);
  views.restore();
  EXPECT_EQ(cv::countNonZero(grey != original), 0);

  const auto pairs = [&](cv::Point2f o0, cv::Point2f o1, bool lost1) {
    std::vector<TemplateTrackerProposal> p{makeProposal(o0), makeProposal(o1),
                                           makeProposal({100, 30})};
    if (lost1) {
      auto impl = std::make_shared<TemplateTrackerProposal::Impl>(*p[1]);
      impl->estimate.state = TrackState::lost;
      p[1] = TemplateTrackerProposal(impl);
    }
    return views.separatedPairs(p);
  };
  EXPECT_TRUE(pairs({25, 30}, {37, 30}, false).apart(0, 1));
  EXPECT_TRUE(pairs({25, 30}, {37, 30}, false).apart(1, 0));
  EXPECT_FALSE(pairs({25, 30}, {37, 30}, false).apart(0, 2));
  EXPECT_FALSE(pairs({32, 30}, {37, 30}, false).apart(0, 1));
  EXPECT_FALSE(pairs({25, 30}, {37, 30}, true).apart(0, 1));
}

// Three birds in a row, each touching both others, so that the windows hidden round two
// neighbours overlap: every pixel painted for one target is put back before the next paints, in
// the grey buffer and in the copy of a colour frame, and the caller's colour frame is never
// written. A view destroyed while painted puts the buffer back too.
TEST(ContactViews, OverlappingHiddenWindowsArePutBackExactly) {
  cv::Mat colour(60, 120, CV_8UC3);
  cv::randu(colour, 120, 220);
  const std::vector<cv::Point2f> at{{40, 30}, {52, 30}, {46, 40}};
  for (std::size_t k = 0; k < at.size(); ++k) {
    cv::circle(colour, cv::Point(int(at[k].x), int(at[k].y)), 4,
               cv::Scalar(30 + 20 * double(k), 40, 50), cv::FILLED);
  }
  cv::Mat grey;
  cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
  const cv::Mat colourBefore = colour.clone();
  const cv::Mat greyBefore = grey.clone();
  std::vector<EnginePrediction> predicted;
  std::vector<TargetSlot> slots;
  for (std::size_t k = 0; k < at.size(); ++k) {
    predicted.push_back(held(at[k]));
    slots.push_back(makeSlot(std::int32_t(k + 1)));
  }
  const MultiTargetParams params;
  const auto touching = touchingSlots(params, slots, predicted);
  for (const auto& t : touching) ASSERT_EQ(t.size(), 2u);
  ContactScratch scratch;
  {
    ContactViews views(scratch, colour, grey, false, predicted, touching);
    for (std::size_t i = 0; i < at.size(); ++i) {
      SCOPED_TRACE(i);
      const cv::Mat& g = views.greyFor(i);
      const cv::Mat& c = views.frameFor(i);
      EXPECT_EQ(g.data, grey.data);
      EXPECT_NE(c.data, colour.data);
      EXPECT_GT(cv::countNonZero(g != greyBefore), 0) << "nothing hidden";
      // Each view is the untouched frame with this target's neighbours hidden, in turn.
      cv::Mat greyView = greyBefore.clone();
      cv::Mat colourView = colourBefore.clone();
      std::vector<std::uint8_t> samples;
      for (const std::size_t j : touching[i]) {
        const cv::Rect region = hiddenRegion(predicted[j], grey.size());
        const cv::Point2f parting = partingPoint(predicted[i], predicted[j]);
        hideNeighbour(greyView, region, at[i], at[j], parting, samples);
        hideNeighbour(colourView, region, at[i], at[j], parting, samples);
      }
      EXPECT_EQ(cv::norm(g, greyView, cv::NORM_INF), 0.0);
      EXPECT_EQ(cv::norm(c, colourView, cv::NORM_INF), 0.0);
      EXPECT_EQ(cv::norm(colour, colourBefore, cv::NORM_INF), 0.0);
    }
    views.restore();
    EXPECT_EQ(cv::norm(grey, greyBefore, cv::NORM_INF), 0.0);
    static_cast<void>(views.greyFor(1));
  }
  EXPECT_EQ(cv::norm(grey, greyBefore, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(colour, colourBefore, cv::NORM_INF), 0.0);
}

// A target measuring in its view differences it against the previous frame. Unless that frame is
// hidden the same way, the neighbour, there in the previous frame and gone from the view, stands
// out between the two as if it had just moved off; painted alike, only the target's own motion
// is left. Only an engine that holds the very frame gets it painted, and every pixel is put back.
TEST(ContactViews, PreviousFrameIsHiddenLikeTheView) {
  const auto scene = [](int shift) {
    cv::Mat g(60, 120, CV_8UC1, cv::Scalar(180));
    g(cv::Rect(20 + shift, 25, 10, 10)).setTo(40);      // target 0, moving right
    g(cv::Rect(32 + shift / 2, 25, 10, 10)).setTo(50);  // target 1, its neighbour
    return g;
  };
  cv::Mat grey = scene(2);
  cv::Mat previous = scene(0);
  const cv::Mat previousBefore = previous.clone();
  const std::vector<EnginePrediction> predicted{held({27, 30}), held({38, 30})};
  std::vector<TargetSlot> slots;
  for (int id = 1; id <= 2; ++id) slots.push_back(makeSlot(id));
  const MultiTargetParams params;
  const auto touching = touchingSlots(params, slots, predicted);
  const cv::Rect neighbourSide(34, 20, 14, 20);
  const cv::Rect ownSide(18, 20, 12, 20);
  const auto difference = [&](const cv::Mat& view, const cv::Rect& r) {
    cv::Mat d;
    cv::absdiff(view(r), previous(r), d);
    return cv::norm(d, cv::NORM_INF);
  };
  ContactScratch scratch;
  {
    ContactViews views(scratch, grey, grey, true, predicted, touching);
    EXPECT_GT(difference(views.greyFor(0), neighbourSide), 100.0) << "the fault no longer shows";
  }
  {
    ContactViews views(scratch, grey, grey, true, predicted, touching);
    views.alsoPaintPrevious(previous, {true, false});
    const cv::Mat& view = views.greyFor(0);
    EXPECT_LT(difference(view, neighbourSide), 1.0);
    EXPECT_GT(difference(view, ownSide), 100.0);
    views.restore();
    EXPECT_EQ(cv::norm(previous, previousBefore, cv::NORM_INF), 0.0);
    // Target 1's engine keeps a frame of its own: the shared one is left alone for it.
    static_cast<void>(views.greyFor(1));
    EXPECT_EQ(cv::norm(previous, previousBefore, cv::NORM_INF), 0.0);
    static_cast<void>(views.greyFor(0));
  }
  EXPECT_EQ(cv::norm(previous, previousBefore, cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace orvane
