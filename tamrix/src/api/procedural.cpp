// The procedural form: tx_ functions over one Robot, devices named by tag = index + 1.
#include <tamrix/tamrix.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include <tamrix/Robot.hpp>

namespace {

// Null before tx_robot_init and after tx_robot_cleanup; the functions below test it before use,
// which turns a call at the wrong time into a message.
std::unique_ptr<tamrix::Robot> gRobot;
// (function, tag) pairs already reported, so a controller that calls a bad tag every step
// gets one message instead of a flood.
std::set<std::pair<std::string, int>> gReported;

void report(const char* function, TxDeviceTag tag, const char* problem) {
  // insert() yields false in second when the pair is already present, so one call both tests and
  // records it.
  if (!gReported.insert({function, tag}).second) return;
  std::fprintf(stderr, "tamrix: %s: tag %u %s; the call does nothing\n", function,
               static_cast<unsigned>(tag), problem);
}

// The device behind `tag` when it is of type T, else null after a message.
template <class T>
T* device(const char* function, TxDeviceTag tag) {
  if (!gRobot) {
    report(function, tag, "used before tx_robot_init()");
    return nullptr;
  }
  if (tag == 0) {
    report(function, tag, "names no device (0 is what tx_robot_get_device gives for an unknown name)");
    return nullptr;
  }
  // Tags start at 1, so tag 1 is index 0. A tag past the last device comes back as null from
  // getDeviceByIndex and is reported below.
  tamrix::Device* d = gRobot->getDeviceByIndex(tag - 1);
  if (!d) {
    report(function, tag, "is not a tag of this robot");
    return nullptr;
  }
  T* typed = dynamic_cast<T*>(d);
  // The temporary string lives until the end of the full expression, so its c_str() stays valid
  // during report().
  if (!typed) report(function, tag, ("is device '" + d->getName() + "' of another kind").c_str());
  return typed;
}

}  // namespace

extern "C" {

// A repeated call keeps the existing robot and also returns 0. A world that can't be loaded gives
// no error code, because the Robot constructor ends the process.
int tx_robot_init(void) {
  if (gRobot) {
    std::fprintf(stderr, "tamrix: tx_robot_init: already initialised; the call does nothing\n");
    return 0;
  }
  // Forgets earlier reports, including those made before initialisation, so that a tag misused
  // again with the new robot gets its message.
  gReported.clear();
  gRobot = std::make_unique<tamrix::Robot>();
  return 0;
}

// Searches in device order, so the first of several devices with the same name is returned. A null
// or unknown name gives 0, which device() later reports as naming no device.
TxDeviceTag tx_robot_get_device(const char* name) {
  if (!gRobot) {
    std::fprintf(stderr, "tamrix: tx_robot_get_device: used before tx_robot_init()\n");
    return 0;
  }
  if (!name) return 0;
  int count = gRobot->getNumberOfDevices();
  // The second bound keeps the highest tag at 0xFFFF: the last index tried is 65534, giving 65535.
  for (int i = 0; i < count && i < 0xFFFF; ++i) {
    if (gRobot->getDeviceByIndex(i)->getName() == name) return static_cast<TxDeviceTag>(i + 1);
  }
  return 0;
}

int tx_robot_step(int duration) {
  if (!gRobot) {
    std::fprintf(stderr, "tamrix: tx_robot_step: used before tx_robot_init(); returns -1\n");
    return -1;
  }
  return gRobot->step(duration);
}

// Afterwards tx_robot_init can build a new robot. Destroying the Robot may itself end the process
// with status 1 when its trajectory could not be written.
void tx_robot_cleanup(void) { gRobot.reset(); }

// The name passed to device() is both the text of the message and half of the key that limits it
// to one per tag, so it must be the function's own.
void tx_lidar_enable(TxDeviceTag tag, int sampling_period) {
  if (auto* lidar = device<tamrix::Lidar>("tx_lidar_enable", tag)) lidar->enable(sampling_period);
}

void tx_lidar_disable(TxDeviceTag tag) {
  if (auto* lidar = device<tamrix::Lidar>("tx_lidar_disable", tag)) lidar->disable();
}

int tx_lidar_get_horizontal_resolution(TxDeviceTag tag) {
  auto* lidar = device<tamrix::Lidar>("tx_lidar_get_horizontal_resolution", tag);
  return lidar ? lidar->getHorizontalResolution() : 0;
}

double tx_lidar_get_fov(TxDeviceTag tag) {
  auto* lidar = device<tamrix::Lidar>("tx_lidar_get_fov", tag);
  // NaN can't be mistaken for a real angle and carries through later arithmetic.
  return lidar ? lidar->getFov() : std::numeric_limits<double>::quiet_NaN();
}

double tx_lidar_get_max_range(TxDeviceTag tag) {
  auto* lidar = device<tamrix::Lidar>("tx_lidar_get_max_range", tag);
  return lidar ? lidar->getMaxRange() : std::numeric_limits<double>::quiet_NaN();
}

const float* tx_lidar_get_range_image(TxDeviceTag tag) {
  auto* lidar = device<tamrix::Lidar>("tx_lidar_get_range_image", tag);
  // Null on a bad tag, so callers must test before indexing.
  return lidar ? lidar->getRangeImage() : nullptr;
}

void tx_motor_set_position(TxDeviceTag tag, double position) {
  if (auto* motor = device<tamrix::Motor>("tx_motor_set_position", tag)) motor->setPosition(position);
}

void tx_motor_set_velocity(TxDeviceTag tag, double velocity) {
  if (auto* motor = device<tamrix::Motor>("tx_motor_set_velocity", tag)) motor->setVelocity(velocity);
}

}  // extern "C"
