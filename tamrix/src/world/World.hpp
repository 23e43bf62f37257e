// The physical world on Box2D: a top-down plane without gravity, the arena walls and the
// obstacles as static bodies. Built for one driven robot, that robot is the only dynamic body
// and the other robots stand as static obstacles at their start poses. Built shared, every
// robot is a dynamic body; the robot-centred queries below then answer for the robot chosen
// with select().
#pragma once

#include <map>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "world/AngleMemo.hpp"
#include "world/RayFan.hpp"
#include "world/WorldDef.hpp"

class b2World;
class b2Body;
struct b2RayCastInput;
class b2Contact;
class b2Joint;
class b2Fixture;
struct b2Vec2;
class b2Shape;
struct b2Transform;

namespace tamrix {
namespace detail {

class World {
 public:
  struct Contact {
    double x, y;  // world coordinates, metres
    // The robot's velocity at the contact point along the contact normal as the contact
    // began, m/s, positive towards what it met: how hard it hit.
    double normalSpeed;
  };

  // Every robot moves: the world of a world process serving several controllers.
  static constexpr size_t kShared = static_cast<size_t>(-1);

  // Builds the world with robots[drivenRobot] as the driven robot, or every robot moving
  // (kShared).
  World(const WorldDef& def, size_t drivenRobot);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Sets the robot's forward and turning velocity (m/s, rad/s) for the next step; contacts may
  // still stop or deflect it during the step.
  void setRobotVelocity(double forward, double turning);
  void step(double seconds);
  // How many steps the world has taken: the bodies move in step() alone.
  std::uint64_t stepCount() const { return steps_; }
  // The robot the robot-centred queries answer for (shared world only).
  void select(size_t robot);
  Pose2D robotPose() const;
  // The robot's velocity after the last step: x, y in m/s (world frame), theta in rad/s.
  Pose2D robotVelocity() const;
  // Contacts between the robot and anything else that began during the last step.
  const std::vector<Contact>& newContacts() const { return movers_[selected_].newContacts; }

  // One point where the robot touched something at the end of the last step: where, and the
  // normal impulse the robot received there over the step.
  struct Touch {
    double x, y;      // world coordinates, metres
    double nx, ny;    // unit direction of the force on the robot, world frame
    double impulse;   // N·s, >= 0; 0 for a touch that pushed nothing
  };
  // Every point of the robot touching anything after the last step.
  const std::vector<Touch>& touches() const { return movers_[selected_].touches; }
  // The robot's velocity: forward along its heading, m/s, and turning, rad/s.
  void robotVelocity(double& forward, double& turning) const;
  // The cosine and sine of robotPose().theta, from the memo its velocity is turned by: one
  // heading's are worked out once, for the velocity and the mounts alike.
  void robotHeadingTrig(double& c, double& s) const;
  // True when the last step ended with the robot touching something or held by a joint.
  bool robotHeld() const;
  // Holds the robot where it is with a rigid joint to the ground; returns its handle.
  int holdRobot();
  // Lets go of a hold; an unknown handle does nothing.
  void releaseRobot(int hold);

  // Connectors on moving robots, which couple two robots in a shared world. Adds one, mounted
  // at `mount` on robot `robot`'s body, and returns its handle.
  int addConnector(size_t robot, const Pose2D& mount, const ConnectorDef& def);
  // Another robot's connector that `connector` is aligned with, or -1: of its type, the two
  // points within the smaller distance tolerance of the two, facing each other within the
  // smaller angle tolerance.
  int mateOf(int connector) const;
  // Locking couples the two robots with a rigid joint once the connector and its mate are both
  // locked (coupleIfMated); unlocking either end uncouples them.
  void setConnectorLocked(int connector, bool locked);
  // Couples `connector`'s robot to its mate's when both connectors are locked and neither is
  // coupled; whether it is coupled now.
  bool coupleIfMated(int connector);
  bool coupled(int connector) const;

