/*
 * Turns velocity commands into wheel speeds, and the wheels' turning back into a pose.
 * commandCallback limits a command, hands it to the motors and notes its time; update stops the
 * wheels once that time is too old, then integrates the change in each side's mean wheel angle and
 * publishes the result. The last angles and the pose carry over from one update to the next, so a
 * skipped update merges two steps into one arc. Ground truth takes no part in this and is read
 * straight from the robot.
 */
#include "RosDrive.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Ros.hpp"

namespace {

// A turn about z alone, which takes the half angle: yaw pi/2 gives z = w = 0.7071.
void setYaw(geometry_msgs::Quaternion& q, double yaw) {
  q.x = 0.0;
  q.y = 0.0;
  q.z = std::sin(yaw / 2);
  q.w = std::cos(yaw / 2);
}

// A side can go no faster than its weakest motor, as its wheels share one velocity. With no motors
// the result is infinity, so that side adds 0 to the scale in commandCallback.
double slowest(const std::vector<tamrix::Motor*>& motors) {
  double max = std::numeric_limits<double>::infinity();
  for (const tamrix::Motor* m : motors) max = std::min(max, m->getMaxVelocity());
  return max;
}

}  // namespace

// The initialisers run in the header's declaration order: drive_ has to stay declared before the
// limits and last angles, which are computed from it. Starting from the present angles keeps
// earlier turning out of the first update.
RosDrive::RosDrive(tamrix::Robot* robot, Ros* ros, double timeout)
    : ros_(ros),
      robot_(robot),
      drive_(robot->getDrive()),
      timeout_(timeout),
      maxLeft_(slowest(drive_.left)),
      maxRight_(slowest(drive_.right)),
      odomFrame_(ros->nodePrefix() + "/odom"),
      baseFrame_(ros->nodePrefix() + "/base_link"),
      lastLeft_(sideAngle(true)),
      lastRight_(sideAngle(false)) {
  ros::NodeHandle* nh = ros->nodeHandle();
  // Queue of one: a flood of commands costs the step at most one callback.
  commandSubscriber_ =
      nh->subscribe(ros->nodePrefix() + "/cmd_vel", 1, &RosDrive::commandCallback, this);
  odomPublisher_ =
      nh->advertise<nav_msgs::Odometry>(ros->nodePrefix() + "/odom", Ros::kStepTopicQueue);
  truthPublisher_ = nh->advertise<nav_msgs::Odometry>(ros->nodePrefix() + "/ground_truth",
                                                      Ros::kStepTopicQueue);
  tfPublisher_ = nh->advertise<tf2_msgs::TFMessage>("/tf", Ros::kStepTopicQueue);

  odom_.header.frame_id = odomFrame_;
  odom_.child_frame_id = baseFrame_;
  // Unknown, in the sensor_msgs convention: wheel odometry has no error model here.
  odom_.pose.covariance[0] = -1.0;
  odom_.twist.covariance[0] = -1.0;
  truth_.header.frame_id = "world";
  truth_.child_frame_id = baseFrame_;
  // update writes to transforms[0] without checking the size, so the one element must exist from
  // here on.
  tf_.transforms.resize(1);
  tf_.transforms[0].header.frame_id = odomFrame_;
  tf_.transforms[0].child_frame_id = baseFrame_;
}

RosDrive::~RosDrive() {
  commandSubscriber_.shutdown();
  odomPublisher_.shutdown();
  truthPublisher_.shutdown();
  tfPublisher_.shutdown();
}

// The mean over the side's wheels; an empty side answers 0 instead of dividing by zero.
double RosDrive::sideAngle(bool left) const {
  const std::vector<tamrix::Motor*>& motors = left ? drive_.left : drive_.right;
  double sum = 0.0;
  for (const tamrix::Motor* m : motors) sum += m->getWheelAngle();
  return motors.empty() ? 0.0 : sum / static_cast<double>(motors.size());
}

void RosDrive::setWheels(double left, double right) {
  for (tamrix::Motor* m : drive_.left) {
    // An infinite target is never reached, so the velocity alone governs the motor.
    m->setPosition(std::numeric_limits<double>::infinity());
    m->setVelocity(left);
  }
  for (tamrix::Motor* m : drive_.right) {
    m->setPosition(std::numeric_limits<double>::infinity());
    m->setVelocity(right);
  }
}

