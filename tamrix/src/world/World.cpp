#include "world/World.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <utility>

#include <box2d/box2d.h>

#include "world/ShapeTest.hpp"
#include "world/WideLoop.hpp"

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

constexpr double kInfinity = std::numeric_limits<double>::infinity();
static_assert(b2_maxPolygonVertices <= 8, "World::Outline holds every corner of a polygon");

// Fans of at least this many rays are cast against a direction index of the static bodies
// built for their origin. Smaller ones test the static bodies within their reach, nearest
// first, in a world of few; in a larger world they walk Box2D's tree ray by ray.
constexpr size_t kIndexedFanRays = 16;
constexpr size_t kFewFixtures = 64;
constexpr int kSectors = 128;
// Box2D tests rays in float: a ray may report a hit slightly beside a shape, by up to about
// 5e-4 of the distance to a circle's centre. The index widens every shape's sector range by
// more than that, so that it never drops a fixture Box2D would hit (Box2D units, radians).
constexpr double kSlack = 1.0;
constexpr double kAngularSlack = 2e-3;
// A fan's index serves every later fan of its kind from within this distance of the origin it
// was built for (Box2D units): a lidar on a moving robot rebuilds it every few steps, not every
// scan. Its sectors allow for an origin that far off; wider, they would cost more shape tests
// than the rebuilds they save.
constexpr double kIndexDrift = 1.0;
// The same for fans too small for sectors; their index is a list by distance, and a wider
// allowance only loosens that distance, so it spans a ring of sensors round a small robot.
constexpr double kNearIndexDrift = 3.0;
// The same for the cells of a many-rayed fan in a world of few fixtures (measured in the lidar
// world: 1 and 2 units cost under 1 % more a step, 0.6 and 3 units 2 %).
constexpr double kCellDrift = 1.5;
// A ray's direction (pseudo-angle) computed in float, and a cell's edge stored as one, lie within
// this of their exact values (a few ulps of 4, and float ends' rounding in the ray's own).
constexpr double kFloatDirection = 1e-5;
// A small fan's spot serves it from within this distance of where it was gathered (Box2D
// units): about eight steps of a robot at 10 cm/s; farther, each spot holds more fixtures to
// check every scan.
constexpr double kSpotDrift = 0.5;
// Small fans from within this of a robot body's centre (Box2D units) share the robot's ring spot:
// a rover's ring of proximity sensors; a fan farther off would fill the spot with fixtures
// none of the others can reach.
constexpr double kRingMount = 2.0;

// A stand-in for atan2 in [0, 4) that grows with the angle, without trigonometry. Its slope is
// between 0.5 and 1 per radian, so a margin in radians is a safe margin in its units too.
// 1 - p for dy >= 0 (-0 included), 3 + p below, without a branch, so that loops over it
// vectorise.
template <typename Real>
Real pseudoAngle(Real dx, Real dy) {
  const Real p = dx / (std::fabs(dx) + std::fabs(dy));
  const Real turn = -std::copysign(Real(1), dy + Real(0));
  return (Real(2) + turn) + turn * p;
}

// How far beside a fixture's box Box2D may still report a ray's hit, in Box2D units, for a ray
// of `length` and a box of `width` x `height`: its float error grows with the distance to a
// circle's centre, within the ray's length plus the box's size.
double boxPad(double length, double width, double height) {
  return 0.01 + 1e-3 * (length + width + height);
}

// The distance from (ox, oy) to a box, less kSlack (may be < 0): nothing in the box is hit
// nearer, whatever Box2D's float error.
double boxNear(double lowerX, double lowerY, double upperX, double upperY, double ox, double oy) {
  const double gapX = std::max({lowerX - ox, ox - upperX, 0.0});
  const double gapY = std::max({lowerY - oy, oy - upperY, 0.0});
  return std::sqrt(gapX * gapX + gapY * gapY) - kSlack;
}

// At least the length of any ray of `maxRange` metres from `from`, Box2D units: its float end
// points lie within a few ulps of the exact ones.
double longestRay(const b2Vec2& from, double maxRange) {
  return units(maxRange) * (1 + 1e-6) + 1e-6 * (std::fabs(from.x) + std::fabs(from.y)) + 1e-30;
}

// How far the cosine and sine of a fan's ray turned by the heading's may lie from those of the
// summed angle castRay takes: a few ulps of each factor, and the sum's rounding, which grows
// with |heading| + |offset| (the offset at most the fan's widest).
double turnError(double heading, double widestOffset) {
  return 4e-15 + 4e-16 * (std::fabs(heading) + widestOffset) * (1 + 1e-12);
}

// How far an end point's coordinate (Box2D units) from such a direction may lie from castRay's:
// `trig` over `maxRange`, and the rounding of `coordinate` + `maxRange` times the direction.
double endError(double trig, double coordinate, double maxRange) {
  return 2 * kUnitsPerMetre * (maxRange * trig + 1e-15 * (std::fabs(coordinate) + maxRange));
}

// How far a fan's end points by rotation may lie from those castRay computes from the cosine
// and sine of the summed angle (a few ulps of each factor, through the same operations); where
// that could round to another float, the fan takes castRay's way, so the ray is the same. The
// bound holds for every ray of the fan: |heading + offset| <= |heading| + the widest offset.
void rotationErrors(double x, double y, double heading, const RayFan& fan, double maxRange,
                    double& errorX, double& errorY) {
  const double trig = turnError(heading, fan.widestOffset());
  errorX = endError(trig, x, maxRange);
  errorY = endError(trig, y, maxRange);
}

// The pseudo-angles of rays from (ox, oy) to their end points, in float.
TAMRIX_WIDE_LOOP void rayDirections(const float* toX, const float* toY, float ox, float oy,
                                    size_t n, float* pseudo) {
  for (size_t i = 0; i < n; ++i) pseudo[i] = pseudoAngle(toX[i] - ox, toY[i] - oy);
}

// Clamped before the truncation, without branches, so that loops over it vectorise; NaN gives 0.
int sectorOf(double pseudo) {
  double at = pseudo * (kSectors / 4.0);
  at = at > 0.0 ? at : 0.0;
  at = at < kSectors - 1 ? at : kSectors - 1;
  return static_cast<int>(at);
}

// Every ray's end point (Box2D units) turned by the heading's cosine `c0` and sine `s0` where it
// rounds as castRay's would, else castRay's own; `alike` says which. It does where every number
// within twice its error (which covers the rounding of the interval's own ends: the errors
// exceed the last bit many times over) rounds to the same non-zero float, the low end's then
// being the end point's. (Zero: the other way might round to the other zero.) Branch-free, so
// that the compiler does several rays at a time; inlined into each caller's loop.
[[gnu::always_inline]] inline void turnedEnds(double x, double y, double heading, double c0,
                                              double s0, const RayFan& fan, double maxRange,
                                              double errorX, double errorY, float* toX, float* toY,
                                              std::int32_t* alike) {
  const size_t n = fan.size();
  const double* cosines = fan.cosines();
  const double* sines = fan.sines();
  const double spreadX = 2 * errorX, spreadY = 2 * errorY;
  std::int32_t all = 1;
  for (size_t i = 0; i < n; ++i) {
    const double c = c0 * cosines[i] - s0 * sines[i];
    const double s = s0 * cosines[i] + c0 * sines[i];
    const double endX = (x + maxRange * c) * kUnitsPerMetre;
    const double endY = (y + maxRange * s) * kUnitsPerMetre;
    const float lowX = static_cast<float>(endX - spreadX);
    const float highX = static_cast<float>(endX + spreadX);
    const float lowY = static_cast<float>(endY - spreadY);
    const float highY = static_cast<float>(endY + spreadY);
    toX[i] = lowX;
    toY[i] = lowY;
    alike[i] = (lowX == highX) & (lowX != 0.0f) & (lowY == highY) & (lowY != 0.0f);
    all &= alike[i];
  }
  for (size_t i = 0; i < n && !all; ++i) {
    if (alike[i]) continue;
    const double angle = heading + fan.offset(i);
    toX[i] = units(x + maxRange * std::cos(angle));
    toY[i] = units(y + maxRange * std::sin(angle));
  }
}

// `tag` is the fixture's user data: the index of its World::Item + 1.
void addBox(b2Body* body, double cx, double cy, double length, double width, double angle,
            uintptr_t tag = 0) {
  b2PolygonShape shape;
  shape.SetAsBox(units(length / 2), units(width / 2), b2Vec2(units(cx), units(cy)),
                 static_cast<float>(angle));
  b2FixtureDef fixture;
  fixture.shape = &shape;
  fixture.friction = kFriction;
  fixture.userData.pointer = tag;
  body->CreateFixture(&fixture);
}

void addCircle(b2Body* body, double cx, double cy, double radius, uintptr_t tag = 0) {
  b2CircleShape shape;
  shape.m_p.Set(units(cx), units(cy));
  shape.m_radius = units(radius);
  b2FixtureDef fixture;
  fixture.shape = &shape;
  fixture.friction = kFriction;
  fixture.userData.pointer = tag;
  body->CreateFixture(&fixture);
}

b2Body* addRobot(b2World& world, const RobotDef& robot, bool driven, uintptr_t tag = 0) {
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
  fixture.userData.pointer = tag;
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
    nearestFixture = fixture;
    return fraction;  // clip the ray so only nearer fixtures are reported
  }
  bool hit = false;
  float nearest = 1.0f;
  const b2Fixture* nearestFixture = nullptr;

 private:
  const b2Body* skip_;
};

int itemOf(const b2Fixture* fixture) {
  // Box2D offers the user data of a fixture only through a non-const accessor.
  return static_cast<int>(const_cast<b2Fixture*>(fixture)->GetUserData().pointer) - 1;
}

// The nearest hit along a ray and what it belongs to, skipping one body.
class TaggedHit : public b2RayCastCallback {
 public:
  explicit TaggedHit(const b2Body* skip) : skip_(skip) {}
  float ReportFixture(b2Fixture* fixture, const b2Vec2&, const b2Vec2&, float fraction) override {
    if (fixture->GetBody() == skip_) return -1.0f;
    nearest = fraction;
    item = itemOf(fixture);
    hit = true;
    nearestFixture = fixture;
    return fraction;
  }
  bool hit = false;
  float nearest = 1.0f;
  int item = -1;
  const b2Fixture* nearestFixture = nullptr;

