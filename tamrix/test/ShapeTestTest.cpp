#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <box2d/box2d.h>

#include "world/ShapeTest.hpp"

namespace {

using tamrix::detail::shapeTest;

std::uint32_t bitsOf(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

struct Case {
  std::string name;
  std::shared_ptr<b2Shape> shape;
  b2Transform xf;
};

b2Transform transformOf(float x, float y, float angle) {
  b2Transform xf;
  xf.Set(b2Vec2(x, y), angle);
  return xf;
}

std::vector<Case> cases() {
  std::vector<Case> out;
  auto box = [](float hx, float hy, b2Vec2 centre, float angle) {
    auto shape = std::make_shared<b2PolygonShape>();
    shape->SetAsBox(hx, hy, centre, angle);
    return shape;
  };
  auto circle = [](float x, float y, float radius) {
    auto shape = std::make_shared<b2CircleShape>();
    shape->m_p.Set(x, y);
    shape->m_radius = radius;
    return shape;
  };
  auto octagon = std::make_shared<b2PolygonShape>();
  b2Vec2 corners[8];
  for (int i = 0; i < 8; ++i)
    corners[i].Set(3.0f * std::cos(0.7f * i + 0.1f), 2.0f * std::sin(0.7f * i + 0.1f));
  octagon->Set(corners, 8);
  const b2Transform identity = transformOf(0.0f, 0.0f, 0.0f);
  const b2Transform moved = transformOf(7.25f, -3.5f, 2.3f);
  // As the world builds them: boxes and circles on the ground at the origin, the arena's walls
  // far from it; and on a moving body, turned.
  out.push_back({"axis box", box(2.0f, 0.5f, b2Vec2(1.0f, -1.0f), 0.0f), identity});
  out.push_back({"turned box", box(1.5f, 0.25f, b2Vec2(-2.0f, 3.0f), 0.6f), identity});
  out.push_back({"far wall", box(400.0f, 5.0f, b2Vec2(0.0f, 150.0f), 0.0f), identity});
  out.push_back({"sliver", box(0.02f, 30.0f, b2Vec2(80.0f, -40.0f), 0.7f), identity});
  out.push_back({"box on a body", box(0.5f, 0.4f, b2Vec2(0.0f, 0.0f), 0.0f), moved});
  out.push_back({"octagon on a body", octagon, moved});
  out.push_back({"circle", circle(2.0f, 4.0f, 1.0f), identity});
  out.push_back({"tiny circle", circle(20.0f, 10.0f, 0.02f), identity});
  out.push_back({"circle on a body", circle(0.3f, -0.2f, 0.6f), moved});
  return out;
}

// Where a shape lies, roughly: rays are aimed around it.
b2Vec2 centreOf(const Case& c) {
  b2AABB box;
  c.shape->ComputeAABB(&box, c.xf, 0);
  return box.GetCenter();
}

float sizeOf(const Case& c) {
  b2AABB box;
  c.shape->ComputeAABB(&box, c.xf, 0);
  const b2Vec2 extents = box.GetExtents();
  return std::max(extents.x, extents.y);
}

void expectSame(const Case& c, const b2RayCastInput& input) {
  b2RayCastOutput theirs{}, ours{};
  const bool hitTheirs = c.shape->RayCast(&theirs, input, c.xf, 0);
  const bool hitOurs = shapeTest(*c.shape, c.xf, input, &ours);
  ASSERT_EQ(hitOurs, hitTheirs) << c.name << ": ray (" << input.p1.x << ", " << input.p1.y
                                << ") to (" << input.p2.x << ", " << input.p2.y
                                << ") up to " << input.maxFraction;
  if (hitTheirs) {
    ASSERT_EQ(bitsOf(ours.fraction), bitsOf(theirs.fraction))
        << c.name << ": " << ours.fraction << " against " << theirs.fraction;
  }
}

TEST(ShapeTestTest, RandomRaysGiveBox2dsAnswersToTheBit) {
  std::mt19937 random(20270104);
  for (const Case& c : cases()) {
    const b2Vec2 centre = centreOf(c);
    const float size = sizeOf(c);
    std::uniform_real_distribution<float> near(-3.0f * size, 3.0f * size);
    std::uniform_real_distribution<float> fraction(0.0f, 1.0f);
    int hits = 0;
    for (int i = 0; i < 20000; ++i) {
      b2RayCastInput input;
      input.p1.Set(centre.x + near(random), centre.y + near(random));
      input.p2.Set(centre.x + near(random), centre.y + near(random));
      // Mostly whole rays, as the world casts them; some clipped by a nearer hit.
      input.maxFraction = i % 4 == 0 ? fraction(random) : 1.0f;
      expectSame(c, input);
      b2RayCastOutput output;
      hits += shapeTest(*c.shape, c.xf, input, &output) ? 1 : 0;
    }
    // Both answers were asked for often enough to mean something.
    EXPECT_GT(hits, 1000) << c.name;
    EXPECT_LT(hits, 19000) << c.name;
  }
}

TEST(ShapeTestTest, EdgeCasesGiveBox2dsAnswersToTheBit) {
  for (const Case& c : cases()) {
    b2AABB box;
    c.shape->ComputeAABB(&box, c.xf, 0);
    const b2Vec2 centre = box.GetCenter();
    const b2Vec2 lo = box.lowerBound, hi = box.upperBound;
    const float far = 4.0f * sizeOf(c) + 1.0f;
    struct Ray {
      b2Vec2 p1, p2;
      float maxFraction;
    };
    const std::vector<Ray> rays = {
        {centre, centre + b2Vec2(far, 0.0f), 1.0f},                  // from inside
        {centre - b2Vec2(far, 0.0f), centre, 1.0f},                  // ends inside
        {centre - b2Vec2(far, 0.0f), centre + b2Vec2(far, 0.0f), 0.0f},  // no length to go
        {centre - b2Vec2(far, 0.0f), centre + b2Vec2(far, 0.0f), 0.5f},  // clipped at the middle
        {b2Vec2(lo.x - far, lo.y), b2Vec2(hi.x + far, lo.y), 1.0f},  // along the box's edges
        {b2Vec2(lo.x - far, hi.y), b2Vec2(hi.x + far, hi.y), 1.0f},
        {b2Vec2(lo.x, lo.y - far), b2Vec2(lo.x, hi.y + far), 1.0f},
        {b2Vec2(lo.x - far, lo.y - far), hi, 1.0f},                  // at a corner of the box
        {centre + b2Vec2(far, far), centre + b2Vec2(far, far), 1.0f},  // a point, outside
        {centre, centre, 1.0f},                                      // a point, inside
        {centre + b2Vec2(far, 0.0f), centre + b2Vec2(2 * far, 0.0f), 1.0f},  // pointing away
    };
    for (const Ray& r : rays) {
      b2RayCastInput input;
      input.p1 = r.p1;
      input.p2 = r.p2;
      input.maxFraction = r.maxFraction;
      expectSame(c, input);
    }
  }
  // Along a polygon's own edge, parallel to it: the test's division by zero.
  const Case box = cases()[0];
  const b2PolygonShape& polygon = static_cast<const b2PolygonShape&>(*box.shape);
  for (int i = 0; i < polygon.m_count; ++i) {
    const b2Vec2 a = polygon.m_vertices[i], b = polygon.m_vertices[(i + 1) % polygon.m_count];
    b2RayCastInput input;
    input.p1 = a + 2.0f * (a - b);
    input.p2 = b + 2.0f * (b - a);
    input.maxFraction = 1.0f;
    expectSame(box, input);
  }
}

// Rays exactly on the tests' boundaries, in numbers floats hold exactly.
TEST(ShapeTestTest, RaysOnTheBoundariesGiveBox2dsAnswers) {
  auto square = std::make_shared<b2PolygonShape>();
  square->SetAsBox(0.5f, 0.5f, b2Vec2(0.5f, 0.5f), 0.0f);  // [0, 1] x [0, 1]
  auto disc = std::make_shared<b2CircleShape>();
  disc->m_radius = 0.5f;
  const Case onSquare{"square", square, transformOf(0.0f, 0.0f, 0.0f)};
  const Case onDisc{"disc", disc, transformOf(0.0f, 0.0f, 0.0f)};
  struct Ray {
    const Case* on;
    b2Vec2 p1, p2;
    float maxFraction;
    bool hits;
  };
  const Ray rays[] = {
      // Grazes the corner (1, 1): in and out at the same fraction, 0.5.
      {&onSquare, b2Vec2(3.0f, -1.0f), b2Vec2(-1.0f, 3.0f), 1.0f, true},
      // In through the corner (0, 0): two sides at once.
      {&onSquare, b2Vec2(-1.0f, -1.0f), b2Vec2(1.0f, 1.0f), 1.0f, true},
      // Stops exactly where it would enter.
      {&onSquare, b2Vec2(-1.0f, 0.5f), b2Vec2(1.0f, 0.5f), 0.5f, true},
      {&onDisc, b2Vec2(-1.0f, 0.0f), b2Vec2(0.0f, 0.0f), 0.5f, true},
      // Tangent to the disc.
      {&onDisc, b2Vec2(-1.0f, 0.5f), b2Vec2(1.0f, 0.5f), 1.0f, true},
      // From the disc's rim inwards: a fraction of (minus) zero.
      {&onDisc, b2Vec2(-0.5f, 0.0f), b2Vec2(0.5f, 0.0f), 1.0f, true},
      // A ray whose squared length is exactly Box2D's epsilon, still long enough to reach it.
      {&onDisc, b2Vec2(-0.5f - 0x1p-14f, 0.0f), b2Vec2(-0.5f + 3 * 0x1p-14f, 0x1p-12f), 1.0f,
       true},
  };
  for (const Ray& r : rays) {
    b2RayCastInput input;
    input.p1 = r.p1;
    input.p2 = r.p2;
    input.maxFraction = r.maxFraction;
    b2RayCastOutput output;
    ASSERT_EQ(r.on->shape->RayCast(&output, input, r.on->xf, 0), r.hits)
        << r.on->name << ": the case is not the boundary it is meant to be";
    expectSame(*r.on, input);
  }
}

// Rays from one point, side by side, against what shapeTest says of each alone.
void expectLanesSame(const Case& c, const b2Vec2& from, const std::vector<b2Vec2>& ends,
                     double reach, unsigned bit) {
  const size_t lanes = ends.size();
  ASSERT_LE(lanes, tamrix::detail::kShapeLanes);
  float toX[tamrix::detail::kShapeLanes], toY[tamrix::detail::kShapeLanes];
  double lengthSquared[tamrix::detail::kShapeLanes];
  for (size_t l = 0; l < lanes; ++l) {
    toX[l] = ends[l].x;
    toY[l] = ends[l].y;
    const double dx = static_cast<double>(toX[l]) - from.x;
    const double dy = static_cast<double>(toY[l]) - from.y;
    lengthSquared[l] = dx * dx + dy * dy;
  }
  std::uint64_t mask[tamrix::detail::kShapeLanes] = {};
  float fraction[tamrix::detail::kShapeLanes];
  tamrix::detail::shapeTestLanes(*c.shape, c.xf, from, toX, toY, lanes, reach, lengthSquared,
                                 bit, mask, fraction);
  for (size_t l = 0; l < lanes; ++l) {
    b2RayCastInput input;
    input.p1 = from;
    input.p2 = ends[l];
    input.maxFraction = 1.0f;
    b2RayCastOutput alone{};
    const bool expected =
        reach <= lengthSquared[l] && shapeTest(*c.shape, c.xf, input, &alone);
    ASSERT_EQ(mask[l], expected ? std::uint64_t{1} << bit : 0)
        << c.name << ": lane " << l << " of " << lanes << ", ray (" << from.x << ", " << from.y
        << ") to (" << ends[l].x << ", " << ends[l].y << ")";
    if (expected) {
      ASSERT_EQ(bitsOf(fraction[l]), bitsOf(alone.fraction)) << c.name << ": lane " << l;
    }
  }
}

TEST(ShapeTestTest, LanesGiveShapeTestsAnswersToTheBit) {
  std::mt19937 random(104);
  for (const Case& c : cases()) {
    const b2Vec2 centre = centreOf(c);
    const float size = sizeOf(c);
    std::uniform_real_distribution<float> near(-3.0f * size, 3.0f * size);
    for (int round = 0; round < 300; ++round) {
      const b2Vec2 from(centre.x + near(random), centre.y + near(random));
      // Full lane sets and ragged ones; some lanes short of the reach asked for.
      const size_t lanes = round % 3 == 0 ? tamrix::detail::kShapeLanes
                                          : 1 + static_cast<size_t>(round) % 40;
      std::vector<b2Vec2> ends;
      for (size_t l = 0; l < lanes; ++l)
        ends.emplace_back(centre.x + near(random), centre.y + near(random));
      const double reach = round % 4 == 0 ? 4.0 * size * size : 0.0;
      expectLanesSame(c, from, ends, reach, static_cast<unsigned>(round) % 64);
    }
  }
  // Along the square's sides, on their lines and beside them, inside and out: the test's
  // division by zero, where a ray off the square's side leaves at once.
  auto square = std::make_shared<b2PolygonShape>();
  square->SetAsBox(0.5f, 0.5f, b2Vec2(0.5f, 0.5f), 0.0f);
  const Case onSquare{"square", square, transformOf(0.0f, 0.0f, 0.0f)};
  for (float y : {-0.5f, 0.0f, 0.5f, 1.0f, 1.5f}) {
    expectLanesSame(onSquare, b2Vec2(-1.0f, y),
                    {b2Vec2(2.0f, y), b2Vec2(0.5f, y), b2Vec2(-3.0f, y), b2Vec2(2.0f, 0.5f)}, 0.0,
                    63);
    expectLanesSame(onSquare, b2Vec2(y, -1.0f), {b2Vec2(y, 2.0f), b2Vec2(y, 0.5f)}, 0.0, 0);
  }
  // Rays that end exactly on the surface, asked to reach exactly as far as they do (1).
  auto disc = std::make_shared<b2CircleShape>();
  disc->m_radius = 0.5f;
  const Case onDisc{"disc", disc, transformOf(0.0f, 0.0f, 0.0f)};
  expectLanesSame(onSquare, b2Vec2(-1.0f, 0.5f), {b2Vec2(0.0f, 0.5f), b2Vec2(-0.5f, 0.5f)}, 1.0,
                  9);
  expectLanesSame(onDisc, b2Vec2(-1.5f, 0.0f), {b2Vec2(-0.5f, 0.0f), b2Vec2(-1.0f, 0.0f)}, 1.0,
                  9);
  // The disc's boundaries of the scalar test: a tangent, a ray from the rim inwards, a ray whose
  // squared length is exactly Box2D's epsilon.
  expectLanesSame(onDisc, b2Vec2(-1.0f, 0.5f), {b2Vec2(1.0f, 0.5f), b2Vec2(1.0f, 0.0f)}, 0.0, 1);
  expectLanesSame(onDisc, b2Vec2(-0.5f, 0.0f), {b2Vec2(0.5f, 0.0f), b2Vec2(-1.0f, 0.0f)}, 0.0, 2);
  expectLanesSame(onDisc, b2Vec2(-0.5f - 0x1p-14f, 0.0f),
                  {b2Vec2(-0.5f + 3 * 0x1p-14f, 0x1p-12f), b2Vec2(0.0f, 0.0f)}, 0.0, 3);
}

TEST(ShapeTestTest, OtherShapesTakeBox2dsOwnTest) {
  auto edge = std::make_unique<b2EdgeShape>();
  edge->SetTwoSided(b2Vec2(-1.0f, 0.0f), b2Vec2(1.0f, 0.0f));
  const b2Transform xf = transformOf(0.5f, 0.5f, 0.3f);
  b2RayCastInput input;
  input.p1.Set(0.5f, -2.0f);
  input.p2.Set(0.6f, 3.0f);
  input.maxFraction = 1.0f;
  b2RayCastOutput theirs{}, ours{};
  ASSERT_TRUE(edge->RayCast(&theirs, input, xf, 0));
  // Through a pointer the compiler cannot follow, or it warns of the polygon's branch reading
  // past an edge, a branch an edge never takes.
  const b2Shape* volatile hidden = edge.get();
  ASSERT_TRUE(shapeTest(*hidden, xf, input, &ours));
  EXPECT_EQ(bitsOf(ours.fraction), bitsOf(theirs.fraction));
  const Case onEdge{"edge", std::shared_ptr<b2Shape>(std::move(edge)), xf};
  const double dx = static_cast<double>(input.p2.x) - input.p1.x;
  const double dy = static_cast<double>(input.p2.y) - input.p1.y;
  // The first lane reaches exactly as far as asked: it is tested.
  expectLanesSame(onEdge, input.p1, {input.p2, b2Vec2(3.0f, 3.0f), b2Vec2(0.0f, 3.0f)},
                  dx * dx + dy * dy, 5);
}

}  // namespace
