/*
 * Samples the acceleration at the device's mount, adds noise per axis and serves the three values
 * through a layer in which pinned values can replace them.
 */
#include <tamrix/Accelerometer.hpp>

#include <limits>

#include "devices/PinnedValues.hpp"
#include "world/Simulation.hpp"

namespace tamrix {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kNoValues[3] = {kNaN, kNaN, kNaN};
const char* const kPinNames[3] = {"values[0]", "values[1]", "values[2]"};

}  // namespace

Accelerometer::Accelerometer(detail::Simulation& sim, const detail::DeviceDef& def)
    : SamplingDevice(sim, def), values_{kNaN, kNaN, kNaN}, pinned_{} {}

void Accelerometer::takeSample(double) {
  detail::Vec2 a = simulation().mountAcceleration(definition().pose);
  values_[0] = addNoise(a.x);
  values_[1] = addNoise(a.y);
  // The floor holds the device up against gravity.
  values_[2] = addNoise(kGravity);
}

const double* Accelerometer::getValues() const {
  // Without a sample the NaN array is the base, so a missing reading can't pass for zero
  // acceleration.
  return detail::withPins(simulation(), *this, kPinNames, hasSample() ? values_ : kNoValues,
                          pinned_);
}

}  // namespace tamrix
