/*
 * Gathers what one simulated robot shows and does, and turns it into JSON for browser pages, each
 * with its own Cursor. On the stepping thread, recordPath, contact and ink fill unshared buffers,
 * and capture samples the devices and moves those buffers into the shared state under mutex_.
 * appendState reads that state under the same mutex and writes only the history past the cursor.
 * Input travels the other way, from queueInput to takeInput, under a separate mutex. The stepping
 * thread only tries either lock, so a page being served does not make it wait.
 */
#include "view/LiveView.hpp"

#include <cmath>

#include <tamrix/DistanceSensor.hpp>
#include <tamrix/LED.hpp>
#include <tamrix/Lidar.hpp>
#include <tamrix/NodeType.hpp>

#include "world/Simulation.hpp"
#include "view/ViewMessages.hpp"

namespace tamrix {
namespace detail {

namespace {

void number(std::string& out, double value, int decimals = kViewMetres) {
  appendJsonNumber(out, value, decimals);
}

void list(std::string& out, const std::vector<float>& values, int decimals = kViewMetres) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    number(out, values[i], decimals);
  }
  out += ']';
}

}  // namespace

// The constructor's capture already makes the sequence 1, so a fresh cursor, at 0, has news at
// once.
bool LiveView::hasNews(const Cursor& cursor) {
  std::lock_guard<std::mutex> lock(mutex_);
  return latest_.sequence != cursor.sequence;
}

// Holds mutex_ while it formats, so a capture due meanwhile fails its try and comes at a later
// step. The cursor moves on as the text is appended, so a message that is then discarded takes its
// share of the history with it.
void LiveView::appendState(std::string& message, Cursor& cursor, double& timeS,
                           double& realTimeFactor) {
  std::lock_guard<std::mutex> lock(mutex_);
  const State& s = latest_;
  cursor.sequence = s.sequence;
  timeS = s.timeS;
  realTimeFactor = s.realTimeFactor;
  message += "{\"name\":";
  message += robotName_;
  message += ',';
  appendJsonPose(message, s.pose);
  message += ",\"rays\":";
  list(message, s.rays);
  message += ",\"lidar\":";
  list(message, s.lidar);
  // x, y, colour per LED: the place in metres like the rest, the colour a whole number.
  message += ",\"leds\":[";
  for (std::size_t i = 0; i + 2 < s.leds.size(); i += 3) {
    if (i > 0) message += ',';
    number(message, s.leds[i]);
    message += ',';
    number(message, s.leds[i + 1]);
    message += ',';
    number(message, s.leds[i + 2], 0);
  }
  message += ']';

  // History: what this page has not had yet.
  const bool reset = cursor.pathGeneration != pathGeneration_;
  // A restart or a thinning changes what the stored indexes mean, so the whole path goes out again
  // and pathReset tells the page to drop its copy. pathSent counts floats, two per point.
  if (reset) {
    cursor.pathGeneration = pathGeneration_;
    cursor.pathSent = 0;
  }
  message += ",\"pathReset\":";
  message += reset ? "true" : "false";
  message += ",\"path\":[";
  for (std::size_t i = cursor.pathSent; i < path_.size(); ++i) {
    if (i > cursor.pathSent) message += ',';
    number(message, path_[i]);
  }
  cursor.pathSent = path_.size();
  message += "],\"ink\":[";
  // inkSent counts strokes since the start, dropped ones included. With 500 dropped and 20000
  // held, a cursor at 300 is raised to 500, reads from index 0 and ends at 20500. Without the
  // raise, the unsigned subtraction below would wrap round. Contacts work the same way.
  if (cursor.inkSent < inkDropped_) cursor.inkSent = inkDropped_;
  for (std::size_t i = cursor.inkSent - inkDropped_; i < ink_.size(); ++i) {
    const Segment& g = ink_[i];
    if (i > cursor.inkSent - inkDropped_) message += ',';
    message += '[';
    for (float v : {g.x0, g.y0, g.x1, g.y1}) {
      number(message, v);
      message += ',';
    }
    number(message, g.color, 0);
    message += ',';
    number(message, g.density, 3);
    message += ',';
    number(message, g.width);
    message += ']';
  }
  cursor.inkSent = inkDropped_ + ink_.size();
  message += "],\"contacts\":[";
  if (cursor.contactsSent < contactsDropped_) cursor.contactsSent = contactsDropped_;
  for (std::size_t i = cursor.contactsSent - contactsDropped_; i < contacts_.size(); ++i) {
    const Contact& c = contacts_[i];
    if (i > cursor.contactsSent - contactsDropped_) message += ',';
    message += '[';
    number(message, c.x);
    message += ',';
    number(message, c.y);
    message += ',';
    number(message, c.timeS, 3);
    message += ']';
  }
  cursor.contactsSent = contactsDropped_ + contacts_.size();
  message += "]}";
}

