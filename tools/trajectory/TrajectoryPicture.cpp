#include "TrajectoryPicture.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace tamrix_tools {

namespace {

constexpr int kMargin = 16;  // pixels around the walls
constexpr Color kBackground{255, 255, 255};
constexpr Color kFloor{236, 236, 228};
constexpr Color kGrid{214, 214, 206};
constexpr Color kGridMajor{184, 184, 176};
constexpr Color kWall{70, 70, 70};
constexpr Color kObstacle{120, 120, 120};
constexpr Color kContact{220, 0, 0};
constexpr double kLedBand = 8.0;  // pixels

Color rgb(int color) {
  return {static_cast<std::uint8_t>(color >> 16 & 0xff), static_cast<std::uint8_t>(color >> 8 & 0xff),
          static_cast<std::uint8_t>(color & 0xff)};
}

// The colour shown at each change of a run's LEDs: that of the LED lit most recently among
// those still lit, -1 when none is.
std::vector<std::pair<double, int>> ledColors(const Trajectory& trajectory) {
  std::vector<std::pair<double, int>> shown;
  std::vector<std::pair<int, int>> lit;  // (LED index, colour), most recently lit last
  for (const LedChange& change : trajectory.ledChanges()) {
    for (auto it = lit.begin(); it != lit.end(); ++it) {
      if (it->first == change.index) {
        lit.erase(it);
        break;
      }
    }
    if (change.color >= 0) lit.emplace_back(change.index, change.color);
    shown.emplace_back(change.t, lit.empty() ? -1 : lit.back().second);
  }
  return shown;
}

std::string metres(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

}  // namespace

Color pathColor(size_t index) {
  static const Color palette[] = {{20, 90, 200}, {0, 150, 70}, {230, 120, 0},
                                  {140, 50, 170}, {0, 160, 170}, {170, 120, 30}};
  return palette[index % (sizeof palette / sizeof palette[0])];
}

TrajectoryPicture::TrajectoryPicture(const tamrix::detail::WorldDef& world, int longSide)
    : world_(world) {
  const tamrix::detail::ArenaDef& arena = world.arena;
  const double wall = arena.walls ? arena.wallThickness : 0.0;
  const double extentX = arena.sizeX + 2 * wall;
  const double extentY = arena.sizeY + 2 * wall;
  scale_ = longSide / std::max(extentX, extentY);
  width_ = static_cast<int>(std::ceil(extentX * scale_)) + 2 * kMargin;
  height_ = static_cast<int>(std::ceil(extentY * scale_)) + 2 * kMargin;
  originX_ = width_ / 2.0;
  originY_ = height_ / 2.0;
}

std::string TrajectoryPicture::arenaSizeText() const {
  return metres(world_.arena.sizeX) + "x" + metres(world_.arena.sizeY) + "m";
}

Point TrajectoryPicture::toPixel(double x, double y) const {
  return {originX_ + x * scale_, originY_ - y * scale_};
}

Canvas TrajectoryPicture::draw(const std::vector<RobotRun>& runs) const {
  Canvas canvas(width_, height_, kBackground);
  const tamrix::detail::ArenaDef& arena = world_.arena;
  const double halfX = arena.sizeX / 2;
  const double halfY = arena.sizeY / 2;

  if (arena.walls) {
    const double t = arena.wallThickness;
    const Point a = toPixel(-halfX - t, halfY + t);
    const Point b = toPixel(halfX + t, -halfY - t);
    canvas.fillPolygon({a, {b.x, a.y}, b, {a.x, b.y}}, kWall);
  }
  const Point floorA = toPixel(-halfX, halfY);
  const Point floorB = toPixel(halfX, -halfY);
  canvas.fillPolygon({floorA, {floorB.x, floorA.y}, floorB, {floorA.x, floorB.y}}, kFloor);

  // A grid of whole metres gives the scale without a legend.
  for (int i = static_cast<int>(std::ceil(-halfX)); i <= halfX; ++i)
    canvas.drawLine(toPixel(i, -halfY), toPixel(i, halfY), 1, i % 5 == 0 ? kGridMajor : kGrid);
  for (int j = static_cast<int>(std::ceil(-halfY)); j <= halfY; ++j)
    canvas.drawLine(toPixel(-halfX, j), toPixel(halfX, j), 1, j % 5 == 0 ? kGridMajor : kGrid);

  for (const tamrix::detail::ObstacleDef& o : world_.obstacles) {
    if (o.kind == tamrix::detail::ObstacleDef::Kind::Cylinder) {
      canvas.fillCircle(toPixel(o.x, o.y), o.radius * scale_, kObstacle);
      continue;
    }
    const double c = std::cos(o.angle), s = std::sin(o.angle);
    const double hl = o.length / 2, hw = o.width / 2;
    std::vector<Point> corners;
    for (const auto& [u, v] : {std::pair{hl, hw}, {-hl, hw}, {-hl, -hw}, {hl, -hw}})
      corners.push_back(toPixel(o.x + u * c - v * s, o.y + u * s + v * c));
    canvas.fillPolygon(corners, kObstacle);
  }

  drawInk(canvas, runs);

  // Markers of about 4 cm, but always visible and never hiding a small arena.
  const double marker = std::clamp(0.04 * scale_, 4.0, 9.0);
  for (size_t r = 0; r < runs.size(); ++r) {
    const Color color = pathColor(r);
    const std::vector<Pose>& poses = runs[r].trajectory.poses();
    // Lit LEDs: a band of their colour under the path.
    const std::vector<std::pair<double, int>> leds = ledColors(runs[r].trajectory);
    size_t change = 0;
    int led = -1;
    for (size_t i = 1; i < poses.size(); ++i) {
      for (; change < leds.size() && leds[change].first <= poses[i - 1].t; ++change)
        led = leds[change].second;
      if (led >= 0)
        canvas.drawLine(toPixel(poses[i - 1].x, poses[i - 1].y), toPixel(poses[i].x, poses[i].y),
                        kLedBand, rgb(led));
    }
    for (size_t i = 1; i < poses.size(); ++i)
      canvas.drawLine(toPixel(poses[i - 1].x, poses[i - 1].y), toPixel(poses[i].x, poses[i].y),
                      2, color);
    if (!poses.empty()) {
      canvas.strokeCircle(toPixel(poses.front().x, poses.front().y), marker, 3, color);
      canvas.fillCircle(toPixel(poses.back().x, poses.back().y), marker * 0.8, color);
    }
  }
  // Contacts last, so that no path hides them.
  for (const RobotRun& run : runs)
    for (const Contact& c : run.trajectory.contacts())
      canvas.drawCross(toPixel(c.x, c.y), marker, 3, kContact);
  return canvas;
}

void TrajectoryPicture::drawInk(Canvas& canvas, const std::vector<RobotRun>& runs) const {
  // Strokes of one ink go into one mask, laid on the floor at once, so that overlapping
  // segments do not darken each other.
  for (const RobotRun& run : runs) {
    const std::vector<InkPoint>& ink = run.trajectory.ink();
    std::vector<bool> done(ink.size(), false);
    for (size_t first = 0; first < ink.size(); ++first) {
      if (done[first] || !ink[first].writing) continue;
      const InkPoint& style = ink[first];
      Canvas mask(canvas.width(), canvas.height(), {0, 0, 0});
      for (size_t i = first; i < ink.size(); ++i) {
        const InkPoint& from = ink[i];
        if (done[i] || !from.writing || from.pen != style.pen || from.color != style.color ||
            from.density != style.density || from.width != style.width)
          continue;
        done[i] = true;
        // The stroke runs to the pen's next point, where it goes on or is lifted.
        size_t next = i + 1;
        while (next < ink.size() && ink[next].pen != from.pen) ++next;
        const InkPoint& to = next < ink.size() ? ink[next] : from;
        mask.drawLine(toPixel(from.x, from.y), toPixel(to.x, to.y), from.width * scale_,
                      {255, 255, 255});
      }
      canvas.blend(mask, rgb(style.color), style.density);
    }
  }
}

}  // namespace tamrix_tools
