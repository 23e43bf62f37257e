/*
 * Turns a robot layout into a grid of free and occupied square cells and finds the cell under a
 * point. makeOccupancyMap() first asks occupancyResolutionProblem() whether the resolution is
 * usable, sizes the grid from the arena joined with all solids, then marks the cells that overlap
 * a solid. Row 0 and column 0 lie at the lowest y and x, and cells are stored row by row, which
 * cellAt() relies on.
 */
#include <tamrix/OccupancyMap.hpp>

#include <algorithm>
#include <cmath>

namespace tamrix {

namespace {

struct Bounds {
  double minX, minY, maxX, maxY;
};

// The half extents of a turned box are its half sides projected on the world axes. A box 2 long
// and 1 wide at 90 degrees gives hx = 0.5 and hy = 1.
Bounds boundsOf(const Robot::Solid& s) {
  if (!s.box) return {s.x - s.radius, s.y - s.radius, s.x + s.radius, s.y + s.radius};
  const double c = std::fabs(std::cos(s.angle)), n = std::fabs(std::sin(s.angle));
  const double hx = (s.length * c + s.width * n) / 2, hy = (s.length * n + s.width * c) / 2;
  return {s.x - hx, s.y - hy, s.x + hx, s.y + hy};
}

// Starts from the arena centred on the origin and grows, so solids that stick out of it still get
// cells.
Bounds extent(const Robot::Layout& layout) {
  Bounds b{-layout.sizeX / 2, -layout.sizeY / 2, layout.sizeX / 2, layout.sizeY / 2};
  for (const Robot::Solid& s : layout.solids) {
    const Bounds o = boundsOf(s);
    b = {std::min(b.minX, o.minX), std::min(b.minY, o.minY), std::max(b.maxX, o.maxX),
         std::max(b.maxY, o.maxY)};
  }
  return b;
}

// Whether the solid overlaps the axis-aligned square of centre (cx, cy) and half side h.
bool overlaps(const Robot::Solid& s, double cx, double cy, double h) {
  const double dx = cx - s.x, dy = cy - s.y;
  if (!s.box) {
    const double px = std::max(-h, std::min(h, -dx)), py = std::max(-h, std::min(h, -dy));
    // Nearest point of the square to the circle's centre.
    const double qx = dx + px, qy = dy + py;
    return qx * qx + qy * qy <= s.radius * s.radius;
  }
  // Separating axes: the square's two, then the box's two.
  const double c = std::cos(s.angle), n = std::sin(s.angle);
  const double hl = s.length / 2, hw = s.width / 2;
  // The slack makes a box that just touches a cell count as overlapping despite rounding.
  const double eps = 1e-12;
  if (std::fabs(dx) > h + hl * std::fabs(c) + hw * std::fabs(n) + eps) return false;
  if (std::fabs(dy) > h + hl * std::fabs(n) + hw * std::fabs(c) + eps) return false;
  const double squareOnAxis = h * (std::fabs(c) + std::fabs(n));
  if (std::fabs(dx * c + dy * n) > hl + squareOnAxis + eps) return false;
  if (std::fabs(-dx * n + dy * c) > hw + squareOnAxis + eps) return false;
  return true;
}

}  // namespace

// Returns the row-major index, or -1 off the grid. The range is tested on doubles before the
// casts, and in negated form so that NaN also gives -1.
int OccupancyMap::cellAt(double x, double y) const {
  const double col = std::floor((x - originX) / resolution);
  const double row = std::floor((y - originY) / resolution);
  if (!(col >= 0 && col < width && row >= 0 && row < height)) return -1;
  return static_cast<int>(row) * width + static_cast<int>(col);
}

std::string occupancyResolutionProblem(const Robot::Layout& layout, double resolution) {
  if (!(resolution > 0.0) || !std::isfinite(resolution))
    return "the resolution must be a positive number of metres per cell";
  const Bounds b = extent(layout);
  // Rounding up adds less than one cell and the margin adds two, so + 3 bounds each side of the
  // grid from above.
  const double cells =
      ((b.maxX - b.minX) / resolution + 3) * ((b.maxY - b.minY) / resolution + 3);
  if (!(cells <= 1e8)) return "the resolution is too fine for this world (more than 10^8 cells)";
  return "";
}

OccupancyMap makeOccupancyMap(const Robot::Layout& layout, double resolution) {
  OccupancyMap map;
  if (!occupancyResolutionProblem(layout, resolution).empty()) return map;
  const Bounds b = extent(layout);
  map.resolution = resolution;
  // One spare cell surrounds the extent. For an extent of -1 to 1 at resolution 0.5 the origin is
  // -1.5 and the width 4 + 2 = 6 cells, reaching 1.5.
  map.originX = b.minX - resolution;
  map.originY = b.minY - resolution;
  map.width = static_cast<int>(std::ceil((b.maxX - b.minX) / resolution)) + 2;
  map.height = static_cast<int>(std::ceil((b.maxY - b.minY) / resolution)) + 2;
  map.cells.assign(static_cast<size_t>(map.width) * static_cast<size_t>(map.height),
                   OccupancyMap::kFree);
  const double h = resolution / 2;
  for (const Robot::Solid& s : layout.solids) {
    // Only the cells under the solid's bounding box can overlap it.
    const Bounds o = boundsOf(s);
    auto index = [&](double at, double origin) {
      return static_cast<int>(std::floor((at - origin) / resolution));
    };
    // One cell more on each side absorbs rounding in the index; the clamps keep the loops inside
    // the grid.
    const int c0 = std::max(0, index(o.minX, map.originX) - 1);
    const int c1 = std::min(map.width - 1, index(o.maxX, map.originX) + 1);
    const int r0 = std::max(0, index(o.minY, map.originY) - 1);
    const int r1 = std::min(map.height - 1, index(o.maxY, map.originY) + 1);
    for (int r = r0; r <= r1; ++r) {
      const double cy = map.originY + (r + 0.5) * resolution;
      for (int c = c0; c <= c1; ++c) {
        const double cx = map.originX + (c + 0.5) * resolution;
        if (overlaps(s, cx, cy, h))
          map.cells[static_cast<size_t>(r) * map.width + c] = OccupancyMap::kOccupied;
      }
    }
  }
  return map;
}

}  // namespace tamrix
