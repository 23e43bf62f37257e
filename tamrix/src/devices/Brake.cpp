/*
 * Holds the damping constant of one wheel's brake, reports each accepted change to the simulation
 * as a command, and finds the motor and sensor on the same wheel.
 */
#include <tamrix/Brake.hpp>

#include <cmath>
#include <cstdio>

#include "world/Simulation.hpp"

namespace tamrix {

namespace {

const detail::BrakeDef& params(const detail::DeviceDef& def) {
  return std::get<detail::BrakeDef>(def.params);
}

}  // namespace

Brake::Brake(detail::Simulation& sim, const detail::DeviceDef& def)
    : Device(sim, def.name, def.model, def.nodeType),
      def_(def),
      damping_(params(def).dampingConstant) {}

void Brake::setDampingConstant(double dampingConstant) {
  // The negated comparison also catches NaN, which compares false with everything; infinity passes
  // it and needs its own test.
  if (!(dampingConstant >= 0.0) || std::isinf(dampingConstant)) {
    if (!refusedWarned_) {
      std::fprintf(stderr,
                   "tamrix: brake '%s': damping constant %g refused (it must be a finite number "
                   ">= 0); keeping %g (warned once)\n",
                   getName().c_str(), dampingConstant, damping_);
      refusedWarned_ = true;
    }
    return;
  }
  simulation().command(*this, detail::Command::BrakeDamping, dampingConstant);
  damping_ = dampingConstant;
}

// Returns to the value of the definition without a command; the refusal warning stays used up.
void Brake::restart() { damping_ = params(def_).dampingConstant; }

double Brake::getDampingConstant() const { return damping_; }

int Brake::getType() const {
  double pinned;
  // pinned is uninitialised until pinned() returns true, so it is read only then.
  if (simulation().pinned(*this, "type", pinned)) return static_cast<int>(pinned);
  return ROTATIONAL;
}

Motor* Brake::getMotor() const { return simulation().wheel(params(def_).wheel).motor; }

PositionSensor* Brake::getPositionSensor() const {
  return simulation().wheel(params(def_).wheel).sensor;
}

}  // namespace tamrix
