// An inertial unit: the device's orientation as roll, pitch and yaw, radians (rotations about
// x, then y, then z of the world frame, as in REP 103). The world is a plane: roll and pitch
// are 0; yaw is the device's heading counter-clockwise from east (east lies 90 degrees
// clockwise of the world's `north`, so by default east is +x), within [-pi, pi].
#pragma once

#include <tamrix/SamplingDevice.hpp>

namespace tamrix {

class InertialUnit : public SamplingDevice {
 public:
  // Three doubles owned by the library, valid until the next step: roll, pitch, yaw; NaN
  // before the first sample after enable() and while disabled.
  const double* getRollPitchYaw() const;

 private:
  friend class detail::Simulation;
  InertialUnit(detail::Simulation& sim, const detail::DeviceDef& def);
  void takeSample(double timeMs) override;

  double values_[3];
  mutable double pinned_[3];
};

}  // namespace tamrix
