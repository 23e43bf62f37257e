// The enable protocol and the publishing step of the sensor base, through a counting double.
#include <malloc.h>

#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <std_msgs/Int32.h>

#include "RosSensor.hpp"
#include "TestSupport.hpp"

namespace {

using bridgetest::ErrorLog;
using bridgetest::NodeFixture;

// Records every hook the base calls; its topic is <prefix>/<name>/value.
class CountingSensor : public RosSensor {
 public:
  CountingSensor(tamrix::Device* device, Ros* ros, bool enableDefaultServices = true)
      : RosSensor(device ? device->getName() : "nothing", device, ros, enableDefaultServices) {}

  int created = 0;
  int published = 0;
  int auxiliary = 0;
  int disables = 0;
  int samplingPeriod = 0;
  std::vector<int> enables;
  std::vector<ros::Publisher> publishers;

  int validPublishers() const {
    int n = 0;
    for (const ros::Publisher& p : publishers) n += p ? 1 : 0;
    return n;
  }

 protected:
  ros::Publisher createPublisher() override {
    ++created;
    publishers.push_back(node()->nodeHandle()->advertise<std_msgs::Int32>(
        node()->nodePrefix() + "/" + fixedDeviceName() + "/value", 1));
    return publishers.back();
  }
  void publishValue(ros::Publisher) override { ++published; }
  void publishAuxiliaryValue() override { ++auxiliary; }
  void rosEnable(int period) override { enables.push_back(period); }
  void rosDisable() override { ++disables; }
  int rosSamplingPeriod() override { return samplingPeriod; }
};

int enable(RosSensor& sensor, int period) {
  tamrix_ros::set_int::Request req;
  tamrix_ros::set_int::Response res;
  req.value = period;
  res.success = 7;  // neither answer, so that a forgotten assignment shows
  EXPECT_TRUE(sensor.sensorEnableCallback(req, res)) << "period " << period;
  return res.success;
}

using SensorBaseTest = NodeFixture;

// One sensor through a whole life, step 32; each row sees the state the rows above left.
TEST_F(SensorBaseTest, EnableProtocol) {
  struct Row {
    int period;
    int success;
    int created;               // publishers made so far
    int valid;                 // of them, still advertised
    std::vector<int> enables;  // rosEnable calls so far
    int disables;              // rosDisable calls so far
    std::vector<std::string> errors;
  };
  const std::vector<Row> rows = {
      {0, 1, 0, 0, {}, 1, {}},  // never enabled: still disables the device
      {64, 1, 1, 1, {64}, 1, {}},
      {32, 1, 2, 2, {64, 32}, 1, {}},
      {128, 1, 3, 3, {64, 32}, 1, {}},  // larger: a topic, no new enable
      {64, 1, 3, 3, {64, 32}, 1, {}},   // known period: nothing changes
      {48, 0, 3, 3, {64, 32}, 1, {"Wrong sampling period: 48 for device: ps0."}},
      {-33, 0, 3, 3, {64, 32}, 1, {"Wrong sampling period: -33 for device: ps0."}},
      // Negative multiples are refused: one would stay the smallest period for good.
      {-32, 0, 3, 3, {64, 32}, 1, {"Wrong sampling period: -32 for device: ps0."}},
      {INT_MIN, 0, 3, 3, {64, 32}, 1, {"Wrong sampling period: -2147483648 for device: ps0."}},
      {0, 1, 3, 0, {64, 32}, 2, {}},
      {96, 1, 4, 1, {64, 32, 96}, 2, {}},  // after a disable the next period enables again
      {32, 1, 5, 2, {64, 32, 96, 32}, 2, {}},
      {INT_MAX / 32 * 32, 1, 6, 3, {64, 32, 96, 32}, 2, {}},
  };
  CountingSensor sensor(distanceSensor("ps0"), &node);
  ErrorLog log;
  for (const Row& row : rows) {
    SCOPED_TRACE("period " + std::to_string(row.period));
    EXPECT_EQ(enable(sensor, row.period), row.success);
    EXPECT_EQ(sensor.created, row.created);
    EXPECT_EQ(sensor.validPublishers(), row.valid);
    EXPECT_EQ(sensor.enables, row.enables);
    EXPECT_EQ(sensor.disables, row.disables);
    EXPECT_EQ(log.take(), row.errors);
  }
  // The list after the last rows holds 96, 32 and the largest: at 96 two are due, at 32 one.
  sensor.publishValues(96);
  EXPECT_EQ(sensor.auxiliary, 2);
  sensor.publishValues(32);
  EXPECT_EQ(sensor.auxiliary, 3);
  sensor.publishValues(48);
  EXPECT_EQ(sensor.auxiliary, 3);
}

TEST_F(SensorBaseTest, KeepsABoundedNumberOfPeriods) {
  CountingSensor sensor(distanceSensor("ps0"), &node);
  ErrorLog log;
  const int limit = static_cast<int>(RosSensor::kMaxPeriods);
  for (int k = 1; k <= limit; ++k) ASSERT_EQ(enable(sensor, 32 * k), 1) << k;
  EXPECT_EQ(enable(sensor, 32 * (limit + 1)), 0);
  EXPECT_EQ(enable(sensor, 32 * 5), 1) << "a period it keeps is still welcome";
  EXPECT_EQ(sensor.created, limit);
  const std::vector<std::string> errors = log.take();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Too many sampling periods for device: ps0: " +
                           std::to_string(32 * (limit + 1)) + " refused"),
            std::string::npos)
      << errors[0];
  // Disabling frees the room again.
  EXPECT_EQ(enable(sensor, 0), 1);
  EXPECT_EQ(sensor.validPublishers(), 0);
  EXPECT_EQ(enable(sensor, 32 * (limit + 1)), 1);
  EXPECT_EQ(sensor.enables.back(), 32 * (limit + 1));
}

