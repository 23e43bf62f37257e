// Base of every sensor wrapper: the enable protocol (one topic publisher per requested
// sampling period, device enabled at the smallest) and the per-step publishing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/array.hpp>
#include <ros/ros.h>
#include <tamrix_ros/get_int.h>
#include <tamrix_ros/set_int.h>

#include "LogThrottle.hpp"
#include "RosDevice.hpp"

class RosSensor : public RosDevice {
 public:
  // One topic publisher of the sensor and the period (ms, never 0) it publishes at.
  struct publisherDetails {
    ros::Publisher publisher;
    int period;
  };

  // Advertises <prefix>/<fixedNameString(name)>/enable and /get_sampling_period. `name` is
  // the device's name for most wrappers, a fixed word for those without a device.
  RosSensor(std::string name, tamrix::Device* device, Ros* ros, bool enableDefaultServices);
  // Shuts down every topic, then both services. Does not disable the device: the concrete
  // wrapper's destructor does.
  ~RosSensor() override;

  // The most distinct periods a sensor keeps. Every one costs a publisher and a test per step,
  // and real clients use a handful; without a bound one client could grow the list (and the
  // step time) without end. A period beyond it is refused; enable 0 clears the list.
  static constexpr std::size_t kMaxPeriods = 32;

  // The enable protocol. value 0: drop every topic and disable the device; a positive multiple
  // of the node's step size: add a topic for a new period (at most kMaxPeriods), enable the
  // device if the period is the smallest; anything else: error log line, success 0. Returns
  // true.
  bool sensorEnableCallback(tamrix_ros::set_int::Request& req, tamrix_ros::set_int::Response& res);
  // Answers rosSamplingPeriod(); returns true.
  bool samplingPeriodCallback(tamrix_ros::get_int::Request& req,
                              tamrix_ros::get_int::Response& res);

  // The segment of the sensor's enable service (<prefix>/<segment>/enable).
  const std::string& enableSegment() const { return enableSegment_; }

  // Called by the node once per step with the simulated time, ms. For every period that
  // divides `time`: publishValue() if the topic has a subscriber, then publishAuxiliaryValue().
  void publishValues(int time);

 protected:
  // Advertises the wrapper's topic and returns the handle.
  virtual ros::Publisher createPublisher() = 0;
  // Reads the device and publishes one message on `publisher`.
  virtual void publishValue(ros::Publisher publisher) = 0;
  // Anything published besides the main topic in the same steps; nothing by default.
  virtual void publishAuxiliaryValue() {}
  virtual void rosEnable(int period) = 0;
  virtual void rosDisable() = 0;
  virtual int rosSamplingPeriod() = 0;
  // A 3 x 3 covariance of three readings with independent noise of standard deviation `sigma`;
  // left as it is (the message's convention for unknown) when the readings are exact.
  static void setNoiseCovariance(boost::array<double, 9>& covariance, double sigma) {
    if (!(sigma > 0.0)) return;
    covariance = {sigma * sigma, 0.0, 0.0, 0.0, sigma * sigma, 0.0, 0.0, 0.0, sigma * sigma};
  }

 private:
  std::string enableSegment_;
  std::vector<publisherDetails> publisherList;
  // The handle the list's publishers are advertised on: a copy of the node's, dropped with the
  // list. roscpp keeps a record of every publisher a handle ever made until the handle dies,
  // so advertising on the node's own handle would grow it with every enable/disable cycle.
  std::unique_ptr<ros::NodeHandle> topicHandle;
  ros::ServiceServer enableServer;
  ros::ServiceServer samplingPeriodServer;
  LogThrottle capRefusals;

  void dropPublishers();
};
