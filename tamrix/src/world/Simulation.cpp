/*
 * Runs one robot through a simulated world: the constructor picks the robot and builds its drive,
 * battery and devices, and step() advances the world in whole basic steps, paces them, calls the
 * hook and reports the end of the run with -1. Each basic step sets the robot's velocity, advances
 * the physics, then carries the result to the drive, battery, contacts, input, sensors and
 * trajectory, in that order. A Served simulation works on a world handed to it, the other roles
 * build their own, and a Remote step goes through remoteStep(). Device queries turn a mount on the
 * body into a world pose and ask the world.
 */
#include "world/Simulation.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <tamrix/Accelerometer.hpp>
#include <tamrix/Compass.hpp>
#include <tamrix/Brake.hpp>
#include <tamrix/Connector.hpp>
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

#include "link/LinkClient.hpp"
#include "link/Protocol.hpp"
#include "view/LiveView.hpp"
#include "view/WorldView.hpp"
#include "world/SignalGuard.hpp"
#include "input/TerminalKeys.hpp"
#include "world/TrajectoryWriter.hpp"
#include "world/World.hpp"
#include "world/WorldError.hpp"

namespace tamrix {
namespace detail {

namespace {

// In simulated time. A row falls on the first step end at or past each mark, so steps of 32 ms
// give rows at 128, 224 and 320 ms.
constexpr double kPoseRowIntervalMs = 100.0;
// Also simulated time; afterPhysics() flushes at such a mark only if the wall-clock interval below
// has passed too.
constexpr double kFlushIntervalMs = 1000.0;
// A fast run passes a simulated second every few dozen microseconds; handing the system its few
// rows that often cost it a tenth of its time. So the file may lag by at most this, not more.
constexpr std::chrono::milliseconds kFlushWallInterval{250};

// Not an owner. The latest simulation built in a role other than Served stands here, until it is
// destroyed or another replaces it.
Simulation* gCurrent = nullptr;

// std::remainder takes off the nearest whole number of turns, so the result lies within -pi to pi:
// 3.5 pi becomes -0.5 pi.
double normalizedAngle(double angle) { return std::remainder(angle, 2.0 * M_PI); }

}  // namespace

// robot_ and the definitions in dockings_ point into world_, so its robots and their device lists
// must not be resized or replaced after this. A setting or world that cannot be run ends in a
// WorldError.
Simulation::Simulation(WorldDef world, const RunOptions& options, Role role,
                       std::shared_ptr<World> shared, std::unique_ptr<LinkClient> link)
    : world_(std::move(world)),
      options_(options),
      role_(role),
      link_(std::move(link)),
      batterySample_(std::numeric_limits<double>::quiet_NaN()) {
  if (world_.robots.empty()) throw WorldError(world_.file, 0, 0, "the world has no robots");
  if (options_.robotName.empty()) {
    robot_ = &world_.robots.front();
  } else {
    std::string names;
    // One pass both searches and collects the quoted names for the error text. It does not stop at
    // a match, so of two robots with one name the later is taken.
    for (const RobotDef& r : world_.robots) {
      if (r.name == options_.robotName) robot_ = &r;
      names += (names.empty() ? "'" : ", '") + r.name + "'";
    }
    if (!robot_) {
      throw WorldError(world_.file, 0, 0,
                       "no robot named '" + options_.robotName + "' (TAMRIX_ROBOT); the robots of "
                       "this world are " + names);
    }
  }
  // The script is read whole before the run; deliverInput() then walks it with nextEvent_ as
  // simulated time passes.
  if (!options_.eventsPath.empty()) events_ = readInputScript(options_.eventsPath);
  // The world process writes a served robot's trajectory, not its controller.
  if (!options_.trajectoryPath.empty() && role_ != Role::Remote)
    trajectory_ = std::make_unique<TrajectoryWriter>(options_.trajectoryPath);

  // World, drive and battery are in place before the first device is made, because each device is
  // given *this.
  if (role_ == Role::Served)
    physics_ = std::move(shared);
  else
    physics_ = std::make_unique<World>(world_, robotIndex());
  drive_ = std::make_unique<Drive>(robot_->drive, robot_->body.mass);
  battery_ = Battery(robot_->battery);
  batteryNoise_ = NoiseStream(robot_->battery.noise, world_.seed, robot_->name, "");

  // The one place where a device kind is instantiated (the constructors are private).
  int leds = 0;
  // devices_[i] is made from robot_->devices[i], and the two lists must stay parallel:
  // findDevice(), definitionOf(), reset() and the wheel wiring below use one index for both. A
  // kind that added no device, or two, would shift all that follow it.
  for (const DeviceDef& def : robot_->devices) {
    switch (def.nodeType) {
      case NODE_KEYBOARD:
        // devices_ owns the object; keyboards_, like mice_ and pens_, keeps a plain pointer for
        // reaching one kind without a search.
        keyboards_.push_back(new Keyboard(*this, def));
        devices_.emplace_back(keyboards_.back());
        break;
      case NODE_MOUSE:
        mice_.push_back(new Mouse(*this, def));
        devices_.emplace_back(mice_.back());
        break;
      case NODE_LED:
        // LEDs are numbered among themselves, not by device index: in the list LED, GPS, LED they
        // get 0 and 1.
        devices_.emplace_back(new LED(*this, def, leds++));
        break;
      case NODE_PEN:
        // The size is read before the push, so the first pen gets 0.
        pens_.push_back(new Pen(*this, def, static_cast<int>(pens_.size())));
        devices_.emplace_back(pens_.back());
        break;
      case NODE_DISTANCE_SENSOR:
        devices_.emplace_back(new DistanceSensor(*this, def));
        break;
      case NODE_LIDAR:
        devices_.emplace_back(new Lidar(*this, def));
        break;
      case NODE_RADAR:
        devices_.emplace_back(new Radar(*this, def));
        break;
      case NODE_RANGE_FINDER:
        devices_.emplace_back(new RangeFinder(*this, def));
        break;
      case NODE_LIGHT_SENSOR:
        devices_.emplace_back(new LightSensor(*this, def));
        break;
      case NODE_ROTATIONAL_MOTOR:
        devices_.emplace_back(new Motor(*this, def));
        break;
      case NODE_GPS:
        devices_.emplace_back(new GPS(*this, def));
        break;
      case NODE_COMPASS:
        devices_.emplace_back(new Compass(*this, def));
        break;
      case NODE_INERTIAL_UNIT:
        devices_.emplace_back(new InertialUnit(*this, def));
        break;
      case NODE_GYRO:
        devices_.emplace_back(new Gyro(*this, def));
        break;
      case NODE_ACCELEROMETER:
        devices_.emplace_back(new Accelerometer(*this, def));
        break;
      case NODE_TOUCH_SENSOR:
        devices_.emplace_back(new TouchSensor(*this, def));
        break;
      case NODE_POSITION_SENSOR:
        devices_.emplace_back(new PositionSensor(*this, def));
        break;
      case NODE_BRAKE:
        devices_.emplace_back(new Brake(*this, def));
        break;
      case NODE_CONNECTOR:
        devices_.emplace_back(new Connector(*this, def));
        // Pairs the connector with its definition; holdIfPresent(), release() and
        // connectorPresent() find the record by the connector's address.
        dockings_.push_back({static_cast<Connector*>(devices_.back().get()), &def});
        break;
      default:
        throw WorldError(world_.file, def.place.line, def.place.column,
                         "device '" + def.name + "': kind not supported by the engine");
    }
  }

  for (size_t i = 0; i < robot_->devices.size(); ++i) byName_.emplace(robot_->devices[i].name, i);
  for (size_t i = 0; i < devices_.size(); ++i) devices_[i]->index_ = static_cast<std::uint32_t>(i);

  // Each wheel is a joint that the devices naming it share.
  for (size_t i = 0; i < devices_.size(); ++i) {
    // The casts below rely on params holding the definition that belongs to the node type chosen
    // above. Devices that name the same wheel end up in one WheelState, whatever their order in
    // the list.
    const auto& params = robot_->devices[i].params;
    Device* device = devices_[i].get();
    if (const auto* motor = std::get_if<MotorDef>(&params))
      drive_->wheel(motor->wheel).motor = static_cast<Motor*>(device);
    else if (const auto* brake = std::get_if<BrakeDef>(&params))
      drive_->wheel(brake->wheel).brake = static_cast<Brake*>(device);
    else if (const auto* sensor = std::get_if<PositionSensorDef>(&params))
      drive_->wheel(sensor->wheel).sensor = static_cast<PositionSensor*>(device);
  }
  // drive() hands out the motor of each wheel without a check of its own, so a wheel lacking one
  // has to be refused here.
  for (Wheel wheel : drive_->wheels()) {
    if (!drive_->wheel(wheel).motor) {
      // The loader guarantees one motor per wheel; a definition built by hand may not.
      throw WorldError(world_.file, robot_->place.line, robot_->place.column,
                       "robot '" + robot_->name + "': a drive wheel has no motor");
    }
  }

  // The start pose is a row of its own at time 0, so the path begins where the robot stood before
  // its first step.
  if (trajectory_) {
    trajectory_->pose(0.0, robotPose());
    for (Pen* pen : pens_) pen->trace();
    // A file that takes nothing (/dev/full) is refused before the run starts.
    if (!trajectory_->flush()) throw WorldError("TAMRIX_TRAJECTORY", 0, 0, trajectory_->error());
  }
  addConnectorsToWorld();
  // Keys typed at a controller's terminal are the controller's, whichever side models them.
  if (!keyboards_.empty() && role_ != Role::Served) terminal_ = std::make_unique<TerminalKeys>();
  // Time 0 already has its row, so the first periodic one is due a full interval later.
  nextPoseRowMs_ = kPoseRowIntervalMs;
  nextFlushMs_ = kFlushIntervalMs;
  // Both begin at the start heading, so the mean taken in the first afterPhysics() is that heading
  // and not a blend with some other value.
  lastHeadingBefore_ = velocityChangeHeading_ = physics().robotPose().theta;
  remotePose_ = robotPose();
  runState_.shared = role_ != Role::Embedded;
  runState_.paced = options_.realtime;
  // The view is where the world is.
  if (options_.viewPort >= 0 && role_ == Role::Embedded) {
    view_ = std::make_unique<LiveView>(*this);
    // A server that cannot start is reported like any other bad setting, as a WorldError that
    // names the variable.
    try {
      viewServer_ = std::make_unique<WorldView>(world_, std::vector<LiveView*>{view_.get()},
                                                options_.viewHost, options_.viewPort);
    } catch (const std::exception& e) {
      throw WorldError("TAMRIX_VIEW", 0, 0, e.what());
    }
    std::fprintf(stderr, "tamrix: live view of robot \"%s\" at %s\n", robot_->name.c_str(),
                 viewServer_->url().c_str());
  }
  if (role_ == Role::Served) return;  // the world process owns the signals
  signals_ = std::make_unique<SignalGuard>();
  // Set last, after everything that can throw: the destructor, which clears it, does not run for
  // an object whose constructor threw.
  gCurrent = this;
}

// gCurrent is cleared only if it still points here, since a simulation made later may have taken
// its place.
Simulation::~Simulation() {
  finish();
  if (gCurrent == this) gCurrent = nullptr;
}

// Writes the closing pose, closes the file and tells whether all trajectory writes succeeded. It
// may be called before the destructor, which calls it again. After endRun() the closing pose is
// already there, so ended_ keeps a second one out.
bool Simulation::finish() {
  if (trajectory_) {
    // Comparing doubles for equality works because row times come from the same division of
    // timeMs() by 1000.
    if (!ended_ && trajectory_->lastPoseTime() != timeMs() / 1000.0) {
      trajectory_->pose(timeMs() / 1000.0, robotPose());
      for (Pen* pen : pens_) pen->trace();
    }
    if (!trajectory_->close()) trajectoryFailed();
  }
  return !writeFailed_;
}

// Reports the first failure and stays silent on later ones. The run does not stop here:
// writeFailed_ makes runOver() true, so step() ends it in the normal way, and finish() returns
// false.
void Simulation::trajectoryFailed() {
  if (writeFailed_) return;
  writeFailed_ = true;
  std::fprintf(stderr, "tamrix: TAMRIX_TRAJECTORY: %s; the run ends\n", trajectory_->error().c_str());
}

Simulation* Simulation::current() { return gCurrent; }

// The hook is created on first use and shared by all simulations in the process. Callers install
// one by assigning to the returned reference; while it is empty, step() skips it.
std::function<int(int)>& Simulation::stepHook() {
  static std::function<int(int)> hook;
  return hook;
}

// Returns null for an unknown name and also for a known name of another kind, so a caller cannot
// get a device of the wrong type.
Device* Simulation::findDevice(const std::string& name, int nodeType) const {
  // Names are unique within a robot as the loader reads it; only a definition built by hand
  // with two devices of one name needs the walk below.
  auto named = byName_.find(name);
  if (named == byName_.end()) return nullptr;
  if (robot_->devices[named->second].nodeType == nodeType) return devices_[named->second].get();
  // The loop variable has to stay a reference: its address minus devices_.data() is the index of
  // the matching definition, which a copied pointer would not give.
  for (const auto& device : devices_) {
    // The kind comes from the definition: a pinned node type must not hide a device.
    if (device->getName() == name && robot_->devices[&device - devices_.data()].nodeType == nodeType)
      return device.get();
  }
  return nullptr;
}

// Searches by address, so the device must be one of this simulation's own; any other ends in the
// abort below.
const DeviceDef& Simulation::definitionOf(const Device& device) const {
  for (size_t i = 0; i < devices_.size(); ++i) {
    if (devices_[i].get() == &device) return robot_->devices[i];
  }
  // Devices are made only by this class, from robot_->devices, one each.
  std::abort();
}

Robot::Drive Simulation::drive() const {
  const DriveDef& def = robot_->drive;
  Robot::Drive drive;
  drive.skid = def.type == DriveDef::Type::Skid;
  drive.wheelRadius = def.wheelRadius;
  // A skid drive turns as if its wheels stood further apart or closer by trackFactor: a track of
  // 0.4 with a factor of 1.5 is reported as 0.6.
  drive.track = drive.skid ? def.track * def.trackFactor : def.track;
  // The drive's wheels alternate sides: left, right / front left, front right, back left, ...
  const std::vector<Wheel>& wheels = drive_->wheels();
  // With four wheels, 0 and 2 go to the left list and 1 and 3 to the right.
  for (size_t i = 0; i < wheels.size(); ++i)
    (i % 2 == 0 ? drive.left : drive.right).push_back(drive_->wheel(wheels[i]).motor);
  return drive;
}

// A duration of zero or less means no time limit. Time is compared at step ends, so a limit of 1 s
// with steps of 32 ms is met at 1024 ms, the first end not below 1000.
bool Simulation::runOver() const {
  if (SignalGuard::received() || writeFailed_) return true;
  return options_.durationSeconds > 0.0 && timeMs() >= options_.durationSeconds * 1000.0;
}

// From here on step() returns -1 without moving the world. The file gets its last pose and is
// flushed, not closed; closing is left to finish().
void Simulation::endRun() {
  ended_ = true;
  if (trajectory_) {
    if (trajectory_->lastPoseTime() != timeMs() / 1000.0) {
      trajectory_->pose(timeMs() / 1000.0, robotPose());
      for (Pen* pen : pens_) pen->trace();
    }
    if (!trajectory_->flush()) trajectoryFailed();
  }
}

// Returns -1 when the run is over, otherwise the hook's result, or 0 without a hook.
int Simulation::step(int durationMs) {
  if (ended_) return -1;
  // Rounds up to whole basic steps: 50 ms with a basic step of 32 ms takes 2 steps and advances 64
  // ms. A zero or negative duration still takes one.
  long long count =
      durationMs <= 0 ? 1 : static_cast<long long>(std::ceil(durationMs / world_.basicTimeStep));
  if (count < 1) count = 1;
  // Leaves before the loop, the pacing and the hook, none of which run here for a Remote
  // simulation.
  if (role_ == Role::Remote) return remoteStep(count);
  // The end is tested before each basic step, so a long request stops at the time limit or at a
  // signal and does not run its full count.
  for (long long i = 0; i < count && !runOver(); ++i) basicStep();

  if (options_.realtime) {
    auto now = std::chrono::steady_clock::now();
    if (!pacingStarted_) {
      // Count from the first step, not from start-up, so slow initialisation is not made up for
      // by racing ahead.
      pacingStarted_ = true;
      // wallStart_ is the moment at which simulated time would have been 0. If the first call ends
      // at 32 ms, it lies 32 ms before now, and the end of the next such step is due 32 ms after
      // now.
      wallStart_ = now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double, std::milli>(timeMs()));
    } else {
      auto due = wallStart_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double, std::milli>(timeMs()));
      // A late step does not sleep and does not move wallStart_, so the following steps run
      // without a pause until simulated time has caught up.
      if (due > now) std::this_thread::sleep_until(due);
    }
  }

