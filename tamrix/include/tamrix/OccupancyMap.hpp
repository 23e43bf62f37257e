// The world's walls and obstacles as an occupancy grid, in the layout map servers and
// nav_msgs/OccupancyGrid use: row 0 at the bottom (smallest y), column 0 at the left.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <tamrix/Robot.hpp>

namespace tamrix {

struct OccupancyMap {
  static constexpr int8_t kFree = 0;
  static constexpr int8_t kOccupied = 100;

  double resolution = 0.0;  // metres per cell side
  double originX = 0.0;     // world position of the bottom left corner of cell (0, 0)
  double originY = 0.0;
  int width = 0;            // cells along x
  int height = 0;           // cells along y
  std::vector<int8_t> cells;  // width * height, row after row

  // The cell holding the world point (x, y); -1 outside the grid.
  int cellAt(double x, double y) const;
};

// A cell is occupied when any solid of `layout` overlaps its square (touching counts), so
// every point on a surface lies in an occupied cell. The grid covers the arena and every solid
// with one free cell of margin. `resolution` must be > 0 and give at most 10^8 cells.
OccupancyMap makeOccupancyMap(const Robot::Layout& layout, double resolution);

// Empty when `resolution` suits `layout`; else what is wrong with it.
std::string occupancyResolutionProblem(const Robot::Layout& layout, double resolution);

}  // namespace tamrix
