/*
 * Rasterises simple shapes into an in-memory RGB buffer and writes it out as a PNG. Shapes other
 * than rectangles test pixel centres, at (x + 0.5, y + 0.5), against the outline, so edges are
 * hard. A cross is two lines and a line is a polygon, with round caps when thick; their pixels end
 * in set, which drops those outside the picture. The two blend calls mix into the buffer directly.
 */
#include "Canvas.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace tamrix_tools {

namespace {

// A pixel coordinate as an int; far-off points (a path leaving the arena) stay far off instead
// of overflowing the conversion.
int toInt(double value) { return static_cast<int>(std::clamp(value, -1e9, 1e9)); }

}  // namespace

Canvas::Canvas(int width, int height, Color background)
    : width_(width), height_(height) {
  // Checked before the buffer is sized, so a bad size throws without allocating; the largest
  // picture takes 20000 x 20000 x 3 = 1.2 billion bytes.
  if (width <= 0 || height <= 0 || width > 20000 || height > 20000)
    throw std::runtime_error("picture size " + std::to_string(width) + "x" +
                             std::to_string(height) + " is out of range (1 to 20000 pixels)");
  // Rows run top to bottom without padding, so pixel (x, y) starts at (y * width + x) * 3: in a
  // picture 10 wide, (2, 1) starts at byte 36.
  rgb_.resize(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < rgb_.size(); i += 3) {
    rgb_[i] = background.r;
    rgb_[i + 1] = background.g;
    rgb_[i + 2] = background.b;
  }
}

// Unlike set, this does no bounds check: x must be in 0..width-1 and y in 0..height-1.
Color Canvas::pixel(int x, int y) const {
  const size_t i = (static_cast<size_t>(y) * width_ + x) * 3;
  return {rgb_[i], rgb_[i + 1], rgb_[i + 2]};
}

void Canvas::set(int x, int y, Color color) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  const size_t i = (static_cast<size_t>(y) * width_ + x) * 3;
  rgb_[i] = color.r;
  rgb_[i + 1] = color.g;
  rgb_[i + 2] = color.b;
}

void Canvas::fillRect(int x0, int y0, int x1, int y1, Color color) {
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  // A rectangle wholly outside ends up with its corners crossed, as x 12..15 in a width of 10
  // becomes 12..9, and the loops do nothing.
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, width_ - 1);
  y1 = std::min(y1, height_ - 1);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) set(x, y, color);
}

void Canvas::fillCircle(Point c, double radius, Color color) {
  const int y0 = toInt(std::floor(c.y - radius));
  const int y1 = toInt(std::ceil(c.y + radius));
  const int x0 = toInt(std::floor(c.x - radius));
  const int x1 = toInt(std::ceil(c.x + radius));
  for (int y = std::max(y0, 0); y <= std::min(y1, height_ - 1); ++y)
    for (int x = std::max(x0, 0); x <= std::min(x1, width_ - 1); ++x)
      if (std::hypot(x + 0.5 - c.x, y + 0.5 - c.y) <= radius) set(x, y, color);
}

void Canvas::strokeCircle(Point c, double radius, double thickness, Color color) {
  const double outer = radius + thickness / 2;
  const double inner = radius - thickness / 2;
  const int y0 = toInt(std::floor(c.y - outer));
  const int y1 = toInt(std::ceil(c.y + outer));
  const int x0 = toInt(std::floor(c.x - outer));
  const int x1 = toInt(std::ceil(c.x + outer));
  for (int y = std::max(y0, 0); y <= std::min(y1, height_ - 1); ++y)
    for (int x = std::max(x0, 0); x <= std::min(x1, width_ - 1); ++x) {
      const double d = std::hypot(x + 0.5 - c.x, y + 0.5 - c.y);
      // Radius 10 and thickness 2 keep distances 9 to 11; when thickness reaches twice the radius,
      // inner is no longer positive and the ring becomes a disc.
      if (d <= outer && d >= inner) set(x, y, color);
    }
}

void Canvas::fillPolygon(const std::vector<Point>& corners, Color color) {
  if (corners.size() < 3) return;
  double top = corners[0].y, bottom = corners[0].y;
  for (const Point& p : corners) {
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  }
  const int y0 = std::max(toInt(std::floor(top)), 0);
  const int y1 = std::min(toInt(std::ceil(bottom)), height_ - 1);
  for (int y = y0; y <= y1; ++y) {
    // Scan line through pixel centres; a convex polygon crosses it in one span.
    const double sy = y + 0.5;
    double left = INFINITY, right = -INFINITY;
    for (size_t i = 0; i < corners.size(); ++i) {
      const Point& a = corners[i];
      const Point& b = corners[(i + 1) % corners.size()];
      // An edge counts only when its ends fall on different sides of the scan line, a corner
      // exactly on the line going with those above it. Horizontal edges are therefore skipped, and
      // the division below never meets a zero divisor.
      if ((sy < a.y) == (sy < b.y)) continue;
      const double x = a.x + (sy - a.y) * (b.x - a.x) / (b.y - a.y);
      left = std::min(left, x);
      right = std::max(right, x);
    }
    if (left > right) continue;
    // Keeps the pixels whose centres lie in the span: left 2.3 and right 5.4 give x from 2 to 4.
    for (int x = std::max(toInt(std::ceil(left - 0.5)), 0);
         x <= std::min(toInt(std::floor(right - 0.5)), width_ - 1); ++x)
      set(x, y, color);
  }
}

