/*
 * Feeds worlds to the loader and checks either the definition that comes back or the exact
 * complaint and place in the WorldError. Bad input comes as tables of cases: whole files, one
 * extra device put into a valid robot, world-level keys, and a valid world with one piece of text
 * swapped for another. The tables run through parameterised tests, which assemble the YAML text
 * around the case, load it and compare the message and, in some, the line. Since expected lines
 * and columns are counted in that assembled text, adding or moving a line in a template shifts the
 * places that its cases expect. The remaining tests load good worlds and check defaults, parsed
 * values and the built-in world, or try a short list of bad inputs in a loop.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include <fstream>

#include <sys/stat.h>

#include "TestWorld.hpp"
#include "world/WorldLoader.hpp"

namespace {

using tamrix::WorldError;
using tamrix::detail::loadDefaultWorld;
using tamrix::detail::loadWorldFile;
using tamrix::detail::loadWorldText;
using tamrix_test::world;

// One world file and the complaint it must cause. The message is compared in full, so rewording an
// error in the loader means changing the matching entry here.
struct BadWorld {
  // Name handed to world() to get the path. The part before the first dot also becomes the test's
  // name, so two entries must not share it.
  const char* file;
  const char* message;  // what() after the file's path
};

// GoogleTest finds this overload by argument-dependent lookup, which is why it sits in the same
// namespace as the struct. Without it a failing case would be shown as the raw bytes of two
// pointers instead of the file's name.
void PrintTo(const BadWorld& bad, std::ostream* os) { *os << bad.file; }

// Carries no state; TEST_P needs a fixture type of its own so that the table below is bound to
// this test and not to the other parameterised ones.
class BadWorldTest : public ::testing::TestWithParam<BadWorld> {};

// The path is kept in a variable because it is used three times: to load, as the start of the
// expected message, and as the expected e.file(). The table can then leave the directory out, and
// the test does not depend on where the worlds lie.
TEST_P(BadWorldTest, IsRejectedWithPlaceAndReason) {
  const BadWorld& bad = GetParam();
  std::string path = world(bad.file);
  try {
    loadWorldFile(path);
    // Reached when the load did not throw. FAIL records the failure and returns from the test, so
    // a file that is wrongly accepted cannot pass by skipping the catch block.
    FAIL() << bad.file << " was accepted";
  } catch (const WorldError& e) {
    // Compares the whole text, place included. For invalid_malformed.yaml the message must be the
    // path followed by ":2:1: malformed YAML: end of map flow not found", so an error reported one
    // column off fails here.
    EXPECT_EQ(std::string(e.what()), path + bad.message);
    EXPECT_EQ(e.file(), path);
  }
}

// Messages that start with a line and column come from the content of a file; the two that start
// with ": cannot open" have no place, since nothing was read. Inserting a line or shifting a value
// in one of the invalid files changes the numbers expected here.
INSTANTIATE_TEST_SUITE_P(
    InvalidWorlds, BadWorldTest,
    ::testing::Values(
        BadWorld{"does_not_exist.yaml", ": cannot open world file: No such file or directory"},
        BadWorld{".", ": cannot open world file: it is a directory"},
        BadWorld{"invalid_malformed.yaml", ":2:1: malformed YAML: end of map flow not found"},
        BadWorld{"invalid_unknown_key.yaml", ":10:9: robot 'r', device 'ps0': unknown key 'aperure'"},
        BadWorld{"invalid_unknown_kind.yaml",
                 ":8:27: robot 'r', device 'eye': 'kind' must be a known device kind "
                 "(distance_sensor, lidar, motor, radar, range_finder, light_sensor, gps, compass, "
                 "inertial_unit, gyro, accelerometer, touch_sensor, position_sensor, brake, "
                 "connector, keyboard, mouse, led, pen), got 'camera'"},
        BadWorld{"invalid_duplicate_device.yaml", ":9:16: robot 'r': duplicate device name 'ps0'"},
        BadWorld{"invalid_duplicate_robot.yaml", ":8:11: duplicate robot name 'twin'"},
        BadWorld{"invalid_missing_key.yaml", ":3:5: robot 'r': missing required key 'drive'"},
        BadWorld{"invalid_wrong_type.yaml",
                 ":8:54: robot 'r', device 'ps0': 'aperture' must be a number, got 'wide'"},
        BadWorld{"invalid_negative_size.yaml",
                 ":1:19: arena: 'size' y must be between 0.01 and 1000 m, got '-1'"},
        BadWorld{"invalid_lookup_order.yaml",
                 ":13:14: robot 'r', device 'ps0': lookup distances must be strictly increasing"},
        BadWorld{"invalid_zero_resolution.yaml",
                 ":8:58: robot 'r', device 'scan': 'horizontal_resolution' must be between 1 and "
                 "100000"},
        BadWorld{"invalid_missing_motor.yaml",
                 ":4:12: robot 'r': the differential drive has no motor on wheel 'right'"},
        BadWorld{"invalid_wheel_for_drive.yaml",
                 ":8:9: robot 'r', device 'x': its wheel does not exist on a differential drive"},
        BadWorld{"invalid_no_robots.yaml", ":3:9: 'robots' must list at least one robot"},
        BadWorld{"invalid_outside_arena.yaml", ":4:11: robot 'r': 'pose' puts the robot outside "
                                               "the arena"},
        BadWorld{"invalid_duplicate_key.yaml", ":3:1: key 'basic_time_step' given twice"},
        BadWorld{"invalid_brake_wheel.yaml",
                 ":8:9: robot 'r', device 'b': its wheel does not exist on a differential drive"},
        BadWorld{"invalid_two_brakes.yaml",
                 ":10:9: robot 'r', device 'second': its wheel already has brake 'first'"},
        BadWorld{"invalid_dock_outside.yaml", ":3:28: dock 'far': 'y' puts the dock outside the arena"},
        BadWorld{"invalid_negative_capacity.yaml",
                 ":5:25: robot 'r', battery: 'capacity' must be between 0.001 and 1e+09 J, got '-5'"}),
    [](const ::testing::TestParamInfo<BadWorld>& info) {
      // Builds a readable test name in place of a number. GoogleTest accepts only letters, digits
      // and underscores there, and the names must differ within the suite.
      std::string name = info.param.file;
      // "invalid_malformed.yaml" is cut at its first dot to "invalid_malformed". The entry "." has
      // its dot at position 0, which would leave an empty name, so it is given a word instead.
      name = name == "." ? "directory" : name.substr(0, name.find('.'));
      // Replaces whatever GoogleTest would refuse in a name; an underscore is not alphanumeric
      // either and is replaced by itself. The cast matters because isalnum is undefined for
      // negative values, which a plain char can hold.
      for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// Small variations of one valid robot, each breaking one rule of a value.
struct BadValue {
  // Written in YAML flow style on a single line, because the test expects the error on the line
  // where this text is inserted.
  const char* device;  // YAML of one extra device
  // Compared with the tail of the message, so an entry need not repeat the file, the place and the
  // robot and device names that come before the reason.
  const char* reason;  // end of the message
};

// Shows the device's YAML in a failure report; the tests of this table are named by number, so
// this is what tells a reader which case broke.
void PrintTo(const BadValue& bad, std::ostream* os) { *os << bad.device; }

class BadValueTest : public ::testing::TestWithParam<BadValue> {};

// Puts the case's device after two plain motors in a small robot. The motors are there because a
// differential drive with a wheel that has no motor is itself an error, which would hide the one
// being tested.
TEST_P(BadValueTest, IsRejected) {
  std::string text =
      "arena: {size: [1, 1]}\n"
      "robots:\n"
      "  - name: r\n"
      "    drive: {type: differential, wheel_radius: 0.02, track: 0.05}\n"
      "    devices:\n"
      "      - {name: l, kind: motor, wheel: left}\n"
      "      - {name: r, kind: motor, wheel: right}\n"
      "      - " + std::string(GetParam().device) + "\n";
  try {
    // The second argument stands in for a file name in the messages, as the full texts expected
    // from the world-level keys below show.
    loadWorldText(text, "inline.yaml");
    FAIL() << GetParam().device << " was accepted";
  } catch (const WorldError& e) {
    // Ties the complaint to the inserted device: an error raised by the template itself would be
    // on one of the lines before it.
    EXPECT_EQ(e.line(), 8) << e.what();
    std::string what = e.what();
    std::string reason = GetParam().reason;
    // Compares the end of the message with the reason. With 100 characters of message and 40 of
    // reason, the comparison starts at 60. If the message is the shorter, min makes the start 0,
    // where a plain unsigned subtraction would wrap round and substr would throw; the texts then
    // differ and the test fails normally.
    EXPECT_EQ(what.substr(what.size() - std::min(what.size(), reason.size())), reason) << what;
  }
}

// Several cases sit just past one limit and inside the others. A radar with min_range 0 and
// max_range 1e-300 is within 0 to 10000 and greater than its minimum, so only the 0.001 m floor
// refuses it; a lidar with both ranges 1 shows that equal is not enough. Tests are named by
// position, so an entry put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Values, BadValueTest,
    ::testing::Values(
        BadValue{"{name: d, kind: distance_sensor, aperture: -0.1}",
                 "'aperture' must be between 0 and 3.14 radians, got '-0.1'"},
        BadValue{"{name: d, kind: distance_sensor, type: radar}",
                 "'type' must be one of generic, infra-red, sonar, laser; got 'radar'"},
        BadValue{"{name: d, kind: distance_sensor, lookup_table: [[0, 1]]}",
                 "'lookup_table' needs at least two rows [distance, reading]"},
        BadValue{"{name: d, kind: distance_sensor, lookup_table: [[0, 1], [0.1]]}",
                 "a lookup_table row must be [distance, reading]"},
        BadValue{"{name: d, kind: distance_sensor, lookup_table: [[-0.1, 1], [0.1, 0]]}",
                 "lookup distance must be between 0 and 10000 m, got '-0.1'"},
        BadValue{"{name: d, kind: distance_sensor, aperture: .nan}",
                 "'aperture' must be a finite number, got '.nan'"},
        BadValue{"{name: d, kind: lidar, horizontal_resolution: 1.5}",
                 "'horizontal_resolution' must be a whole number, got '1.5'"},
        BadValue{"{name: d, kind: lidar, fov: 7}",
                 "'fov' must be between 0.001 and 2 pi radians, got '7'"},
        BadValue{"{name: d, kind: lidar, min_range: 1, max_range: 1}",
                 "'max_range' must be greater than min_range"},
        BadValue{"{name: d, kind: motor, wheel: left, max_velocity: 0}",
                 "'max_velocity' must be between 0.001 and 1000 rad/s, got '0'"},
        BadValue{"{name: '', kind: motor, wheel: left}", "'name' must not be empty"},
        BadValue{"{kind: motor, wheel: left}", "missing required key 'name'"},
        BadValue{"{name: d, kind: motor, pose: [1, 2]}", "'pose' must be a map of keys, got a list"},
        BadValue{"[d, motor]", "expected a map of keys, got a list"},
        BadValue{"{name: d, kind: radar, max_number_of_targets: 128}",
                 "'max_number_of_targets' must be between 1 and 127"},
        BadValue{"{name: d, kind: radar, horizontal_fov: wide}",
                 "'horizontal_fov' must be a number, got 'wide'"},
        BadValue{"{name: d, kind: radar, min_range: 2, max_range: 1}",
                 "'max_range' must be greater than min_range"},
        BadValue{"{name: d, kind: radar, frequency: 0}",
                 "'frequency' must be between 0.1 and 1000 GHz, got '0'"},
        BadValue{"{name: d, kind: radar, min_range: -1}",
                 "'min_range' must be between 0 and 10000 m, got '-1'"},
        BadValue{"{name: d, kind: radar, max_range: 1e300}",
                 "'max_range' must be between 0 and 10000 m, got '1e300'"},
        BadValue{"{name: d, kind: radar, min_range: 0, max_range: 1e-300}",
                 "'max_range' must be at least 0.001 m"},
        BadValue{"{name: d, kind: radar, horizontal_fov: 1e-300}",
                 "'horizontal_fov' must be between 0.001 and 2 pi radians, got '1e-300'"},
        BadValue{"{name: d, kind: radar, vertical_fov: 4}",
                 "'vertical_fov' must be between 0.001 and pi radians, got '4'"},
        BadValue{"{name: d, kind: radar, transmitted_power: 1e300}",
                 "'transmitted_power' must be between -100 and 100 dBm, got '1e300'"},
        BadValue{"{name: d, kind: radar, antenna_gain: -1e300}",
                 "'antenna_gain' must be between -50 and 100 dBi, got '-1e300'"},
        BadValue{"{name: d, kind: range_finder, width: 0}", "'width' must be between 1 and 4096"},
        BadValue{"{name: d, kind: range_finder, height: 2.5}",
                 "'height' must be a whole number, got '2.5'"},
        BadValue{"{name: d, kind: range_finder, fov: 3.2}",
                 "'fov' must be between 0.001 and 3.14 radians, got '3.2'"},
        BadValue{"{name: d, kind: range_finder, mount_height: -1}",
                 "'mount_height' must be between 0 and 100 m, got '-1'"},
        BadValue{"{name: d, kind: range_finder, min_range: -1}",
                 "'min_range' must be between 0 and 10000 m, got '-1'"},
        BadValue{"{name: d, kind: range_finder, max_range: 1e300}",
                 "'max_range' must be between 0 and 10000 m, got '1e300'"},
        BadValue{"{name: d, kind: range_finder, min_range: 0, max_range: 1e-300}",
                 "'max_range' must be at least 0.001 m"},
        BadValue{"{name: d, kind: light_sensor, mount_height: 1e300}",
                 "'mount_height' must be between 0 and 100 m, got '1e300'"},
        BadValue{"{name: d, kind: light_sensor, lookup_table: [[0, 0], [1e300, 1]]}",
                 "lookup irradiance must be between 0 and 1e+09 lux, got '1e300'"},
        BadValue{"{name: d, kind: light_sensor, lookup_table: [[1, 0], [0.5, 1]]}",
                 "lookup irradiances must be strictly increasing"},
        BadValue{"{name: d, kind: light_sensor, mount_hight: 0.1}", "unknown key 'mount_hight'"},
        BadValue{"{name: g, kind: gps, coordinate_system: utm}",
                 "'coordinate_system' must be local or wgs84, got 'utm'"},
        BadValue{"{name: g, kind: gps, height: -0.1}", "'height' must be between 0 and 100 m, got '-0.1'"},
        BadValue{"{name: g, kind: gps, height: high}", "'height' must be a number, got 'high'"},
        BadValue{"{name: c, kind: compass, range: 1}", "unknown key 'range'"},
        BadValue{"{name: a, kind: accelerometer, gravity: 9.81}", "unknown key 'gravity'"},
        BadValue{"{name: d, kind: motor, wheel: left, max_torque: -1}",
                 "'max_torque' must be between 0.0001 and 10000 N·m, got '-1'"},
        BadValue{"{name: d, kind: touch_sensor, type: whisker}",
                 "'type' must be one of bumper, force, force-3d; got 'whisker'"},
        BadValue{"{name: d, kind: touch_sensor, width: 0}",
                 "'width' must be between 0.001 and 20 m, got '0'"},
        BadValue{"{name: d, kind: touch_sensor, length: 1e300}",
                 "'length' must be between 0.001 and 20 m, got '1e300'"},
        BadValue{"{name: d, kind: position_sensor}", "missing required key 'wheel'"},
        BadValue{"{name: d, kind: brake, wheel: right, damping_constant: -0.1}",
                 "'damping_constant' must be between 0 and 1000 N·m·s/rad, got '-0.1'"},
        BadValue{"{name: d, kind: connector, angle_tolerance: 4}",
                 "'angle_tolerance' must be between 0 and pi radians, got '4'"},
        BadValue{"{name: d, kind: connector, distance_tolerance: 1e300}",
                 "'distance_tolerance' must be between 0 and 100 m, got '1e300'"},
        BadValue{"{name: d, kind: connector, type: ''}", "'type' must not be empty"},
        // Noise: a standard deviation, never negative, in the unit of the kind's readings.
        BadValue{"{name: d, kind: lidar, noise: -0.01}",
                 "'noise' must be between 0 and 10000 m, got '-0.01'"},
        BadValue{"{name: d, kind: distance_sensor, noise: .inf}",
                 "'noise' must be a finite number, got '.inf'"},
        BadValue{"{name: d, kind: light_sensor, noise: -1}",
                 "'noise' must be between 0 and 1e+09 lux, got '-1'"},
        BadValue{"{name: g, kind: gps, noise: 1e300}",
                 "'noise' must be between 0 and 1000 m, got '1e300'"},
        BadValue{"{name: c, kind: compass, noise: 11}", "'noise' must be between 0 and 10, got '11'"},
        BadValue{"{name: i, kind: inertial_unit, noise: 4}",
                 "'noise' must be between 0 and pi radians, got '4'"},
        BadValue{"{name: g, kind: gyro, noise: -0.1}",
                 "'noise' must be between 0 and 1000 rad/s, got '-0.1'"},
        BadValue{"{name: a, kind: accelerometer, noise: 1e4}",
                 "'noise' must be between 0 and 1000 m/s², got '1e4'"},
        BadValue{"{name: d, kind: touch_sensor, noise: 2e6}",
                 "'noise' must be between 0 and 1e+06, got '2e6'"},
        BadValue{"{name: d, kind: position_sensor, wheel: left, noise: high}",
                 "'noise' must be a number, got 'high'"},
        BadValue{"{name: d, kind: motor, wheel: left, torque_feedback_noise: -1}",
                 "'torque_feedback_noise' must be between 0 and 10000 N·m, got '-1'"},
        // A motor's only noisy reading is its torque feedback, named as such.
        BadValue{"{name: d, kind: motor, wheel: left, noise: 0.1}", "unknown key 'noise'"},
        BadValue{"{name: k, kind: keyboard, noise: 1}", "unknown key 'noise'"}),
    [](const ::testing::TestParamInfo<BadValue>& info) { return std::to_string(info.index); });

// The world-level keys that GPS, compass and inertial unit read, each broken in one way.
struct BadGeoKey {
  // Either empty or whole lines ending in a newline, since it is pasted between the arena line and
  // the robots line. Each line here pushes the robot down by one.
  const char* topLevel;  // YAML lines before the robots
  // Flow-style map for the third device. Most cases use a plain GPS, which is valid, so that the
  // error comes from the top-level key.
  const char* gps;       // the robot's GPS device
  // Holds the file name, line and column too, unlike the tables that compare only the end of a
  // message, because where the loader points is part of what is tested.
  const char* message;   // what() in full
};

// Prints both parts, as cases that share the same GPS text can be told apart only by their
// top-level lines.
void PrintTo(const BadGeoKey& bad, std::ostream* os) { *os << bad.topLevel << bad.gps; }

class BadGeoKeyTest : public ::testing::TestWithParam<BadGeoKey> {};

// Checks the full message, which already contains the place, so there is no separate check of the
// line.
TEST_P(BadGeoKeyTest, IsRejectedWithPlaceAndReason) {
  std::string text = std::string("arena: {size: [1, 1]}\n") + GetParam().topLevel +
                     "robots:\n"
                     "  - name: r\n"
                     "    drive: {type: differential, wheel_radius: 0.02, track: 0.05}\n"
                     "    devices:\n"
                     "      - {name: l, kind: motor, wheel: left}\n"
                     "      - {name: r, kind: motor, wheel: right}\n"
                     "      - " + GetParam().gps + "\n";
  try {
    loadWorldText(text, "inline.yaml");
    FAIL() << text << "was accepted";
  } catch (const WorldError& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
}

// The columns show where the loader points: a bad value at the value ("north: 7" gives column 8),
// a missing key at the opening brace of its map (column 18), an unknown key at the key itself
// (column 46). For wgs84 without a reference it points at the device's value, 8:49, not at the top
// level. Latitude 90 is refused although longitude allows its ends, with a message different from
// the one for values beyond 90.
INSTANTIATE_TEST_SUITE_P(
    GeoKeys, BadGeoKeyTest,
    ::testing::Values(
        BadGeoKey{"", "{name: g, kind: gps, coordinate_system: wgs84}",
                  "inline.yaml:8:49: robot 'r', device 'g': 'coordinate_system' wgs84 needs the "
                  "top-level key 'wgs84_reference' {latitude, longitude, altitude}"},
        BadGeoKey{"north: 7\n", "{name: g, kind: gps}",
                  "inline.yaml:2:8: 'north' must be between -2 pi and 2 pi radians, got '7'"},
        BadGeoKey{"north: east\n", "{name: g, kind: gps}",
                  "inline.yaml:2:8: 'north' must be a number, got 'east'"},
        BadGeoKey{"wgs84_reference: {latitude: 90, longitude: 0}\n", "{name: g, kind: gps}",
                  "inline.yaml:2:29: wgs84_reference: 'latitude' must be greater than -90 and "
                  "less than 90 degrees"},
        BadGeoKey{"wgs84_reference: {latitude: 0, longitude: -180.5}\n", "{name: g, kind: gps}",
                  "inline.yaml:2:43: wgs84_reference: 'longitude' must be between -180 and 180 "
                  "degrees, got '-180.5'"},
        BadGeoKey{"wgs84_reference: {latitude: 0, longitude: 0, altitude: 1e6}\n",
                  "{name: g, kind: gps}",
                  "inline.yaml:2:56: wgs84_reference: 'altitude' must be between -10000 and "
                  "100000 m, got '1e6'"},
        BadGeoKey{"wgs84_reference: {longitude: 0}\n", "{name: g, kind: gps}",
                  "inline.yaml:2:18: wgs84_reference: missing required key 'latitude'"},
        BadGeoKey{"wgs84_reference: {latitude: 0, longitude: 0, datum: x}\n",
                  "{name: g, kind: gps}",
                  "inline.yaml:2:46: wgs84_reference: unknown key 'datum'"}),
    [](const ::testing::TestParamInfo<BadGeoKey>& info) { return std::to_string(info.index); });

// Loads a world that sets neither north nor a reference, and a GPS with just its name and kind, so
// the values checked are the defaults the loader fills in.
TEST(WorldLoader, GeoKeysAndGpsKeysWithTheirDefaults) {
  tamrix::detail::WorldDef w = loadWorldText(
      "arena: {size: [1, 1]}\n"
      "robots:\n"
      "  - name: r\n"
      "    drive: {type: differential, wheel_radius: 0.02, track: 0.05}\n"
      "    devices:\n"
      "      - {name: l, kind: motor, wheel: left}\n"
      "      - {name: r, kind: motor, wheel: right}\n"
      "      - {name: g, kind: gps}\n",
      "inline.yaml");
  // The default direction is a quarter turn, about 1.5708 radians. The tolerance leaves room for a
  // few units in the last place of a double, in case the loader arrives at it by another
  // calculation.
  EXPECT_NEAR(w.north, M_PI / 2, 1e-15);
  // Whether a reference was written is kept as a flag, so code can ask for that instead of reading
  // meaning into the latitude and longitude numbers.
  EXPECT_FALSE(w.wgs84Reference.given);
  // Devices keep the order of the file, so index 2 is the GPS after the two motors. std::get
  // throws if the entry holds another kind, which fails the test.
  const auto& gps = std::get<tamrix::detail::GpsDef>(w.robots[0].devices[2].params);
  EXPECT_EQ(gps.coordinateSystem, tamrix::detail::GpsDef::CoordinateSystem::Local);
  EXPECT_EQ(gps.height, 0.0);
}

// Readings are exact unless a device asks for noise; the seed is fixed, so runs repeat by
// default.
TEST(WorldLoader, NoiseAndSeedKeysWithTheirDefaults) {
  // Holds devices with and without a noise key side by side, so one load shows both the default
  // and the value read. There is no seed line, which lets the last check put one in front of the
  // same text.
  const std::string robot =
      "arena: {size: [1, 1]}\n"
      "robots:\n"
      "  - name: r\n"
      "    drive: {type: differential, wheel_radius: 0.02, track: 0.05}\n"
      "    battery: {capacity: 10}\n"
      "    devices:\n"
      "      - {name: l, kind: motor, wheel: left}\n"
      "      - {name: r, kind: motor, wheel: right, torque_feedback_noise: 0.5}\n"
      "      - {name: g, kind: gyro}\n"
      "      - {name: d, kind: distance_sensor, noise: 0.25}\n";
  tamrix::detail::WorldDef plain = loadWorldText(robot, "inline.yaml");
  EXPECT_EQ(plain.seed, 0u);
  EXPECT_EQ(plain.robots[0].battery.noise, 0.0);
  const auto& devices = plain.robots[0].devices;
  EXPECT_EQ(devices[0].noise, 0.0);
  // A motor spells its key torque_feedback_noise, yet the value lands in the same noise field that
  // the other kinds fill from their noise key.
  EXPECT_EQ(devices[1].noise, 0.5);
  EXPECT_EQ(devices[2].noise, 0.0);
  EXPECT_EQ(devices[3].noise, 0.25);
  // 4294967295 is 2^32 - 1, the greatest seed accepted, and must come back unchanged; a signed
  // 32-bit step on the way would spoil it. The next number up is refused in the table of
  // out-of-range values.
  EXPECT_EQ(loadWorldText("seed: 4294967295\n" + robot, "inline.yaml").seed, 4294967295u);
}

// Lights, the ambient level, cross-sections and body heights: each wrong value is reported at
// its place.
TEST(WorldLoader, LightsAndSeeingKeysAreChecked) {
  // A complete valid robot list without an arena, so each case can put its top-level lines between
  // the two. Being last, it can also be extended with one more key of the robot, as done for the
  // body below.
  const std::string robots =
      "robots:\n"
      "  - name: r\n"
      "    drive: {type: differential, wheel_radius: 0.02, track: 0.05}\n"
      "    devices: [{name: l, kind: motor, wheel: left}, {name: r, kind: motor, wheel: right}]\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"lights:\n  - {x: 0, y: 0, height: 1}\n",
       "inline.yaml:3:5: lights[0]: missing required key 'intensity'"},
      {"lights:\n  - {x: 0, y: 0, intensity: -1}\n",
       "inline.yaml:3:29: lights[0]: 'intensity' must be between 0 and 1e+06 cd, got '-1'"},
      {"lights:\n  - {x: 0, y: 0, intensity: 1, height: -0.5}\n",
       "inline.yaml:3:40: lights[0]: 'height' must be between 0 and 100 m, got '-0.5'"},
      {"lights:\n  - {x: 0, y: 0, intensity: 1, colour: red}\n",
       "inline.yaml:3:32: lights[0]: unknown key 'colour'"},
      {"ambient_light: dim\n", "inline.yaml:2:16: 'ambient_light' must be a number, got 'dim'"},
      {"ambient_light: -3\n", "inline.yaml:2:16: 'ambient_light' must be between 0 and 1e+09 lux, got '-3'"},
      {"obstacles:\n  - {kind: box, x: 0.3, y: 0.3, length: 0.1, width: 0.1, "
       "radar_cross_section: 0}\n",
       "inline.yaml:3:79: obstacles[0]: 'radar_cross_section' must be between 0.0001 and 1e+06 m², "
       "got '0'"},
  };
  // The loop uses ADD_FAILURE, which records and goes on, where FAIL would return and leave the
  // later cases untried. The case's own text is added to each report, since the loop gives no test
  // names.
  for (const auto& c : cases) {
    try {
      loadWorldText("arena: {size: [1, 1]}\n" + c.first + robots, "inline.yaml");
      ADD_FAILURE() << c.first << " was accepted";
    } catch (const WorldError& e) {
      EXPECT_EQ(std::string(e.what()), c.second) << c.first;
    }
  }
  try {
    loadWorldText("arena: {size: [1, 1]}\n" + robots + "    body: {shape: circle, radius: 0.1, height: 0}\n",
                  "inline.yaml");
    ADD_FAILURE() << "a body of height 0 was accepted";
  } catch (const WorldError& e) {
    EXPECT_EQ(std::string(e.what()),
              "inline.yaml:6:48: robot 'r', body: 'height' must be between 0.001 and 100 m, got '0'");
  }
  // Good values for the same keys, to show that the checks above do not refuse too much. The light
  // is written without a height, so the value checked further down is the default of 1.
  tamrix::detail::WorldDef w = loadWorldText(
      "arena: {size: [1, 1]}\nambient_light: 2.5\nlights: [{x: 0.1, y: -0.2, intensity: 7}]\n" +
          robots,
      "inline.yaml");
  // An ASSERT because the lines after it index the first light; going on with an empty list would
  // read past its end.
  ASSERT_EQ(w.lights.size(), 1u);
  EXPECT_EQ(w.ambientLight, 2.5);
  EXPECT_EQ(w.lights[0].y, -0.2);
  EXPECT_EQ(w.lights[0].height, 1.0);
  EXPECT_EQ(w.lights[0].intensity, 7.0);
}

// One valid world holding every number key once; each case puts one value out of its range
// (the extremes that used to abort inside Box2D among them).
const char kEveryNumber[] =
    "basic_time_step: 32\n"                                                          // 1
    "arena: {size: [4, 4], wall_thickness: 0.1, wall_height: 0.5}\n"                  // 2
    "obstacles:\n"                                                                   // 3
    "  - {kind: box, x: 1, y: 1, length: 0.2, width: 0.2, angle: 0.5, height: 0.3}\n" // 4
    "  - {kind: cylinder, x: -1, y: 1, radius: 0.1, height: 0.3, radar_cross_section: 10}\n"  // 5
    "robots:\n"                                                                      // 6
    "  - name: r\n"                                                                  // 7
    "    pose: {x: 0, y: 0, theta: 0}\n"                                             // 8
    "    body: {shape: box, length: 0.2, width: 0.1, mass: 1}\n"                     // 9
    "    drive: {type: skid, wheel_radius: 0.02, track: 0.1, track_factor: 1.5}\n"   // 10
    "    devices:\n"                                                                 // 11
    "      - {name: fl, kind: motor, wheel: front_left, max_velocity: 10}\n"         // 12
    "      - {name: fr, kind: motor, wheel: front_right}\n"                          // 13
    "      - {name: bl, kind: motor, wheel: back_left}\n"                            // 14
    "      - {name: br, kind: motor, wheel: back_right}\n"                           // 15
    "      - {name: d, kind: distance_sensor, pose: {x: 0.1, y: 0, theta: 0}, lookup_table: "
    "[[0, 0], [0.1, 1]]}\n"                                                          // 16
    "      - {name: s, kind: lidar, min_range: 0.01, max_range: 10}\n"               // 17
    "  - name: c\n"                                                                  // 18
    "    body: {shape: circle, radius: 0.05}\n"                                      // 19
    "    pose: {x: 1.5, y: -1.5}\n"                                                  // 20
    "    drive: {type: differential, wheel_radius: 0.02, track: 0.1}\n"              // 21
    "    devices: [{name: l, kind: motor, wheel: left}, {name: r, kind: motor, wheel: right}]\n"
    "    battery: {capacity: 100, energy: 50, noise: 2, idle_power: 1}\n"                       // 23
    "ambient_light: 5\n"                                                            // 24
    "lights: [{x: 0.5, y: 0.5, height: 1, intensity: 10}]\n"                        // 25
    "docks: [{name: k, x: -1, y: -1, angle: 0.5, distance_tolerance: 0.01, angle_tolerance: 0.2, "
    "charge_power: 5}]\n"                                                           // 26
    "north: 1.5\n"                                                                  // 27
    "wgs84_reference: {latitude: 45, longitude: 7, altitude: 100}\n"                // 28
    "seed: 5\n";                                                                    // 29

// One replacement in the template above and the complaint it must cause. The numbers in the
// trailing comments of the template are the lines used here.
struct OutOfRange {
  const char* was;   // text in kEveryNumber
  // Must keep as many line breaks as the text it replaces, as the cases that span two lines do;
  // otherwise the lines after it no longer match their numbers.
  const char* is;    // what replaces it
  // Line of the offending value, counted from 1. For a text that spans two lines it is the line
  // holding the number, not the one used for context.
  int line;
  const char* reason;  // end of the message
};

// Prints the replacement, which holds the bad value and usually its key.
void PrintTo(const OutOfRange& bad, std::ostream* os) { *os << bad.is; }

class OutOfRangeTest : public ::testing::TestWithParam<OutOfRange> {};

// The basis of the table below: if the template itself had an error, a case could be refused for
// that and not for its own value. When many of those cases fail together, look at this test first.
TEST(WorldLoader, EveryNumberTemplateIsValid) {
  EXPECT_NO_THROW(loadWorldText(kEveryNumber, "every.yaml"));
}

// Works on a fresh copy of the template for each case, so one replacement does not carry over to
// the next.
TEST_P(OutOfRangeTest, IsRejectedAtTheValue) {
  const OutOfRange& bad = GetParam();
  std::string text = kEveryNumber;
  size_t at = text.find(bad.was);
  // Stops when the text is no longer in the template, for instance after a number there was
  // edited. Without it, replace would be called with npos and throw out_of_range, which says
  // nothing about the entry at fault.
  ASSERT_NE(at, std::string::npos) << bad.was;
  // The length is that of the old text; the new one may be longer or shorter, since the string
  // closes up or makes room.
  text.replace(at, std::strlen(bad.was), bad.is);
  try {
    loadWorldText(text, "every.yaml");
    FAIL() << bad.is << " was accepted";
  } catch (const WorldError& e) {
    std::string what = e.what();
    EXPECT_EQ(e.line(), bad.line) << what;
    std::string reason = bad.reason;
    // Looks at the tail alone, with the same guard against a message shorter than the reason.
    // Entries that name an obstacle, light or dock in their reason also check that the right one
    // is blamed.
    EXPECT_EQ(what.substr(what.size() - std::min(what.size(), reason.size())), reason) << what;
  }
}

// 1e300 is a finite double, so it gets past the check for a number and has to be caught by the
// range; 1e-300 and 1e-12 are positive, so only a lower limit above zero catches them. For the
// seed, 4294967296 is whole but one too many, while 1.5 and a number of twenty nines, too large
// for 64 bits, are reported as not whole.
INSTANTIATE_TEST_SUITE_P(
    Numbers, OutOfRangeTest,
    ::testing::Values(
        OutOfRange{"basic_time_step: 32", "basic_time_step: 0.5", 1,
                   "'basic_time_step' must be between 1 and 1000 ms, got '0.5'"},
        OutOfRange{"size: [4, 4]", "size: [1e300, 4]", 2,
                   "arena: 'size' x must be between 0.01 and 1000 m, got '1e300'"},
        OutOfRange{"wall_thickness: 0.1", "wall_thickness: 1e300", 2,
                   "'wall_thickness' must be between 0.001 and 1000 m, got '1e300'"},
        OutOfRange{"wall_height: 0.5", "wall_height: 0", 2,
                   "'wall_height' must be between 0.001 and 100 m, got '0'"},
        OutOfRange{"x: 1, y: 1, length", "x: 1e300, y: 1, length", 4,
                   "obstacles[0]: 'x' must be between -1000 and 1000 m, got '1e300'"},
        OutOfRange{"length: 0.2, width: 0.2", "length: 1e300, width: 0.2", 4,
                   "'length' must be between 0.001 and 1000 m, got '1e300'"},
        OutOfRange{"angle: 0.5", "angle: 1e300", 4,
                   "'angle' must be between -2 pi and 2 pi radians, got '1e300'"},
        OutOfRange{"height: 0.3}\n  - {kind: cylinder", "height: 1e300}\n  - {kind: cylinder", 4,
                   "'height' must be between 0.001 and 100 m, got '1e300'"},
        OutOfRange{"radius: 0.1,", "radius: 1e300,", 5,
                   "obstacles[1]: 'radius' must be between 0.001 and 1000 m, got '1e300'"},
        OutOfRange{"theta: 0}\n    body", "theta: 1e300}\n    body", 8,
                   "robot 'r' pose: 'theta' must be between -2 pi and 2 pi radians, got '1e300'"},
        OutOfRange{"length: 0.2, width: 0.1,", "length: 1e-5, width: 0.1,", 9,
                   "robot 'r', body: 'length' must be between 0.001 and 20 m, got '1e-5'"},
        OutOfRange{"width: 0.1, mass", "width: 1e300, mass", 9,
                   "'width' must be between 0.001 and 20 m, got '1e300'"},
        OutOfRange{"mass: 1}", "mass: 1e300}", 9,
                   "'mass' must be between 0.001 and 100000 kg, got '1e300'"},
        OutOfRange{"radius: 0.05}", "radius: 1e-300}", 19,
                   "robot 'c', body: 'radius' must be between 0.001 and 20 m, got '1e-300'"},
        OutOfRange{"wheel_radius: 0.02, track: 0.1, track_factor",
                   "wheel_radius: 1e300, track: 0.1, track_factor", 10,
                   "'wheel_radius' must be between 0.001 and 5 m, got '1e300'"},
        OutOfRange{"track: 0.1, track_factor", "track: 1e300, track_factor", 10,
                   "'track' must be between 0.001 and 50 m, got '1e300'"},
        OutOfRange{"track_factor: 1.5", "track_factor: 1e300", 10,
                   "'track_factor' must be between 1 and 10, got '1e300'"},
        OutOfRange{"max_velocity: 10", "max_velocity: 1e300", 12,
                   "device 'fl': 'max_velocity' must be between 0.001 and 1000 rad/s, got '1e300'"},
        OutOfRange{"pose: {x: 0.1, y: 0, theta: 0}", "pose: {x: 1e300, y: 0, theta: 0}", 16,
                   "device 'd' pose: 'x' must be between -50 and 50 m, got '1e300'"},
        OutOfRange{"pose: {x: 0.1, y: 0, theta: 0}", "pose: {x: 0.1, y: 0, theta: -1e300}", 16,
                   "'theta' must be between -2 pi and 2 pi radians, got '-1e300'"},
        OutOfRange{"[0.1, 1]]", "[1e-12, 1]]", 16,
                   "the last lookup distance (the sensor's range) must be at least 0.001 m"},
        OutOfRange{"[0.1, 1]]", "[1e300, 1]]", 16,
                   "lookup distance must be between 0 and 10000 m, got '1e300'"},
        OutOfRange{"[0.1, 1]]", "[0.1, -1e300]]", 16,
                   "lookup reading must be between -1e+09 and 1e+09, got '-1e300'"},
        OutOfRange{"min_range: 0.01", "min_range: -1", 17,
                   "'min_range' must be between 0 and 10000 m, got '-1'"},
        OutOfRange{"max_range: 10}", "max_range: 1e300}", 17,
                   "'max_range' must be between 0 and 10000 m, got '1e300'"},
        OutOfRange{"min_range: 0.01, max_range: 10}", "min_range: 0, max_range: 1e-12}", 17,
                   "'max_range' must be at least 0.001 m"},
        OutOfRange{"radar_cross_section: 10", "radar_cross_section: 1e-300", 5,
                   "obstacles[1]: 'radar_cross_section' must be between 0.0001 and 1e+06 m², got "
                   "'1e-300'"},
        OutOfRange{"capacity: 100", "capacity: 1e300", 23,
                   "robot 'c', battery: 'capacity' must be between 0.001 and 1e+09 J, got '1e300'"},
        OutOfRange{"idle_power: 1}", "idle_power: 1e300}", 23,
                   "'idle_power' must be between 0 and 1e+06 W, got '1e300'"},
        OutOfRange{"ambient_light: 5", "ambient_light: 1e300", 24,
                   "'ambient_light' must be between 0 and 1e+09 lux, got '1e300'"},
        OutOfRange{"{x: 0.5, y: 0.5", "{x: 1e300, y: 0.5", 25,
                   "lights[0]: 'x' must be between -1000 and 1000 m, got '1e300'"},
        OutOfRange{"height: 1, intensity", "height: 1e300, intensity", 25,
                   "lights[0]: 'height' must be between 0 and 100 m, got '1e300'"},
        OutOfRange{"intensity: 10}", "intensity: 1e300}", 25,
                   "lights[0]: 'intensity' must be between 0 and 1e+06 cd, got '1e300'"},
        OutOfRange{"x: -1, y: -1", "x: 1e300, y: -1", 26,
                   "dock 'k': 'x' must be between -1000 and 1000 m, got '1e300'"},
        OutOfRange{"angle: 0.5, distance", "angle: 1e300, distance", 26,
                   "dock 'k': 'angle' must be between -2 pi and 2 pi radians, got '1e300'"},
        OutOfRange{"distance_tolerance: 0.01,", "distance_tolerance: 1e300,", 26,
                   "dock 'k': 'distance_tolerance' must be between 0 and 100 m, got '1e300'"},
        OutOfRange{"charge_power: 5}", "charge_power: 1e300}", 26,
                   "dock 'k': 'charge_power' must be between 0 and 1e+06 W, got '1e300'"},
        OutOfRange{"north: 1.5", "north: 1e300", 27,
                   "'north' must be between -2 pi and 2 pi radians, got '1e300'"},
        OutOfRange{"latitude: 45", "latitude: 1e300", 28,
                   "wgs84_reference: 'latitude' must be between -90 and 90 degrees, got '1e300'"},
        OutOfRange{"longitude: 7", "longitude: -1e300", 28,
                   "'longitude' must be between -180 and 180 degrees, got '-1e300'"},
        OutOfRange{"altitude: 100}", "altitude: 1e300}", 28,
                   "'altitude' must be between -10000 and 100000 m, got '1e300'"},
        OutOfRange{"noise: 2,", "noise: -2,", 23,
                   "robot 'c', battery: 'noise' must be between 0 and 1e+09 J, got '-2'"},
        OutOfRange{"seed: 5", "seed: -1", 29, "'seed' must be between 0 and 4294967295"},
        OutOfRange{"seed: 5", "seed: 4294967296", 29, "'seed' must be between 0 and 4294967295"},
        OutOfRange{"seed: 5", "seed: 1.5", 29, "'seed' must be a whole number, got '1.5'"},
        OutOfRange{"seed: 5", "seed: 99999999999999999999", 29,
                   "'seed' must be a whole number, got '99999999999999999999'"}),
    [](const ::testing::TestParamInfo<OutOfRange>& info) { return std::to_string(info.index); });

// What never ends or never starts is refused at once, not read or waited for.
TEST(WorldLoader, ReadsOnlyRegularFilesOfBoundedSize) {
  // A directory of its own under GoogleTest's temporary one, so that the clean-up at the end can
  // delete it whole.
  std::string dir = ::testing::TempDir() + "world_loader_files";
  std::filesystem::create_directories(dir);
  std::string fifo = dir + "/pipe.yaml", big = dir + "/big.yaml";
  // A run that stopped half-way may have left the pipe behind, and mkfifo fails on a name that
  // exists.
  std::filesystem::remove(fifo);
  // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody does
  // here. A loader that opened it that way before checking its kind would hang this test, not fail
  // it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  { std::ofstream(big) << "description: x\n"; }
  // 16 << 20 is 16777216 bytes, exactly 16 MiB, and the extra one makes it the smallest size that
  // is too large. Growing the file this way fills it with zero bytes without writing them out
  // here; the complaint expected is about the size, not about those bytes.
  std::filesystem::resize_file(big, (16u << 20) + 1);
  struct Case {
    std::string path;
    std::string message;
  };
  // /dev/zero is a character device and the pipe is a pipe, yet both must give the same message.
  // These complaints carry no line or column, because they concern the file and not its content.
  for (const Case& c : {Case{"/dev/zero", "cannot open world file: it is not a regular file"},
                        Case{fifo, "cannot open world file: it is not a regular file"},
                        Case{big, "the world file is larger than 16 MiB"}}) {
    try {
      loadWorldFile(c.path);
      ADD_FAILURE() << c.path << " was accepted";
    } catch (const WorldError& e) {
      EXPECT_EQ(std::string(e.what()), c.path + ": " + c.message);
    }
  }
  // Runs after failures in the loop too, as those are recorded without leaving the test.
  std::filesystem::remove_all(dir);
}

// Samples values from a world with two robots and compares them exactly: numbers such as 10 and
// 1.5 have an exact double, so no tolerance is needed. Changing open.yaml, or the order of robots
// or devices in it, means changing these lines.
TEST(WorldLoader, ReadsEveryKeyWithItsUnit) {
  tamrix::detail::WorldDef w = loadWorldFile(world("open.yaml"));
  EXPECT_EQ(w.basicTimeStep, 10.0);
  EXPECT_EQ(w.arena.sizeX, 10.0);
  EXPECT_TRUE(w.arena.walls);
  // Must stop here on a wrong count, since the next line takes a reference to the second robot.
  ASSERT_EQ(w.robots.size(), 2u);
  const auto& skid = w.robots[1];
  EXPECT_EQ(skid.name, "skid");
  EXPECT_EQ(skid.body.shape, tamrix::detail::BodyDef::Shape::Box);
  EXPECT_EQ(skid.body.mass, 2.0);
  EXPECT_EQ(skid.drive.type, tamrix::detail::DriveDef::Type::Skid);
  EXPECT_EQ(skid.drive.trackFactor, 1.5);
  EXPECT_EQ(skid.pose.x, 2.0);
  ASSERT_EQ(skid.devices.size(), 4u);
  // The fourth device has to be the back right motor; std::get also checks that it is a motor at
  // all, by throwing when it is not.
  EXPECT_EQ(std::get<tamrix::detail::MotorDef>(skid.devices[3].params).wheel,
            tamrix::detail::Wheel::BackRight);
}

// Picks up new worlds by itself: a YAML file added to the directory is loaded here without an
// entry in a list. Subdirectories are not searched.
TEST(WorldLoader, EveryShippedWorldLoads) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TAMRIX_WORLDS_DIR)) {
    // The extension must match exactly, so a world saved as ".yml" would be passed over here.
    if (entry.path().extension() != ".yaml") continue;
    ++count;
    EXPECT_NO_THROW(loadWorldFile(entry.path().string())) << entry.path();
  }
  // An empty or wrong directory would run the loop without a single check and pass; this makes at
  // least one world necessary.
  EXPECT_GE(count, 1);
}

// Loads the world twice, built in and from the worlds directory. The device count is compared
// between the two; the name, controller and time step are compared with literals, so a change to
// the default world may need a change here as well.
TEST(WorldLoader, DefaultWorldIsTheShippedFile) {
  tamrix::detail::WorldDef builtIn = loadDefaultWorld();
  tamrix::detail::WorldDef shipped = loadWorldFile(std::string(TAMRIX_WORLDS_DIR) + "/default.yaml");
  // The built-in world has no path, so this text takes the place of one in the definition.
  EXPECT_EQ(builtIn.file, "<default world>");
  ASSERT_EQ(builtIn.robots.size(), 1u);
  const auto& rover = builtIn.robots[0];
  EXPECT_EQ(rover.name, "rover");
  EXPECT_EQ(rover.controller, "proximity_avoider");
  EXPECT_EQ(builtIn.basicTimeStep, 32.0);
  // The count is taken from the shipped file and not written as a number, so a device added to one
  // of the two worlds and not the other shows up here.
  ASSERT_EQ(rover.devices.size(), shipped.robots[0].devices.size());
  // The shared lookup table (a YAML alias) reaches every sensor.
  for (const auto& device : rover.devices) {
    // get_if gives null for a device of another kind, which is passed over; the motors in the list
    // have no lookup table to check.
    if (auto* ds = std::get_if<tamrix::detail::DistanceSensorDef>(&device.params)) {
      EXPECT_EQ(ds->lookupTable.size(), 9u) << device.name;
      EXPECT_EQ(ds->type, 1) << device.name;
    }
  }
}

// What a robot may not be given: a name that would reach a terminal, a log or the live view as
// control codes or as bytes that are not UTF-8; a second keyboard or mouse, which no key or click
// could reach. Each refused at its place in the file.
TEST(WorldLoader, HostileTextsAndSecondInputDevicesAreRefusedAtTheirPlace) {
  // Hides the path helper of the same name within this test. It writes the robot's name between
  // double quotes, so an escape such as \e is decoded by the YAML parser, while a raw byte such as
  // 0xE9 goes to the loader as it is.
  auto world = [](const std::string& top, const std::string& name, const std::string& devices) {
    return top + "arena: {size: [1, 1]}\n"
                 "robots:\n"
                 "  - name: \"" + name + "\"\n"
                 "    drive: {type: differential, wheel_radius: 0.02, track: 0.05}\n"
                 "    devices:\n"
                 "      - {name: l, kind: motor, wheel: left}\n"
                 "      - {name: r, kind: motor, wheel: right}\n" + devices;
  };
  // Place and reason are checked apart, so the reason can be a part of the message and need not
  // include the file name.
  struct Case {
    std::string text;
    int line, column;
    std::string reason;
  };
  const std::string keyboard = "      - {name: keys, kind: keyboard}\n";
  const std::string mouse = "      - {name: pointer, kind: mouse}\n";
  const Case cases[] = {
      {world("", "r\\e[31mred", ""), 3, 11, "'name' must not hold control characters, found code 27 at byte 2"},
      {world("", "caf\xe9", ""), 3, 11, "'name' must be UTF-8 text, found a byte that is not at byte 4"},
      {world("", "over\xc0\xaflong", ""), 3, 11, "'name' must be UTF-8 text, found a byte that is not at byte 5"},
      {world("", "cut\xe2\x82", ""), 3, 11, "'name' must be UTF-8 text, found a byte that is not at byte 4"},
      {world("", "c1\xc2\x9b", ""), 3, 11, "'name' must not hold control characters, found code 155 at byte 3"},
      {world("", "del\\x7f", ""), 3, 11, "'name' must not hold control characters, found code 127 at byte 4"},
      {world("", "two\\nlines", ""), 3, 11, "'name' must not hold control characters, found code 10 at byte 4"},
      {world("", "r", "      - {name: \"ps\\e]0;x\", kind: distance_sensor}\n"), 8, 16,
       "'name' must not hold control characters, found code 27 at byte 3"},
      {world("", "r", keyboard + "      - {name: more keys, kind: keyboard}\n"), 9, 33,
       "robot 'r', device 'more keys': a robot has at most one keyboard, and 'keys' is one already"},
      {world("", "r", mouse + "      - {name: other, kind: mouse}\n"), 9, 29,
       "robot 'r', device 'other': a robot has at most one mouse, and 'pointer' is one already"},
  };
  for (const Case& c : cases) {
    try {
      loadWorldText(c.text, "hostile.yaml");
      ADD_FAILURE() << "accepted:\n" << c.text;
    } catch (const WorldError& e) {
      EXPECT_EQ(e.line(), c.line) << e.what();
      EXPECT_EQ(e.column(), c.column) << e.what();
      // Searches for the reason anywhere in the message; the file and place in front of it are
      // covered by the line and column checks.
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
  // UTF-8 names, a keyboard and a mouse, and free text over lines are all fine.
  const auto good = loadWorldText(
      world("description: |\n  two\n  \tlines\n", "Ünïcode 机器人 🤖", keyboard + mouse),
      "good.yaml");
  // The name must come back byte for byte, two-, three- and four-byte characters included. The
  // description in the same world holds a line break and a tab, which shows that the ban on
  // control characters applies to names and not to that text.
  EXPECT_EQ(good.robots[0].name, "Ünïcode 机器人 🤖");
}

}  // namespace
