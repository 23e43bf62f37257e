// Box2D's test of a ray against one polygon or circle, inlined: the same float operations in the
// same order as b2PolygonShape::RayCast and b2CircleShape::RayCast of Box2D 2.4.1 (Debian 12's),
// so the same bits, without the virtual call, the fixture's indirections and the normal nobody
// here reads (a lidar's step runs a tenth fewer instructions). Other shapes take Box2D's own
// test; shapeTestLanes takes many rays from one point at once. The bits hold while nothing fuses
// a multiply and an add, as for the wide loops (WideLoop.hpp); ShapeTestTest holds them to
// Box2D's.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include <box2d/box2d.h>

namespace tamrix {
namespace detail {

// As shape.RayCast(output, input, xf, 0), leaving output->normal unset.
[[gnu::always_inline]] inline bool shapeTest(const b2Shape& shape, const b2Transform& xf,
                                             const b2RayCastInput& input,
                                             b2RayCastOutput* output) {
  if (shape.m_type == b2Shape::e_polygon) {
    const b2PolygonShape& polygon = static_cast<const b2PolygonShape&>(shape);
    // The ray in the polygon's frame.
    const b2Vec2 p1 = b2MulT(xf.q, input.p1 - xf.p);
    const b2Vec2 p2 = b2MulT(xf.q, input.p2 - xf.p);
    const b2Vec2 d = p2 - p1;
    float lower = 0.0f, upper = input.maxFraction;
    int index = -1;
    for (int i = 0; i < polygon.m_count; ++i) {
      const float numerator = b2Dot(polygon.m_normals[i], polygon.m_vertices[i] - p1);
      const float denominator = b2Dot(polygon.m_normals[i], d);
      if (denominator == 0.0f) {
        if (numerator < 0.0f) return false;
      } else if (denominator < 0.0f && numerator < lower * denominator) {
        lower = numerator / denominator;
        index = i;
      } else if (denominator > 0.0f && numerator < upper * denominator) {
        upper = numerator / denominator;
      }
      if (upper < lower) return false;
    }
    if (index < 0) return false;
    output->fraction = lower;
    return true;
  }
  if (shape.m_type == b2Shape::e_circle) {
    const b2CircleShape& circle = static_cast<const b2CircleShape&>(shape);
    const b2Vec2 position = xf.p + b2Mul(xf.q, circle.m_p);
    const b2Vec2 s = input.p1 - position;
    const float b = b2Dot(s, s) - circle.m_radius * circle.m_radius;
    const b2Vec2 r = input.p2 - input.p1;
    const float c = b2Dot(s, r);
    const float rr = b2Dot(r, r);
    const float sigma = c * c - rr * b;
    if (sigma < 0.0f || rr < b2_epsilon) return false;
    const float a = -(c + std::sqrt(sigma));
    if (!(0.0f <= a && a <= input.maxFraction * rr)) return false;
    output->fraction = a / rr;
    return true;
  }
  return shape.RayCast(output, input, xf, 0);
}

inline bool shapeTest(const b2Fixture& fixture, const b2RayCastInput& input,
                      b2RayCastOutput* output) {
  return shapeTest(*fixture.GetShape(), fixture.GetBody()->GetTransform(), input, output);
}

// Rays shapeTestLanes takes at once.
constexpr size_t kShapeLanes = 64;

// shapeTest of `shape` against the rays from `from` to (toX[l], toY[l]), l < lanes (at most
// kShapeLanes), each over its whole length, for those whose squared length (lengthSquared[l],
// Box2D units) reaches `reach`: where one hits, bit `bit` of mask[l] set and fraction[l] its
// fraction (other lanes' fraction[l] may be written too). The answers of shapeTest ray by ray,
// to the bit; polygons and circles take the rays side by side, in vectors.
void shapeTestLanes(const b2Shape& shape, const b2Transform& xf, const b2Vec2& from,
                    const float* toX, const float* toY, size_t lanes, double reach,
                    const double* lengthSquared, unsigned bit, std::uint64_t* mask,
                    float* fraction);

}  // namespace detail
}  // namespace tamrix
