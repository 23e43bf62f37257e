// A map of a run seen from above: the arena floor with a grid of 1 m (10 m, 100 m ... where 1 m
// lines would be under 4 pixels apart; every 5th line darker),
// walls and obstacles, and for each robot its path, its start (hollow circle), its end
// (filled disc) and the contacts it had (red crosses). Under the map, a legend that reads
// without any other document: the world's name; for each robot its colour, the time
// simulated, the distance travelled and the number of contacts; the key to the marks and a
// scale bar in metres. Text is set in DejaVu Sans (Debian package fonts-dejavu-core).
// Ink that pens left lies on the floor under the paths; where an LED of the robot was lit, its
// colour borders the path.
#pragma once

#include <string>
#include <vector>

#include "Canvas.hpp"
#include "Trajectory.hpp"
#include "world/WorldDef.hpp"

namespace tamrix_tools {

struct RobotRun {
  std::string name;
  Trajectory trajectory;
};

class TrajectoryPicture {
 public:
  // `longSide`: pixels across the arena's longer side (the scale follows from it).
  TrajectoryPicture(const tamrix::detail::WorldDef& world, int longSide = 800);

  double pixelsPerMetre() const { return scale_; }
  // Metres between grid lines: 1, or the power of ten that keeps them 4 pixels apart.
  double gridSpacing() const;
  // Arena size for file names and legends, e.g. "20x20m".
  std::string arenaSizeText() const;
  // The world's name as the legend shows it: its file's name without folder and extension.
  std::string worldName() const;

  // The same runs give the same pixels. Throws std::runtime_error when the legend's font
  // cannot be found or read.
  Canvas draw(const std::vector<RobotRun>& runs) const;

  // The pixel of a world point (metres, y up).
  Point toPixel(double x, double y) const;

 private:
  void drawInk(Canvas& canvas, const std::vector<RobotRun>& runs) const;

  const tamrix::detail::WorldDef& world_;
  double scale_;      // pixels per metre
  double originX_;    // pixel of world x = 0
  double originY_;    // pixel of world y = 0
  int width_;
  int height_;    // of the map; the legend goes below it
};

// The colour of the index-th robot's path.
Color pathColor(size_t index);

}  // namespace tamrix_tools
