// Rotation conversions between the simulator's forms and the ROS quaternion:
//   matrix      nine doubles, a 3x3 rotation matrix row by row (row r, column c at 3r + c)
//   axis-angle  four doubles: the axis x, y, z, then the angle in radians
// They hold no state, allocate nothing and never fail.
#pragma once

#include <geometry_msgs/Quaternion.h>

namespace RosMathUtils {

// A diagonal of exactly 1, 1, 1 gives the identity without reading the rest. Otherwise the
// usual four cases, each dividing by the component it takes from the diagonal; ties between
// diagonal elements go to the later one. Not normalised.
void matrixToQuaternion(const double* matrix, geometry_msgs::Quaternion& q);

// The axis is used as given: a non-unit axis gives a non-unit quaternion.
void axisAngleToQuaternion(const double* axisAngle, geometry_msgs::Quaternion& q);

// Expects a unit quaternion. An angle below 0.0001 rad gives (0, 1, 0, 0). Two inputs acos
// and the normalisation cannot take are mended to a finite answer instead of NaN:
// - w beyond [-1, 1] is taken as -1 or 1 (the nearest unit rotation's angle), so w > 1 gives
//   (0, 1, 0, 0) and w < -1 a full turn;
// - a full turn (angle 2 pi, as from w = -1) whose vector part is zero has no axis of its
//   own: the answer is the axis (0, 1, 0) with the angle 2 pi.
void quaternionToAxisAngle(const geometry_msgs::Quaternion& q, double* axisAngle);

}  // namespace RosMathUtils
