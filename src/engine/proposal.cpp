#include "engine/proposal.hpp"

#include "engine/counters.hpp"
#include "engine/drawn_offset.hpp"
#include "engine/learn.hpp"
#include "engine/lost_step.hpp"
#include "engine/measure_input_of.hpp"
#include "geometry/geometry.hpp"
#include "geometry/time_step.hpp"
#include "measure/foreground.hpp"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

namespace orvane {

namespace {

cv::Rect2f toRect2f(const cv::Rect& r) {
  return {static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width),
          static_cast<float>(r.height)};
}

// One axis of the reported size moving towards a target size: a growth is smoothed, a shrink is
// taken at once so that the box never spills onto a neighbour, and half a pixel is a dead band.
float towardsSize(float s, float t) {
  if (!(std::abs(t - s) > 0.5f)) return s;
  return t >= s ? static_cast<float>(s + 0.85 * (t - s)) : t;
}

// `previous` = a copy of `grey`. A whole frame is copied every step and the copy is bound by
// memory bandwidth, so it runs in row bands on OpenCV's threads: bands of about 32 KB, enough of
// them that the copy stays evenly shared when some of the threads are busy.
void copyFrame(const cv::Mat& grey, cv::Mat& previous) {
  if (grey.data == previous.data && grey.size() == previous.size() &&
      grey.type() == previous.type()) {
    return;
  }
  // A buffer another holder still shares (the still memory's frames) keeps its pixels.
  if (previous.u != nullptr && previous.u->refcount > 1) previous.release();
  previous.create(grey.size(), grey.type());
  struct Copy {
    const cv::Mat& from;
    cv::Mat& to;
    std::size_t rowBytes;
  };
  const Copy copy{grey, previous, static_cast<std::size_t>(grey.cols) * grey.elemSize()};
  const double bands =
      std::clamp(static_cast<double>(copy.rowBytes) * grey.rows / 32768.0, 1.0, double(grey.rows));
  // The band body holds one pointer, so the std::function that carries it needs no allocation.
  const Copy* job = &copy;
  cv::parallel_for_(
      cv::Range(0, grey.rows),
      [job](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
          std::memcpy(job->to.ptr(y), job->from.ptr(y), job->rowBytes);
        }
      },
      bands);
}

// The grey frame kept for the next step's differencing: the handed-over buffer itself when the
// frame lies in `nextGrey`, else a copy.
void keepFrame(EngineState& engine, const cv::Mat& grey) {
  const cv::Mat& handed = engine.nextGrey;
  if (!handed.empty() && grey.data == handed.data && grey.size() == handed.size() &&
      grey.type() == handed.type() && grey.step == handed.step) {
    std::swap(engine.previousGrey, engine.nextGrey);
    return;
  }
  copyFrame(grey, engine.previousGrey);
}

struct CommitPath {
  bool geometry = false;
  cv::Size2f targetSize;
  bool armAssist = false;  // the measured geometry outgrew the reported box
};

CommitPath choosePath(const EngineState& engine, const ModelUpdate& u,
                      const CommitOptions& options) {
  CommitPath path;
  const std::optional<cv::Rect2f>& cellBox = options.cellBox;
  if (!(options.unclipped && options.applyGeometry)) {
    if (!u.active) return path;
    if (options.applyGeometry) {
      if (!cellBox) return path;
      path.geometry = true;
      path.targetSize = cellBox->size();
    } else {
      path.geometry = true;
      path.targetSize = engine.track.reportedSize;
    }
    return path;
  }
  if (!cellBox) return path;
  const cv::Size2f& rs = engine.track.reportedSize;
  if (u.hasGeometry && rs.width >= 2.0f && rs.height >= 2.0f &&
      std::max(u.geometryBox.width / rs.width, u.geometryBox.height / rs.height) >= 1.12) {
    path.armAssist = true;
  }
  if (u.active) {
    path.geometry = true;
    path.targetSize = cellBox->size();
  }
  return path;
}

// Moves the track to the measured centre and the reported box towards the target size, the
// reported centre by the track's displacement (pulled to the cell's centre when one is given).
TrackEstimate commitGeometry(EngineState& engine, const TemplateTrackerProposal::Impl& p,
                             const cv::Mat& grey, const CommitOptions& options, cv::Size2f target) {
  const ModelUpdate& u = p.pendingUpdate;
  const cv::Size2f size(towardsSize(engine.track.reportedSize.width, target.width),
                        towardsSize(engine.track.reportedSize.height, target.height));
  cv::Point2f c = u.center - engine.track.center + engine.track.reportedCenter;
  if (options.applyGeometry && options.cellBox) {
    const cv::Point2f cell = boxCenter(*options.cellBox);
    const cv::Point2f d = cell - c;
    if (std::abs(d.x) > 0.5f || std::abs(d.y) > 0.5f) {
      c.x = static_cast<float>(c.x + 0.85 * d.x);
      c.y = static_cast<float>(c.y + 0.85 * d.y);
    }
  }
  const cv::Point2f topLeft = c - cv::Point2f(0.5f * size.width, 0.5f * size.height);

  // The proposal's counters and scores, with the track and reported geometry worked out here.
  const cv::Size trackSize = engine.track.box.size();
  engine.track = p.outcome;
  engine.track.box = boxFromCenter(u.center, trackSize, grey.size());
  engine.track.center = u.center;
  engine.track.lastStep = u.lastStep;
  engine.track.velocity = u.velocity;
  engine.track.reportedCenter = c;
  engine.track.reportedSize = size;
  engine.track.reportedTopLeft = topLeft;

  TrackEstimate e = p.estimate;
  e.box = cv::Rect2f(topLeft.x, topLeft.y, size.width, size.height);
  e.center = c;
  e.velocity = u.velocity;
  e.speed = speedOf(u.velocity);
  return e;
}

}  // namespace

