// The roscpp side of scripts/benchmark.py, one program with three roles:
//   bench_peer bare [--fast]        a hand-written node doing the bridge's ROS work for the same
//                                   robot: per distance sensor the same nine services and, once
//                                   enabled, sensor_msgs/Range on <robot>/<name>/value; steps
//                                   paced (serving ROS while it waits) or as fast as it goes
//   bench_peer call SERVICE N       N get_float calls over one persistent connection; prints
//                                   the median and the 99th percentile in microseconds
//   bench_peer listen TOPIC...      subscribes to the topics until stopped; prints the count
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <ros/callback_queue.h>
#include <ros/ros.h>
#include <sensor_msgs/Range.h>
#include <tamrix/DistanceSensor.hpp>
#include <tamrix/Robot.hpp>
#include <tamrix_ros/get_float.h>
#include <tamrix_ros/get_int.h>
#include <tamrix_ros/get_string.h>
#include <tamrix_ros/set_int.h>

namespace {

using Clock = std::chrono::steady_clock;

// What the callbacks and the step loop share about one distance sensor. The callbacks hold its raw
// address, so bare() keeps each one in a unique_ptr: the vector may grow without moving it.
// `period` 0 means off.
struct Sensor {
  tamrix::DistanceSensor* device = nullptr;
  std::string topic;
  std::string frame;
  int period = 0;
  ros::Publisher publisher;
  sensor_msgs::Range message;
  std::vector<ros::ServiceServer> services;
};

// Advertises the services, then steps until the simulation ends or ROS shuts down. Callbacks run
// on this thread, only inside spinOnce() and callAvailable(), so the Sensor fields need no lock.
// `robot` is declared first and therefore destroyed last, after the services that use its devices.
int bare(bool fast) {
  tamrix::Robot robot;
  const int step = static_cast<int>(robot.getBasicTimeStep());
  const std::string prefix = robot.getName();
  ros::NodeHandle nh;
  std::vector<std::unique_ptr<Sensor>> sensors;
  for (int i = 0; i < robot.getNumberOfDevices(); ++i) {
    // Null for another kind of device, which is skipped and left out of the printed count.
    auto* device = dynamic_cast<tamrix::DistanceSensor*>(robot.getDeviceByIndex(i));
    if (!device) continue;
    auto s = std::make_unique<Sensor>();
    Sensor* raw = s.get();
    s->device = device;
    const std::string base = prefix + "/" + device->getName();
    s->topic = base + "/value";
    s->frame = base;
    using namespace tamrix_ros;
    // The request and response types are spelled out because roscpp cannot deduce them from a
    // lambda.
    s->services.push_back(nh.advertiseService<set_int::Request, set_int::Response>(
        base + "/enable", [raw, step, &nh](set_int::Request& req, set_int::Response& res) {
          // With a step of 32, 64 passes while 48 and -32 are refused. The callback still returns
          // true, so the client receives success false instead of a failed call.
          if (req.value < 0 || req.value % step != 0) {
            res.success = false;
            return true;
          }
          res.success = true;
          raw->period = req.value;
          if (req.value == 0) {
            raw->publisher.shutdown();
            raw->device->disable();
          } else {
            // A change of period keeps the publisher and its subscribers; after enable 0 the
            // handle is invalid, so the next enable advertises afresh.
            if (!raw->publisher) raw->publisher = nh.advertise<sensor_msgs::Range>(raw->topic, 1);
            raw->device->enable(req.value);
          }
          return true;
        }));
    s->services.push_back(nh.advertiseService<get_int::Request, get_int::Response>(
        base + "/get_sampling_period", [raw](get_int::Request&, get_int::Response& res) {
          res.value = raw->device->getSamplingPeriod();
          return true;
        }));
    // Captures by reference, which is fine as it is called only within this iteration. The inner
    // lambda outlives it and so copies `raw` and `get`.
    auto getFloat = [&](const char* leaf, double (tamrix::DistanceSensor::*get)() const) {
      raw->services.push_back(nh.advertiseService<get_float::Request, get_float::Response>(
          base + leaf, [raw, get](get_float::Request&, get_float::Response& res) {
            res.value = (raw->device->*get)();
            return true;
          }));
    };
    getFloat("/get_min_value", &tamrix::DistanceSensor::getMinValue);
    getFloat("/get_max_value", &tamrix::DistanceSensor::getMaxValue);
    getFloat("/get_aperture", &tamrix::DistanceSensor::getAperture);
    s->services.push_back(nh.advertiseService<get_int::Request, get_int::Response>(
        base + "/get_type", [raw](get_int::Request&, get_int::Response& res) {
          res.value = raw->device->getType();
          return true;
        }));
    s->services.push_back(nh.advertiseService<get_string::Request, get_string::Response>(
        base + "/get_model", [raw](get_string::Request&, get_string::Response& res) {
          res.value = raw->device->getModel();
          return true;
        }));
    s->services.push_back(nh.advertiseService<get_string::Request, get_string::Response>(
        base + "/get_name", [raw](get_string::Request&, get_string::Response& res) {
          res.value = raw->device->getName();
          return true;
        }));
    s->services.push_back(nh.advertiseService<get_int::Request, get_int::Response>(
        base + "/get_node_type", [raw](get_int::Request&, get_int::Response& res) {
          res.value = raw->device->getNodeType();
          return true;
        }));
    s->message.header.frame_id = s->frame;
    s->message.radiation_type = sensor_msgs::Range::INFRARED;
    sensors.push_back(std::move(s));
  }
  std::printf("bare node ready: %zu devices on ROS\n", sensors.size());
  // Stdout is buffered when piped; without the flush a waiting reader would not see the ready
  // line.
  std::fflush(stdout);

  ros::CallbackQueue* queue = ros::getGlobalCallbackQueue();
  auto deadline = Clock::now();
  long long time = 0;
  while (ros::ok()) {
    if (robot.step(step) == -1) break;
    time += step;
    // Served before publishing, so an enable that arrives here can already take effect in this
    // step.
    ros::spinOnce();
    for (auto& s : sensors) {
      // The order matters: testing for a period of 0 first keeps the modulo from dividing by zero.
      if (s->period <= 0 || time % s->period != 0 || s->publisher.getNumSubscribers() == 0)
        continue;
      s->message.header.stamp = ros::Time::now();
      s->message.field_of_view = static_cast<float>(s->device->getAperture());
      s->message.min_range = static_cast<float>(s->device->getMinValue());
      s->message.max_range = static_cast<float>(s->device->getMaxValue());
      s->message.range = static_cast<float>(s->device->getValue());
      s->publisher.publish(s->message);
    }
    if (fast) continue;
    // Advances from the previous deadline, not from now, so lost time is made up: at a step of 32
    // ms, one taking 40 ms leaves the next only 24 ms.
    deadline += std::chrono::milliseconds(step);
    for (auto now = Clock::now(); now < deadline && ros::ok(); now = Clock::now()) {
      // Waits at most 100 ms at a time so that ros::ok() is tested again: 250 ms goes as 100, 100
      // and 50. callAvailable() may return sooner, once it has served a callback, and the loop
      // then works out what is left.
      const std::chrono::duration<double> wait =
          std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(100));
      queue->callAvailable(ros::WallDuration(wait.count()));
    }
  }
  return 0;
}

