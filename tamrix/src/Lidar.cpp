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
    : Device(sim, def.name, def.model, def.nodeType),
      def_(def),
      image_(static_cast<size_t>(params(def).horizontalResolution)) {}

void Lidar::enable(int samplingPeriod) {
  schedule_.enable(samplingPeriod);
  if (schedule_.period() == 0) hasImage_ = false;
}

void Lidar::disable() { enable(0); }

int Lidar::getSamplingPeriod() const { return schedule_.period(); }

void Lidar::sampleIfDue(double timeMs) {
  if (!schedule_.due(timeMs)) return;
  const detail::LidarDef& p = params(def_);
  detail::Pose2D from = simulation().mountPose(def_.pose);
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
  hasImage_ = true;
}

int Lidar::getHorizontalResolution() const {
  double pinned;
  if (simulation().pinned(*this, "horizontal_resolution", pinned)) return static_cast<int>(pinned);
  return params(def_).horizontalResolution;
}

int Lidar::getNumberOfLayers() const { return 1; }

double Lidar::getFov() const {
  double pinned;
  if (simulation().pinned(*this, "fov", pinned)) return pinned;
  return params(def_).fov;
}

double Lidar::getMinRange() const {
  double pinned;
  if (simulation().pinned(*this, "min_range", pinned)) return pinned;
  return params(def_).minRange;
}

double Lidar::getMaxRange() const {
  double pinned;
  if (simulation().pinned(*this, "max_range", pinned)) return pinned;
  return params(def_).maxRange;
}

const float* Lidar::getRangeImage() const {
  if (const std::vector<float>* pinned = simulation().pinnedArray(*this, "range_image"))
    return pinned->data();
  return hasImage_ && schedule_.period() > 0 ? image_.data() : nullptr;
}

}  // namespace tamrix