  // Distance from `x, y` along `angle` (world frame) to the nearest surface within `maxRange`,
  // ignoring the robot's own body; +infinity when nothing is that near, and for a ray too short
  // to have a direction at this distance from the origin.
  double castRay(double x, double y, double angle, double maxRange) const;
  // castRay from one point along heading + each direction of `fan`, into `ranges` (fan.size()
  // values). The results are exactly those of castRay one ray at a time, only cheaper.
  void castRays(double x, double y, double heading, const RayFan& fan, double maxRange,
                double* ranges) const;

  // What stands in the world besides the driven robot: walls, obstacles, the other robots.
  struct Item {
    enum class Kind { Wall, Obstacle, Robot };
    Kind kind;
    double height;             // vertical extent from the floor, metres
    double radarCrossSection;  // m^2
    // Footprint: a circle (radius > 0) or a box of half extents hx, hy turned by angle.
    double cx, cy, radius, hx, hy, angle;
    // A robot's index in the world file (-1 for anything else) and its velocity after the
    // last step, m/s; robots that stand still read 0.
    int robot = -1;
    double vx = 0.0, vy = 0.0;
  };
  const std::vector<Item>& items() const { return items_; }

  // As castRay, also saying what was met: `item` indexes items(), -1 when nothing was.
  struct RayHit {
    double distance;
    int item;
  };
  RayHit castRayHit(double x, double y, double angle, double maxRange) const;

  // One item a ray crosses: where it enters and leaves the item's footprint, metres along the
  // ray (the exit may lie beyond the cast's range).
  struct RaySpan {
    double enter;
    double exit;
    int item;
  };
  // Every item the ray crosses within `maxRange`, nearest entry first, ignoring the robot's
  // own body and items the ray starts inside. Fills `spans` (cleared first) so a caller that
  // casts many rays reuses its storage. Exits cost a second cast each: an item at least
  // `exitsBelow` high reads an exit of +infinity.
  void castRayThrough(double x, double y, double angle, double maxRange,
                      std::vector<RaySpan>& spans,
                      double exitsBelow = std::numeric_limits<double>::infinity()) const;

  // For many castRayThrough calls from one point (a camera's columns): from beginThrough until
  // endThrough, a ray from exactly `x, y` within `maxRange` tests only the static fixtures in
  // its direction, for the same spans.
  void beginThrough(double x, double y, double maxRange) const;
  void endThrough() const;
  // The same for the rays of `fan` turned to `heading`, ray i `lengths[i]` long (both kept
  // until endThrough): castFanThrough(i) is castRayThrough for heading + fan.offset(i). The
  // rays' end points are turned from the fan's cosines and sines all at once, in a loop the
  // compiler vectorises, instead of a sine and cosine per ray; where one could round
  // otherwise, that ray takes castRayThrough's way, so every ray is the same.
  void beginThrough(double x, double y, double heading, const RayFan& fan,
                    const double* lengths) const;
  void castFanThrough(size_t i, std::vector<RaySpan>& spans, double exitsBelow) const;

  // The point of an item's footprint nearest to `x, y` (the point itself when inside).
  void nearestPoint(const Item& item, double x, double y, double& nx, double& ny) const;

  // Velocity (m/s, world frame) of the robot body's point at `x, y` during the last step.
  void robotPointVelocity(double x, double y, double& vx, double& vy) const;

