// The bridge node: reads the command line, starts ROS, puts every device of the robot on ROS
// through one wrapper each, and steps the simulation until the run ends.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <ros/ros.h>
#include <tamrix/Robot.hpp>

class MasterWatch;
class RosClock;
class RosDevice;
class RosDrive;
class RosFrames;
class RosLoggers;
class RosMap;
class RosRobotModel;
class RosRunControl;
class RosSensor;

class Ros {
 public:
  // What the command line asks for.
  struct Options {
    bool help = false;
    bool fast = false;
    bool paused = false;
    std::string name;                   // empty: derived from the robot's name
    std::optional<std::string> view;    // --view [HOST:]PORT: the live view's address
    std::optional<double> speed;        // --speed F: at most F times real time
    std::vector<std::string> rosArgs;   // name:=value arguments, for ros::init
    // The node's own private parameters given as _key:=value (privateParameterNames()), in
    // order; kept out of rosArgs.
    std::vector<std::pair<std::string, std::string>> privateArgs;
    std::string error;                  // non-empty: the command line is wrong
  };

  Ros();
  // A node over a node handle owned by the caller, with a fixed prefix and step size (ms,
  // > 0), for driving wrappers without run(), as tests do. run() refuses to start on it.
  Ros(std::string prefix, ros::NodeHandle* nodeHandle, int stepSize);
  // Deletes the wrappers in creation order (which disables their devices), then the node
  // handle, then the robot.
  virtual ~Ros();
  Ros(const Ros&) = delete;
  Ros& operator=(const Ros&) = delete;

  // Parses the command line, loads the robot, starts ROS, wraps the devices and steps until
  // Robot::step answers -1 (TAMRIX_DURATION) or ROS shuts down (SIGINT, SIGTERM, rosnode
  // kill); then cleans up and returns 0. --help prints the usage and returns 0. A wrong
  // command line or ROS setting (status 2) or a world that cannot run (status 1) is reported
  // on stderr and ends the process through exit(), after releasing what was made; so is a
  // live node of the same name on the master (status 2), which the bridge never replaces.
  int run(int argc, char** argv);

  // Put in front of every service, topic and frame id, followed by "/": a relative ROS name,
  // so a namespace (__ns:=) applies. --name, else the node's own name (__name:=, else the
  // robot's), so two bridges of different node names never share names.
  const std::string& nodePrefix() const { return prefix_; }
  // Valid for the whole life of the wrappers. While a HandleOverride lives, the handle it
  // names.
  ros::NodeHandle* nodeHandle() const { return handleOverride_ ? handleOverride_ : nodeHandle_; }

  // Makes nodeHandle() answer another handle (a copy of the node's) while it lives, so that a
  // sensor's topics go on a handle of its own without its wrapper knowing (see RosSensor).
  class HandleOverride {
   public:
    HandleOverride(Ros* ros, ros::NodeHandle* handle)
        : ros_(ros), saved_(ros->handleOverride_) {
      ros_->handleOverride_ = handle;
    }
    ~HandleOverride() { ros_->handleOverride_ = saved_; }
    HandleOverride(const HandleOverride&) = delete;
    HandleOverride& operator=(const HandleOverride&) = delete;

   private:
    Ros* ros_;
    ros::NodeHandle* saved_;
  };
  // Outgoing queue of the topics the node itself publishes every step (/clock, odometry,
  // ground truth, joint states, /tf): deep enough that a subscriber keeping up on average
  // (a recorder at a bounded speed) loses none to the scheduler's hiccups.
  static constexpr uint32_t kStepTopicQueue = 100;
  // Outgoing queue of the sensors' topics: one message, the newest, in a paced or --fast run.
  // At a bounded speed (--speed, chosen to record everything) a reading comes every
  // period / F of wall time, shorter than roscpp's writer thread can be held on a busy
  // machine; there the sensors keep as many as the node's own topics.
  uint32_t sensorQueue() const {
    return loaded_.speed > 0.0 && !loaded_.fast && !shared_ ? kStepTopicQueue : 1;
  }
  // The robot's basic time step, ms, > 0.
  int stepSize() const { return stepSize_; }
  // The stamp for what the node publishes (RosClock::now; ros::Time::now() before ROS runs).
  ros::Time now() const;

