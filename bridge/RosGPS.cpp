/*
 * Serves a GPS's coordinate system and angle formatting as services, and its position and speed as
 * two topics. The constructor fills in what stays the same in the fix, createPublisher opens both
 * topics, and publishValue then rewrites the stamp and the readings in the reused messages. The
 * base class is handed the position publisher, while the speed publisher is kept and closed here.
 */
#include "RosGPS.hpp"

#include "Ros.hpp"

RosGPS::RosGPS(tamrix::GPS* gps, Ros* ros) : RosSensor(gps->getName(), gps, ros, true), gps(gps) {
  const std::string base = ros->nodePrefix() + "/" + fixedDeviceName();
  ros::NodeHandle* nh = ros->nodeHandle();
  coordinateSystemServer = nh->advertiseService(base + "/get_coordinate_system",
                                                &RosGPS::getCoordinateTypeCallback, this);
  conversionServer = nh->advertiseService(base + "/decimal_degrees_to_degrees_minutes_seconds",
                                          &RosGPS::convertToDegreesMinutesSecondsCallback, this);
  fix.header.frame_id = base;
  fix.status.service = sensor_msgs::NavSatStatus::SERVICE_GPS;
  // North, up and east each take the noise, in metres on the ground.
  if (gps->getNoise() > 0.0) {
    setNoiseCovariance(fix.position_covariance, gps->getNoise());
    // The matrix counts only with this type. Without noise the type stays at its default 0,
    // COVARIANCE_TYPE_UNKNOWN, rather than claiming a perfect fix.
    fix.position_covariance_type = sensor_msgs::NavSatFix::COVARIANCE_TYPE_DIAGONAL_KNOWN;
  }
}

RosGPS::~RosGPS() {
  // The callbacks use the device through `this`, so the services close before it is disabled.
  coordinateSystemServer.shutdown();
  conversionServer.shutdown();
  speedPublisher.shutdown();
  gps->disable();
}

bool RosGPS::getCoordinateTypeCallback(tamrix_ros::get_int::Request&,
                                       tamrix_ros::get_int::Response& res) {
  res.value = gps->getCoordinateSystem();
  return true;
}

bool RosGPS::convertToDegreesMinutesSecondsCallback(
    tamrix_ros::gps_decimal_degrees_to_degrees_minutes_seconds::Request& req,
    tamrix_ros::gps_decimal_degrees_to_degrees_minutes_seconds::Response& res) {
  res.degrees_minutes_seconds =
      tamrix::GPS::convertToDegreesMinutesSeconds(static_cast<double>(req.decimal_degrees));
  return true;
}

ros::Publisher RosGPS::createPublisher() {
  const std::string base = node()->nodePrefix() + "/" + fixedDeviceName();
  // Kept in a member because publishValue receives just the other publisher as its argument.
  speedPublisher = node()->nodeHandle()->advertise<tamrix_ros::Float64Stamped>(
      base + "/speed", node()->sensorQueue());
  return node()->nodeHandle()->advertise<sensor_msgs::NavSatFix>(base + "/values",
                                                                 node()->sensorQueue());
}

void RosGPS::publishValue(ros::Publisher publisher) {
  if (!publisher) return;
  fix.header.stamp = node()->now();
  // The system decides which index is the height. A local (12, 0.5, -3) goes out as latitude 12,
  // longitude -3, altitude 0.5; a WGS84 (45, 7, 300) keeps its order.
  const bool wgs84 = gps->getCoordinateSystem() == tamrix::GPS::WGS84;
  fix.latitude = gps->getValues()[0];
  fix.longitude = gps->getValues()[wgs84 ? 1 : 2];
  fix.altitude = gps->getValues()[wgs84 ? 2 : 1];
  publisher.publish(fix);

  // Checked separately, after the fix has gone out, so a missing speed topic does not hold back
  // the position.
  if (!speedPublisher) return;
  speed.header.stamp = node()->now();
  speed.data = gps->getSpeed();
  speedPublisher.publish(speed);
}

void RosGPS::rosEnable(int samplingPeriod) { gps->enable(samplingPeriod); }

void RosGPS::rosDisable() { gps->disable(); }

int RosGPS::rosSamplingPeriod() { return gps->getSamplingPeriod(); }
