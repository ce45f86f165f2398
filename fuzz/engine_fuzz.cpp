// libFuzzer target on the single-target engine: a profile, a scene and a lock box decoded from the
// input, then a sequence of propose/commit, coast, re-initialize and misuse steps. Two engines run
// the same steps side by side and must agree exactly (results are deterministic for a given dt);
// every estimate must be well formed and every refused call must leave the engine as it was.
#include "byte_reader.hpp"
#include "fuzz_scene.hpp"
#include "fuzz_values.hpp"
#include "invariants.hpp"

#include "engine/engine_state.hpp"
#include "orvane/engine_config.hpp"

#include <opencv2/core.hpp>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace orvane;
using namespace orvane::fuzz;

constexpr int kMaxSteps = 32;

const char* const kRefusals[] = {
    "dtSeconds must be finite",
    "template tracker proposal requested before initialize",
    "template tracker coast requested before initialize",
    "target bbox is outside the frame",
    "gray frame must not be empty",
    "template tracker proposal is stale",
};

enum class Op : std::uint8_t {
  track,         // what Tracker.update does
  multiCommit,   // propose with owned regions and a size hint, commit with the caller's choices
  proposeCoast,  // propose, then coast instead of committing
  coast,
  reinitialize,
  staleCommit,   // two proposals, the later committed, then the earlier (refused as stale)
  dropProposal,  // propose and never commit
  emptyCoast,    // coast on an empty grey image (refused)
  count
};

struct Step {
  Op op = Op::track;
  double dt = 1.0 / 30.0;
  std::vector<cv::Rect2f> owned;
  std::optional<cv::Size2f> sizeHint;
  bool multiTarget = false;
  bool learn = true;
  bool applyGeometry = true;
  std::optional<cv::Rect2f> cell;
  bool unclipped = false;
  cv::Rect box;
  std::string reason;
};

Step decodeStep(ByteReader& in, cv::Size frame) {
  Step s;
  const std::uint8_t op = in.u8();
  // Half of all steps are plain tracking, so that inputs reach confirmed, lost and re-found.
  s.op = op < 128 ? Op::track : static_cast<Op>(op % static_cast<std::uint8_t>(Op::count));
  s.dt = decodeDt(in);
  if (s.op == Op::multiCommit) {
    s.owned = decodeOwnedRegions(in, frame);
    s.sizeHint = decodeSizeHint(in);
    const std::uint8_t flags = in.u8();
    s.multiTarget = flags & 1;
    s.learn = flags & 2;
    s.applyGeometry = flags & 4;
    s.unclipped = flags & 8;
    // The coordinator only ever hands over a cell of positive, finite size.
    if (flags & 16) {
      const cv::Rect2f cell = decodeBoxF(in, frame);
      if (std::isfinite(cell.x) && std::isfinite(cell.y) && std::isfinite(cell.width) &&
          std::isfinite(cell.height) && cell.width > 0.0f && cell.height > 0.0f) {
        s.cell = cell;
      }
    }
  }
  if (s.op == Op::reinitialize) s.box = decodeBox(in, frame);
  if (s.op == Op::proposeCoast || s.op == Op::coast) {
    s.reason = (op & 1) ? "coast-owned-by-other" : "coast-ambiguous";
  }
  return s;
}

struct Outcome {
  std::string refusal;  // empty when the step went through
  std::optional<TrackEstimate> estimate;
};

const std::vector<cv::Rect2f> kNoRegions;

