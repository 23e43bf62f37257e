// One robot's part of the live view of a run in a browser: what its engine hands to the pages
// (through WorldView, which serves them), and the input that comes back for the robot.
//
// The stepping thread records, per step, only what must not be lost (the path at fixed
// simulated intervals, pen ink, contacts) into buffers of its own, and at most kCapturesPerSecond
// times a second of wall-clock time captures the latest state and hands everything over under a
// try-lock: when the server thread holds the state, the capture waits for a later step instead.
// The server thread writes each page what is new for it: the latest state and the history it has
// not yet received (all of it, for a page that has just connected). A page that has not yet
// acknowledged the frames it was sent is passed over; what it is sent next carries all the
// history since, so the frames it misses lose it nothing.
//
// History is bounded: the path keeps at most kMaxPathPoints points (past that it is thinned to
// every other point and recorded half as often), pen ink the latest kMaxInkSegments strokes,
// contacts the latest kMaxContacts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "input/InputScript.hpp"
#include "world/WorldDef.hpp"

namespace tamrix {

class DistanceSensor;
class LED;
class Lidar;

namespace detail {

class Simulation;

class LiveView {
 public:
  static constexpr int kCapturesPerSecond = 30;
  static constexpr double kPathIntervalMs = 100.0;
  static constexpr std::size_t kMaxPathPoints = 20000;
  static constexpr std::size_t kMaxInkSegments = 20000;
  static constexpr std::size_t kMaxContacts = 2000;
  static constexpr std::size_t kMaxQueuedInput = 256;

  // Records the robot of `sim` from now on.
  explicit LiveView(const Simulation& sim);
  ~LiveView();
  LiveView(const LiveView&) = delete;
  LiveView& operator=(const LiveView&) = delete;

  const Simulation& simulation() const { return sim_; }

  // What one page has been sent of this robot.
  struct Cursor {
    std::uint64_t sequence = 0;
    std::uint64_t pathGeneration = 0;
    std::size_t pathSent = 0;
    std::uint64_t inkSent = 0;
    std::uint64_t contactsSent = 0;
  };
  // Server thread: whether a state newer than the cursor's has been captured.
  bool hasNews(const Cursor& cursor);
  // Server thread: appends the latest state and the history the cursor has not had as one JSON
  // object, moves the cursor on, and gives the state's simulated time and real-time factor.
  void appendState(std::string& out, Cursor& cursor, double& timeS, double& realTimeFactor);
  // Server thread: queues a page's input for the robot's keyboards and mice; empty when
  // taken, else why not.
  std::string queueInput(const InputEvent& event);

  // After each basic step, on the stepping thread.
  void afterStep(double nowMs) {
    if (nowMs >= nextPathMs_) recordPath(nowMs);
    if (Clock::now() >= nextCapture_) capture(nowMs);
  }
  // The robot was put back at its start: the path shown starts afresh there.
  void restartPath();
  // A contact that began at (x, y) in the last step.
  void contact(double x, double y, double nowMs);
  // Pen `index`, mounted at `mount`, went down or up or changed its ink.
  void ink(int index, const Pose2D& mount, bool writing, int color, double density, double width);
  // Moves the input received from pages since the last call into `events`, in order of arrival.
  // Costs one atomic load when there is none.
  bool takeInput(std::vector<InputEvent>& events) {
    if (!inputWaiting_.load(std::memory_order_acquire)) return false;
    return takeQueuedInput(events);
  }

 private:
  using Clock = std::chrono::steady_clock;

  struct State {
    std::uint64_t sequence = 0;
    double timeS = 0.0;
    double realTimeFactor = 0.0;
    Pose2D pose;
    std::vector<float> rays;   // x0, y0, x1, y1, hit (1 or 0) per enabled distance sensor
    std::vector<float> lidar;  // x, y per return of each enabled lidar
    std::vector<float> leds;   // x, y, colour (-1: off) per LED
  };
  struct Segment {
    float x0, y0, x1, y1;
    int color;
    float density, width;
  };
  struct Contact {
    float x, y, timeS;
  };
  struct PenState {
    Pose2D mount;
    bool writing;
    int color;
    double density, width;
    double x, y;  // where the trace last reached
  };

  void recordPath(double nowMs);
  void capture(double nowMs);
  bool takeQueuedInput(std::vector<InputEvent>& events);

  const Simulation& sim_;
  std::string robotName_;  // as JSON

  // Stepping thread only.
  std::vector<const DistanceSensor*> distanceSensors_;
  std::vector<const Lidar*> lidars_;
  std::vector<const LED*> leds_;
  std::vector<PenState> pens_;
  double pathIntervalMs_ = kPathIntervalMs;
  double nextPathMs_ = 0.0;
  Clock::time_point nextCapture_;
  Clock::time_point lastCaptureWall_;
  double lastCaptureSimMs_ = 0.0;
  double realTimeFactor_ = 0.0;
  State scratch_;
  std::vector<float> newPath_;
  bool pathRestarted_ = false;  // since the last hand-over
  std::vector<Segment> newInk_;
  std::vector<Contact> newContacts_;

  // Shared with the server thread, under mutex_.
  std::mutex mutex_;
  State latest_;
  std::vector<float> path_;  // x, y per point
  std::uint64_t pathGeneration_ = 0;  // counts thinnings: a page's path before one is stale
  std::deque<Segment> ink_;
  std::uint64_t inkDropped_ = 0;
  std::deque<Contact> contacts_;
  std::uint64_t contactsDropped_ = 0;

  std::mutex inputMutex_;
  std::vector<InputEvent> input_;
  std::atomic<bool> inputWaiting_{false};
};

}  // namespace detail
}  // namespace tamrix
