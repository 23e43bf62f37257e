// The bridge's per-step publishing against a bare roscpp node doing the same work: one distance
// sensor enabled at the step size, read and published as sensor_msgs/Range every step, with and
// without a subscriber. Compare each Bridge/... figure with its BareRoscpp/... twin.
#include <cstdlib>
#include <memory>

#include <benchmark/benchmark.h>
#include <ros/ros.h>
#include <sensor_msgs/Range.h>
#include <tamrix/Robot.hpp>

#include "RosDistanceSensor.hpp"
#include "RosMaster.hpp"
#include "Ros.hpp"

namespace {

constexpr int kStep = 32;

struct Setup {
  Setup() : robot(std::make_unique<tamrix::Robot>()), node("bench", &nh, kStep) {}
  ros::NodeHandle nh;
  std::unique_ptr<tamrix::Robot> robot;
  Ros node;
};

void enableAtStep(RosSensor& sensor) {
  tamrix_ros::set_int::Request req;
  tamrix_ros::set_int::Response res;
  req.value = kStep;
  sensor.sensorEnableCallback(req, res);
}

void bridgeStep(benchmark::State& state, bool subscribed) {
  Setup s;
  RosDistanceSensor sensor(s.robot->getDistanceSensor("ps0"), &s.node);
  enableAtStep(sensor);
  ros::Subscriber sub;
  if (subscribed) sub = s.nh.subscribe("bench/ps0/value", 1, +[](const sensor_msgs::Range&) {});
  int time = 0;
  for (auto _ : state) sensor.publishValues(time += kStep);
}

// What a hand-written node would do: check for subscribers, read the sensor, fill and publish
// one message kept across steps.
void bareStep(benchmark::State& state, bool subscribed) {
  Setup s;
  tamrix::DistanceSensor* device = s.robot->getDistanceSensor("ps0");
  device->enable(kStep);
  ros::Publisher pub = s.nh.advertise<sensor_msgs::Range>("bare/ps0/value", 1);
  ros::Subscriber sub;
  if (subscribed) sub = s.nh.subscribe("bare/ps0/value", 1, +[](const sensor_msgs::Range&) {});
  sensor_msgs::Range message;
  message.header.frame_id = "bare/ps0";
  for (auto _ : state) {
    if (pub.getNumSubscribers() == 0) continue;
    message.header.stamp = ros::Time::now();
    message.radiation_type = sensor_msgs::Range::INFRARED;
    message.field_of_view = static_cast<float>(device->getAperture());
    message.min_range = static_cast<float>(device->getMinValue());
    message.max_range = static_cast<float>(device->getMaxValue());
    message.range = static_cast<float>(device->getValue());
    pub.publish(message);
  }
}

void Bridge_NoSubscriber(benchmark::State& state) { bridgeStep(state, false); }
void BareRoscpp_NoSubscriber(benchmark::State& state) { bareStep(state, false); }
void Bridge_Subscribed(benchmark::State& state) { bridgeStep(state, true); }
void BareRoscpp_Subscribed(benchmark::State& state) { bareStep(state, true); }

BENCHMARK(Bridge_NoSubscriber);
BENCHMARK(BareRoscpp_NoSubscriber);
BENCHMARK(Bridge_Subscribed);
BENCHMARK(BareRoscpp_Subscribed);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  testsupport::RosMaster master;
  ::unsetenv("TAMRIX_WORLD");  // the default world's rover and its ps0
  ::unsetenv("TAMRIX_ROBOT");
  ros::init(argc, argv, "bridge_benchmark", ros::init_options::NoSigintHandler);
  {
    ros::NodeHandle keepAlive;
    benchmark::RunSpecifiedBenchmarks();
  }
  ros::shutdown();
  return 0;
}
