// Test seam of the controller library: pins device readings and intercepts steps, so that
// tests can put exact values (NaN, a type code of 7, a chosen range image) in front of the
// code under test. Not part of the public API: only test targets have this directory on their
// include path.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <tamrix/Device.hpp>
#include <tamrix/tamrix.h>

namespace tamrix {
namespace testing {

// Pins one scalar reading of a device: every later call of the matching getter answers
// `value` until unpinned. Readings by device kind:
//   DistanceSensor: "value", "min_value", "max_value", "aperture", "type"
//   Lidar:          "horizontal_resolution", "fov", "min_range", "max_range"
//   Radar:          "number_of_targets", "min_range", "max_range", "horizontal_fov",
//                   "vertical_fov"
//   RangeFinder:    "width", "height", "fov", "min_range", "max_range"
//   LightSensor:    "value"
//   GPS:            "values[0]", "values[1]", "values[2]" (elements of getValues()),
//                   "speed", "coordinate_system"
//   Compass, Gyro, Accelerometer: "values[0]", "values[1]", "values[2]"
//   InertialUnit:   "roll", "pitch", "yaw" (elements of getRollPitchYaw())
//   TouchSensor:    "value", "type", "force_x", "force_y", "force_z" (getValues() elements)
//   PositionSensor: "value", "type"
//   Motor:          "torque_feedback", "force_feedback"
//   Brake:          "type"
//   Connector:      "presence"
//   Mouse:          "left", "middle", "right" (0 up, else down), "u", "v", "x", "y", "z"
//                   (the members of getState())
//   Device:         "node_type"
// An unknown reading name for the device's kind aborts the test with a message.
void pin(const Device& device, const std::string& reading, double value);
// Pins an array reading: Lidar and RangeFinder "range_image" (the pinned floats are what
// getRangeImage() answers, also while disabled).
void pinArray(const Device& device, const std::string& reading, std::vector<float> values);
// Pins an array of doubles: Radar "targets", four per target in the order distance, received
// power, speed, azimuth (what getTargets() answers; the count is pinned on its own).
void pinDoubles(const Device& device, const std::string& reading, std::vector<double> values);
void unpin(const Device& device, const std::string& reading);
void unpinAll(const Device& device);

// Makes `codes` readable from the keyboard at once, after any unread keys, as if typed and
// sampled; getKey() then answers them in order.
void typeKeys(const Device& keyboard, const std::vector<int>& codes);

// Called at the end of every step with the simulated time in ms; its result is what step()
// returns (-1 ends the run). An empty function restores the normal behaviour.
void setStepHook(std::function<int(int timeMs)> hook);

// The device behind a procedural tag, null for none.
Device* deviceForTag(TxDeviceTag tag);

struct Pose {
  double x, y, theta;  // metres, metres, radians (counter-clockwise from +x)
};
// The driven robot's current pose.
Pose robotPose();

// Counts of contacts that began between the robot body and anything else since the robot was
// created, and the distance its centre travelled, metres.
int contactCount();
double distanceTravelled();

}  // namespace testing
}  // namespace tamrix
