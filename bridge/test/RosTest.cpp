// The node's pure parts: name fixing, default names, the command line and the time that the
// sensors' schedules see.
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <ros/names.h>

#include "Ros.hpp"

namespace {

// roscpp insists on a string for the reason; it is dropped here because the callers print the name
// that failed.
bool validRosName(const std::string& name) {
  std::string error;
  return ros::names::validate(name, error);
}

// Letters, digits, underscores and slashes stay, and each other byte becomes one underscore. So
// "~x:=y" turns into "_x__y", and the two UTF-8 bytes of an accented letter become two
// underscores. Different device names can therefore end up the same.
TEST(RosNames, FixedNameStringKeepsSlashesAndIsIdempotent) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ps0", "ps0"},
      {"front left-ir", "front_left_ir"},
      {"ir.0", "ir_0"},
      {"ps(1)", "ps_1_"},
      {"arm/gripper sensor", "arm/gripper_sensor"},
      {"~x:=y", "_x__y"},
      {"0lead", "0lead"},
      {"\xc3\xa9", "__"},
      {"", ""},
  };
  for (const auto& c : cases) {
    const std::string fixed = Ros::fixedNameString(c.first);
    EXPECT_EQ(fixed, c.second) << c.first;
    EXPECT_EQ(Ros::fixedNameString(fixed), fixed) << c.first;
    // The fixed name is checked inside a longer one because ROS restricts only the first character
    // of a name: "0lead" is not valid alone but is after "bot/".
    EXPECT_TRUE(validRosName("bot/" + fixed + "/enable")) << c.first;
  }
}

// Here slashes are replaced as well, since the result is a node name. If the first character is
// then not a letter, "robot_" goes in front: "/abs" becomes "_abs" and then "robot__abs". An empty
// name gives plain "robot".
TEST(RosNames, DefaultNameIsAlwaysAValidNodeNameAndPrefix) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"rover", "rover"},     {"e-puck 2", "e_puck_2"}, {"3pi", "robot_3pi"},
      {"_x", "robot__x"},     {"", "robot"},            {"team/rover", "team_rover"},
      {"/abs", "robot__abs"},
  };
  for (const auto& c : cases) {
    const std::string name = Ros::defaultName(c.first);
    EXPECT_EQ(name, c.second) << c.first;
    EXPECT_TRUE(validRosName(name + "/ps0/enable")) << c.first;
  }
}

// The vector is taken by value so that a program name can be put at the front, where argv[0] would
// be.
Ros::Options parse(std::vector<const char*> args) {
  args.insert(args.begin(), "device_bridge");
  return Ros::parseArguments(static_cast<int>(args.size()), args.data());
}

TEST(RosCommandLine, OptionsAndRosArguments) {
  const Ros::Options none = parse({});
  EXPECT_EQ(none.error, "");
  EXPECT_FALSE(none.fast);
  EXPECT_FALSE(none.paused);
  EXPECT_FALSE(none.help);
  EXPECT_EQ(none.name, "");

  // ROS remappings are mixed in between the options on purpose: they are recognised by their ":=",
  // taken out wherever they stand and kept in order.
  const Ros::Options all =
      parse({"__ns:=/lab", "--fast", "--name", "front", "ps0/value:=range", "__name:=b",
             "--paused"});
  EXPECT_EQ(all.error, "");
  EXPECT_TRUE(all.fast);
  EXPECT_TRUE(all.paused);
  EXPECT_EQ(all.name, "front");
  EXPECT_EQ(all.rosArgs, (std::vector<std::string>{"__ns:=/lab", "ps0/value:=range", "__name:=b"}));

  // The node's own private parameters are kept apart; any other _key:= goes to ROS.
  const Ros::Options params =
      parse({"_world:=w.yaml", "_fast:=true", "_rate:=2", "__name:=n", "_duration:=9",
             "_paused:=1"});
  // The leading underscore is dropped, the order is kept and the values stay text: "_paused:=1" is
  // stored as "paused" with "1".
  EXPECT_EQ(params.privateArgs,
            (std::vector<std::pair<std::string, std::string>>{
                {"world", "w.yaml"}, {"fast", "true"}, {"duration", "9"}, {"paused", "1"}}));
  EXPECT_EQ(params.rosArgs, (std::vector<std::string>{"_rate:=2", "__name:=n"}));

  EXPECT_EQ(parse({"--name=r2"}).name, "r2");
  // An optional, so that no --view at all can be told from a view on port "0".
  EXPECT_FALSE(none.view.has_value());
  for (const char* view : {"0", "8080", "127.0.0.1:0", "0.0.0.0:65535", "localhost:8080"}) {
    EXPECT_EQ(parse({"--view", view}).view, std::optional<std::string>(view)) << view;
    // The temporary string lives until the end of the full expression, so its c_str() is still
    // valid while parse reads it.
    EXPECT_EQ(parse({(std::string("--view=") + view).c_str()}).view,
              std::optional<std::string>(view)) << view;
  }
  EXPECT_TRUE(parse({"-h"}).help);
  EXPECT_TRUE(parse({"--help"}).help);
}

