// libFuzzer target on the multi-target coordinator: one to four lock boxes on a fuzzed scene,
// then update cycles and re-locks. Two coordinators run side by side and must agree exactly; every
// result must be well formed, in slot order, with the slot's id.
#include "byte_reader.hpp"
#include "fuzz_scene.hpp"
#include "fuzz_values.hpp"
#include "invariants.hpp"

#include "multi/multi_target.hpp"
#include "orvane/engine_config.hpp"

#include <opencv2/core.hpp>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace orvane;
using namespace orvane::fuzz;

// Bounds the work one input can cause, however long it is.
constexpr int kMaxSteps = 40;

// Gives zero to four boxes; the empty list is there to exercise the refusal of a lock without
// targets. Boxes may repeat, since several entries can name the same scene target.
std::vector<cv::Rect> decodeBoxes(ByteReader& in, const Scene& scene) {
  std::vector<cv::Rect> boxes(in.u8() % 5);
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const std::uint8_t kind = in.u8();
    // Odd kinds take target 1, and kinds such as 2 or 6 take target 0.
    boxes[i] = kind % 4 == 0 ? decodeBox(in, scene.size()) : scene.targetBox(kind % 2);
  }
  return boxes;
}

// What one coordinator call did, in a form that can be compared: a refusal holds the exception's
// text and leaves results empty.
struct Outcome {
  std::string refusal;
  std::vector<TargetResult> results;
};

// Reads no fuzz bytes, so calling it once per coordinator gives both the same input.
Outcome seed(MultiTargetState& t, const cv::Mat& frame, const cv::Mat& grey,
             const std::vector<cv::Rect>& boxes) {
  Outcome out;
  const std::size_t before = t.slots.size();
  try {
    checkLockBoxes(boxes);
    lockTargets(t, frame, grey, boxes);
    // A lock replaces the slots rather than adding to them, so the count must equal the number of
    // boxes. fail() aborts instead of throwing, so the handler below cannot swallow it.
    if (t.slots.size() != boxes.size()) fail("lock made the wrong number of slots");
  } catch (const std::exception& e) {
    // The messages are matched as whole strings; rewording one in the engine means changing it
    // here as well, or the run aborts.
    checkRefusal(
        e, {"bbox width and height must be positive", "frame must not be empty",
            "MultiTracker requires at least one target bbox", "target bbox is outside the frame"});
    if (t.slots.size() != before) fail("a refused lock changed the slots");
    out.refusal = e.what();
  }
  return out;
}

Outcome update(MultiTargetState& t, const cv::Mat& frame, const cv::Mat& grey, double dt) {
  Outcome out;
  try {
    out.results = updateAll(t, frame, grey, dt);
    // This must precede the loop, which uses one index for both lists.
    if (out.results.size() != t.slots.size()) fail("one result per slot");
    for (std::size_t i = 0; i < out.results.size(); ++i) {
      const TargetResult& r = out.results[i];
      // The id appears twice, on the result and inside its estimate, and both must match the slot
      // at the same position.
      if (r.slotId != t.slots[i].id || r.estimate.targetId != t.slots[i].id) {
        fail("results out of slot order");
      }
      if (r.reason.empty()) fail("empty reason");
      if (!std::isfinite(r.targetScore) || !std::isfinite(r.confidence) ||
          !std::isfinite(r.anchorAppearance) || !std::isfinite(r.geometryConfidence)) {
        fail("score is not finite");
      }
    }
  } catch (const std::exception& e) {
    checkRefusal(e, {"dtSeconds must be finite", "call initialize() before update()"});
    out.refusal = e.what();
  }
  return out;
}

bool sameOutcome(const Outcome& a, const Outcome& b) {
  // Equal sizes are settled here, so the loop can index b by a's count.
  if (a.refusal != b.refusal || a.results.size() != b.results.size()) return false;
  for (std::size_t i = 0; i < a.results.size(); ++i) {
    const TargetResult& x = a.results[i];
    const TargetResult& y = b.results[i];
    // sameEstimate() treats two NaN values as equal, so they do not count as a disagreement.
    if (!sameEstimate(x.estimate, y.estimate) || x.reason != y.reason ||
        x.suppressed != y.suppressed || x.suppressedById != y.suppressedById ||
        x.interacting != y.interacting || x.predictionOnly != y.predictionOnly ||
        x.geometryOwnershipConstrained != y.geometryOwnershipConstrained) {
      return false;
    }
  }
  return true;
}

}  // namespace

// OpenCV's worker threads would only add scheduling noise to every input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  cv::setNumThreads(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader in(data, size);
  MultiTargetState a{makeEngineConfig(decodeProfile(in)), {}, {}};
  // Copying a's configuration, rather than decoding a second one, keeps the two coordinators alike
  // without using up more bytes.
  MultiTargetState b{a.config, {}, {}};
  Scene scene(in);
  cv::Mat frame;
  cv::Mat grey;
  scene.next(in, frame, grey);
  std::vector<cv::Rect> boxes = {scene.targetBox(0), scene.targetBox(1)};
  // One input in four swaps the scene's own two boxes for decoded ones.
  if (in.u8() % 4 == 0) boxes = decodeBoxes(in, scene);
  if (!sameOutcome(seed(a, frame, grey, boxes), seed(b, frame, grey, boxes))) {
    fail("coordinators disagree on lock");
  }

  // A refused lock does not end the run: the steps go on with the slots as they stand, which also
  // tests updates before any lock.
  for (int i = 0; i < kMaxSteps && !in.empty(); ++i) {
    scene.next(in, frame, grey);
    const std::uint8_t op = in.u8();
    if (op % 16 == 0) {
      boxes = decodeBoxes(in, scene);
      if (!sameOutcome(seed(a, frame, grey, boxes), seed(b, frame, grey, boxes))) {
        fail("coordinators disagree on lock");
      }
      // A re-lock takes the place of this step's update, so no time step is read for it.
      continue;
    }
    // Decoded once and passed to both; a second decode would read other bytes and the two could
    // differ for that reason alone.
    const double dt = decodeDt(in);
    const Outcome x = update(a, frame, grey, dt);
    const Outcome y = update(b, frame, grey, dt);
    if (!sameOutcome(x, y)) fail("two coordinators disagree on the same input");
    // Checking x is enough, as y has just compared equal; after a refusal the list is empty.
    for (const TargetResult& r : x.results) checkEstimate(r.estimate);
  }
  return 0;
}
