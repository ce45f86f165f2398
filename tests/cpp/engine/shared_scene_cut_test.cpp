// The scene-cut verdict one engine lends another: taken only for the very frames and settings it
// was reached on, and otherwise worked out afresh.
#include "engine/shared_scene_cut.hpp"

#include "engine/engine_state.hpp"
#include "orvane/engine_config.hpp"
#include "support/synthetic.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <functional>

namespace orvane {
namespace {

using testing::uniformSky;

// An engine of the "sky" profile whose previous frame is `previous`.
struct Engine {
  EngineState state{makeEngineConfig("sky")};
  explicit Engine(const cv::Mat& previous) { state.previousGrey = previous; }
};

TEST(SharedSceneCut, TheFirstEngineLeavesItsVerdictAndTheNextTakesIt) {
  const cv::Mat previous = uniformSky(160, 120, 100);
  const cv::Mat grey = uniformSky(160, 120, 200);  // every pixel changed: a cut
  SharedSceneCut shared;
  Engine first(previous);
  first.state.sharedSceneCut = &shared;
  EXPECT_TRUE(sceneChanged(first.state, grey));
  EXPECT_TRUE(shared.known);
  EXPECT_TRUE(shared.cut);

  // A verdict for the same buffers is taken as it stands; a forged one shows that it was.
  shared.cut = false;
  Engine second(previous);
  second.state.sharedSceneCut = &shared;
  EXPECT_FALSE(sceneChanged(second.state, grey));
}

TEST(SharedSceneCut, AVerdictForOtherFramesOrSettingsIsNotTaken) {
  const cv::Mat previous = uniformSky(160, 120, 100);
  const cv::Mat grey = uniformSky(160, 120, 200);
  struct Case {
    const char* what;
    std::function<void(Engine&, cv::Mat&)> change;  // the second engine's frames or settings
  };
  const Case cases[] = {
      {"the same pixels in another buffer",
       [&](Engine& e, cv::Mat&) { e.state.previousGrey = previous.clone(); }},
      {"another current frame", [&](Engine&, cv::Mat& g) { g = grey.clone(); }},
      {"the left half of the same buffers",
       [&](Engine& e, cv::Mat& g) {
         e.state.previousGrey = previous(cv::Rect(0, 0, 80, 120));
         g = grey(cv::Rect(0, 0, 80, 120));
       }},
      {"another cut fraction", [&](Engine& e, cv::Mat&) { e.state.config.sceneCutFraction = 0.5; }},
      {"another pan reach", [&](Engine& e, cv::Mat&) { e.state.config.sceneCutPanReach = 8; }},
      {"another pan share", [&](Engine& e, cv::Mat&) { e.state.config.sceneCutPanShare = 0.1; }},
  };
  for (const Case& c : cases) {
    SharedSceneCut shared;
    Engine first(previous);
    first.state.sharedSceneCut = &shared;
    ASSERT_TRUE(sceneChanged(first.state, grey)) << c.what;
    shared.cut = false;  // were it taken, the second engine would see no cut

    Engine second(previous);
    second.state.sharedSceneCut = &shared;
    cv::Mat current = grey;
    c.change(second, current);
    EXPECT_TRUE(sceneChanged(second.state, current)) << c.what;
    // The verdict worked out there replaces the one for the other frames.
    EXPECT_TRUE(shared.cut) << c.what;
  }
}

TEST(SharedSceneCut, WithoutAPreviousFrameOrALentVerdictTheTestRunsAlone) {
  const cv::Mat grey = uniformSky(160, 120, 200);
  SharedSceneCut shared;
  Engine fresh{cv::Mat()};
  fresh.state.sharedSceneCut = &shared;
  EXPECT_FALSE(sceneChanged(fresh.state, grey));
  EXPECT_FALSE(shared.known);

  Engine alone(uniformSky(160, 120, 100));
  EXPECT_TRUE(sceneChanged(alone.state, grey));
}

}  // namespace
}  // namespace orvane
