#include "view/LiveView.hpp"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <tamrix/DistanceSensor.hpp>
#include <tamrix/LED.hpp>
#include <tamrix/Lidar.hpp>
#include <tamrix/NodeType.hpp>

#include "world/Simulation.hpp"
#include "view/ViewMessages.hpp"
#include "view/ViewServer.hpp"
#include "world/WorldError.hpp"

extern "C" const char tamrix_view_page[];

namespace tamrix {
namespace detail {

namespace {

constexpr int kMetres = 4;  // decimals: 0.1 mm

void number(std::string& out, double value, int decimals = kMetres) {
  appendJsonNumber(out, value, decimals);
}

template <typename T>
void field(std::string& out, const char* key, T value, int decimals = kMetres) {
  out += '"';
  out += key;
  out += "\":";
  number(out, static_cast<double>(value), decimals);
}

void bodyFields(std::string& out, const BodyDef& body) {
  if (body.shape == BodyDef::Shape::Circle) {
    out += "\"shape\":\"circle\",";
    field(out, "radius", body.radius);
  } else {
    out += "\"shape\":\"box\",";
    field(out, "length", body.length);
    out += ',';
    field(out, "width", body.width);
  }
}

}  // namespace

// One open page: where it is in the history.
class LiveView::Page : public ViewServer::Client {
 public:
  explicit Page(LiveView& view) : view_(view) {}

  bool next(std::string& message, bool& frame) override {
    message.clear();
    if (!greeted_) {
      greeted_ = true;
      message = view_.world_;
      frame = false;
      return true;
    }
    frame = true;
    std::lock_guard<std::mutex> lock(view_.mutex_);
    const State& s = view_.latest_;
    if (s.sequence == sequence_) return false;
    sequence_ = s.sequence;
    message.reserve(512);
    message += "{\"type\":\"state\",";
    field(message, "t", s.timeS, 3);
    message += ',';
    field(message, "rtf", s.realTimeFactor, 2);
    message += ",\"robots\":[{\"name\":";
    message += view_.robotName_;
    message += ',';
    field(message, "x", s.pose.x);
    message += ',';
    field(message, "y", s.pose.y);
    message += ',';
    field(message, "theta", s.pose.theta);
    message += "}],\"rays\":";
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
    const bool reset = pathGeneration_ != view_.pathGeneration_;
    if (reset) {
      pathGeneration_ = view_.pathGeneration_;
      pathSent_ = 0;
    }
    message += ",\"pathReset\":";
    message += reset ? "true" : "false";
    message += ",\"path\":[";
    for (std::size_t i = pathSent_; i < view_.path_.size(); ++i) {
      if (i > pathSent_) message += ',';
      number(message, view_.path_[i]);
    }
    pathSent_ = view_.path_.size();
    message += "],\"ink\":[";
    if (inkSent_ < view_.inkDropped_) inkSent_ = view_.inkDropped_;
    for (std::size_t i = inkSent_ - view_.inkDropped_; i < view_.ink_.size(); ++i) {
      const Segment& g = view_.ink_[i];
      if (i > inkSent_ - view_.inkDropped_) message += ',';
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
    inkSent_ = view_.inkDropped_ + view_.ink_.size();
    message += "],\"contacts\":[";
    if (contactsSent_ < view_.contactsDropped_) contactsSent_ = view_.contactsDropped_;
    for (std::size_t i = contactsSent_ - view_.contactsDropped_; i < view_.contacts_.size(); ++i) {
      const Contact& c = view_.contacts_[i];
      if (i > contactsSent_ - view_.contactsDropped_) message += ',';
      message += '[';
      number(message, c.x);
      message += ',';
      number(message, c.y);
      message += ',';
      number(message, c.timeS, 3);
      message += ']';
    }
    contactsSent_ = view_.contactsDropped_ + view_.contacts_.size();
    message += "]}";
    return true;
  }

  std::string receive(const std::string& message) override {
    InputEvent event;
    std::string error = parseViewInput(message, event);
    if (!error.empty()) return error;
    std::lock_guard<std::mutex> lock(view_.inputMutex_);
    if (view_.input_.size() >= kMaxQueuedInput) return "the input queue is full";
    view_.input_.push_back(event);
    view_.inputWaiting_.store(true, std::memory_order_release);
    return "";
  }

 private:
  static void list(std::string& out, const std::vector<float>& values, int decimals = kMetres) {
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out += ',';
      number(out, values[i], decimals);
    }
    out += ']';
  }

