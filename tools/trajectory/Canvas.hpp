// An RGB raster with the few drawing primitives a map of the arena needs, saved as PNG.
// Pixel coordinates: x to the right, y downwards; whatever falls outside is clipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tamrix_tools {

struct Color {
  std::uint8_t r, g, b;
};

struct Point {
  double x, y;  // pixels
};

class Canvas {
 public:
  Canvas(int width, int height, Color background);

  int width() const { return width_; }
  int height() const { return height_; }
  Color pixel(int x, int y) const;

  void fillRect(int x0, int y0, int x1, int y1, Color color);  // inclusive corners
  void fillCircle(Point centre, double radius, Color color);
  void strokeCircle(Point centre, double radius, double thickness, Color color);
  // A convex polygon, corners in order.
  void fillPolygon(const std::vector<Point>& corners, Color color);
  void drawLine(Point from, Point to, double thickness, Color color);
  void drawCross(Point centre, double halfSize, double thickness, Color color);
  // Mixes `color` into one pixel by `coverage` (0: unchanged, 255: replaced), as text needs.
  void blend(int x, int y, Color color, std::uint8_t coverage);

  // Lays `color` at `opacity` (0..1) over every pixel that is not black in `mask`, a canvas of
  // the same size: each pixel once, however many strokes of the mask cover it.
  void blend(const Canvas& mask, Color color, double opacity);

  // Writes an 8-bit RGB PNG through libpng; throws std::runtime_error naming the file.
  void savePng(const std::string& path) const;

 private:
  void set(int x, int y, Color color);

  int width_;
  int height_;
  std::vector<std::uint8_t> rgb_;
};

}  // namespace tamrix_tools
