// GPS, compass, inertial unit, gyro and accelerometer wrappers against pinned device readings,
// through real ROS calls and subscriptions.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <ros/ros.h>
#include <sensor_msgs/Imu.h>
#include <sensor_msgs/MagneticField.h>
#include <sensor_msgs/NavSatFix.h>
#include <tamrix/Robot.hpp>
#include <tamrix/testing.hpp>
#include <tamrix_ros/Float64Stamped.h>
#include <tamrix_ros/get_int.h>
#include <tamrix_ros/gps_decimal_degrees_to_degrees_minutes_seconds.h>
#include <tamrix_ros/set_int.h>

#include "RosAccelerometer.hpp"
#include "RosCompass.hpp"
#include "RosGPS.hpp"
#include "RosGyro.hpp"
#include "RosInertialUnit.hpp"
#include "TestSupport.hpp"

namespace {

using bridgetest::Inbox;

// Runs five pose sensor wrappers against a small world of their own and checks the messages they
// put on ROS. A test wraps a device, enables it by service, waits until its subscription has
// connected, pins the device's readings and calls publishValues() with a simulated time. That
// order matters, because nothing goes out for a topic without a listener or at a time that is not
// due. The inboxes keep what they receive, so message i belongs to the i-th publish. The
// quaternion helpers give expected orientations that do not depend on the wrapper's own
// arithmetic.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;

// The return value is the wrapper's answer, 1 for an accepted period. A period of 0 is accepted
// too and disables the device.
int enable(const std::string& segment, int period) {
  tamrix_ros::set_int srv;
  srv.request.value = period;
  EXPECT_TRUE(ros::service::call("/bot/" + segment + "/enable", srv));
  return srv.response.success;
}

// The robot of test/worlds/pose_sensors.yaml and a node with the prefix "bot", step 32 ms.
class PoseSensorsTest : public ::testing::Test {
 protected:
  PoseSensorsTest() : robot(makeRobot()), node("bot", &nh, 32) {}

  static std::unique_ptr<tamrix::Robot> makeRobot() {
    // The value is copied into a string because the setenv below may overwrite the storage getenv
    // points to. The variable has to be set beforehand, as a std::string cannot be built from a
    // null pointer.
    const std::string shared = std::getenv("TAMRIX_WORLD");
    ::setenv("TAMRIX_WORLD", BRIDGE_TEST_WORLDS "/pose_sensors.yaml", 1);
    // The world variable is changed only around this constructor and put back afterwards, so that
    // robots created later in the same process find the shared world again.
    auto robot = std::make_unique<tamrix::Robot>();
    ::setenv("TAMRIX_WORLD", shared.c_str(), 1);
    return robot;
  }

  // Waits (bounded) until the topic has a subscriber, as the base publishes only then.
  template <typename M>
  static void waitForSubscriber(const std::string& topic, ros::NodeHandle& nh) {
    // Publishers of one topic within a node share a single publication in roscpp, so this probe
    // counts the subscribers that the wrapper's own publisher will see. When the probe goes out of
    // scope, the wrapper's advertisement stays.
    ros::Publisher probe = nh.advertise<M>(topic, 1);
    // Wall time keeps the limit independent of simulated time. After five seconds the function
    // returns without reporting anything, and the missing message then shows in the caller's
    // count.
    const ros::WallTime deadline = ros::WallTime::now() + ros::WallDuration(5.0);
    while (probe.getNumSubscribers() == 0 && ros::WallTime::now() < deadline)
      ros::WallDuration(0.01).sleep();
  }

