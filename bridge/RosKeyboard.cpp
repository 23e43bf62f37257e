#include "RosKeyboard.hpp"

#include "Ros.hpp"

RosKeyboard::RosKeyboard(tamrix::Keyboard* keyboard, Ros* ros)
    : RosSensor("keyboard", nullptr, ros, true), keyboard(keyboard) {
  message.header.frame_id = ros->nodePrefix() + "/keyboard";
}

RosKeyboard::~RosKeyboard() { keyboard->disable(); }

ros::Publisher RosKeyboard::createPublisher() {
  // One sample can hold many keys, published in one burst: a queue of one would keep only the
  // last of them for a subscriber. 256 is as many as the keyboard keeps unread.
  return node()->nodeHandle()->advertise<tamrix_ros::Int32Stamped>(
      node()->nodePrefix() + "/keyboard/key", 256);
}

void RosKeyboard::publishValue(ros::Publisher publisher) {
  message.header.stamp = node()->now();
  // Every key read is consumed, whether or not it can be published.
  for (int key = keyboard->getKey(); key >= 0; key = keyboard->getKey()) {
    message.data = key;
    if (publisher) publisher.publish(message);
  }
}

void RosKeyboard::rosEnable(int samplingPeriod) { keyboard->enable(samplingPeriod); }

void RosKeyboard::rosDisable() { keyboard->disable(); }

int RosKeyboard::rosSamplingPeriod() { return keyboard->getSamplingPeriod(); }
