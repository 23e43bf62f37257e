#include "world/Drive.hpp"

#include <cmath>

#include <tamrix/Brake.hpp>
#include <tamrix/Motor.hpp>

namespace tamrix {
namespace detail {

Drive::Drive(const DriveDef& def, double mass) : def_(def) {
  if (def.type == DriveDef::Type::Skid)
    order_ = {Wheel::FrontLeft, Wheel::FrontRight, Wheel::BackLeft, Wheel::BackRight};
  else
    order_ = {Wheel::Left, Wheel::Right};
  wheelMass_ = mass / static_cast<double>(order_.size());
}

Drive::Velocity Drive::command(double seconds, bool powered) {
  const double r = def_.wheelRadius;
  const double k = wheelMass_ * r * r / seconds;
  for (Wheel w : order_) {
    WheelState& s = wheel(w);
    if (!powered) {
      s.achieved = 0.0;
      s.torque = 0.0;
      continue;
    }
    double wanted = s.motor->command(s.angle, seconds);
    double damping = s.brake ? s.brake->getDampingConstant() : 0.0;
    double needed = k * (wanted - s.omega) + damping * wanted;
    double max = s.motor->getMaxTorque();
    if (std::fabs(needed) <= max) {
      s.achieved = wanted;
      s.torque = needed;
    } else {
      s.torque = std::copysign(max, needed);
      s.achieved = (k * s.omega + s.torque) / (k + damping);
    }
  }
  // Written as the kinematic drive always was, so that worlds without limits move bit for bit
  // as before.
  double left, right, track;
  if (def_.type == DriveDef::Type::Differential) {
    left = wheel(Wheel::Left).achieved;
    right = wheel(Wheel::Right).achieved;
    track = def_.track;
  } else {
    left = (wheel(Wheel::FrontLeft).achieved + wheel(Wheel::BackLeft).achieved) / 2;
    right = (wheel(Wheel::FrontRight).achieved + wheel(Wheel::BackRight).achieved) / 2;
    track = def_.track * def_.trackFactor;
  }
  return {r * (left + right) / 2, r * (right - left) / track};
}

double Drive::sideSpeed(bool left) const {
  if (def_.type == DriveDef::Type::Differential)
    return def_.wheelRadius * wheel(left ? Wheel::Left : Wheel::Right).achieved;
  const WheelState& front = wheel(left ? Wheel::FrontLeft : Wheel::FrontRight);
  const WheelState& back = wheel(left ? Wheel::BackLeft : Wheel::BackRight);
  return def_.wheelRadius * (front.achieved + back.achieved) / 2;
}

void Drive::settle(double seconds, Velocity actual, bool held) {
  const double r = def_.wheelRadius;
  const double track = def_.type == DriveDef::Type::Skid ? def_.track * def_.trackFactor : def_.track;
  // Free, the body moved exactly as the wheels drove it; only a touch or a hold makes the
  // ground under a side move differently, and the side's wheels follow the ground.
  double leftShift = 0.0, rightShift = 0.0;
  if (held) {
    leftShift = (actual.forward - actual.turning * track / 2 - sideSpeed(true)) / r;
    rightShift = (actual.forward + actual.turning * track / 2 - sideSpeed(false)) / r;
  }
  for (Wheel w : order_) {
    WheelState& s = wheel(w);
    bool left = w == Wheel::Left || w == Wheel::FrontLeft || w == Wheel::BackLeft;
    s.omega = s.achieved + (left ? leftShift : rightShift);
    s.angle += s.omega * seconds;
    // A wheel that arrived at its target position rests exactly there.
    double target = s.motor ? s.motor->getTargetPosition() : INFINITY;
    if (!held && std::isfinite(target) && std::fabs(target - s.angle) <= 1e-9) s.angle = target;
  }
}

double Drive::mechanicalPower() const {
  double power = 0.0;
  for (Wheel w : order_) {
    const WheelState& s = wheel(w);
    double p = s.torque * s.omega;
    if (p > 0.0) power += p;
  }
  return power;
}

}  // namespace detail
}  // namespace tamrix
