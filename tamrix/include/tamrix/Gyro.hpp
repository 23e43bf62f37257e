// A gyro: angular velocity about the device's x, y and z axes, rad/s. On the plane the body
// turns only about z, so x and y are 0 and z is the turning rate (counter-clockwise positive).
#pragma once

#include <tamrix/SamplingDevice.hpp>

namespace tamrix {

class Gyro : public SamplingDevice {
 public:
  // Three doubles owned by the library, valid until the next step; NaN before the first
  // sample after enable() and while disabled.
  const double* getValues() const;

 private:
  friend class detail::Simulation;
  Gyro(detail::Simulation& sim, const detail::DeviceDef& def);
  void takeSample(double timeMs) override;

  double values_[3];
  mutable double pinned_[3];
};

}  // namespace tamrix