std::string LiveView::queueInput(const InputEvent& event) {
  std::lock_guard<std::mutex> lock(inputMutex_);
  if (input_.size() >= kMaxQueuedInput) return "the input queue is full";
  input_.push_back(event);
  // Set while inputMutex_ is held, so takeQueuedInput cannot clear the flag between the push and
  // this store and leave the event unnoticed.
  inputWaiting_.store(true, std::memory_order_release);
  return "";
}

// Keeps a reference to `sim` and bare pointers to its devices, so the simulation must outlive this
// view. The name is stored already quoted as JSON, which is why appendState adds it unchanged.
LiveView::LiveView(const Simulation& sim) : sim_(sim) {
  appendJsonString(robotName_, sim.robot().name);
  const auto& defs = sim.robot().devices;
  for (std::size_t i = 0; i < sim.devices().size(); ++i) {
    const Device* device = sim.devices()[i].get();
    // Definitions and devices are matched by index, and the casts below rely on the node type
    // agreeing with the device's class.
    switch (defs[i].nodeType) {
      case NODE_DISTANCE_SENSOR:
        distanceSensors_.push_back(static_cast<const DistanceSensor*>(device));
        break;
      case NODE_LIDAR:
        lidars_.push_back(static_cast<const Lidar*>(device));
        break;
      case NODE_LED:
        leds_.push_back(static_cast<const LED*>(device));
        break;
      case NODE_PEN: {
        const PenDef& p = std::get<PenDef>(defs[i].params);
        const Pose2D at = sim.mountPose(defs[i].pose);
        pens_.push_back({defs[i].pose, p.write, p.inkColor, p.inkDensity, p.width, at.x, at.y});
        break;
      }
      default:
        break;
    }
  }
  // The first point and the first state are in place before any page asks. The capture times are
  // set first because capture measures from them; as no simulated time has passed, it leaves the
  // real-time factor at 0.
  recordPath(sim.timeMs());
  lastCaptureWall_ = Clock::now();
  lastCaptureSimMs_ = sim.timeMs();
  nextCapture_ = lastCaptureWall_;
  capture(sim.timeMs());

}

LiveView::~LiveView() = default;

// Adds one point however many intervals have passed: with the next point due at 100 ms and a step
// ending at 250, the due time moves to 300. Pen strokes are sampled here too, so they grow longer
// when a thinning doubles the interval.
void LiveView::recordPath(double nowMs) {
  while (nextPathMs_ <= nowMs) nextPathMs_ += pathIntervalMs_;
  // Bounded even if captures kept failing to hand over.
  if (newPath_.size() >= 2 * kMaxPathPoints) return;
  const Pose2D pose = sim_.robotPose();
  newPath_.push_back(static_cast<float>(pose.x));
  newPath_.push_back(static_cast<float>(pose.y));
  for (PenState& pen : pens_) {
    if (!pen.writing || newInk_.size() >= kMaxInkSegments) continue;
    const Pose2D at = sim_.mountPose(pen.mount);
    // A pen that has not moved adds no stroke. Its last position changes only when a stroke is
    // stored, so the next stroke joins on to the previous one.
    if (at.x == pen.x && at.y == pen.y) continue;
    newInk_.push_back({static_cast<float>(pen.x), static_cast<float>(pen.y),
                       static_cast<float>(at.x), static_cast<float>(at.y), pen.color,
                       static_cast<float>(pen.density), static_cast<float>(pen.width)});
    pen.x = at.x;
    pen.y = at.y;
  }
}

