// The physical world on Box2D: a top-down plane without gravity, the arena walls and the
// obstacles as static bodies, the driven robot as the only dynamic body, the other robots of
// the world standing as static obstacles at their start poses.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "WorldDef.hpp"

class b2World;
class b2Body;
class b2Contact;
class b2Joint;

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
  // Contacts between the robot and anything else that began during the last step.
  const std::vector<Contact>& newContacts() const { return newContacts_; }

  // One point where the robot touched something at the end of the last step: where, and the
  // normal impulse the robot received there over the step.
  struct Touch {
    double x, y;      // world coordinates, metres
    double nx, ny;    // unit direction of the force on the robot, world frame
    double impulse;   // N·s, >= 0; 0 for a touch that pushed nothing
  };
  // Every point of the robot touching anything after the last step.
  const std::vector<Touch>& touches() const { return touches_; }
  // The robot's velocity: forward along its heading, m/s, and turning, rad/s.
  void robotVelocity(double& forward, double& turning) const;
  // True when the last step ended with the robot touching something or held by a joint.
  bool robotHeld() const;
  // Holds the robot where it is with a rigid joint to the ground; returns its handle.
  int holdRobot();
  // Lets go of a hold; an unknown handle does nothing.
  void releaseRobot(int hold);

  // Distance from `x, y` along `angle` (world frame) to the nearest surface within `maxRange`,
  // ignoring the robot's own body; +infinity when nothing is that near.
  double castRay(double x, double y, double angle, double maxRange) const;

 private:
  class ContactRecorder;
  void collectTouches();

  std::unique_ptr<b2World> world_;
  std::unique_ptr<ContactRecorder> recorder_;
  b2Body* robot_ = nullptr;
  std::vector<Contact> newContacts_;
  b2Body* ground_ = nullptr;
  std::vector<Touch> touches_;
  std::map<int, b2Joint*> holds_;
  int nextHold_ = 1;
};

}  // namespace detail
}  // namespace tamrix
