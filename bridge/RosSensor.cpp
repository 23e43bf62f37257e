/*
 * Keeps one publisher per requested sampling period and turns enable requests into publishers and
 * device calls. A request that passes the checks adds an entry, whose topic comes from the
 * concrete wrapper's createPublisher(). Each step publishValues() walks that list and hands the
 * due entries to the wrapper's hooks. The publishers and the handle they are advertised on live
 * and die together: enable 0 and the destructor drop both.
 */
#include "RosSensor.hpp"

#include "Ros.hpp"

RosSensor::RosSensor(std::string name, tamrix::Device* device, Ros* ros,
                     bool enableDefaultServices)
    : RosDevice(device, ros, enableDefaultServices), enableSegment_(Ros::fixedNameString(name)) {
  const std::string base = ros->nodePrefix() + "/" + enableSegment_;
  enableServer =
      ros->nodeHandle()->advertiseService(base + "/enable", &RosSensor::sensorEnableCallback, this);
  samplingPeriodServer = ros->nodeHandle()->advertiseService(
      base + "/get_sampling_period", &RosSensor::samplingPeriodCallback, this);
}

RosSensor::~RosSensor() {
  dropPublishers();
  enableServer.shutdown();
  samplingPeriodServer.shutdown();
}

bool RosSensor::sensorEnableCallback(tamrix_ros::set_int::Request& req,
                                     tamrix_ros::set_int::Response& res) {
  const int period = req.value;
  if (period == 0) {
    res.success = true;
    dropPublishers();
    rosDisable();
    return true;
  }
  // A negative period would become the device's smallest for good: refused like any other.
  if (period < 0 || period % node()->stepSize() != 0) {
    ROS_ERROR("Wrong sampling period: %d for device: %s.", period, deviceName().c_str());
    res.success = false;
    return true;
  }
  // Ends as the least of the new and listed periods; the device is enabled again only if that is
  // still `period`. With 64 listed, a request for 32 enables it at 32; a later 128 just adds a
  // topic.
  int smallest = period;
  for (const publisherDetails& details : publisherList) {
    // Tested before the cap, so a full list still accepts a period it already has.
    if (details.period == period) {
      res.success = true;
      return true;
    }
    if (details.period < smallest) smallest = details.period;
  }
  if (publisherList.size() >= kMaxPeriods) {
    std::size_t quiet = 0;
    if (capRefusals.shouldLog(quiet))
      ROS_ERROR("Too many sampling periods for device: %s: %d refused, it already publishes at "
                "%zu (the most a sensor keeps); enable 0 drops them all.%s",
                deviceName().c_str(), period, publisherList.size(),
                LogThrottle::since(quiet).c_str());
    res.success = false;
    return true;
  }
  if (!topicHandle) topicHandle = std::make_unique<ros::NodeHandle>(*node()->nodeHandle());
  publisherList.push_back(publisherDetails{ros::Publisher(), period});
  {
    const Ros::HandleOverride useTopicHandle(node(), topicHandle.get());
    publisherList.back().publisher = createPublisher();
  }
  if (period == smallest) rosEnable(period);
  res.success = true;
  return true;
}

bool RosSensor::samplingPeriodCallback(tamrix_ros::get_int::Request&,
                                       tamrix_ros::get_int::Response& res) {
  res.value = rosSamplingPeriod();
  return true;
}

void RosSensor::dropPublishers() {
  for (publisherDetails& details : publisherList) details.publisher.shutdown();
  publisherList.clear();
  topicHandle.reset();
}

void RosSensor::publishValues(int time) {
  // By index, the length read again each time: a hook may change the list.
  for (std::size_t i = 0; i < publisherList.size(); ++i) {
    const publisherDetails& details = publisherList[i];
    // With periods 32 and 64, time 96 serves only the first; time 128 serves both, and the
    // auxiliary hook runs twice.
    if (time % details.period != 0) continue;
    // publishValue() takes its publisher by value, and `details` is not read after it, so a hook
    // that changes the list leaves no dangling use here.
    if (details.publisher.getNumSubscribers() > 0) publishValue(details.publisher);
    publishAuxiliaryValue();
  }
}
