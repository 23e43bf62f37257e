// A planar lidar: one ray per column, spread evenly over the field of view and cast in the
// plane of the world. The range image holds one float per ray, in metres, in scan order: from
// the robot's left (+fov/2) to its right (-fov/2). A ray with no return within the maximum
// range reads +infinity.
#pragma once

#include <memory>
#include <vector>

#include <tamrix/SamplingDevice.hpp>

namespace tamrix {

namespace detail {
class RayFan;
}

class Lidar : public SamplingDevice {
 public:
  ~Lidar() override;

  int getHorizontalResolution() const;
  int getNumberOfLayers() const;
  // Field of view, radians.
  double getFov() const;
  double getMinRange() const;
  double getMaxRange() const;

  // getHorizontalResolution() floats owned by the library, valid until the next step; null
  // while the lidar is disabled or before its first sample.
  const float* getRangeImage() const;

 private:
  friend class detail::Simulation;
  Lidar(detail::Simulation& sim, const detail::DeviceDef& def);
  void takeSample(double timeMs) override;

  std::unique_ptr<const detail::RayFan> columns_;
  std::vector<double> ranges_;
  std::vector<float> image_;
};

}  // namespace tamrix