  int result = 0;
  // Tested again after stepping and sleeping, so the call that reaches the limit returns -1
  // itself. The hook is not called for it.
  if (runOver()) {
    result = -1;
  } else if (stepHook()) {
    // A hook that returns -1 ends the run just as the time limit does; other values pass to the
    // caller unchanged.
    result = stepHook()(static_cast<int>(timeMs()));
  }
  if (result == -1) endRun();
  return result;
}

// Puts the robot back at its start while simulated time and the trajectory run on. A Served
// simulation must be given the fresh world, which is used at once and so may not be null; the
// other roles ignore the argument.
bool Simulation::reset(std::shared_ptr<World> shared) {
  // A shared world goes back as a whole, from the world process.
  if (role_ == Role::Remote) return control(link::kReset).ok;
  const double now = timeMs() / 1000.0;
  // The path and the strokes end where the robot was, so that none is drawn across the jump.
  for (Pen* pen : pens_) pen->write(false);
  if (trajectory_ && trajectory_->lastPoseTime() != now) trajectory_->pose(now, robotPose());
  // A fresh physical world is the start pose at rest, without contacts or holds.
  if (role_ == Role::Served)
    physics_ = std::move(shared);
  else
    physics_ = std::make_unique<World>(world_, robotIndex());
  // The new world may stand where the old one did, its step count as high.
  bodyWorld_ = nullptr;
  // The hold numbers came from the world just replaced, so they are forgotten and not released:
  // the new world never issued them.
  for (Docking& docking : dockings_) {
    docking.hold = 0;
    docking.dock = -1;
  }
  // Ports belong to a world as well, so a shared one has to be told about the connectors again.
  addConnectorsToWorld();
  for (Wheel w : drive_->wheels()) {
    // Only the motion values are cleared; the motor, brake and sensor pointers in the same state
    // were wired by the constructor and must stay.
    WheelState& wheel = drive_->wheel(w);
    wheel.angle = wheel.omega = wheel.torque = wheel.achieved = 0.0;
  }
  battery_ = Battery(robot_->battery);
  batterySchedule_.enable(batterySchedule_.period());
  velocity_ = previousVelocity_ = Pose2D{};
  velocityChangeHeading_ = lastHeadingBefore_ = 0.0;
  if (trajectory_) trajectory_->reset(now, robotPose());

  for (size_t i = 0; i < devices_.size(); ++i) {
    devices_[i]->restart();
    // Input devices are the person's, not the world's: their keys and buttons stay.
    const int kind = robot_->devices[i].nodeType;
    // Null for a device that takes no samples. The others are enabled again with the period they
    // report, so the controller need not repeat its enable calls after a reset.
    auto* sensor = dynamic_cast<SamplingDevice*>(devices_[i].get());
    if (sensor && kind != NODE_KEYBOARD && kind != NODE_MOUSE)
      sensor->enable(sensor->getSamplingPeriod());
  }
  if (view_) view_->restartPath();
  ++runState_.resets;
  return true;
}

