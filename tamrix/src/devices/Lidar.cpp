#include <tamrix/Lidar.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "world/RayFan.hpp"
#include "world/Simulation.hpp"
#include "world/WideLoop.hpp"

namespace tamrix {

namespace {

const detail::LidarDef& params(const detail::DeviceDef& def) {
  return std::get<detail::LidarDef>(def.params);
}

// Columns run from the left edge of the field of view (+fov/2) to the right edge (-fov/2),
// both included; a single column looks straight ahead.
detail::RayFan columns(const detail::LidarDef& p) {
  int n = p.horizontalResolution;
  double spacing = n > 1 ? p.fov / (n - 1) : 0.0;
  double left = n > 1 ? p.fov / 2 : 0.0;
  std::vector<double> offsets;
  offsets.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) offsets.push_back(left - spacing * i);
  return detail::RayFan(std::move(offsets));
}

// Apart from the noisy loop, so that the compiler can vectorize it.
TAMRIX_WIDE_LOOP void clampedImage(const double* ranges, size_t n, double minRange, float* image) {
  for (size_t i = 0; i < n; ++i) image[i] = static_cast<float>(std::max(ranges[i], minRange));
}

}  // namespace

Lidar::Lidar(detail::Simulation& sim, const detail::DeviceDef& def)
    : SamplingDevice(sim, def),
      columns_(std::make_unique<detail::RayFan>(columns(params(def)))),
      ranges_(columns_->size()),
      image_(columns_->size()) {}

Lidar::~Lidar() = default;

void Lidar::takeSample(double) {
  const detail::LidarDef& p = params(definition());
  detail::Pose2D from = simulation().mountPose(definition().pose);
  simulation().castRays(from, *columns_, p.maxRange, ranges_.data());
  // Nearer than the lidar can measure: report the nearest it can, so an obstacle that close
  // is not mistaken for free space.
  const double minRange = p.minRange;
  const size_t n = ranges_.size();
  const double* ranges = ranges_.data();
  float* image = image_.data();
  if (!noisy()) {
    clampedImage(ranges, n, minRange, image);
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    // A return stays a return within max_range; no return (+infinity) stays none.
    double range = addNoise(ranges[i]);
    if (std::isfinite(range) && range > p.maxRange) range = p.maxRange;
    image[i] = static_cast<float>(std::max(range, minRange));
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
