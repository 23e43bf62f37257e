// Fixtures shared by the bridge's unit tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <ros/console.h>
#include <ros/ros.h>
#include <tamrix/Robot.hpp>

#include "Ros.hpp"

namespace bridgetest {

constexpr auto kWait = std::chrono::seconds(5);

// The robot of test/worlds/sensors.yaml (basic time step 32 ms) and a node over the test
// process's node handle with the prefix "bot".
class NodeFixture : public ::testing::Test {
 protected:
  NodeFixture() : robot(std::make_unique<tamrix::Robot>()), node("bot", &nh, 32) {}

  tamrix::DistanceSensor* distanceSensor(const std::string& name) {
    tamrix::DistanceSensor* s = robot->getDistanceSensor(name);
    if (!s) ADD_FAILURE() << "fixture world has no distance sensor " << name;
    return s;
  }

  ros::NodeHandle nh;
  std::unique_ptr<tamrix::Robot> robot;
  Ros node;
};

// Keeps every error-level line logged through rosconsole while it lives.
class ErrorLog : public ros::console::LogAppender {
 public:
  ErrorLog() { ros::console::register_appender(this); }
  ~ErrorLog() override { ros::console::deregister_appender(this); }

  void log(ros::console::Level level, const char* str, const char*, const char*, int) override {
    if (level != ros::console::levels::Error) return;
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(str);
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> lines;
    lines.swap(lines_);
    return lines;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Subscribes to one topic and keeps what arrives (on the spinner thread).
template <typename M>
class Inbox {
 public:
  Inbox(ros::NodeHandle& nh, const std::string& topic, uint32_t queueSize = 100)
      : sub_(nh.subscribe(topic, queueSize, &Inbox::receive, this)) {}

  // Waits (bounded) until `count` messages have arrived; returns what arrived.
  std::vector<M> waitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait_for(lock, kWait, [&] { return messages_.size() >= count; });
    return messages_;
  }
  std::size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_.size();
  }

 private:
  void receive(const typename M::ConstPtr& msg) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(*msg);
    cond_.notify_all();
  }

  ros::Subscriber sub_;
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<M> messages_;
};

}  // namespace bridgetest
