/*
 * Turns motor commands into wheel motion. The setters only store a target and a speed; nothing
 * moves until the simulation calls advance, which integrates the wheel angle over one time step
 * and returns the angular speed that then drives the robot body.
 */
#include <tamrix/Motor.hpp>

#include <cmath>
#include <cstdio>

#include "Simulation.hpp"

namespace tamrix {

namespace {

const detail::MotorDef& params(const detail::DeviceDef& def) {
  return std::get<detail::MotorDef>(def.params);
}

}  // namespace

Motor::Motor(detail::Simulation& sim, const detail::DeviceDef& def)
    : Device(sim, def.name, def.model, def.nodeType),
      def_(def),
      // A fresh motor moves toward a new target at full speed.
      velocity_(params(def).maxVelocity) {}

void Motor::setPosition(double position) {
  if (std::isnan(position)) {
    std::fprintf(stderr, "tamrix: motor '%s': setPosition(NaN) ignored\n", getName().c_str());
    return;
  }
  target_ = position;
}

void Motor::setVelocity(double velocity) {
  if (std::isnan(velocity)) {
    std::fprintf(stderr, "tamrix: motor '%s': setVelocity(NaN) ignored\n", getName().c_str());
    return;
  }
  double max = params(def_).maxVelocity;
  if (std::fabs(velocity) > max) {
    if (!clampWarned_) {
      std::fprintf(stderr,
                   "tamrix: motor '%s': velocity %g exceeds the maximum %g and is clamped "
                   "(warned once)\n",
                   getName().c_str(), velocity, max);
      clampWarned_ = true;
    }
    // copysign puts the sign back after the limit, so with a maximum of 10 a request for -15
    // becomes -10 and the wheel still turns backwards.
    velocity = std::copysign(max, velocity);
  }
  velocity_ = velocity;
}

double Motor::getTargetPosition() const { return target_; }
double Motor::getVelocity() const { return velocity_; }
double Motor::getMaxVelocity() const { return params(def_).maxVelocity; }
double Motor::getWheelAngle() const { return angle_; }

// An infinite target means free running: the sign of velocity_ gives the direction. With a finite
// target only its magnitude counts and the side the target lies on gives the direction.
double Motor::advance(double seconds) {
  double omega;
  if (std::isinf(target_)) {
    omega = velocity_;
    angle_ += omega * seconds;
  } else {
    double speed = std::fabs(velocity_);
    double remaining = target_ - angle_;
    // At speed 10 a step of 0.032 s covers up to 0.32 rad, so with 0.05 rad remaining the wheel
    // lands on the target and reports 0.05 / 0.032 = 1.5625.
    if (std::fabs(remaining) <= speed * seconds) {
      // Arrive exactly, so the wheel rests at the target instead of dithering around it.
      omega = remaining / seconds;
      angle_ = target_;
    } else {
      omega = std::copysign(speed, remaining);
      angle_ += omega * seconds;
    }
  }
  return omega;
}

}  // namespace tamrix
