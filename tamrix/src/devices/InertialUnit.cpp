/*
 * Reports the mount's yaw measured from the world's east, with roll and pitch at zero apart from
 * noise. getRollPitchYaw() passes the last sample, or NaN before there is one, through withPins().
 */
#include <tamrix/InertialUnit.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "devices/PinnedValues.hpp"
#include "world/Simulation.hpp"

namespace tamrix {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;
const double kNoValues[3] = {kNaN, kNaN, kNaN};
const char* const kPinNames[3] = {"roll", "pitch", "yaw"};

}  // namespace

InertialUnit::InertialUnit(detail::Simulation& sim, const detail::DeviceDef& def)
    : SamplingDevice(sim, def), values_{kNaN, kNaN, kNaN}, pinned_{} {}

void InertialUnit::takeSample(double) {
  double heading = simulation().mountPose(definition().pose).theta;
  // East lies a quarter turn clockwise from north. With north at pi/2, east is 0, and a heading of
  // 3pi/2 comes out as a yaw of -pi/2.
  double east = simulation().world().north - kPi / 2;
  values_[0] = 0.0;
  values_[1] = 0.0;
  values_[2] = std::remainder(heading - east, 2.0 * kPi);
  if (noisy()) {
    // Back within the angles' ranges: roll and yaw [-pi, pi], pitch [-pi/2, pi/2].
    values_[0] = std::remainder(addNoise(values_[0]), 2.0 * kPi);
    values_[1] = std::clamp(addNoise(values_[1]), -kPi / 2, kPi / 2);
    values_[2] = std::remainder(addNoise(values_[2]), 2.0 * kPi);
  }
}

const double* InertialUnit::getRollPitchYaw() const {
  return detail::withPins(simulation(), *this, kPinNames, hasSample() ? values_ : kNoValues,
                          pinned_);
}

}  // namespace tamrix