// Times each call from request to answer on this side. One failed call ends the run with 1 and
// prints no figures, so a result always covers the full `count`.
int call(const std::string& service, int count) {
  ros::NodeHandle nh;
  if (!ros::service::waitForService(service, ros::Duration(20))) {
    std::fprintf(stderr, "bench_peer: no service %s\n", service.c_str());
    return 1;
  }
  // The `true` asks for a persistent connection; otherwise each call would also time a new
  // connection.
  ros::ServiceClient client = nh.serviceClient<tamrix_ros::get_float>(service, true);
  std::vector<double> micros;
  micros.reserve(count);
  tamrix_ros::get_float srv;
  for (int i = 0; i < count + 20; ++i) {
    const auto start = Clock::now();
    if (!client.call(srv)) {
      std::fprintf(stderr, "bench_peer: call %d of %s failed\n", i, service.c_str());
      return 1;
    }
    if (i >= 20)  // the first calls set up the connection
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  // Indexes into the sorted times: for 1000 calls, entries 500 and 990.
  std::printf("median_us %.2f p99_us %.2f\n", micros[micros.size() / 2],
              micros[micros.size() * 99 / 100]);
  return 0;
}

// One count covers all topics together. spin() runs the callbacks on this thread and returns at
// shutdown, so a plain long is enough and the total is printed after the last message. `subs` must
// live until then, as dropping a Subscriber ends its subscription.
int listen(const std::vector<std::string>& topics) {
  ros::NodeHandle nh;
  long count = 0;
  std::vector<ros::Subscriber> subs;
  for (const std::string& topic : topics)
    subs.push_back(nh.subscribe<sensor_msgs::Range>(
        topic, 1, [&count](const sensor_msgs::Range::ConstPtr&) { ++count; }));
  ros::spin();
  std::printf("received %ld\n", count);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The anonymous name lets several peers run at once, where a second node of the same name would
  // shut down the first. init also removes ROS remapping arguments from argv, so `args` must be
  // built after it.
  ros::init(argc, argv, "bench_peer", ros::init_options::AnonymousName);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "bare") return bare(args.size() > 1 && args[1] == "--fast");
  if (args.size() == 3 && args[0] == "call") return call(args[1], std::atoi(args[2].c_str()));
  if (args.size() >= 2 && args[0] == "listen")
    return listen(std::vector<std::string>(args.begin() + 1, args.end()));
  std::fprintf(stderr,
               "Usage: bench_peer bare [--fast] | call SERVICE N | listen TOPIC...\n"
               "The roscpp side of scripts/benchmark.py.\n");
  return 2;
}