void LiveView::contact(double x, double y, double nowMs) {
  // The oldest contact makes room, so the buffer stays bounded while captures cannot hand over.
  if (newContacts_.size() >= kMaxContacts) newContacts_.erase(newContacts_.begin());
  newContacts_.push_back(
      {static_cast<float>(x), static_cast<float>(y), static_cast<float>(nowMs / 1000.0)});
}

// Touches only the stepping thread's buffers; the shared path is cleared by the next capture that
// gets the lock. The due time is set to the present because simulated time may have gone back, and
// the old one would hold off recording until it was reached again.
void LiveView::restartPath() {
  newPath_.clear();
  pathRestarted_ = true;
  pathIntervalMs_ = kPathIntervalMs;
  nextPathMs_ = sim_.timeMs();
  recordPath(sim_.timeMs());
}

void LiveView::ink(int index, const Pose2D& mount, bool writing, int color, double density,
                   double width) {
  // `index` counts the pens alone, in the order of the robot's devices; one out of range is
  // ignored.
  if (index < 0 || static_cast<std::size_t>(index) >= pens_.size()) return;
  PenState& pen = pens_[static_cast<std::size_t>(index)];
  const Pose2D at = sim_.mountPose(mount);
  // The stroke so far ends here in the ink it had.
  if (pen.writing && (at.x != pen.x || at.y != pen.y) && newInk_.size() < kMaxInkSegments)
    newInk_.push_back({static_cast<float>(pen.x), static_cast<float>(pen.y),
                       static_cast<float>(at.x), static_cast<float>(at.y), pen.color,
                       static_cast<float>(pen.density), static_cast<float>(pen.width)});
  // The new stroke starts from the present position, so movement with the pen up leaves no ink.
  pen = {mount, writing, color, density, width, at.x, at.y};
}