// beforePhysics() stores the pose and heading that afterPhysics() reads, so the two must run as a
// pair around exactly one step of the world.
void Simulation::basicStep() {
  beforePhysics();
  physics().step(world_.basicTimeStep / 1000.0);
  afterPhysics();
}

void Simulation::beforePhysics() {
  double dt = world_.basicTimeStep / 1000.0;
  World& physics = this->physics();
  stepBefore_ = robotPose();
  // Taken straight from the world, not from robotPose(), because afterPhysics() averages headings:
  // values normalised to either side of pi, 3.13 and -3.13, would average to 0, the opposite
  // direction.
  stepHeadingBefore_ = physics.robotPose().theta;
  // battery_ is updated after the physics, so the drive is powered or not according to the charge
  // left by the previous step.
  Drive::Velocity velocity = drive_->command(dt, battery_.powered());
  physics.setRobotVelocity(velocity.forward, velocity.turning);
}

void Simulation::afterPhysics() {
  double dt = world_.basicTimeStep / 1000.0;
  World& physics = this->physics();
  const Pose2D before = stepBefore_;
  const double headingBefore = stepHeadingBefore_;
  ++steps_;
  // Saved before velocity_ is overwritten; mountAcceleration() needs the velocities of the last
  // two steps.
  previousVelocity_ = velocity_;
  velocity_ = physics.robotVelocity();
  // The body keeps the velocity set along its heading at the start of a step; the change from
  // the last step's points halfway between the two headings it was set at.
  velocityChangeHeading_ = (headingBefore + lastHeadingBefore_) / 2;
  // Replaced only after the mean above has used the older heading.
  lastHeadingBefore_ = headingBefore;

  Drive::Velocity actual{};
  physics.robotVelocity(actual.forward, actual.turning);
  // The drive is given the motion the world allowed, which at an obstacle can differ from the one
  // commanded, and whether the robot is held.
  drive_->settle(dt, actual, physics.robotHeld());
  // A connector locked on its way in holds as soon as it reaches its dock.
  double charging = 0.0;
  for (Docking& docking : dockings_) {
    if (docking.connector->isLocked()) {
      holdIfPresent(*docking.connector, *docking.def);
      if (docking.port >= 0) physics.coupleIfMated(docking.port);
    }
    // A nonzero hold implies a valid dock index, as holdIfPresent() sets the dock first and
    // release() clears both. Docks add up: two holds at 50 and 30 charge with 80.
    if (docking.hold) charging += world_.docks[static_cast<size_t>(docking.dock)].chargePower;
  }
  // Comes after the docking loop, so a dock reached in this step already charges for the whole of
  // it.
  battery_.update(dt, drive_->mechanicalPower(), charging);

  Pose2D after = robotPose();
  // A step's millimetres neither overflow nor underflow; hypot's care for them took as much of
  // the step as the trajectory rows.
  const double movedX = after.x - before.x, movedY = after.y - before.y;
  // Adds the straight line between the step's two ends, so a curved path counts as its chords.
  distanceTravelled_ += std::sqrt(movedX * movedX + movedY * movedY);
  double now = timeMs();
  for (const World::Contact& c : physics.newContacts()) {
    ++contactCount_;
    if (view_) view_->contact(c.x, c.y, now);
    if (trajectory_) trajectory_->contact(now / 1000.0, c.x, c.y, c.normalSpeed);
  }
  // Input goes in before the devices sample, so an event due at this time can show in readings
  // taken at the same time.
  deliverInput(now);
  for (const auto& device : devices_) device->sampleIfDue(now);
  if (batterySchedule_.due(now)) {
    batterySample_ = battery_.energy();
    // Noise touches only the reading, not the charge in battery_. The clamp keeps it possible:
    // with a capacity of 100, a charge of 99.8 and noise of 0.5 read as 100.
    if (batteryNoise_.sigma() > 0.0)
      batterySample_ = std::clamp(batteryNoise_.add(batterySample_), 0.0, robot_->battery.capacity);
  }
  if (view_) view_->afterStep(now);

  if (trajectory_) {
    // A step longer than the interval gives one row, not several: after a step to 250 ms the mark
    // moves from 100 past 200 to 300.
    if (now >= nextPoseRowMs_) {
      trajectory_->pose(now / 1000.0, after);
      for (Pen* pen : pens_) pen->trace();
      while (nextPoseRowMs_ <= now) nextPoseRowMs_ += kPoseRowIntervalMs;
    }
    if (now >= nextFlushMs_) {
      // The clock is read once per simulated mark, not at each step. The mark moves on even when
      // the flush is put off, so the next attempt comes a simulated second later.
      const auto wall = std::chrono::steady_clock::now();
      if (wall >= nextFlushWall_) {
        if (!trajectory_->flush()) trajectoryFailed();
        nextFlushWall_ = wall + kFlushWallInterval;
      }
      while (nextFlushMs_ <= now) nextFlushMs_ += kFlushIntervalMs;
    }
  }
}

