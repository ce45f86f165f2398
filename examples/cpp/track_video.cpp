// Follows one or more targets through a video and prints one CSV row per frame and target.
//
//   track_video INPUT --bbox X,Y,W,H [--bbox X,Y,W,H ...] [--profile NAME] [--dt SECONDS]
//               [--csv FILE]
//
// INPUT is anything OpenCV's VideoCapture opens: a video file, or a numbered image sequence such
// as frames/%04d.png. The targets are locked on its first frame; one --bbox uses a Tracker, two or
// more a MultiTracker. dt is --dt, else 1 / the container's frame rate, else the clock.
#include <orvane/orvane.hpp>

#include <opencv2/videoio.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Options {
  std::string input;
  std::vector<cv::Rect> boxes;
  // Target order follows the order of the --bbox flags; parse refuses an empty list.
  std::string profile = "default";
  // Empty until --dt is given; run then tries the frame rate, and if that is unusable too the
  // tracker receives an empty value.
  std::optional<double> dt;
  std::string csv;
};

// The trailing %c catches leftovers: "10,20,30,40" converts four items and passes, "10,20,30,40x"
// converts five and "10,20,30" three, so both are refused. Sign and size are not checked here, so
// a zero or negative width goes on to lock.
cv::Rect parseBox(const std::string& text) {
  int x = 0, y = 0, w = 0, h = 0;
  char end = 0;
  if (std::sscanf(text.c_str(), "%d,%d,%d,%d%c", &x, &y, &w, &h, &end) != 4) {
    throw std::invalid_argument("--bbox takes X,Y,W,H, got " + text);
  }
  return cv::Rect(x, y, w, h);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advances the loop's own i, so the value is consumed here and the loop does not read it again
    // as an argument.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--bbox") {
      o.boxes.push_back(parseBox(value()));
    } else if (arg == "--profile") {
      o.profile = value();
    } else if (arg == "--dt") {
      o.dt = std::stod(value());
    } else if (arg == "--csv") {
      o.csv = value();
    } else if (o.input.empty()) {
      // Only the first argument that matches no flag lands here; a second one falls through to the
      // throw.
      o.input = arg;
    } else {
      throw std::invalid_argument("unexpected argument " + arg);
    }
  }
  if (o.input.empty() || o.boxes.empty()) {
    throw std::invalid_argument(
        "usage: track_video INPUT --bbox X,Y,W,H [--bbox ...] [--profile NAME] [--dt SECONDS] "
        "[--csv FILE]");
  }
  return o;
}

// The 25 values must stay in the order of the header that run prints. Nine significant digits are
// enough to restore a float exactly.
void writeRow(std::FILE* out, const orvane::TrackResult& r) {
  std::fprintf(out,
               "%d,%d,%s,%s,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%d,%d,%.9g,%.9g,%.9g,%d,%d,%.9g,%d,"
               "%d,%d,%d,%.9g,%d\n",
               r.frame, r.id, orvane::trackStateName(r.state), r.reason.c_str(), r.center.x,
               r.center.y, r.box.x, r.box.y, r.box.width, r.box.height, r.speed, r.hits, r.misses,
               r.targetScore, r.targetCandidateScore, r.confidence, r.suppressed, r.suppressedById,
               r.anchorAppearance, r.interacting, r.modelLearningSuppressed,
               r.geometryUpdateSuppressed, r.geometryOwnershipConstrained, r.geometryConfidence,
               r.predictionOnly);
}

int run(const Options& o) {
  cv::VideoCapture capture(o.input);
  if (!capture.isOpened()) throw std::runtime_error("cannot open " + o.input);
  std::optional<double> dt = o.dt;
  const double fps = capture.get(cv::CAP_PROP_FPS);
  // A source that reports no rate gives 0, which must not be divided by. At 25 frames per second
  // dt becomes 0.04.
  if (!dt && fps > 0) dt = 1.0 / fps;

  std::FILE* out = o.csv.empty() ? stdout : std::fopen(o.csv.c_str(), "w");
  if (out == nullptr) throw std::runtime_error("cannot write " + o.csv);
  std::fprintf(out,
               "frame,id,state,reason,cx,cy,bbox_x,bbox_y,bbox_w,bbox_h,speed,hits,misses,"
               "target_score,target_candidate_score,confidence,suppressed,suppressed_by_id,"
               "anchor_appearance,interacting,model_learning_suppressed,"
               "geometry_update_suppressed,geometry_ownership_constrained,geometry_confidence,"
               "prediction_only\n");

  cv::Mat frame;
  // This frame serves only to lock the targets and gets no row, so a video of 100 frames yields 99
  // rows per target.
  if (!capture.read(frame)) throw std::runtime_error(o.input + " has no frames");
  if (o.boxes.size() == 1) {
    orvane::Tracker tracker(o.profile);
    tracker.lock(frame, o.boxes[0]);
    while (capture.read(frame)) writeRow(out, tracker.update(frame, dt));
  } else {
    orvane::MultiTracker tracker(o.profile);
    tracker.lock(frame, o.boxes);
    while (capture.read(frame)) {
      for (const orvane::TrackResult& r : tracker.update(frame, dt)) writeRow(out, r);
    }
  }
  // Closes only a file opened above; stdout belongs to the process.
  if (out != stdout) std::fclose(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Errors from parsing, opening or tracking end up below as one line on stderr, apart from rows
    // sent to stdout, with exit status 1.
    return run(parse(argc, argv));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "track_video: %s\n", e.what());
    return 1;
  }
}
