// A rotational wheel motor. Position control by default: the wheel turns toward the target
// position at up to the velocity set by setVelocity(). setPosition(+infinity) switches to
// velocity control: the wheel then turns at the set velocity until the next call.
#pragma once

#include <tamrix/Device.hpp>

namespace tamrix {

class Motor : public Device {
 public:
  // Target position in radians; +/-infinity selects velocity control.
  void setPosition(double position);
  // Velocity in rad/s. Values beyond getMaxVelocity() are clamped (a warning on stderr once).
  void setVelocity(double velocity);

  double getTargetPosition() const;
  // The velocity last set (after clamping), rad/s.
  double getVelocity() const;
  double getMaxVelocity() const;
  // How far the motor has turned its wheel since the start, rad (counter-clockwise positive,
  // as the wheel's own encoder would count it).
  double getWheelAngle() const;

 protected:
  using Device::Device;

 private:
  friend class detail::Simulation;
  Motor(detail::Simulation& sim, const detail::DeviceDef& def);
  // Turns the wheel for `seconds` and returns its angular velocity over that time, rad/s.
  double advance(double seconds);

  const detail::DeviceDef& def_;
  double target_ = 0.0;
  double velocity_;
  double angle_ = 0.0;  // wheel position, rad
  bool clampWarned_ = false;
};

}  // namespace tamrix