// Adds up the touches of the last physics step inside a rectangle centred on the mount, length
// along its heading and width across. The force is given in the mount's own frame.
Simulation::RegionTouch Simulation::touchInRegion(const Pose2D& mount, double length,
                                                  double width) const {
  RegionTouch result{false, 0.0, 0.0};
  Pose2D sensor = mountPose(mount);
  double c = std::cos(sensor.theta), s = std::sin(sensor.theta);
  double seconds = world_.basicTimeStep / 1000.0;
  for (const World::Touch& t : physics().touches()) {
    double dx = t.x - sensor.x, dy = t.y - sensor.y;
    // Turns the offset by minus the sensor's heading, so the limits can be tested along the
    // rectangle's own axes.
    double along = c * dx + s * dy, across = -s * dx + c * dy;
    if (std::fabs(along) > length / 2 || std::fabs(across) > width / 2) continue;
    result.touched = true;
    // The mean force over the step: an impulse of 0.32 N s in 32 ms is 10 N.
    double force = t.impulse / seconds;
    result.forceX += force * (c * t.nx + s * t.ny);
    result.forceY += force * (-s * t.nx + c * t.ny);
  }
  return result;
}

// Gives the index of the nearest dock of the connector's type, or -1 if none fits. Both sides have
// a say: the smaller of the two tolerances counts, for distance and for angle.
int Simulation::dockAt(const DeviceDef& def) const {
  const ConnectorDef& connector = std::get<ConnectorDef>(def.params);
  Pose2D at = mountPose(def.pose);
  int best = -1;
  double bestDistance = 0.0;
  for (size_t i = 0; i < world_.docks.size(); ++i) {
    const DockDef& dock = world_.docks[i];
    if (dock.type != connector.type) continue;
    double distance = std::hypot(at.x - dock.x, at.y - dock.y);
    // Connector and dock must face each other, hence the half turn. A dock angle of 3 and a
    // connector heading of -0.2 differ by -6.34 before wrapping and by 0.06 after it.
    double facing = std::fabs(normalizedAngle(at.theta - (dock.angle + M_PI)));
    if (distance > std::min(dock.distanceTolerance, connector.distanceTolerance)) continue;
    if (facing > std::min(dock.angleTolerance, connector.angleTolerance)) continue;
    // The strict comparison lets the earlier dock win when two are equally near.
    if (best < 0 || distance < bestDistance) {
      best = static_cast<int>(i);
      bestDistance = distance;
    }
  }
  return best;
}

