// The test seam (tamrix/testing.hpp): compiled into the library, declared only on the include
// path of test targets.
#include <tamrix/testing.hpp>

#include <cstdio>
#include <cstdlib>

#include <tamrix/Accelerometer.hpp>
#include <tamrix/Compass.hpp>
#include <tamrix/Brake.hpp>
#include <tamrix/Connector.hpp>
#include <tamrix/DistanceSensor.hpp>
#include <tamrix/GPS.hpp>
#include <tamrix/Gyro.hpp>
#include <tamrix/InertialUnit.hpp>
#include <tamrix/Keyboard.hpp>
#include <tamrix/Lidar.hpp>
#include <tamrix/LightSensor.hpp>
#include <tamrix/Radar.hpp>
#include <tamrix/RangeFinder.hpp>
#include <tamrix/Motor.hpp>
#include <tamrix/PositionSensor.hpp>
#include <tamrix/TouchSensor.hpp>
#include <tamrix/Mouse.hpp>

#include "world/Simulation.hpp"

namespace tamrix {
namespace testing {

namespace {

// Being noreturn, it lets the checks below go on to dereference without a further branch. Aborting
// makes a misused seam fail the test at once.
[[noreturn]] void abortTest(const std::string& message) {
  std::fprintf(stderr, "tamrix::testing: %s\n", message.c_str());
  std::abort();
}

// Never returns without a simulation, so callers can chain a call onto the result.
detail::Simulation& simulation(const char* function) {
  detail::Simulation* sim = detail::Simulation::current();
  if (!sim) abortTest(std::string(function) + ": no Robot exists");
  return *sim;
}

// The simulation owning `device`, after checking that `reading` exists for its kind.
// `array`: 0 scalar, 1 floats, 2 doubles.
detail::Simulation& checked(const char* function, const Device& device, const std::string& reading,
                            int array) {
  detail::Simulation& sim = simulation(function);
  // Compares addresses only. This comes before the casts and getName(), which look into the device
  // and therefore need one that the current simulation still owns.
  bool owned = false;
  for (const auto& d : sim.devices()) owned = owned || d.get() == &device;
  if (!owned) abortTest(std::string(function) + ": the device is not one of the current robot");

  // These names must match the strings the devices look up, such as "values[0]" in the
  // accelerometer and compass. A reading added to a device has to be added here as well, or
  // pinning it aborts.
  static const char* const kDistance[] = {"value", "min_value", "max_value", "aperture", "type"};
  static const char* const kLidar[] = {"horizontal_resolution", "fov", "min_range", "max_range"};
  static const char* const kRadar[] = {"number_of_targets", "min_range", "max_range",
                                       "horizontal_fov", "vertical_fov"};
  static const char* const kRangeFinder[] = {"width", "height", "fov", "min_range", "max_range"};
  // Shared by the compass, the gyro and the accelerometer, whose readings are addressed one axis
  // at a time.
  static const char* const kThreeValues[] = {"values[0]", "values[1]", "values[2]"};
  static const char* const kGps[] = {"values[0]", "values[1]", "values[2]", "speed",
                                     "coordinate_system"};
  static const char* const kInertialUnit[] = {"roll", "pitch", "yaw"};
  static const char* const kMouse[] = {"left", "middle", "right", "u", "v", "x", "y", "z"};
  bool known = false;
  // Arrays of doubles exist only as a radar's targets; the branch after it covers the float
  // arrays, the range images of lidars and range finders.
  if (array == 2) {
    known = dynamic_cast<const Radar*>(&device) && reading == "targets";
  } else if (array) {
    known = (dynamic_cast<const Lidar*>(&device) || dynamic_cast<const RangeFinder*>(&device)) &&
            reading == "range_image";
  } else {
    // Accepted for any kind of device. The tests that follow only ever add to known, so a device
    // is matched against the table of its own class.
    known = reading == "node_type";
    if (dynamic_cast<const DistanceSensor*>(&device))
      for (const char* r : kDistance) known = known || reading == r;
    if (dynamic_cast<const Lidar*>(&device))
      for (const char* r : kLidar) known = known || reading == r;
    if (dynamic_cast<const Radar*>(&device))
      for (const char* r : kRadar) known = known || reading == r;
    if (dynamic_cast<const RangeFinder*>(&device))
      for (const char* r : kRangeFinder) known = known || reading == r;
    if (dynamic_cast<const LightSensor*>(&device)) known = known || reading == "value";
    if (dynamic_cast<const GPS*>(&device))
      for (const char* r : kGps) known = known || reading == r;
    if (dynamic_cast<const InertialUnit*>(&device))
      for (const char* r : kInertialUnit) known = known || reading == r;
    if (dynamic_cast<const Compass*>(&device) || dynamic_cast<const Gyro*>(&device) ||
        dynamic_cast<const Accelerometer*>(&device))
      for (const char* r : kThreeValues) known = known || reading == r;
    static const char* const kTouch[] = {"value", "type", "force_x", "force_y", "force_z"};
    static const char* const kPosition[] = {"value", "type"};
    static const char* const kMotor[] = {"torque_feedback", "force_feedback"};
    if (dynamic_cast<const TouchSensor*>(&device))
      for (const char* r : kTouch) known = known || reading == r;
    if (dynamic_cast<const PositionSensor*>(&device))
      for (const char* r : kPosition) known = known || reading == r;
    if (dynamic_cast<const Motor*>(&device))
      for (const char* r : kMotor) known = known || reading == r;
    // The brake's damping constant is not in the list: it is set by command rather than sensed,
    // and only its type can be pinned.
    if (dynamic_cast<const Brake*>(&device)) known = known || reading == "type";
    if (dynamic_cast<const Connector*>(&device)) known = known || reading == "presence";
    if (dynamic_cast<const Mouse*>(&device))
      for (const char* r : kMouse) known = known || reading == r;
  }
  // A misspelt name stops here instead of creating a pin that no getter reads. Asking pinArray for
  // "value" on device 'ds' gives "pinArray: device 'ds' has no array reading 'value'".
  if (!known) {
    abortTest(std::string(function) + ": device '" + device.getName() + "' has no " +
              (array ? "array " : "") + "reading '" + reading + "'");
  }
  return sim;
}

}  // namespace

// checked() returns the simulation that owns the device, so the value is stored only after the
// device and the reading have passed. The last argument picks the scalar names.
void pin(const Device& device, const std::string& reading, double value) {
  checked("pin", device, reading, 0).pin(device, reading, value);
}

// Mode 1 admits float arrays only; the values are moved on, not copied.
void pinArray(const Device& device, const std::string& reading, std::vector<float> values) {
  checked("pinArray", device, reading, 1).pinArray(device, reading, std::move(values));
}

void pinDoubles(const Device& device, const std::string& reading, std::vector<double> values) {
  checked("pinDoubles", device, reading, 2).pinDoubles(device, reading, std::move(values));
}

// Needs a current Robot but, unlike pin, does not compare the reading with the known names.
void unpin(const Device& device, const std::string& reading) {
  simulation("unpin").unpin(device, reading);
}

void unpinAll(const Device& device) { simulation("unpinAll").unpinAll(device); }

void typeKeys(const Device& keyboard, const std::vector<int>& codes) {
  detail::Simulation& sim = simulation("typeKeys");
  // The parameter is a plain Device, so the kind is checked at run time before the codes are
  // handed on.
  if (!dynamic_cast<const Keyboard*>(&keyboard))
    abortTest("typeKeys: device '" + keyboard.getName() + "' is not a keyboard");
  sim.typeKeys(keyboard, codes);
}

// The hook belongs to the Simulation class and not to an instance, so it can be set before any
// Robot exists.
void setStepHook(std::function<int(int timeMs)> hook) {
  detail::Simulation::stepHook() = std::move(hook);
}

// Uses the numbering of the procedural form: tag 1 is devices()[0]. Unlike the other helpers it
// returns null, without aborting, when there is no Robot or the tag is 0 or past the last device.
Device* deviceForTag(TxDeviceTag tag) {
  detail::Simulation* sim = detail::Simulation::current();
  if (!sim || tag == 0 || tag > sim->devices().size()) return nullptr;
  return sim->devices()[tag - 1u].get();
}

Pose robotPose() {
  // Copies the engine's pose field by field into the public type, so tests need no internal
  // header.
  detail::Pose2D pose = simulation("robotPose").robotPose();
  return {pose.x, pose.y, pose.theta};
}

int contactCount() { return simulation("contactCount").contactCount(); }

double distanceTravelled() { return simulation("distanceTravelled").distanceTravelled(); }

}  // namespace testing
}  // namespace tamrix
