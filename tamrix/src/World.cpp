#include "World.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include <box2d/box2d.h>

namespace tamrix {
namespace detail {

namespace {

constexpr int kVelocityIterations = 8;
constexpr int kPositionIterations = 3;
constexpr float kFriction = 0.2f;

// Box2D keeps a skin of 0.01 units around polygons and is tuned for bodies of 0.1 to 10 units.
// In metres that skin would stop a 7 cm robot a centimetre short of every box and count it as a
// contact; at 20 units a metre the skin is half a millimetre, and a robot at 3 m/s still moves
// well under Box2D's largest step of 2 units per 32 ms step.
constexpr double kUnitsPerMetre = 20.0;

float units(double metres) { return static_cast<float>(metres * kUnitsPerMetre); }
double metres(float units) { return static_cast<double>(units) / kUnitsPerMetre; }

void addBox(b2Body* body, double cx, double cy, double length, double width, double angle) {
  b2PolygonShape shape;
  shape.SetAsBox(units(length / 2), units(width / 2), b2Vec2(units(cx), units(cy)),
                 static_cast<float>(angle));
  b2FixtureDef fixture;
  fixture.shape = &shape;
  fixture.friction = kFriction;
  body->CreateFixture(&fixture);
}

void addCircle(b2Body* body, double cx, double cy, double radius) {
  b2CircleShape shape;
  shape.m_p.Set(units(cx), units(cy));
  shape.m_radius = units(radius);
  b2FixtureDef fixture;
  fixture.shape = &shape;
  fixture.friction = kFriction;
  body->CreateFixture(&fixture);
}

b2Body* addRobot(b2World& world, const RobotDef& robot, bool driven) {
  b2BodyDef bodyDef;
  bodyDef.type = driven ? b2_dynamicBody : b2_staticBody;
  bodyDef.position.Set(units(robot.pose.x), units(robot.pose.y));
  bodyDef.angle = static_cast<float>(robot.pose.theta);
  bodyDef.allowSleep = false;
  b2Body* body = world.CreateBody(&bodyDef);

  const BodyDef& shape = robot.body;
  double area = shape.shape == BodyDef::Shape::Circle ? M_PI * shape.radius * shape.radius
                                                      : shape.length * shape.width;
  b2FixtureDef fixture;
  fixture.density = static_cast<float>(shape.mass / (area * kUnitsPerMetre * kUnitsPerMetre));
  fixture.friction = kFriction;
  b2CircleShape circle;
  b2PolygonShape box;
  if (shape.shape == BodyDef::Shape::Circle) {
    circle.m_radius = units(shape.radius);
    fixture.shape = &circle;
  } else {
    box.SetAsBox(units(shape.length / 2), units(shape.width / 2));
    fixture.shape = &box;
  }
  body->CreateFixture(&fixture);
  return body;
}

// The nearest hit along a ray, skipping one body.
class NearestHit : public b2RayCastCallback {
 public:
  explicit NearestHit(const b2Body* skip) : skip_(skip) {}
  float ReportFixture(b2Fixture* fixture, const b2Vec2&, const b2Vec2&, float fraction) override {
    if (fixture->GetBody() == skip_) return -1.0f;  // filter: as if the fixture were not there
    hit = true;
    nearest = fraction;
    return fraction;  // clip the ray so only nearer fixtures are reported
  }
  bool hit = false;
  float nearest = 1.0f;

 private:
  const b2Body* skip_;
};

}  // namespace

class World::ContactRecorder : public b2ContactListener {
 public:
  ContactRecorder(const b2Body* robot, std::vector<Contact>& out) : robot_(robot), out_(out) {}
  void BeginContact(b2Contact* contact) override {
    if (contact->GetFixtureA()->GetBody() != robot_ && contact->GetFixtureB()->GetBody() != robot_)
      return;
    b2WorldManifold manifold;
    contact->GetWorldManifold(&manifold);
    int points = contact->GetManifold()->pointCount;
    double x = 0.0, y = 0.0;
    for (int i = 0; i < points; ++i) {
      x += manifold.points[i].x;
      y += manifold.points[i].y;
    }
    if (points > 0) {
      x /= points;
      y /= points;
    }
    out_.push_back({x / kUnitsPerMetre, y / kUnitsPerMetre});
  }
  void PostSolve(b2Contact* contact, const b2ContactImpulse* impulse) override {
    if (contact->GetFixtureA()->GetBody() != robot_ && contact->GetFixtureB()->GetBody() != robot_)
      return;
    // Sub-steps of one step each report their share.
    std::array<float, 2>* sums = nullptr;
    for (auto& entry : impulses) {
      if (entry.first == contact) sums = &entry.second;
    }
    if (!sums) {
      impulses.push_back({contact, {0.0f, 0.0f}});
      sums = &impulses.back().second;
    }
    for (int i = 0; i < impulse->count && i < 2; ++i) (*sums)[i] += impulse->normalImpulses[i];
  }
  const std::array<float, 2>* impulsesOf(const b2Contact* contact) const {
    for (const auto& entry : impulses) {
      if (entry.first == contact) return &entry.second;
    }
    return nullptr;
  }