  // Members are built in this order and destroyed in reverse. The node is given the address of nh,
  // so nh has to come first and outlive it.
  ros::NodeHandle nh;
  std::unique_ptr<tamrix::Robot> robot;
  Ros node;
};

TEST_F(PoseSensorsTest, NavSatFixTakesLocalValuesAsNorthUpEast) {
  struct Row {
    int coordinateSystem;
    double latitude, longitude, altitude;  // expected from values (1, 2, 3)
  };
  // WGS84 (1) keeps the order; every other code is a local system whose second and third
  // values trade places.
  const std::vector<Row> rows = {{1, 1.0, 2.0, 3.0}, {0, 1.0, 3.0, 2.0}, {7, 1.0, 3.0, 2.0}};
  tamrix::GPS* gps = robot->getGPS("gps");
  ASSERT_NE(gps, nullptr);
  RosGPS wrapper(gps, &node);
  Inbox<sensor_msgs::NavSatFix> fixes(nh, "/bot/gps/values");
  Inbox<tamrix_ros::Float64Stamped> speeds(nh, "/bot/gps/speed");
  ASSERT_EQ(enable("gps", 32), 1);
  waitForSubscriber<sensor_msgs::NavSatFix>("/bot/gps/values", nh);
  // The three values are pinned once for all rows, so the rows differ only in how the coordinate
  // system code makes the wrapper read them. With 1, 2, 3 a local system gives latitude 1,
  // longitude 3 and altitude 2.
  tamrix::testing::pin(*gps, "values[0]", 1.0);
  tamrix::testing::pin(*gps, "values[1]", 2.0);
  tamrix::testing::pin(*gps, "values[2]", 3.0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE("coordinate system " + std::to_string(row.coordinateSystem));
    tamrix::testing::pin(*gps, "coordinate_system", row.coordinateSystem);
    // The speed changes with the row (0.25, 0.5, 0.75), so a message that repeats an earlier
    // reading is noticed.
    tamrix::testing::pin(*gps, "speed", 0.25 * static_cast<double>(i + 1));
    // The times 32, 64 and 96 are multiples of the enabled period, so each row is due exactly
    // once.
    wrapper.publishValues(32 * static_cast<int>(i + 1));
    // The inbox keeps earlier messages: waiting for i + 1 of them makes element i the one just
    // published.
    const auto fix = fixes.waitFor(i + 1);
    const auto speed = speeds.waitFor(i + 1);
    ASSERT_EQ(fix.size(), i + 1);
    ASSERT_EQ(speed.size(), i + 1);
    const sensor_msgs::NavSatFix& m = fix[i];
    EXPECT_EQ(m.latitude, row.latitude);
    EXPECT_EQ(m.longitude, row.longitude);
    EXPECT_EQ(m.altitude, row.altitude);
    EXPECT_EQ(m.header.frame_id, "bot/gps");
    EXPECT_EQ(m.status.status, sensor_msgs::NavSatStatus::STATUS_FIX);
    EXPECT_EQ(m.status.service, sensor_msgs::NavSatStatus::SERVICE_GPS);
    EXPECT_EQ(m.position_covariance_type, sensor_msgs::NavSatFix::COVARIANCE_TYPE_UNKNOWN);
    for (double c : m.position_covariance) EXPECT_EQ(c, 0.0);
    EXPECT_EQ(speed[i].data, 0.25 * static_cast<double>(i + 1));
    EXPECT_EQ(speed[i].header.frame_id, "");
    EXPECT_EQ(speed[i].header.seq, 0u);
  }
  tamrix::testing::unpinAll(*gps);
}

TEST_F(PoseSensorsTest, RealReadingsOfBothCoordinateSystems) {
  // The robot stands at the origin: a local GPS reads (0, 0, 0), a WGS84 one the reference.
  RosGPS local(robot->getGPS("gps"), &node);
  // The spaces of a device name become underscores in ROS names, so "geo gps" is found under
  // "geo_gps" below.
  RosGPS geo(robot->getGPS("geo gps"), &node);
  Inbox<sensor_msgs::NavSatFix> localFixes(nh, "/bot/gps/values");
  Inbox<sensor_msgs::NavSatFix> geoFixes(nh, "/bot/geo_gps/values");
  ASSERT_EQ(enable("gps", 32), 1);
  ASSERT_EQ(enable("geo_gps", 32), 1);
  waitForSubscriber<sensor_msgs::NavSatFix>("/bot/gps/values", nh);
  waitForSubscriber<sensor_msgs::NavSatFix>("/bot/geo_gps/values", nh);
  // Enabling a sensor does not yet give it a reading. One step of 32 ms completes the period of
  // both devices before their values are published.
  robot->step(32);
  local.publishValues(32);
  geo.publishValues(32);
  const auto l = localFixes.waitFor(1);
  const auto g = geoFixes.waitFor(1);
  ASSERT_EQ(l.size(), 1u);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_NEAR(l[0].latitude, 0.0, 1e-6);
  EXPECT_NEAR(l[0].longitude, 0.0, 1e-6);
  EXPECT_NEAR(l[0].altitude, 0.0, 1e-6);
  EXPECT_NEAR(g[0].latitude, 46.5, 1e-9);
  EXPECT_NEAR(g[0].longitude, 6.6, 1e-9);
  EXPECT_NEAR(g[0].altitude, 400.0, 1e-9);
  tamrix_ros::get_int system;
  ASSERT_TRUE(ros::service::call("/bot/geo_gps/get_coordinate_system", system));
  EXPECT_EQ(system.response.value, tamrix::GPS::WGS84);
  ASSERT_TRUE(ros::service::call("/bot/gps/get_coordinate_system", system));
  EXPECT_EQ(system.response.value, tamrix::GPS::LOCAL);
}

TEST_F(PoseSensorsTest, SpeedGoesOutOnlyWithValuesOncePerDuePeriod) {
  tamrix::GPS* gps = robot->getGPS("gps");
  RosGPS wrapper(gps, &node);
  Inbox<tamrix_ros::Float64Stamped> speeds(nh, "/bot/gps/speed");
  ASSERT_EQ(enable("gps", 32), 1);
  // A second enable adds its period beside the first instead of replacing it. The count of six
  // below rests on this: four messages for 32 ms (160, 192, 224, 256) and two for 64 ms (192,
  // 256).
  ASSERT_EQ(enable("gps", 64), 1);
  waitForSubscriber<tamrix_ros::Float64Stamped>("/bot/gps/speed", nh);
  for (int t = 32; t <= 128; t += 32) wrapper.publishValues(t);
  // Nobody listens to "/values": no speed either. Then with a listener, from 160 to 256 ms,
  // 160 and 224 are due for one period and 192 and 256 for both: six of each.
  {
    // The subscription ends with this block, while the one for speed lasts for the whole test.
    Inbox<sensor_msgs::NavSatFix> fixes(nh, "/bot/gps/values");
    waitForSubscriber<sensor_msgs::NavSatFix>("/bot/gps/values", nh);
    // The check comes after the wait for the new listener, which gives a stray speed message from
    // the first four calls some time to arrive.
    EXPECT_EQ(speeds.size(), 0u);
    // Time carries on from 160 rather than starting again, as it would in a running simulation.
    for (int t = 160; t <= 256; t += 32) wrapper.publishValues(t);
    EXPECT_EQ(fixes.waitFor(6).size(), 6u);
    EXPECT_EQ(speeds.waitFor(6).size(), 6u);
  }
  // Disabled, the speed topic stays advertised but silent.
  ASSERT_EQ(enable("gps", 0), 1);
  EXPECT_EQ(gps->getSamplingPeriod(), 0);
  ros::master::V_TopicInfo topics;
  // The master lists topics that have a publisher, so the speed inbox, which only subscribes,
  // cannot make this check pass.
  ASSERT_TRUE(ros::master::getTopics(topics));
  bool advertised = false;
  for (const auto& t : topics) advertised = advertised || t.name == "/bot/gps/speed";
  EXPECT_TRUE(advertised);
}

TEST_F(PoseSensorsTest, DegreesMinutesSecondsServiceWidensTheFloat) {
  RosGPS wrapper(robot->getGPS("gps"), &node);
  // The fraction is split in steps of sixty: -12.5 gives 12 degrees and 0.5 * 60 = 30 minutes,
  // with the sign written on the degrees only. NaN and the infinities come back as words.
  const std::vector<std::pair<float, std::string>> cases = {
      {0.0f, "0d0'0.00\""},
      {-12.5f, "-12d30'0.00\""},
      {0.5f, "0d30'0.00\""},
      // The float nearest 47.3769 is 47.37689971923828: 36.839" rounds to 36.84".
      {47.3769f, "47d22'36.84\""},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {std::numeric_limits<float>::infinity(), "infinity"},
      {-std::numeric_limits<float>::infinity(), "-infinity"},
  };
  for (const auto& c : cases) {
    tamrix_ros::gps_decimal_degrees_to_degrees_minutes_seconds srv;
    // The request field is a float. Widening it to double is exact, so the conversion works on the
    // float's own value and not on the decimal written in the table.
    srv.request.decimal_degrees = c.first;
    ASSERT_TRUE(ros::service::call("/bot/gps/decimal_degrees_to_degrees_minutes_seconds", srv));
    EXPECT_EQ(srv.response.degrees_minutes_seconds, c.second) << c.first;
  }
  // 0.1f is 0.100000001490116...: 360.0000054" rounds to 6'0.00", as for 0.1 itself; the
  // float is what reaches the conversion.
  tamrix_ros::gps_decimal_degrees_to_degrees_minutes_seconds srv;
  srv.request.decimal_degrees = 0.1f;
  ASSERT_TRUE(ros::service::call("/bot/gps/decimal_degrees_to_degrees_minutes_seconds", srv));
  EXPECT_EQ(srv.response.degrees_minutes_seconds,
            tamrix::GPS::convertToDegreesMinutesSeconds(static_cast<double>(0.1f)));
}

// Quaternions as (x, y, z, w); the Hamilton product, written out independently of the wrapper.
struct Quat {
  // The scalar part comes last, and the brace lists below rely on this order of members.
  double x, y, z, w;
};

// The product depends on the order of its factors. With h = sqrt(0.5), a quarter turn about x
// times one about z has y = -(h * h) = -0.5, while the factors swapped give y = +0.5.
Quat hamilton(const Quat& p, const Quat& q) {
  return {p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y,
          p.w * q.y - p.x * q.z + p.y * q.w + p.z * q.x,
          p.w * q.z + p.x * q.y - p.y * q.x + p.z * q.w,
          p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z};
}

// q_y(pitch) q_x(roll) q_z(yaw): the inertial unit's own order, not tf's q_z q_y q_x.
Quat unitOrientation(double roll, double pitch, double yaw) {
  // A turn by an angle has the sine of half the angle on its axis and the cosine of that half in
  // w. A roll of pi therefore gives sin(pi/2) = 1 in x and 0 in w.
  const Quat qx{std::sin(roll / 2), 0, 0, std::cos(roll / 2)};
  const Quat qy{0, std::sin(pitch / 2), 0, std::cos(pitch / 2)};
  const Quat qz{0, 0, std::sin(yaw / 2), std::cos(yaw / 2)};
  // Pitch and roll are multiplied first. For pi/2 each, that gives (0.5, 0.5, -0.5, 0.5), the
  // expected row of the table below. Any other order of the factors changes signs in rows that
  // combine two angles.
  return hamilton(hamilton(qy, qx), qz);
}

// One input with its expected quaternion, shared by the test of the bare function and the test of
// the published message.
struct OrientationRow {
  double roll, pitch, yaw;
  Quat want;
};

// Hand-worked cases, and a general one whose x and y would change sign in tf's convention.
std::vector<OrientationRow> orientationRows() {
  // This is the sine and also the cosine of pi/4, the half angle of a quarter turn. Products of
  // two quarter turns therefore consist of h * h = 0.5.
  const double h = std::sqrt(0.5);
  return {
      {0, 0, 0, {0, 0, 0, 1}},
      {kPi / 2, 0, 0, {h, 0, 0, h}},
      {0, kPi / 2, 0, {0, h, 0, h}},
      {0, 0, kPi / 2, {0, 0, h, h}},
      {kPi, 0, 0, {1, 0, 0, 0}},
      {kPi / 2, 0, kPi / 2, {0.5, -0.5, 0.5, 0.5}},
      {kPi / 2, kPi / 2, 0, {0.5, 0.5, -0.5, 0.5}},
      {0, kPi / 2, kPi / 2, {0.5, 0.5, 0.5, 0.5}},
      {0.3, -0.7, 2.1, unitOrientation(0.3, -0.7, 2.1)},
  };
}

TEST(InertialUnitQuaternion, PitchThenRollThenYawProduct) {
  for (const OrientationRow& r : orientationRows()) {
    // The function is static and needs neither a device nor a ROS node, so an error in the
    // arithmetic shows here apart from any error in publishing.
    const geometry_msgs::Quaternion q = RosInertialUnit::quaternion(r.roll, r.pitch, r.yaw);
    SCOPED_TRACE(std::to_string(r.roll) + " " + std::to_string(r.pitch) + " " +
                 std::to_string(r.yaw));
    // Components are compared with their signs. A quaternion and its negative describe the same
    // rotation, but the negative would fail here.
    EXPECT_NEAR(q.x, r.want.x, 1e-12);
    EXPECT_NEAR(q.y, r.want.y, 1e-12);
    EXPECT_NEAR(q.z, r.want.z, 1e-12);
    EXPECT_NEAR(q.w, r.want.w, 1e-12);
  }
  // The general case's expectation above is the product itself; pin it against numbers too,
  // so a wrong helper cannot hide a wrong wrapper.
  const Quat g = unitOrientation(0.3, -0.7, 2.1);
  EXPECT_NEAR(g.x, -0.2242495, 1e-6);
  EXPECT_NEAR(g.y, -0.2904674, 1e-6);
  EXPECT_NEAR(g.z, 0.8311805, 1e-6);
  EXPECT_NEAR(g.w, 0.4177077, 1e-6);
}

TEST_F(PoseSensorsTest, InertialUnitPublishesItsOwnQuaternionOfPinnedAngles) {
  tamrix::InertialUnit* imu = robot->getInertialUnit("imu");
  ASSERT_NE(imu, nullptr);
  RosInertialUnit wrapper(imu, &node);
  // The topic is named after the three angles, yet its message carries them as one quaternion.
  Inbox<sensor_msgs::Imu> inbox(nh, "/bot/imu/roll_pitch_yaw");
  ASSERT_EQ(enable("imu", 32), 1);
  waitForSubscriber<sensor_msgs::Imu>("/bot/imu/roll_pitch_yaw", nh);
  const std::vector<OrientationRow> rows = orientationRows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const OrientationRow& r = rows[i];
    SCOPED_TRACE(std::to_string(r.roll) + " " + std::to_string(r.pitch) + " " +
                 std::to_string(r.yaw));
    tamrix::testing::pin(*imu, "roll", r.roll);
    tamrix::testing::pin(*imu, "pitch", r.pitch);
    tamrix::testing::pin(*imu, "yaw", r.yaw);
    // Each row gets the next multiple of 32 ms, so a publish is due for each set of pinned angles.
    wrapper.publishValues(32 * static_cast<int>(i + 1));
    const auto got = inbox.waitFor(i + 1);
    ASSERT_EQ(got.size(), i + 1);
    const geometry_msgs::Quaternion& q = got[i].orientation;
    EXPECT_NEAR(q.x, r.want.x, 1e-12);
    EXPECT_NEAR(q.y, r.want.y, 1e-12);
    EXPECT_NEAR(q.z, r.want.z, 1e-12);
    EXPECT_NEAR(q.w, r.want.w, 1e-12);
  }
  tamrix::testing::unpinAll(*imu);
}

