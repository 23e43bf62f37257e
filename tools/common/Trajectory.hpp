// A robot's path and contacts as the controller library writes them when TAMRIX_TRAJECTORY is
// set: a header line `kind,t,x,y,theta`, then rows `pose,<t s>,<x m>,<y m>,<theta rad>` and
// `contact,<t s>,<x m>,<y m>,<normal speed m/s>` (one per contact that begins; files of earlier
// versions leave the speed empty).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tamrix_tools {

struct Pose {
  double t, x, y, theta;  // s, m, m, rad
};

struct Contact {
  double t, x, y;  // s, m, m
  // The robot's velocity into what it met as the contact began, m/s; empty when the file
  // does not say.
  std::optional<double> normalSpeed;
};

class Trajectory {
 public:
  // Reads a whole file. Throws std::runtime_error naming the file, the line and the reason
  // for a file that cannot be read or a row that does not follow the format.
  static Trajectory read(const std::string& path);

  // The time of the last complete pose row, for progress while the file is still being
  // written; empty when the file does not exist yet or has no complete pose row. Never throws.
  static std::optional<double> lastPoseTime(const std::string& path);

  const std::vector<Pose>& poses() const { return poses_; }
  const std::vector<Contact>& contacts() const { return contacts_; }
  // Length of the polyline through the poses, metres.
  double pathLength() const;

 private:
  std::vector<Pose> poses_;
  std::vector<Contact> contacts_;
};

}  // namespace tamrix_tools