 private:
  const b2Body* skip_;
};

// Every fixture a ray enters, in no particular order.
class AllHits : public b2RayCastCallback {
 public:
  AllHits(const b2Body* skip, std::vector<std::pair<const b2Fixture*, float>>& out)
      : skip_(skip), out_(out) {}
  float ReportFixture(b2Fixture* fixture, const b2Vec2&, const b2Vec2&, float fraction) override {
    if (fixture->GetBody() == skip_) return -1.0f;
    out_.emplace_back(fixture, fraction);
    return 1.0f;  // go on: the caller wants them all
  }

 private:
  const b2Body* skip_;
  std::vector<std::pair<const b2Fixture*, float>>& out_;
};

}  // namespace

class World::ContactRecorder : public b2ContactListener {
 public:
  explicit ContactRecorder(World& world) : world_(world) {}
  void BeginContact(b2Contact* contact) override {
    b2Body* a = contact->GetFixtureA()->GetBody();
    b2Body* b = contact->GetFixtureB()->GetBody();
    const size_t moverA = a->GetUserData().pointer, moverB = b->GetUserData().pointer;
    if (!moverA && !moverB) return;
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
    // The manifold's normal points from fixture A to fixture B. Contacts begin before the
    // solver has acted, so this is the velocity each robot brought into the contact.
    auto record = [&](const b2Body* body, size_t mover, double sign) {
      const b2Vec2 velocity = body->GetLinearVelocityFromWorldPoint(
          b2Vec2(static_cast<float>(x), static_cast<float>(y)));
      double normalSpeed = (velocity.x * manifold.normal.x + velocity.y * manifold.normal.y) /
                           kUnitsPerMetre;
      world_.movers_[mover - 1].newContacts.push_back(
          {x / kUnitsPerMetre, y / kUnitsPerMetre, sign * normalSpeed});
    };
    if (moverA) record(a, moverA, 1.0);
    if (moverB) record(b, moverB, -1.0);
  }
  void PostSolve(b2Contact* contact, const b2ContactImpulse* impulse) override {
    if (!contact->GetFixtureA()->GetBody()->GetUserData().pointer &&
        !contact->GetFixtureB()->GetBody()->GetUserData().pointer)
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

  // Normal impulses per contact point of a moving robot over the current step, Box2D units; a
  // robot touches few things at once, and the vector keeps its room from step to step.
  std::vector<std::pair<const b2Contact*, std::array<float, 2>>> impulses;

 private:
  World& world_;
};

inline World::NearBox World::paddedBox(const StaticFixture& f, double length) {
  const double width = f.upperX - f.lowerX, height = f.upperY - f.lowerY;
  const double pad = boxPad(length, width, height);
  return {f.fixture, f.lowerX - pad, f.lowerY - pad, f.upperX + pad, f.upperY + pad,
          (f.lowerX + f.upperX) / 2, (f.lowerY + f.upperY) / 2, width / 2 + pad,
          height / 2 + pad, 0.0};
}

inline double World::gapSquared(const NearBox& box, double x, double y) {
  const double gapX = std::max({box.lowX - x, x - box.highX, 0.0});
  const double gapY = std::max({box.lowY - y, y - box.highY, 0.0});
  return gapX * gapX + gapY * gapY;
}

World::World(const WorldDef& def, size_t drivenRobot)
    : world_(std::make_unique<b2World>(b2Vec2(0.0f, 0.0f))) {
  world_->SetAllowSleeping(false);
  const bool shared = drivenRobot == kShared;

  b2BodyDef groundDef;
  b2Body* ground = world_->CreateBody(&groundDef);
  ground_ = ground;
  const ArenaDef& arena = def.arena;
  auto addBoxItem = [&](Item::Kind kind, double cx, double cy, double length, double width,
                        double angle, double height, double rcs) {
    items_.push_back({kind, height, rcs, cx, cy, 0.0, length / 2, width / 2, angle});
    addBox(ground, cx, cy, length, width, angle, items_.size());
  };
  if (arena.walls) {
    double t = arena.wallThickness;
    double hx = arena.sizeX / 2, hy = arena.sizeY / 2;
    double h = arena.wallHeight;
    // The walls' inner faces lie on the arena's edges; they overlap at the corners.
    addBoxItem(Item::Kind::Wall, 0.0, hy + t / 2, arena.sizeX + 2 * t, t, 0.0, h, 1.0);
    addBoxItem(Item::Kind::Wall, 0.0, -hy - t / 2, arena.sizeX + 2 * t, t, 0.0, h, 1.0);
    addBoxItem(Item::Kind::Wall, hx + t / 2, 0.0, t, arena.sizeY + 2 * t, 0.0, h, 1.0);
    addBoxItem(Item::Kind::Wall, -hx - t / 2, 0.0, t, arena.sizeY + 2 * t, 0.0, h, 1.0);
  }
  for (const ObstacleDef& o : def.obstacles) {
    if (o.kind == ObstacleDef::Kind::Box) {
      addBoxItem(Item::Kind::Obstacle, o.x, o.y, o.length, o.width, o.angle, o.height,
                 o.radarCrossSection);
    } else {
      items_.push_back(
          {Item::Kind::Obstacle, o.height, o.radarCrossSection, o.x, o.y, o.radius, 0, 0, 0});
      addCircle(ground, o.x, o.y, o.radius, items_.size());
    }
  }
  movers_.resize(def.robots.size());
  rings_.resize(def.robots.size());
  for (size_t i = 0; i < def.robots.size(); ++i) {
    const bool moves = shared || i == drivenRobot;
    uintptr_t tag = 0;
    if (shared || i != drivenRobot) {
      // In a world of its own the driven robot is no item of its world: only the others are.
      const RobotDef& r = def.robots[i];
      bool circle = r.body.shape == BodyDef::Shape::Circle;
      items_.push_back({Item::Kind::Robot, r.body.height, 1.0, r.pose.x, r.pose.y,
                        circle ? r.body.radius : 0.0, r.body.length / 2, r.body.width / 2,
                        r.pose.theta, static_cast<int>(i)});
      tag = items_.size();
      movers_[i].item = static_cast<int>(items_.size()) - 1;
    }
    b2Body* body = addRobot(*world_, def.robots[i], moves, tag);
    if (moves) {
      body->GetUserData().pointer = i + 1;
      movers_[i].body = body;
      moving_.push_back(i);
    }
  }
  selected_ = shared ? 0 : drivenRobot;
  robot_ = movers_.empty() ? nullptr : movers_[selected_].body;
  recorder_ = std::make_unique<ContactRecorder>(*this);
  world_->SetContactListener(recorder_.get());

  // Bodies that never move keep their boxes for the whole run; moving robots are cast against
  // one by one.
  for (b2Body* body = world_->GetBodyList(); body; body = body->GetNext()) {
    const bool moving = body->GetUserData().pointer != 0;
    for (const b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
      if (moving) {
        if (shared) movingFixtures_.push_back(f);
        continue;
      }
      b2AABB box;
      f->GetShape()->ComputeAABB(&box, body->GetTransform(), 0);
      static_.push_back({f, box.lowerBound.x, box.lowerBound.y, box.upperBound.x,
                         box.upperBound.y});
      staticShapes_.push_back({f->GetShape(), &body->GetTransform()});
      Outline outline{};
      const b2Transform& xf = body->GetTransform();
      if (f->GetType() == b2Shape::e_circle) {
        const auto* circle = static_cast<const b2CircleShape*>(f->GetShape());
        const b2Vec2 centre = b2Mul(xf, circle->m_p);
        outline.x[0] = centre.x;
        outline.y[0] = centre.y;
        outline.radius = circle->m_radius;
      } else if (f->GetType() == b2Shape::e_polygon) {
        const auto* polygon = static_cast<const b2PolygonShape*>(f->GetShape());
        outline.count = std::min(polygon->m_count, static_cast<int>(Outline::kCorners));
        for (int v = 0; v < outline.count; ++v) {
          const b2Vec2 corner = b2Mul(xf, polygon->m_vertices[v]);
          outline.x[v] = corner.x;
          outline.y[v] = corner.y;
        }
      }
      outlines_.push_back(outline);
    }
  }
  sectors_.resize(kSectors);
  sectorDirections_.resize(kSectors);
  reachSquared_.resize(static_.size());
  near_.resize(static_.size());
}

World::~World() {
  // The listener must not outlive its registration.
  world_->SetContactListener(nullptr);
}

void World::setRobotVelocity(double forward, double turning) {
  double c, s;
  movers_[selected_].heading.get(robot_->GetAngle(), c, s);
  const b2Vec2 linear(units(forward * c), units(forward * s));
  robot_->SetLinearVelocity(linear);
  robot_->SetAngularVelocity(static_cast<float>(turning));
  if (velocityLog_) velocityLog_->push_back({linear.x, linear.y, static_cast<float>(turning)});
}

void World::step(double seconds) {
  for (size_t m : moving_) movers_[m].newContacts.clear();
  recorder_->impulses.clear();
  world_->Step(static_cast<float>(seconds), kVelocityIterations, kPositionIterations);
  ++steps_;
  movingBoxesFresh_ = false;
  collectTouches();
  // Moving robots are items for the others' sensors.
  for (size_t m : moving_) {
    const Mover& mover = movers_[m];
    if (mover.item < 0) continue;
    Item& item = items_[static_cast<size_t>(mover.item)];
    const b2Vec2& p = mover.body->GetPosition();
    const b2Vec2& v = mover.body->GetLinearVelocity();
    item.cx = metres(p.x);
    item.cy = metres(p.y);
    item.angle = mover.body->GetAngle();
    item.vx = metres(v.x);
    item.vy = metres(v.y);
  }
}

void World::select(size_t robot) {
  selected_ = robot;
  robot_ = movers_[robot].body;
}

void World::collectTouches() {
  for (size_t m : moving_) {
    const b2Body* robot = movers_[m].body;
    std::vector<Touch>& touches = movers_[m].touches;
    touches.clear();
    for (const b2ContactEdge* edge = robot->GetContactList(); edge; edge = edge->next) {
      b2Contact* contact = edge->contact;
      if (!contact->IsTouching()) continue;
      b2WorldManifold manifold;
      contact->GetWorldManifold(&manifold);
      // Box2D's normal points from body A to body B; the robot is pushed along it when it is B.
      double sign = contact->GetFixtureB()->GetBody() == robot ? 1.0 : -1.0;
      const std::array<float, 2>* found = recorder_->impulsesOf(contact);
      int points = contact->GetManifold()->pointCount;
      for (int i = 0; i < points && i < 2; ++i) {
        double impulse = found ? (*found)[i] : 0.0;
        touches.push_back({metres(manifold.points[i].x), metres(manifold.points[i].y),
                           sign * manifold.normal.x, sign * manifold.normal.y,
                           impulse / kUnitsPerMetre});
      }
    }
  }
}

void World::robotVelocity(double& forward, double& turning) const {
  const b2Vec2& v = robot_->GetLinearVelocity();
  double c, s;
  movers_[selected_].heading.get(robot_->GetAngle(), c, s);
  forward = (v.x * c + v.y * s) / kUnitsPerMetre;
  turning = robot_->GetAngularVelocity();
}

void World::robotHeadingTrig(double& c, double& s) const {
  movers_[selected_].heading.get(robot_->GetAngle(), c, s);
}

bool World::robotHeld() const {
  const Mover& mover = movers_[selected_];
  return !mover.touches.empty() || mover.holds > 0;
}

int World::holdRobot() {
  b2WeldJointDef def;
  def.Initialize(ground_, robot_, robot_->GetPosition());
  // Walls and obstacles belong to the ground body: without this the robot would stop touching
  // them while held.
  def.collideConnected = true;
  int handle = nextHold_++;
  holds_[handle] = {selected_, world_->CreateJoint(&def)};
  ++movers_[selected_].holds;
  return handle;
}

void World::releaseRobot(int hold) {
  auto found = holds_.find(hold);
  if (found == holds_.end()) return;
  world_->DestroyJoint(found->second.joint);
  --movers_[found->second.robot].holds;
  holds_.erase(found);
}

int World::addConnector(size_t robot, const Pose2D& mount, const ConnectorDef& def) {
  ports_.push_back({robot, mount, def});
  return static_cast<int>(ports_.size() - 1);
}

Pose2D World::portPose(const Port& port) const {
  const b2Body* body = movers_[port.robot].body;
  const b2Vec2& p = body->GetPosition();
  const double theta = body->GetAngle(), c = std::cos(theta), s = std::sin(theta);
  return {metres(p.x) + c * port.mount.x - s * port.mount.y,
          metres(p.y) + s * port.mount.x + c * port.mount.y, theta + port.mount.theta};
}

int World::mateOf(int connector) const {
  const Port& self = ports_[static_cast<size_t>(connector)];
  if (!movers_[self.robot].body) return -1;
  const Pose2D at = portPose(self);
  int best = -1;
  double bestDistance = 0.0;
  for (size_t i = 0; i < ports_.size(); ++i) {
    const Port& other = ports_[i];
    if (other.robot == self.robot || other.def.type != self.def.type || !movers_[other.robot].body)
      continue;
    const Pose2D there = portPose(other);
    const double distance = std::hypot(at.x - there.x, at.y - there.y);
    const double facing = std::fabs(std::remainder(at.theta - (there.theta + M_PI), 2.0 * M_PI));
    if (distance > std::min(self.def.distanceTolerance, other.def.distanceTolerance)) continue;
    if (facing > std::min(self.def.angleTolerance, other.def.angleTolerance)) continue;
    if (best < 0 || distance < bestDistance) {
      best = static_cast<int>(i);
      bestDistance = distance;
    }
  }
  return best;
}

void World::setConnectorLocked(int connector, bool locked) {
  Port& self = ports_[static_cast<size_t>(connector)];
  self.locked = locked;
  if (locked || self.mate < 0) return;
  Port& mate = ports_[static_cast<size_t>(self.mate)];
  world_->DestroyJoint(self.joint);
  --movers_[self.robot].holds;
  --movers_[mate.robot].holds;
  mate.mate = -1;
  mate.joint = nullptr;
  self.mate = -1;
  self.joint = nullptr;
}

bool World::coupleIfMated(int connector) {
  Port& self = ports_[static_cast<size_t>(connector)];
  if (self.mate >= 0) return true;
  if (!self.locked) return false;
  const int m = mateOf(connector);
  if (m < 0) return false;
  Port& mate = ports_[static_cast<size_t>(m)];
  if (!mate.locked || mate.mate >= 0) return false;
  // The same joint whichever end couples: between the two points, first robot first.
  const Port& first = self.robot < mate.robot ? self : mate;
  const Port& second = self.robot < mate.robot ? mate : self;
  const Pose2D p = portPose(first), q = portPose(second);
  b2WeldJointDef def;
  def.Initialize(movers_[first.robot].body, movers_[second.robot].body,
                 b2Vec2(units((p.x + q.x) / 2), units((p.y + q.y) / 2)));
  // Coupled face to face, the two bodies must not push each other apart.
  def.collideConnected = false;
  self.joint = world_->CreateJoint(&def);
  mate.joint = self.joint;
  self.mate = m;
  mate.mate = connector;
  ++movers_[self.robot].holds;
  ++movers_[mate.robot].holds;
  return true;
}

bool World::coupled(int connector) const { return ports_[static_cast<size_t>(connector)].mate >= 0; }

Pose2D World::robotPose() const {
  const b2Vec2& p = robot_->GetPosition();
  return {metres(p.x), metres(p.y), robot_->GetAngle()};
}

Pose2D World::robotVelocity() const {
  const b2Vec2& v = robot_->GetLinearVelocity();
  return {metres(v.x), metres(v.y), robot_->GetAngularVelocity()};
}

double World::castRay(double x, double y, double angle, double maxRange) const {
  if (!(maxRange > 0.0)) return kInfinity;
  b2Vec2 from(units(x), units(y));
  b2Vec2 to(units(x + maxRange * std::cos(angle)), units(y + maxRange * std::sin(angle)));
  return castOne(from, to, maxRange);
}

void World::castRays(double x, double y, double heading, const RayFan& fan, double maxRange,
                     double* ranges) const {
  const size_t n = fan.size();
  if (!(maxRange > 0.0)) {
    std::fill(ranges, ranges + n, kInfinity);
    return;
  }
  if (n >= kIndexedFanRays && static_.size() <= kFewFixtures) {
    // A many-rayed fan in a world of few static fixtures: cells, their own index.
    castCells(x, y, heading, fan, maxRange, ranges);
    return;
  }
  const b2Vec2 from(units(x), units(y));
  const bool sectored = n >= kIndexedFanRays;
  const bool indexed = sectored || static_.size() <= kFewFixtures;
  const double length = longestRay(from, maxRange);
  // A sensor of a robot's ring: its candidates are among its robot's ring spot's.
  bool ringed = false;
  if (indexed && !sectored) {
    const RingSpot& ring = rings_[selected_];
    const double dx = from.x - ring.x, dy = from.y - ring.y;
    const double within = ring.reach - length;
    ringed = (length <= ring.length && within >= 0.0 && dx * dx + dy * dy <= within * within) ||
             gatherRing(from, length);
    if (ringed) {
      if (!movingFixtures_.empty())
        movingWithin(from, units(maxRange) + kSlack);
      else if (rings_[selected_].boxes.empty()) {
        std::fill(ranges, ranges + n, kInfinity);
        return;
      }
      if (!nearBoxes(rings_[selected_].boxes, from, length) && movingNear_.empty()) {
        std::fill(ranges, ranges + n, kInfinity);
        return;
      }
    }
  }
  // While a small fan's spot serves it, it needs no index.
  const bool spotted = indexed && !sectored && !ringed && spotServes(fan, from, length);
  if (indexed && !ringed && !spotted) {
    const double driftX = static_cast<double>(from.x) - fanIndexX_;
    const double driftY = static_cast<double>(from.y) - fanIndexY_;
    const double reach = units(maxRange) + kSlack;
    const double driftSquared = driftX * driftX + driftY * driftY;
    const double allowed = sectored ? kIndexDrift : kNearIndexDrift;
    if (!fanIndexed_ || sectored != sectored_ || reach > fanIndexReach_ ||
        driftSquared > allowed * allowed) {
      if (sectored)
        indexDirections(from, reach, kIndexDrift);
      else
        indexNear(from, reach + kNearIndexDrift);
      fanIndexed_ = true;
      fanIndexX_ = from.x;
      fanIndexY_ = from.y;
      fanIndexReach_ = reach;
    } else if (sectored) {
      // Nearer by at most the drift: the lists stay nearest first. (A small fan's nearFan
      // measures its few fixtures from the origin itself.)
      const double drift = std::sqrt(driftSquared);
      for (size_t k = 0; k < near_.size(); ++k) {
        const double near = near_[k] - drift;
        reachSquared_[k] = near > 0.0 ? near * near : 0.0;
      }
    }
  }
  if (indexed && !ringed && !movingFixtures_.empty()) movingWithin(from, units(maxRange) + kSlack);
  if (indexed && !sectored && !ringed) {
    // A spot without fixtures has none near this origin either.
    bool near = false;
    if (spotted && spots_[fanSpot_].boxes.empty())
      fanNear_.clear();
    else
      near = nearFan(from, length, spotted);
    if (!near && movingNear_.empty()) {
      // Nothing within reach: no ray needs its end point, nor the fan its heading's sine.
      std::fill(ranges, ranges + n, kInfinity);
      return;
    }
  }
  double errorX, errorY;
  rotationErrors(x, y, heading, fan, maxRange, errorX, errorY);
  if (sectored) {
    castSectored(x, y, heading, fan, maxRange, errorX, errorY, ranges);
    return;
  }
  double c0, s0;
  if (indexed && !ringed) {
    NearSpot& spot = spots_[fanSpot_];
    std::uint64_t bits;
    std::memcpy(&bits, &heading, sizeof bits);
    if (bits != spot.headingBits) {
      fanTrig_.get(heading, spot.headingCos, spot.headingSin);
      spot.headingBits = bits;
    }
    c0 = spot.headingCos;
    s0 = spot.headingSin;
  } else {
    fanTrig_.get(heading, c0, s0);
  }
  if (indexed && fan.narrow()) {
    // A narrow fan's rays lie in a box along its heading, `length` long and its widest sine
    // across; its float end points and the heading's rounding put them off it by less than
    // `margin`. A fixture whose padded box lies off that box is met by none of them: by the
    // separating axes of the fan's box, or of the fixture's (the world's axes; the fan's box
    // bounded along them, by one more margin for this bound's own rounding). The world's axes
    // part a wall from a fan that runs along it or ends before it at a slant.
    const double margin = 1e-6 * (std::fabs(from.x) + std::fabs(from.y) + length) +
                          1e-15 * length * (std::fabs(heading) + fan.widestOffset()) + 1e-9;
    const double side = length * fan.widestSine() + margin;
    const double ac = std::fabs(c0), as = std::fabs(s0);
    const double halfLength = length / 2 + margin;
    const double midX = from.x + c0 * (length / 2), midY = from.y + s0 * (length / 2);
    const double boundX = halfLength * ac + side * as + margin;
    const double boundY = halfLength * as + side * ac + margin;
    size_t kept = 0;
    for (size_t k = 0; k < fanNear_.size(); ++k) {
      const NearBox& b = fanNear_[k];
      const double rx = b.midX - from.x, ry = b.midY - from.y;
      const double along = rx * c0 + ry * s0, across = ry * c0 - rx * s0;
      const double alongExtent = b.halfWidth * ac + b.halfHeight * as;
      const double acrossExtent = b.halfWidth * as + b.halfHeight * ac;
      if (along + alongExtent < -margin || along - alongExtent > length + margin ||
          std::fabs(across) - acrossExtent > side ||
          std::fabs(b.midX - midX) > b.halfWidth + boundX ||
          std::fabs(b.midY - midY) > b.halfHeight + boundY)
        continue;
      if (kept != k) fanNear_[kept] = b;
      ++kept;
    }
    fanNear_.resize(kept);
    if (kept == 0 && movingNear_.empty()) {
      std::fill(ranges, ranges + n, kInfinity);
      return;
    }
  }
  // Fewer than kIndexedFanRays rays here.
  float toX[kIndexedFanRays], toY[kIndexedFanRays];
  std::int32_t alike[kIndexedFanRays];
  turnedEnds(x, y, heading, c0, s0, fan, maxRange, errorX, errorY, toX, toY, alike);
  for (size_t i = 0; i < n; ++i) {
    const b2Vec2 to(toX[i], toY[i]);
    ranges[i] = indexed ? castIndexed(from, to, maxRange) : castOne(from, to, maxRange);
  }
}

TAMRIX_WIDE_LOOP void World::fanEnds(double x, double y, double heading, const RayFan& fan,
                                     double maxRange, double errorX, double errorY) const {
  const size_t n = fan.size();
  fanToX_.resize(n);
  fanToY_.resize(n);
  fanExact_.resize(n);
  double c0, s0;
  fanTrig_.get(heading, c0, s0);
  // Two rays at a time (four with AVX2).
  turnedEnds(x, y, heading, c0, s0, fan, maxRange, errorX, errorY, fanToX_.data(),
             fanToY_.data(), fanExact_.data());
}

void World::castSectored(double x, double y, double heading, const RayFan& fan,
                         double maxRange, double errorX, double errorY, double* ranges) const {
  const size_t n = fan.size();
  fanEnds(x, y, heading, fan, maxRange, errorX, errorY);
  fanPseudo_.resize(n);
  fanLengthSquared_.resize(n);
  fanSector_.resize(n);
  const float* toX = fanToX_.data();
  const float* toY = fanToY_.data();
  double* pseudo = fanPseudo_.data();
  double* lengthSquared = fanLengthSquared_.data();
  std::int32_t* sector = fanSector_.data();
  const b2Vec2 from(units(x), units(y));
  const double ox = from.x, oy = from.y;
  for (size_t i = 0; i < n; ++i) {
    const double dx = static_cast<double>(toX[i]) - ox, dy = static_cast<double>(toY[i]) - oy;
    lengthSquared[i] = dx * dx + dy * dy;
    const double angle = pseudoAngle(dx, dy);
    // As sectorOf; a ray without direction (NaN) gets sector 0 and is not cast.
    double at = angle * (kSectors / 4.0);
    at = at > 0.0 ? at : 0.0;
    at = at < kSectors - 1 ? at : kSectors - 1;
    pseudo[i] = angle;
    sector[i] = static_cast<std::int32_t>(at);
  }

  b2RayCastInput input;
  input.p1 = from;
  for (size_t i = 0; i < n; ++i) {
    // Box2D asserts on a ray without length.
    if (lengthSquared[i] == 0.0) {
      ranges[i] = kInfinity;
      continue;
    }
    const b2Vec2 to(toX[i], toY[i]);
    input.p2 = to;
    input.maxFraction = 1.0f;
    bool hit = false;
    std::uint32_t nearest = 0;
    // Nearest first, clipped to the nearest hit so far as Box2D's tree walk clips: past a
    // fixture whose nearest point lies beyond that hit, none of the list can be hit nearer.
    double reach = lengthSquared[i];
    auto test = [&](std::uint32_t k) {
      b2RayCastOutput output;
      const StaticShape& f = staticShapes_[k];
      if (shapeTest(*f.shape, *f.transform, input, &output)) {
        hit = true;
        nearest = k;
        input.maxFraction = output.fraction;
        reach = lengthSquared[i] * output.fraction * output.fraction;
      }
    };
    for (std::uint32_t k : everywhere_) {
      if (reachSquared_[k] > reach) break;
      test(k);
    }
    const std::vector<std::uint32_t>& list = sectors_[static_cast<size_t>(sector[i])];
    const Directions* directions = sectorDirections_[static_cast<size_t>(sector[i])].data();
    const double direction = pseudo[i];
    for (size_t j = 0; j < list.size(); ++j) {
      const std::uint32_t k = list[j];
      if (reachSquared_[k] > reach) break;
      if (direction < directions[j].low || direction > directions[j].high) continue;
      test(k);
    }
    const b2Fixture* moving = castMovingNear(input);
    hit = hit || moving != nullptr;
    if (!hit) {
      ranges[i] = kInfinity;
      continue;
    }
    if (shapeLog_) logShapeTest(moving ? moving : static_[nearest].fixture, from, to);
    ranges[i] = static_cast<double>(input.maxFraction) * maxRange;
  }
}

double World::castOne(const b2Vec2& from, const b2Vec2& to, double maxRange) const {
  // Box2D asserts on a ray without length: one too short to leave its float origin sees nothing.
  if (from == to) return kInfinity;
  NearestHit callback(robot_);
  world_->RayCast(&callback, from, to);
  if (!callback.hit) return kInfinity;
  if (shapeLog_) logShapeTest(callback.nearestFixture, from, to);
  return static_cast<double>(callback.nearest) * maxRange;
}

World::RayHit World::castRayHit(double x, double y, double angle, double maxRange) const {
  if (!(maxRange > 0.0)) return {std::numeric_limits<double>::infinity(), -1};
  b2Vec2 from(units(x), units(y));
  b2Vec2 to(units(x + maxRange * std::cos(angle)), units(y + maxRange * std::sin(angle)));
  TaggedHit callback(robot_);
  world_->RayCast(&callback, from, to);
  if (!callback.hit) return {std::numeric_limits<double>::infinity(), -1};
  if (shapeLog_) logShapeTest(callback.nearestFixture, from, to);
  return {static_cast<double>(callback.nearest) * maxRange, callback.item};
}

void World::castRayThrough(double x, double y, double angle, double maxRange,
                           std::vector<RaySpan>& spans, double exitsBelow) const {
  spans.clear();
  if (!(maxRange > 0.0)) return;
  const double c = std::cos(angle), s = std::sin(angle);
  castThrough(x, y, angle, c, s, b2Vec2(units(x + maxRange * c), units(y + maxRange * s)), -1,
              maxRange, spans, exitsBelow);
}

void World::castFanThrough(size_t i, std::vector<RaySpan>& spans, double exitsBelow) const {
  const double angle = throughHeading_ + throughFan_->offset(i);
  const float toX = throughToX_[i], toY = throughToY_[i];
  if (std::isnan(toX)) {
    castRayThrough(throughX_, throughY_, angle, throughLengths_[i], spans, exitsBelow);
    return;
  }
  spans.clear();
  // The turned direction is not the summed angle's to the bit: exits get their own.
  const double unknown = std::numeric_limits<double>::quiet_NaN();
  castThrough(throughX_, throughY_, angle, unknown, unknown, b2Vec2(toX, toY), throughSector_[i],
              throughLengths_[i], spans, exitsBelow,
              throughFound_[i].found ? static_cast<int>(i) : -1);
}

// Inlined into castRayThrough and castFanThrough: a call more cost a tenth of the ray.
[[gnu::always_inline]] inline void World::castThrough(double x, double y, double angle, double c,
                                                      double s, const b2Vec2& to, int sector,
                                                      double maxRange, std::vector<RaySpan>& spans,
                                                      double exitsBelow, int found) const {
  thread_local std::vector<std::pair<const b2Fixture*, float>> hits;
  hits.clear();
  b2Vec2 from(units(x), units(y));
  const double dx = static_cast<double>(to.x) - from.x, dy = static_cast<double>(to.y) - from.y;
  const bool fromIndex = throughIndexed_ && from.x == throughFromX_ && from.y == throughFromY_ &&
                         units(maxRange) <= throughReach_;
  if (fromIndex && (dx != 0.0 || dy != 0.0)) {
    // Every static fixture the ray may cross is in its sector's list or surrounds the origin;
    // each gets Box2D's own test over the whole ray, as the tree walk gives it. Only the order
    // of the hits differs, and they are sorted below.
    const double lengthSquared = dx * dx + dy * dy;
    b2RayCastInput input;
    input.p1 = from;
    input.p2 = to;
    input.maxFraction = 1.0f;
    auto test = [&](const std::vector<std::uint32_t>& list) {
      for (std::uint32_t k : list) {
        if (reachSquared_[k] > lengthSquared) return;  // nearest first: the rest lie beyond
        b2RayCastOutput output;
        const StaticShape& f = staticShapes_[k];
        if (shapeTest(*f.shape, *f.transform, input, &output))
          hits.emplace_back(static_[k].fixture, output.fraction);
      }
    };
    if (found >= 0) {
      const FoundHits& ray = throughFound_[static_cast<size_t>(found)];
      for (std::uint64_t mask = ray.mask; mask != 0; mask &= mask - 1) {
        const unsigned c = static_cast<unsigned>(__builtin_ctzll(mask));
        hits.emplace_back(static_[throughCandidates_[ray.candidates + c]].fixture,
                          throughFractions_[ray.fractions + c * kShapeLanes]);
      }
    } else {
      test(everywhere_);
      if (sector < 0) sector = sectorOf(pseudoAngle(dx, dy));
      test(sectors_[static_cast<size_t>(sector)]);
    }
    for (const b2Fixture* fixture : movingFixtures_) {
      if (fixture->GetBody() == robot_) continue;
      b2RayCastOutput output;
      if (shapeTest(*fixture, input, &output)) hits.emplace_back(fixture, output.fraction);
    }
  } else {
    AllHits callback(robot_, hits);
    world_->RayCast(&callback, from, to);
  }
  for (const auto& hit : hits) {
    if (shapeLog_) logShapeTest(hit.first, from, to);
    int item = itemOf(hit.first);
    double enter = static_cast<double>(hit.second) * maxRange;
    double exit = enter;
    if (item >= 0 && !(items_[static_cast<size_t>(item)].height < exitsBelow)) {
      exit = std::numeric_limits<double>::infinity();
    } else if (item >= 0) {
      // Footprints are convex: cast back from beyond the item to find where the ray leaves it.
      if (std::isnan(c)) {
        c = std::cos(angle);
        s = std::sin(angle);
      }
      const Item& it = items_[static_cast<size_t>(item)];
      double back = 2.0 * (it.radius > 0.0 ? it.radius : std::hypot(it.hx, it.hy)) + 0.1;
      b2RayCastInput input;
      input.p1.Set(units(x + (enter + back) * c), units(y + (enter + back) * s));
      input.p2.Set(units(x + enter * c), units(y + enter * s));
      input.maxFraction = 1.0f;
      b2RayCastOutput output;
      if (shapeLog_) logShapeTest(hit.first, input.p1, input.p2);
      if (shapeTest(*hit.first, input, &output))
        exit = enter + back * (1.0 - static_cast<double>(output.fraction));
    }
    // Field by field: a span built on the stack and copied stalls on its stores.
    World::RaySpan& span = spans.emplace_back();
    span.enter = enter;
    span.exit = exit;
    span.item = item;
  }
  // Seldom more than a few: sorted in place as std::sort sorts up to 16 (in order, equal
  // entries kept as found), which it still does beyond.
  if (spans.size() > 16) {
    std::sort(spans.begin(), spans.end(),
              [](const RaySpan& a, const RaySpan& b) { return a.enter < b.enter; });
    return;
  }
  for (size_t k = 1; k < spans.size(); ++k) {
    const RaySpan span = spans[k];
    size_t j = k;
    for (; j > 0 && spans[j - 1].enter > span.enter; --j) spans[j] = spans[j - 1];
    spans[j] = span;
  }
}

void World::nearestPoint(const Item& item, double x, double y, double& nx, double& ny) const {
  double dx = x - item.cx, dy = y - item.cy;
  if (item.radius > 0.0) {
    double d = std::hypot(dx, dy);
    double f = d > item.radius ? item.radius / d : 1.0;
    nx = item.cx + dx * f;
    ny = item.cy + dy * f;
    return;
  }
  double c = std::cos(item.angle), s = std::sin(item.angle);
  double lx = std::clamp(c * dx + s * dy, -item.hx, item.hx);
  double ly = std::clamp(-s * dx + c * dy, -item.hy, item.hy);
  nx = item.cx + c * lx - s * ly;
  ny = item.cy + s * lx + c * ly;
}

void World::robotPointVelocity(double x, double y, double& vx, double& vy) const {
  b2Vec2 v = robot_->GetLinearVelocityFromWorldPoint(b2Vec2(units(x), units(y)));
  vx = metres(v.x);
  vy = metres(v.y);
}

void World::beginThrough(double x, double y, double maxRange) const {
  const b2Vec2 from(units(x), units(y));
  indexDirections(from, units(maxRange) + kSlack, 0.0);
  throughFromX_ = from.x;
  throughFromY_ = from.y;
  throughReach_ = units(maxRange);
  throughIndexed_ = true;
}

void World::beginThrough(double x, double y, double heading, const RayFan& fan,
                         const double* lengths) const {
  const size_t n = fan.size();
  double reach = 0.0;
  for (size_t i = 0; i < n; ++i) reach = std::max(reach, lengths[i]);
  beginThrough(x, y, reach);
  throughFan_ = &fan;
  throughLengths_ = lengths;
  throughX_ = x;
  throughY_ = y;
  throughHeading_ = heading;
  throughToX_.resize(n);
  throughToY_.resize(n);
  float* toX = throughToX_.data();
  float* toY = throughToY_.data();
  const double* cosines = fan.cosines();
  const double* sines = fan.sines();
  const double c0 = std::cos(heading), s0 = std::sin(heading);
  // As castRays: the turned end point lies within endError of castRayThrough's; where both ends
  // of that interval round alike, the low end's float is its float (as turnedEnds, without
  // branches). Elsewhere, and for a ray without length, NaN: castRayThrough's way.
  const double trig = turnError(heading, fan.widestOffset());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (size_t i = 0; i < n; ++i) {
    const double length = lengths[i];
    const double c = c0 * cosines[i] - s0 * sines[i];
    const double s = s0 * cosines[i] + c0 * sines[i];
    const double endX = (x + length * c) * kUnitsPerMetre;
    const double endY = (y + length * s) * kUnitsPerMetre;
    const double spreadX = 2 * endError(trig, x, length);
    const double spreadY = 2 * endError(trig, y, length);
    const float lowX = static_cast<float>(endX - spreadX);
    const float highX = static_cast<float>(endX + spreadX);
    const float lowY = static_cast<float>(endY - spreadY);
    const float highY = static_cast<float>(endY + spreadY);
    const bool exact = (lowX == highX) & (lowX != 0.0f) & (lowY == highY) & (lowY != 0.0f) &
                       (length > 0.0);
    toX[i] = exact ? lowX : nan;
    toY[i] = exact ? lowY : nan;
  }
  // Each ray's sector as castThrough would find it, here where the loop vectorises: the
  // division in pseudoAngle held every column up. NaN end points give 0 and are not read.
  throughSector_.resize(n);
  std::int32_t* sector = throughSector_.data();
  const double ox = units(x), oy = units(y);
  for (size_t i = 0; i < n; ++i)
    sector[i] = sectorOf(pseudoAngle(static_cast<double>(toX[i]) - ox,
                                     static_cast<double>(toY[i]) - oy));
  // The static fixtures' tests of neighbouring rays of one sector, side by side.
  throughFound_.resize(n);
  throughCandidates_.clear();
  throughFractions_.clear();
  const double fromX = throughFromX_, fromY = throughFromY_;
  auto usable = [&](size_t i) {
    return !std::isnan(toX[i]) &&
           (static_cast<double>(toX[i]) != fromX || static_cast<double>(toY[i]) != fromY);
  };
  for (size_t i = 0; i < n;) {
    if (!usable(i)) {
      throughFound_[i++].found = false;
      continue;
    }
    // Neighbouring sectors mostly hold the same fixtures: one run for them all.
    const std::vector<std::uint32_t>& list = sectors_[static_cast<size_t>(sector[i])];
    size_t end = i + 1;
    while (end < n && usable(end) &&
           (sector[end] == sector[end - 1] || sectors_[static_cast<size_t>(sector[end])] == list))
      ++end;
    findThroughHits(i, end - i);
    i = end;
  }
}

void World::findThroughHits(size_t first, size_t count) const {
  const std::vector<std::uint32_t>* lists[] = {
      &everywhere_, &sectors_[static_cast<size_t>(throughSector_[first])]};
  const size_t candidates = lists[0]->size() + lists[1]->size();
  if (candidates > 64) {  // the bits of FoundHits::mask
    // More than a mask holds: castThrough tests them ray by ray.
    for (size_t i = first; i < first + count; ++i) throughFound_[i].found = false;
    return;
  }
  const auto candidatesAt = static_cast<std::uint32_t>(throughCandidates_.size());
  for (const std::vector<std::uint32_t>* list : lists)
    throughCandidates_.insert(throughCandidates_.end(), list->begin(), list->end());
  const b2Vec2 from(throughFromX_, throughFromY_);
  for (size_t start = first; start < first + count; start += kShapeLanes) {
    const size_t lanes = std::min(kShapeLanes, first + count - start);
    const float* toX = throughToX_.data() + start;
    const float* toY = throughToY_.data() + start;
    double lengthSquared[kShapeLanes];
    double longest = 0.0;
    for (size_t l = 0; l < lanes; ++l) {
      const double dx = static_cast<double>(toX[l]) - from.x;
      const double dy = static_cast<double>(toY[l]) - from.y;
      lengthSquared[l] = dx * dx + dy * dy;
      longest = std::max(longest, lengthSquared[l]);
    }
    const auto fractionsAt = static_cast<std::uint32_t>(throughFractions_.size());
    throughFractions_.resize(throughFractions_.size() + candidates * kShapeLanes);
    std::uint64_t mask[kShapeLanes] = {};
    // As castThrough's tests: each list nearest first, a ray's test of it ending at the first
    // fixture beyond its reach; so a ray tests a fixture when none up to it in its list lies
    // beyond its reach.
    size_t c = 0;
    for (const std::vector<std::uint32_t>* list : lists) {
      double reach = 0.0;
      for (size_t j = 0; j < list->size(); ++j, ++c) {
        const std::uint32_t k = (*list)[j];
        reach = std::max(reach, reachSquared_[k]);
        if (reach > longest) {
          c += list->size() - j;
          break;
        }
        const StaticShape& f = staticShapes_[k];
        shapeTestLanes(*f.shape, *f.transform, from, toX, toY, lanes, reach, lengthSquared,
                       static_cast<unsigned>(c), mask,
                       throughFractions_.data() + fractionsAt + c * kShapeLanes);
      }
    }
    for (size_t l = 0; l < lanes; ++l)
      throughFound_[start + l] = {mask[l], candidatesAt,
                                  fractionsAt + static_cast<std::uint32_t>(l), true};
  }
}

void World::endThrough() const {
  throughIndexed_ = false;
  throughFan_ = nullptr;
  throughLengths_ = nullptr;
}

// Robots of a shared world move: they are in no index and are tested one by one, those within
// the fan's reach. The nearest hit clips the ray; null for none nearer than it was.
inline const b2Fixture* World::castMovingNear(b2RayCastInput& input) const {
  const b2Fixture* moving = nullptr;
  for (const b2Fixture* fixture : movingNear_) {
    b2RayCastOutput output;
    if (shapeTest(*fixture, input, &output)) {
      input.maxFraction = output.fraction;
      moving = fixture;
    }
  }
  return moving;
}

void World::movingWithin(const b2Vec2& from, double reach) const {
  if (!movingBoxesFresh_) {
    movingBoxes_.clear();
    for (const b2Fixture* f : movingFixtures_) {
      b2AABB box;
      f->GetShape()->ComputeAABB(&box, f->GetBody()->GetTransform(), 0);
      movingBoxes_.push_back({f, box.lowerBound.x, box.lowerBound.y, box.upperBound.x,
                              box.upperBound.y});
    }
    movingBoxesFresh_ = true;
  }
  // In the order of movingFixtures_, so that ties between robots fall as they did; a box within
  // kSlack (far more than float error) of the reach stays in.
  movingNear_.clear();
  const double ox = from.x, oy = from.y;
  for (const StaticFixture& f : movingBoxes_) {
    if (f.fixture->GetBody() == robot_) continue;
    const double gapX = std::max({f.lowerX - ox, ox - f.upperX, 0.0});
    const double gapY = std::max({f.lowerY - oy, oy - f.upperY, 0.0});
    const double near = std::sqrt(gapX * gapX + gapY * gapY) - kSlack;
    if (near <= reach) movingNear_.push_back(f.fixture);
  }
}

void World::indexNear(const b2Vec2& from, double reach) const {
  throughIndexed_ = false;
  fanIndexed_ = false;
  sectored_ = false;
  everywhere_.clear();
  nearestBounds(from);
  for (std::uint32_t k = 0; k < static_.size(); ++k) {
    if (reachSquared_[k] <= reach * reach) everywhere_.push_back(k);
  }
  std::sort(everywhere_.begin(), everywhere_.end(),
            [this](std::uint32_t a, std::uint32_t b) { return reachSquared_[a] < reachSquared_[b]; });
}

void World::nearestBounds(const b2Vec2& from) const {
  const double ox = from.x, oy = from.y;
  for (std::uint32_t k = 0; k < static_.size(); ++k) {
    const StaticFixture& f = static_[k];
    const double near = boxNear(f.lowerX, f.lowerY, f.upperX, f.upperY, ox, oy);
    near_[k] = near;
    reachSquared_[k] = near > 0.0 ? near * near : 0.0;
  }
}

void World::indexDirections(const b2Vec2& from, double reach, double drift) const {
  throughIndexed_ = false;
  fanIndexed_ = false;
  sectored_ = true;
  for (auto& sector : sectors_) sector.clear();
  for (auto& sector : sectorDirections_) sector.clear();
  everywhere_.clear();
  const double ox = from.x, oy = from.y;
  nearestBounds(from);
  // Nearest first, so that a ray stops looking once the rest lie beyond its nearest hit.
  nearestFirst_.resize(static_.size());
  for (std::uint32_t k = 0; k < static_.size(); ++k) nearestFirst_[k] = k;
  std::sort(nearestFirst_.begin(), nearestFirst_.end(),
            [this](std::uint32_t a, std::uint32_t b) { return near_[a] < near_[b]; });

  // An origin up to `drift` off sees a point at `distance` or more in a direction up to
  // asin(drift / (distance - kSlack)) off; far enough out, below 2 * drift / distance.
  const double spread = kSlack + drift;
  for (std::uint32_t k : nearestFirst_) {
    const double distance = std::max(near_[k] - drift, 0.0) + spread;
    if (distance - spread > reach) break;
    if (distance < 4 * spread) {
      everywhere_.push_back(k);
      continue;
    }
    double low, high;
    if (!directionsOf(k, ox, oy, distance, kSlack + 2 * drift, low, high, kAngularSlack)) {
      everywhere_.push_back(k);
      continue;
    }
    const int first = static_cast<int>(std::floor(low * (kSectors / 4.0)));
    const int last = static_cast<int>(std::floor(high * (kSectors / 4.0)));
    for (int s = first; s <= last; ++s) {
      const int wrapped = ((s % kSectors) + kSectors) % kSectors;
      const double turn = 4.0 * ((s - wrapped) / kSectors);
      sectors_[static_cast<size_t>(wrapped)].push_back(k);
      sectorDirections_[static_cast<size_t>(wrapped)].push_back({low - turn, high - turn});
    }
  }
}

bool World::directionsOf(std::uint32_t k, double ox, double oy, double distance, double aside,
                         double& low, double& high, double angular) const {
  // The box does not hold the origin, so it spans less than half a turn around it. The
  // directions of the shape itself, narrower than its box's for circles and turned boxes:
  // a convex polygon's lie between its corners', a circle's between its two tangents'.
  const StaticFixture& f = static_[k];
  const Outline& outline = outlines_[k];
  const double centre =
      pseudoAngle((f.lowerX + f.upperX) / 2 - ox, (f.lowerY + f.upperY) / 2 - oy);
  low = 4.0;
  high = -4.0;
  auto cover = [&](double dx, double dy) {
    double d = pseudoAngle(dx, dy) - centre;
    if (d > 2.0) d -= 4.0;
    if (d < -2.0) d += 4.0;
    low = std::min(low, d);
    high = std::max(high, d);
  };
  if (outline.radius > 0.0) {
    const double cx = outline.x[0] - ox, cy = outline.y[0] - oy, r = outline.radius;
    const double tangent = std::sqrt(std::max(cx * cx + cy * cy - r * r, 0.0));
    cover(cx * tangent - cy * r, cy * tangent + cx * r);
    cover(cx * tangent + cy * r, cy * tangent - cx * r);
  } else if (outline.count > 0) {
    for (int v = 0; v < outline.count; ++v) cover(outline.x[v] - ox, outline.y[v] - oy);
  } else {
    for (double cx : {f.lowerX, f.upperX})
      for (double cy : {f.lowerY, f.upperY}) cover(cx - ox, cy - oy);
  }
  const double margin = angular + aside / distance;
  low += centre - margin;
  high += centre + margin;
  return high - low < 4.0;
}

void World::indexCells(const b2Vec2& from, double reach, double drift) const {
  static_assert(kFewFixtures <= 64, "a cell's fixtures are the bits of a 64-bit word");
  const double ox = from.x, oy = from.y;
  const double spread = kSlack + drift;
  // As indexDirections: what lies beyond the reach is left out.
  cellNear_.resize(static_.size());
  cellOrder_.clear();
  for (std::uint32_t k = 0; k < static_.size(); ++k) {
    const StaticFixture& f = static_[k];
    const double near = boxNear(f.lowerX, f.lowerY, f.upperX, f.upperY, ox, oy);
    cellNear_[k] = near;
    if (std::max(near - drift, 0.0) <= reach) cellOrder_.push_back(k);
  }
  // Nearest first, so that a cell's fixtures, as bits of their rank, come out in that order.
  for (size_t i = 1; i < cellOrder_.size(); ++i) {
    const std::uint32_t k = cellOrder_[i];
    size_t j = i;
    for (; j > 0 && cellNear_[cellOrder_[j - 1]] > cellNear_[k]; --j)
      cellOrder_[j] = cellOrder_[j - 1];
    cellOrder_[j] = k;
  }
  // Box2D's float error beside a polygon is of the order of 1e-7 of the coordinates and the
  // ray's length (beside a circle, of its distance: kAngularSlack).
  const double error = 0.01 + 2e-5 * (std::fabs(ox) + std::fabs(oy) + reach);
  cellEvents_.clear();
  std::uint64_t everywhere = 0;
  for (std::uint32_t rank = 0; rank < cellOrder_.size(); ++rank) {
    const std::uint32_t k = cellOrder_[rank];
    // Near the origin: in every cell. Farther, an origin up to `drift` off sees a point
    // `distance` or more away (more than kSlack + drift beyond it) in a direction up to
    // asin(drift / (distance - kSlack)) off, which the pseudo-angle turns by at most as much.
    const double distance = std::max(cellNear_[k] - drift, 0.0) + spread;
    const double aside =
        error + distance * std::asin(std::min(drift / (distance - kSlack), 1.0)) * (1 + 1e-9);
    double low, high;
    // Beside a polygon Box2D errs by at most `error` (in `aside`), at any distance; beside a
    // circle by up to kAngularSlack of the distance to its centre.
    const double angular = outlines_[k].count > 0 ? 0.0 : kAngularSlack;
    if (distance < 2 * spread ||
        !directionsOf(k, ox, oy, distance, aside, low, high, angular)) {
      everywhere |= std::uint64_t{1} << rank;
      continue;
    }
    // Rays' directions and cells' edges are floats, within kFloatDirection of their values.
    // Rays' directions lie in [0, 4]; the span is also there a turn up or down.
    low -= kFloatDirection;
    high += kFloatDirection;
    for (double turn : {-4.0, 0.0, 4.0}) {
      if (low + turn > 4.0 || high + turn <= 0.0) continue;
      cellEvents_.push_back({low + turn, rank, true});
      cellEvents_.push_back({high + turn, rank, false});
    }
  }
  std::sort(cellEvents_.begin(), cellEvents_.end(),
            [](const CellEvent& a, const CellEvent& b) { return a.at < b.at; });

  // A sweep through the directions: a new cell wherever a fixture's span begins or ends, its
  // entries the fixtures whose span holds it.
  const size_t cells = cellEvents_.size() + 1;
  cellEdges_.resize(cells + 1);
  cellFirst_.resize(cells + 1);
  // At most every span open in every cell.
  const size_t most =
      cells * (static_cast<size_t>(__builtin_popcountll(everywhere)) + cellEvents_.size() / 2);
  if (cellEntries_.size() < most) cellEntries_.resize(most);
  size_t cell = 0, entry = 0;
  cellHidesKnown_.assign(static_.size(), 0);
  cellHides_.assign(static_.size(), 0);
  cellsAside_ = drift + error;
  // Along the ray, one's hit and the other's more than Box2D's float error apart, and kSlack,
  // which covers the rounding of fractions (as the nearest-first cut-off of castCells does).
  cellsGap_ = kSlack + 2 * error;
  auto emit = [&](double edge, std::uint64_t bits) {
    cellEdges_[cell] = static_cast<float>(edge);
    cellFirst_[cell++] = static_cast<std::uint32_t>(entry);
    bits |= everywhere;
    // More than one: whether one hides the others is found when a ray first enters the cell.
    const Hiding hiding = (bits & (bits - 1)) != 0 ? kUnknown : kShows;
    const size_t start = entry;
    for (; bits != 0; bits &= bits - 1) {
      const std::uint32_t k = cellOrder_[static_cast<size_t>(__builtin_ctzll(bits))];
      cellEntries_[entry++] = {k, kShows, cellNear_[k]};
    }
    if (entry > start) cellEntries_[start].hiding = hiding;
  };
  std::uint64_t open = 0;
  emit(-kInfinity, 0);
  for (size_t i = 0; i < cellEvents_.size();) {
    const double at = cellEvents_[i].at;
    for (; i < cellEvents_.size() && cellEvents_[i].at == at; ++i) {
      const std::uint64_t bit = std::uint64_t{1} << cellEvents_[i].rank;
      open = cellEvents_[i].opens ? open | bit : open & ~bit;
    }
    emit(at, open);
  }
  cellEdges_[cell] = std::numeric_limits<float>::infinity();
  cellFirst_[cell] = static_cast<std::uint32_t>(entry);
  cellEdges_.resize(cell + 1);
  cellFirst_.resize(cell + 1);
}

bool World::hidden(std::uint32_t a, std::uint32_t b) const {
  const std::uint64_t bit = std::uint64_t{1} << b;
  if (cellHidesKnown_[a] & bit) return (cellHides_[a] & bit) != 0;
  cellHidesKnown_[a] |= bit;
  const double ox = cellsX_, oy = cellsY_;
  // Whatever a ray hits of a lies within its box's farthest corner; b's box beyond that (by the
  // drift both ways, the error and kSlack) is hidden without more.
  const StaticFixture& f = static_[a];
  const double farX = std::max(std::fabs(f.lowerX - ox), std::fabs(f.upperX - ox));
  const double farY = std::max(std::fabs(f.lowerY - oy), std::fabs(f.upperY - oy));
  const bool beyond = cellNear_[b] > std::sqrt(farX * farX + farY * farY) + 2 * cellsAside_;
  // Boxes apart along an axis by more than the gap, the cells' origin on the first's side of
  // the halfway line across it by the drift and the error: a ray from anywhere the cells serve
  // crosses that line once, after whatever it hits of a and before anything of b. (Boxes that
  // are not: walls at a corner, turned boxes side by side. A slanted line between them would
  // rarely pay for the search.)
  auto apart = [&] {
    const StaticFixture& g = static_[b];
    const double gap = cellsGap_, aside = cellsAside_;
    if (g.lowerX - f.upperX >= gap) return ox <= (f.upperX + g.lowerX) / 2 - aside;
    if (f.lowerX - g.upperX >= gap) return ox >= (g.upperX + f.lowerX) / 2 + aside;
    if (g.lowerY - f.upperY >= gap) return oy <= (f.upperY + g.lowerY) / 2 - aside;
    if (f.lowerY - g.upperY >= gap) return oy >= (g.upperY + f.lowerY) / 2 + aside;
    return false;
  };
  const bool hides = beyond || apart();
  if (hides) cellHides_[a] |= bit;
  return hides;
}

void World::orderCell(CellEntry* begin, CellEntry* end) const {
  begin->hiding = kShows;
  for (CellEntry* first = begin; first != end; ++first) {
    bool all = true;
    for (const CellEntry* other = begin; other != end && all; ++other)
      all = other == first || hidden(first->fixture, other->fixture);
    if (!all) continue;
    // First, the others after it in their order.
    std::rotate(begin, first, first + 1);
    begin->hiding = kHides;
    return;
  }
}

void World::castCells(double x, double y, double heading, const RayFan& fan, double maxRange,
                      double* ranges) const {
  const size_t n = fan.size();
  const b2Vec2 from(units(x), units(y));
  const double reach = units(maxRange) + kSlack;
  const double driftX = static_cast<double>(from.x) - cellsX_;
  const double driftY = static_cast<double>(from.y) - cellsY_;
  const double driftSquared = driftX * driftX + driftY * driftY;
  // Every entry's distance is lowered by how far the origin moved since the cells were made.
  double drift = 0.0;
  if (!cellsIndexed_ || reach > cellsReach_ || driftSquared > kCellDrift * kCellDrift) {
    indexCells(from, reach, kCellDrift);
    cellsIndexed_ = true;
    cellsX_ = from.x;
    cellsY_ = from.y;
    cellsReach_ = reach;
  } else {
    drift = std::sqrt(driftSquared);
  }
  if (!movingFixtures_.empty()) movingWithin(from, units(maxRange) + kSlack);
  double errorX, errorY;
  rotationErrors(x, y, heading, fan, maxRange, errorX, errorY);
  fanEnds(x, y, heading, fan, maxRange, errorX, errorY);
  fanDirection_.resize(n + 1);
  const float* toX = fanToX_.data();
  const float* toY = fanToY_.data();
  float* pseudo = fanDirection_.data();
  // In float: within kFloatDirection of the exact direction, which the cells allow for. NaN:
  // no length, not cast.
  rayDirections(toX, toY, from.x, from.y, n, pseudo);
  // After the last ray, a direction in no cell: it ends every run.
  pseudo[n] = std::numeric_limits<float>::quiet_NaN();
  // A hit at fraction f is at most this far times f: what may lie nearer is measured by it.
  const double longest = longestRay(from, maxRange);

  const float* edges = cellEdges_.data();
  const std::uint32_t* first = cellFirst_.data();
  const CellEntry* entries = cellEntries_.data();
  const bool moving = !movingNear_.empty();
  b2RayCastInput input;
  input.p1 = from;
  size_t cell = 0;
  for (size_t i = 0; i < n;) {
    const float direction = pseudo[i];
    // Box2D asserts on a ray without length.
    if (!(direction >= 0.0f)) {
      ranges[i++] = kInfinity;
      continue;
    }
    // From the last ray's cell: a fan's neighbours are mostly in the same one or the next.
    while (direction < edges[cell]) --cell;
    while (edges[cell + 1] <= direction) ++cell;
    // The run of rays in that cell: they have the same candidates.
    const float low = edges[cell], high = edges[cell + 1];
    size_t end = i + 1;
    while (pseudo[end] >= low && pseudo[end] < high) ++end;
    const CellEntry* begin = entries + first[cell];
    const CellEntry* stop = entries + first[cell + 1];
    if (stop - begin == 1 && !moving) {
      // One candidate (mostly a wall): it decides every ray of the run.
      const StaticShape& f = staticShapes_[begin->fixture];
      for (; i < end; ++i) {
        input.p2.Set(toX[i], toY[i]);
        input.maxFraction = 1.0f;
        b2RayCastOutput output;
        if (!shapeTest(*f.shape, *f.transform, input, &output)) {
          ranges[i] = kInfinity;
          continue;
        }
        if (shapeLog_) logShapeTest(static_[begin->fixture].fixture, from, input.p2);
        ranges[i] = static_cast<double>(output.fraction) * maxRange;
      }
      continue;
    }
    if (stop - begin == 2 && !moving) {
      // Two candidates (an obstacle and what lies behind it, two walls at a corner): the
      // general loop below, unrolled; a hit on the first decides if it hides the second.
      if (begin->hiding == kUnknown)
        orderCell(cellEntries_.data() + first[cell], cellEntries_.data() + first[cell + 1]);
      const CellEntry& a = begin[0];
      const CellEntry& b = begin[1];
      const StaticShape& fa = staticShapes_[a.fixture];
      const StaticShape& fb = staticShapes_[b.fixture];
      const bool decides = a.hiding == kHides;
      for (; i < end; ++i) {
        input.p2.Set(toX[i], toY[i]);
        input.maxFraction = 1.0f;
        const CellEntry* nearest = nullptr;
        b2RayCastOutput output;
        if (shapeTest(*fa.shape, *fa.transform, input, &output)) {
          nearest = &a;
          input.maxFraction = output.fraction;
        }
        if ((!nearest ||
             (!decides && b.near <= longest * static_cast<double>(input.maxFraction) + drift)) &&
            shapeTest(*fb.shape, *fb.transform, input, &output)) {
          nearest = &b;
          input.maxFraction = output.fraction;
        }
        if (!nearest) {
          ranges[i] = kInfinity;
          continue;
        }
        if (shapeLog_) logShapeTest(static_[nearest->fixture].fixture, from, input.p2);
        ranges[i] = static_cast<double>(input.maxFraction) * maxRange;
      }
      continue;
    }
    if (begin != stop && begin->hiding == kUnknown)
      orderCell(cellEntries_.data() + first[cell], cellEntries_.data() + first[cell + 1]);
    // One that hides the others goes first; a hit on it decides.
    const CellEntry* rest = begin != stop && begin->hiding == kHides ? begin + 1 : begin;
    for (; i < end; ++i) {
      input.p2.Set(toX[i], toY[i]);
      input.maxFraction = 1.0f;
      const CellEntry* nearest = nullptr;
      const CellEntry* entry = begin;
      if (rest != begin) {
        b2RayCastOutput output;
        const StaticShape& f = staticShapes_[begin->fixture];
        if (shapeTest(*f.shape, *f.transform, input, &output)) {
          nearest = begin;
          input.maxFraction = output.fraction;
          entry = stop;
        } else {
          entry = rest;
        }
      }
      // Nearest first, clipped to the nearest hit so far as Box2D's tree walk clips: past an
      // entry that lies beyond that hit, none of the cell can be hit nearer.
      for (; entry != stop; ++entry) {
        if (nearest && entry->near > longest * static_cast<double>(input.maxFraction) + drift)
          break;
        b2RayCastOutput output;
        const StaticShape& f = staticShapes_[entry->fixture];
        if (shapeTest(*f.shape, *f.transform, input, &output)) {
          nearest = entry;
          input.maxFraction = output.fraction;
        }
      }
      const b2Fixture* movingHit = moving ? castMovingNear(input) : nullptr;
      if (!nearest && !movingHit) {
        ranges[i] = kInfinity;
        continue;
      }
      if (shapeLog_)
        logShapeTest(movingHit ? movingHit : static_[nearest->fixture].fixture, from, input.p2);
      ranges[i] = static_cast<double>(input.maxFraction) * maxRange;
    }
  }
}

// A small fan's ray against the fixtures nearFan found. Inlined into castRays, its only caller:
// the call cost a fifth of the ray's own bookkeeping.
[[gnu::always_inline]] inline double World::castIndexed(const b2Vec2& from, const b2Vec2& to,
                                                         double maxRange) const {
  const double dx = static_cast<double>(to.x) - from.x, dy = static_cast<double>(to.y) - from.y;
  if (dx == 0.0 && dy == 0.0) return kInfinity;
  const double lengthSquared = dx * dx + dy * dy;
  // Box2D's own test per fixture, clipped to the nearest hit so far as its tree walk does: the
  // nearest fraction is the same whatever the order.
  b2RayCastInput input;
  input.p1 = from;
  input.p2 = to;
  input.maxFraction = 1.0f;
  const b2Fixture* nearest = nullptr;
  // A fixture whose nearest point lies beyond the nearest hit so far cannot be hit nearer.
  double reach = lengthSquared;
  // A fixture whose box, widened by more than Box2D's float error (nearFan's pad, for the fan's
  // longest ray), lies off the ray's line or beyond its ends cannot be hit: a few operations
  // instead of Box2D's test.
  const double ox = from.x, oy = from.y;
  const double minX = std::min(ox, ox + dx), maxX = std::max(ox, ox + dx);
  const double minY = std::min(oy, oy + dy), maxY = std::max(oy, oy + dy);
  const double spanX = std::fabs(dx), spanY = std::fabs(dy);
  for (const NearBox& b : fanNear_) {
    if (b.reachSquared > reach) continue;
    if (b.highX < minX || b.lowX > maxX || b.highY < minY || b.lowY > maxY) continue;
    // Separated along the ray's normal (-dy, dx)?
    const double across = dx * (b.midY - oy) - dy * (b.midX - ox);
    if (std::fabs(across) > spanY * b.halfWidth + spanX * b.halfHeight) continue;
    b2RayCastOutput output;
    if (shapeTest(*b.fixture, input, &output)) {
      nearest = b.fixture;
      input.maxFraction = output.fraction;
      reach = lengthSquared * output.fraction * output.fraction;
    }
  }
  const b2Fixture* movingHit = castMovingNear(input);
  if (movingHit) nearest = movingHit;
  if (!nearest) return kInfinity;
  if (shapeLog_) logShapeTest(nearest, from, to);
  return static_cast<double>(input.maxFraction) * maxRange;
}

// Inlined into castRays, its only caller.
[[gnu::always_inline]] inline bool World::spotServes(const RayFan& fan, const b2Vec2& from,
                                                     double length) const {
  // Sensors ask in the same order every step: the spot after the last one is looked at first.
  size_t i = fanSpot_ + 1 < usedSpots_ ? fanSpot_ + 1 : 0;
  if (spots_[i].fan != &fan) {
    for (i = 0; i < usedSpots_ && spots_[i].fan != &fan; ++i) {
    }
    if (i == usedSpots_) {
      if (usedSpots_ < kSpots) {
        ++usedSpots_;
      } else {
        i = oldestSpot_;
        oldestSpot_ = (oldestSpot_ + 1) % kSpots;
      }
      spots_[i].fan = &fan;
      spots_[i].length = -1.0;
    }
  }
  fanSpot_ = i;
  const NearSpot& spot = spots_[i];
  const double dx = from.x - spot.x, dy = from.y - spot.y;
  return length <= spot.length && dx * dx + dy * dy <= kSpotDrift * kSpotDrift;
}

void World::gatherSpot(const b2Vec2& from, double length) const {
  // From the index, for rays a little longer than these (the bound on their float error grows
  // with the origin's coordinates) from anywhere within kSpotDrift of here: the boxes, padded
  // for such rays, within their reach of here. The distance to a box changes by no more than
  // the origin moves.
  const double ox = from.x, oy = from.y;
  NearSpot& spot = spots_[fanSpot_];
  spot.x = ox;
  spot.y = oy;
  spot.length = length * (1 + 1e-6) + 1e-5;
  const double reach = spot.length + kSpotDrift;
  const double driftX = ox - fanIndexX_, driftY = oy - fanIndexY_;
  const double drift = std::sqrt(driftX * driftX + driftY * driftY);
  spot.boxes.clear();
  for (std::uint32_t k : everywhere_) {
    // Nearest first from the index's origin, so the rest lie beyond the reach from this one.
    if (near_[k] - drift > reach) break;
    const NearBox box = paddedBox(static_[k], spot.length);
    if (gapSquared(box, ox, oy) <= reach * reach * (1 + 1e-9)) spot.boxes.push_back(box);
  }
}

bool World::gatherRing(const b2Vec2& from, double length) const {
  if (!robot_) return false;
  const b2Vec2& body = robot_->GetPosition();
  const double offX = from.x - body.x, offY = from.y - body.y;
  const double off = std::sqrt(offX * offX + offY * offY);
  if (off > kRingMount) return false;
  // For rays a little longer than these, from this fan's offset from the body give or take
  // kSpotDrift, and for whatever the ring's other fans needed (its length and reach only grow):
  // the boxes, padded for such rays, within that reach of the body. A fan whose rays end within
  // the reach of where the body was then finds there every box it may meet. The rays' bound
  // grows a little with the origin's coordinates: a thousandth more keeps a moving ring from
  // being gathered again for that alone.
  RingSpot& ring = rings_[selected_];
  ring.x = body.x;
  ring.y = body.y;
  ring.length = std::max(ring.length, (length * (1 + 1e-6) + 1e-5) * (1 + 1e-3));
  ring.reach = std::max(ring.reach, off + ring.length + kSpotDrift);
  const double reach = ring.reach;
  ring.boxes.clear();
  for (const StaticFixture& f : static_) {
    const NearBox box = paddedBox(f, ring.length);
    if (gapSquared(box, ring.x, ring.y) <= reach * reach * (1 + 1e-9)) ring.boxes.push_back(box);
  }
  return true;
}

// Inlined into castRays, its only caller.
[[gnu::always_inline]] inline bool World::nearFan(const b2Vec2& from, double length,
                                                  bool spotted) const {
  if (!spotted) gatherSpot(from, length);
  return nearBoxes(spots_[fanSpot_].boxes, from, length);
}

// Inlined into castRays, directly and through nearFan.
[[gnu::always_inline]] inline bool World::nearBoxes(const std::vector<NearBox>& boxes,
                                                    const b2Vec2& from, double length) const {
  const double ox = from.x, oy = from.y;
  fanNear_.clear();
  for (const NearBox& box : boxes) {
    // Box2D reports a hit within the pad of a box at most, so a ray that meets none of the
    // padded box cannot be hit: one beyond the rays' reach is not kept.
    const double gap = gapSquared(box, ox, oy);
    if (gap > length * length) continue;
    // Nearer than the fixture's box, as nearestBounds less kSlack.
    const double near = std::sqrt(gap) - kSlack;
    fanNear_.push_back(box);
    fanNear_.back().reachSquared = near > 0.0 ? near * near : 0.0;
  }
  return !fanNear_.empty();
}

void World::logShapeTest(const b2Fixture* fixture, const b2Vec2& from, const b2Vec2& to) const {
  shapeLog_->push_back({fixture, from.x, from.y, to.x, to.y});
}

void World::replayBox2dStep(const BodyVelocity& velocity, double seconds) {
  if (world_->GetContactManager().m_contactListener) world_->SetContactListener(nullptr);
  robot_->SetLinearVelocity(b2Vec2(velocity.vx, velocity.vy));
  robot_->SetAngularVelocity(velocity.omega);
  world_->Step(static_cast<float>(seconds), kVelocityIterations, kPositionIterations);
}

double World::box2dStepSeconds() const {
  return static_cast<double>(world_->GetProfile().step) / 1000.0;
}

}  // namespace detail
}  // namespace tamrix
