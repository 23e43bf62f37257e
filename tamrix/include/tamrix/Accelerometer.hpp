// An accelerometer: what a real one measures at its mount point, in its own frame (x along its
// heading, y to its left, z up), m/s^2: the acceleration of that point minus gravity, so a
// device at rest reads (0, 0, 9.81). The acceleration is that of the last basic step: the
// change of the body's velocity over the step, plus, for a mount off the body's centre, the
// tangential and centripetal terms of the body's turning.
#pragma once

#include <tamrix/SamplingDevice.hpp>

namespace tamrix {

class Accelerometer : public SamplingDevice {
 public:
  // Standard gravity, m/s^2: the z reading at rest.
  static constexpr double kGravity = 9.81;

  // Three doubles owned by the library, valid until the next step; NaN before the first
  // sample after enable() and while disabled.
  const double* getValues() const;

 private:
  friend class detail::Simulation;
  Accelerometer(detail::Simulation& sim, const detail::DeviceDef& def);
  void takeSample(double timeMs) override;

  double values_[3];
  mutable double pinned_[3];
};

}  // namespace tamrix