TEST_F(PoseSensorsTest, EachImuWrapperFillsOnlyItsOwnPart) {
  tamrix::InertialUnit* imu = robot->getInertialUnit("imu");
  tamrix::Gyro* gyro = robot->getGyro("gyro");
  tamrix::Accelerometer* accelerometer = robot->getAccelerometer("accelerometer");
  // The wrappers below take these pointers, so a device missing from the world ends the test here.
  ASSERT_TRUE(imu && gyro && accelerometer);
  RosInertialUnit imuWrapper(imu, &node);
  RosGyro gyroWrapper(gyro, &node);
  RosAccelerometer accelerometerWrapper(accelerometer, &node);
  Inbox<sensor_msgs::Imu> orientation(nh, "/bot/imu/roll_pitch_yaw");
  Inbox<sensor_msgs::Imu> rates(nh, "/bot/gyro/values");
  Inbox<sensor_msgs::Imu> accelerations(nh, "/bot/accelerometer/values");
  for (const char* segment : {"imu", "gyro", "accelerometer"}) ASSERT_EQ(enable(segment, 32), 1);
  waitForSubscriber<sensor_msgs::Imu>("/bot/imu/roll_pitch_yaw", nh);
  waitForSubscriber<sensor_msgs::Imu>("/bot/gyro/values", nh);
  waitForSubscriber<sensor_msgs::Imu>("/bot/accelerometer/values", nh);

  // Roll and yaw of a quarter turn make all four components differ from zero, with y alone
  // negative: (0.5, -0.5, 0.5, 0.5).
  tamrix::testing::pin(*imu, "roll", kPi / 2);
  tamrix::testing::pin(*imu, "pitch", 0.0);
  tamrix::testing::pin(*imu, "yaw", kPi / 2);
  tamrix::testing::pin(*gyro, "values[0]", 0.1);
  tamrix::testing::pin(*gyro, "values[1]", -0.2);
  // One rate is NaN to show that such a reading is passed on and not replaced by a number.
  tamrix::testing::pin(*gyro, "values[2]", kNaN);
  tamrix::testing::pin(*accelerometer, "values[0]", 0.0);
  tamrix::testing::pin(*accelerometer, "values[1]", 0.0);
  tamrix::testing::pin(*accelerometer, "values[2]", 9.81);
  imuWrapper.publishValues(32);
  gyroWrapper.publishValues(32);
  accelerometerWrapper.publishValues(32);
  const auto o = orientation.waitFor(1);
  const auto r = rates.waitFor(1);
  const auto a = accelerations.waitFor(1);
  ASSERT_EQ(o.size(), 1u);
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(a.size(), 1u);

  // The empty braces matter: boost::array is an aggregate without a constructor, and a local one
  // left without them would hold indeterminate values.
  const boost::array<double, 9> zeros{};
  boost::array<double, 9> marked{};
  // In sensor_msgs/Imu a -1 in the first covariance element says that the message has no estimate
  // of that quantity. All zeros mean that the value is there but its covariance is unknown.
  marked[0] = -1.0;
  const sensor_msgs::Imu& m = o[0];
  EXPECT_EQ(m.header.frame_id, "bot/imu");
  EXPECT_NEAR(m.orientation.x, 0.5, 1e-12);
  EXPECT_NEAR(m.orientation.y, -0.5, 1e-12);
  EXPECT_NEAR(m.orientation.z, 0.5, 1e-12);
  EXPECT_NEAR(m.orientation.w, 0.5, 1e-12);
  EXPECT_EQ(m.orientation_covariance, zeros);
  EXPECT_EQ(m.angular_velocity_covariance, marked);
  EXPECT_EQ(m.linear_acceleration_covariance, marked);
  EXPECT_EQ(m.angular_velocity.x, 0.0);
  EXPECT_EQ(m.linear_acceleration.z, 0.0);

  const sensor_msgs::Imu& g = r[0];
  EXPECT_EQ(g.header.frame_id, "bot/gyro");
  EXPECT_EQ(g.angular_velocity.x, 0.1);
  EXPECT_EQ(g.angular_velocity.y, -0.2);
  EXPECT_TRUE(std::isnan(g.angular_velocity.z));
  // The orientation stays all zero and is not set to the identity, which would have w = 1. A
  // reader has to go by the covariance mark, not by the quaternion.
  EXPECT_EQ(g.orientation.w, 0.0);
  EXPECT_EQ(g.orientation_covariance, marked);
  EXPECT_EQ(g.angular_velocity_covariance, zeros);
  EXPECT_EQ(g.linear_acceleration_covariance, marked);
  EXPECT_EQ(g.linear_acceleration.z, 0.0);

  const sensor_msgs::Imu& acc = a[0];
  EXPECT_EQ(acc.header.frame_id, "bot/accelerometer");
  EXPECT_EQ(acc.linear_acceleration.z, 9.81);
  EXPECT_EQ(acc.orientation.w, 0.0);
  EXPECT_EQ(acc.orientation_covariance, marked);
  EXPECT_EQ(acc.angular_velocity_covariance, marked);
  // The marks move with the device: here the acceleration is the part supplied, so its covariance
  // is zero and the other two carry the -1.
  EXPECT_EQ(acc.linear_acceleration_covariance, zeros);
  EXPECT_EQ(acc.angular_velocity.z, 0.0);
}