void Canvas::drawLine(Point from, Point to, double thickness, Color color) {
  const double length = std::hypot(to.x - from.x, to.y - from.y);
  // A line thinner than one pixel could pass between pixel centres and leave gaps, so one pixel is
  // the minimum.
  const double half = std::max(thickness, 1.0) / 2;
  if (length < 1e-9) {
    fillCircle(from, half, color);
    return;
  }
  // A thick segment is a rotated rectangle with round ends.
  const double nx = -(to.y - from.y) / length * half;
  const double ny = (to.x - from.x) / length * half;
  // (nx, ny) is perpendicular to the line and half its thickness long: from (0, 0) to (10, 0) at
  // thickness 4 it is (0, 2), so the corners lie at y 2 and -2.
  fillPolygon({{from.x + nx, from.y + ny}, {to.x + nx, to.y + ny},
               {to.x - nx, to.y - ny}, {from.x - nx, from.y - ny}},
              color);
  if (thickness > 2) {
    fillCircle(from, half, color);
    fillCircle(to, half, color);
  }
}

void Canvas::blend(const Canvas& mask, Color color, double opacity) {
  if (mask.width_ != width_ || mask.height_ != height_) return;
  const double a = std::clamp(opacity, 0.0, 1.0);
  const std::uint8_t target[3] = {color.r, color.g, color.b};
  for (size_t i = 0; i < rgb_.size(); i += 3) {
    // Pure black means not covered, so a mask needs a black background and strokes of some other
    // colour.
    if (mask.rgb_[i] == 0 && mask.rgb_[i + 1] == 0 && mask.rgb_[i + 2] == 0) continue;
    for (size_t k = 0; k < 3; ++k)
      rgb_[i + k] = static_cast<std::uint8_t>(std::lround(rgb_[i + k] * (1 - a) + target[k] * a));
  }
}

void Canvas::drawCross(Point c, double halfSize, double thickness, Color color) {
  drawLine({c.x - halfSize, c.y - halfSize}, {c.x + halfSize, c.y + halfSize}, thickness, color);
  drawLine({c.x - halfSize, c.y + halfSize}, {c.x + halfSize, c.y - halfSize}, thickness, color);
}

void Canvas::blend(int x, int y, Color color, std::uint8_t coverage) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  const size_t i = (static_cast<size_t>(y) * width_ + x) * 3;
  // Integer arithmetic, rounded: the same inputs give the same bytes on every machine.
  const auto mix = [coverage](std::uint8_t under, std::uint8_t over) {
    // Adding 127 rounds to the nearest value: 200 over 100 at coverage 150 is 40500 / 255 = 158.8,
    // stored as 159 where plain division would give 158.
    return static_cast<std::uint8_t>((over * coverage + under * (255 - coverage) + 127) / 255);
  };
  rgb_[i] = mix(rgb_[i], color.r);
  rgb_[i + 1] = mix(rgb_[i + 1], color.g);
  rgb_[i + 2] = mix(rgb_[i + 2], color.b);
}

void Canvas::savePng(const std::string& path) const {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr)
    throw std::runtime_error(path + ": cannot write the picture: " + std::strerror(errno));
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::fclose(file);
    throw std::runtime_error(path + ": cannot set up the PNG encoder");
  }
  // The row pointers refer straight into rgb_, so no pixels are copied. The vector must exist
  // before setjmp, because a longjmp must not skip its destructor.
  std::vector<png_bytep> rows(static_cast<size_t>(height_));
  for (int y = 0; y < height_; ++y)
    rows[y] = const_cast<png_bytep>(&rgb_[static_cast<size_t>(y) * width_ * 3]);
  // libpng reports its errors by longjmp; nothing with a destructor is created below.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    throw std::runtime_error(path + ": writing the PNG failed");
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width_), static_cast<png_uint_32>(height_), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes the last buffered bytes, so a full disk may show up only here.
  if (std::fclose(file) != 0)
    throw std::runtime_error(path + ": cannot write the picture: " + std::strerror(errno));
}

}  // namespace tamrix_tools
