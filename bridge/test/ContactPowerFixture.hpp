// The robot of test/worlds/contact_power.yaml (skid drive, wheel devices, touch sensors, a
// connector, a battery; basic time step 32 ms) under a node with the prefix "bot", and small
// helpers for calling its services.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <ros/ros.h>
#include <tamrix/Robot.hpp>
#include <tamrix_ros/set_int.h>

#include "Ros.hpp"

namespace bridgetest {

class ContactPowerFixture : public ::testing::Test {
 public:

  template <typename S>
  static S call(const std::string& name) {
    S srv;
    EXPECT_TRUE(ros::service::call(name, srv)) << name;
    return srv;
  }
  template <typename S, typename V>
  static S call(const std::string& name, V value) {
    S srv;
    srv.request.value = value;
    EXPECT_TRUE(ros::service::call(name, srv)) << name;
    return srv;
  }
  // Calls <name>/enable with `period` and returns `success`.
  static int enable(const std::string& segment, int period) {
    return call<tamrix_ros::set_int>("/bot/" + segment + "/enable", period).response.success;
  }

 protected:
  ContactPowerFixture() : robot(std::make_unique<tamrix::Robot>()), node("bot", &nh, 32) {}

 private:
  // Chooses the world before the robot is made, and restores the process's world after.
  struct World {
    World() : previous(std::getenv("TAMRIX_WORLD") ? std::getenv("TAMRIX_WORLD") : "") {
      ::setenv("TAMRIX_WORLD", BRIDGE_TEST_WORLDS "/contact_power.yaml", 1);
    }
    ~World() { ::setenv("TAMRIX_WORLD", previous.c_str(), 1); }
    std::string previous;
  } world_;

 protected:
  ros::NodeHandle nh;
  std::unique_ptr<tamrix::Robot> robot;
  Ros node;
};

}  // namespace bridgetest
