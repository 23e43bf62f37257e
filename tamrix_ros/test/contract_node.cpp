// Test peer for test_peers.py: a roscpp node that serves every tamrix_ros service type under
// /contract/<service> and publishes every message type on /contract/<Type> at 200 Hz, so that
// rospy, rostopic, rosservice and rosbag can be checked against real C++ endpoints.
// Set services answer success only for the request values the peer test sends, so a request that
// arrives with wrong bytes shows up as success 0. Runs until SIGINT.

#include <cstdio>
#include <string>

#include <ros/ros.h>

#include <tamrix_ros/BoolStamped.h>
#include <tamrix_ros/Float64Stamped.h>
#include <tamrix_ros/Int32Stamped.h>
#include <tamrix_ros/Int8Stamped.h>
#include <tamrix_ros/RadarTarget.h>
#include <tamrix_ros/get_bool.h>
#include <tamrix_ros/get_float.h>
#include <tamrix_ros/get_int.h>
#include <tamrix_ros/get_string.h>
#include <tamrix_ros/gps_decimal_degrees_to_degrees_minutes_seconds.h>
#include <tamrix_ros/mouse_get_state.h>
#include <tamrix_ros/pen_set_ink_color.h>
#include <tamrix_ros/range_finder_get_info.h>
#include <tamrix_ros/save_image.h>
#include <tamrix_ros/set_bool.h>
#include <tamrix_ros/set_float.h>
#include <tamrix_ros/set_int.h>

namespace {

// Offers one canned service per service type, then publishes one message of each type per pass of
// a loop paced at 200 Hz until ROS shuts down. The main thread does all the work: requests are
// answered only inside the loop's spinOnce call, between publishing rounds. Published messages
// share this frame id and a fresh time stamp, and their payload comes from the loop counter.
const char* const kFrame = "contract";

// Wraps the answer in a callback that always returns true, so a call succeeds at the ROS level and
// a wrong request shows only in the response fields. The caller must keep the returned handle: the
// service is withdrawn when its last copy goes.
template <class S, class F>
ros::ServiceServer serve(ros::NodeHandle& nh, const std::string& name, F answer) {
  return nh.advertiseService<typename S::Request, typename S::Response>(
      "/contract/" + name,
      [answer](typename S::Request& req, typename S::Response& res) {
        answer(req, res);
        return true;
      });
}

// Leaves header.seq as constructed.
template <class M>
void stamp(M& m) {
  m.header.stamp = ros::Time::now();
  m.header.frame_id = kFrame;
}

}  // namespace

int main(int argc, char** argv) {
  ros::init(argc, argv, "tamrix_ros_contract_node");
  ros::NodeHandle nh;
  using namespace tamrix_ros;

  // The array keeps all the handles alive until main returns. The set_bool entry compares with 2,
  // not 1, so a byte squashed to true or false on the way would be noticed.
  const ros::ServiceServer servers[] = {
      serve<get_int>(nh, "get_int", [](auto&, auto& res) { res.value = -123456; }),
      serve<set_int>(nh, "set_int", [](auto& req, auto& res) { res.success = req.value == -7; }),
      serve<get_float>(nh, "get_float", [](auto&, auto& res) { res.value = 2.5; }),
      serve<set_float>(nh, "set_float",
                       [](auto& req, auto& res) { res.success = req.value == 0.25; }),
      serve<get_bool>(nh, "get_bool", [](auto&, auto& res) { res.value = 1; }),
      serve<set_bool>(nh, "set_bool", [](auto& req, auto& res) { res.success = req.value == 2; }),
      serve<get_string>(nh, "get_string", [](auto& req, auto& res) {
        res.value = "query " + std::to_string(req.query);
      }),
      serve<gps_decimal_degrees_to_degrees_minutes_seconds>(
          nh, "gps_decimal_degrees_to_degrees_minutes_seconds", [](auto& req, auto& res) {
            char text[64];
            // Seventeen significant digits identify a double exactly, so the text shows what
            // arrived: 0.1 sent as a 32-bit float comes back as 0.10000000149011612.
            std::snprintf(text, sizeof text, "%.17g", static_cast<double>(req.decimal_degrees));
            res.degrees_minutes_seconds = text;
          }),
      serve<range_finder_get_info>(nh, "range_finder_get_info", [](auto&, auto& res) {
        res.width = 4;
        res.height = 3;
        res.fov = 0.5;
        res.min_range = 0.1;
        res.max_range = 8.0;
      }),
      serve<save_image>(nh, "save_image", [](auto& req, auto& res) {
        res.success = req.filename == "img.png" && req.quality == 90;
      }),
      serve<mouse_get_state>(nh, "mouse_get_state", [](auto&, auto& res) {
        res.button1 = 1;
        res.button2 = 0;
        res.button3 = 1;
        res.value1 = 1.0;
        res.value2 = 2.0;
        res.value3 = 3.0;
        res.value4 = 4.0;
        res.value5 = 5.0;
      }),
      serve<pen_set_ink_color>(nh, "pen_set_ink_color", [](auto& req, auto& res) {
        res.success = req.color == -2 && req.density == 0.5;
      }),
  };
  (void)servers;

  // A queue of one drops an unsent message when a newer one comes, so a slow peer sees gaps in the
  // count rather than stale data.
  ros::Publisher f64 = nh.advertise<Float64Stamped>("/contract/Float64Stamped", 1);
  ros::Publisher i8 = nh.advertise<Int8Stamped>("/contract/Int8Stamped", 1);
  ros::Publisher i32 = nh.advertise<Int32Stamped>("/contract/Int32Stamped", 1);
  ros::Publisher b = nh.advertise<BoolStamped>("/contract/BoolStamped", 1);
  ros::Publisher radar = nh.advertise<RadarTarget>("/contract/RadarTarget", 1);

  // data carries the publication count, so the peer knows how many went out before a message.
  ros::Rate rate(200);
  for (int n = 0; ros::ok(); ++n) {
    Float64Stamped mf;
    stamp(mf);
    mf.data = n;
    f64.publish(mf);
    Int8Stamped m8;
    stamp(m8);
    // Keeps the low 8 bits: a count of 200 goes out as -56, and the sequence repeats every 256
    // rounds.
    m8.data = static_cast<int8_t>(n);
    i8.publish(m8);
    Int32Stamped m32;
    stamp(m32);
    m32.data = n;
    i32.publish(m32);
    BoolStamped mb;
    stamp(mb);
    mb.data = n % 2;
    b.publish(mb);
    RadarTarget mr;
    stamp(mr);
    // The count travels in distance; the other three fields are fixed and distinct, so swapped
    // fields would show.
    mr.distance = n;
    mr.receivedPower = 2.0;
    mr.speed = 3.0;
    mr.azimuth = 4.0;
    radar.publish(mr);
    // Runs the callbacks of waiting service requests; without it no service would answer.
    ros::spinOnce();
    rate.sleep();
  }
  return 0;
}
