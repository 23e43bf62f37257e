/*
 * Samples on a schedule whether the simulation finds a counterpart present, and has it held or
 * released as the connector is locked and unlocked.
 */
#include <tamrix/Connector.hpp>

#include "world/Simulation.hpp"

namespace tamrix {

Connector::Connector(detail::Simulation& sim, const detail::DeviceDef& def)
    : Device(sim, def.name, def.model, def.nodeType), def_(def) {}

void Connector::enablePresence(int samplingPeriod) {
  simulation().command(*this, detail::Command::Presence, samplingPeriod);
  schedule_.enable(samplingPeriod);
  // Switching off drops the last reading, so -1 stays distinct from a sampled 0 or 1.
  if (schedule_.period() == 0) presence_ = -1;
}

void Connector::disablePresence() { enablePresence(0); }

int Connector::getPresenceSamplingPeriod() const { return schedule_.period(); }

int Connector::getPresence() const {
  double pinned;
  if (simulation().pinned(*this, "presence", pinned)) return static_cast<int>(pinned);
  return presence_;
}

void Connector::lock() {
  simulation().command(*this, detail::Command::Lock);
  // Set whether or not anything is present; holdIfPresent decides about holding.
  locked_ = true;
  simulation().holdIfPresent(*this, def_);
}

void Connector::unlock() {
  simulation().command(*this, detail::Command::Unlock);
  locked_ = false;
  simulation().release(*this);
}

bool Connector::isLocked() const { return locked_; }

void Connector::restart() {
  unlock();
  // A fresh reading with the next step, not one from before the reset.
  schedule_.enable(schedule_.period());
}

void Connector::sampleIfDue(double timeMs) {
  // Between due times the previous reading stands.
  if (!schedule_.due(timeMs)) return;
  presence_ = simulation().connectorPresent(*this, def_) ? 1 : 0;
  markSampled();
}

}  // namespace tamrix
