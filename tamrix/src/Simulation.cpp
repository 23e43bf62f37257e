/*
 * Runs the simulated world behind a Robot. The constructor picks the driven robot, then builds
 * physics, devices and the ordered wheel list; step then repeats basicStep, which advances the
 * motors, turns wheel speeds into a body velocity, moves the physics, samples the devices and logs
 * the trajectory. Simulated time is derived from the step count, and sampling, logging, pacing and
 * the end of the run all follow it. Pins are stored beside the devices and override readings when
 * a getter asks for them.
 */
#include "Simulation.hpp"

#include <cmath>
#include <cstdlib>
#include <thread>

#include <tamrix/DistanceSensor.hpp>
#include <tamrix/Lidar.hpp>
#include <tamrix/Motor.hpp>
#include <tamrix/NodeType.hpp>

#include "SignalGuard.hpp"
#include "TrajectoryWriter.hpp"
#include "World.hpp"
#include "WorldError.hpp"

namespace tamrix {
namespace detail {

namespace {

constexpr double kPoseRowIntervalMs = 100.0;
constexpr double kFlushIntervalMs = 1000.0;

Simulation* gCurrent = nullptr;

// Wraps to the range -pi to pi, so a heading of 3.5 rad is reported as about -2.783.
double normalizedAngle(double angle) { return std::remainder(angle, 2.0 * M_PI); }

}  // namespace

Simulation::Simulation(WorldDef world, const RunOptions& options)
    : world_(std::move(world)), options_(options) {
  if (world_.robots.empty()) throw WorldError(world_.file, 0, 0, "the world has no robots");
  if (options_.robotName.empty()) {
    // robot_ points into world_.robots, so that vector must not be resized or replaced while the
    // simulation lives.
    robot_ = &world_.robots.front();
  } else {
    std::string names;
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
  if (!options_.trajectoryPath.empty())
    trajectory_ = std::make_unique<TrajectoryWriter>(options_.trajectoryPath);

  // The subtraction turns robot_ back into its index, which tells the physics which robot is the
  // driven one.
  physics_ = std::make_unique<World>(world_, static_cast<size_t>(robot_ - world_.robots.data()));

  // The one place where a device kind is instantiated (the constructors are private).
  for (const DeviceDef& def : robot_->devices) {
    switch (def.nodeType) {
      case NODE_DISTANCE_SENSOR:
        devices_.emplace_back(new DistanceSensor(*this, def));
        break;
      case NODE_LIDAR:
        devices_.emplace_back(new Lidar(*this, def));
        break;
      case NODE_ROTATIONAL_MOTOR:
        devices_.emplace_back(new Motor(*this, def));
        break;
      default:
        throw WorldError(world_.file, def.place.line, def.place.column,
                         "device '" + def.name + "': kind not supported by the engine");
    }
  }

  static const Wheel kDifferential[] = {Wheel::Left, Wheel::Right};
  static const Wheel kSkid[] = {Wheel::FrontLeft, Wheel::FrontRight, Wheel::BackLeft,
                                Wheel::BackRight};
  bool skid = robot_->drive.type == DriveDef::Type::Skid;
  // The outer loop goes over wheels rather than devices, so wheels_ gets the fixed wheel order
  // however the world file lists its motors. basicStep and drive index it by position.
  for (Wheel wheel : skid ? std::vector<Wheel>(std::begin(kSkid), std::end(kSkid))
                          : std::vector<Wheel>(std::begin(kDifferential), std::end(kDifferential))) {
    for (size_t i = 0; i < devices_.size(); ++i) {
      const MotorDef* motor = std::get_if<MotorDef>(&robot_->devices[i].params);
      if (motor && motor->wheel == wheel) wheels_.push_back(static_cast<Motor*>(devices_[i].get()));
    }
  }
  if (wheels_.size() != (skid ? 4u : 2u)) {
    // The loader guarantees one motor per wheel; a definition built by hand may not.
    throw WorldError(world_.file, robot_->place.line, robot_->place.column,
                     "robot '" + robot_->name + "': a drive wheel has no motor");
  }

  if (trajectory_) {
    // Records the starting pose at time zero; the periodic rows begin one interval later.
    trajectory_->pose(0.0, robotPose());
    trajectory_->flush();
  }
  nextPoseRowMs_ = kPoseRowIntervalMs;
  nextFlushMs_ = kFlushIntervalMs;
  signals_ = std::make_unique<SignalGuard>();
  // Set last, after everything that can throw, so a failed construction never leaves current()
  // pointing at a dead object.
  gCurrent = this;
}

Simulation::~Simulation() {
  // Covers a controller that stops stepping before the run ends: the final pose is still written
  // unless a row for this time exists. The exact comparison works because both sides come from the
  // same expression on the same step count.
  if (!ended_ && trajectory_ && trajectory_->lastPoseTime() != timeMs() / 1000.0)
    trajectory_->pose(timeMs() / 1000.0, robotPose());
  if (gCurrent == this) gCurrent = nullptr;
}

Simulation* Simulation::current() { return gCurrent; }

std::function<int(int)>& Simulation::stepHook() {
  // A function-local static exists from its first use, so a hook can be installed before any
  // simulation is created and outlasts each one.
  static std::function<int(int)> hook;
  return hook;
}

Device* Simulation::findDevice(const std::string& name, int nodeType) const {
  for (const auto& device : devices_) {
    // The kind comes from the definition: a pinned node type must not hide a device.
    if (device->getName() == name && robot_->devices[&device - devices_.data()].nodeType == nodeType)
      return device.get();
  }
  return nullptr;
}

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
  // A skid drive reports the same widened track that basicStep uses for turning, so odometry
  // computed from it agrees with the simulated motion.
  drive.track = drive.skid ? def.track * def.trackFactor : def.track;
  // wheels_ is in DriveDef order: left, right / front left, front right, back left, back right.
  for (size_t i = 0; i < wheels_.size(); ++i)
    (i % 2 == 0 ? drive.left : drive.right).push_back(wheels_[i]);
  return drive;
}

bool Simulation::runOver() const {
  if (SignalGuard::received()) return true;
  // A duration of zero or less sets no limit, leaving only a signal to end the run here.
  return options_.durationSeconds > 0.0 && timeMs() >= options_.durationSeconds * 1000.0;
}

void Simulation::endRun() {
  ended_ = true;
  if (trajectory_) {
    if (trajectory_->lastPoseTime() != timeMs() / 1000.0)
      trajectory_->pose(timeMs() / 1000.0, robotPose());
    trajectory_->flush();
  }
}

int Simulation::step(int durationMs) {
  // Once ended, further calls neither move time nor call the hook.
  if (ended_) return -1;
  long long count =
      durationMs <= 0 ? 1 : static_cast<long long>(std::ceil(durationMs / world_.basicTimeStep));
  if (count < 1) count = 1;
  // Checked before each basic step, so a signal or the time limit can cut a long request short.
  for (long long i = 0; i < count && !runOver(); ++i) basicStep();

  if (options_.realtime) {
    auto now = std::chrono::steady_clock::now();
    if (!pacingStarted_) {
      // Count from the first step, not from start-up, so slow initialisation is not made up for
      // by racing ahead.
      pacingStarted_ = true;
      wallStart_ = now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double, std::milli>(timeMs()));
    } else {
      // The deadline is measured from a fixed start rather than from the previous call, so sleep
      // errors do not add up. A run that has fallen behind skips the sleep until it catches up.
      auto due = wallStart_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double, std::milli>(timeMs()));
      if (due > now) std::this_thread::sleep_until(due);
    }
  }

