#include "RosClock.hpp"

#include "Ros.hpp"

RosClock::RosClock(ros::NodeHandle* nodeHandle, bool announce)
    : simTime_(ros::Time::isSimTime()) {
  if (simTime_ && announce)
    publisher_ = nodeHandle->advertise<rosgraph_msgs::Clock>("/clock", Ros::kStepTopicQueue);
}

RosClock::~RosClock() { publisher_.shutdown(); }

void RosClock::update(long long timeMs) {
  if (!simTime_) return;
  message_.clock.fromNSec(static_cast<uint64_t>(timeMs) * 1000000ull);
  // roscpp also sets its clock from its own /clock subscription, on a thread of its own, and
  // keeps one message there: publishing first replaces the previous step's message if that
  // thread has not taken it yet. One it has taken can still put the clock back a moment later:
  // the node's stamps come from now(). Waiting for the message to come back instead would cost
  // a thread hand-over every step.
  if (publisher_) publisher_.publish(message_);
  ros::Time::setNow(message_.clock);
}

void RosClock::republish() {
  if (!simTime_ || !publisher_) return;
  const auto now = ros::WallTime::now();
  if (now < nextRepublish_) return;
  nextRepublish_ = now + ros::WallDuration(0.25);
  publisher_.publish(message_);
}
