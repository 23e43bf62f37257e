/*
 * Advances the stored energy by net power times elapsed time, holding it between zero and
 * capacity.
 */
#include "world/Battery.hpp"

#include <algorithm>

namespace tamrix {
namespace detail {

void Battery::update(double seconds, double motorPower, double chargePower) {
  if (!def_.present) return;
  double next = energy_ + (chargePower - def_.idlePower - motorPower) * seconds;
  energy_ = std::clamp(next, 0.0, def_.capacity);
}

}  // namespace detail
}  // namespace tamrix
