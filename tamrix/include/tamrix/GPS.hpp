// A GPS: the position of its antenna (its mount point, at its height above the floor) and the
// speed of the robot there.
//
// Coordinate systems (world key `coordinate_system`):
//   LOCAL: metres from the arena's origin, ordered (north, up, east) along the world's north
//          (top-level key `north`). This order is what a reader of sensor_msgs/NavSatFix
//          expects once the bridge puts the third value into `longitude` and the second into
//          `altitude`: latitude grows northward, longitude eastward.
//   WGS84: (latitude, longitude, altitude) in degrees, degrees and metres, from the world's
//          `wgs84_reference` (the geodetic position of the arena's origin) and the WGS84
//          ellipsoid's radii of curvature there; accurate to centimetres over an arena of a
//          few kilometres.
#pragma once

#include <string>

#include <tamrix/SamplingDevice.hpp>

namespace tamrix {

class GPS : public SamplingDevice {
 public:
  // Codes of getCoordinateSystem().
  enum CoordinateSystem : int { LOCAL = 0, WGS84 = 1 };

  // Three doubles owned by the library, valid until the next step: the latest sample in the
  // device's coordinate system; NaN before the first sample after enable() and while disabled.
  const double* getValues() const;
  // Speed of the antenna over the floor, m/s; NaN when getValues() is.
  double getSpeed() const;
  int getCoordinateSystem() const;

  // An angle in decimal degrees as text: degrees, minutes and seconds to a hundredth, with a
  // minus sign for a negative angle: -12.5 -> "-12d30'0.00\"". ASCII only ('d' for the degree
  // sign, as PROJ writes it), since ROS strings are ASCII and rosservice escapes anything else.
  // NaN reads "NaN", infinities "infinity" and "-infinity"; beyond 2.5e10 degrees, where a
  // double holds no hundredth of a second, the degrees alone: "1.0000000000000001e+300d".
  static std::string convertToDegreesMinutesSeconds(double decimalDegrees);

 private:
  friend class detail::Simulation;
  GPS(detail::Simulation& sim, const detail::DeviceDef& def);
  void takeSample(double timeMs) override;

  double values_[3];
  double speed_;
  mutable double pinned_[3];
};

}  // namespace tamrix
