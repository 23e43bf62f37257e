// A rotational wheel motor. Position control by default: the wheel turns toward the target
// position at up to the velocity set by setVelocity(). setPosition(+infinity) switches to
// velocity control: the wheel then turns at the set velocity until the next call.
//
// Torque: the motor applies the torque needed to follow its command against the load (the
// robot's inertia, each wheel carrying an equal share of its mass; the wheel's brake; a wall or
// a dock holding the robot), at most getMaxTorque(). Below that the wheel follows its command
// exactly; at it, the wheel turns as the limited torque allows. With an empty battery the
// motors apply no torque and their wheels stand still.
#pragma once

#include <tamrix/Device.hpp>
#include <tamrix/SamplingDevice.hpp>

namespace tamrix {

namespace detail {
class Drive;
}

class Brake;
class PositionSensor;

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
  // N·m; +infinity when the world gives no `max_torque`.
  double getMaxTorque() const;

  // Torque feedback: the torque the motor applied over the last step, N·m, positive when it
  // drives the wheel forward. Sampled like SamplingDevice::enable(); NaN before the first
  // sample after enabling and while disabled.
  void enableTorqueFeedback(int samplingPeriod);
  void disableTorqueFeedback();
  int getTorqueFeedbackSamplingPeriod() const;
  double getTorqueFeedback() const;

  // Force feedback belongs to linear motors. A wheel motor applies a torque, never a linear
  // force, so its force feedback reads NaN (not 0, which would claim a measured absence of
  // force); enabling and the sampling period work as for the torque, so callers that handle
  // both kinds alike keep working.
  void enableForceFeedback(int samplingPeriod);
  void disableForceFeedback();
  int getForceFeedbackSamplingPeriod() const;
  double getForceFeedback() const;

  // The devices on the same wheel; null when the wheel has none.
  Brake* getBrake() const;
  PositionSensor* getPositionSensor() const;
  // How far the motor has turned its wheel since the start, rad (counter-clockwise positive,
  // as the wheel's own encoder would count it).
  double getWheelAngle() const;

 protected:
  using Device::Device;

 private:
  friend class detail::Simulation;
  friend class detail::Drive;
  Motor(detail::Simulation& sim, const detail::DeviceDef& def);
  // The wheel velocity the controller asks for over the next `seconds`, rad/s, with the wheel
  // at `angle`.
  double command(double angle, double seconds) const;
  void sampleIfDue(double timeMs) override;
  void restart() override;

  const detail::DeviceDef& def_;
  double target_ = 0.0;
  double velocity_;
  bool clampWarned_ = false;
  detail::SampleSchedule torqueSchedule_;
  detail::SampleSchedule forceSchedule_;
  double torque_;
  bool hasTorque_ = false;
  detail::NoiseStream torqueNoise_;
};

}  // namespace tamrix
