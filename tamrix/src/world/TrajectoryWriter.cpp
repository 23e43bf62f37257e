#include "world/TrajectoryWriter.hpp"

#include <cerrno>
#include <cstring>

#include "world/WorldError.hpp"

namespace tamrix {
namespace detail {

TrajectoryWriter::TrajectoryWriter(const std::string& path)
    : path_(path), file_(std::fopen(path.c_str(), "w")) {
  if (!file_) {
    throw WorldError("TAMRIX_TRAJECTORY", 0, 0,
                     "cannot write '" + path + "': " + std::strerror(errno));
  }
  check(std::fputs("kind,t,x,y,theta\n", file_) >= 0);
}

TrajectoryWriter::~TrajectoryWriter() { close(); }

void TrajectoryWriter::check(bool ok) {
  if (ok || !error_.empty()) return;
  error_ = "cannot write '" + path_ + "': " + std::strerror(errno ? errno : EIO);
}

void TrajectoryWriter::pose(double seconds, const Pose2D& pose) {
  if (!file_) return;
  errno = 0;
  check(std::fprintf(file_, "pose,%.3f,%.6f,%.6f,%.6f\n", seconds, pose.x, pose.y, pose.theta) >= 0);
  lastPoseTime_ = seconds;
}

void TrajectoryWriter::reset(double seconds, const Pose2D& start) {
  if (!file_) return;
  errno = 0;
  check(std::fprintf(file_, "reset,%.3f,%.6f,%.6f,%.6f\n", seconds, start.x, start.y,
                     start.theta) >= 0);
  lastPoseTime_ = seconds;
}

void TrajectoryWriter::contact(double seconds, double x, double y, double normalSpeed) {
  if (!file_) return;
  errno = 0;
  check(std::fprintf(file_, "contact,%.3f,%.6f,%.6f,%.6f\n", seconds, x, y, normalSpeed) >= 0);
}

void TrajectoryWriter::led(double seconds, int index, int state, int color) {
  if (!file_) return;
  errno = 0;
  if (color < 0)
    check(std::fprintf(file_, "led,%.3f,%d,%d,\n", seconds, index, state) >= 0);
  else
    check(std::fprintf(file_, "led,%.3f,%d,%d,%06x\n", seconds, index, state, color) >= 0);
}

void TrajectoryWriter::ink(double seconds, double x, double y, int index, bool writing, int color,
                           double density, double width) {
  if (!file_) return;
  errno = 0;
  if (writing)
    check(std::fprintf(file_, "ink,%.3f,%.6f,%.6f,%d:%06x:%.3f:%.4f\n", seconds, x, y, index,
                       color, density, width) >= 0);
  else
    check(std::fprintf(file_, "ink,%.3f,%.6f,%.6f,%d:\n", seconds, x, y, index) >= 0);
}

bool TrajectoryWriter::flush() {
  if (file_) {
    errno = 0;
    check(std::fflush(file_) == 0 && !std::ferror(file_));
  }
  return error_.empty();
}

bool TrajectoryWriter::close() {
  if (!file_) return error_.empty();
  flush();
  errno = 0;
  check(std::fclose(file_) == 0);
  file_ = nullptr;
  return error_.empty();
}

}  // namespace detail
}  // namespace tamrix
