// The physical world on Box2D: a top-down plane without gravity, the arena walls and the
// obstacles as static bodies, the driven robot as the only dynamic body, the other robots of
// the world standing as static obstacles at their start poses.
#pragma once

#include <memory>
#include <vector>

#include "WorldDef.hpp"

class b2World;
class b2Body;

namespace tamrix {
namespace detail {

class World {
 public:
  struct Contact {
    double x, y;  // world coordinates, metres
  };

  // Builds the world with robots[drivenRobot] as the driven robot.
  World(const WorldDef& def, size_t drivenRobot);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Sets the robot's forward and turning velocity (m/s, rad/s) for the next step; contacts may
  // still stop or deflect it during the step.
  void setRobotVelocity(double forward, double turning);
  void step(double seconds);
  Pose2D robotPose() const;
  // The robot's velocity after the last step: x, y in m/s (world frame), theta in rad/s.
  Pose2D robotVelocity() const;
  // Contacts between the robot and anything else that began during the last step.
  const std::vector<Contact>& newContacts() const { return newContacts_; }

  // Distance from `x, y` along `angle` (world frame) to the nearest surface within `maxRange`,
  // ignoring the robot's own body; +infinity when nothing is that near.
  double castRay(double x, double y, double angle, double maxRange) const;

 private:
  class ContactRecorder;

  std::unique_ptr<b2World> world_;
  std::unique_ptr<ContactRecorder> recorder_;
  b2Body* robot_ = nullptr;
  std::vector<Contact> newContacts_;
};

}  // namespace detail
}  // namespace tamrix
