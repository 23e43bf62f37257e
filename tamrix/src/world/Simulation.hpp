// The engine behind one robot: the loaded world, the devices of the robot, simulated time, the
// end of the run, the trajectory file and the test seam's pins. Three roles:
//  - Embedded: a controller's own world (one exists while its Robot does);
//  - Served: one robot of a shared world in the world process; its devices take the samples;
//  - Remote: a controller's side of a served robot: its devices hold the samples the world
//    sends and queue the commands the controller gives, and step() goes through the link.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tamrix/Device.hpp>
#include <tamrix/SamplingDevice.hpp>

#include "world/AngleMemo.hpp"
#include "world/Battery.hpp"
#include "world/Drive.hpp"
#include "input/InputScript.hpp"
#include "link/LinkClient.hpp"
#include "world/RayFan.hpp"
#include <tamrix/Robot.hpp>

#include "world/RunOptions.hpp"
#include "world/World.hpp"
#include "world/WorldDef.hpp"

namespace tamrix {

class Connector;
class Device;
class Keyboard;
class Motor;
class Mouse;
class Pen;

namespace detail {

class LinkClient;
class LiveView;
class SignalGuard;
class WorldView;
class WireReader;
class WireWriter;
class TerminalKeys;
class TrajectoryWriter;

using RayHit = World::RayHit;
using RaySpan = World::RaySpan;
using WorldItem = World::Item;

// What a controller asks of its devices, replayed on the served robot in the order given.
enum class Command : std::uint8_t {
  Enable = 1,         // a = period
  MotorPosition,      // a = position
  MotorVelocity,      // a = velocity
  TorqueFeedback,     // a = period
  ForceFeedback,      // a = period
  Led,                // a = value
  PenWrite,           // a = 0 or 1
  PenInk,             // a = colour, b = density
  BrakeDamping,       // a = damping constant
  Lock,
  Unlock,
  Presence,           // a = period
  Mouse3d,            // a = 0 or 1
  BatteryEnable,      // robot-wide; a = period
  Key,                // robot-wide input; a = code
  MouseButton,        // robot-wide input; a = button, b = 0 or 1
  MouseMove,          // robot-wide input; a = u, b = v
  LastCommand = MouseMove
};

class Simulation {
 public:
  enum class Role { Embedded, Served, Remote };
  // Device index of a command for the robot as a whole.
  static constexpr std::uint32_t kRobotWide = 0xffffffffu;

  // Builds the world and the devices of the robot chosen by `options`. Throws WorldError for an
  // unknown robot or a trajectory file that cannot be written; nothing is left half-built.
  // Served: `shared` is the world every served robot moves in. Remote: `link` is the
  // connected link to the world process.
  Simulation(WorldDef world, const RunOptions& options, Role role = Role::Embedded,
             std::shared_ptr<World> shared = nullptr, std::unique_ptr<LinkClient> link = nullptr);
  ~Simulation();
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  // The live simulation, null when no Robot exists.
  static Simulation* current();
  // Process-wide hook of the test seam; see tamrix/testing.hpp.
  static std::function<int(int)>& stepHook();

  const RobotDef& robot() const { return *robot_; }
  double basicTimeStep() const { return world_.basicTimeStep; }
  // Where devices save images (TAMRIX_IMAGE_DIR); empty: the working directory.
  const std::string& imageDirectory() const { return options_.imageDir; }
  double timeMs() const { return static_cast<double>(steps_) * world_.basicTimeStep; }

  // As Robot::step.
  int step(int durationMs);
  // Puts the world back as it was loaded: the robot at its start pose at rest, its wheels at
  // angle 0, the battery at its initial charge, docks let go, every device at its initial
  // state (Device::restart). Sensors keep their sampling periods and sample afresh with the next
  // step. Simulated time goes on; the trajectory file gets a reset row.
  // Served: `shared` is the fresh world every served robot now moves in. Remote: asks the world
  // process to reset the whole world; false when it did not.
  bool reset(std::shared_ptr<World> shared = nullptr);
  // Writes the last trajectory row and closes the file. False when the trajectory could not be
  // written (the reason went to stderr); a failed write also ends the run at once.
  bool finish();

