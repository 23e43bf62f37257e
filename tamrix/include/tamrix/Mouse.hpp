// The mouse of the person watching the simulation, pointing into the view of the arena seen
// from above: u runs from 0 at the arena's west edge to 1 at its east edge, v from 0 at its
// north edge to 1 at its south edge. Mouse events come from the event script of
// TAMRIX_EVENTS (worlds/README.md).
#pragma once

#include <tamrix/SamplingDevice.hpp>

namespace tamrix {

class Mouse : public SamplingDevice {
 public:
  // Three one-byte flags, then five doubles: the layout ROS clients receive.
  struct State {
    bool left;
    bool middle;
    bool right;
    double u;  // pointer in the view, 0..1; NaN while the pointer is outside it
    double v;
    double x;  // the world point under the pointer, metres (z: the height of the floor or the
    double y;  // obstacle there); NaN unless the 3D position is enabled and the pointer is
    double z;  // in the view
  };

  // The state at the latest sample; buttons up and every value NaN before the first sample and
  // while disabled.
  State getState() const;

  // Whether samples include the world point under the pointer. Off at the start.
  void enable3dPosition();
  void disable3dPosition();
  bool is3dPositionEnabled() const;

 private:
  friend class detail::Simulation;
  Mouse(detail::Simulation& sim, const detail::DeviceDef& def);
  void takeSample(double timeMs) override;
  // Live input, read by the next sample.
  void setButton(int button, bool down);  // 1 left, 2 middle, 3 right
  void movePointer(double u, double v);

  bool buttons_[3] = {false, false, false};
  double u_, v_;
  bool threeD_ = false;
  State sample_;
};

}  // namespace tamrix