void LiveView::capture(double nowMs) {
  // Taken first, so a busy server costs a step only the failed try.
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  // nextCapture_ is left as it was, so afterStep tries again at the next step, and the buffers
  // keep what they hold until then.
  if (!lock.owns_lock()) return;  // the server is reading: hand over at a later step
  State& s = scratch_;
  s.timeS = nowMs / 1000.0;
  s.pose = sim_.robotPose();
  const Clock::time_point wall = Clock::now();
  const double wallMs = std::chrono::duration<double, std::milli>(wall - lastCaptureWall_).count();
  if (wallMs > 0.0 && nowMs > lastCaptureSimMs_) {
    // Smoothed over about a second of captures, so the figure can be read.
    const double factor = (nowMs - lastCaptureSimMs_) / wallMs;
    // The first measurement is taken whole, later ones move the figure a tenth of the way: from
    // 1.0, a measured 2.0 gives 1.1.
    realTimeFactor_ = realTimeFactor_ == 0.0 ? factor : realTimeFactor_ + (factor - realTimeFactor_) * 0.1;
  }
  s.realTimeFactor = realTimeFactor_;

  s.rays.clear();
  for (const DistanceSensor* sensor : distanceSensors_) {
    if (sensor->getSamplingPeriod() <= 0) continue;
    const DeviceDef& def = sim_.definitionOf(*sensor);
    // The last row of the lookup table sets the range, so the table must not be empty. A ray that
    // hits nothing is drawn to that full range with its hit flag at 0.
    const double range = std::get<DistanceSensorDef>(def.params).lookupTable.back().distance;
    const Pose2D from = sim_.mountPose(def.pose);
    const double hit = sim_.castRay(from, 0.0, range);
    const double reach = std::isfinite(hit) && hit < range ? hit : range;
    s.rays.insert(s.rays.end(),
                  {static_cast<float>(from.x), static_cast<float>(from.y),
                   static_cast<float>(from.x + reach * std::cos(from.theta)),
                   static_cast<float>(from.y + reach * std::sin(from.theta)),
                   reach < range ? 1.0f : 0.0f});
  }
  s.lidar.clear();
  for (const Lidar* lidar : lidars_) {
    // A pinned image (test seam) may not match the definition's resolution.
    if (lidar->getSamplingPeriod() <= 0 || sim_.pinnedArray(*lidar, "range_image")) continue;
    const float* image = lidar->getRangeImage();
    if (!image) continue;
    const DeviceDef& def = sim_.definitionOf(*lidar);
    const LidarDef& p = std::get<LidarDef>(def.params);
    const Pose2D from = sim_.mountPose(def.pose);
    const int n = p.horizontalResolution;
    // Readings run from left to right across the field of view. With a fov of 2 and 5 readings the
    // spacing is 0.5 and the angles go from +1 to -1 about the heading; a single reading points
    // straight ahead, which also avoids dividing by zero.
    const double spacing = n > 1 ? p.fov / (n - 1) : 0.0;
    const double left = n > 1 ? p.fov / 2 : 0.0;
    for (int i = 0; i < n; ++i) {
      const double r = image[i];
      if (!std::isfinite(r) || r >= p.maxRange) continue;
      const double a = from.theta + left - spacing * i;
      s.lidar.push_back(static_cast<float>(from.x + r * std::cos(a)));
      s.lidar.push_back(static_cast<float>(from.y + r * std::sin(a)));
    }
  }
  s.leds.clear();
  for (const LED* led : leds_) {
    const Pose2D at = sim_.mountPose(sim_.definitionOf(*led).pose);
    s.leds.insert(s.leds.end(), {static_cast<float>(at.x), static_cast<float>(at.y),
                                 static_cast<float>(led->color())});
  }

  s.sequence = latest_.sequence + 1;
  // Swapping leaves the previous state's vectors in scratch_, so their memory is used again at the
  // next capture.
  std::swap(latest_, s);

  if (pathRestarted_) {
    // A new generation makes every page drop the path it has.
    path_.clear();
    ++pathGeneration_;
    pathRestarted_ = false;
  }
  path_.insert(path_.end(), newPath_.begin(), newPath_.end());
  newPath_.clear();
  if (path_.size() > 2 * kMaxPathPoints) {
    std::size_t kept = 0;
    // Keeps points 0, 2, 4 and so on, in place: 20001 points become 10001. The write position
    // never passes the read position, so nothing is overwritten before it is read.
    for (std::size_t i = 0; i + 1 < path_.size(); i += 4, kept += 2) {
      path_[kept] = path_[i];
      path_[kept + 1] = path_[i + 1];
    }
    path_.resize(kept);
    ++pathGeneration_;
    pathIntervalMs_ *= 2;
  }
  ink_.insert(ink_.end(), newInk_.begin(), newInk_.end());
  newInk_.clear();
  while (ink_.size() > kMaxInkSegments) {
    ink_.pop_front();
    // Counting each drop keeps inkDropped_ plus the index constant for a given stroke, which the
    // cursors depend on.
    ++inkDropped_;
  }
  contacts_.insert(contacts_.end(), newContacts_.begin(), newContacts_.end());
  newContacts_.clear();
  while (contacts_.size() > kMaxContacts) {
    contacts_.pop_front();
    ++contactsDropped_;
  }
  lock.unlock();

  lastCaptureWall_ = wall;
  lastCaptureSimMs_ = nowMs;
  nextCapture_ = wall + std::chrono::microseconds(1000000 / kCapturesPerSecond);
}

// Appends to `events` and returns whether it then holds anything. When the lock is taken the flag
// stays set, so the next takeInput tries again.
bool LiveView::takeQueuedInput(std::vector<InputEvent>& events) {
  std::unique_lock<std::mutex> lock(inputMutex_, std::try_to_lock);
  if (!lock.owns_lock()) return false;  // a page is adding some: take them at the next step
  events.insert(events.end(), input_.begin(), input_.end());
  input_.clear();
  inputWaiting_.store(false, std::memory_order_relaxed);
  return !events.empty();
}

}  // namespace detail
}  // namespace tamrix
