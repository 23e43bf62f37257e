// The proximity controller against pinned sensor readings.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ControllerHarness.hpp"

// Runs the proximity controller's whole main function inside the test process and judges it by the
// wheel commands it leaves on the motors. Each test hands proximity_main to runController with a
// callback that receives a step index from 0 and a time in milliseconds. The callback checks the
// motors, may pin new sensor readings, and returns the value that lets the controller go on or
// ends it. Readings pinned in one call show their effect on the wheels in the next, so every check
// trails its input by one step. Devices are looked up in the call with index 0, before anything
// else uses them.
int proximity_main(int argc, char** argv);

namespace {

using sample_test::device;
using sample_test::runController;

// Directory without a trailing slash: each use adds "/" and the file name.
const std::string kWorlds = SAMPLES_TEST_WORLDS;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Borrowed device pointers, never freed here and indeterminate until find() has returned true.
struct Rover {
  tamrix::DistanceSensor* sensors[8];
  tamrix::Motor* left;
  tamrix::Motor* right;

  // False (after a failure) when a device is missing.
  bool find() {
    for (int i = 0; i < 8; ++i) {
      sensors[i] = device<tamrix::DistanceSensor>("ps" + std::to_string(i));
      // Stopping here leaves the later sensors and both motors unset, so a caller must not touch
      // them after false.
      if (sensors[i] == nullptr) return false;
    }
    left = device<tamrix::Motor>("left wheel motor");
    right = device<tamrix::Motor>("right wheel motor");
    return left != nullptr && right != nullptr;
  }
  // Taking the array by reference fixes its size at eight, one reading for each sensor in index
  // order.
  void pin(const double (&readings)[8]) {
    for (int i = 0; i < 8; ++i) tamrix::testing::pin(*sensors[i], "value", readings[i]);
  }
};

struct Case {
  const char* what;
  double readings[8];  // ps0 .. ps7
  double left, right;  // expected wheel velocities
};

// Cruise 3.14/3.14, turn right 6.28/0 (obstacle on the left), turn left 0/6.28.
const Case kDecisionTable[] = {
    {"nothing near", {0, 0, 0, 0, 0, 0, 0, 0}, 3.14, 3.14},
    {"70.0 everywhere is no obstacle", {70, 70, 70, 70, 70, 70, 70, 70}, 3.14, 3.14},
    {"ps0 just above 70", {70.000001, 0, 0, 0, 0, 0, 0, 0}, 0.0, 6.28},
    {"ps1 just above 70", {0, 70.000001, 0, 0, 0, 0, 0, 0}, 0.0, 6.28},
    {"ps2 just above 70", {0, 0, 70.000001, 0, 0, 0, 0, 0}, 0.0, 6.28},
    {"ps5 just above 70", {0, 0, 0, 0, 0, 70.000001, 0, 0}, 6.28, 0.0},
    {"ps6 just above 70", {0, 0, 0, 0, 0, 0, 70.000001, 0}, 6.28, 0.0},
    {"ps7 just above 70", {0, 0, 0, 0, 0, 0, 0, 70.000001}, 6.28, 0.0},
    {"both sides: the left wins", {500, 500, 500, 0, 0, 0, 0, 71}, 6.28, 0.0},
    {"both sides, all near", {4000, 4000, 4000, 4000, 4000, 4000, 4000, 4000}, 6.28, 0.0},
    {"ps3 and ps4 are ignored", {0, 0, 0, 4000, 4000, 0, 0, 0}, 3.14, 3.14},
    {"ps3 and ps4 beside a right obstacle", {0, 0, 80, 4000, 4000, 0, 0, 0}, 0.0, 6.28},
    {"NaN is never an obstacle", {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN}, 3.14, 3.14},
    {"NaN beside a left obstacle", {kNaN, kNaN, kNaN, 0, 0, kNaN, 90, kNaN}, 6.28, 0.0},
    {"+infinity is an obstacle", {kInf, 0, 0, 0, 0, 0, 0, 0}, 0.0, 6.28},
    {"-infinity is not", {-kInf, 0, 0, 0, 0, -kInf, 0, 0}, 3.14, 3.14},
    {"nothing near again: no memory", {0, 0, 0, 0, 0, 0, 0, 0}, 3.14, 3.14},
};

TEST(ProximityAvoider, FollowsTheDecisionTableStepByStep) {
  Rover rover;
  // 17 rows, so the callback runs 18 times: the extra call checks the last row.
  const size_t count = sizeof kDecisionTable / sizeof kDecisionTable[0];
  const int status = runController(
      proximity_main, kWorlds + "/proximity_16.yaml", "rover", [&](int index, int) {
        if (index == 0 && !rover.find()) return -1;
        // Row 2 (ps0 at 70.000001) is pinned at index 2 and judged at index 3, where left must be
        // 0.0 and right 6.28.
        if (index > 0) {  // the previous case's readings were read during this step
          const Case& c = kDecisionTable[index - 1];
          EXPECT_EQ(rover.left->getVelocity(), c.left) << c.what;
          EXPECT_EQ(rover.right->getVelocity(), c.right) << c.what;
        }
        // Has to stand between the check and the pin: at index 17 row 16 has just been judged, and
        // row 17 would lie past the end of the table.
        if (static_cast<size_t>(index) == count) return -1;
        rover.pin(kDecisionTable[index].readings);
        return 0;
      });
  EXPECT_EQ(status, 0);
}

// The sensors sample every 64 ms whatever the basic time step; the loop steps by the basic
// time step truncated to whole milliseconds (32.7 -> 32, which the library rounds up to one
// basic step; rounding 32.7 to 33 would take two).
class ProximityStartUp : public ::testing::TestWithParam<std::pair<const char*, double>> {};

TEST_P(ProximityStartUp, EnablesAt64AndStepsByTheBasicTimeStep) {
  const auto [world, basicStep] = GetParam();
  Rover rover;
  std::vector<int> times;
  const int status =
      runController(proximity_main, kWorlds + "/" + world, "rover", [&](int index, int timeMs) {
        if (index == 0) {
          if (!rover.find()) return -1;
          // 64 is expected in both worlds, so the period cannot be derived from the basic step.
          for (tamrix::DistanceSensor* s : rover.sensors) EXPECT_EQ(s->getSamplingPeriod(), 64);
          // Nothing is driven before the first step has returned.
          EXPECT_EQ(rover.left->getVelocity(), 0.0);
          EXPECT_EQ(rover.right->getVelocity(), 0.0);
          EXPECT_EQ(rover.left->getTargetPosition(), kInf);
          EXPECT_EQ(rover.right->getTargetPosition(), kInf);
        }
        // Recorded before the return, so the call that ends the loop counts too: indices 0 to 9
        // give ten times.
        times.push_back(timeMs);
        return index == 9 ? -1 : 0;
      });
  EXPECT_EQ(status, 0);
  // Fatal, because the loop below would pass with no times at all.
  ASSERT_EQ(times.size(), 10u);
  // The product is truncated, not each step: at 32.7 the times run 32, 65, 98, whereas adding up
  // steps of 32 would give 64 and 96 for the last two.
  for (size_t k = 0; k < times.size(); ++k)
    EXPECT_EQ(times[k], static_cast<int>((k + 1) * basicStep)) << "step " << k;
}

INSTANTIATE_TEST_SUITE_P(BasicTimeSteps, ProximityStartUp,
                         ::testing::Values(std::pair{"proximity_16.yaml", 16.0},
                                           std::pair{"proximity_32_7.yaml", 32.7}),
                         [](const auto& info) {
                           // Test names allow no dots, which rules out the file names. Another
                           // world needs a branch of its own, since names must be unique within
                           // the suite.
                           return info.param.second == 16.0 ? "Step16" : "Step32_7";
                         });

// Only -1 ends the loop: -2 (or any other value) goes on reading and steering.
TEST(ProximityAvoider, OnlyMinusOneEndsTheLoop) {
  Rover rover;
  const double leftObstacle[8] = {0, 0, 0, 0, 0, 0, 100, 0};
  const double rightObstacle[8] = {100, 0, 0, 0, 0, 0, 0, 0};
  int calls = 0;
  const int status = runController(
      proximity_main, kWorlds + "/proximity_16.yaml", "rover", [&](int index, int) {
        ++calls;
        // Each case checks the turn caused by the readings pinned in the case before, which proves
        // the controller kept working after that case's return value.
        switch (index) {
          case 0:
            if (!rover.find()) return -1;
            rover.pin(leftObstacle);
            return -2;
          case 1:
            EXPECT_EQ(rover.left->getVelocity(), 6.28);
            rover.pin(rightObstacle);
            return -3;
          case 2:
            EXPECT_EQ(rover.right->getVelocity(), 6.28);
            EXPECT_EQ(rover.left->getVelocity(), 0.0);
            // Nothing is pinned here; that a positive value continues the loop shows only in the
            // fourth call being made.
            return 1;
          default:
            return -1;
        }
      });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(calls, 4);  // no step after the -1
}

// A robot without one of the ten devices gets a message naming it and a failure status,
// before anything is driven.
struct MissingCase {
  // Picks the robot within the one world file; it also serves as the test's name, so it must keep
  // to letters, digits and underscores.
  const char* robot;
  const char* device;
};

class ProximityMissingDevice : public ::testing::TestWithParam<MissingCase> {};

TEST_P(ProximityMissingDevice, SaysWhichAndFails) {
  const MissingCase c = GetParam();
  ::testing::internal::CaptureStderr();
  // Stderr capture has to be running before this call, as the message is written during it.
  const int status =
      runController(proximity_main, kWorlds + "/proximity_16.yaml", c.robot, [](int, int) {
        // Reaching the callback is itself the failure; the -1 then ends the loop so that the test
        // can finish.
        ADD_FAILURE() << "stepped without all devices";
        return -1;
      });
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(status, 0);
  // The quotes are part of the search, so the name must appear whole and quoted: "ps3" with its
  // quotes, not merely ps3 somewhere in the text.
  EXPECT_NE(errors.find(std::string("\"") + c.device + "\""), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(Robots, ProximityMissingDevice,
                         ::testing::Values(MissingCase{"no_ps3", "ps3"},
                                           MissingCase{"no_right_motor", "right wheel motor"}),
                         [](const auto& info) { return std::string(info.param.robot); });

}  // namespace
