/*
 * The controller-facing entry point, a thin layer over the one simulation it owns. Construction
 * reads the options, loads a world and builds the simulation from both; after that each call is
 * forwarded to it.
 */
#include <tamrix/Robot.hpp>

#include <cstdio>
#include <cstdlib>

#include "RunOptions.hpp"
#include "Simulation.hpp"
#include "WorldLoader.hpp"

namespace tamrix {

Robot::Robot() {
  // Must come before anything is loaded, because the simulation registers itself as the
  // process-wide current one.
  if (detail::Simulation::current()) {
    std::fprintf(stderr, "tamrix: a Robot already exists in this process; only one may\n");
    std::exit(1);
  }
  // Bad options, a bad world and a failed simulation set-up all arrive here as WorldError and end
  // the process with a message, so a constructed Robot has a simulation.
  try {
    detail::RunOptions options = detail::RunOptions::fromEnvironment();
    detail::WorldDef world = options.worldPath.empty() ? detail::loadDefaultWorld()
                                                       : detail::loadWorldFile(options.worldPath);
    sim_ = std::make_unique<detail::Simulation>(std::move(world), options);
  } catch (const WorldError& e) {
    std::fprintf(stderr, "tamrix: %s\n", e.what());
    std::exit(1);
  }
}

Robot::~Robot() = default;

std::string Robot::getName() const { return sim_->robot().name; }

double Robot::getBasicTimeStep() const { return sim_->basicTimeStep(); }

double Robot::getTime() const { return sim_->timeMs() / 1000.0; }

int Robot::step(int duration) { return sim_->step(duration); }

DistanceSensor* Robot::getDistanceSensor(const std::string& name) {
  // The downcast holds because findDevice matches the node type as well as the name, and the
  // simulation picks the class by that type. A null result stays null.
  return static_cast<DistanceSensor*>(sim_->findDevice(name, NODE_DISTANCE_SENSOR));
}

Motor* Robot::getMotor(const std::string& name) {
  return static_cast<Motor*>(sim_->findDevice(name, NODE_ROTATIONAL_MOTOR));
}

Lidar* Robot::getLidar(const std::string& name) {
  return static_cast<Lidar*>(sim_->findDevice(name, NODE_LIDAR));
}

int Robot::getNumberOfDevices() const { return static_cast<int>(sim_->devices().size()); }

Device* Robot::getDeviceByIndex(int index) {
  if (index < 0 || index >= getNumberOfDevices()) return nullptr;
  return sim_->devices()[static_cast<size_t>(index)].get();
}

Robot::Pose Robot::getPose() const {
  detail::Pose2D pose = sim_->robotPose();
  return {pose.x, pose.y, pose.theta};
}

Robot::Drive Robot::getDrive() { return sim_->drive(); }

}  // namespace tamrix
