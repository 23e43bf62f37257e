/*
 * Forwards a controller's calls to the one simulation it owns, which holds the devices, the clock
 * and the robot's state. The constructor picks, from the environment, between running the world in
 * this process and driving one robot of a world that another process runs. The device getters hand
 * out raw pointers into the simulation, so these end with the Robot. The run-control calls at the
 * end reach the world process through the link and answer false for a local simulation.
 */
#include <tamrix/Robot.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "link/LinkClient.hpp"
#include "link/Protocol.hpp"
#include "world/RunOptions.hpp"
#include "world/Simulation.hpp"
#include "world/WorldLoader.hpp"

namespace tamrix {

// A WorldError raised while loading, connecting or building ends the process with status 1 after
// one message, so a controller never sees it as an exception; other exception types pass through.
Robot::Robot() {
  if (detail::Simulation::current()) {
    std::fprintf(stderr, "tamrix: a Robot already exists in this process; only one may\n");
    std::exit(1);
  }
  try {
    detail::RunOptions options = detail::RunOptions::fromEnvironment();
    // The definition is loaded in both roles, since a remote simulation is also built from it. An
    // empty path selects the default world.
    detail::WorldDef world = options.worldPath.empty() ? detail::loadDefaultWorld()
                                                       : detail::loadWorldFile(options.worldPath);
    if (options.worldSocket.empty()) {
      sim_ = std::make_unique<detail::Simulation>(std::move(world), options);
    } else {
      // A world process runs the world; this process drives one robot of it.
      if (options.robotName.empty())
        throw WorldError("TAMRIX_ROBOT", 0, 0, "must name the robot to drive in a shared world");
      auto link = detail::LinkClient::connect(options.worldSocket, options.robotName);
      // Read before the link is moved into the simulation, as the local pointer is null from then
      // on; the count can only be applied once the simulation exists.
      const long long start = link->startSteps();
      sim_ = std::make_unique<detail::Simulation>(std::move(world), options,
                                                  detail::Simulation::Role::Remote, nullptr,
                                                  std::move(link));
      sim_->setSteps(start);
    }
  } catch (const WorldError& e) {
    std::fprintf(stderr, "tamrix: %s\n", e.what());
    std::exit(1);
  }
}

// The order matters: finish() needs the live simulation, and its result must be kept across the
// reset to decide the exit status.
Robot::~Robot() {
  // A trajectory that was asked for and not written makes the run a failure, whatever the
  // controller returns. _Exit: this may run while the process is already exiting.
  bool written = sim_->finish();
  // Destroyed by hand because _Exit below runs no destructors, so the member would otherwise not
  // be cleaned up on the failing path.
  sim_.reset();
  if (!written) {
    // _Exit need not flush stdio buffers, so pending output of all C streams is written out first.
    std::fflush(nullptr);
    std::_Exit(1);
  }
}

std::string Robot::getName() const { return sim_->robot().name; }

double Robot::getBasicTimeStep() const { return sim_->basicTimeStep(); }

// Milliseconds to seconds: 32 ms gives 0.032. getBasicTimeStep, in contrast, passes its value on
// unconverted.
double Robot::getTime() const { return sim_->timeMs() / 1000.0; }

int Robot::step(int duration) { return sim_->step(duration); }

DistanceSensor* Robot::getDistanceSensor(const std::string& name) {
  // static_cast checks nothing at run time, so the node type given to findDevice must belong to
  // the class cast to; a null result stays null. The same holds for the other getters that take a
  // name.
  return static_cast<DistanceSensor*>(sim_->findDevice(name, NODE_DISTANCE_SENSOR));
}

Motor* Robot::getMotor(const std::string& name) {
  return static_cast<Motor*>(sim_->findDevice(name, NODE_ROTATIONAL_MOTOR));
}

Lidar* Robot::getLidar(const std::string& name) {
  return static_cast<Lidar*>(sim_->findDevice(name, NODE_LIDAR));
}

Radar* Robot::getRadar(const std::string& name) {
  return static_cast<Radar*>(sim_->findDevice(name, NODE_RADAR));
}

RangeFinder* Robot::getRangeFinder(const std::string& name) {
  return static_cast<RangeFinder*>(sim_->findDevice(name, NODE_RANGE_FINDER));
}

LightSensor* Robot::getLightSensor(const std::string& name) {
  return static_cast<LightSensor*>(sim_->findDevice(name, NODE_LIGHT_SENSOR));
}

GPS* Robot::getGPS(const std::string& name) {
  return static_cast<GPS*>(sim_->findDevice(name, NODE_GPS));
}

Compass* Robot::getCompass(const std::string& name) {
  return static_cast<Compass*>(sim_->findDevice(name, NODE_COMPASS));
}

InertialUnit* Robot::getInertialUnit(const std::string& name) {
  return static_cast<InertialUnit*>(sim_->findDevice(name, NODE_INERTIAL_UNIT));
}

Gyro* Robot::getGyro(const std::string& name) {
  return static_cast<Gyro*>(sim_->findDevice(name, NODE_GYRO));
}

Accelerometer* Robot::getAccelerometer(const std::string& name) {
  return static_cast<Accelerometer*>(sim_->findDevice(name, NODE_ACCELEROMETER));
}
TouchSensor* Robot::getTouchSensor(const std::string& name) {
  return static_cast<TouchSensor*>(sim_->findDevice(name, NODE_TOUCH_SENSOR));
}

PositionSensor* Robot::getPositionSensor(const std::string& name) {
  return static_cast<PositionSensor*>(sim_->findDevice(name, NODE_POSITION_SENSOR));
}

Brake* Robot::getBrake(const std::string& name) {
  return static_cast<Brake*>(sim_->findDevice(name, NODE_BRAKE));
}

Connector* Robot::getConnector(const std::string& name) {
  return static_cast<Connector*>(sim_->findDevice(name, NODE_CONNECTOR));
}

bool Robot::hasBattery() const { return sim_->hasBattery(); }

void Robot::batterySensorEnable(int samplingPeriod) { sim_->batterySensorEnable(samplingPeriod); }

// A period of 0 is how the simulation is told to stop sampling the battery.
void Robot::batterySensorDisable() { sim_->batterySensorEnable(0); }

double Robot::batterySensorGetValue() const { return sim_->batterySensorValue(); }

int Robot::batterySensorGetSamplingPeriod() const { return sim_->batterySensorPeriod(); }

LED* Robot::getLED(const std::string& name) {
  return static_cast<LED*>(sim_->findDevice(name, NODE_LED));
}

Pen* Robot::getPen(const std::string& name) {
  return static_cast<Pen*>(sim_->findDevice(name, NODE_PEN));
}

// Takes no name: the first keyboard in device order wins, and a robot without one gives null.
Keyboard* Robot::getKeyboard() {
  for (const auto& device : sim_->devices())
    if (auto* keyboard = dynamic_cast<Keyboard*>(device.get())) return keyboard;
  return nullptr;
}

Mouse* Robot::getMouse() {
  for (const auto& device : sim_->devices())
    if (auto* mouse = dynamic_cast<Mouse*>(device.get())) return mouse;
  return nullptr;
}

int Robot::getNumberOfDevices() const { return static_cast<int>(sim_->devices().size()); }

Device* Robot::getDeviceByIndex(int index) {
  // Checked while still a signed int; a negative index cast to size_t would become a huge one.
  if (index < 0 || index >= getNumberOfDevices()) return nullptr;
  return sim_->devices()[static_cast<size_t>(index)].get();
}

Robot::Pose Robot::getPose() const {
  detail::Pose2D pose = sim_->robotPose();
  return {pose.x, pose.y, pose.theta};
}

Robot::Drive Robot::getDrive() { return sim_->drive(); }

namespace {

const char* wheelName(detail::Wheel w) {
  switch (w) {
    case detail::Wheel::Left: return "left";
    case detail::Wheel::Right: return "right";
    case detail::Wheel::FrontLeft: return "front_left";
    case detail::Wheel::FrontRight: return "front_right";
    case detail::Wheel::BackLeft: return "back_left";
    case detail::Wheel::BackRight: return "back_right";
  }
  // The switch handles all six enumerators, so only a value outside the enum gets here.
  return "wheel";
}

bool leftWheel(detail::Wheel w) {
  return w == detail::Wheel::Left || w == detail::Wheel::FrontLeft || w == detail::Wheel::BackLeft;
}

// Plain Left and Right give false; getWheels uses the answer only for a skid drive.
bool frontWheel(detail::Wheel w) {
  return w == detail::Wheel::FrontLeft || w == detail::Wheel::FrontRight;
}

}  // namespace

// Lists the solids a robot can meet besides robots: those items are skipped, so the driven robot
// does not show up here either.
Robot::Layout Robot::getLayout() const {
  const detail::WorldDef& world = sim_->world();
  Layout layout{world.arena.sizeX, world.arena.sizeY, {}};
  for (const detail::World::Item& item : sim_->items()) {
    if (item.kind == detail::World::Item::Kind::Robot) continue;
    // An item carries no box flag that is read here; a radius of zero or less marks a box. The
    // half extents hx and hy are doubled to full lengths, so 0.05 becomes 0.1, and a round item
    // reports angle 0.
    const bool box = item.radius <= 0.0;
    layout.solids.push_back({box, item.cx, item.cy, box ? item.angle : 0.0, 2 * item.hx,
                             2 * item.hy, box ? 0.0 : item.radius, item.height});
  }
  return layout;
}

// Given in the robot's own frame, hence the zero position and angle. Dimensions that belong to the
// other shape are reported as 0.
Robot::Solid Robot::getBody() const {
  const detail::BodyDef& body = sim_->robot().body;
  const bool box = body.shape == detail::BodyDef::Shape::Box;
  return {box, 0.0, 0.0, 0.0, box ? body.length : 0.0, box ? body.width : 0.0,
          box ? 0.0 : body.radius, body.height};
}

// Wheels come in wheelOrder(), the same order getWheelAngle indexes, so position i here is index i
// there. Left wheels have positive y: a track of 0.05 puts them at 0.025 and the right ones at
// -0.025.
std::vector<Robot::Wheel> Robot::getWheels() {
  const detail::RobotDef& robot = sim_->robot();
  const detail::DriveDef& drive = robot.drive;
  // Only the sides are part of the drive's geometry; a skid drive's axles sit a wheel radius
  // in from the body's front and back.
  const double halfLength = robot.body.shape == detail::BodyDef::Shape::Box
                                ? robot.body.length / 2
                                : robot.body.radius / 2;
  // A box 0.1 long with wheels of radius 0.02 gives 0.05 - 0.02 = 0.03, so axles at 0.03 and
  // -0.03. Without the clamp, wheels larger than the half length would make this negative and swap
  // front and back.
  const double axle = std::max(0.0, halfLength - drive.wheelRadius);
  std::vector<Wheel> wheels;
  for (detail::Wheel w : sim_->wheelOrder()) {
    const detail::WheelState& state = sim_->wheel(w);
    const double x = drive.type == detail::DriveDef::Type::Skid ? (frontWheel(w) ? axle : -axle)
                                                                 : 0.0;
    wheels.push_back({wheelName(w), x, leftWheel(w) ? drive.track / 2 : -drive.track / 2,
                      state.motor, state.sensor, state.brake});
  }
  return wheels;
}

// An index outside the wheel order reads as 0.0, which a caller can't tell from a wheel that
// stands at angle zero.
double Robot::getWheelAngle(int index) const {
  const std::vector<detail::Wheel>& order = sim_->wheelOrder();
  if (index < 0 || static_cast<size_t>(index) >= order.size()) return 0.0;
  return sim_->wheel(order[static_cast<size_t>(index)]).angle;
}

void Robot::resetWorld() { sim_->reset(); }

Robot::RunState Robot::getRunState() const { return sim_->runState(); }

// remote() is tested first so that a local simulation is never asked to send a control request;
// pause, resume and grant rely on the same short circuit.
bool Robot::followRunControl() {
  return sim_->remote() && sim_->control(detail::link::kQuery).linked;
}

bool Robot::pauseWorld() { return sim_->remote() && sim_->control(detail::link::kPause).ok; }

bool Robot::resumeWorld() { return sim_->remote() && sim_->control(detail::link::kResume).ok; }

// A count below 1 is refused here, without a request to the world process.
bool Robot::grantWorldSteps(int count) {
  return sim_->remote() && count >= 1 && sim_->control(detail::link::kGrant, count).ok;
}

}  // namespace tamrix
