// A range finder (depth camera): a pinhole camera with square pixels looking along its pose's
// heading from `mount_height` above the floor. Each column is a ray cast in the plane of the
// world; each row meets the walls, obstacles and other robots along that ray at their heights
// (a low box is seen over, its top seen from above) and the floor below the horizon.
//
// A pixel holds the depth along the optical axis (the forward distance, as REP 118 depth
// images do), in metres, not the length of its ray. Nothing within max range reads +infinity;
// a surface nearer than min range reads min range.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <tamrix/SamplingDevice.hpp>

namespace tamrix {

namespace detail {
class RayFan;
}

class RangeFinder : public SamplingDevice {
 public:
  ~RangeFinder() override;
  int getWidth() const;
  int getHeight() const;
  // Horizontal field of view, radians.
  double getFov() const;
  double getMinRange() const;
  double getMaxRange() const;

  // getWidth() x getHeight() floats, row after row from the top, each row from the camera's
  // left to its right; owned by the library, valid until the next step. Null while disabled
  // and before the first sample after enable().
  const float* getRangeImage() const;

  // Writes the current image as an 8-bit grey picture (min range black, max range and beyond
  // white) to `filename`: PNG for a name ending in .png, JPEG at `quality` (1..100) for .jpg or
  // .jpeg, in any case. The name is taken under the image directory (TAMRIX_IMAGE_DIR, else the
  // working directory); one that resolves outside it ("..", a symlink leading out, an absolute
  // name elsewhere) is refused. The file appears whole or not at all: it is written beside the
  // target and then renamed over it. Returns 0, or -1 for another name, a name outside the
  // image directory, a quality outside 1..100, no image yet, or a file that cannot be written.
  int saveImage(const std::string& filename, int quality) const;

 private:
  friend class detail::Simulation;
  RangeFinder(detail::Simulation& sim, const detail::DeviceDef& def);
  void takeSample(double timeMs) override;

  std::vector<float> image_;
  // Fixed with the camera: per column its ray's direction, in-plane length per metre of depth
  // and length at max range, per row its slope (height gained per metre of depth) and the
  // floor's pixel.
  std::unique_ptr<const detail::RayFan> columns_;
  std::vector<double> columnStretch_, columnLengths_, rowSlopes_;
  std::vector<float> floorPixels_;
};

}  // namespace tamrix