  int result = 0;
  if (runOver()) {
    result = -1;
  } else if (stepHook()) {
    // The hook's value becomes the caller's result, and -1 from it ends the run just as the time
    // limit does.
    result = stepHook()(static_cast<int>(timeMs()));
  }
  if (result == -1) endRun();
  return result;
}

void Simulation::basicStep() {
  double dt = world_.basicTimeStep / 1000.0;
  const DriveDef& drive = robot_->drive;
  double left, right, track;
  if (drive.type == DriveDef::Type::Differential) {
    // Each motor must advance exactly once per step, since the call also moves its wheel angle.
    left = wheels_[0]->advance(dt);
    right = wheels_[1]->advance(dt);
    track = drive.track;
  } else {
    double frontLeft = wheels_[0]->advance(dt);
    double frontRight = wheels_[1]->advance(dt);
    double backLeft = wheels_[2]->advance(dt);
    double backRight = wheels_[3]->advance(dt);
    // Wheels on one side are averaged, which reduces the skid drive to the two-wheel case.
    left = (frontLeft + backLeft) / 2;
    right = (frontRight + backRight) / 2;
    track = drive.track * drive.trackFactor;
  }
  Pose2D before = robotPose();
  // With radius 0.02, left 10, right 20 and track 0.1, the body goes forward at 0.02 * 30 / 2 =
  // 0.3 m/s and turns left at 0.02 * 10 / 0.1 = 2 rad/s.
  physics_->setRobotVelocity(drive.wheelRadius * (left + right) / 2,
                             drive.wheelRadius * (right - left) / track);
  physics_->step(dt);
  ++steps_;

  Pose2D after = robotPose();
  // Uses the poses the physics produced, not the commanded speed, so wheels spinning against a
  // wall add no distance.
  distanceTravelled_ += std::hypot(after.x - before.x, after.y - before.y);
  double now = timeMs();
  for (const World::Contact& c : physics_->newContacts()) {
    ++contactCount_;
    if (trajectory_) trajectory_->contact(now / 1000.0, c.x, c.y);
  }
  // Comes after the physics step and the step count, so samples see the new pose and carry its
  // time.
  for (const auto& device : devices_) device->sampleIfDue(now);

  if (trajectory_) {
    // Rows fall on the first step at or past each 100 ms mark: with 32 ms steps that is 128, then
    // 224. The mark moves on by whole intervals, so a basic step longer than the interval gives
    // one row, not a backlog.
    if (now >= nextPoseRowMs_) {
      trajectory_->pose(now / 1000.0, after);
      while (nextPoseRowMs_ <= now) nextPoseRowMs_ += kPoseRowIntervalMs;
    }
    if (now >= nextFlushMs_) {
      trajectory_->flush();
      while (nextFlushMs_ <= now) nextFlushMs_ += kFlushIntervalMs;
    }
  }
}

