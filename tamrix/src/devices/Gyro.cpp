#include <tamrix/Gyro.hpp>

#include <limits>

#include "devices/PinnedValues.hpp"
#include "world/Simulation.hpp"

namespace tamrix {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kNoValues[3] = {kNaN, kNaN, kNaN};
const char* const kPinNames[3] = {"values[0]", "values[1]", "values[2]"};

}  // namespace

Gyro::Gyro(detail::Simulation& sim, const detail::DeviceDef& def)
    : SamplingDevice(sim, def), values_{kNaN, kNaN, kNaN}, pinned_{} {}

void Gyro::takeSample(double) {
  // A rotation of the mount about z leaves the z axis, the only one the body turns about.
  values_[0] = addNoise(0.0);
  values_[1] = addNoise(0.0);
  values_[2] = addNoise(simulation().turningRate());
}

const double* Gyro::getValues() const {
  return detail::withPins(simulation(), *this, kPinNames, hasSample() ? values_ : kNoValues,
                          pinned_);
}

}  // namespace tamrix
