#include "TrajectoryPicture.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace tamrix_tools {

namespace {

constexpr int kMargin = 16;  // pixels around the walls
constexpr double kMinGridPixels = 4;
constexpr Color kBackground{255, 255, 255};
constexpr Color kFloor{236, 236, 228};
constexpr Color kGrid{214, 214, 206};
constexpr Color kGridMajor{184, 184, 176};
constexpr Color kWall{70, 70, 70};
constexpr Color kObstacle{120, 120, 120};
constexpr Color kContact{220, 0, 0};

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

double TrajectoryPicture::gridSpacing() const {
  double spacing = 1.0;
  while (spacing * scale_ < kMinGridPixels && spacing < 1e300) spacing *= 10;
  return spacing;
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

  // A grid gives the scale without a legend: whole metres, or the next power of ten where
  // lines that close would merge, so the number of lines is bounded by the picture's size
  // whatever the arena's.
  const double spacing = gridSpacing();
  for (long long i = static_cast<long long>(std::ceil(-halfX / spacing));
       i <= static_cast<long long>(std::floor(halfX / spacing)); ++i)
    canvas.drawLine(toPixel(i * spacing, -halfY), toPixel(i * spacing, halfY), 1,
                    i % 5 == 0 ? kGridMajor : kGrid);
  for (long long j = static_cast<long long>(std::ceil(-halfY / spacing));
       j <= static_cast<long long>(std::floor(halfY / spacing)); ++j)
    canvas.drawLine(toPixel(-halfX, j * spacing), toPixel(halfX, j * spacing), 1,
                    j % 5 == 0 ? kGridMajor : kGrid);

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

  // Markers of about 4 cm, but always visible and never hiding a small arena.
  const double marker = std::clamp(0.04 * scale_, 4.0, 9.0);
  for (size_t r = 0; r < runs.size(); ++r) {
    const Color color = pathColor(r);
    const std::vector<Pose>& poses = runs[r].trajectory.poses();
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

}  // namespace tamrix_tools
