/*
 * Works out the robot's fixed transforms in the constructor and sends them as one latched message.
 * The wheels come first, so that a device on a wheel's joint can be hung on that wheel's link; the
 * wrappers are then walked in order, and a set of taken names keeps a device from claiming a frame
 * that already has a place in the tree. frames_ and transforms_ grow in step, the entry at one
 * index describing the same child in both.
 */
#include "RosFrames.hpp"

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include <tf2_msgs/TFMessage.h>

#include "Ros.hpp"
#include "RosDevice.hpp"
#include "RosRangeFinder.hpp"
#include "RosRobotModel.hpp"

namespace {

// The message starts zeroed, so rotation x and y stay 0 and theta turns about z alone.
geometry_msgs::TransformStamped planar(const std::string& parent, const std::string& child,
                                       double x, double y, double z, double theta,
                                       const ros::Time& stamp) {
  geometry_msgs::TransformStamped t;
  t.header.stamp = stamp;
  t.header.frame_id = parent;
  t.child_frame_id = child;
  t.transform.translation.x = x;
  t.transform.translation.y = y;
  t.transform.translation.z = z;
  t.transform.rotation.z = std::sin(theta / 2);
  t.transform.rotation.w = std::cos(theta / 2);
  return t;
}

}  // namespace

RosFrames::RosFrames(Ros* ros, tamrix::Robot* robot, const tamrix::Robot::Pose& start,
                     bool worldToOdom, const std::string& odomFrame, const std::string& baseFrame,
                     const std::vector<std::unique_ptr<RosDevice>>& wrappers) {
  const ros::Time now = ros::Time::now();
  std::vector<geometry_msgs::TransformStamped> transforms;
  if (worldToOdom) {
    transforms.push_back(planar("world", odomFrame, start.x, start.y, 0.0, start.theta, now));
    frames_.push_back(odomFrame);
  }
  std::map<const tamrix::Device*, std::string> onWheel;  // device -> its wheel's link
  for (const tamrix::Robot::Wheel& wheel : robot->getWheels()) {
    const std::string link = RosRobotModel::wheelLink(ros->nodePrefix(), wheel);
    // The casts to the common base matter: the lookup below compares pointers of that type. Absent
    // parts are null and skipped, and emplace keeps the first link if a device turns up twice.
    for (const tamrix::Device* d : {static_cast<const tamrix::Device*>(wheel.motor),
                                    static_cast<const tamrix::Device*>(wheel.positionSensor),
                                    static_cast<const tamrix::Device*>(wheel.brake)})
      if (d) onWheel.emplace(d, link);
  }
  // `taken` decides whether a frame is published, `own` whether a clash is reported.
  std::set<std::string> own{odomFrame, baseFrame};  // the robot's frames, not a device's
  for (const auto& wheel : onWheel) own.insert(wheel.second);
  std::set<std::string> taken = own;
  taken.insert("world");
  for (const std::unique_ptr<RosDevice>& wrapper : wrappers) {
    const std::string segment = wrapper->fixedDeviceName();
    if (segment.empty()) continue;
    const std::string frame = ros->nodePrefix() + "/" + segment;
    tamrix::Device* device = wrapper->device();
    const auto wheel = device ? onWheel.find(device) : onWheel.end();
    // A wheel's motor named as the wheel ("front left wheel") stamps the wheel's own link.
    if (wheel != onWheel.end() && wheel->second == frame) continue;
    // A tf frame has one parent, so a second transform for the same child would make it jump
    // between two places. Wheel links are in `taken` as well, which is why the check above has to
    // come first.
    if (!taken.insert(frame).second) {
      // Two devices whose names fix to one segment already share their ROS names; a device
      // named "odom" or "base_link" would break the robot's own frames.
      if (own.count(frame))
        std::fprintf(stderr, "device_bridge: warning: device '%s' has the frame %s of the robot "
                     "itself; it gets no frame of its own\n", wrapper->deviceName().c_str(),
                     frame.c_str());
      continue;
    }
    // No offset from the wheel link: a mount pose under the base would stay still while the wheel
    // turns.
    if (wheel != onWheel.end()) {
      transforms.push_back(planar(wheel->second, frame, 0.0, 0.0, 0.0, 0.0, now));
    } else {
      tamrix::Device::MountPose mount{0.0, 0.0, 0.0};
      double height = 0.0;
      if (device) {
        mount = device->getMountPose();
        height = device->getMountHeight();
      }
      transforms.push_back(planar(baseFrame, frame, mount.x, mount.y, height, mount.theta, now));
    }
    frames_.push_back(frame);
    if (auto* camera = dynamic_cast<RosRangeFinder*>(wrapper.get())) {
      // Optical convention: z along the view, x to the image's right, y down it.
      geometry_msgs::TransformStamped t = planar(frame, camera->opticalFrame(), 0, 0, 0, 0, now);
      // Replaces planar's identity rotation. It carries the optical z onto the device frame's +x,
      // x onto -y and y onto -z; the four halves already have unit length.
      t.transform.rotation.x = -0.5;
      t.transform.rotation.y = 0.5;
      t.transform.rotation.z = -0.5;
      t.transform.rotation.w = 0.5;
      transforms.push_back(t);
      frames_.push_back(camera->opticalFrame());
    }
  }
  // The latch replays just the last message to late subscribers, so all the transforms must go out
  // in a single publish; a second one would hide the first from them.
  publisher_ = ros->nodeHandle()->advertise<tf2_msgs::TFMessage>("/tf_static", 1, true);
  tf2_msgs::TFMessage message;
  // Copied, not moved, because transforms_ takes over the vector next.
  message.transforms = transforms;
  transforms_ = std::move(transforms);
  // The handle is empty if advertising failed, as when ROS is shutting down; the two accessors
  // still answer in full.
  if (publisher_) publisher_.publish(message);
}

RosFrames::~RosFrames() { publisher_.shutdown(); }
