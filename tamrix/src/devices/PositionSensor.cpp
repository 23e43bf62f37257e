/*
 * Samples the angle of the wheel given in the device's definition, adds noise once per sample so
 * that reads in between agree, and lets pinned values replace the reading and the type.
 */
#include <tamrix/PositionSensor.hpp>

#include <limits>

#include "world/Simulation.hpp"

namespace tamrix {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

detail::Wheel wheelOf(const detail::DeviceDef& def) {
  return std::get<detail::PositionSensorDef>(def.params).wheel;
}

}  // namespace

PositionSensor::PositionSensor(detail::Simulation& sim, const detail::DeviceDef& def)
    : SamplingDevice(sim, def), value_(kNaN) {}

void PositionSensor::takeSample(double) {
  value_ = addNoise(simulation().wheel(wheelOf(definition())).angle);
}

double PositionSensor::getValue() const {
  double pinned;
  if (simulation().pinned(*this, "value", pinned)) return pinned;
  // NaN until the first sample, and again once the device is disabled, though value_ still holds
  // the old angle.
  return hasSample() ? value_ : kNaN;
}

int PositionSensor::getType() const {
  double pinned;
  if (simulation().pinned(*this, "type", pinned)) return static_cast<int>(pinned);
  return ROTATIONAL;
}

Brake* PositionSensor::getBrake() const { return simulation().wheel(wheelOf(definition())).brake; }

Motor* PositionSensor::getMotor() const { return simulation().wheel(wheelOf(definition())).motor; }

}  // namespace tamrix
