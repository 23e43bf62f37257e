/*
 * Writes the run's poses and contacts as CSV rows. Failing to open throws, but later write errors
 * are only remembered, so they surface through the result of flush or close.
 */
#include "TrajectoryWriter.hpp"

#include <cerrno>
#include <cstring>

#include "WorldError.hpp"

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
  // Keeps the first failure, which is closest to the cause.
  if (ok || !error_.empty()) return;
  error_ = "cannot write '" + path_ + "': " + std::strerror(errno ? errno : EIO);
}

void TrajectoryWriter::pose(double seconds, const Pose2D& pose) {
  if (!file_) return;
  errno = 0;
  check(std::fprintf(file_, "pose,%.3f,%.6f,%.6f,%.6f\n", seconds, pose.x, pose.y, pose.theta) >= 0);
  lastPoseTime_ = seconds;
}

void TrajectoryWriter::contact(double seconds, double x, double y) {
  if (!file_) return;
  errno = 0;
  // The trailing comma leaves theta empty, so contact rows keep the header's five columns.
  check(std::fprintf(file_, "contact,%.3f,%.6f,%.6f,\n", seconds, x, y) >= 0);
}

bool TrajectoryWriter::flush() {
  if (file_) {
    errno = 0;
    // Output is buffered, so a full disk may show up only here; ferror also catches an earlier
    // failed write.
    check(std::fflush(file_) == 0 && !std::ferror(file_));
  }
  return error_.empty();
}

bool TrajectoryWriter::close() {
  if (!file_) return error_.empty();
  flush();
  errno = 0;
  check(std::fclose(file_) == 0);
  // fclose ends the stream even when it fails, so the pointer is dropped either way and a second
  // close does nothing.
  file_ = nullptr;
  return error_.empty();
}

}  // namespace detail
}  // namespace tamrix
