/*
 * Measures the distance to the nearest thing in front of the sensor and reports it as a reading
 * from the lookup table. takeSample() casts one ray, or a fan of rays when the definition has an
 * aperture, adds noise to the distance and converts it last, so the noise passes through the table
 * too. getValue() gives NaN until a sample exists, and in the getters a pinned value comes before
 * everything else.
 */
#include <tamrix/DistanceSensor.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "devices/LookupTable.hpp"
#include "world/RayFan.hpp"
#include "world/Simulation.hpp"

namespace tamrix {

namespace {

// A cone (aperture > 0) is sampled by this many rays spread evenly across it, edges included;
// the nearest return counts.
constexpr int kConeRays = 5;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const detail::DistanceSensorDef& params(const detail::DeviceDef& def) {
  return std::get<detail::DistanceSensorDef>(def.params);
}

std::unique_ptr<const detail::RayFan> cone(const detail::DistanceSensorDef& p) {
  // The negated test also gives a NaN aperture no cone, and a null result is what makes
  // takeSample() cast a single ray.
  if (!(p.aperture > 0.0)) return nullptr;
  std::vector<double> offsets;
  // An aperture of 0.4 gives offsets -0.2, -0.1, 0, 0.1 and 0.2.
  for (int i = 0; i < kConeRays; ++i) offsets.push_back(-p.aperture / 2 + p.aperture * i / (kConeRays - 1));
  return std::make_unique<detail::RayFan>(std::move(offsets));
}

}  // namespace

DistanceSensor::DistanceSensor(detail::Simulation& sim, const detail::DeviceDef& def)
    : SamplingDevice(sim, def), cone_(cone(params(def))), value_(kNaN) {}

DistanceSensor::~DistanceSensor() = default;

void DistanceSensor::takeSample(double) {
  const detail::DistanceSensorDef& p = params(definition());
  // Rays need not reach past the last row, since the reading stays the same from there on. The
  // table must have at least one row.
  double range = p.lookupTable.back().distance;
  double nearest = std::numeric_limits<double>::infinity();
  if (cone_) {
    double ranges[kConeRays];
    simulation().castRaysFromMount(definition().pose, *cone_, range, ranges);
    for (double r : ranges) nearest = std::min(nearest, r);
  } else {
    nearest = simulation().castRay(simulation().mountPose(definition().pose), 0.0, range);
  }
  // On the distance, within what the sensor measures; nothing seen (+infinity) stays so.
  if (noisy()) nearest = std::clamp(addNoise(nearest), 0.0, range);
  value_ = detail::lookUp(p.lookupTable, nearest);
}

double DistanceSensor::getValue() const {
  double pinned;
  if (simulation().pinned(*this, "value", pinned)) return pinned;
  return hasSample() ? value_ : kNaN;
}

double DistanceSensor::getMinValue() const {
  double pinned;
  if (simulation().pinned(*this, "min_value", pinned)) return pinned;
  const auto& table = params(definition()).lookupTable;
  // Readings may fall as distance grows, so the extremes are searched over all rows instead of
  // taken from the ends.
  return std::min_element(table.begin(), table.end(), [](const auto& a, const auto& b) {
           return a.reading < b.reading;
         })->reading;
}

double DistanceSensor::getMaxValue() const {
  double pinned;
  if (simulation().pinned(*this, "max_value", pinned)) return pinned;
  const auto& table = params(definition()).lookupTable;
  return std::max_element(table.begin(), table.end(), [](const auto& a, const auto& b) {
           return a.reading < b.reading;
         })->reading;
}

double DistanceSensor::getAperture() const {
  double pinned;
  if (simulation().pinned(*this, "aperture", pinned)) return pinned;
  return params(definition()).aperture;
}

int DistanceSensor::getType() const {
  double pinned;
  if (simulation().pinned(*this, "type", pinned)) return static_cast<int>(pinned);
  return params(definition()).type;
}

}  // namespace tamrix