void Simulation::addConnectorsToWorld() {
  // Only robots that move can couple: in a controller's own world the others stand still.
  if (role_ != Role::Served) return;
  for (Docking& docking : dockings_)
    docking.port = physics_->addConnector(robotIndex(), docking.def->pose,
                                          std::get<ConnectorDef>(docking.def->params));
}

// Can be repeated: afterPhysics() calls it at each step while the connector is locked. An existing
// hold is kept, and with no dock in reach nothing is held until a later call finds one.
void Simulation::holdIfPresent(const Connector& connector, const DeviceDef& def) {
  if (role_ == Role::Remote) return;  // the world process holds the robot
  for (Docking& docking : dockings_) {
    if (docking.connector != &connector) continue;
    // Coupling waits for the end of a step (afterPhysics), where robots take turns in a fixed
    // order, not the order their controllers' commands arrived in.
    if (docking.port >= 0) physics().setConnectorLocked(docking.port, true);
    if (docking.hold) continue;
    int dock = dockAt(def);
    if (dock < 0) return;
    docking.dock = dock;
    docking.hold = physics().holdRobot();
  }
}

// The port is unlocked even without a hold, because a connector can be coupled to another robot
// while no dock holds it.
void Simulation::release(const Connector& connector) {
  if (role_ == Role::Remote) return;
  for (Docking& docking : dockings_) {
    if (docking.connector != &connector) continue;
    if (docking.port >= 0) physics().setConnectorLocked(docking.port, false);
    if (!docking.hold) continue;
    physics().releaseRobot(docking.hold);
    docking.hold = 0;
    docking.dock = -1;
  }
}

