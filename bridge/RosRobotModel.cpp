/*
 * Describes the robot as URDF text and keeps its wheels turning in viewers. The constructor sets
 * the description once and prepares one joint name and one transform per wheel; update() then
 * fills in only angles, rotations and stamps. Link and joint names come from wheelLink() and
 * jointName() in both places, since a viewer matches the description, the joint states and the
 * transforms by name. Wheel order is shared too: index i means the same wheel in the names, the
 * transforms and getWheelAngle().
 */
#include "RosRobotModel.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

#include "Ros.hpp"

namespace {

// Thin enough not to hide the body in rviz, wide enough to see turn.
constexpr double kWheelWidth = 0.02;
constexpr double kDeviceSize = 0.02;  // side of the small cube drawn at each device

// Makes a name fit for an XML attribute. Each input character is handled once, so an ampersand
// that an entity brings in is not escaped again: a<b&c becomes a&lt;b&amp;c.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string origin(double x, double y, double z, double roll, double pitch, double yaw) {
  std::ostringstream s;
  s.precision(9);
  s << "<origin xyz=\"" << x << ' ' << y << ' ' << z << "\" rpy=\"" << roll << ' ' << pitch
    << ' ' << yaw << "\"/>";
  return s.str();
}

// Converts a unit quaternion to the roll, pitch and yaw that URDF expects. For w = z = 0.7071 the
// yaw is atan2(1, 0), a quarter turn, and the other two are 0.
std::string origin(const geometry_msgs::Transform& t) {
  const geometry_msgs::Quaternion& q = t.rotation;
  const double roll = std::atan2(2 * (q.w * q.x + q.y * q.z), 1 - 2 * (q.x * q.x + q.y * q.y));
  // Rounding can push the sine just past 1 when the pitch is near a right angle, and asin would
  // then return NaN, so it is clamped first.
  const double pitch = std::asin(std::max(-1.0, std::min(1.0, 2 * (q.w * q.y - q.z * q.x))));
  const double yaw = std::atan2(2 * (q.w * q.z + q.x * q.y), 1 - 2 * (q.y * q.y + q.z * q.z));
  return origin(t.translation.x, t.translation.y, t.translation.z, roll, pitch, yaw);
}

std::string geometry(const tamrix::Robot::Solid& s) {
  std::ostringstream g;
  g.precision(9);
  if (s.box)
    g << "<box size=\"" << s.length << ' ' << s.width << ' ' << s.height << "\"/>";
  else
    g << "<cylinder radius=\"" << s.radius << "\" length=\"" << s.height << "\"/>";
  return g.str();
}

std::string jointName(const std::string& link) { return link + "_joint"; }

}  // namespace

std::string RosRobotModel::wheelLink(const std::string& prefix,
                                     const tamrix::Robot::Wheel& wheel) {
  return prefix + "/" + wheel.name + "_wheel";
}

std::string RosRobotModel::describe(tamrix::Robot* robot, const std::string& name,
                                    const std::string& prefix, const std::string& baseFrame,
                                    const std::vector<geometry_msgs::TransformStamped>& fixed) {
  std::ostringstream u;
  u.precision(9);
  const tamrix::Robot::Solid body = robot->getBody();
  const tamrix::Robot::Drive drive = robot->getDrive();
  u << "<?xml version=\"1.0\"?>\n<robot name=\"" << escaped(name) << "\">\n"
    << "  <material name=\"body\"><color rgba=\"0.88 0.27 0.17 1\"/></material>\n"
    << "  <material name=\"wheel\"><color rgba=\"0.15 0.15 0.15 1\"/></material>\n"
    << "  <material name=\"device\"><color rgba=\"0.2 0.4 0.9 1\"/></material>\n";
  // base_link lies on the floor under the body's centre (the 2D pose); the body rises from it.
  const std::string shape = "<geometry>" + geometry(body) + "</geometry>";
  // URDF centres a box or cylinder on its origin, so a body 0.1 high is raised by 0.05 to stand on
  // the floor.
  const std::string bodyOrigin = origin(0, 0, body.height / 2, 0, 0, 0);
  u << "  <link name=\"" << escaped(baseFrame) << "\">\n"
    << "    <visual>" << bodyOrigin << shape << "<material name=\"body\"/></visual>\n"
    << "    <collision>" << bodyOrigin << shape << "</collision>\n"
    << "  </link>\n";
  // Names of the links written so far, unescaped, to be compared with the frame ids of the fixed
  // transforms.
  std::set<std::string> links{baseFrame};
  const std::vector<tamrix::Robot::Wheel> wheels = robot->getWheels();
  for (const tamrix::Robot::Wheel& wheel : wheels) {
    const std::string link = wheelLink(prefix, wheel);
    links.insert(link);
    std::ostringstream g;
    g.precision(9);
    g << "<geometry><cylinder radius=\"" << drive.wheelRadius << "\" length=\"" << kWheelWidth
      << "\"/></geometry>";
    // A cylinder stands along z: turned onto the axle (y).
    const std::string wheelOrigin = origin(0, 0, 0, M_PI / 2, 0, 0);
    // The quarter turn belongs to the shape, not to the joint, so the link's own y axis stays the
    // axle and a positive angle rolls the wheel towards +x. The joint sits one wheel radius up,
    // which puts the rim on the floor.
    u << "  <link name=\"" << escaped(link) << "\">\n"
      << "    <visual>" << wheelOrigin << g.str() << "<material name=\"wheel\"/></visual>\n"
      << "    <collision>" << wheelOrigin << g.str() << "</collision>\n"
      << "  </link>\n"
      << "  <joint name=\"" << escaped(jointName(link)) << "\" type=\"continuous\">\n"
      << "    <parent link=\"" << escaped(baseFrame) << "\"/><child link=\"" << escaped(link)
      << "\"/>\n    " << origin(wheel.x, wheel.y, drive.wheelRadius, 0, 0, 0)
      << "<axis xyz=\"0 1 0\"/>\n  </joint>\n";
  }
  // In the order of /tf_static, so every parent is already a link.
  for (const geometry_msgs::TransformStamped& t : fixed) {
    // A frame whose parent is no link is skipped and not recorded, so frames below it are skipped
    // as well. The insert fails for a name already present, so the first transform wins and each
    // link keeps a single parent, as a URDF tree requires.
    if (!links.count(t.header.frame_id) || !links.insert(t.child_frame_id).second) continue;
    std::ostringstream g;
    g << "<geometry><box size=\"" << kDeviceSize << ' ' << kDeviceSize << ' ' << kDeviceSize
      << "\"/></geometry>";
    // Devices get a visual but no collision shape; the cube only marks the mount pose.
    u << "  <link name=\"" << escaped(t.child_frame_id) << "\">\n"
      << "    <visual>" << g.str() << "<material name=\"device\"/></visual>\n"
      << "  </link>\n"
      << "  <joint name=\"" << escaped(jointName(t.child_frame_id)) << "\" type=\"fixed\">\n"
      << "    <parent link=\"" << escaped(t.header.frame_id) << "\"/><child link=\""
      << escaped(t.child_frame_id) << "\"/>\n    " << origin(t.transform) << "\n  </joint>\n";
  }
  u << "</robot>\n";
  return u.str();
}

