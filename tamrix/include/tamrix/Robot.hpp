// The robot this controller process drives, in the world the simulator runs.
//
// The world and the robot come from the environment, the way a simulator hands them to its
// controllers:
//   TAMRIX_WORLD       world file (YAML); the built-in default world when unset
//   TAMRIX_ROBOT       name of the robot to drive; the world's first robot when unset
//   TAMRIX_DURATION    simulated seconds after which step() returns -1; no limit when unset
//   TAMRIX_PACING      "fast" (default): as fast as possible; "realtime": step() keeps pace
//                      with the wall clock
//   TAMRIX_TRAJECTORY  CSV file of the robot's path and contacts, written as the run goes
//                      (flushed at least every simulated second; worlds/README.md has the format)
// An empty variable counts as unset.
// A bad world file or variable stops the process with a message naming the file, the place
// and the reason (exit status 1) before anything runs.
//
// Only one Robot exists at a time in a process.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <tamrix/Device.hpp>
#include <tamrix/DistanceSensor.hpp>
#include <tamrix/Lidar.hpp>
#include <tamrix/Motor.hpp>
#include <tamrix/NodeType.hpp>

namespace tamrix {

class Robot {
 public:
  Robot();
  virtual ~Robot();
  Robot(const Robot&) = delete;
  Robot& operator=(const Robot&) = delete;

  std::string getName() const;
  // The world's basic time step, ms.
  double getBasicTimeStep() const;
  // Simulated time, seconds.
  double getTime() const;

  // Advances the simulation by `duration` ms (rounded up to whole basic time steps; a duration
  // <= 0 advances one basic time step). Returns -1 when the run ends: the duration of
  // TAMRIX_DURATION reached, or SIGINT / SIGTERM received; 0 otherwise.
  int step(int duration);

  // The device of that name and kind, owned by the robot; null when the robot has none.
  DistanceSensor* getDistanceSensor(const std::string& name);
  Motor* getMotor(const std::string& name);
  Lidar* getLidar(const std::string& name);

  // All devices of the robot, in world-file order; null for an index out of range.
  int getNumberOfDevices() const;
  Device* getDeviceByIndex(int index);

  // What the simulator knows beside the devices, for tools that need it (a velocity-command
  // driver, wheel odometry, a ground-truth view); a real robot's controller could not read it.
  struct Pose {
    double x, y, theta;  // metres, metres, radians counter-clockwise from +x within [-pi, pi]
  };
  // The body's true pose in the world.
  Pose getPose() const;
  // The wheel drive. Differential: one motor per side; skid: two. Body velocities follow from
  // the mean wheel velocity of each side: v = r (wl + wr) / 2, w = r (wr - wl) / track.
  struct Drive {
    bool skid;
    double wheelRadius;  // m
    double track;        // effective distance between the sides, m (skid: with the slip factor)
    std::vector<Motor*> left, right;  // owned by the robot
  };
  Drive getDrive();

 private:
  std::unique_ptr<detail::Simulation> sim_;
};

}  // namespace tamrix
