/*
 * Turns the heading of the device's mount into a noisy vector towards the world's north, with
 * pinned values able to replace each component.
 */
#include <tamrix/Compass.hpp>

#include <cmath>
#include <limits>

#include "devices/PinnedValues.hpp"
#include "world/Simulation.hpp"

namespace tamrix {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kNoValues[3] = {kNaN, kNaN, kNaN};
const char* const kPinNames[3] = {"values[0]", "values[1]", "values[2]"};

}  // namespace

Compass::Compass(detail::Simulation& sim, const detail::DeviceDef& def)
    : SamplingDevice(sim, def), values_{kNaN, kNaN, kNaN}, pinned_{} {}

void Compass::takeSample(double) {
  double heading = simulation().mountPose(definition().pose).theta;
  // The direction of north as the device sees it: with north at pi/2, heading pi/2 gives (1, 0, 0)
  // and heading 0 gives (0, 1, 0), before noise.
  double bearing = simulation().world().north - heading;
  // Per axis, as a magnetometer's: a noisy reading is no longer exactly a unit vector.
  values_[0] = addNoise(std::cos(bearing));
  values_[1] = addNoise(std::sin(bearing));
  values_[2] = addNoise(0.0);
}

const double* Compass::getValues() const {
  return detail::withPins(simulation(), *this, kPinNames, hasSample() ? values_ : kNoValues,
                          pinned_);
}

}  // namespace tamrix