  // A served robot's share of one basic step of the shared world: before it moves (the drive
  // sets its velocity), then after (contacts, battery, samples, trajectory).
  void beforePhysics();
  void afterPhysics();
  // Served: replays commands from the link; false for a command that names no device of the
  // robot, a command its device does not take, or a malformed one.
  bool applyCommands(WireReader& in);
  // Served: what the controller is sent after its step: the time, the pose, the wheels, the
  // battery and the samples taken since its last reply.
  // `flags`: link::ReplyFlag.
  void writeReply(WireWriter& out, std::uint8_t flags);
  // Served: its controller is gone: every motor stops (velocity control at 0) and the robot
  // stays where it is.
  void stopMotors();
  // The robot's index in the world file.
  size_t robotIndex() const { return static_cast<size_t>(robot_ - world_.robots.data()); }
  void setSteps(long long steps) { steps_ = steps; }
  long long steps() const { return steps_; }
  // Remote: a device's call for the served robot, sent with the next step.
  void command(const Device& device, Command what, double a = 0.0, double b = 0.0) {
    if (role_ == Role::Remote) queueCommand(device, what, a, b);
  }
  void robotCommand(Command what, double a = 0.0, double b = 0.0);
  bool remote() const { return role_ == Role::Remote; }

  // Remote: run control of the shared world (link::ControlOp); follows it from then on.
  // What the world answered, and the state it told is kept for runState().
  LinkClient::ControlAnswer control(std::uint8_t op, long long argument = 0);
  // The run's state as last heard: shared, paced, paused, keeps the clock, resets, held.
  Robot::RunState runState() const { return runState_; }

  const std::vector<std::unique_ptr<Device>>& devices() const { return devices_; }
  Device* findDevice(const std::string& name, int nodeType) const;
  // The world-file definition of one of this simulation's devices.
  const DeviceDef& definitionOf(const Device& device) const;
  Robot::Drive drive() const;

  // The world pose of a point mounted on the robot body at `mount`.
  Pose2D mountPose(const Pose2D& mount) const;
  // As World::castRay.
  double castRay(const Pose2D& from, double angleOffset, double maxRange) const;
  // As World::castRayHit and World::castRayThrough, the ray leaving `from` at `angleOffset`.
  RayHit castRayHit(const Pose2D& from, double angleOffset, double maxRange) const;
  void castRayThrough(const Pose2D& from, double angleOffset, double maxRange,
                      std::vector<RaySpan>& spans,
                      double exitsBelow = std::numeric_limits<double>::infinity()) const;
  // As World::beginThrough and World::endThrough, for rays leaving `from` (a fan turned to its
  // heading), and World::castFanThrough.
  void beginThrough(const Pose2D& from, double maxRange) const;
  void beginThrough(const Pose2D& from, const RayFan& fan, const double* lengths) const;
  void castFanThrough(size_t i, std::vector<RaySpan>& spans, double exitsBelow) const;
  void endThrough() const;
  // What stands in the world besides the driven robot; see World::Item.
  const std::vector<WorldItem>& items() const;
  void nearestPoint(const WorldItem& item, double x, double y, double& nx, double& ny) const;
  // World-frame velocity (m/s) of a point mounted on the robot body at `mount`.
  void mountVelocity(const Pose2D& mount, double& vx, double& vy) const;
  const std::vector<LightDef>& lights() const { return world_.lights; }
  double ambientLight() const { return world_.ambientLight; }

  // A wheel of the drive and the devices on it; a wheel the drive lacks has no devices.
  const WheelState& wheel(Wheel w) const { return drive_->wheel(w); }
  // The drive's wheels in order (Drive::wheels).
  const std::vector<Wheel>& wheelOrder() const { return drive_->wheels(); }

  // What touches the robot inside a length x width rectangle centred at `mount` on the body,
  // over the last step: whether anything does, and the force on the robot in the rectangle's
  // frame, N.
  struct RegionTouch {
    bool touched;
    double forceX, forceY;
  };
  RegionTouch touchInRegion(const Pose2D& mount, double length, double width) const;

