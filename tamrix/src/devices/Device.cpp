/*
 * Holds the base behaviour of devices: mount pose and height are looked up in the simulation's
 * definition on each call, while the node type is a stored copy that a pinned value overrides.
 */
#include <tamrix/Device.hpp>

#include "world/Simulation.hpp"

namespace tamrix {

namespace detail {

// A zero or negative period is stored as 0 and clears first_; a positive one sets first_ again,
// even if already enabled.
void SampleSchedule::enable(int period) {
  period_ = period > 0 ? period : 0;
  first_ = period_ > 0;
}

}  // namespace detail

Device::Device(detail::Simulation& sim, std::string name, std::string model, int nodeType)
    : sim_(sim), name_(std::move(name)), model_(std::move(model)), nodeType_(nodeType) {}

Device::~Device() = default;

int Device::getNodeType() const {
  double pinned;
  if (sim_.pinned(*this, "node_type", pinned)) return static_cast<int>(pinned);
  return nodeType_;
}

Device::MountPose Device::getMountPose() const {
  const detail::Pose2D& pose = sim_.definitionOf(*this).pose;
  return {pose.x, pose.y, pose.theta};
}

double Device::getMountHeight() const {
  const detail::DeviceDef& def = sim_.definitionOf(*this);
  if (auto* camera = std::get_if<detail::RangeFinderDef>(&def.params)) return camera->mountHeight;
  if (auto* light = std::get_if<detail::LightSensorDef>(&def.params)) return light->mountHeight;
  if (auto* gps = std::get_if<detail::GpsDef>(&def.params)) return gps->height;
  // Kinds without a height of their own sit at mid-body: a body 0.1 high gives 0.05.
  return sim_.robot().body.height / 2;
}

void Device::sampleIfDue(double) {}

void Device::restart() {}

}  // namespace tamrix
