// The radar wrapper against pinned device readings, through real ROS calls and subscriptions.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tamrix/testing.hpp>

#include "RosRadar.hpp"
#include "TestSupport.hpp"

namespace {

using bridgetest::Inbox;
using bridgetest::NodeFixture;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The helpers go through ROS rather than the wrapper's methods, so a test passes only if the
// service or topic is really registered. The names follow from the node "bot" and the device
// "radar".
class RadarTest : public NodeFixture {
 protected:
  // ADD_FAILURE records the missing radar but does not end the test, so null still reaches the
  // caller. A test that must stop there needs its own ASSERT on the result.
  tamrix::Radar* device() {
    tamrix::Radar* radar = robot->getRadar("radar");
    if (!radar) ADD_FAILURE() << "fixture world has no radar";
    return radar;
  }
  // Two results are kept apart here: EXPECT_TRUE checks that the call got through, and the return
  // value is the wrapper's own answer, 1 for accepted.
  int enable(int period) {
    tamrix_ros::set_int srv;
    srv.request.value = period;
    EXPECT_TRUE(ros::service::call("/bot/radar/enable", srv));
    return srv.response.success;
  }
  // The master lists only topics that have a publisher, so an Inbox subscribed to a topic does not
  // make this true by itself.
  bool advertised(const std::string& topic) {
    ros::master::V_TopicInfo topics;
    ros::master::getTopics(topics);
    return std::any_of(topics.begin(), topics.end(),
                       [&](const ros::master::TopicInfo& t) { return t.name == topic; });
  }
};

// The records are flat, four doubles to a target, so 12 values pin a count of 3. Count and data
// are pinned together because the wrapper would otherwise see a count that does not fit the array.
void pinTargets(tamrix::Radar& radar, const std::vector<double>& records) {
  tamrix::testing::pin(radar, "number_of_targets", static_cast<double>(records.size() / 4));
  tamrix::testing::pinDoubles(radar, "targets", records);
}

// NaN never equals itself, so two NaNs are matched explicitly. Since == also takes -0.0 for 0.0,
// the sign of a zero needs a separate check.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

TEST_F(RadarTest, PublishesTheCountThenEachTargetUnchanged) {
  tamrix::Radar* radar = device();
  ASSERT_NE(radar, nullptr);
  RosRadar wrapper(radar, &node);
  Inbox<tamrix_ros::Int8Stamped> counts(nh, "/bot/radar/number_of_targets");
  Inbox<tamrix_ros::RadarTarget> targets(nh, "/bot/radar/targets");
  ASSERT_EQ(enable(32), 1);

  // Nothing in view: a count of 0 and no target.
  pinTargets(*radar, {});
  wrapper.publishValues(32);
  ASSERT_EQ(counts.waitFor(1).size(), 1u);
  // The inbox keeps what it has received: this second call returns the same first message, and the
  // next count is found at index 1 after waitFor(2).
  EXPECT_EQ(counts.waitFor(1)[0].data, 0);

  // Three targets, in the device's order, values that a float could not carry.
  const std::vector<double> records = {0.1,  -60.3, -0.7, 0.3,   //
                                       1e-300, kInf, kNaN, -0.0,  //
                                       2.5,  -1e6,  1.25, -0.45};
  pinTargets(*radar, records);
  const ros::Time before = ros::Time::now();
  // 64 is the next multiple of the enabled period of 32, so the schedule is due again.
  wrapper.publishValues(64);
  const auto c = counts.waitFor(2);
  const auto t = targets.waitFor(3);
  ASSERT_EQ(c.size(), 2u);
  ASSERT_EQ(t.size(), 3u) << "the empty publication sent no target";
  EXPECT_EQ(c[1].data, 3);
  EXPECT_EQ(c[1].header.frame_id, "bot/radar");
  EXPECT_EQ(c[1].header.seq, 0u);
  EXPECT_GE(c[1].header.stamp, before);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Record i starts at 4 * i and holds distance, received power, speed and azimuth in that
    // order. Target 1 thus reads indexes 4 to 7: 1e-300, infinity, NaN and -0.0.
    EXPECT_TRUE(same(t[i].distance, records[4 * i]));
    EXPECT_TRUE(same(t[i].receivedPower, records[4 * i + 1]));
    EXPECT_TRUE(same(t[i].speed, records[4 * i + 2]));
    EXPECT_TRUE(same(t[i].azimuth, records[4 * i + 3]));
    // Only this line tells the -0.0 azimuth of target 1 from a plain 0.0.
    EXPECT_EQ(std::signbit(t[i].azimuth), std::signbit(records[4 * i + 3]));
    EXPECT_EQ(t[i].header.frame_id, "bot/radar");
    EXPECT_EQ(t[i].header.seq, 0u);
    EXPECT_EQ(t[i].header.stamp, t[0].header.stamp) << "one header for all targets";
    EXPECT_GE(t[i].header.stamp, c[1].header.stamp) << "the count is stamped first";
  }
}