  // For benchmarks: with a log set, every ray cast appends the shape tests that decide its
  // answer (the fixture it hits; a span's way in and out), what a ray would cost over a
  // perfect index, so that their cost can be timed apart from ours. Null: off.
  struct ShapeTest {
    const b2Fixture* fixture;
    float x1, y1, x2, y2;  // the ray, Box2D units
  };
  void logShapeTests(std::vector<ShapeTest>* log) { shapeLog_ = log; }
  // Box2D's own timing of its last Step, seconds.
  double box2dStepSeconds() const;
  // For benchmarks: with a log set, every setRobotVelocity appends the velocity it gave the
  // robot's body (Box2D units), so that Box2D's steps of the same bodies can be replayed alone
  // (replayBox2dStep). Null: off.
  struct BodyVelocity {
    float vx, vy, omega;
  };
  void logVelocities(std::vector<BodyVelocity>* log) { velocityLog_ = log; }
  // One of Box2D's own steps and nothing of ours around it: the robot's body set to `velocity`,
  // no contact listener. For a world that replays a logged run from its start.
  void replayBox2dStep(const BodyVelocity& velocity, double seconds);

 private:
  class ContactRecorder;
  void collectTouches();
  // What the fan cast keeps of a fixture that never moves.
  struct StaticFixture {
    const b2Fixture* fixture;
    double lowerX, lowerY, upperX, upperY;  // bounding box, Box2D units
  };
  // Per static fixture: its shape and its body's transform, for Box2D's test without the
  // fixture's indirections.
  struct StaticShape {
    const b2Shape* shape;
    const b2Transform* transform;
  };

  double castOne(const b2Vec2& from, const b2Vec2& to, double maxRange) const;
  // The direction index for rays from within `drift` of `from` (Box2D units).
  void indexDirections(const b2Vec2& from, double reach, double drift) const;
  // Only the static fixtures within `reach`, nearest first, as if every one surrounded `from`.
  void indexNear(const b2Vec2& from, double reach) const;
  // near_ and reachSquared_ for the origin `from`.
  void nearestBounds(const b2Vec2& from) const;
  double castIndexed(const b2Vec2& from, const b2Vec2& to, double maxRange) const;
  // For a small fan from `from`: fills fanNear_ with the static fixtures its rays may meet;
  // whether there is any. They are looked for among its spot's (fanSpot_), gathered from the
  // index first unless `spotted`.
  bool nearFan(const b2Vec2& from, double length, bool spotted) const;
  // Gathers the fan's spot (fanSpot_) from the index for rays up to about `length` long.
  void gatherSpot(const b2Vec2& from, double length) const;
  // Whether the fan's spot serves it from `from` with rays at most `length` long (Box2D units);
  // fanSpot_ is the fan's spot either way, to be gathered again if not.
  bool spotServes(const RayFan& fan, const b2Vec2& from, double length) const;
  // castRays for a fan with a direction index: the end points and sectors of all rays first,
  // in loops the compiler vectorises, then each ray against its sector's fixtures.
  void castSectored(double x, double y, double heading, const RayFan& fan, double maxRange,
                    double errorX, double errorY, double* ranges) const;
  // castRayThrough's ray from `x, y` to `to` (Box2D units) at `angle`; `c, s` its cosine and
  // sine, NaN if not yet known (only exits need them).
  // `sector`: the ray's sector of the index, -1 to find it here.
  // `found`: a turned ray whose static hits beginThrough found (-1: they are tested here).
  void castThrough(double x, double y, double angle, double c, double s, const b2Vec2& to,
                   int sector, double maxRange, std::vector<RaySpan>& spans, double exitsBelow,
                   int found = -1) const;
  // castRays for a fan of many rays in a world of few static fixtures: each ray against the
  // fixtures of its cell (indexCells), nearest first.
  void castCells(double x, double y, double heading, const RayFan& fan, double maxRange,
                 double* ranges) const;
  // The cells of directions for rays from within `drift` of `from` (Box2D units).
  void indexCells(const b2Vec2& from, double reach, double drift) const;
  // Every ray's end point into fanToX_, fanToY_: by rotation where it rounds as castRay's
  // would, else castRay's way.
  void fanEnds(double x, double y, double heading, const RayFan& fan, double maxRange,
               double errorX, double errorY) const;
  // The directions (pseudo-angles, low <= high, within 2 of the fixture's centre's) in which a
  // ray from (ox, oy) may meet static fixture k, `distance` (Box2D units) or more away, widened
  // by `angular` (radians) and by what `aside` (Box2D units) subtends there; false if they may
  // go all round.
  bool directionsOf(std::uint32_t k, double ox, double oy, double distance, double aside,
                    double& low, double& high, double angular) const;