TEST(RosCommandLine, BadArgumentsAreNamedInTheError) {
  // A name given by the user is refused, not repaired: "3pi" is an error here, although
  // defaultName turns the same text into "robot_3pi". After --view, "-1" is taken as the option's
  // value and reported as a bad view, not as an unknown option.
  const std::vector<std::pair<std::vector<const char*>, std::string>> cases = {
      {{"--fats"}, "unknown option '--fats'"},
      {{"-x"}, "unknown option '-x'"},
      {{"fast"}, "unexpected argument 'fast'"},
      {{"--name"}, "option --name needs a value"},
      {{"--name", "3pi"}, "invalid --name '3pi'"},
      {{"--name", "a/b"}, "invalid --name 'a/b'"},
      {{"--name="}, "invalid --name ''"},
      {{"--name", "x.y"}, "invalid --name 'x.y'"},
      {{"--view"}, "option --view needs a value"},
      {{"--view", "65536"}, "invalid --view '65536': expected [HOST:]PORT with PORT 0 to 65535"},
      {{"--view", "-1"}, "invalid --view '-1'"},
      {{"--view", "http"}, "invalid --view 'http'"},
      {{"--view="}, "invalid --view ''"},
      {{"--view", ":80"}, "invalid --view ':80': expected [HOST:]PORT with a host"},
      {{"--view", "host:"}, "invalid --view 'host:'"},
      {{"--view", "a b:80"}, "invalid --view 'a b:80'"},
      // The view resolves no names: refused here, not once ROS has started.
      {{"--view", "foo.example:8080"}, "invalid --view 'foo.example:8080': expected [HOST:]PORT "
                                       "with a host that is an IP address"},
      {{"--view", "[fe80::1:80"}, "invalid --view '[fe80::1:80'"},
  };
  for (const auto& c : cases) {
    const std::string error = parse(c.first).error;
    // The expected text is only searched for, so an error may say more than the table does.
    EXPECT_NE(error.find(c.second), std::string::npos) << "error: " << error;
  }
}

// The time handed to publishValues is an int of ms: exact up to the last step that fits, then
// wrapped so that the periods users ask for keep their spacing across the wrap.
TEST(RosTime, ScheduleHoldsUpToAndAcrossTheIntRange) {
  for (int step : {1, 8, 32, 1000}) {
    SCOPED_TRACE("step " + std::to_string(step));
    // The division runs first, in int, and rounds down to a whole number of steps. For a step of
    // 32 this gives 67108863 * 32 = 2147483616, the last step time that fits an int.
    const long long last = INT_MAX / step * static_cast<long long>(step);
    EXPECT_EQ(Ros::publishTime(step, step), step);
    EXPECT_EQ(Ros::publishTime(last, step), last);
    for (int k : {1, 2, 3, 5, 7, 12, 16}) {
      const long long period = static_cast<long long>(k) * step;
      if (period > INT_MAX) continue;
      // Steps on which this period is due, from well before the wrap to well after it.
      long long previous = -1;
      // Both last and the period are multiples of the step, so t stays on step times and meets
      // last exactly. The range covers 64 periods on either side.
      for (long long t = last - 64 * period; t <= last + 64 * period; t += step) {
        const int time = Ros::publishTime(t, step);
        ASSERT_GE(time, 0) << t;
        if (time % period != 0) continue;
        if (previous >= 0) {
          // The distance is measured on the unwrapped time t, while being due is decided on the
          // wrapped one. If the wrap takes off a fixed amount, all seven periods keep their
          // spacing only when it is a multiple of 1680 steps, their least common multiple.
          ASSERT_EQ(t - previous, period) << "period " << period << " at " << t;
        }
        previous = t;
      }
    }
  }
}

}  // namespace
