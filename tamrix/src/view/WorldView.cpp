/*
 * Turns a set of robots' views into JSON text for browser pages. The constructor builds the world
 * message once, then starts a server that asks for a Page per connection. A Page first hands out
 * that stored message, and afterwards a state message whenever at least one robot has something
 * its cursor has not covered. Input takes the opposite path: it is parsed, matched to a robot by
 * index and queued there. Robot order in the view is shared by the cursors, the world message and
 * input indices, so it must stay fixed.
 */
#include "view/WorldView.hpp"

#include <algorithm>

#include "view/LiveView.hpp"
#include "view/ViewMessages.hpp"
#include "view/ViewServer.hpp"
#include "world/Simulation.hpp"

// Becomes a std::string when the server is constructed, so the array has to end in a NUL.
extern "C" const char tamrix_view_page[];

namespace tamrix {
namespace detail {

namespace {

// Writes no comma before or after its fields; callers place the separators. Any shape but a circle
// goes out as a box.
void bodyFields(std::string& out, const BodyDef& body) {
  if (body.shape == BodyDef::Shape::Circle) {
    out += "\"shape\":\"circle\",";
    appendJsonField(out, "radius", body.radius);
  } else {
    out += "\"shape\":\"box\",";
    appendJsonField(out, "length", body.length);
    out += ',';
    appendJsonField(out, "width", body.width);
  }
}

}  // namespace

// One open page: what it has had of each robot.
class WorldView::Page : public ViewServer::Client {
 public:
  explicit Page(WorldView& view) : view_(view), cursors_(view.robots_.size()) {}

  bool next(std::string& message, bool& frame) override {
    message.clear();
    if (!greeted_) {
      greeted_ = true;
      message = view_.world_;
      // The greeting is not a frame, so the page owes no acknowledgement for it.
      frame = false;
      return true;
    }
    frame = true;
    bool news = false;
    // Stops at the first robot with news, since one is enough to send a message covering all of
    // them, which keeps each entry's position equal to the robot's index.
    for (std::size_t i = 0; i < cursors_.size() && !news; ++i)
      news = view_.robots_[i]->hasNews(cursors_[i]);
    if (!news) return false;
    std::string robots;
    robots.reserve(512 * cursors_.size());
    double timeS = 0.0, realTimeFactor = 0.0;
    for (std::size_t i = 0; i < cursors_.size(); ++i) {
      if (i > 0) robots += ',';
      double t = 0.0, rtf = 0.0;
      view_.robots_[i]->appendState(robots, cursors_[i], t, rtf);
      // Robots are captured apart: the page shows the time the latest has reached.
      if (t >= timeS) {
        // Time and factor come from the same robot: at 1.20 s and 1.25 s, the message carries 1.25
        // and the second robot's factor. On a tie the later robot's factor is used.
        timeS = t;
        realTimeFactor = rtf;
      }
    }
    message.reserve(robots.size() + 64);
    message += "{\"type\":\"state\",";
    appendJsonField(message, "t", timeS, 3);
    message += ',';
    appendJsonField(message, "rtf", realTimeFactor, 2);
    message += ",\"robots\":[";
    message += robots;
    message += "]}";
    return true;
  }

  std::string receive(const std::string& message) override {
    InputEvent event;
    int robot = -1;
    std::string error = parseViewInput(message, event, &robot);
    if (!error.empty()) return error;
    // The index stays -1 when parsing sets none, which selects the first robot.
    if (robot < 0) robot = 0;
    if (static_cast<std::size_t>(robot) >= view_.robots_.size())
      return "no robot " + std::to_string(robot) + " in this view";
    return view_.robots_[static_cast<std::size_t>(robot)]->queueInput(event);
  }