  std::unique_ptr<b2World> world_;
  std::uint64_t steps_ = 0;
  std::unique_ptr<ContactRecorder> recorder_;
  b2Body* robot_ = nullptr;  // the selected robot
  size_t selected_ = 0;
  // Per robot of the world file: its body when it moves (null for one standing still), what it
  // met in the last step, where it touches, its holds, and its item (-1 for none).
  struct Mover {
    b2Body* body = nullptr;
    std::vector<Contact> newContacts;
    std::vector<Touch> touches;
    int holds = 0;
    int item = -1;
    // Its heading's cosine and sine: the velocity is set at a step's start and read at its end,
    // one heading for both but while turning.
    mutable LastTrigMemo heading;
  };
  std::vector<Mover> movers_;
  std::vector<size_t> moving_;  // indices of movers_ with a body
  // Fixtures of moving robots, cast against one by one beside the static index.
  std::vector<const b2Fixture*> movingFixtures_;
  // Their bounding boxes as of the last step (they move only in step()), and those a fan may
  // reach: without it every ray of every robot tests every other robot, N^2 per ray.
  mutable std::vector<StaticFixture> movingBoxes_;
  mutable bool movingBoxesFresh_ = false;
  mutable std::vector<const b2Fixture*> movingNear_;
  void movingWithin(const b2Vec2& from, double reach) const;
  const b2Fixture* castMovingNear(b2RayCastInput& input) const;
  std::vector<Item> items_;  // fixtures carry their index + 1 as user data
  b2Body* ground_ = nullptr;
  struct Hold {
    size_t robot;
    b2Joint* joint;
  };
  std::map<int, Hold> holds_;
  int nextHold_ = 1;
  struct Port {
    size_t robot;
    Pose2D mount;
    ConnectorDef def;
    bool locked = false;
    int mate = -1;             // the connector it is coupled to, -1 for none
    b2Joint* joint = nullptr;  // the coupling, shared with the mate
  };
  std::vector<Port> ports_;
  Pose2D portPose(const Port& port) const;

