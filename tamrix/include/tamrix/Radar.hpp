// A radar: it detects the obstacles and other robots whose nearest point lies within its range
// limits and horizontal field of view and in its line of sight (walls and nearer items hide
// what lies behind them; walls themselves are no targets). The world is a plane at the radar's
// height, so every target counts as within the vertical field of view.
#pragma once

#include <vector>

#include <tamrix/SamplingDevice.hpp>

namespace tamrix {

// One detected target, as seen from the radar.
struct RadarTarget {
  double distance;       // to the target's nearest point, metres
  double receivedPower;  // dBm, from the radar equation with the target's cross-section
  double speed;          // radial speed of the target relative to the radar, m/s; positive
                         // while the distance grows
  double azimuth;        // radians in the radar's frame, positive to its left
};

class Radar : public SamplingDevice {
 public:
  // Targets of the latest sample, nearest first, at most the world file's
  // max_number_of_targets; 0 before the first sample after enable() and while disabled.
  int getNumberOfTargets() const;
  // getNumberOfTargets() records owned by the library, valid until the next step; null when
  // there are none.
  const RadarTarget* getTargets() const;

  double getMinRange() const;
  double getMaxRange() const;
  // Radians.
  double getHorizontalFov() const;
  double getVerticalFov() const;

 private:
  friend class detail::Simulation;
  Radar(detail::Simulation& sim, const detail::DeviceDef& def);
  void takeSample(double timeMs) override;

  std::vector<RadarTarget> targets_;
  mutable std::vector<RadarTarget> pinnedTargets_;
};

}  // namespace tamrix