// roscpp keeps a record of every publisher a node handle made until the handle goes: made on
// the node's own handle, every enable/disable cycle would leave one behind for good.
TEST_F(SensorBaseTest, EnableDisableCyclesDoNotGrowTheProcess) {
  CountingSensor sensor(distanceSensor("ps0"), &node);
  auto cycles = [&](int n) {
    for (int i = 0; i < n; ++i) {
      enable(sensor, 32);
      enable(sensor, 64);
      enable(sensor, 0);
    }
    sensor.publishers.clear();
  };
  cycles(200);  // roscpp's own caches settle
  const std::size_t before = mallinfo2().uordblks;
  cycles(1000);
  const long grown = static_cast<long>(mallinfo2().uordblks) - static_cast<long>(before);
  // Two publishers a cycle at about 280 bytes each would be over 500 kB.
  EXPECT_LT(grown, 100 * 1024) << "heap grew by " << grown << " bytes over 1000 cycles";
}

TEST_F(SensorBaseTest, DisableDropsEverySchedule) {
  CountingSensor sensor(distanceSensor("ps0"), &node);
  enable(sensor, 32);
  enable(sensor, 64);
  enable(sensor, 0);
  for (int time = 32; time <= 256; time += 32) sensor.publishValues(time);
  EXPECT_EQ(sensor.published + sensor.auxiliary, 0);
}

TEST_F(SensorBaseTest, PublishesDueEntriesAndOnlyToSubscribers) {
  struct Row {
    bool subscribed;
    int time;
    int published;
    int auxiliary;
  };
  const std::vector<Row> rows = {
      {true, 64, 2, 2}, {true, 96, 1, 1}, {true, 48, 0, 0}, {true, 0, 2, 2},
      {false, 64, 0, 2}, {false, 96, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("time " + std::to_string(row.time) + (row.subscribed ? " subscribed" : ""));
    CountingSensor sensor(distanceSensor("ps0"), &node);
    ros::Subscriber sub;
    if (row.subscribed) sub = nh.subscribe("bot/ps0/value", 1, +[](const std_msgs::Int32&) {});
    enable(sensor, 32);
    enable(sensor, 64);
    ASSERT_EQ(sensor.publishers.at(0).getNumSubscribers() > 0, row.subscribed);
    sensor.publishValues(row.time);
    EXPECT_EQ(sensor.published, row.published);
    EXPECT_EQ(sensor.auxiliary, row.auxiliary);
  }
}

TEST_F(SensorBaseTest, ServicesAnswerOverRos) {
  CountingSensor sensor(distanceSensor("ps0"), &node);
  sensor.samplingPeriod = 4242;  // not any period of the list
  tamrix_ros::set_int enableCall;
  enableCall.request.value = 64;
  ASSERT_TRUE(ros::service::call("/bot/ps0/enable", enableCall));
  EXPECT_EQ(enableCall.response.success, 1);
  EXPECT_EQ(sensor.enables, std::vector<int>{64});

  enableCall.request.value = 50;
  ASSERT_TRUE(ros::service::call("/bot/ps0/enable", enableCall));  // the call itself succeeds
  EXPECT_EQ(enableCall.response.success, 0);

  tamrix_ros::get_int period;
  ASSERT_TRUE(ros::service::call("/bot/ps0/get_sampling_period", period));
  EXPECT_EQ(period.response.value, 4242);
}

TEST_F(SensorBaseTest, DestructorTakesItsNamesOffRos) {
  ros::Publisher publisher;
  {
    CountingSensor sensor(distanceSensor("ps0"), &node);
    sensor.init();
    enable(sensor, 64);
    publisher = sensor.publishers.at(0);
    for (const char* leaf : {"enable", "get_sampling_period", "get_model", "get_name",
                             "get_node_type"}) {
      EXPECT_TRUE(ros::service::exists(std::string("/bot/ps0/") + leaf, false)) << leaf;
    }
  }
  EXPECT_FALSE(publisher) << "the topic outlived its sensor";
  for (const char* leaf : {"enable", "get_sampling_period", "get_model", "get_name",
                           "get_node_type"}) {
    EXPECT_FALSE(ros::service::exists(std::string("/bot/ps0/") + leaf, false)) << leaf;
  }
}

// No device, or the flag false: init() offers no generic services.
TEST_F(SensorBaseTest, GenericServicesNeedDeviceAndFlag) {
  CountingSensor withoutDevice(nullptr, &node);
  CountingSensor withoutFlag(distanceSensor("ps1"), &node, false);
  withoutDevice.init();
  withoutFlag.init();
  EXPECT_EQ(withoutDevice.deviceName(), "");
  EXPECT_TRUE(ros::service::exists("/bot/nothing/enable", false));
  EXPECT_TRUE(ros::service::exists("/bot/ps1/enable", false));
  for (const char* name : {"/bot/nothing/get_model", "/bot/get_model",
                           "/bot/ps1/get_model", "/bot/ps1/get_name", "/bot/ps1/get_node_type"}) {
    EXPECT_FALSE(ros::service::exists(name, false)) << name;
  }
  // A wrapper without a device logs the refusal with an empty name.
  ErrorLog log;
  EXPECT_EQ(enable(withoutDevice, 33), 0);
  EXPECT_EQ(log.take(), std::vector<std::string>{"Wrong sampling period: 33 for device: ."});
}

}  // namespace
