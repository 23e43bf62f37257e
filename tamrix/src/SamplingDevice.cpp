/*
 * Gives sampled devices their timing: the simulation offers each step's time, and a sample is
 * taken only when the schedule says one is due.
 */
#include <tamrix/SamplingDevice.hpp>

#include "WorldDef.hpp"

namespace tamrix {

SamplingDevice::SamplingDevice(detail::Simulation& sim, const detail::DeviceDef& def)
    : Device(sim, def.name, def.model, def.nodeType), def_(def) {}

void SamplingDevice::enable(int samplingPeriod) {
  schedule_.enable(samplingPeriod);
  // Switching off forgets the old sample, so re-enabling cannot present it as current.
  if (schedule_.period() == 0) hasSample_ = false;
}

void SamplingDevice::disable() { enable(0); }

int SamplingDevice::getSamplingPeriod() const { return schedule_.period(); }

void SamplingDevice::sampleIfDue(double timeMs) {
  if (!schedule_.due(timeMs)) return;
  takeSample(timeMs);
  hasSample_ = true;
}

}  // namespace tamrix
