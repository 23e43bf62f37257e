#include "world/ShapeTest.hpp"

#include <cmath>

#include "world/WideLoop.hpp"

namespace tamrix {
namespace detail {

namespace {

// A polygon's lanes: each takes shapeTest's operations in the same order, its branches as
// selects (a lane that shapeTest would leave early is only marked), so the lanes go in vectors
// and every one rounds as shapeTest.
TAMRIX_WIDE_LOOP void polygonLanes(const b2PolygonShape& polygon, const b2Transform& xf,
                                   const b2Vec2& from, const float* toX, const float* toY,
                                   size_t lanes, double reach, const double* lengthSquared,
                                   unsigned bit, std::uint64_t* mask, float* fraction) {
  const b2Vec2 p1 = b2MulT(xf.q, from - xf.p);
  float dx[kShapeLanes], dy[kShapeLanes], lower[kShapeLanes], upper[kShapeLanes];
  std::int32_t alive[kShapeLanes], entered[kShapeLanes];
  for (size_t l = 0; l < lanes; ++l) {
    const float vx = toX[l] - xf.p.x, vy = toY[l] - xf.p.y;
    dx[l] = (xf.q.c * vx + xf.q.s * vy) - p1.x;
    dy[l] = (-xf.q.s * vx + xf.q.c * vy) - p1.y;
    lower[l] = 0.0f;
    upper[l] = 1.0f;
    alive[l] = 1;
    entered[l] = 0;
  }
  for (int i = 0; i < polygon.m_count; ++i) {
    const b2Vec2 normal = polygon.m_normals[i];
    const float numerator = b2Dot(normal, polygon.m_vertices[i] - p1);
    for (size_t l = 0; l < lanes; ++l) {
      const float denominator = normal.x * dx[l] + normal.y * dy[l];
      const float quotient = numerator / denominator;
      const std::int32_t in = (denominator < 0.0f) & (numerator < lower[l] * denominator);
      const std::int32_t out = (denominator > 0.0f) & (numerator < upper[l] * denominator);
      lower[l] = in ? quotient : lower[l];
      upper[l] = out ? quotient : upper[l];
      entered[l] |= in;
      alive[l] &= !((denominator == 0.0f) & (numerator < 0.0f)) & !(upper[l] < lower[l]);
    }
  }
  for (size_t l = 0; l < lanes; ++l) {
    const std::uint64_t hit = alive[l] & entered[l] & (reach <= lengthSquared[l]);
    mask[l] |= hit << bit;
    fraction[l] = lower[l];
  }
}

// The same for a circle: the lanes side by side up to where the ray's line meets the circle,
// then the few that do one by one (a square root is a call where errno may be set).
TAMRIX_WIDE_LOOP void circleLanes(const b2CircleShape& circle, const b2Transform& xf,
                                  const b2Vec2& from, const float* toX, const float* toY,
                                  size_t lanes, double reach, const double* lengthSquared,
                                  unsigned bit, std::uint64_t* mask, float* fraction) {
  const b2Vec2 position = xf.p + b2Mul(xf.q, circle.m_p);
  const b2Vec2 s = from - position;
  const float b = b2Dot(s, s) - circle.m_radius * circle.m_radius;
  float c[kShapeLanes], rr[kShapeLanes], sigma[kShapeLanes];
  std::int32_t meets[kShapeLanes];
  for (size_t l = 0; l < lanes; ++l) {
    const float rx = toX[l] - from.x, ry = toY[l] - from.y;
    c[l] = s.x * rx + s.y * ry;
    rr[l] = rx * rx + ry * ry;
    sigma[l] = c[l] * c[l] - rr[l] * b;
    meets[l] = !(sigma[l] < 0.0f) & !(rr[l] < b2_epsilon) & (reach <= lengthSquared[l]);
  }
  for (size_t l = 0; l < lanes; ++l) {
    if (!meets[l]) continue;
    const float a = -(c[l] + std::sqrt(sigma[l]));
    if (!(0.0f <= a && a <= 1.0f * rr[l])) continue;
    mask[l] |= std::uint64_t{1} << bit;
    fraction[l] = a / rr[l];
  }
}

}  // namespace

void shapeTestLanes(const b2Shape& shape, const b2Transform& xf, const b2Vec2& from,
                    const float* toX, const float* toY, size_t lanes, double reach,
                    const double* lengthSquared, unsigned bit, std::uint64_t* mask,
                    float* fraction) {
  if (shape.m_type == b2Shape::e_polygon) {
    polygonLanes(static_cast<const b2PolygonShape&>(shape), xf, from, toX, toY, lanes, reach,
                 lengthSquared, bit, mask, fraction);
    return;
  }
  if (shape.m_type == b2Shape::e_circle) {
    circleLanes(static_cast<const b2CircleShape&>(shape), xf, from, toX, toY, lanes, reach,
                lengthSquared, bit, mask, fraction);
    return;
  }
  for (size_t l = 0; l < lanes; ++l) {
    if (reach > lengthSquared[l]) continue;
    b2RayCastInput input;
    input.p1 = from;
    input.p2.Set(toX[l], toY[l]);
    input.maxFraction = 1.0f;
    b2RayCastOutput output;
    if (!shapeTest(shape, xf, input, &output)) continue;
    mask[l] |= std::uint64_t{1} << bit;
    fraction[l] = output.fraction;
  }
}

}  // namespace detail
}  // namespace tamrix