 private:
  WorldView& view_;
  bool greeted_ = false;
  std::vector<LiveView::Cursor> cursors_;
};

WorldView::WorldView(const WorldDef& world, std::vector<LiveView*> robots,
                     const std::string& host, int port)
    : robots_(std::move(robots)), world_(worldMessage(world)) {
  // Started last because a page may connect at once and read robots_ and world_. The factory and
  // its pages hold this object's address.
  server_ = std::make_unique<ViewServer>(host, port, tamrix_view_page,
                                         [this] { return std::make_unique<Page>(*this); });
}

// Defined here, where ViewServer is a complete type, as unique_ptr needs to delete it.
WorldView::~WorldView() = default;

std::string WorldView::url() const { return server_->url(); }

std::uint64_t WorldView::dropped() const { return server_->dropped(); }

std::string WorldView::worldMessage(const WorldDef& w) const {
  // "robot": the one a page selects first.
  std::string out = "{\"type\":\"world\",\"robot\":";
  // front() requires at least one robot.
  appendJsonString(out, robots_.front()->simulation().robot().name);
  out += ',';
  appendJsonField(out, "basicTimeStep", w.basicTimeStep, 3);
  out += ",\"arena\":{";
  appendJsonField(out, "sizeX", w.arena.sizeX);
  out += ',';
  appendJsonField(out, "sizeY", w.arena.sizeY);
  out += ',';
  // An arena without walls is sent with thickness 0.
  appendJsonField(out, "wallThickness", w.arena.walls ? w.arena.wallThickness : 0.0);
  out += "},\"obstacles\":[";
  for (std::size_t i = 0; i < w.obstacles.size(); ++i) {
    const ObstacleDef& o = w.obstacles[i];
    if (i > 0) out += ',';
    out += '{';
    appendJsonField(out, "x", o.x);
    out += ',';
    appendJsonField(out, "y", o.y);
    out += ',';
    if (o.kind == ObstacleDef::Kind::Cylinder) {
      out += "\"kind\":\"cylinder\",";
      appendJsonField(out, "radius", o.radius);
    } else {
      out += "\"kind\":\"box\",";
      appendJsonField(out, "angle", o.angle);
      out += ',';
      appendJsonField(out, "length", o.length);
      out += ',';
      appendJsonField(out, "width", o.width);
    }
    out += '}';
  }
  out += "],\"lights\":[";
  for (std::size_t i = 0; i < w.lights.size(); ++i) {
    if (i > 0) out += ',';
    out += '{';
    appendJsonField(out, "x", w.lights[i].x);
    out += ',';
    appendJsonField(out, "y", w.lights[i].y);
    out += '}';
  }
  out += "],\"docks\":[";
  for (std::size_t i = 0; i < w.docks.size(); ++i) {
    const DockDef& d = w.docks[i];
    if (i > 0) out += ',';
    out += "{\"name\":";
    appendJsonString(out, d.name);
    out += ',';
    appendJsonField(out, "x", d.x);
    out += ',';
    appendJsonField(out, "y", d.y);
    out += ',';
    appendJsonField(out, "angle", d.angle);
    out += '}';
  }
  // The robots of this view, in the order of the states, and the others, which stand where
  // the world file puts them (in a controller's own world only its robot moves).
  out += "],\"robots\":[";
  for (std::size_t i = 0; i < robots_.size(); ++i) {
    const RobotDef& r = robots_[i]->simulation().robot();
    if (i > 0) out += ',';
    out += "{\"name\":";
    appendJsonString(out, r.name);
    out += ',';
    bodyFields(out, r.body);
    out += '}';
  }
  out += "],\"others\":[";
  // An index test cannot place commas here: if the first robot is skipped, the second would get a
  // leading comma.
  bool first = true;
  for (const RobotDef& r : w.robots) {
    const bool shown = std::any_of(robots_.begin(), robots_.end(), [&](const LiveView* v) {
      return v->simulation().robot().name == r.name;
    });
    if (shown) continue;
    if (!first) out += ',';
    first = false;
    out += "{\"name\":";
    appendJsonString(out, r.name);
    out += ',';
    appendJsonPose(out, r.pose);
    out += ',';
    bodyFields(out, r.body);
    out += '}';
  }
  out += "]}";
  return out;
}

}  // namespace detail
}  // namespace tamrix