// Being locked is not required: a fitting dock within reach, a coupling or a mate at the port is
// enough.
bool Simulation::connectorPresent(const Connector& connector, const DeviceDef& def) const {
  if (dockAt(def) >= 0) return true;
  for (const Docking& docking : dockings_)
    if (docking.connector == &connector && docking.port >= 0)
      return physics().coupled(docking.port) || physics().mateOf(docking.port) >= 0;
  return false;
}

// The period is read back from the schedule, so its own idea of being off decides. Switching off
// wipes the last sample, which would otherwise still be readable as if it were current.
void Simulation::batterySensorEnable(int period) {
  robotCommand(Command::BatteryEnable, period);
  batterySchedule_.enable(period);
  if (batterySchedule_.period() == 0) batterySample_ = std::numeric_limits<double>::quiet_NaN();
}

// The last scheduled sample, not the charge at this moment; NaN without a battery or before the
// first sample.
double Simulation::batterySensorValue() const {
  return battery_.present() ? batterySample_ : std::numeric_limits<double>::quiet_NaN();
}

// An event is delivered at the first step end not before its time: with steps of 32 ms, one at 40
// ms arrives at 64. The walk stops at the first event not yet due, so the script has to be in time
// order.
void Simulation::deliverInput(double nowMs) {
  for (Keyboard* k : keyboards_) k->forgetIfDisabled();
  std::vector<int> typed;
  if (terminal_) typed = terminal_->read();
  auto apply = [this](const InputEvent& e) {
    switch (e.kind) {
      case InputEvent::Kind::Key:
        for (Keyboard* k : keyboards_) k->press(e.code);
        break;
      case InputEvent::Kind::Button:
        for (Mouse* m : mice_) m->setButton(e.button, e.down);
        break;
      case InputEvent::Kind::Move:
        for (Mouse* m : mice_) m->movePointer(e.u, e.v);
        break;
    }
  };
  // Script events due by now, in script order; terminal keys after them, as they came last;
  // then what came from the live view's pages.
  for (; nextEvent_ < events_.size() && events_[nextEvent_].timeMs <= nowMs; ++nextEvent_)
    apply(events_[nextEvent_]);
  for (int code : typed)
    for (Keyboard* k : keyboards_) k->press(code);
  // viewInput_ is cleared once applied, so that no event is delivered twice.
  if (view_ && view_->takeInput(viewInput_)) {
    for (const InputEvent& e : viewInput_) apply(e);
    viewInput_.clear();
  }
}

