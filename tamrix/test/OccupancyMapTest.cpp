// The world's occupancy grid: every point on a surface lies in an occupied cell, and cells
// clear of every solid stay free.
#include <tamrix/OccupancyMap.hpp>

#include <cmath>

#include <gtest/gtest.h>

namespace {

using tamrix::OccupancyMap;
using Solid = tamrix::Robot::Solid;

Solid box(double x, double y, double angle, double length, double width) {
  // The initialiser is positional: box flag, x, y, angle, length, width, then the radius, which
  // stays 0 for a box. Reordering the fields of Solid would silently change both helpers.
  return {true, x, y, angle, length, width, 0.0, 0.5};
}

Solid cylinder(double x, double y, double radius) {
  return {false, x, y, 0.0, 0.0, 0.0, radius, 0.5};
}

bool occupied(const OccupancyMap& map, double x, double y) {
  const int cell = map.cellAt(x, y);
  // The expectation does not stop the function. A point outside the grid fails the test here even
  // where the caller expects a free cell, and the check of the return line keeps a negative index
  // away from the cells.
  EXPECT_GE(cell, 0) << "(" << x << ", " << y << ") outside the grid";
  return cell >= 0 && map.cells[static_cast<size_t>(cell)] == OccupancyMap::kOccupied;
}

// Points along the outline of a solid, corners and points on cell boundaries included.
std::vector<std::pair<double, double>> outline(const Solid& s) {
  std::vector<std::pair<double, double>> points;
  // 400 points lie closer together than a cell in each case below: the 0.4 by 0.4 box has a
  // perimeter of 1.6 m, so a step of 4 mm against cells of 20 mm.
  const int n = 400;
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / n;
    if (!s.box) {
      points.emplace_back(s.x + s.radius * std::cos(2 * M_PI * t),
                          s.y + s.radius * std::sin(2 * M_PI * t));
      continue;
    }
    // Perimeter walk in the box's frame, then turned and moved.
    const double p = t * 2 * (s.length + s.width);
    // The walk runs counterclockwise from the corner (-length/2, -width/2). For a 0.4 by 0.2 box,
    // p = 0.5 falls in the second branch and gives u = 0.2, v = 0.5 - 0.4 - 0.1 = 0, the middle of
    // the side at +u.
    double u, v;
    if (p < s.length) {
      u = p - s.length / 2, v = -s.width / 2;
    } else if (p < s.length + s.width) {
      u = s.length / 2, v = p - s.length - s.width / 2;
    } else if (p < 2 * s.length + s.width) {
      u = s.length / 2 - (p - s.length - s.width), v = s.width / 2;
    } else {
      u = -s.length / 2, v = s.width / 2 - (p - 2 * s.length - s.width);
    }
    points.emplace_back(s.x + u * std::cos(s.angle) - v * std::sin(s.angle),
                        s.y + u * std::sin(s.angle) + v * std::cos(s.angle));
  }
  return points;
}

TEST(OccupancyMapTest, EverySurfacePointIsOnAnOccupiedCellAndClearCellsAreFree) {
  struct Case {
    const char* what;
    Solid solid;
    double resolution;
    std::vector<std::pair<double, double>> clear;  // points at least a cell from the solid
  };
  const std::vector<Case> cases = {
      {"box on cell boundaries", box(0.0, 0.0, 0.0, 0.4, 0.2), 0.1, {{0.35, 0.0}, {0.0, 0.25}}},
      {"box off the grid's lines", box(0.013, -0.027, 0.0, 0.31, 0.17), 0.05,
       {{0.3, 0.0}, {0.0, 0.2}}},
      {"box at 45 degrees", box(0.0, 0.0, M_PI / 4, 0.4, 0.4), 0.02,
       {{0.2, 0.2}, {-0.17, 0.17}, {0.0, 0.32}}},
      {"box at 100 degrees", box(0.5, 0.5, 1.745, 0.6, 0.1), 0.03, {{0.65, 0.5}, {0.5, 0.9}}},
      {"cylinder", cylinder(1.0, -1.0, 0.2), 0.02,
       {{1.17, -0.83}, {0.75, -1.0}, {1.0, -0.75}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tamrix::Robot::Layout layout{2.0, 2.0, {c.solid}};
    const OccupancyMap map = tamrix::makeOccupancyMap(layout, c.resolution);
    ASSERT_EQ(map.cells.size(), static_cast<size_t>(map.width) * map.height);
    for (const auto& p : outline(c.solid))
      EXPECT_TRUE(occupied(map, p.first, p.second)) << "(" << p.first << ", " << p.second << ")";
    EXPECT_TRUE(occupied(map, c.solid.x, c.solid.y));
    // Some of these points lie inside the solid's axis-aligned bounding box, so filling that box
    // would fail. For the square at 45 degrees, (0.2, 0.2) is 0.283 from the centre along the
    // turned axis, 0.083 beyond the face.
    for (const auto& p : c.clear)
      EXPECT_FALSE(occupied(map, p.first, p.second)) << "(" << p.first << ", " << p.second << ")";
  }
}

TEST(OccupancyMapTest, GridCoversTheArenaAndEverySolidWithAMargin) {
  // A solid beyond the arena's edge still lies on the grid, with a free cell around.
  tamrix::Robot::Layout layout{2.0, 1.0, {box(1.4, 0.0, 0.0, 0.2, 0.2)}};
  // The box spans x from 1.3 to 1.5, so one cell of margin puts the grid's right edge at 1.6 or
  // beyond. On the left the arena decides: -1.0 - 0.1 = -1.1.
  const OccupancyMap map = tamrix::makeOccupancyMap(layout, 0.1);
  EXPECT_LE(map.originX, -1.1 + 1e-9);
  EXPECT_LE(map.originY, -0.6 + 1e-9);
  EXPECT_GE(map.originX + map.width * 0.1, 1.6 - 1e-9);
  EXPECT_TRUE(occupied(map, 1.45, 0.0));
  EXPECT_FALSE(occupied(map, -0.9, 0.4));  // the arena itself is free
  EXPECT_EQ(map.cellAt(map.originX - 0.01, 0.0), -1);
  EXPECT_EQ(map.cellAt(0.0, map.originY + map.height * 0.1 + 0.01), -1);
}

TEST(OccupancyMapTest, ResolutionsThatCannotMakeAGridAreRefused) {
  tamrix::Robot::Layout layout{4.0, 4.0, {}};
  // The last value is positive and finite but far too fine: 4 m / 1e-5 is 400,000 cells a side,
  // 1.6e11 in all.
  for (double resolution : {0.0, -0.05, std::nan(""), HUGE_VAL, 1e-5}) {
    SCOPED_TRACE(resolution);
    EXPECT_NE(tamrix::occupancyResolutionProblem(layout, resolution), "");
    EXPECT_TRUE(tamrix::makeOccupancyMap(layout, resolution).cells.empty());
  }
  EXPECT_EQ(tamrix::occupancyResolutionProblem(layout, 0.001), "");
}

}  // namespace
