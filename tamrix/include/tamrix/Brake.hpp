// A brake on a wheel of the drive: a damping torque -c * w that opposes the wheel's turning
// (c the damping constant, N·m·s/rad; w the wheel's angular velocity). The wheel's motor must
// overcome it, so a motor of limited torque (the world's `max_torque`) can keep a braked wheel
// turning at most at max_torque / c; a motor of unlimited torque is slowed by no brake.
#pragma once

#include <tamrix/Device.hpp>

namespace tamrix {

namespace detail {
struct DeviceDef;
}

class Motor;
class PositionSensor;

class Brake : public Device {
 public:
  // Codes of getType(); drive wheels are rotational.
  enum Type : int { ROTATIONAL = 0, LINEAR = 1 };

  // Takes effect from the next step. A negative constant would feed energy into the wheel
  // instead of taking it out; it is refused, like NaN or infinity, with a warning on stderr
  // (once per brake), and the brake keeps its constant.
  void setDampingConstant(double dampingConstant);
  double getDampingConstant() const;
  int getType() const;
  // The devices on the same wheel; null when the wheel has none.
  Motor* getMotor() const;
  PositionSensor* getPositionSensor() const;

 private:
  friend class detail::Simulation;
  Brake(detail::Simulation& sim, const detail::DeviceDef& def);
  void restart() override;

  const detail::DeviceDef& def_;
  double damping_;
  bool refusedWarned_ = false;
};

}  // namespace tamrix