// Makes a view without a server when none exists yet. The simulation owns it, so the reference
// must not outlive this object.
LiveView& Simulation::recordView() {
  if (!view_) view_ = std::make_unique<LiveView>(*this);
  return *view_;
}

// u and v run from 0 to 1, with v growing downwards while y grows upwards. In an arena of 4 by 2,
// the point (0.75, 0.25) is x = 1, y = 0.5.
Pose2D Simulation::viewPoint(double u, double v) const {
  const ArenaDef& arena = world_.arena;
  return {(u - 0.5) * arena.sizeX, (0.5 - v) * arena.sizeY, 0.0};
}

// The highest obstacle over the point counts, edges included; the bare floor gives 0.
double Simulation::surfaceHeight(double x, double y) const {
  double height = 0.0;
  for (const ObstacleDef& o : world_.obstacles) {
    bool inside;
    if (o.kind == ObstacleDef::Kind::Cylinder) {
      inside = std::hypot(x - o.x, y - o.y) <= o.radius;
    } else {
      // Turns the point into the box's frame. For a box of length 2 at the origin turned by a
      // quarter, the point (0, 0.8) lies 0.8 along and 0 across, so inside.
      const double c = std::cos(o.angle), s = std::sin(o.angle);
      const double along = (x - o.x) * c + (y - o.y) * s;
      const double across = -(x - o.x) * s + (y - o.y) * c;
      inside = std::fabs(along) <= o.length / 2 && std::fabs(across) <= o.width / 2;
    }
    if (inside) height = std::max(height, o.height);
  }
  return height;
}

void Simulation::ledChanged(int index, int state, int color) {
  if (trajectory_) trajectory_->led(timeMs() / 1000.0, index, state, color);
}

// The view is given the mount as it sits on the body, the trajectory the pen's place in the world
// at this moment.
void Simulation::ink(int index, const Pose2D& mount, bool writing, int color, double density,
                     double width) {
  if (view_) view_->ink(index, mount, writing, color, density, width);
  if (!trajectory_) return;
  const Pose2D at = mountPose(mount);
  trajectory_->ink(timeMs() / 1000.0, at.x, at.y, index, writing, color, density, width);
}

void Simulation::typeKeys(const Device& keyboard, const std::vector<int>& codes) {
  for (Keyboard* k : keyboards_)
    if (k == &keyboard) k->makeReadable(codes);
}

// A Remote simulation answers with the pose stored in remotePose_, not with that of its own world.
Pose2D Simulation::robotPose() const {
  if (role_ == Role::Remote) return remotePose_;
  Pose2D pose = physics().robotPose();
  pose.theta = normalizedHeading_.get(pose.theta);
  return pose;
}

Pose2D Simulation::mountPose(const Pose2D& mount) const { return mountPoseIn(physics(), mount); }

// Keeps the pose with its cosine and sine, so that several mounts can share one reading. The
// world's address and step count mark which state it belongs to, which is why reset() clears
// bodyWorld_.
void Simulation::readBodyPose(const World& physics) const {
  body_.pose = physics.robotPose();
  physics.robotHeadingTrig(body_.c, body_.s);
  bodyWorld_ = &physics;
  bodyStep_ = physics.stepCount();
}

// Turns the mount by the robot's heading and adds its position: a mount at (0.1, 0) on a robot at
// (1, 2) heading pi/2 lands at (1, 2.1). The headings are simply added, so the sum may exceed pi
// and dockAt() wraps it itself.
inline Pose2D Simulation::mountPoseIn(const World& physics, const Pose2D& mount) const {
  const BodyPose& body = bodyPose(physics);
  const double c = body.c, s = body.s;
  return {body.pose.x + c * mount.x - s * mount.y, body.pose.y + s * mount.x + c * mount.y,
          body.pose.theta + mount.theta};
}

// In the world frame, from the velocity stored after the last step. At heading 0 and 2 rad/s, a
// mount at (0.1, 0) gains 0.2 in y.
Vec2 Simulation::mountVelocity(const Pose2D& mount) const {
  const BodyPose& body = bodyPose(physics());
  const double c = body.c, s = body.s;
  // Lever arm of the mount in the world frame; the turning adds omega x r.
  double rx = c * mount.x - s * mount.y, ry = s * mount.x + c * mount.y;
  return {velocity_.x - velocity_.theta * ry, velocity_.y + velocity_.theta * rx};
}

// Acceleration in the mount's own frame, as the change of velocity between the last two steps
// divided by the step's length.
Vec2 Simulation::mountAcceleration(const Pose2D& mount) const {
  double dt = world_.basicTimeStep / 1000.0;
  double ax = (velocity_.x - previousVelocity_.x) / dt;
  double ay = (velocity_.y - previousVelocity_.y) / dt;
  double alpha = (velocity_.theta - previousVelocity_.theta) / dt;
  // Needed for the pull towards the turning centre: at 2 rad/s a mount 0.1 ahead of the centre
  // gets -4 * 0.1 = -0.4 along the body's x.
  double omega = velocity_.theta;
  // Into the body frame: over steady turning the velocity change points exactly across it.
  double c = std::cos(velocityChangeHeading_), s = std::sin(velocityChangeHeading_);
  double bx = c * ax + s * ay, by = -s * ax + c * ay;
  // An off-centre mount adds the tangential (alpha x r) and centripetal (-omega^2 r) terms.
  bx += -alpha * mount.y - omega * omega * mount.x;
  by += alpha * mount.x - omega * omega * mount.y;
  double mc = std::cos(mount.theta), ms = std::sin(mount.theta);
  return {mc * bx + ms * by, -ms * bx + mc * by};
}

