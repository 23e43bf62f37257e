// Three-value readings (GPS position, compass, gyro, accelerometer, roll/pitch/yaw) under the
// test seam, which pins each element by a name of its own.
#pragma once

#include "world/Simulation.hpp"

namespace tamrix {
namespace detail {

// The three values a getter answers: `sampled`, or a copy in `out` with the pinned elements
// replaced when any of `names` is pinned.
inline const double* withPins(const Simulation& sim, const Device& device,
                              const char* const (&names)[3], const double* sampled, double* out) {
  double value;
  bool any = false;
  for (int i = 0; i < 3; ++i) {
    if (sim.pinned(device, names[i], value)) {
      if (!any) {
        for (int j = 0; j < 3; ++j) out[j] = sampled[j];
        any = true;
      }
      out[i] = value;
    }
  }
  return any ? out : sampled;
}

}  // namespace detail
}  // namespace tamrix
