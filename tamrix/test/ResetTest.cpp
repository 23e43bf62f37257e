// Robot::resetWorld: the world back as loaded, with simulated time going on.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <tamrix/Robot.hpp>

#include "TestWorld.hpp"

namespace {

using tamrix_test::EngineTest;

class ResetTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    path_ = ::testing::TempDir() + "reset_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".csv";
    useWorld("reset.yaml");
    set("TAMRIX_TRAJECTORY", path_);
  }
  void TearDown() override {
    std::remove(path_.c_str());
    EngineTest::TearDown();
  }
  static void drive(tamrix::Robot& robot, double left, double right) {
    for (auto [name, speed] : {std::make_pair("left motor", left), {"right motor", right}}) {
      robot.getMotor(name)->setPosition(INFINITY);
      robot.getMotor(name)->setVelocity(speed);
    }
  }
  std::vector<std::string> rows() const {
    std::ifstream in(path_);
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }
  std::string path_;
};

TEST_F(ResetTest, PutsTheRobotAndItsDevicesBackAsTimeGoesOn) {
  {
    tamrix::Robot robot;
    tamrix::Connector* plug = robot.getConnector("plug");
    tamrix::PositionSensor* position = robot.getPositionSensor("left position");
    tamrix::GPS* gps = robot.getGPS("gps");
    tamrix::LED* led = robot.getLED("led");
    tamrix::Pen* pen = robot.getPen("pen");
    tamrix::Brake* brake = robot.getBrake("right brake");
    tamrix::Motor* left = robot.getMotor("left motor");
    plug->enablePresence(32);
    position->enable(32);
    gps->enable(64);
    robot.batterySensorEnable(32);
    robot.step(32);
    const tamrix::Robot::Pose start = robot.getPose();
    EXPECT_NEAR(start.x, -0.5, 1e-6);
    EXPECT_NEAR(start.y, 0.3, 1e-6);
    const double afterOneStep = robot.batterySensorGetValue();
    const std::vector<double> gpsAtStart(gps->getValues(), gps->getValues() + 3);

    // Change everything a reset must put back: lit, writing in red, braked, docked and locked
    // (charging), wheels turned, motors in velocity control.
    led->set(1);
    pen->setInkColor(0xff0000, 1.0);
    pen->write(true);
    brake->setDampingConstant(0.01);
    drive(robot, 2, 2);
    while (plug->getPresence() != 1 && robot.getTime() < 10.0) robot.step(32);
    ASSERT_EQ(plug->getPresence(), 1);
    plug->lock();
    robot.step(320);
    ASSERT_GT(robot.getPose().x, start.x + 0.1);
    ASSERT_NE(robot.batterySensorGetValue(), afterOneStep);
    const double time = robot.getTime();

    robot.resetWorld();
    EXPECT_EQ(robot.getTime(), time) << "time goes on, never back";
    EXPECT_EQ(robot.getPose().x, start.x);
    EXPECT_EQ(robot.getPose().y, start.y);
    EXPECT_EQ(robot.getPose().theta, start.theta);
    EXPECT_EQ(led->get(), 0);
    EXPECT_FALSE(pen->isWriting());
    EXPECT_EQ(pen->getInkColor(), 0x0000ff);
    EXPECT_EQ(pen->getInkDensity(), 0.5);
    EXPECT_EQ(brake->getDampingConstant(), 0.0);
    EXPECT_FALSE(plug->isLocked());
    EXPECT_EQ(left->getTargetPosition(), 0.0);
    EXPECT_EQ(left->getVelocity(), 10.0);
    EXPECT_EQ(left->getWheelAngle(), 0.0);
    // Sensors keep their periods.
    EXPECT_EQ(plug->getPresenceSamplingPeriod(), 32);
    EXPECT_EQ(position->getSamplingPeriod(), 32);
    EXPECT_EQ(gps->getSamplingPeriod(), 64);
    EXPECT_EQ(robot.batterySensorGetSamplingPeriod(), 32);

    // At rest: one step later it stands where it started, and every sensor reads the start
    // afresh (the GPS too, although its 64 ms period had not come round).
    robot.step(32);
    EXPECT_DOUBLE_EQ(robot.getTime(), time + 0.032);
    EXPECT_EQ(robot.getPose().x, start.x);
    EXPECT_EQ(robot.getPose().y, start.y);
    EXPECT_EQ(robot.batterySensorGetValue(), afterOneStep) << "initial charge, one step drawn";
    EXPECT_EQ(plug->getPresence(), 0);
    EXPECT_EQ(position->getValue(), 0.0);
    EXPECT_EQ(std::vector<double>(gps->getValues(), gps->getValues() + 3), gpsAtStart);

    // Nothing holds it to the dock any more.
    drive(robot, -5, -5);
    robot.step(320);
    EXPECT_LT(robot.getPose().x, start.x - 0.02);
  }

  // The trajectory: where the robot was, the pen lifted there, then the reset row at the same
  // time with the start pose, then the LED going off.
  const std::vector<std::string> text = rows();
  size_t reset = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i].rfind("reset,", 0) == 0) reset = i;
  ASSERT_GE(reset, 3u);
  const std::string t = text[reset].substr(6, text[reset].find(',', 6) - 6);
  EXPECT_EQ(text[reset], "reset," + t + ",-0.500000,0.300000,0.000000");
  bool poseThere = false, penLifted = false;
  for (size_t i = reset - 1; i > 0 && text[i].find("," + t + ",") != std::string::npos; --i) {
    poseThere |= text[i].rfind("pose,", 0) == 0;
    penLifted |= text[i].rfind("ink,", 0) == 0 && text[i].back() == ':';
  }
  EXPECT_TRUE(poseThere) << "a pose row where the robot was at " << t;
  EXPECT_TRUE(penLifted) << "the pen lifted before the reset at " << t;
  ASSERT_LT(reset + 1, text.size());
  EXPECT_EQ(text[reset + 1], "led," + t + ",0,0,");
}

// A sensor's mount is turned from the body's pose read once per world step; after a reset that
// reading must come from the new world, at the same step count as the old one's last. Each
// round drives another way, the GPS sampling only at its last step.
TEST_F(ResetTest, MountedSensorsReadTheNewWorldAfterEveryReset) {
  tamrix::Robot robot;
  tamrix::GPS* gps = robot.getGPS("gps");
  const double speeds[][2] = {{6, 6}, {-4, 3}, {5, -5}, {-6, -6}, {2, 7}};
  for (size_t round = 0; round < std::size(speeds); ++round) {
    drive(robot, speeds[round][0], speeds[round][1]);
    gps->disable();
    for (int i = 0; i < 19; ++i) robot.step(32);
    gps->enable(32);
    robot.step(32);
    const tamrix::Robot::Pose pose = robot.getPose();
    // North along +y, east along +x.
    EXPECT_NEAR(gps->getValues()[0], pose.y, 1e-12) << "round " << round;
    EXPECT_NEAR(gps->getValues()[2], pose.x, 1e-12) << "round " << round;
    robot.resetWorld();
  }
}

}  // namespace
