// A distance sensor: one ray (or a cone of rays, aperture > 0) cast from its pose on the
// robot body; the measured distance is turned into a reading through the world file's lookup
// table (rows of distance in metres -> reading), linearly interpolated, clamped to the table's
// ends.
#pragma once

#include <tamrix/Device.hpp>

namespace tamrix {

class DistanceSensor : public Device {
 public:
  // Codes of getType(), from the world file's `type` key.
  enum Type : int { GENERIC = 0, INFRA_RED = 1, SONAR = 2, LASER = 3 };

  // Starts sampling every `samplingPeriod` ms of simulated time; the first reading is
  // available after the next step. A period <= 0 disables the sensor.
  void enable(int samplingPeriod);
  void disable();
  // The period given to enable(), 0 while disabled.
  int getSamplingPeriod() const;

  // The latest sample; NaN before the first sample after enable() and while disabled.
  double getValue() const;
  // The smallest and largest reading of the lookup table.
  double getMinValue() const;
  double getMaxValue() const;
  // Opening angle of the sensor's cone, radians.
  double getAperture() const;
  int getType() const;

 protected:
  using Device::Device;

 private:
  friend class detail::Simulation;
  DistanceSensor(detail::Simulation& sim, const detail::DeviceDef& def);
  void sampleIfDue(double timeMs) override;

  const detail::DeviceDef& def_;
  detail::SampleSchedule schedule_;
  double value_;
};

}  // namespace tamrix
