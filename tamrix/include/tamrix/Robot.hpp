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
//   TAMRIX_EVENTS      event script of key presses and mouse events, replayed at their
//                      simulated times (worlds/README.md)
// An empty variable counts as unset.
// A bad world file or variable stops the process with a message naming the file, the place
// and the reason (exit status 1) before anything runs.
//
// Only one Robot exists at a time in a process.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <tamrix/Accelerometer.hpp>
#include <tamrix/Compass.hpp>
#include <tamrix/Brake.hpp>
#include <tamrix/Connector.hpp>
#include <tamrix/Device.hpp>
#include <tamrix/DistanceSensor.hpp>
#include <tamrix/GPS.hpp>
#include <tamrix/Gyro.hpp>
#include <tamrix/InertialUnit.hpp>
#include <tamrix/Keyboard.hpp>
#include <tamrix/LED.hpp>
#include <tamrix/Lidar.hpp>
#include <tamrix/LightSensor.hpp>
#include <tamrix/Motor.hpp>
#include <tamrix/Mouse.hpp>
#include <tamrix/NodeType.hpp>
#include <tamrix/Radar.hpp>
#include <tamrix/RangeFinder.hpp>
#include <tamrix/PositionSensor.hpp>
#include <tamrix/TouchSensor.hpp>
#include <tamrix/Pen.hpp>

namespace tamrix {

class Robot {
 public:
  Robot();
  // Ends the process with status 1 when TAMRIX_TRAJECTORY was set and could not be written.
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
  Radar* getRadar(const std::string& name);
  RangeFinder* getRangeFinder(const std::string& name);
  LightSensor* getLightSensor(const std::string& name);
  GPS* getGPS(const std::string& name);
  Compass* getCompass(const std::string& name);
  InertialUnit* getInertialUnit(const std::string& name);
  Gyro* getGyro(const std::string& name);
  Accelerometer* getAccelerometer(const std::string& name);
  TouchSensor* getTouchSensor(const std::string& name);
  PositionSensor* getPositionSensor(const std::string& name);
  Brake* getBrake(const std::string& name);
  Connector* getConnector(const std::string& name);

  // The battery sensor: the energy left in the robot's battery, J. Sampled like
  // SamplingDevice::enable(); NaN before the first sample, while disabled, and always for a
  // robot without a battery (the world gives it none).
  bool hasBattery() const;
  void batterySensorEnable(int samplingPeriod);
  void batterySensorDisable();
  double batterySensorGetValue() const;
  int batterySensorGetSamplingPeriod() const;
  LED* getLED(const std::string& name);
  Pen* getPen(const std::string& name);
  // The robot's (first) keyboard and mouse; null when it has none.
  Keyboard* getKeyboard();
  Mouse* getMouse();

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

  // Shapes of the world and of the robot, for tools that draw or map them (an occupancy map, a
  // robot model). Metres, radians counter-clockwise.
  struct Solid {
    bool box;               // else an upright cylinder
    double x, y, angle;     // centre and heading
    double length, width;   // box: along its heading and across it
    double radius;          // cylinder
    double height;          // from the floor
  };
  // The arena's inner extent (centred on the origin) and the walls and obstacles in the world
  // frame; robots are not in it.
  struct Layout {
    double sizeX, sizeY;
    std::vector<Solid> solids;
  };
  Layout getLayout() const;
  // The driven robot's body in its own frame (centred on the origin, heading 0).
  Solid getBody() const;
  // One wheel of the drive: where it sits on the body (its axle along the body's y axis, its
  // centre one wheel radius above the floor) and the devices on its joint (null where none).
  struct Wheel {
    std::string name;       // "left", "right"; skid: "front_left", "front_right", ...
    double x, y;
    Motor* motor;
    PositionSensor* positionSensor;
    Brake* brake;
  };
  // In the drive's order: left, right / front left, front right, back left, back right.
  std::vector<Wheel> getWheels();
  // The angle the wheel of getWheels()[index] has turned since the start (0 after a reset),
  // rad; 0 for an index out of range.
  double getWheelAngle(int index) const;
  // Puts the world back as it was loaded, for a supervisor that restarts an experiment: the
  // robot at its start pose at rest with its wheel angles at 0, the battery at its initial
  // charge, connectors unlocked, motors, brakes, LEDs and pens at their world-file state.
  // Sensors keep their sampling periods and take a fresh sample with the next step; keyboard
  // and mouse input stays. Simulated time goes on; the trajectory file gets a reset row.
  // In a shared world it puts every robot back (see below).
  void resetWorld();

  // Control of the run, for a tool that steers it (the ROS bridge). In a shared world (a world
  // process runs it, see TAMRIX_WORLD_SOCKET) the calls act on the whole world, whichever
  // controller makes them; in a world of the robot's own they do nothing and answer false.
  struct RunState {
    bool shared;       // a world process runs the world
    bool paced;        // the world keeps pace with the wall clock
    bool paused;       // the world is paused
    bool held;         // the last step() took no step: the world is paused
    bool clockKeeper;  // this controller is the one to announce the world's time
    long long resets;  // how many resets of the world this controller has seen
  };
  // As last heard from the world (no round trip), after followRunControl().
  RunState getRunState() const;
  // Asks for the run's state and joins run control: from now on, while the world is paused,
  // step() returns at once without advancing time (RunState::held), so that the controller
  // can go on serving its own callers, instead of waiting for the resume. Plain controllers
  // never call this and simply wait.
  bool followRunControl();
  bool pauseWorld();
  bool resumeWorld();
  // While the world is paused: it takes `count` more basic steps (1 to 1000000), each when
  // every controller has asked for it. False when it is not paused.
  bool grantWorldSteps(int count);

 private:
  std::unique_ptr<detail::Simulation> sim_;
};

}  // namespace tamrix