TEST_F(PoseSensorsTest, CompassPublishesItsValuesUnchanged) {
  tamrix::Compass* compass = robot->getCompass("compass");
  RosCompass wrapper(compass, &node);
  Inbox<sensor_msgs::MagneticField> inbox(nh, "/bot/compass/values");
  ASSERT_EQ(enable("compass", 32), 1);
  waitForSubscriber<sensor_msgs::MagneticField>("/bot/compass/values", nh);
  // The three components differ, one of them in sign, so a swapped axis or a lost sign would show.
  tamrix::testing::pin(*compass, "values[0]", 0.2);
  tamrix::testing::pin(*compass, "values[1]", -0.5);
  tamrix::testing::pin(*compass, "values[2]", 0.0);
  wrapper.publishValues(32);
  const auto m = inbox.waitFor(1);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].magnetic_field.x, 0.2);
  EXPECT_EQ(m[0].magnetic_field.y, -0.5);
  EXPECT_EQ(m[0].magnetic_field.z, 0.0);
  EXPECT_EQ(m[0].header.frame_id, "bot/compass");
  // Nothing is known about the covariance, which this message type also expresses by zeros.
  EXPECT_EQ(m[0].magnetic_field_covariance, (boost::array<double, 9>{}));
}

TEST_F(PoseSensorsTest, DestructorsDisableTheirDevicesAndTakeTheirNamesOffRos) {
  // The common base type lets one loop enable the five devices and another one check them after
  // the wrappers are gone.
  std::vector<tamrix::SamplingDevice*> devices = {
      robot->getGPS("gps"), robot->getCompass("compass"), robot->getInertialUnit("imu"),
      robot->getGyro("gyro"), robot->getAccelerometer("accelerometer")};
  for (tamrix::SamplingDevice* d : devices) {
    ASSERT_NE(d, nullptr);
    d->enable(64);  // behind the wrappers' backs
  }
  {
    RosGPS gps(robot->getGPS("gps"), &node);
    RosCompass compass(robot->getCompass("compass"), &node);
    RosInertialUnit imu(robot->getInertialUnit("imu"), &node);
    RosGyro gyro(robot->getGyro("gyro"), &node);
    RosAccelerometer accelerometer(robot->getAccelerometer("accelerometer"), &node);
    // Only the GPS wrapper is initialised. The other four still have to disable their devices, so
    // that part of the destructor cannot depend on init().
    gps.init();
    EXPECT_TRUE(ros::service::exists("/bot/gps/get_coordinate_system", false));
    EXPECT_TRUE(ros::service::exists("/bot/gps/get_model", false));
  }
  // No enable request went through a wrapper in this test. A period of 0 therefore shows that the
  // destructor disables the device itself and does not merely undo its own requests.
  for (tamrix::SamplingDevice* d : devices) EXPECT_EQ(d->getSamplingPeriod(), 0) << d->getName();
  for (const char* leaf : {"get_coordinate_system", "decimal_degrees_to_degrees_minutes_seconds",
                           "enable", "get_model"})
    EXPECT_FALSE(ros::service::exists(std::string("/bot/gps/") + leaf, false)) << leaf;
}

}  // namespace
