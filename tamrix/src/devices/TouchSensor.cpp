/*
 * Turns the contact force in the sensor's region into a reading: 0 or 1 for a bumper, otherwise
 * the size of the force. takeSample fills value_ and values_ together, and the sensor's type
 * decides where noise goes. The getters put pinned values first and answer NaN while there is no
 * sample.
 */
#include <tamrix/TouchSensor.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "world/Simulation.hpp"

namespace tamrix {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const detail::TouchSensorDef& params(const detail::DeviceDef& def) {
  return std::get<detail::TouchSensorDef>(def.params);
}

}  // namespace

TouchSensor::TouchSensor(detail::Simulation& sim, const detail::DeviceDef& def)
    : SamplingDevice(sim, def), value_(kNaN), values_{kNaN, kNaN, kNaN}, pinnedValues_{} {}

void TouchSensor::takeSample(double) {
  const detail::TouchSensorDef& p = params(definition());
  detail::Simulation::RegionTouch touch =
      simulation().touchInRegion(definition().pose, p.length, p.width);
  values_[0] = touch.forceX;
  values_[1] = touch.forceY;
  values_[2] = 0.0;
  if (p.type == BUMPER)
    value_ = touch.touched ? 1.0 : 0.0;
  else
    value_ = std::hypot(touch.forceX, touch.forceY);
  if (!noisy()) return;
  if (p.type == BUMPER) {
    // A flaky switch: the noisy reading snaps back to the nearer of 0 and 1.
    value_ = addNoise(value_) >= 0.5 ? 1.0 : 0.0;
  } else if (p.type == FORCE) {
    // Only the magnitude is noisy here and values_ keeps the exact axes. A magnitude cannot be
    // negative, so 0.1 with noise of -0.3 reads 0.
    value_ = std::max(0.0, addNoise(value_));
  } else {
    // Each axis gets its own noise, z included, and value_ is worked out again so that it stays
    // the length of values_.
    for (double& axis : values_) axis = addNoise(axis);
    value_ = std::hypot(std::hypot(values_[0], values_[1]), values_[2]);
  }
}

double TouchSensor::getValue() const {
  double pinned;
  if (simulation().pinned(*this, "value", pinned)) return pinned;
  return hasSample() ? value_ : kNaN;
}

const double* TouchSensor::getValues() const {
  static const char* const kAxes[] = {"force_x", "force_y", "force_z"};
  bool any = false;
  for (int i = 0; i < 3; ++i) {
    double pinned;
    if (simulation().pinned(*this, kAxes[i], pinned)) {
      pinnedValues_[i] = pinned;
      any = true;
    } else {
      // Elements that are not pinned keep their sample, so pinning force_x alone leaves the other
      // two as measured.
      pinnedValues_[i] = hasSample() ? values_[i] : kNaN;
    }
  }
  if (any) return pinnedValues_;
  if (!hasSample()) {
    static const double kNone[3] = {kNaN, kNaN, kNaN};
    return kNone;
  }
  return values_;
}

int TouchSensor::getType() const {
  double pinned;
  if (simulation().pinned(*this, "type", pinned)) return static_cast<int>(pinned);
  return params(definition()).type;
}

}  // namespace tamrix
