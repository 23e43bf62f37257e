// Rotation conversions: a table of matrices, axis-angles and quaternions, with the branch ties
// of the matrix conversion and the quaternions that acos and the normalisation cannot take.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RosMathUtils.hpp"

namespace {

constexpr double kPi = 3.14159265358979323846;
const double kHalfRoot2 = std::sqrt(0.5);

struct Quat {
  double x, y, z, w;
};

void expectQuat(const geometry_msgs::Quaternion& q, const Quat& e, const std::string& what) {
  EXPECT_NEAR(q.x, e.x, 1e-12) << what;
  EXPECT_NEAR(q.y, e.y, 1e-12) << what;
  EXPECT_NEAR(q.z, e.z, 1e-12) << what;
  EXPECT_NEAR(q.w, e.w, 1e-12) << what;
}

TEST(MatrixToQuaternion, EachBranchAndItsTies) {
  struct Case {
    const char* what;
    double m[9];
    Quat q;
  };
  const double h = kHalfRoot2;
  const Case cases[] = {
      {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0, 1}},
      // Diagonal 1, 1, 1: the rest is not read.
      {"identity shortcut", {1, 9, 9, 9, 1, 9, 9, 9, 1}, {0, 0, 0, 1}},
      {"pi/2 about z: trace branch", {0, -1, 0, 1, 0, 0, 0, 0, 1}, {0, 0, h, h}},
      {"pi about x: x branch", {1, 0, 0, 0, -1, 0, 0, 0, -1}, {1, 0, 0, 0}},
      {"pi about y: y branch", {-1, 0, 0, 0, 1, 0, 0, 0, -1}, {0, 1, 0, 0}},
      {"pi about z: z branch", {-1, 0, 0, 0, -1, 0, 0, 0, 1}, {0, 0, 1, 0}},
      // Ties, on diagonals of trace -1 with nothing off the diagonal, where the branches
      // disagree: the one taken puts its s / 4 = sqrt(1/2) in its own component.
      {"tie a = b > c: y, not x", {0, 0, 0, 0, 0, 0, 0, 0, -1}, {0, h, 0, 0}},
      {"tie a = c > b: z, not x", {0, 0, 0, 0, -1, 0, 0, 0, 0}, {0, 0, h, 0}},
      {"tie b = c > a: z, not y", {-1, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, h, 0}},
  };
  for (const Case& c : cases) {
    geometry_msgs::Quaternion q;
    q.x = q.y = q.z = q.w = 42;  // every field must be written
    RosMathUtils::matrixToQuaternion(c.m, q);
    expectQuat(q, c.q, c.what);
  }
}

TEST(AxisAngleToQuaternion, AxisIsUsedAsGiven) {
  struct Case {
    const char* what;
    double r[4];
    Quat q;
  };
  const Case cases[] = {
      {"pi/2 about z", {0, 0, 1, kPi / 2}, {0, 0, std::sin(kPi / 4), std::cos(kPi / 4)}},
      {"zero angle, long axis", {0, 2, 0, 0}, {0, 0, 0, 1}},
      {"pi, axis of length 2", {2, 0, 0, kPi}, {2, 0, 0, std::cos(kPi / 2)}},
  };
  for (const Case& c : cases) {
    geometry_msgs::Quaternion q;
    RosMathUtils::axisAngleToQuaternion(c.r, q);
    expectQuat(q, c.q, c.what);
  }
}

TEST(QuaternionToAxisAngle, SmallAnglesFullTurnsAndInputsBeyondTheUnitSphere) {
  struct Case {
    const char* what;
    Quat q;
    double r[4];
  };
  const double c4 = std::cos(kPi / 4);
  const Case cases[] = {
      {"identity", {0, 0, 0, 1}, {0, 1, 0, 0}},
      {"angle below 0.0001", {1e-5, 0, 0, std::cos(0.4e-4)}, {0, 1, 0, 0}},
      {"pi/2 about z", {0, 0, c4, c4}, {0, 0, 1, kPi / 2}},
      {"pi about x, axis normalised", {3, 0, 4, 0}, {0.6, 0, 0.8, kPi}},
      // Mended: a full turn has no axis of its own, and w beyond [-1, 1] has no acos.
      {"w = -1", {0, 0, 0, -1}, {0, 1, 0, 2 * kPi}},
      {"w > 1", {0, 0, 0, 1.5}, {0, 1, 0, 0}},
      {"w > 1 with a vector part", {0.3, 0, 0, 1.0000001}, {0, 1, 0, 0}},
      {"w < -1", {0, 0, 0, -1.2}, {0, 1, 0, 2 * kPi}},
      {"w < -1 with a vector part", {0, 0.5, 0, -3}, {0, 1, 0, 2 * kPi}},
  };
  for (const Case& c : cases) {
    geometry_msgs::Quaternion q;
    q.x = c.q.x;
    q.y = c.q.y;
    q.z = c.q.z;
    q.w = c.q.w;
    double r[4] = {42, 42, 42, 42};
    RosMathUtils::quaternionToAxisAngle(q, r);
    for (int i = 0; i < 4; ++i) {
      EXPECT_TRUE(std::isfinite(r[i])) << c.what << " [" << i << "]";
      EXPECT_NEAR(r[i], c.r[i], 1e-9) << c.what << " [" << i << "]";
    }
  }
}

TEST(RotationConversions, AxisAngleSurvivesTheRoundTrip) {
  const double r[4] = {0, 0, 1, kPi / 2};
  geometry_msgs::Quaternion q;
  RosMathUtils::axisAngleToQuaternion(r, q);
  double back[4];
  RosMathUtils::quaternionToAxisAngle(q, back);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(back[i], r[i], 1e-12) << i;
}

}  // namespace
