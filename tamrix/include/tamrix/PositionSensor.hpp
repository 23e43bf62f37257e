// A position sensor on a wheel of the drive: the wheel's angle, rad, accumulated from its
// turning since the start (counter-clockwise seen from the robot's left, so forward is
// positive). Wheels grip the floor: a wheel turns with the ground under it, so the angle stops
// growing while the robot is held (a wall, a locked connector) even when its motor pushes.
#pragma once

#include <tamrix/SamplingDevice.hpp>

namespace tamrix {

class Brake;
class Motor;

class PositionSensor : public SamplingDevice {
 public:
  // Codes of getType(); drive wheels are rotational.
  enum Type : int { ROTATIONAL = 0, LINEAR = 1 };

  // Wheel angle, rad; NaN before the first sample after enable() and while disabled.
  double getValue() const;
  int getType() const;
  // The devices on the same wheel; null when the wheel has none.
  Brake* getBrake() const;
  Motor* getMotor() const;

 private:
  friend class detail::Simulation;
  PositionSensor(detail::Simulation& sim, const detail::DeviceDef& def);
  void takeSample(double timeMs) override;

  double value_;
};

}  // namespace tamrix
