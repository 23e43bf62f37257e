/*
 * Keeps the LED's state and tells the simulation when it changes. State 0 is off and has colour
 * -1; with a colour list the state is a 1-based index into it, and without one it is the colour
 * itself.
 */
#include <tamrix/LED.hpp>

#include <algorithm>

#include "world/Simulation.hpp"

namespace tamrix {

namespace {

constexpr int kMaxColor = 0xffffff;

const detail::LedDef& params(const detail::DeviceDef& def) {
  return std::get<detail::LedDef>(def.params);
}

}  // namespace

LED::LED(detail::Simulation& sim, const detail::DeviceDef& def, int index)
    : Device(sim, def.name, def.model, def.nodeType), def_(def), index_(index) {}

void LED::set(int value) {
  const std::vector<int>& colors = params(def_).colors;
  const int most = colors.empty() ? kMaxColor : static_cast<int>(colors.size());
  const int state = std::clamp(value, 0, most);
  // Issued even when the state stays the same; only ledChanged() is held back then.
  simulation().command(*this, detail::Command::Led, state);
  if (state == state_) return;
  state_ = state;
  simulation().ledChanged(index_, state_, color());
}

void LED::restart() { set(0); }

int LED::get() const { return state_; }

int LED::color() const {
  if (state_ == 0) return -1;
  const std::vector<int>& colors = params(def_).colors;
  return colors.empty() ? state_ : colors[static_cast<std::size_t>(state_ - 1)];
}

}  // namespace tamrix