TemplateTrackerProposal buildProposal(EngineState& engine, const TrackSnapshot& before,
                                      const TrackEstimate& estimate, const cv::Mat& grey,
                                      double dtSeconds) {
  auto impl = std::make_shared<TemplateTrackerProposal::Impl>();
  TemplateTrackerProposal::Impl& p = *impl;
  p.estimate = estimate;
  p.outcome = engine.snapshot();
  p.pendingUpdate = engine.pendingUpdate;
  p.owner = &engine;
  p.revision = engine.revision;
  p.targetScore = p.outcome.targetScore;
  p.candidateScore = p.outcome.candidateScore;
  p.confidence = p.outcome.confidence;

  const cv::Size frameSize = grey.size();
  p.predictedCenter = before.center + before.velocity * clampedStepF(dtSeconds);
  p.predictedBox = toRect2f(boxFromCenter(p.predictedCenter, before.box.size(), frameSize));
  p.observationCenter = p.pendingUpdate.active ? p.pendingUpdate.center : p.outcome.center;
  const cv::Rect observation = boxFromCenter(p.observationCenter, before.box.size(), frameSize);
  p.observationBox = toRect2f(observation);

  p.hasGeometry = p.pendingUpdate.hasGeometry;
  p.geometryBox = p.pendingUpdate.geometryBox;
  p.geometryConfidence = p.pendingUpdate.geometryConfidence;

  if (engine.measureAnchorAppearance && estimate.state != TrackState::lost &&
      observation.width > 0 && observation.height > 0 && !engine.models.anchorTemplate.empty()) {
    p.anchorAppearance =
        templateSimilarity(measureInputOf(engine), grey, observation, engine.models.anchorTemplate);
  }
  p.reason = p.outcome.reason;
  if (p.pendingUpdate.active) p.method = p.pendingUpdate.method;
  return TemplateTrackerProposal(std::move(impl));
}

TrackEstimate EngineState::commit(const TemplateTrackerProposal& proposal, const cv::Mat& frame,
                                  const cv::Mat& grey, const CommitOptions& options) {
  if (!proposal) throw std::invalid_argument("cannot commit an invalid template tracker proposal");
  const TemplateTrackerProposal::Impl& p = *proposal;
  if (p.owner != this) {
    throw std::invalid_argument("template tracker proposal belongs to another tracker");
  }
  if (p.revision != revision) throw std::logic_error("template tracker proposal is stale");

  const CommitPath path = choosePath(*this, p.pendingUpdate, options);
  TrackEstimate result = p.estimate;
  if (path.geometry) {
    result = commitGeometry(*this, p, grey, options, path.targetSize);
  } else {
    track = p.outcome;
  }
  if (path.armAssist) track.assistCountdown = 1;

  if (options.learn) learnModels(*this, frame, grey, p.pendingUpdate);
  applyDrawnOffset(*this, result);
  // Before keepFrame, which may swap `grey` with the previous frame's buffer.
  matchDrawnPatch(*this, grey, result, p.hasGeometry ? &p.geometryBox : nullptr);
  keepFrame(*this, grey);
  rememberFrame(*this);
  revision += 1;
  return result;
}

TrackEstimate EngineState::coast(const cv::Mat& grey, const std::string& why, double dtSeconds) {
  if (!initialized) throw std::logic_error("template tracker coast requested before initialize");
  if (grey.data == nullptr || grey.total() == 0) {
    throw std::invalid_argument("gray frame must not be empty");
  }
  if (!std::isfinite(dtSeconds)) throw std::invalid_argument("dtSeconds must be finite");

  keepFrame(*this, grey);
  rememberFrame(*this);
  revision += 1;
  return reportLost(*this, grey.size(), dtSeconds, why.c_str());
}

const cv::Mat& EngineState::greyOf(const cv::Mat& frame) {
  if (frame.channels() == 1) return frame;
  // A buffer still shared (a frame handed to several engines) is left to its other holders.
  if (nextGrey.u != nullptr && nextGrey.u->refcount > 1) nextGrey.release();
  cv::cvtColor(frame, nextGrey, cv::COLOR_BGR2GRAY);
  return nextGrey;
}

}  // namespace orvane
