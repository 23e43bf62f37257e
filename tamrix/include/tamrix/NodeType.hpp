// Node type codes: one integer per device kind, as Device::getNodeType() answers them.
// The codes are part of what ROS clients see (the bridge's get_node_type service), so an
// existing code never changes meaning; a new kind takes the next free number.
#pragma once

namespace tamrix {

enum NodeType : int {
  NODE_NO_NODE = 0,
  NODE_ACCELEROMETER = 1,
  NODE_BRAKE = 2,
  NODE_COMPASS = 3,
  NODE_CONNECTOR = 4,
  NODE_DISTANCE_SENSOR = 5,
  NODE_GPS = 6,
  NODE_GYRO = 7,
  NODE_INERTIAL_UNIT = 8,
  NODE_LED = 9,
  NODE_LIDAR = 10,
  NODE_LIGHT_SENSOR = 11,
  NODE_PEN = 12,
  NODE_POSITION_SENSOR = 13,
  NODE_RADAR = 14,
  NODE_RANGE_FINDER = 15,
  NODE_ROTATIONAL_MOTOR = 16,
  NODE_TOUCH_SENSOR = 17,
  NODE_KEYBOARD = 18,
  NODE_MOUSE = 19,
};

}  // namespace tamrix