Pose2D Simulation::robotPose() const {
  Pose2D pose = physics_->robotPose();
  pose.theta = normalizedAngle(pose.theta);
  return pose;
}

// Rotates the mount offset by the body heading and adds the body position. For a body at (1, 2)
// facing pi/2, a mount at (0.1, 0) lands at (1, 2.1). The resulting angle is not wrapped.
Pose2D Simulation::mountPose(const Pose2D& mount) const {
  Pose2D body = physics_->robotPose();
  double c = std::cos(body.theta), s = std::sin(body.theta);
  return {body.x + c * mount.x - s * mount.y, body.y + s * mount.x + c * mount.y,
          body.theta + mount.theta};
}

double Simulation::castRay(const Pose2D& from, double angleOffset, double maxRange) const {
  return physics_->castRay(from.x, from.y, from.theta + angleOffset, maxRange);
}

bool Simulation::findPin(const Device& device, const char* reading, double& value) const {
  auto it = pins_.find(PinKey(&device, reading));
  if (it == pins_.end()) return false;
  value = it->second;
  return true;
}

const std::vector<float>* Simulation::findArrayPin(const Device& device, const char* reading) const {
  auto it = arrayPins_.find(PinKey(&device, reading));
  return it == arrayPins_.end() ? nullptr : &it->second;
}

void Simulation::pin(const Device& device, const std::string& reading, double value) {
  pins_[PinKey(&device, reading)] = value;
}

void Simulation::pinArray(const Device& device, const std::string& reading,
                          std::vector<float> values) {
  arrayPins_[PinKey(&device, reading)] = std::move(values);
}

// Clears both maps, since the caller does not say whether the reading was pinned as a number or an
// array.
void Simulation::unpin(const Device& device, const std::string& reading) {
  pins_.erase(PinKey(&device, reading));
  arrayPins_.erase(PinKey(&device, reading));
}

void Simulation::unpinAll(const Device& device) {
  // erase returns the next valid iterator; advancing an erased one would be undefined.
  for (auto it = pins_.begin(); it != pins_.end();)
    it = it->first.first == &device ? pins_.erase(it) : std::next(it);
  for (auto it = arrayPins_.begin(); it != arrayPins_.end();)
    it = it->first.first == &device ? arrayPins_.erase(it) : std::next(it);
}

}  // namespace detail
}  // namespace tamrix