void RosDrive::commandCallback(const geometry_msgs::Twist::ConstPtr& command) {
  double v = command->linear.x;
  double w = command->angular.z;
  // This has to precede the clamp: std::min(vMax, NaN) yields vMax, so a NaN would become full
  // speed. Returning here also leaves commandTime_ alone, so a refused command does not prolong
  // the one before it.
  if (!std::isfinite(v) || !std::isfinite(w)) {
    ROS_WARN_THROTTLE(5.0, "%s/cmd_vel: ignored a command that is not a finite number "
                      "(linear.x %g, angular.z %g)", ros_->nodePrefix().c_str(), v, w);
    return;
  }
  const double r = drive_.wheelRadius;
  const double halfTrack = drive_.track / 2;
  const double fastest = std::max(maxLeft_, maxRight_);
  // Clamped first so that a huge finite value cannot overflow the sums below.
  const double vMax = r * fastest;
  const double wMax = r * fastest / halfTrack;
  v = std::max(-vMax, std::min(vMax, v));
  w = std::max(-wMax, std::min(wMax, w));
  // With r 0.05, track 0.2 and both maxima 10, the command v 0.4, w 3 gives left 2 and right 14.
  // The scale is then 1.4 and the wheels get 1.43 and 10, still 1 to 7. The 1.0 in the scale keeps
  // slow commands from being sped up.
  double left = (v - w * halfTrack) / r;
  double right = (v + w * halfTrack) / r;
  const double scale = std::max({1.0, std::fabs(left) / maxLeft_, std::fabs(right) / maxRight_});
  setWheels(left / scale, right / scale);
  commandActive_ = true;
  commandTime_ = ros_->now();
}

void RosDrive::reset() {
  // Clearing the flag sends nothing to the motors; it keeps update from issuing a timeout stop for
  // a command from before the reset.
  commandActive_ = false;
  // A reset puts every wheel at angle 0. In a shared world the bridge learns of it with the
  // step after, whose turning must count: the angles now may already have moved on.
  lastLeft_ = lastRight_ = 0.0;
  x_ = y_ = theta_ = 0.0;
}

void RosDrive::update() {
  const ros::Time now = ros_->now();
  // The stop is sent once: with the flag cleared, update leaves the motors alone until another
  // command arrives.
  if (commandActive_ && timeout_ > 0.0 && (now - commandTime_).toSec() > timeout_) {
    setWheels(0.0, 0.0);
    commandActive_ = false;
  }

  // Each side's wheels over the last step, midpoint integration of the arc.
  const double left = sideAngle(true);
  const double right = sideAngle(false);
  const double dl = drive_.wheelRadius * (left - lastLeft_);
  const double dr = drive_.wheelRadius * (right - lastRight_);
  lastLeft_ = left;
  lastRight_ = right;
  // For dl 0.02, dr 0.04 and track 0.2, ds is 0.03 and dtheta 0.1. From heading 0 the step is
  // taken along 0.05, adding about 0.02996 to x and 0.0015 to y. theta_ must change last, since
  // both sums need the heading at the step's start.
  const double ds = (dl + dr) / 2;
  const double dtheta = (dr - dl) / drive_.track;
  x_ += ds * std::cos(theta_ + dtheta / 2);
  y_ += ds * std::sin(theta_ + dtheta / 2);
  // Wraps the heading into -pi..pi: 3.2 becomes about -3.083.
  theta_ = std::remainder(theta_ + dtheta, 2.0 * M_PI);

  // Milliseconds to seconds, so the twist is the mean velocity over the step: 0.016 m in 32 ms is
  // 0.5 m/s.
  const double dt = ros_->stepSize() / 1000.0;
  // Just the message depends on subscribers. The pose above is integrated regardless, so a late
  // subscriber gets the whole path's result.
  if (odomPublisher_.getNumSubscribers() > 0) {
    odom_.header.stamp = now;
    odom_.pose.pose.position.x = x_;
    odom_.pose.pose.position.y = y_;
    setYaw(odom_.pose.pose.orientation, theta_);
    odom_.twist.twist.linear.x = ds / dt;
    odom_.twist.twist.angular.z = dtheta / dt;
    odomPublisher_.publish(odom_);
  }
  if (tfPublisher_.getNumSubscribers() > 0) {
    geometry_msgs::TransformStamped& t = tf_.transforms[0];
    t.header.stamp = now;
    t.transform.translation.x = x_;
    t.transform.translation.y = y_;
    setYaw(t.transform.rotation, theta_);
    tfPublisher_.publish(tf_);
  }
  if (truthPublisher_.getNumSubscribers() > 0) {
    const tamrix::Robot::Pose pose = robot_->getPose();
    truth_.header.stamp = now;
    truth_.pose.pose.position.x = pose.x;
    truth_.pose.pose.position.y = pose.y;
    setYaw(truth_.pose.pose.orientation, pose.theta);
    truthPublisher_.publish(truth_);
  }
}
