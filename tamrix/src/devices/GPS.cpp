#include <tamrix/GPS.hpp>

#include <cmath>
#include <cstdio>
#include <limits>

#include "devices/PinnedValues.hpp"
#include "world/Simulation.hpp"

namespace tamrix {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;
const double kNoValues[3] = {kNaN, kNaN, kNaN};
const char* const kPinNames[3] = {"values[0]", "values[1]", "values[2]"};

// WGS84 ellipsoid.
constexpr double kSemiMajorAxis = 6378137.0;
constexpr double kFlattening = 1.0 / 298.257223563;
constexpr double kEccentricity2 = kFlattening * (2.0 - kFlattening);

const detail::GpsDef& params(const detail::DeviceDef& def) {
  return std::get<detail::GpsDef>(def.params);
}

double degrees(double radians) { return radians * 180.0 / kPi; }

}  // namespace

GPS::GPS(detail::Simulation& sim, const detail::DeviceDef& def)
    : SamplingDevice(sim, def), values_{kNaN, kNaN, kNaN}, speed_(kNaN), pinned_{} {}

void GPS::takeSample(double) {
  const detail::GpsDef& p = params(definition());
  const detail::WorldDef& world = simulation().world();
  detail::Pose2D at = simulation().mountPose(definition().pose);
  // Metres north and east of the origin, whichever way the world's north points.
  double north = at.x * std::cos(world.north) + at.y * std::sin(world.north);
  double east = at.x * std::sin(world.north) - at.y * std::cos(world.north);
  double up = p.height;
  // In metres on the ground, whichever coordinate system the values are reported in.
  if (noisy()) {
    north = addNoise(north);
    up = addNoise(up);
    east = addNoise(east);
  }
  if (p.coordinateSystem == detail::GpsDef::CoordinateSystem::Wgs84) {
    const detail::Wgs84ReferenceDef& ref = world.wgs84Reference;
    double lat0 = ref.latitude * kPi / 180.0;
    double w = 1.0 - kEccentricity2 * std::sin(lat0) * std::sin(lat0);
    // Radii of curvature along the meridian and along the prime vertical at the reference.
    double meridian = kSemiMajorAxis * (1.0 - kEccentricity2) / (w * std::sqrt(w)) + ref.altitude;
    double primeVertical = kSemiMajorAxis / std::sqrt(w) + ref.altitude;
    values_[0] = ref.latitude + degrees(north / meridian);
    double longitude = ref.longitude + degrees(east / (primeVertical * std::cos(lat0)));
    // Keep the longitude within -180..180 where the arena straddles the antimeridian.
    if (longitude > 180.0) longitude -= 360.0;
    if (longitude < -180.0) longitude += 360.0;
    values_[1] = longitude;
    values_[2] = ref.altitude + up;
  } else {
    values_[0] = north;
    values_[1] = up;
    values_[2] = east;
  }
  detail::Vec2 v = simulation().mountVelocity(definition().pose);
  speed_ = std::hypot(v.x, v.y);
}

const double* GPS::getValues() const {
  return detail::withPins(simulation(), *this, kPinNames, hasSample() ? values_ : kNoValues,
                          pinned_);
}

double GPS::getSpeed() const {
  double pinned;
  if (simulation().pinned(*this, "speed", pinned)) return pinned;
  return hasSample() ? speed_ : kNaN;
}

int GPS::getCoordinateSystem() const {
  double pinned;
  if (simulation().pinned(*this, "coordinate_system", pinned)) return static_cast<int>(pinned);
  return static_cast<int>(params(definition()).coordinateSystem);
}

std::string GPS::convertToDegreesMinutesSeconds(double decimalDegrees) {
  if (std::isnan(decimalDegrees)) return "NaN";
  if (std::isinf(decimalDegrees)) return decimalDegrees > 0 ? "infinity" : "-infinity";
  // Count in hundredths of an arc second, so that rounding carries into the minutes and the
  // degrees (59.999" is 1' 0.00", never 60.00").
  double hundredths = std::round(std::fabs(decimalDegrees) * 360000.0);
  const char* sign = decimalDegrees < 0 && hundredths > 0 ? "-" : "";
  char text[64];
  // Beyond 2^53 hundredths a double holds no minutes or seconds to show.
  if (hundredths >= 9007199254740992.0) {
    std::snprintf(text, sizeof text, "%s%.17gd", sign, std::fabs(decimalDegrees));
    return text;
  }
  auto total = static_cast<unsigned long long>(hundredths);
  unsigned long long degreesPart = total / 360000ULL;
  unsigned long long minutes = total / 6000ULL % 60ULL;
  unsigned long long centiseconds = total % 6000ULL;
  std::snprintf(text, sizeof text, "%s%llud%llu'%llu.%02llu\"", sign, degreesPart, minutes,
                centiseconds / 100ULL, centiseconds % 100ULL);
  return text;
}

}  // namespace tamrix
