// The physical world on Box2D: a top-down plane without gravity, the arena walls and the
// obstacles as static bodies, the driven robot as the only dynamic body, the other robots of
// the world standing as static obstacles at their start poses.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "RayFan.hpp"
#include "WorldDef.hpp"

class b2World;
class b2Body;
class b2Fixture;
struct b2Vec2;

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

  // Distance from `x, y` along `angle` (world frame) to the nearest surface within `maxRange`,
  // ignoring the robot's own body; +infinity when nothing is that near, and for a ray too short
  // to have a direction at this distance from the origin.
  double castRay(double x, double y, double angle, double maxRange) const;
  // castRay from one point along heading + each direction of `fan`, into `ranges` (fan.size()
  // values). The results are exactly those of castRay one ray at a time, only cheaper.
  void castRays(double x, double y, double heading, const RayFan& fan, double maxRange,
                double* ranges) const;

 private:
  class ContactRecorder;
  // What the fan cast keeps of a fixture that never moves.
  struct StaticFixture {
    const b2Fixture* fixture;
    double lowerX, lowerY, upperX, upperY;  // bounding box, Box2D units
  };

  double castOne(const b2Vec2& from, const b2Vec2& to, double maxRange) const;
  void indexDirections(const b2Vec2& from, double reach) const;
  double castIndexed(const b2Vec2& from, const b2Vec2& to, double maxRange) const;

  std::unique_ptr<b2World> world_;
  std::unique_ptr<ContactRecorder> recorder_;
  b2Body* robot_ = nullptr;
  std::vector<Contact> newContacts_;

  std::vector<StaticFixture> static_;
  // Per direction sector seen from the origin of the current fan: the static fixtures a ray in
  // that sector may meet; fixtures that surround the origin are in every sector. Scratch of
  // castRays, kept to avoid allocating per scan.
  mutable std::vector<std::vector<std::uint32_t>> sectors_;
  mutable std::vector<std::uint32_t> everywhere_;
  mutable std::vector<double> reachSquared_;  // per static fixture: below this nothing is hit
  mutable std::vector<std::uint32_t> nearestFirst_;
};

}  // namespace detail
}  // namespace tamrix