// The start is a world pose, as mountPose() gives, and the offset is counted from its heading.
double Simulation::castRay(const Pose2D& from, double angleOffset, double maxRange) const {
  return physics().castRay(from.x, from.y, from.theta + angleOffset, maxRange);
}

RayHit Simulation::castRayHit(const Pose2D& from, double angleOffset, double maxRange) const {
  return physics().castRayHit(from.x, from.y, from.theta + angleOffset, maxRange);
}

void Simulation::castRayThrough(const Pose2D& from, double angleOffset, double maxRange,
                                std::vector<RaySpan>& spans, double exitsBelow) const {
  physics().castRayThrough(from.x, from.y, from.theta + angleOffset, maxRange, spans, exitsBelow);
}

void Simulation::beginThrough(const Pose2D& from, double maxRange) const {
  physics().beginThrough(from.x, from.y, maxRange);
}

// castFanThrough() passes on only a beam's index, so origin, heading and fan must have been set by
// this call before it; endThrough() closes the batch.
void Simulation::beginThrough(const Pose2D& from, const RayFan& fan, const double* lengths) const {
  physics().beginThrough(from.x, from.y, from.theta, fan, lengths);
}

void Simulation::castFanThrough(size_t i, std::vector<RaySpan>& spans, double exitsBelow) const {
  physics().castFanThrough(i, spans, exitsBelow);
}

void Simulation::endThrough() const { physics().endThrough(); }

const std::vector<WorldItem>& Simulation::items() const { return physics().items(); }

void Simulation::nearestPoint(const WorldItem& item, double x, double y, double& nx,
                              double& ny) const {
  physics().nearestPoint(item, x, y, nx, ny);
}

// Asks the world for the velocity at the mount's point, where the overload returning a Vec2 works
// it out from the stored velocity_.
void Simulation::mountVelocity(const Pose2D& mount, double& vx, double& vy) const {
  Pose2D at = mountPose(mount);
  physics().robotPointVelocity(at.x, at.y, vx, vy);
}

void Simulation::castRays(const Pose2D& from, const RayFan& fan, double maxRange,
                          double* ranges) const {
  physics().castRays(from.x, from.y, from.theta, fan, maxRange, ranges);
}

void Simulation::castRaysFromMount(const Pose2D& mount, const RayFan& fan, double maxRange,
                                   double* ranges) const {
  const World& physics = this->physics();
  const Pose2D from = mountPoseIn(physics, mount);
  physics.castRays(from.x, from.y, from.theta, fan, maxRange, ranges);
}

// Pins are keyed by the device's address and the reading's name, in one map for each type of
// value. Without a pin, value is left as it was.
bool Simulation::findPin(const Device& device, const char* reading, double& value) const {
  auto it = pins_.find(PinKey(&device, reading));
  if (it == pins_.end()) return false;
  value = it->second;
  return true;
}

// The pointer leads into the map, so it must not be used after the pin is removed.
const std::vector<float>* Simulation::findArrayPin(const Device& device, const char* reading) const {
  auto it = arrayPins_.find(PinKey(&device, reading));
  return it == arrayPins_.end() ? nullptr : &it->second;
}

const std::vector<double>* Simulation::findDoublePin(const Device& device,
                                                     const char* reading) const {
  auto it = doublePins_.find(PinKey(&device, reading));
  return it == doublePins_.end() ? nullptr : &it->second;
}

void Simulation::pinDoubles(const Device& device, const std::string& reading,
                            std::vector<double> values) {
  doublePins_[PinKey(&device, reading)] = std::move(values);
}

// Pinning a reading again replaces the earlier value.
void Simulation::pin(const Device& device, const std::string& reading, double value) {
  pins_[PinKey(&device, reading)] = value;
}

void Simulation::pinArray(const Device& device, const std::string& reading,
                          std::vector<float> values) {
  arrayPins_[PinKey(&device, reading)] = std::move(values);
}

// The caller does not say which type was pinned, so all three maps are tried; erasing a missing
// key does nothing.
void Simulation::unpin(const Device& device, const std::string& reading) {
  pins_.erase(PinKey(&device, reading));
  arrayPins_.erase(PinKey(&device, reading));
  doublePins_.erase(PinKey(&device, reading));
}

void Simulation::unpinAll(const Device& device) {
  // erase() returns the next entry. Stepping on from an erased iterator would be invalid, so the
  // loop header does not advance it.
  for (auto it = pins_.begin(); it != pins_.end();)
    it = it->first.first == &device ? pins_.erase(it) : std::next(it);
  for (auto it = arrayPins_.begin(); it != arrayPins_.end();)
    it = it->first.first == &device ? arrayPins_.erase(it) : std::next(it);
  for (auto it = doublePins_.begin(); it != doublePins_.end();)
    it = it->first.first == &device ? doublePins_.erase(it) : std::next(it);
}

}  // namespace detail
}  // namespace tamrix
