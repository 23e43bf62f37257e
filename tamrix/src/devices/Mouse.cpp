/*
 * Turns pointer and button events into sampled mouse readings. setButton and movePointer store the
 * live state at once, takeSample copies it into sample_, and getState answers from that copy, so
 * an event shows only after the next sample. Pinned values replace single fields on the way out,
 * even before a first sample.
 */
#include <tamrix/Mouse.hpp>

#include <limits>

#include "world/Simulation.hpp"

namespace tamrix {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr Mouse::State kNoState{false, false, false, kNaN, kNaN, kNaN, kNaN, kNaN};

}  // namespace

Mouse::Mouse(detail::Simulation& sim, const detail::DeviceDef& def)
    : SamplingDevice(sim, def), u_(kNaN), v_(kNaN), sample_(kNoState) {}

Mouse::State Mouse::getState() const {
  State state = hasSample() ? sample_ : kNoState;
  double pinned;
  const detail::Simulation& sim = simulation();
  if (sim.pinned(*this, "left", pinned)) state.left = pinned != 0.0;
  if (sim.pinned(*this, "middle", pinned)) state.middle = pinned != 0.0;
  if (sim.pinned(*this, "right", pinned)) state.right = pinned != 0.0;
  if (sim.pinned(*this, "u", pinned)) state.u = pinned;
  if (sim.pinned(*this, "v", pinned)) state.v = pinned;
  if (sim.pinned(*this, "x", pinned)) state.x = pinned;
  if (sim.pinned(*this, "y", pinned)) state.y = pinned;
  if (sim.pinned(*this, "z", pinned)) state.z = pinned;
  return state;
}

void Mouse::enable3dPosition() {
  simulation().command(*this, detail::Command::Mouse3d, 1.0);
  threeD_ = true;
}

void Mouse::disable3dPosition() {
  simulation().command(*this, detail::Command::Mouse3d, 0.0);
  threeD_ = false;
}

bool Mouse::is3dPositionEnabled() const { return threeD_; }

void Mouse::takeSample(double) {
  sample_ = {buttons_[0], buttons_[1], buttons_[2], u_, v_, kNaN, kNaN, kNaN};
  // NaN is unequal to itself, so this skips the projection until the pointer has a position; x, y
  // and z stay NaN until then.
  if (threeD_ && u_ == u_ && v_ == v_) {
    const detail::Pose2D p = simulation().viewPoint(u_, v_);
    sample_.x = p.x;
    sample_.y = p.y;
    sample_.z = simulation().surfaceHeight(p.x, p.y);
  }
}

void Mouse::setButton(int button, bool down) {
  // Buttons count from 1, so 3 lands in buttons_[2]; other numbers are ignored.
  if (button >= 1 && button <= 3) buttons_[button - 1] = down;
}

void Mouse::movePointer(double u, double v) {
  u_ = u;
  v_ = v;
}

}  // namespace tamrix
