#include "world/TrajectoryWriter.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "world/WorldError.hpp"

namespace tamrix {
namespace detail {

namespace {

// Writes `value` at `at` as printf's "%.<precision>f" does (round to nearest, ties to even, on
// the exact binary value; a sign for every negative number, -0 included) and returns the end;
// null for values it leaves to to_chars: not finite, or 1e12 and beyond. A pose row is written
// every few steps, and to_chars's general algorithm cost five times this.
char* fixed(char* at, double value, int precision) {
  if (!(std::fabs(value) < 1e12)) return nullptr;
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  const int exponent = static_cast<int>((bits >> 52) & 0x7ff);
  // value = mantissa * 2^power exactly
  const std::uint64_t mantissa = exponent ? fraction | std::uint64_t{1} << 52 : fraction;
  const int power = exponent ? exponent - 1075 : -1074;
  std::uint64_t scale = 1;
  for (int i = 0; i < precision; ++i) scale *= 10;
  // scaled = value * 10^precision, rounded; below 1e12 (< 2^40 < 2^52) the power is negative.
  std::uint64_t scaled;
  if (power > -100) {
    const int shift = -power;
    const unsigned __int128 exact = static_cast<unsigned __int128>(mantissa) * scale;
    scaled = static_cast<std::uint64_t>(exact >> shift);
    const unsigned __int128 rest = exact & ((static_cast<unsigned __int128>(1) << shift) - 1);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    if (rest > half || (rest == half && (scaled & 1))) ++scaled;
  } else {
    scaled = 0;  // below 2^-26 of the last digit: rounds to zero
  }
  if (bits >> 63) *at++ = '-';
  char digits[24];
  char* d = digits + sizeof digits;
  std::uint64_t whole = scaled / scale, part = scaled % scale;
  for (int i = 0; i < precision; ++i, part /= 10) *--d = static_cast<char>('0' + part % 10);
  *--d = '.';
  do {
    *--d = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole);
  const size_t length = static_cast<size_t>(digits + sizeof digits - d);
  std::memcpy(at, d, length);
  return at + length;
}

}  // namespace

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

void TrajectoryWriter::row(const char* kind, double seconds, double a, double b, double c) {
  // "<kind>,%.3f,%.6f,%.6f,%.6f\n": fixed() and to_chars write what printf would, in a fraction
  // of its instructions (a pose row is written every few steps). The buffer holds four numbers
  // of 317 characters (-DBL_MAX); printf stays as the fallback all the same.
  char line[1536];
  char* const end = line + sizeof line;
  char* at = line;
  for (const char* k = kind; *k; ++k) *at++ = *k;
  auto number = [&](double value, int precision) {
    *at++ = ',';
    if (char* written = fixed(at, value, precision)) {
      at = written;
      return true;
    }
    const std::to_chars_result written =
        std::to_chars(at, end - 1, value, std::chars_format::fixed, precision);
    if (written.ec != std::errc()) return false;
    at = written.ptr;
    return true;
  };
  errno = 0;
  if (number(seconds, 3) && number(a, 6) && number(b, 6) && number(c, 6)) {
    *at++ = '\n';
    check(std::fwrite(line, 1, static_cast<size_t>(at - line), file_) ==
          static_cast<size_t>(at - line));
  } else {
    check(std::fprintf(file_, "%s,%.3f,%.6f,%.6f,%.6f\n", kind, seconds, a, b, c) >= 0);
  }
}

void TrajectoryWriter::pose(double seconds, const Pose2D& pose) {
  if (!file_) return;
  row("pose", seconds, pose.x, pose.y, pose.theta);
  lastPoseTime_ = seconds;
}

void TrajectoryWriter::reset(double seconds, const Pose2D& start) {
  if (!file_) return;
  row("reset", seconds, start.x, start.y, start.theta);
  lastPoseTime_ = seconds;
}

void TrajectoryWriter::contact(double seconds, double x, double y, double normalSpeed) {
  if (!file_) return;
  row("contact", seconds, x, y, normalSpeed);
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
