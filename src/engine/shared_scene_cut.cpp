/*
 * Tells whether the view changed between an engine's previous grey frame and the current one,
 * running isSceneCut only when no lent verdict applies. sceneChanged describes both frames by
 * buffer and shape, and holds compares these and three settings with the shared record. A match
 * returns the stored verdict; otherwise the fresh one overwrites the record for the next engine.
 */
#include "engine/shared_scene_cut.hpp"

#include "engine/engine_state.hpp"
#include "measure/scene_cut.hpp"

namespace orvane {
namespace {

SharedSceneCut::Frame frameOf(const cv::Mat& m) {
  return {m.data, m.rows, m.cols, m.type(), m.step[0]};
}

// Compares addresses and layout, not pixels, so a buffer rewritten in place would still match.
bool same(const SharedSceneCut::Frame& a, const SharedSceneCut::Frame& b) {
  return a.data == b.data && a.rows == b.rows && a.cols == b.cols && a.type == b.type &&
         a.step == b.step;
}

bool holds(const SharedSceneCut& shared, const SharedSceneCut::Frame& previous,
           const SharedSceneCut::Frame& grey, const EngineConfig& c) {
  return shared.known && same(shared.previous, previous) && same(shared.grey, grey) &&
         shared.fraction == c.sceneCutFraction && shared.panReach == c.sceneCutPanReach &&
         shared.panShare == c.sceneCutPanShare;
}

}  // namespace

bool sceneChanged(EngineState& engine, const cv::Mat& grey) {
  const EngineConfig& c = engine.config;
  SharedSceneCut* shared = engine.sharedSceneCut;
  const SharedSceneCut::Frame previous = frameOf(engine.previousGrey);
  const SharedSceneCut::Frame current = frameOf(grey);
  // Without both buffers there is nothing that identifies the frames.
  const bool lend = shared != nullptr && previous.data != nullptr && current.data != nullptr;
  // On a match isSceneCut does not run, so engine.scratch.scenePan is left as it was.
  if (lend && holds(*shared, previous, current, c)) return shared->cut;
  const bool cut = isSceneCut(engine.previousGrey, grey, c.sceneCutFraction, c.sceneCutPanReach,
                              c.sceneCutPanShare, engine.scratch.scenePan);
  if (lend) {
    *shared = SharedSceneCut{
        previous, current, c.sceneCutFraction, c.sceneCutPanReach, c.sceneCutPanShare, true, cut};
  }
  return cut;
}

}  // namespace orvane
