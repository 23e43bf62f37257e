/*
 * Converts rotations between matrix, axis-angle and quaternion form. The functions are independent
 * of one another, and each writes its result through its second argument.
 */
#include "RosMathUtils.hpp"

#include <algorithm>
#include <cmath>

namespace RosMathUtils {

namespace {

constexpr double kSmallAngle = 0.0001;

}  // namespace

void matrixToQuaternion(const double* m, geometry_msgs::Quaternion& q) {
  const double a = m[0], b = m[4], c = m[8];
  if (a == 1.0 && b == 1.0 && c == 1.0) {
    q.x = 0.0;
    q.y = 0.0;
    q.z = 0.0;
    q.w = 1.0;
    return;
  }
  const double t = a + b + c;
  // With t at least 0, s is at least 2, so the division is well behaved. A quarter turn about z
  // has the diagonal 0, 0, 1: t = 1, s = 2.828, w = 0.7071 and z = (1 + 1) / 2.828 = 0.7071.
  if (t >= 0.0) {
    const double s = 2.0 * std::sqrt(t + 1.0);
    const double inverse = 1.0 / s;
    q.w = 0.25 * s;
    q.x = (m[7] - m[5]) * inverse;
    q.y = (m[2] - m[6]) * inverse;
    q.z = (m[3] - m[1]) * inverse;
  } else if (a > b && a > c) {
    // For a negative t the largest diagonal element marks the largest vector component, which
    // keeps s away from 0. A half turn about x, diagonal 1, -1, -1, gives s = 4, x = 1 and w = 0.
    const double s = 2.0 * std::sqrt(a + 1.0 - b - c);
    const double inverse = 1.0 / s;
    q.x = 0.25 * s;
    q.w = (m[7] - m[5]) * inverse;
    q.y = (m[1] + m[3]) * inverse;
    q.z = (m[6] + m[2]) * inverse;
  } else if (b > c) {
    const double s = 2.0 * std::sqrt(b + 1.0 - c - a);
    const double inverse = 1.0 / s;
    q.y = 0.25 * s;
    q.w = (m[2] - m[6]) * inverse;
    q.x = (m[1] + m[3]) * inverse;
    q.z = (m[5] + m[7]) * inverse;
  } else {
    const double s = 2.0 * std::sqrt(c + 1.0 - a - b);
    const double inverse = 1.0 / s;
    q.z = 0.25 * s;
    q.w = (m[3] - m[1]) * inverse;
    q.x = (m[6] + m[2]) * inverse;
    q.y = (m[5] + m[7]) * inverse;
  }
}

void axisAngleToQuaternion(const double* r, geometry_msgs::Quaternion& q) {
  const double half = 0.5 * r[3];
  const double s = std::sin(half);
  q.w = std::cos(half);
  q.x = r[0] * s;
  q.y = r[1] * s;
  q.z = r[2] * s;
}

void quaternionToAxisAngle(const geometry_msgs::Quaternion& q, double* r) {
  // acos has no real value beyond [-1, 1]; a w just past 1 is rounding of a unit quaternion.
  const double w = std::clamp(q.w, -1.0, 1.0);
  const double angle = std::acos(w) + std::acos(w);
  // Near zero the vector part is too short to give a reliable axis, so a fixed one is reported.
  if (angle < kSmallAngle) {
    r[0] = 0.0;
    r[1] = 1.0;
    r[2] = 0.0;
    r[3] = 0.0;
    return;
  }
  r[3] = angle;
  // Dividing by the vector's own length gives a unit axis even when q is slightly off unit length.
  const double n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
  if (n == 0.0) {
    // A full turn: every axis describes it.
    r[0] = 0.0;
    r[1] = 1.0;
    r[2] = 0.0;
    return;
  }
  const double inverse = 1.0 / n;
  r[0] = q.x * inverse;
  r[1] = q.y * inverse;
  r[2] = q.z * inverse;
}

}  // namespace RosMathUtils
