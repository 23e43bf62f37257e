// The bridge's per-step publishing against a bare roscpp node doing the same work: one distance
// sensor enabled at the step size, read and published as sensor_msgs/Range every step, with and
// without a subscriber; and a 640 x 480 range image (sensor_msgs/Image, 32FC1) likewise.
// Compare each Bridge_... figure with its BareRoscpp_... twin. Render_... shows what the engine
// spends on drawing that image in a step, beside the cost of publishing it: a step with the
// camera enabled against one with it off.
#include <cstdlib>
#include <memory>

#include <benchmark/benchmark.h>
#include <ros/ros.h>
#include <cstring>
#include <string>

#include <sensor_msgs/Image.h>
#include <sensor_msgs/Range.h>
#include <sensor_msgs/image_encodings.h>
#include <tamrix/Robot.hpp>

#include "RosDistanceSensor.hpp"
#include "RosMaster.hpp"
#include "RosRangeFinder.hpp"
#include "Ros.hpp"

namespace {

constexpr int kStep = 32;

// The world of the range-image benchmarks; the others run in the default world.
const std::string kRangeWorld = std::string(BENCH_DIR) + "/range_image.yaml";

struct Setup {
  explicit Setup(const std::string& world = "")
      : robot(makeRobot(world)), node("bench", &nh, kStep) {}
  static std::unique_ptr<tamrix::Robot> makeRobot(const std::string& world) {
    if (world.empty())
      ::unsetenv("TAMRIX_WORLD");  // the default world's rover and its ps0
    else
      ::setenv("TAMRIX_WORLD", world.c_str(), 1);
    return std::make_unique<tamrix::Robot>();
  }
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

void bridgeImage(benchmark::State& state, bool subscribed) {
  Setup s(kRangeWorld);
  RosRangeFinder camera(s.robot->getRangeFinder("camera"), &s.node);
  enableAtStep(camera);
  s.robot->step(kStep);  // one image to publish, drawn once: only publishing is measured
  ros::Subscriber sub;
  if (subscribed)
    sub = s.nh.subscribe("bench/camera/range_image", 1, +[](const sensor_msgs::Image&) {});
  int time = 0;
  for (auto _ : state) camera.publishValues(time += kStep);
  state.SetBytesProcessed(subscribed ? state.iterations() * 640 * 480 * 4 : 0);
}

// A hand-written node publishing the same image: one message kept across steps, its pixels
// copied in every step.
void bareImage(benchmark::State& state, bool subscribed) {
  Setup s(kRangeWorld);
  tamrix::RangeFinder* device = s.robot->getRangeFinder("camera");
  device->enable(kStep);
  s.robot->step(kStep);
  ros::Publisher pub = s.nh.advertise<sensor_msgs::Image>("bare/camera/range_image", 1);
  ros::Subscriber sub;
  if (subscribed)
    sub = s.nh.subscribe("bare/camera/range_image", 1, +[](const sensor_msgs::Image&) {});
  sensor_msgs::Image message;
  message.header.frame_id = "bare/camera";
  message.encoding = sensor_msgs::image_encodings::TYPE_32FC1;
  for (auto _ : state) {
    if (pub.getNumSubscribers() == 0) continue;
    message.header.stamp = ros::Time::now();
    message.width = static_cast<uint32_t>(device->getWidth());
    message.height = static_cast<uint32_t>(device->getHeight());
    message.step = message.width * 4;
    message.data.resize(static_cast<size_t>(message.step) * message.height);
    std::memcpy(message.data.data(), device->getRangeImage(), message.data.size());
    pub.publish(message);
  }
  state.SetBytesProcessed(subscribed ? state.iterations() * 640 * 480 * 4 : 0);
}

// One simulation step of the range-image world, with the camera drawing every step or off.
void renderStep(benchmark::State& state, bool cameraOn) {
  Setup s(kRangeWorld);
  if (cameraOn) s.robot->getRangeFinder("camera")->enable(kStep);
  for (auto _ : state) s.robot->step(kStep);
}

void Bridge_NoSubscriber(benchmark::State& state) { bridgeStep(state, false); }
void BareRoscpp_NoSubscriber(benchmark::State& state) { bareStep(state, false); }
void Bridge_Subscribed(benchmark::State& state) { bridgeStep(state, true); }
void BareRoscpp_Subscribed(benchmark::State& state) { bareStep(state, true); }

void Bridge_RangeImage_NoSubscriber(benchmark::State& state) { bridgeImage(state, false); }
void BareRoscpp_RangeImage_NoSubscriber(benchmark::State& state) { bareImage(state, false); }
void Bridge_RangeImage_Subscribed(benchmark::State& state) { bridgeImage(state, true); }
void BareRoscpp_RangeImage_Subscribed(benchmark::State& state) { bareImage(state, true); }
void Render_RangeImage_StepWithCamera(benchmark::State& state) { renderStep(state, true); }
void Render_RangeImage_StepCameraOff(benchmark::State& state) { renderStep(state, false); }

BENCHMARK(Bridge_NoSubscriber);
BENCHMARK(BareRoscpp_NoSubscriber);
BENCHMARK(Bridge_Subscribed);
BENCHMARK(BareRoscpp_Subscribed);
BENCHMARK(Bridge_RangeImage_NoSubscriber);
BENCHMARK(BareRoscpp_RangeImage_NoSubscriber);
BENCHMARK(Bridge_RangeImage_Subscribed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BareRoscpp_RangeImage_Subscribed)->Unit(benchmark::kMicrosecond);
BENCHMARK(Render_RangeImage_StepWithCamera)->Unit(benchmark::kMicrosecond);
BENCHMARK(Render_RangeImage_StepCameraOff)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  testsupport::RosMaster master;
  ::unsetenv("TAMRIX_ROBOT");
  ros::init(argc, argv, "bridge_benchmark", ros::init_options::NoSigintHandler);
  {
    ros::NodeHandle keepAlive;
    benchmark::RunSpecifiedBenchmarks();
  }
  ros::shutdown();
  return 0;
}