  // `name` with every character that a ROS name segment cannot hold (anything but letters,
  // digits, "_" and "/") turned into "_". Idempotent.
  static std::string fixedNameString(const std::string& name);
  // The default prefix and node name for a robot: its name fixed as above, "/" also turned
  // into "_" (node names cannot hold it), and "robot_" put in front unless it starts with a
  // letter, as ROS names must. An empty name gives "robot".
  static std::string defaultName(const std::string& robotName);
  // Splits argv[1..] into the bridge's options and the arguments for ros::init. Arguments
  // holding ":=" pass through; anything else that is not an option is an error.
  static Options parseArguments(int argc, const char* const* argv);
  // The private parameters the node reads, without their "~".
  static const std::vector<std::string>& privateParameterNames();
  // Empty when `address` is a live view's [HOST:]PORT (PORT 0..65535); else what is wrong.
  static std::string viewAddressProblem(const std::string& address);
  static std::string usage(const std::string& program);
  // The time handed to publishValues after `elapsed` simulated ms: `elapsed` itself while it
  // fits an int (24.8 days); after that it counts again from 0 every W ms, W the largest
  // multiple of 720720 steps within the int range, so every period of up to 16 steps (and
  // any other dividing W) keeps its schedule across the wrap; any other period gets one
  // uneven interval at each wrap. W falls back to a multiple of the step for steps > 2979 ms.
  static int publishTime(long long elapsed, int stepSize);

 private:
  // What a run is set up with: the command line over the private parameters over the
  // TAMRIX_ variables.
  struct Settings {
    std::string world, robot;  // empty: the library's default
    double duration = 0.0;     // simulated s; 0: no limit
    bool fast = false;
    double commandTimeout = 0.5;  // s on the ROS clock; 0: never
    bool paused = false;          // start paused (~pause, ~resume, ~step)
    std::string view;             // the live view, as TAMRIX_VIEW takes it; empty: none
    std::string imageDir;         // where save_image writes; empty: as TAMRIX_IMAGE_DIR says
    double speed = 0.0;           // > 0: paced at most this many times real time; 0: real time
    bool localization = false;    // a localization node parents <prefix>/odom, not the bridge
    double mapResolution = 0.05;  // m per cell of the map
    XmlRpc::XmlRpcValue enable;   // ~enable as given; invalid: none
  };

  int start(const Options& options, const char* program);
  int waitForMaster(const char* program);
  int refuseDuplicateName(const char* program);
  int readParameters(const Options& options, const char* program, Settings& settings);
  void loadRobot(const Settings& settings);
  // Enables the sensors ~enable names; status 2 and a message naming what is wrong.
  int enableAtStart(const XmlRpc::XmlRpcValue& enable, const char* program);
  void loop(bool fast, double speed);
  // What the node itself does each step, after the simulation moved and before ROS callbacks
  // and sensor publishing: the clock, the drive's command timeout, odometry and tf.
  void stepped(long long timeMs);
  // One basic step, what the node does for it and the sensors' publishing; serves ROS calls
  // between the two when `serve`. False once the run is over.
  bool advance(bool serve);
  // The world back as loaded, and the odometry with it.
  void resetWorld();
  void release();
  // The end of a run: roscpp takes the node's names off the master, one call each without a
  // timeout, so a master starved by a busy machine (or stopped) would hold the bridge for as
  // long. False when that did not finish within `bound`.
  bool rosShutDownWithin(std::chrono::milliseconds bound);
  // Past the bound: the robot is finished and the process ends with `status`, leaving its
  // names on the master.
  [[noreturn]] void leaveWithoutRos(const char* program, int status);
  // Within what scripts give a bridge to end after SIGINT (run.sh: 10 s).
  static constexpr std::chrono::milliseconds kShutdownBound{5000};

  std::string prefix_;
  ros::NodeHandle* nodeHandle_ = nullptr;
  ros::NodeHandle* handleOverride_ = nullptr;
  int stepSize_ = 0;
  bool ownsNode_ = true;
  std::unique_ptr<ros::NodeHandle> ownNodeHandle_;
  std::unique_ptr<tamrix::Robot> robot_;
  std::vector<std::unique_ptr<RosDevice>> wrappers_;
  std::vector<RosSensor*> sensors_;  // the wrappers that publish, in wrappers_ order
  std::unique_ptr<MasterWatch> masterWatch_;
  std::unique_ptr<RosClock> clock_;
  std::unique_ptr<RosDrive> drive_;
  std::unique_ptr<RosFrames> frames_;
  std::unique_ptr<RosMap> map_;
  std::unique_ptr<RosRobotModel> model_;
  std::unique_ptr<RosRunControl> runControl_;
  std::unique_ptr<RosLoggers> loggers_;
  std::unique_ptr<ros::NodeHandle> privateHandle_;
  // A world process runs the world (TAMRIX_WORLD_SOCKET): pacing, pause, steps and resets are
  // the world's, and this node follows them.
  bool shared_ = false;
  bool held_ = false;           // the last step took none: the shared world is paused
  long long resetsSeen_ = 0;    // the world's resets this node has followed
  long long elapsed_ = 0;  // simulated ms
  bool ended_ = false;     // Robot::step answered -1
  Settings loaded_;  // what robot_ was made with
};
