// The robot's drive: its wheels, each a joint shared by a motor, a position sensor and a brake,
// and the torque model that turns the motors' commands into the body's velocity.
//
// Each wheel carries an equal share of the robot's mass. Over one step a motor needs the torque
// k (w_cmd - w0) + c w_cmd to bring its wheel from w0 to its command w_cmd against that mass
// (k = share * r^2 / dt) and against its brake's damping c. Within its maximum torque it gets
// exactly that and the wheel follows its command, so a world without torque limits drives as a
// kinematic one. Beyond it the motor applies its maximum and the wheel reaches
// (k w0 + max) / (k + c) (the brake taken implicitly, so no damping can make it oscillate).
// The body then moves with the wheels' speeds (sides averaged on a skid drive) and the physics
// step lets contacts and joints stop it; wheels grip the floor, so afterwards a wheel turns
// with the ground under it: a robot held by a wall or a dock stalls its wheels.
#pragma once

#include <array>
#include <vector>

#include "world/WorldDef.hpp"

namespace tamrix {

class Brake;
class Motor;
class PositionSensor;

namespace detail {

// One wheel and the devices on it (null where the world puts none).
struct WheelState {
  Motor* motor = nullptr;
  Brake* brake = nullptr;
  PositionSensor* sensor = nullptr;
  double angle = 0.0;     // rad, accumulated since the start
  double omega = 0.0;     // rad/s over the last step, as the wheel actually turned
  double torque = 0.0;    // N·m the motor applied over the last step
  double achieved = 0.0;  // rad/s the motor drove the wheel at before contacts had their say
};

class Drive {
 public:
  struct Velocity {
    double forward;  // m/s along the robot's heading
    double turning;  // rad/s, counter-clockwise
  };

  // `mass` in kg.
  Drive(const DriveDef& def, double mass);

  WheelState& wheel(Wheel w) { return states_[static_cast<size_t>(w)]; }
  const WheelState& wheel(Wheel w) const { return states_[static_cast<size_t>(w)]; }
  // The drive's wheels in order (left, right / front_left, front_right, back_left, back_right).
  const std::vector<Wheel>& wheels() const { return order_; }

  // The body velocity for the next `seconds`. Unpowered (an empty battery), the motors apply no
  // torque and the wheels stand.
  Velocity command(double seconds, bool powered);
  // After the physics step: the body's velocity over it, and whether anything touched or held
  // the body; sets each wheel's actual turning and angle.
  void settle(double seconds, Velocity actual, bool held);
  // Mechanical power the motors delivered over the last step, W (driving only; a motor that
  // holds back does not give energy back).
  double mechanicalPower() const;

 private:
  double sideSpeed(bool left) const;

  DriveDef def_;
  double wheelMass_;
  std::vector<Wheel> order_;
  std::array<WheelState, 6> states_{};
};

}  // namespace detail
}  // namespace tamrix