// Runs one step on one engine and checks what the engine itself promises.
Outcome run(EngineState& engine, const Step& s, const cv::Mat& frame, const cv::Mat& grey) {
  Outcome out;
  const TrackSnapshot before = engine.snapshot();
  const std::uint64_t revision = engine.revision;
  auto refused = [&](const std::exception& e) {
    checkRefusal(
        e, {kRefusals[0], kRefusals[1], kRefusals[2], kRefusals[3], kRefusals[4], kRefusals[5]});
    out.refusal = e.what();
  };
  auto propose = [&](const std::vector<cv::Rect2f>& owned, const std::optional<cv::Size2f>& hint,
                     TargetCount targets) {
    TemplateTrackerProposal p = engine.propose(frame, grey, owned, hint, s.dt, targets);
    if (!p || p->owner != &engine || p->revision != engine.revision) fail("malformed proposal");
    if (!sameSnapshot(before, engine.snapshot())) fail("propose changed the engine");
    if (engine.proposalActive) fail("propose left proposalActive set");
    return p;
  };
  try {
    switch (s.op) {
      case Op::track: {
        const TemplateTrackerProposal p = propose(kNoRegions, std::nullopt, TargetCount::one);
        out.estimate = engine.commit(p, frame, grey);
        break;
      }
      case Op::multiCommit: {
        const TemplateTrackerProposal p =
            propose(s.owned, s.sizeHint, s.multiTarget ? TargetCount::several : TargetCount::one);
        out.estimate = engine.commit(p, frame, grey,
                                     {.learn = s.learn,
                                      .applyGeometry = s.applyGeometry,
                                      .cellBox = s.cell,
                                      .unclipped = s.unclipped});
        break;
      }
      case Op::proposeCoast: {
        const TemplateTrackerProposal p = propose(kNoRegions, std::nullopt, TargetCount::one);
        out.estimate = engine.coast(grey, s.reason, s.dt);
        try {
          engine.commit(p, frame, grey);
          fail("a proposal survived coast");
        } catch (const std::logic_error& e) {
          checkRefusal(e, {"template tracker proposal is stale"});
        }
        break;
      }
      case Op::coast:
        out.estimate = engine.coast(grey, s.reason, s.dt);
        break;
      case Op::reinitialize:
        engine.initialize(frame, grey, s.box);
        break;
      case Op::staleCommit: {
        const TemplateTrackerProposal first = propose(kNoRegions, std::nullopt, TargetCount::one);
        const TemplateTrackerProposal second = propose(kNoRegions, std::nullopt, TargetCount::one);
        out.estimate = engine.commit(second, frame, grey);
        const TrackSnapshot committed = engine.snapshot();
        try {
          engine.commit(first, frame, grey);
          fail("a stale proposal was committed");
        } catch (const std::logic_error& e) {
          checkRefusal(e, {"template tracker proposal is stale"});
        }
        if (!sameSnapshot(committed, engine.snapshot())) fail("a refused commit changed state");
        break;
      }
      case Op::dropProposal:
        propose(kNoRegions, std::nullopt, TargetCount::one);
        break;
      case Op::emptyCoast:
        out.estimate = engine.coast(cv::Mat(), s.reason, s.dt);
        fail("coast took an empty grey image");
      case Op::count:
        break;
    }
  } catch (const std::exception& e) {
    refused(e);
    // initialize and the propose checks refuse before changing anything.
    if (s.op != Op::proposeCoast && s.op != Op::staleCommit) {
      if (engine.revision != revision || !sameSnapshot(before, engine.snapshot())) {
        fail("a refused call changed the engine", e.what());
      }
    }
    if (engine.proposalActive) fail("a refused call left proposalActive set");
  }
  return out;
}

// ORVANE_FUZZ_TRACE=1 prints every step when an input is replayed by hand.
const bool kTrace = std::getenv("ORVANE_FUZZ_TRACE") != nullptr;

void trace(int i, const Step& s, cv::Size frame, const Outcome& o) {
  if (!kTrace) return;
  std::fprintf(stderr, "step %d op %d dt %g frame %dx%d", i, static_cast<int>(s.op), s.dt,
               frame.width, frame.height);
  if (s.op == Op::reinitialize) {
    std::fprintf(stderr, " box (%d, %d, %d, %d)", s.box.x, s.box.y, s.box.width, s.box.height);
  }
  if (!o.refusal.empty()) std::fprintf(stderr, " refused: %s", o.refusal.c_str());
  if (o.estimate) {
    const TrackEstimate& e = *o.estimate;
    std::fprintf(stderr, " -> state %d box (%g, %g, %g, %g) centre (%g, %g) v (%g, %g)",
                 static_cast<int>(e.state), e.box.x, e.box.y, e.box.width, e.box.height, e.center.x,
                 e.center.y, e.velocity.x, e.velocity.y);
  }
  std::fprintf(stderr, "\n");
}

bool sameOutcome(const Outcome& a, const Outcome& b) {
  if (a.refusal != b.refusal || a.estimate.has_value() != b.estimate.has_value()) return false;
  return !a.estimate || sameEstimate(*a.estimate, *b.estimate);
}

}  // namespace

// OpenCV's worker threads would only add scheduling noise to every input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  cv::setNumThreads(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader in(data, size);
  const EngineConfig config = makeEngineConfig(decodeProfile(in));
  Scene scene(in);
  std::array<std::unique_ptr<EngineState>, 2> engines = {std::make_unique<EngineState>(config),
                                                         std::make_unique<EngineState>(config)};

  cv::Mat frame;
  cv::Mat grey;
  scene.next(in, frame, grey);
  Step lock;
  lock.op = Op::reinitialize;
  lock.box = (in.u8() % 4 == 0) ? decodeBox(in, scene.size()) : scene.targetBox(0);
  const Outcome a = run(*engines[0], lock, frame, grey);
  const Outcome b = run(*engines[1], lock, frame, grey);
  trace(-1, lock, scene.size(), a);
  if (!sameOutcome(a, b)) fail("engines disagree on initialize");

  for (int i = 0; i < kMaxSteps && !in.empty(); ++i) {
    scene.next(in, frame, grey);
    const Step s = decodeStep(in, scene.size());
    const Outcome first = run(*engines[0], s, frame, grey);
    const Outcome second = run(*engines[1], s, frame, grey);
    trace(i, s, scene.size(), first);
    if (!sameOutcome(first, second)) fail("two engines disagree on the same input");
    if (first.estimate) checkEstimate(*first.estimate);
  }
  return 0;
}
