/*
 * Turns ray casts into readings through the lookup table in the device's world-file definition.
 * enable() and disable() only set the schedule; sampleIfDue() does the measuring when a sample is
 * due and leaves the result in value_, which getValue() hands out until the next one. The getters
 * first ask the simulation for a pinned value, which takes precedence over the sampled or defined
 * one.
 */
#include <tamrix/DistanceSensor.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "LookupTable.hpp"
#include "Simulation.hpp"

namespace tamrix {

namespace {

// A cone (aperture > 0) is sampled by this many rays spread evenly across it, edges included;
// the nearest return counts.
constexpr int kConeRays = 5;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// std::get throws std::bad_variant_access when the definition holds another device kind's
// parameters.
const detail::DistanceSensorDef& params(const detail::DeviceDef& def) {
  return std::get<detail::DistanceSensorDef>(def.params);
}

}  // namespace

// def_ is kept as a reference, so the definition must outlive the sensor.
DistanceSensor::DistanceSensor(detail::Simulation& sim, const detail::DeviceDef& def)
    : Device(sim, def.name, def.model, def.nodeType), def_(def), value_(kNaN) {}

void DistanceSensor::enable(int samplingPeriod) {
  // The schedule is set first because the test below reads the resulting period, not the argument.
  schedule_.enable(samplingPeriod);
  // A new period keeps the latest sample; only disabling forgets it.
  if (schedule_.period() == 0) value_ = kNaN;
}

void DistanceSensor::disable() { enable(0); }

int DistanceSensor::getSamplingPeriod() const { return schedule_.period(); }

void DistanceSensor::sampleIfDue(double timeMs) {
  if (!schedule_.due(timeMs)) return;
  const detail::DistanceSensorDef& p = params(def_);
  // The table's last entry sets how far the rays reach, so the table must not be empty.
  double range = p.lookupTable.back().distance;
  detail::Pose2D from = simulation().mountPose(def_.pose);
  double nearest = std::numeric_limits<double>::infinity();
  if (p.aperture > 0.0) {
    for (int i = 0; i < kConeRays; ++i) {
      // With an aperture of 0.4 the offsets are -0.2, -0.1, 0, 0.1 and 0.2 rad.
      double offset = -p.aperture / 2 + p.aperture * i / (kConeRays - 1);
      nearest = std::min(nearest, simulation().castRay(from, offset, range));
    }
  } else {
    nearest = simulation().castRay(from, 0.0, range);
  }
  value_ = detail::lookUp(p.lookupTable, nearest);
}

double DistanceSensor::getValue() const {
  double pinned;
  if (simulation().pinned(*this, "value", pinned)) return pinned;
  return value_;
}

double DistanceSensor::getMinValue() const {
  double pinned;
  if (simulation().pinned(*this, "min_value", pinned)) return pinned;
  const auto& table = params(def_).lookupTable;
  // The whole table is searched because readings may rise or fall with distance, so neither end is
  // sure to hold the smallest.
  return std::min_element(table.begin(), table.end(), [](const auto& a, const auto& b) {
           return a.reading < b.reading;
         })->reading;
}

double DistanceSensor::getMaxValue() const {
  double pinned;
  if (simulation().pinned(*this, "max_value", pinned)) return pinned;
  const auto& table = params(def_).lookupTable;
  return std::max_element(table.begin(), table.end(), [](const auto& a, const auto& b) {
           return a.reading < b.reading;
         })->reading;
}

double DistanceSensor::getAperture() const {
  double pinned;
  if (simulation().pinned(*this, "aperture", pinned)) return pinned;
  return params(def_).aperture;
}

int DistanceSensor::getType() const {
  double pinned;
  if (simulation().pinned(*this, "type", pinned)) return static_cast<int>(pinned);
  return params(def_).type;
}

}  // namespace tamrix
