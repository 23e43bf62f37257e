#include "RosFrames.hpp"

#include <cmath>
#include <cstdio>
#include <set>
#include <utility>

#include <tf2_msgs/TFMessage.h>

#include "Ros.hpp"
#include "RosDevice.hpp"

namespace {

geometry_msgs::TransformStamped planar(const std::string& parent, const std::string& child,
                                       double x, double y, double theta, const ros::Time& stamp) {
  geometry_msgs::TransformStamped t;
  t.header.stamp = stamp;
  t.header.frame_id = parent;
  t.child_frame_id = child;
  t.transform.translation.x = x;
  t.transform.translation.y = y;
  t.transform.rotation.z = std::sin(theta / 2);
  t.transform.rotation.w = std::cos(theta / 2);
  return t;
}

}  // namespace

RosFrames::RosFrames(Ros* ros, const tamrix::Robot::Pose& start, const std::string& odomFrame,
                     const std::string& baseFrame,
                     const std::vector<std::unique_ptr<RosDevice>>& wrappers) {
  const ros::Time now = ros::Time::now();
  std::vector<geometry_msgs::TransformStamped> transforms;
  transforms.push_back(planar("world", odomFrame, start.x, start.y, start.theta, now));
  frames_.push_back(odomFrame);
  std::set<std::string> taken{"world", odomFrame, baseFrame};
  for (const std::unique_ptr<RosDevice>& wrapper : wrappers) {
    const std::string segment = wrapper->fixedDeviceName();
    if (segment.empty()) continue;
    const std::string frame = ros->nodePrefix() + "/" + segment;
    if (!taken.insert(frame).second) {
      // Two devices whose names fix to one segment already share their ROS names; a device
      // named "odom" or "base_link" would break the robot's own frames.
      if (frame == odomFrame || frame == baseFrame)
        std::fprintf(stderr, "device_bridge: warning: device '%s' has the frame %s of the robot "
                     "itself; it gets no frame of its own\n", wrapper->deviceName().c_str(),
                     frame.c_str());
      continue;
    }
    tamrix::Device::MountPose mount{0.0, 0.0, 0.0};
    if (tamrix::Device* device = wrapper->device()) mount = device->getMountPose();
    transforms.push_back(planar(baseFrame, frame, mount.x, mount.y, mount.theta, now));
    frames_.push_back(frame);
  }
  publisher_ = ros->nodeHandle()->advertise<tf2_msgs::TFMessage>("/tf_static", 1, true);
  tf2_msgs::TFMessage message;
  message.transforms = std::move(transforms);
  if (publisher_) publisher_.publish(message);
}

RosFrames::~RosFrames() { publisher_.shutdown(); }
