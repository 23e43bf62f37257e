// The engine behind one Robot: the loaded world, the devices of the driven robot, simulated
// time, the end of the run, the trajectory file and the test seam's pins. Exactly one exists
// while a Robot does.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <tamrix/Robot.hpp>

#include "RunOptions.hpp"
#include "WorldDef.hpp"

namespace tamrix {

class Device;
class Motor;

namespace detail {

class SignalGuard;
class TrajectoryWriter;
class World;

class Simulation {
 public:
  // Builds the world and the devices of the robot chosen by `options`. Throws WorldError for an
  // unknown robot or a trajectory file that cannot be written; nothing is left half-built.
  Simulation(WorldDef world, const RunOptions& options);
  ~Simulation();
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  // The live simulation, null when no Robot exists.
  static Simulation* current();
  // Process-wide hook of the test seam; see tamrix/testing.hpp.
  static std::function<int(int)>& stepHook();

  const RobotDef& robot() const { return *robot_; }
  double basicTimeStep() const { return world_.basicTimeStep; }
  double timeMs() const { return static_cast<double>(steps_) * world_.basicTimeStep; }

  // As Robot::step.
  int step(int durationMs);

  const std::vector<std::unique_ptr<Device>>& devices() const { return devices_; }
  Device* findDevice(const std::string& name, int nodeType) const;
  // The world-file definition of one of this simulation's devices.
  const DeviceDef& definitionOf(const Device& device) const;
  Robot::Drive drive() const;

  // The world pose of a point mounted on the robot body at `mount`.
  Pose2D mountPose(const Pose2D& mount) const;
  // As World::castRay.
  double castRay(const Pose2D& from, double angleOffset, double maxRange) const;

  Pose2D robotPose() const;
  int contactCount() const { return contactCount_; }
  double distanceTravelled() const { return distanceTravelled_; }

  // Pinned readings (test seam). With nothing pinned this costs the getters one test.
  bool pinned(const Device& device, const char* reading, double& value) const {
    return !pins_.empty() && findPin(device, reading, value);
  }
  const std::vector<float>* pinnedArray(const Device& device, const char* reading) const {
    return arrayPins_.empty() ? nullptr : findArrayPin(device, reading);
  }
  void pin(const Device& device, const std::string& reading, double value);
  void pinArray(const Device& device, const std::string& reading, std::vector<float> values);
  void unpin(const Device& device, const std::string& reading);
  void unpinAll(const Device& device);

 private:
  using PinKey = std::pair<const Device*, std::string>;

  void basicStep();
  bool runOver() const;
  void endRun();
  bool findPin(const Device& device, const char* reading, double& value) const;
  const std::vector<float>* findArrayPin(const Device& device, const char* reading) const;

  WorldDef world_;
  const RobotDef* robot_ = nullptr;
  RunOptions options_;
  std::unique_ptr<World> physics_;
  std::vector<std::unique_ptr<Device>> devices_;
  std::vector<Motor*> wheels_;  // in DriveDef wheel order: left, right / fl, fr, bl, br
  std::unique_ptr<TrajectoryWriter> trajectory_;
  std::unique_ptr<SignalGuard> signals_;

  long long steps_ = 0;
  bool ended_ = false;
  double nextPoseRowMs_ = 0.0;
  double nextFlushMs_ = 0.0;
  bool pacingStarted_ = false;
  std::chrono::steady_clock::time_point wallStart_;

  int contactCount_ = 0;
  double distanceTravelled_ = 0.0;

  std::map<PinKey, double> pins_;
  std::map<PinKey, std::vector<float>> arrayPins_;
};

}  // namespace detail
}  // namespace tamrix
