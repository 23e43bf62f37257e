// Turns a measured distance into a sensor reading through a lookup table.
#pragma once

#include <vector>

#include "world/WorldDef.hpp"

namespace tamrix {
namespace detail {

// Linear interpolation between the rows around `distance` (rows sorted by strictly increasing
// distance, at least one); clamped to the first and last reading outside the table. +infinity
// (nothing seen) gives the last reading.
double lookUp(const std::vector<LookupRow>& table, double distance);

}  // namespace detail
}  // namespace tamrix
