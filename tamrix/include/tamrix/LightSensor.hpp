// A light sensor `mount_height` above the floor, facing along its pose's heading (its normal is
// horizontal). It measures the irradiance of the world's point lights, each falling with the
// square of the distance and the cosine of the angle of incidence (a light behind the sensor
// gives nothing), plus the world's ambient light; walls, obstacles and other robots taller than
// the line from the sensor to a light cast a shadow. The world file's lookup table turns the
// irradiance (lux) into the reading, as a distance sensor's table turns a distance.
#pragma once

#include <tamrix/SamplingDevice.hpp>

namespace tamrix {

class LightSensor : public SamplingDevice {
 public:
  // The latest sample; NaN before the first sample after enable() and while disabled.
  double getValue() const;

 private:
  friend class detail::Simulation;
  LightSensor(detail::Simulation& sim, const detail::DeviceDef& def);
  void takeSample(double timeMs) override;

  double value_;
};

}  // namespace tamrix
