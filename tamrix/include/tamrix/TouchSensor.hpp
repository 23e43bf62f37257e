// A touch sensor: a region of the robot's outline, a length x width rectangle centred on the
// sensor's pose on the body. Contacts between the robot and anything else whose contact point
// lies in the region count; the force is the contact normal force, from the physics engine's
// contact impulses over the last basic step.
#pragma once

#include <tamrix/SamplingDevice.hpp>

namespace tamrix {

class TouchSensor : public SamplingDevice {
 public:
  // Codes of getType(), from the world file's `type` key.
  enum Type : int { BUMPER = 0, FORCE = 1, FORCE3D = 2 };

  // BUMPER: 1 while anything touches the region, else 0. FORCE and FORCE3D: the magnitude of
  // the normal force on the region, N. NaN before the first sample after enable() and while
  // disabled.
  double getValue() const;
  // The force on the robot through the region as a vector in the sensor's frame (x along its
  // heading, y to its left, z up, always 0 in this plane world), N, for every type. Three
  // doubles owned by the library, valid until the next step; NaN when getValue() is.
  const double* getValues() const;
  int getType() const;

 private:
  friend class detail::Simulation;
  TouchSensor(detail::Simulation& sim, const detail::DeviceDef& def);
  void takeSample(double timeMs) override;

  double value_;
  double values_[3];
  mutable double pinnedValues_[3];
};

}  // namespace tamrix