  // The dock at which a connector defined by `def` is present now, or -1.
  int dockAt(const DeviceDef& def) const;
  // Holds the robot to the dock `connector` is present at, unless it is held already or
  // present at none.
  void holdIfPresent(const Connector& connector, const DeviceDef& def);
  // Lets go of the hold of `connector`, if any.
  void release(const Connector& connector);
  // Whether `connector` (defined by `def`) is at a dock of its type or, in a shared world, at
  // another robot's connector of its type (or coupled to it).
  bool connectorPresent(const Connector& connector, const DeviceDef& def) const;

  // The robot's battery sensor; see Robot.
  bool hasBattery() const { return battery_.present(); }
  void batterySensorEnable(int period);
  int batterySensorPeriod() const { return batterySchedule_.period(); }
  double batterySensorValue() const;
  // castRay for every direction of `fan`, into `ranges` (fan.size() values); the same results,
  // cheaper for sensors that cast many rays from one point.
  void castRays(const Pose2D& from, const RayFan& fan, double maxRange, double* ranges) const;
  // castRays from mountPose(mount), the world asked once.
  void castRaysFromMount(const Pose2D& mount, const RayFan& fan, double maxRange,
                         double* ranges) const;

  Pose2D robotPose() const;
  const WorldDef& world() const { return world_; }
  // The physics, for benchmarks that time its parts.
  World& physics() { return *physics_; }

  // Motion of a point mounted on the robot body at `mount`, from the velocities after the last
  // basic step and the change over it (all zero before the first step).
  // Velocity in the world frame, m/s.
  Vec2 mountVelocity(const Pose2D& mount) const;
  // Acceleration in the mount's own frame (x along its heading, y to its left), m/s^2.
  Vec2 mountAcceleration(const Pose2D& mount) const;
  // The body's turning rate, rad/s, counter-clockwise.
  double turningRate() const { return velocity_.theta; }
  // The world point under (u, v) of the view of the arena from above (z unused), and the
  // height of the floor (0) or of the obstacle at a point.
  Pose2D viewPoint(double u, double v) const;
  double surfaceHeight(double x, double y) const;

  // Trajectory rows of LEDs and pens (nothing without a trajectory file).
  void ledChanged(int index, int state, int color);
  // The pen `index` mounted at `mount` went down or up here, or writes on with this ink.
  void ink(int index, const Pose2D& mount, bool writing, int color, double density, double width);

  // The live view of TAMRIX_VIEW (embedded only), null when off.
  const WorldView* view() const { return viewServer_.get(); }
  // Served: records this robot for the view of the shared world, which the world process
  // serves.
  LiveView& recordView();

  // Test seam: keys readable from `keyboard` at once.
  void typeKeys(const Device& keyboard, const std::vector<int>& codes);
  int contactCount() const { return contactCount_; }
  double distanceTravelled() const { return distanceTravelled_; }

  // Pinned readings (test seam). With nothing pinned this costs the getters one test.
  bool pinned(const Device& device, const char* reading, double& value) const {
    return !pins_.empty() && findPin(device, reading, value);
  }
  const std::vector<float>* pinnedArray(const Device& device, const char* reading) const {
    return arrayPins_.empty() ? nullptr : findArrayPin(device, reading);
  }
  const std::vector<double>* pinnedDoubles(const Device& device, const char* reading) const {
    return doublePins_.empty() ? nullptr : findDoublePin(device, reading);
  }
  void pin(const Device& device, const std::string& reading, double value);
  void pinDoubles(const Device& device, const std::string& reading, std::vector<double> values);
  void pinArray(const Device& device, const std::string& reading, std::vector<float> values);
  void unpin(const Device& device, const std::string& reading);
  void unpinAll(const Device& device);

