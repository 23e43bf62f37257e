// A compass: the direction of north in the device's own frame (x along its heading, y to its
// left, z up), as a unit vector. The world is a plane and its north (top-level key `north`)
// is horizontal, so z is 0.
#pragma once

#include <tamrix/SamplingDevice.hpp>

namespace tamrix {

class Compass : public SamplingDevice {
 public:
  // Three doubles owned by the library, valid until the next step; NaN before the first
  // sample after enable() and while disabled.
  const double* getValues() const;

 private:
  friend class detail::Simulation;
  Compass(detail::Simulation& sim, const detail::DeviceDef& def);
  void takeSample(double timeMs) override;

  double values_[3];
  mutable double pinned_[3];
};

}  // namespace tamrix
