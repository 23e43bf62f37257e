/*
 * Interpolates a reading from the table rows on either side of a distance.
 */
#include "devices/LookupTable.hpp"

#include <algorithm>

namespace tamrix {
namespace detail {

double lookUp(const std::vector<LookupRow>& table, double distance) {
  // The negated test also gives NaN the first reading.
  if (!(distance > table.front().distance)) return table.front().reading;
  if (distance >= table.back().distance) return table.back().reading;
  auto upper = std::upper_bound(table.begin(), table.end(), distance,
                                [](double d, const LookupRow& row) { return d < row.distance; });
  const LookupRow& b = *upper;
  const LookupRow& a = *(upper - 1);
  // Rows (0, 1000) and (0.1, 0) at distance 0.025 give f = 0.25 and a reading of 750.
  double f = (distance - a.distance) / (b.distance - a.distance);
  return a.reading + f * (b.reading - a.reading);
}

}  // namespace detail
}  // namespace tamrix
