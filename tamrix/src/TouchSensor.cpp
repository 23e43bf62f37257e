/*
 * Reports touch as a single value and as force components. takeSample stores both from one query,
 * and the getters return NaN until a sample exists. Pinned readings take priority over either, so
 * they show even on a sensor that was never enabled.
 */
#include <tamrix/TouchSensor.hpp>

#include <cmath>
#include <limits>

#include "Simulation.hpp"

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
  // A bumper gives only 0 or 1, while other types give the force magnitude: components 3 and 4
  // yield 5.
  if (p.type == BUMPER)
    value_ = touch.touched ? 1.0 : 0.0;
  else
    value_ = std::hypot(touch.forceX, touch.forceY);
}

double TouchSensor::getValue() const {
  double pinned;
  if (simulation().pinned(*this, "value", pinned)) return pinned;
  return hasSample() ? value_ : kNaN;
}

// Pins apply per axis, so one pinned component is merged with sampled or NaN values for the rest.
// The merged array is a member that the next call rewrites; callers who need the numbers longer
// must copy them.
const double* TouchSensor::getValues() const {
  static const char* const kAxes[] = {"force_x", "force_y", "force_z"};
  bool any = false;
  for (int i = 0; i < 3; ++i) {
    double pinned;
    if (simulation().pinned(*this, kAxes[i], pinned)) {
      pinnedValues_[i] = pinned;
      any = true;
    } else {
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
