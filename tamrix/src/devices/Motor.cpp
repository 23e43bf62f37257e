/*
 * Turns a motor's targets into a wheel speed and samples its torque. setPosition() and
 * setVelocity() report the request to the simulation and store it; command() then derives the
 * speed for one step from the stored values and the given angle. An infinite target position
 * selects velocity control, a finite one position control. Torque has its own sampling schedule,
 * served by sampleIfDue(), and reads NaN until a sample is taken, unless a value is pinned.
 */
#include <tamrix/Motor.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "world/Simulation.hpp"

namespace tamrix {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const detail::MotorDef& params(const detail::DeviceDef& def) {
  return std::get<detail::MotorDef>(def.params);
}

}  // namespace

Motor::Motor(detail::Simulation& sim, const detail::DeviceDef& def)
    : Device(sim, def.name, def.model, def.nodeType),
      def_(def),
      // A fresh motor moves toward a new target at full speed.
      velocity_(params(def).maxVelocity),
      torque_(kNaN),
      torqueNoise_(def.noise, sim.world().seed, sim.robot().name, def.name) {}

void Motor::setPosition(double position) {
  // A NaN target would fail the comparisons in command() and leave the wheel turning at the set
  // speed without ever arriving.
  if (std::isnan(position)) {
    std::fprintf(stderr, "tamrix: motor '%s': setPosition(NaN) ignored\n", getName().c_str());
    return;
  }
  simulation().command(*this, detail::Command::MotorPosition, position);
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
    // Keeps the direction: with a maximum of 10, -15 becomes -10.
    velocity = std::copysign(max, velocity);
  }
  simulation().command(*this, detail::Command::MotorVelocity, velocity);
  velocity_ = velocity;
}

double Motor::getTargetPosition() const { return target_; }
double Motor::getVelocity() const { return velocity_; }
double Motor::getMaxVelocity() const { return params(def_).maxVelocity; }
double Motor::getWheelAngle() const { return simulation().wheel(params(def_).wheel).angle; }

double Motor::getMaxTorque() const { return params(def_).maxTorque; }

double Motor::command(double angle, double seconds) const {
  // Only here does the sign of velocity_ count; under position control the direction comes from
  // the target.
  if (std::isinf(target_)) return velocity_;
  double speed = std::fabs(velocity_);
  // At speed 10 and a step of 0.01 the wheel can turn 0.1: with 0.02 remaining the result is 2,
  // which lands on the target, and with 0.5 remaining it is 10.
  double remaining = target_ - angle;
  // Arrive exactly, so the wheel rests at the target instead of dithering around it.
  if (std::fabs(remaining) <= speed * seconds) return remaining / seconds;
  return std::copysign(speed, remaining);
}

void Motor::enableTorqueFeedback(int samplingPeriod) {
  simulation().command(*this, detail::Command::TorqueFeedback, samplingPeriod);
  torqueSchedule_.enable(samplingPeriod);
  // Drops the last reading, so that enabling again gives NaN until a new sample instead of an old
  // torque.
  if (torqueSchedule_.period() == 0) hasTorque_ = false;
}

void Motor::disableTorqueFeedback() { enableTorqueFeedback(0); }

int Motor::getTorqueFeedbackSamplingPeriod() const { return torqueSchedule_.period(); }

double Motor::getTorqueFeedback() const {
  double pinned;
  if (simulation().pinned(*this, "torque_feedback", pinned)) return pinned;
  return hasTorque_ ? torque_ : kNaN;
}

void Motor::enableForceFeedback(int samplingPeriod) {
  simulation().command(*this, detail::Command::ForceFeedback, samplingPeriod);
  forceSchedule_.enable(samplingPeriod);
}

void Motor::disableForceFeedback() { enableForceFeedback(0); }

int Motor::getForceFeedbackSamplingPeriod() const { return forceSchedule_.period(); }

double Motor::getForceFeedback() const {
  double pinned;
  if (simulation().pinned(*this, "force_feedback", pinned)) return pinned;
  return kNaN;
}

Brake* Motor::getBrake() const { return simulation().wheel(params(def_).wheel).brake; }

PositionSensor* Motor::getPositionSensor() const {
  return simulation().wheel(params(def_).wheel).sensor;
}

void Motor::restart() {
  // As made: position control toward 0 at full speed, which holds a wheel whose angle starts
  // again from 0.
  target_ = 0.0;
  velocity_ = params(def_).maxVelocity;
  // Enabling with the same period sets first_ again, so a running schedule is due at its next
  // check even if the stored time lies ahead, as it can when the clock starts over.
  torqueSchedule_.enable(torqueSchedule_.period());
  forceSchedule_.enable(forceSchedule_.period());
}

void Motor::sampleIfDue(double timeMs) {
  forceSchedule_.due(timeMs);
  if (!torqueSchedule_.due(timeMs)) return;
  torque_ = simulation().wheel(params(def_).wheel).torque;
  if (torqueNoise_.sigma() > 0.0) {
    // Within what the motor can apply.
    const double max = params(def_).maxTorque;
    torque_ = std::clamp(torqueNoise_.add(torque_), -max, max);
  }
  hasTorque_ = true;
  markSampled();
}

}  // namespace tamrix
