// A robot's path and contacts as the controller library writes them when TAMRIX_TRAJECTORY is
// set: a header line `kind,t,x,y,theta`, then rows `pose,<t s>,<x m>,<y m>,<theta rad>` and
// `contact,<t s>,<x m>,<y m>,<normal speed m/s>` (one per contact that begins; files of earlier
// versions leave the speed empty).
// `led,<t s>,<LED index>,<state>,<RRGGBB or empty when off>` (one per change) and
// `ink,<t s>,<x m>,<y m>,<pen index>:<RRGGBB>:<density>:<width m>` (the pen writes from here
// on) or `ink,<t s>,<x m>,<y m>,<pen index>:` (the pen is lifted here).
// `reset,<t s>,<x m>,<y m>,<theta rad>`: the world was reset and the robot is back at this pose;
// read as a pose that starts a new piece of the path.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tamrix_tools {

struct Pose {
  double t, x, y, theta;  // s, m, m, rad
  // The world was reset here: no path joins this pose to the one before.
  bool afterReset = false;
};

struct Contact {
  double t, x, y;  // s, m, m
  // The robot's velocity into what it met as the contact began, m/s; empty when the file
  // does not say.
  std::optional<double> normalSpeed;
};

struct LedChange {
  double t;   // s
  int index;  // among the robot's LEDs
  int state;
  int color;  // 0xRRGGBB shown, -1 when off
};

struct InkPoint {
  double t, x, y;  // s, m, m
  int pen;         // index among the robot's pens
  bool writing;    // false: lifted here; the fields below are then unused
  int color;       // 0xRRGGBB
  double density;  // opacity, 0..1
  double width;    // m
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
  const std::vector<LedChange>& ledChanges() const { return leds_; }
  const std::vector<InkPoint>& ink() const { return ink_; }
  // Length of the polyline through the poses, metres; a reset breaks it.
  double pathLength() const;

 private:
  void readDeviceRow(const std::vector<std::string>& fields, const std::string& path, int line);

  std::vector<Pose> poses_;
  std::vector<Contact> contacts_;
  std::vector<LedChange> leds_;
  std::vector<InkPoint> ink_;
};

}  // namespace tamrix_tools