  LiveView& view_;
  bool greeted_ = false;
  std::uint64_t sequence_ = 0;
  std::uint64_t pathGeneration_ = 0;
  std::size_t pathSent_ = 0;
  std::uint64_t inkSent_ = 0;
  std::uint64_t contactsSent_ = 0;
};

LiveView::LiveView(const Simulation& sim, const std::string& host, int port)
    : sim_(sim), world_((appendJsonString(robotName_, sim.robot().name), worldMessage())) {
  const auto& defs = sim.robot().devices;
  for (std::size_t i = 0; i < sim.devices().size(); ++i) {
    const Device* device = sim.devices()[i].get();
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
  recordPath(sim.timeMs());
  lastCaptureWall_ = Clock::now();
  lastCaptureSimMs_ = sim.timeMs();
  nextCapture_ = lastCaptureWall_;
  capture(sim.timeMs());

  try {
    server_ = std::make_unique<ViewServer>(host, port, tamrix_view_page,
                                           [this] { return std::make_unique<Page>(*this); });
  } catch (const std::exception& e) {
    throw WorldError("TAMRIX_VIEW", 0, 0, e.what());
  }
  std::fprintf(stderr, "tamrix: live view of robot \"%s\" at %s\n", sim.robot().name.c_str(),
               server_->url().c_str());
}

LiveView::~LiveView() = default;

std::string LiveView::url() const { return server_->url(); }

std::uint64_t LiveView::dropped() const { return server_->dropped(); }

std::string LiveView::worldMessage() const {
  const WorldDef& w = sim_.world();
  std::string out = "{\"type\":\"world\",\"robot\":" + robotName_ + ",";
  field(out, "basicTimeStep", w.basicTimeStep, 3);
  out += ",\"arena\":{";
  field(out, "sizeX", w.arena.sizeX);
  out += ',';
  field(out, "sizeY", w.arena.sizeY);
  out += ',';
  field(out, "wallThickness", w.arena.walls ? w.arena.wallThickness : 0.0);
  out += "},\"obstacles\":[";
  for (std::size_t i = 0; i < w.obstacles.size(); ++i) {
    const ObstacleDef& o = w.obstacles[i];
    if (i > 0) out += ',';
    out += '{';
    field(out, "x", o.x);
    out += ',';
    field(out, "y", o.y);
    out += ',';
    if (o.kind == ObstacleDef::Kind::Cylinder) {
      out += "\"kind\":\"cylinder\",";
      field(out, "radius", o.radius);
    } else {
      out += "\"kind\":\"box\",";
      field(out, "angle", o.angle);
      out += ',';
      field(out, "length", o.length);
      out += ',';
      field(out, "width", o.width);
    }
    out += '}';
  }
  out += "],\"lights\":[";
  for (std::size_t i = 0; i < w.lights.size(); ++i) {
    if (i > 0) out += ',';
    out += '{';
    field(out, "x", w.lights[i].x);
    out += ',';
    field(out, "y", w.lights[i].y);
    out += '}';
  }
  out += "],\"docks\":[";
  for (std::size_t i = 0; i < w.docks.size(); ++i) {
    const DockDef& d = w.docks[i];
    if (i > 0) out += ',';
    out += "{\"name\":";
    appendJsonString(out, d.name);
    out += ',';
    field(out, "x", d.x);
    out += ',';
    field(out, "y", d.y);
    out += ',';
    field(out, "angle", d.angle);
    out += '}';
  }
  out += "],\"body\":{";
  bodyFields(out, sim_.robot().body);
  // The other robots stand where the world puts them: only the driven one moves in this process.
  out += "},\"others\":[";
  bool first = true;
  for (const RobotDef& r : w.robots) {
    if (&r == &sim_.robot()) continue;
    if (!first) out += ',';
    first = false;
    out += "{\"name\":";
    appendJsonString(out, r.name);
    out += ',';
    field(out, "x", r.pose.x);
    out += ',';
    field(out, "y", r.pose.y);
    out += ',';
    field(out, "theta", r.pose.theta);
    out += ',';
    bodyFields(out, r.body);
    out += '}';
  }
  out += "]}";
  return out;
}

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
    if (at.x == pen.x && at.y == pen.y) continue;
    newInk_.push_back({static_cast<float>(pen.x), static_cast<float>(pen.y),
                       static_cast<float>(at.x), static_cast<float>(at.y), pen.color,
                       static_cast<float>(pen.density), static_cast<float>(pen.width)});
    pen.x = at.x;
    pen.y = at.y;
  }
}

void LiveView::contact(double x, double y, double nowMs) {
  if (newContacts_.size() >= kMaxContacts) newContacts_.erase(newContacts_.begin());
  newContacts_.push_back(
      {static_cast<float>(x), static_cast<float>(y), static_cast<float>(nowMs / 1000.0)});
}

void LiveView::restartPath() {
  newPath_.clear();
  pathRestarted_ = true;
  pathIntervalMs_ = kPathIntervalMs;
  nextPathMs_ = sim_.timeMs();
  recordPath(sim_.timeMs());
}

void LiveView::ink(int index, const Pose2D& mount, bool writing, int color, double density,
                   double width) {
  if (index < 0 || static_cast<std::size_t>(index) >= pens_.size()) return;
  PenState& pen = pens_[static_cast<std::size_t>(index)];
  const Pose2D at = sim_.mountPose(mount);
  // The stroke so far ends here in the ink it had.
  if (pen.writing && (at.x != pen.x || at.y != pen.y) && newInk_.size() < kMaxInkSegments)
    newInk_.push_back({static_cast<float>(pen.x), static_cast<float>(pen.y),
                       static_cast<float>(at.x), static_cast<float>(at.y), pen.color,
                       static_cast<float>(pen.density), static_cast<float>(pen.width)});
  pen = {mount, writing, color, density, width, at.x, at.y};
}

void LiveView::capture(double nowMs) {
  // Taken first, so a busy server costs a step only the failed try.
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;  // the server is reading: hand over at a later step
  State& s = scratch_;
  s.timeS = nowMs / 1000.0;
  s.pose = sim_.robotPose();
  const Clock::time_point wall = Clock::now();
  const double wallMs = std::chrono::duration<double, std::milli>(wall - lastCaptureWall_).count();
  if (wallMs > 0.0 && nowMs > lastCaptureSimMs_) {
    // Smoothed over about a second of captures, so the figure can be read.
    const double factor = (nowMs - lastCaptureSimMs_) / wallMs;
    realTimeFactor_ = realTimeFactor_ == 0.0 ? factor : realTimeFactor_ + (factor - realTimeFactor_) * 0.1;
  }
  s.realTimeFactor = realTimeFactor_;

  s.rays.clear();
  for (const DistanceSensor* sensor : distanceSensors_) {
    if (sensor->getSamplingPeriod() <= 0) continue;
    const DeviceDef& def = sim_.definitionOf(*sensor);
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
