// Base of every device object of the controller library (object form).
#pragma once

#include <cstdint>
#include <string>

namespace tamrix {

namespace detail {
class Simulation;
struct DeviceDef;

// When a sensor samples: with the first step after enable(), then every period ms.
class SampleSchedule {
 public:
  // A period <= 0 disables.
  void enable(int period);
  int period() const { return period_; }
  // True when a sample is due at `timeMs`; the schedule then moves on to the next one. Asked
  // for every device at every step, so inlined.
  bool due(double timeMs) {
    if (period_ <= 0) return false;
    if (!first_ && timeMs < nextMs_) return false;
    first_ = false;
    nextMs_ = timeMs + period_;
    return true;
  }

 private:
  int period_ = 0;
  bool first_ = false;
  double nextMs_ = 0.0;
};
}  // namespace detail

class Device {
 public:
  virtual ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // The device's name as the world file gives it ("ps0", "left wheel motor").
  std::string getName() const { return name_; }
  // The model text of the world file; empty when the world gives none.
  std::string getModel() const { return model_; }
  // One of the codes of NodeType.hpp.
  int getNodeType() const;

  // Where the device sits on its robot's body: metres from the body's centre along its forward
  // (x) and left (y) axes, and the device's heading, radians counter-clockwise from forward.
  struct MountPose {
    double x, y, theta;
  };
  MountPose getMountPose() const;
  // Height above the floor, metres: what the world gives the kinds that have one (a range
  // finder's or light sensor's mount height, a GPS antenna's height), else half the body's
  // height, on the body.
  double getMountHeight() const;

 protected:
  Device(detail::Simulation& sim, std::string name, std::string model, int nodeType);
  detail::Simulation& simulation() const { return sim_; }
  // A sample was taken: a world process sends it to the controller with its next reply.
  void markSampled() { sampled_ = true; }

 private:
  friend class detail::Simulation;
  // Called by the simulation after every basic step with the simulated time; sensors take
  // their sample here when it is due.
  virtual void sampleIfDue(double timeMs);
  // Called by the simulation when the world is reset: back to the state the world file gives
  // (commands, settings); sampling periods stay as they are.
  virtual void restart();

  detail::Simulation& sim_;
  std::uint32_t index_ = 0;  // among the robot's devices
  bool sampled_ = false;
  std::string name_;
  std::string model_;
  int nodeType_;
};

}  // namespace tamrix
