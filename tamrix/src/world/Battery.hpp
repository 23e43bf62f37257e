// The robot's battery: energy in joules between 0 and its capacity, drawn by the robot's idle
// power and its motors' mechanical power, refilled by a charging dock it is locked to.
#pragma once

#include "world/WorldDef.hpp"

namespace tamrix {
namespace detail {

class Battery {
 public:
  explicit Battery(const BatteryDef& def) : def_(def), energy_(def.energy) {}

  bool present() const { return def_.present; }
  // J; 0 without a battery.
  double energy() const { return energy_; }
  // Whether the motors get power: always without a battery (the robot is powered from outside).
  bool powered() const { return !def_.present || energy_ > 0.0; }
  // Over `seconds`: draws the idle power and `motorPower` (W), takes in `chargePower` (W).
  void update(double seconds, double motorPower, double chargePower);

 private:
  BatteryDef def_;
  double energy_;
};

}  // namespace detail
}  // namespace tamrix
