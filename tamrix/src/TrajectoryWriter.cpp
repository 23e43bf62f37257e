#include "TrajectoryWriter.hpp"

#include <cerrno>
#include <cstring>

#include "WorldError.hpp"

namespace tamrix {
namespace detail {

TrajectoryWriter::TrajectoryWriter(const std::string& path) : file_(std::fopen(path.c_str(), "w")) {
  if (!file_) {
    throw WorldError("TAMRIX_TRAJECTORY", 0, 0,
                     "cannot write '" + path + "': " + std::strerror(errno));
  }
  std::fputs("kind,t,x,y,theta\n", file_);
}

TrajectoryWriter::~TrajectoryWriter() { std::fclose(file_); }

void TrajectoryWriter::pose(double seconds, const Pose2D& pose) {
  std::fprintf(file_, "pose,%.3f,%.6f,%.6f,%.6f\n", seconds, pose.x, pose.y, pose.theta);
  lastPoseTime_ = seconds;
}

void TrajectoryWriter::contact(double seconds, double x, double y, double normalSpeed) {
  std::fprintf(file_, "contact,%.3f,%.6f,%.6f,%.6f\n", seconds, x, y, normalSpeed);
}

void TrajectoryWriter::led(double seconds, int index, int state, int color) {
  if (color < 0)
    std::fprintf(file_, "led,%.3f,%d,%d,\n", seconds, index, state);
  else
    std::fprintf(file_, "led,%.3f,%d,%d,%06x\n", seconds, index, state, color);
}

void TrajectoryWriter::ink(double seconds, double x, double y, int index, bool writing, int color,
                           double density, double width) {
  if (writing)
    std::fprintf(file_, "ink,%.3f,%.6f,%.6f,%d:%06x:%.3f:%.4f\n", seconds, x, y, index, color,
                 density, width);
  else
    std::fprintf(file_, "ink,%.3f,%.6f,%.6f,%d:\n", seconds, x, y, index);
}

void TrajectoryWriter::flush() { std::fflush(file_); }

}  // namespace detail
}  // namespace tamrix