TEST_F(RadarTest, CountOf200TravelsAsItsLowEightBitsAheadOf200Targets) {
  tamrix::Radar* radar = device();
  RosRadar wrapper(radar, &node);
  Inbox<tamrix_ros::Int8Stamped> counts(nh, "/bot/radar/number_of_targets");
  // The burst of 200 must not overflow the receiving end.
  Inbox<tamrix_ros::RadarTarget> targets(nh, "/bot/radar/targets", 1000);
  ASSERT_EQ(enable(32), 1);
  std::vector<double> records;
  // The index doubles as the distance, so finding 199.0 at position 199 shows that the last target
  // arrived and in its place.
  for (int i = 0; i < 200; ++i) records.insert(records.end(), {double(i), 0.0, 0.0, 0.0});
  pinTargets(*radar, records);
  wrapper.publishValues(32);
  ASSERT_EQ(counts.waitFor(1).size(), 1u);
  // An int8 ends at 127, so 200 arrives as 200 - 256 = -56. A subscriber cannot take this field as
  // the number of targets once it passes 127.
  EXPECT_EQ(counts.waitFor(1)[0].data, -56);
  const auto t = targets.waitFor(200);
  ASSERT_EQ(t.size(), 200u);
  EXPECT_EQ(t[199].distance, 199.0);
}

TEST_F(RadarTest, PropertyServicesAnswerTheDeviceValues) {
  tamrix::Radar* radar = device();
  RosRadar wrapper(radar, &node);
  // Each name serves twice, as the key to pin and as the end of the service name: "max_range"
  // gives /bot/radar/get_max_range. The values all differ, so a service that answered with another
  // property would show, and 0.1 would not survive a trip through a float.
  const std::vector<std::pair<const char*, double>> cases = {
      {"max_range", 0.1}, {"min_range", -kInf}, {"vertical_fov", 1e-9}, {"horizontal_fov", 3.5}};
  for (const auto& c : cases) tamrix::testing::pin(*radar, c.first, c.second);
  // Neither init() nor an enable comes before these calls: the constructor alone must offer the
  // property services.
  for (const auto& c : cases) {
    tamrix_ros::get_float srv;
    ASSERT_TRUE(ros::service::call(std::string("/bot/radar/get_") + c.first, srv)) << c.first;
    EXPECT_EQ(srv.response.value, c.second) << c.first;
  }
}

// The count topic outlives a disable and goes with the wrapper; the device ends disabled.
TEST_F(RadarTest, CountTopicLivesAsLongAsTheWrapper) {
  tamrix::Radar* radar = device();
  {
    RosRadar wrapper(radar, &node);
    wrapper.init();
    // Constructing and initialising the wrapper is not enough for the count topic; it appears with
    // the first accepted period.
    EXPECT_FALSE(advertised("/bot/radar/number_of_targets"));
    ASSERT_EQ(enable(64), 1);
    EXPECT_EQ(radar->getSamplingPeriod(), 64);
    EXPECT_TRUE(advertised("/bot/radar/number_of_targets"));
    EXPECT_TRUE(advertised("/bot/radar/targets"));
    // Period 0 is the disable request and is answered with 1 like an accepted period.
    ASSERT_EQ(enable(0), 1);
    EXPECT_FALSE(advertised("/bot/radar/targets"));
    EXPECT_TRUE(advertised("/bot/radar/number_of_targets"));
    ASSERT_EQ(enable(32), 1);

    // Only the count subscribed: publishValue does not run, so nothing arrives.
    Inbox<tamrix_ros::Int8Stamped> counts(nh, "/bot/radar/number_of_targets");
    pinTargets(*radar, {1.0, 2.0, 3.0, 4.0});
    // The time is due, but the targets topic has no subscriber yet, and the count is sent from the
    // same hook as the targets.
    wrapper.publishValues(32);
    Inbox<tamrix_ros::RadarTarget> targets(nh, "/bot/radar/targets");
    wrapper.publishValues(64);
    ASSERT_EQ(targets.waitFor(1).size(), 1u);
    EXPECT_EQ(counts.waitFor(1).size(), 1u) << "a count for the second publication only";
  }
  EXPECT_FALSE(advertised("/bot/radar/number_of_targets"));
  EXPECT_FALSE(ros::service::exists("/bot/radar/get_max_range", false));
  // The device pointer is still usable after the wrapper's scope has ended, which lets the test
  // see what the destructor left behind.
  EXPECT_EQ(radar->getSamplingPeriod(), 0);
}

}  // namespace
