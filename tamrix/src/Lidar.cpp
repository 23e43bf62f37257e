#include <tamrix/Lidar.hpp>

#include <limits>

#include "Simulation.hpp"

namespace tamrix {

namespace {

const detail::LidarDef& params(const detail::DeviceDef& def) {
  return std::get<detail::LidarDef>(def.params);
}

}  // namespace

Lidar::Lidar(detail::Simulation& sim, const detail::DeviceDef& def)
    : SamplingDevice(sim, def), image_(static_cast<size_t>(params(def).horizontalResolution)) {}

void Lidar::takeSample(double) {
  const detail::LidarDef& p = params(definition());
  detail::Pose2D from = simulation().mountPose(definition().pose);
  int n = p.horizontalResolution;
  // Columns run from the left edge of the field of view (+fov/2) to the right edge (-fov/2),
  // both included; a single column looks straight ahead.
  double spacing = n > 1 ? p.fov / (n - 1) : 0.0;
  double left = n > 1 ? p.fov / 2 : 0.0;
  for (int i = 0; i < n; ++i) {
    double range = simulation().castRay(from, left - spacing * i, p.maxRange);
    // Nearer than the lidar can measure: report the nearest it can, so an obstacle that close
    // is not mistaken for free space.
    if (range < p.minRange) range = p.minRange;
    image_[static_cast<size_t>(i)] = static_cast<float>(range);
  }
}

int Lidar::getHorizontalResolution() const {
  double pinned;
  if (simulation().pinned(*this, "horizontal_resolution", pinned)) return static_cast<int>(pinned);
  return params(definition()).horizontalResolution;
}

int Lidar::getNumberOfLayers() const { return 1; }

double Lidar::getFov() const {
  double pinned;
  if (simulation().pinned(*this, "fov", pinned)) return pinned;
  return params(definition()).fov;
}

double Lidar::getMinRange() const {
  double pinned;
  if (simulation().pinned(*this, "min_range", pinned)) return pinned;
  return params(definition()).minRange;
}

double Lidar::getMaxRange() const {
  double pinned;
  if (simulation().pinned(*this, "max_range", pinned)) return pinned;
  return params(definition()).maxRange;
}

const float* Lidar::getRangeImage() const {
  if (const std::vector<float>* pinned = simulation().pinnedArray(*this, "range_image"))
    return pinned->data();
  return hasSample() ? image_.data() : nullptr;
}

}  // namespace tamrix