 private:
  Pose2D mountPoseIn(const World& physics, const Pose2D& mount) const;
  // The body's pose and its heading's cosine and sine as of the world's step bodyStep_: a
  // step's mounts are all turned from one reading of the world. bodyWorld_ null: none yet.
  struct BodyPose {
    Pose2D pose;
    double c, s;
  };
  const BodyPose& bodyPose(const World& physics) const {
    if (&physics != bodyWorld_ || physics.stepCount() != bodyStep_) readBodyPose(physics);
    return body_;
  }
  void readBodyPose(const World& physics) const;
  mutable BodyPose body_{};
  mutable const World* bodyWorld_ = nullptr;
  mutable std::uint64_t bodyStep_ = 0;
  // robotPose()'s heading, asked for twice a step.
  mutable NormalizedAngleMemo normalizedHeading_;
  using PinKey = std::pair<const Device*, std::string>;

  void basicStep();
  void queueCommand(const Device& device, Command what, double a, double b);
  int remoteStep(long long count);
  void readReply(WireReader& in);
  // The physical world with this robot selected.
  World& physics() const {
    if (role_ == Role::Served) physics_->select(robotIndex());
    return *physics_;
  }
  void deliverInput(double nowMs);
  void addConnectorsToWorld();
  bool runOver() const;
  void endRun();
  void trajectoryFailed();
  bool findPin(const Device& device, const char* reading, double& value) const;
  const std::vector<float>* findArrayPin(const Device& device, const char* reading) const;
  const std::vector<double>* findDoublePin(const Device& device, const char* reading) const;

  WorldDef world_;
  const RobotDef* robot_ = nullptr;
  RunOptions options_;
  Role role_;
  std::shared_ptr<World> physics_;
  std::unique_ptr<LinkClient> link_;
  std::vector<std::uint8_t> commands_;  // Remote: encoded, for the next step
  std::uint32_t commandCount_ = 0;
  Pose2D remotePose_;
  Robot::RunState runState_{};
  // Per basic step: the pose and heading before the world moved.
  Pose2D stepBefore_;
  double stepHeadingBefore_ = 0.0;
  std::vector<std::unique_ptr<Device>> devices_;
  std::unique_ptr<Drive> drive_;
  Battery battery_{BatteryDef{}};
  SampleSchedule batterySchedule_;
  double batterySample_;
  NoiseStream batteryNoise_;
  // One per connector of the robot, in device order, with the hold it has (0: none) and, in a
  // shared world, its handle there for coupling to other robots (-1: none).
  struct Docking {
    const Connector* connector;
    const DeviceDef* def;
    int hold = 0;
    int dock = -1;
    int port = -1;
  };
  std::vector<Docking> dockings_;
  std::unordered_map<std::string, size_t> byName_;  // first device of each name
  std::unique_ptr<TrajectoryWriter> trajectory_;
  std::unique_ptr<SignalGuard> signals_;
  std::vector<Keyboard*> keyboards_;
  std::vector<Mouse*> mice_;
  std::vector<Pen*> pens_;
  std::vector<InputEvent> events_;  // of TAMRIX_EVENTS, in time order
  std::size_t nextEvent_ = 0;
  std::unique_ptr<TerminalKeys> terminal_;

  long long steps_ = 0;
  bool ended_ = false;
  bool writeFailed_ = false;
  double nextPoseRowMs_ = 0.0;
  double nextFlushMs_ = 0.0;
  // The trajectory is flushed once a simulated second, but not before this.
  std::chrono::steady_clock::time_point nextFlushWall_{};
  bool pacingStarted_ = false;
  std::chrono::steady_clock::time_point wallStart_;

  // Body velocity (x, y world frame; theta the turning rate) after the last step and before it.
  Pose2D velocity_;
  Pose2D previousVelocity_;
  // Heading across which the velocity changed in the last step; heading at its start.
  double velocityChangeHeading_ = 0.0;
  double lastHeadingBefore_ = 0.0;

  int contactCount_ = 0;
  double distanceTravelled_ = 0.0;

  std::map<PinKey, double> pins_;
  std::map<PinKey, std::vector<float>> arrayPins_;
  std::map<PinKey, std::vector<double>> doublePins_;

  std::unique_ptr<LiveView> view_;
  std::vector<InputEvent> viewInput_;
  std::unique_ptr<WorldView> viewServer_;  // last: it stops before the rest goes
};

}  // namespace detail
}  // namespace tamrix