  std::vector<StaticFixture> static_;
  std::vector<StaticShape> staticShapes_;
  // Per static fixture, world coordinates: a circle's centre and radius, or a polygon's corners
  // (neither: count 0, the box stands for the shape).
  struct Outline {
    static constexpr size_t kCorners = 8;
    int count;
    double radius;
    double x[kCorners], y[kCorners];
  };
  std::vector<Outline> outlines_;
  // Per direction sector seen from the origin of the current fan: the static fixtures a ray in
  // that sector may meet; fixtures that surround the origin are in every sector. Scratch of
  // castRays, kept to avoid allocating per scan.
  mutable std::vector<std::vector<std::uint32_t>> sectors_;
  // Per entry of sectors_: the directions (pseudo-angles, in the sector's own turn) in which a
  // ray may meet the fixture, so that a fan's ray tests only those it points at.
  struct Directions {
    double low, high;
  };
  mutable std::vector<std::vector<Directions>> sectorDirections_;
  mutable std::vector<std::uint32_t> everywhere_;
  mutable std::vector<double> reachSquared_;  // per static fixture: below this nothing is hit
  // Per static fixture: its box's distance from the index's origin less kSlack (may be < 0).
  mutable std::vector<double> near_;
  mutable std::vector<std::uint32_t> nearestFirst_;
  // nearFan's fixtures: the box widened by the pad for the fan's rays (as bounds, and as centre
  // and half sizes), and the squared distance from the fan's origin within which the fixture
  // cannot be hit.
  struct NearBox {
    const b2Fixture* fixture;
    double lowX, lowY, highX, highY;
    double midX, midY, halfWidth, halfHeight;
    double reachSquared;
  };
  mutable std::vector<NearBox> fanNear_;
  // `f`'s box padded for rays up to `length` (boxPad), and how far a box lies from (x, y),
  // squared.
  static NearBox paddedBox(const StaticFixture& f, double length);
  static double gapSquared(const NearBox& box, double x, double y);
  // A small fan's candidates, kept per fan (known by its address) while its origin stays within
  // kSpotDrift of where they were gathered: the static fixtures that may come within its reach
  // from anywhere there. A ring of sensors on a slowly moving robot then walks the index once in
  // several steps, and most of its fans find no candidate at all.
  struct NearSpot {
    const RayFan* fan = nullptr;
    double x = 0.0, y = 0.0;
    double length = -1.0;  // the longest ray it serves; below 0, none
    std::vector<NearBox> boxes;  // padded for rays of `length`
    // The fan's last heading cast with, and its cosine and sine: a robot driving straight keeps
    // each sensor's heading, where fanTrig_ walks its slots past the fans that cast no ray.
    std::uint64_t headingBits = 0;  // 0.0's, whose cosine and sine are exact
    double headingCos = 1.0, headingSin = 0.0;
  };
  // Enough for every proximity ring of a shared world (a swarm of ten rovers has 80 fans): with
  // fewer, fans that take turns evict each other's spots every scan.
  static constexpr size_t kSpots = 128;
  mutable NearSpot spots_[kSpots];
  mutable size_t fanSpot_ = 0, usedSpots_ = 0, oldestSpot_ = 0;
  // Per robot of the world file: the static fixtures its sensors' small fans may meet while its
  // body stays near where they were gathered, one spot for the whole ring instead of one per
  // fan. It serves a fan from (x, y) with rays up to `length` whose reach stays within `reach`
  // of there; its boxes are padded for rays of `length`.
  struct RingSpot {
    double x = 0.0, y = 0.0;
    double reach = -1.0;
    double length = -1.0;
    std::vector<NearBox> boxes;
  };
  mutable std::vector<RingSpot> rings_;
  // Gathers the selected robot's ring spot around its body for a fan from `from` with rays up
  // to `length` (Box2D units); false for a fan mounted too far off the body to share it.
  bool gatherRing(const b2Vec2& from, double length) const;
  // fanNear_: those of `boxes` a fan from `from` with rays up to `length` may meet; whether any.
  bool nearBoxes(const std::vector<NearBox>& boxes, const b2Vec2& from, double length) const;
  mutable bool sectored_ = false;  // whether sectors_ belong to the current index
  // Scratch of a sectored fan: each ray's end point, whether its rotation rounds safely, its
  // squared length, its direction's pseudo-angle and sector.
  mutable std::vector<float> fanToX_, fanToY_;
  mutable std::vector<std::int32_t> fanExact_, fanSector_;
  mutable std::vector<double> fanPseudo_, fanLengthSquared_;
  // The cells of a many-rayed fan in a world of few static fixtures: directions (pseudo-angles)
  // cut where a fixture's directions begin or end, so that every ray of a cell has the same
  // candidates. Cell c spans [cellEdges_[c], cellEdges_[c + 1]), with sentinels -inf and +inf
  // at the ends; its entries are cellEntries_[cellFirst_[c]] up to cellFirst_[c + 1], nearest
  // first. An entry's `near` is a distance from the index's origin within which the fixture
  // cannot be hit (Box2D units, less kSlack; may be < 0).
  // On a cell's first entry: whether a hit on it decides every ray (it hides the others, which
  // are then not tested), or not yet known (castCells asks hidden() for the cells its rays
  // enter).
  enum Hiding : std::uint8_t { kShows, kHides, kUnknown };
  struct CellEntry {
    std::uint32_t fixture;
    Hiding hiding;
    double near;
  };
  // Puts an entry of a cell that hides all the others first (kHides), else leaves them
  // (kShows).
  void orderCell(CellEntry* begin, CellEntry* end) const;
  // Whether static fixture a hides b from anywhere the cells serve: whatever a ray hits of a
  // lies nearer than anything of b, by more than Box2D's error and kSlack. Kept per pair.
  bool hidden(std::uint32_t a, std::uint32_t b) const;
  struct CellEvent {
    double at;
    std::uint32_t rank;  // of the fixture in cellOrder_
    bool opens;
  };
  mutable std::vector<float> cellEdges_;
  mutable std::vector<float> fanDirection_;  // per ray of a celled fan, its pseudo-angle
  mutable std::vector<std::uint32_t> cellFirst_;
  mutable std::vector<CellEntry> cellEntries_;
  mutable std::vector<CellEvent> cellEvents_;
  mutable std::vector<double> cellNear_;  // per static fixture, as near_ for the cells' origin
  mutable std::vector<std::uint32_t> cellOrder_;  // the fixtures within reach, nearest first
  // Per static fixture: of which others hidden() was asked since the cells were made, and
  // which it hides (bit k of cellHides_[j]: j hides k).
  mutable std::vector<std::uint64_t> cellHidesKnown_, cellHides_;
  mutable double cellsAside_ = 0.0, cellsGap_ = 0.0;  // hidden()'s drift and gap for the cells
  mutable bool cellsIndexed_ = false;
  mutable float cellsX_ = 0.0f, cellsY_ = 0.0f;
  mutable double cellsReach_ = 0.0;
  // Whether the index is a fan's, kept for later fans near its origin, and what it was built for.
  mutable bool fanIndexed_ = false;
  mutable float fanIndexX_ = 0.0f, fanIndexY_ = 0.0f;
  mutable double fanIndexReach_ = 0.0;
  std::vector<ShapeTest>* shapeLog_ = nullptr;
  std::vector<BodyVelocity>* velocityLog_ = nullptr;
  // Cosines and sines of the fans' headings (one per sensor).
  mutable TrigMemo fanTrig_;
  // The fan beginThrough turned (null for none), from where, and its rays' end points (Box2D
  // units) where they round as castRayThrough's would, else NaN, and their sectors.
  mutable const RayFan* throughFan_ = nullptr;
  mutable const double* throughLengths_ = nullptr;
  mutable double throughX_ = 0.0, throughY_ = 0.0, throughHeading_ = 0.0;
  mutable std::vector<float> throughToX_, throughToY_;
  mutable std::vector<std::int32_t> throughSector_;
  // Per turned ray whose static fixtures beginThrough tested (with its neighbours, side by
  // side), what castThrough's tests would give: bit c of its mask set where candidate c of its
  // run hit, throughCandidates_[candidates + c] that fixture (static_ index) and
  // throughFractions_[fractions + c * kShapeLanes] the fraction. Rays it did not test: `found`
  // false, the rest unread.
  struct FoundHits {
    std::uint64_t mask;
    std::uint32_t candidates, fractions;
    bool found;
  };
  mutable std::vector<FoundHits> throughFound_;
  mutable std::vector<std::uint32_t> throughCandidates_;
  mutable std::vector<float> throughFractions_;
  // Tests the static fixtures for the turned rays first .. first + count - 1, all of one sector's
  // fixtures.
  void findThroughHits(size_t first, size_t count) const;
  // What beginThrough indexed the sectors for (Box2D units).
  mutable bool throughIndexed_ = false;
  mutable float throughFromX_ = 0.0f, throughFromY_ = 0.0f;
  mutable float throughReach_ = 0.0f;
  void logShapeTest(const b2Fixture* fixture, const b2Vec2& from, const b2Vec2& to) const;
};

}  // namespace detail
}  // namespace tamrix
