// Writes the driven robot's path and contacts as CSV, for the launcher (which watches the
// file grow) and the picture tool:
//   kind,t,x,y,theta
//   pose,<t s>,<x m>,<y m>,<theta rad>
//   contact,<t s>,<x m>,<y m>,<normal speed m/s>
// A contact row's fifth field, empty in files of earlier versions, is the speed at which the
// robot met the thing it touched (World::Contact::normalSpeed).
//   led,<t s>,<LED index>,<state>,<RRGGBB shown; empty when off>
//   ink,<t s>,<x m>,<y m>,<pen index>:<RRGGBB>:<density>:<width m>   (writes from here on)
//   ink,<t s>,<x m>,<y m>,<pen index>:                                (lifted here)
//   reset,<t s>,<x m>,<y m>,<theta rad>   the world was reset: the robot is back at this pose
//                                         (its start), the path goes on from here without a line
//                                         from the pose before
#pragma once

#include <cstdio>
#include <string>

#include "world/WorldDef.hpp"

namespace tamrix {
namespace detail {

class TrajectoryWriter {
 public:
  // Creates or truncates the file; throws WorldError naming TAMRIX_TRAJECTORY when it cannot.
  explicit TrajectoryWriter(const std::string& path);
  ~TrajectoryWriter();
  TrajectoryWriter(const TrajectoryWriter&) = delete;
  TrajectoryWriter& operator=(const TrajectoryWriter&) = delete;

  void pose(double seconds, const Pose2D& pose);
  // The world was reset and the robot is back at `start`; counts as a pose row.
  void reset(double seconds, const Pose2D& start);
  void contact(double seconds, double x, double y, double normalSpeed);
  // `color` -1: off.
  void led(double seconds, int index, int state, int color);
  void ink(double seconds, double x, double y, int index, bool writing, int color, double density,
           double width);
  // Hands what was written to the system. False once any write so far failed (a full disk,
  // /dev/full); error() then says why.
  bool flush();
  // flush() and close the file, which may report a failure of its own. Idempotent.
  bool close();
  // "cannot write '<path>': <reason>", empty while all is well.
  const std::string& error() const { return error_; }
  // Time of the last pose row, seconds; negative before the first.
  double lastPoseTime() const { return lastPoseTime_; }

 private:
  void check(bool ok);
  // One row of a kind, a time and three numbers.
  void row(const char* kind, double seconds, double a, double b, double c);

  std::string path_;
  std::FILE* file_;
  std::string error_;
  double lastPoseTime_ = -1.0;
};

}  // namespace detail
}  // namespace tamrix