RosRobotModel::RosRobotModel(tamrix::Robot* robot, Ros* ros, const std::string& baseFrame,
                             const std::vector<geometry_msgs::TransformStamped>& fixed)
    : robot_(robot), ros_(ros) {
  ros::NodeHandle* nh = ros->nodeHandle();
  nh->setParam(ros->nodePrefix() + "/robot_description",
               describe(robot, ros->nodePrefix(), ros->nodePrefix(), baseFrame, fixed));
  jointPublisher_ = nh->advertise<sensor_msgs::JointState>(ros->nodePrefix() + "/joint_states",
                                                           Ros::kStepTopicQueue);
  // The leading slash makes this the global topic, outside the robot's prefix, where tf listeners
  // expect transforms.
  tfPublisher_ = nh->advertise<tf2_msgs::TFMessage>("/tf", Ros::kStepTopicQueue);
  const double radius = robot->getDrive().wheelRadius;
  for (const tamrix::Robot::Wheel& wheel : robot->getWheels()) {
    const std::string link = wheelLink(ros->nodePrefix(), wheel);
    joints_.name.push_back(jointName(link));
    geometry_msgs::TransformStamped t;
    t.header.frame_id = baseFrame;
    t.child_frame_id = link;
    t.transform.translation.x = wheel.x;
    t.transform.translation.y = wheel.y;
    t.transform.translation.z = radius;
    // The rotation is still all zeros here, which is no valid quaternion; update() sets y and w
    // before the first publish, while x and z stay 0.
    tf_.transforms.push_back(t);
  }
  // One position per name. Velocity and effort stay empty, which JointState allows for values not
  // given.
  joints_.position.resize(joints_.name.size());
}

RosRobotModel::~RosRobotModel() {
  // Only the topics end here; the description stays on the parameter server.
  jointPublisher_.shutdown();
  tfPublisher_.shutdown();
}

void RosRobotModel::update() {
  if (joints_.name.empty()) return;
  const bool joints = jointPublisher_.getNumSubscribers() > 0;
  const bool tf = tfPublisher_.getNumSubscribers() > 0;
  if (!joints && !tf) return;
  const ros::Time now = ros_->now();
  // Read when either topic has a subscriber, because the transforms below are computed from these
  // positions too.
  for (std::size_t i = 0; i < joints_.position.size(); ++i)
    joints_.position[i] = robot_->getWheelAngle(static_cast<int>(i));
  if (joints) {
    joints_.header.stamp = now;
    jointPublisher_.publish(joints_);
  }
  if (tf) {
    for (std::size_t i = 0; i < tf_.transforms.size(); ++i) {
      geometry_msgs::TransformStamped& t = tf_.transforms[i];
      t.header.stamp = now;
      // A turn about y as a quaternion uses half the angle: a quarter turn gives y = w = 0.7071.
      // Angles beyond a full turn need no wrapping, as a quaternion and its negative are the same
      // rotation.
      t.transform.rotation.y = std::sin(joints_.position[i] / 2);
      t.transform.rotation.w = std::cos(joints_.position[i] / 2);
    }
    tfPublisher_.publish(tf_);
  }
}
