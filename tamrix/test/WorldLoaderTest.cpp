#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "TestWorld.hpp"
#include "WorldLoader.hpp"

namespace {

using tamrix::WorldError;
using tamrix::detail::loadDefaultWorld;
using tamrix::detail::loadWorldFile;
using tamrix::detail::loadWorldText;
using tamrix_test::world;

struct BadWorld {
  const char* file;
  const char* message;  // what() after the file's path
};

void PrintTo(const BadWorld& bad, std::ostream* os) { *os << bad.file; }

class BadWorldTest : public ::testing::TestWithParam<BadWorld> {};

TEST_P(BadWorldTest, IsRejectedWithPlaceAndReason) {
  const BadWorld& bad = GetParam();
  std::string path = world(bad.file);
  try {
    loadWorldFile(path);
    FAIL() << bad.file << " was accepted";
  } catch (const WorldError& e) {
    EXPECT_EQ(std::string(e.what()), path + bad.message);
    EXPECT_EQ(e.file(), path);
  }
}

INSTANTIATE_TEST_SUITE_P(
    InvalidWorlds, BadWorldTest,
    ::testing::Values(
        BadWorld{"does_not_exist.yaml", ": cannot open world file: No such file or directory"},
        BadWorld{".", ": cannot open world file: it is a directory"},
        BadWorld{"invalid_malformed.yaml", ":2:1: malformed YAML: end of map flow not found"},
        BadWorld{"invalid_unknown_key.yaml", ":10:9: robot 'r', device 'ps0': unknown key 'aperure'"},
        BadWorld{"invalid_unknown_kind.yaml",
                 ":8:27: robot 'r', device 'eye': 'kind' must be a known device kind "
                 "(distance_sensor, lidar, motor, keyboard, mouse, led, pen), got 'camera'"},
        BadWorld{"invalid_duplicate_device.yaml", ":9:16: robot 'r': duplicate device name 'ps0'"},
        BadWorld{"invalid_duplicate_robot.yaml", ":8:11: duplicate robot name 'twin'"},
        BadWorld{"invalid_missing_key.yaml", ":3:5: robot 'r': missing required key 'drive'"},
        BadWorld{"invalid_wrong_type.yaml",
                 ":8:54: robot 'r', device 'ps0': 'aperture' must be a number, got 'wide'"},
        BadWorld{"invalid_negative_size.yaml",
                 ":1:15: arena: 'size' must be greater than 0 in x and y"},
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
        BadWorld{"invalid_duplicate_key.yaml", ":3:1: key 'basic_time_step' given twice"}),
    [](const ::testing::TestParamInfo<BadWorld>& info) {
      std::string name = info.param.file;
      name = name == "." ? "directory" : name.substr(0, name.find('.'));
      for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// Small variations of one valid robot, each breaking one rule of a value.
struct BadValue {
  const char* device;  // YAML of one extra device
  const char* reason;  // end of the message
};

void PrintTo(const BadValue& bad, std::ostream* os) { *os << bad.device; }

class BadValueTest : public ::testing::TestWithParam<BadValue> {};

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
    loadWorldText(text, "inline.yaml");
    FAIL() << GetParam().device << " was accepted";
  } catch (const WorldError& e) {
    EXPECT_EQ(e.line(), 8) << e.what();
    std::string what = e.what();
    std::string reason = GetParam().reason;
    EXPECT_EQ(what.substr(what.size() - std::min(what.size(), reason.size())), reason) << what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, BadValueTest,
    ::testing::Values(
        BadValue{"{name: d, kind: distance_sensor, aperture: -0.1}",
                 "'aperture' must be at least 0 and less than pi radians"},
        BadValue{"{name: d, kind: distance_sensor, type: radar}",
                 "'type' must be one of generic, infra-red, sonar, laser; got 'radar'"},
        BadValue{"{name: d, kind: distance_sensor, lookup_table: [[0, 1]]}",
                 "'lookup_table' needs at least two rows [distance, reading]"},
        BadValue{"{name: d, kind: distance_sensor, lookup_table: [[0, 1], [0.1]]}",
                 "a lookup_table row must be [distance, reading]"},
        BadValue{"{name: d, kind: distance_sensor, lookup_table: [[-0.1, 1], [0.1, 0]]}",
                 "lookup distance must not be negative"},
        BadValue{"{name: d, kind: distance_sensor, aperture: .nan}",
                 "'aperture' must be a finite number, got '.nan'"},
        BadValue{"{name: d, kind: lidar, horizontal_resolution: 1.5}",
                 "'horizontal_resolution' must be a whole number, got '1.5'"},
        BadValue{"{name: d, kind: lidar, fov: 7}", "'fov' must be greater than 0 and at most 2 pi"},
        BadValue{"{name: d, kind: lidar, min_range: 1, max_range: 1}",
                 "'max_range' must be greater than min_range"},
        BadValue{"{name: d, kind: motor, wheel: left, max_velocity: 0}",
                 "'max_velocity' must be greater than 0"},
        BadValue{"{name: '', kind: motor, wheel: left}", "'name' must not be empty"},
        BadValue{"{kind: motor, wheel: left}", "missing required key 'name'"},
        BadValue{"{name: d, kind: motor, pose: [1, 2]}", "'pose' must be a map of keys, got a list"},
        BadValue{"[d, motor]", "expected a map of keys, got a list"}),
    [](const ::testing::TestParamInfo<BadValue>& info) { return std::to_string(info.index); });

TEST(WorldLoader, ReadsEveryKeyWithItsUnit) {
  tamrix::detail::WorldDef w = loadWorldFile(world("open.yaml"));
  EXPECT_EQ(w.basicTimeStep, 10.0);
  EXPECT_EQ(w.arena.sizeX, 10.0);
  EXPECT_TRUE(w.arena.walls);
  ASSERT_EQ(w.robots.size(), 2u);
  const auto& skid = w.robots[1];
  EXPECT_EQ(skid.name, "skid");
  EXPECT_EQ(skid.body.shape, tamrix::detail::BodyDef::Shape::Box);
  EXPECT_EQ(skid.body.mass, 2.0);
  EXPECT_EQ(skid.drive.type, tamrix::detail::DriveDef::Type::Skid);
  EXPECT_EQ(skid.drive.trackFactor, 1.5);
  EXPECT_EQ(skid.pose.x, 2.0);
  ASSERT_EQ(skid.devices.size(), 4u);
  EXPECT_EQ(std::get<tamrix::detail::MotorDef>(skid.devices[3].params).wheel,
            tamrix::detail::Wheel::BackRight);
}

TEST(WorldLoader, EveryShippedWorldLoads) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TAMRIX_WORLDS_DIR)) {
    if (entry.path().extension() != ".yaml") continue;
    ++count;
    EXPECT_NO_THROW(loadWorldFile(entry.path().string())) << entry.path();
  }
  EXPECT_GE(count, 1);
}

TEST(WorldLoader, DefaultWorldIsTheShippedFile) {
  tamrix::detail::WorldDef builtIn = loadDefaultWorld();
  tamrix::detail::WorldDef shipped = loadWorldFile(std::string(TAMRIX_WORLDS_DIR) + "/default.yaml");
  EXPECT_EQ(builtIn.file, "<default world>");
  ASSERT_EQ(builtIn.robots.size(), 1u);
  const auto& rover = builtIn.robots[0];
  EXPECT_EQ(rover.name, "rover");
  EXPECT_EQ(rover.controller, "proximity_avoider");
  EXPECT_EQ(builtIn.basicTimeStep, 32.0);
  ASSERT_EQ(rover.devices.size(), shipped.robots[0].devices.size());
  // The shared lookup table (a YAML alias) reaches every sensor.
  for (const auto& device : rover.devices) {
    if (auto* ds = std::get_if<tamrix::detail::DistanceSensorDef>(&device.params)) {
      EXPECT_EQ(ds->lookupTable.size(), 9u) << device.name;
      EXPECT_EQ(ds->type, 1) << device.name;
    }
  }
}

}  // namespace
