// A distance sensor: one ray (or a cone of rays, aperture > 0) cast from its pose on the
// robot body; the measured distance is turned into a reading through the world file's lookup
// table (rows of distance in metres -> reading), linearly interpolated, clamped to the table's
// ends.
#pragma once

#include <memory>

#include <tamrix/SamplingDevice.hpp>

namespace tamrix {

namespace detail {
class RayFan;
}

class DistanceSensor : public SamplingDevice {
 public:
  // Codes of getType(), from the world file's `type` key.
  enum Type : int { GENERIC = 0, INFRA_RED = 1, SONAR = 2, LASER = 3 };

  ~DistanceSensor() override;

  // The latest sample; NaN before the first sample after enable() and while disabled.
  double getValue() const;
  // The smallest and largest reading of the lookup table.
  double getMinValue() const;
  double getMaxValue() const;
  // Opening angle of the sensor's cone, radians.
  double getAperture() const;
  int getType() const;

 private:
  friend class detail::Simulation;
  DistanceSensor(detail::Simulation& sim, const detail::DeviceDef& def);
  void takeSample(double timeMs) override;

  std::unique_ptr<const detail::RayFan> cone_;  // null without an aperture
  double value_;
};

}  // namespace tamrix
