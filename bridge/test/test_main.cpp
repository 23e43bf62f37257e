// One private rosmaster and one ROS node for the whole test process; callbacks of real ROS
// calls run on one spinner thread while the test thread waits for their answers.
#include <cstdlib>

#include <gtest/gtest.h>
#include <ros/ros.h>

#include "RosMaster.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  testsupport::RosMaster master;
  ::setenv("TAMRIX_WORLD", BRIDGE_TEST_WORLDS "/sensors.yaml", 1);
  ::unsetenv("TAMRIX_ROBOT");
  ::unsetenv("TAMRIX_DURATION");
  ros::init(argc, argv, "bridge_unit_test", ros::init_options::NoSigintHandler);
  int result = 0;
  {
    ros::NodeHandle keepAlive;
    ros::AsyncSpinner spinner(1);
    spinner.start();
    result = RUN_ALL_TESTS();
    spinner.stop();
  }
  ros::shutdown();
  return result;
}
