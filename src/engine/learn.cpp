/*
 * Blends the image under the track box into the grey and colour templates, then adapts the
 * correlation filter or trains it anew. Both steps read the engine's current track, so its box and
 * centre must already be those of this frame. The half-size, Lab and plane copies are rebuilt as
 * soon as their source template changes, which keeps them in step.
 */
#include "engine/learn.hpp"

#include "geometry/geometry.hpp"
#include "measure/area_resize.hpp"
#include "measure/bgr_lab.hpp"
#include "measure/image_scale.hpp"

#include <opencv2/imgproc.hpp>

namespace orvane {

void learnModels(EngineState& engine, const cv::Mat& frame, const cv::Mat& grey,
                 const ModelUpdate& update) {
  if (!update.active) return;
  const cv::Rect r = intersection(engine.track.box, cv::Rect(0, 0, grey.cols, grey.rows));
  if (r.width <= 0 || r.height <= 0) return;

  const EngineConfig& cfg = engine.config;
  if (update.learnAppearance) {
    const double rate = cfg.templateLearningRate;
    const cv::Mat patch = grey(r);
    // A box cut by the frame edge no longer shows the whole target: the grey templates keep
    // what they had rather than learn a shifted, resampled view.
    if (patch.size() == engine.models.templ.size() && patch.type() == engine.models.templ.type()) {
      // With a rate of 0.1, a template pixel of 100 seen now as 200 becomes 110.
      cv::addWeighted(engine.models.templ, 1.0 - rate, patch, rate, 0.0, engine.models.templ);
      scaleImage(engine.models.templ, engine.models.halfTemplate, 0.5, cv::INTER_AREA);
    }
    // The box was clipped to the grey image only, so it is checked against the colour frame too
    // before a view is cut from it.
    if (frame.channels() >= 3 && !engine.models.colorTemplate.empty() &&
        r.x + r.width <= frame.cols && r.y + r.height <= frame.rows) {
      cv::Mat colorPatch = frame(r);
      if (colorPatch.size() != engine.models.colorTemplate.size()) {
        resizeArea(colorPatch, engine.scratch.learn.colorPatch, engine.models.colorTemplate.size());
        colorPatch = engine.scratch.learn.colorPatch;
      }
      if (colorPatch.size() == engine.models.colorTemplate.size() &&
          colorPatch.type() == engine.models.colorTemplate.type()) {
        cv::addWeighted(engine.models.colorTemplate, 1.0 - rate, colorPatch, rate, 0.0,
                        engine.models.colorTemplate);
        convertBgrToLab(engine.models.colorTemplate, engine.models.colorTemplateLab);
        cv::split(engine.models.colorTemplateLab, engine.models.colorTemplatePlanes);
      }
    }
  }

  if (!cfg.useCorrelation) return;
  // A correlation peak too weak to adapt from falls through to the next branch, where a confirmed
  // reacquisition still re-trains the filter.
  if (update.method == MeasureMethod::correlation &&
      update.correlationPsr >= cfg.minCorrelationUpdatePsr && update.updateCorrelation) {
    engine.correlator.update(grey, engine.track.center, cfg.correlationLearningRate);
  } else if (update.reacquired && update.confirms) {
    engine.correlator.init(grey, engine.track.box, cfg.correlationSearchSize);
  }
}

}  // namespace orvane
