// Seeding a multi-target tracker: one slot per lock box, built aside so that a refused box leaves
// the previous targets in place.
#include "multi/multi_target.hpp"

#include "geometry/geometry.hpp"
#include "multi/contact_view.hpp"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace orvane {

namespace {

// The slot's memory right after lock comes from the caller's box itself, not from the box that
// initialize refines.
void seedSlotMemory(TargetSlot& slot, const cv::Rect& box) {
  const cv::Rect2f fbox(static_cast<float>(box.x), static_cast<float>(box.y),
                        static_cast<float>(box.width), static_cast<float>(box.height));
  const cv::Point2f c = boxCenter(fbox);
  TrackEstimate e;
  e.targetId = slot.id;
  e.state = TrackState::tentative;
  e.box = fbox;
  e.center = c;
  e.age = 1;
  e.hits = 1;
  e.misses = 0;
  slot.hasEstimate = true;
  slot.estimate = e;
  slot.initialSize = box.size();
  slot.observedCenter = c;
  slot.motionCenter = c;
  slot.motionVelocity = cv::Point2f(0.0f, 0.0f);
  slot.motionSize = cv::Size2f(fbox.width, fbox.height);
  slot.lastState = TrackState::tentative;
  slot.interactionHold = 0;
}

// Boxes drawn round birds so close that their blobs merge would each lock on the merged blob,
// both centred between the birds. Where the profile separates touching targets, each box is
// locked in a view with the neighbours it touches hidden beyond the line where the drawn boxes
// part, as the update's views hide them later: each target starts on its own bird.
class LockViews {
 public:
  LockViews(const MultiTargetState& tracker, const std::vector<cv::Rect>& boxes)
      : drawn_(drawnPredictions(boxes)) {
    if (tracker.config.separateTouchingTargets && boxes.size() > 1) {
      touching_ = touchingBoxes(tracker.params, boxes, drawn_);
    }
  }

  // Locks `engine` on box i in its own view of the frame.
  void initialize(TemplateTracker& engine, const cv::Mat& frame, const cv::Mat& grey,
                  const cv::Rect& box, std::size_t i) {
    if (touching_.empty() || touching_[i].empty()) {
      engine.initialize(frame, grey, box);
      return;
    }
    const bool colourIsGrey = frame.data == grey.data && frame.size() == grey.size() &&
                              frame.type() == grey.type() && frame.step == grey.step;
    grey.copyTo(grey_);
    hideNeighbours(grey_, drawn_, i, touching_[i], samples_);
    if (colourIsGrey) {
      engine.initialize(grey_, grey_, box);
      return;
    }
    frame.copyTo(colour_);
    hideNeighbours(colour_, drawn_, i, touching_[i], samples_);
    engine.initialize(colour_, grey_, box);
  }

 private:
  std::vector<EnginePrediction> drawn_;
  std::vector<std::vector<std::size_t>> touching_;
  cv::Mat grey_;
  cv::Mat colour_;
  std::vector<std::uint8_t> samples_;
};

}  // namespace

void checkLockBoxes(const std::vector<cv::Rect>& boxes) {
  for (const cv::Rect& b : boxes) {
    if (b.width <= 0 || b.height <= 0) {
      throw std::invalid_argument("bbox width and height must be positive");
    }
  }
}

void lockTargets(MultiTargetState& tracker, const cv::Mat& frame, const cv::Mat& grey,
                 const std::vector<cv::Rect>& boxes) {
  if (frame.empty()) throw std::invalid_argument("frame must not be empty");
  if (boxes.empty()) throw std::invalid_argument("MultiTracker requires at least one target bbox");

  // Measured geometry only feeds the ownership cells, which a lone target does not have.
  EngineConfig engineConfig = tracker.config;
  if (boxes.size() == 1) engineConfig.reportGeometry = false;

  LockViews views(tracker, boxes);
  std::vector<TargetSlot> slots;
  slots.reserve(boxes.size());
  for (std::size_t j = 0; j < boxes.size(); ++j) {
    TargetSlot& slot = slots.emplace_back();
    slot.id = static_cast<std::int32_t>(j + 1);
    slot.engine = std::make_unique<TemplateTracker>(engineConfig);
    views.initialize(*slot.engine, frame, grey, boxes[j], j);
    seedSlotMemory(slot, boxes[j]);
    for (std::size_t i = 0; i < j && slot.duplicateOf == 0; ++i) {
      if (boxes[i] == boxes[j]) slot.duplicateOf = static_cast<std::int32_t>(i + 1);
    }
  }
  tracker.slots = std::move(slots);
}

}  // namespace orvane