  // Normal impulses per contact point of the robot over the current step, Box2D units; a robot
  // touches few things at once, and the vector keeps its room from step to step.
  std::vector<std::pair<const b2Contact*, std::array<float, 2>>> impulses;

 private:
  const b2Body* robot_;
  std::vector<Contact>& out_;
};

World::World(const WorldDef& def, size_t drivenRobot)
    : world_(std::make_unique<b2World>(b2Vec2(0.0f, 0.0f))) {
  world_->SetAllowSleeping(false);

  b2BodyDef groundDef;
  b2Body* ground = world_->CreateBody(&groundDef);
  ground_ = ground;
  const ArenaDef& arena = def.arena;
  if (arena.walls) {
    double t = arena.wallThickness;
    double hx = arena.sizeX / 2, hy = arena.sizeY / 2;
    // The walls' inner faces lie on the arena's edges; they overlap at the corners.
    addBox(ground, 0.0, hy + t / 2, arena.sizeX + 2 * t, t, 0.0);
    addBox(ground, 0.0, -hy - t / 2, arena.sizeX + 2 * t, t, 0.0);
    addBox(ground, hx + t / 2, 0.0, t, arena.sizeY + 2 * t, 0.0);
    addBox(ground, -hx - t / 2, 0.0, t, arena.sizeY + 2 * t, 0.0);
  }
  for (const ObstacleDef& o : def.obstacles) {
    if (o.kind == ObstacleDef::Kind::Box)
      addBox(ground, o.x, o.y, o.length, o.width, o.angle);
    else
      addCircle(ground, o.x, o.y, o.radius);
  }
  for (size_t i = 0; i < def.robots.size(); ++i) {
    b2Body* body = addRobot(*world_, def.robots[i], i == drivenRobot);
    if (i == drivenRobot) robot_ = body;
  }
  recorder_ = std::make_unique<ContactRecorder>(robot_, newContacts_);
  world_->SetContactListener(recorder_.get());
}

World::~World() {
  // The listener must not outlive its registration.
  world_->SetContactListener(nullptr);
}

void World::setRobotVelocity(double forward, double turning) {
  double angle = robot_->GetAngle();
  robot_->SetLinearVelocity(
      b2Vec2(units(forward * std::cos(angle)), units(forward * std::sin(angle))));
  robot_->SetAngularVelocity(static_cast<float>(turning));
}

void World::step(double seconds) {
  newContacts_.clear();
  recorder_->impulses.clear();
  world_->Step(static_cast<float>(seconds), kVelocityIterations, kPositionIterations);
  collectTouches();
}

void World::collectTouches() {
  touches_.clear();
  for (b2ContactEdge* edge = robot_->GetContactList(); edge; edge = edge->next) {
    b2Contact* contact = edge->contact;
    if (!contact->IsTouching()) continue;
    b2WorldManifold manifold;
    contact->GetWorldManifold(&manifold);
    // Box2D's normal points from body A to body B; the robot is pushed along it when it is B.
    double sign = contact->GetFixtureB()->GetBody() == robot_ ? 1.0 : -1.0;
    const std::array<float, 2>* found = recorder_->impulsesOf(contact);
    int points = contact->GetManifold()->pointCount;
    for (int i = 0; i < points && i < 2; ++i) {
      double impulse = found ? (*found)[i] : 0.0;
      touches_.push_back({metres(manifold.points[i].x), metres(manifold.points[i].y),
                          sign * manifold.normal.x, sign * manifold.normal.y,
                          impulse / kUnitsPerMetre});
    }
  }
}

void World::robotVelocity(double& forward, double& turning) const {
  const b2Vec2& v = robot_->GetLinearVelocity();
  double angle = robot_->GetAngle();
  forward = (v.x * std::cos(angle) + v.y * std::sin(angle)) / kUnitsPerMetre;
  turning = robot_->GetAngularVelocity();
}

bool World::robotHeld() const { return !touches_.empty() || !holds_.empty(); }

int World::holdRobot() {
  b2WeldJointDef def;
  def.Initialize(ground_, robot_, robot_->GetPosition());
  // Walls and obstacles belong to the ground body: without this the robot would stop touching
  // them while held.
  def.collideConnected = true;
  int handle = nextHold_++;
  holds_[handle] = world_->CreateJoint(&def);
  return handle;
}

void World::releaseRobot(int hold) {
  auto found = holds_.find(hold);
  if (found == holds_.end()) return;
  world_->DestroyJoint(found->second);
  holds_.erase(found);
}

Pose2D World::robotPose() const {
  const b2Vec2& p = robot_->GetPosition();
  return {metres(p.x), metres(p.y), robot_->GetAngle()};
}

double World::castRay(double x, double y, double angle, double maxRange) const {
  if (!(maxRange > 0.0)) return std::numeric_limits<double>::infinity();
  b2Vec2 from(units(x), units(y));
  b2Vec2 to(units(x + maxRange * std::cos(angle)), units(y + maxRange * std::sin(angle)));
  NearestHit callback(robot_);
  world_->RayCast(&callback, from, to);
  if (!callback.hit) return std::numeric_limits<double>::infinity();
  return static_cast<double>(callback.nearest) * maxRange;
}

}  // namespace detail
}  // namespace tamrix
