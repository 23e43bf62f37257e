/*
 * Turns a trajectory CSV into typed lists, and offers a cheap look at a file that is still being
 * written. The full read is strict: each row is split, its kind selects the parser, and the first
 * bad row throws with path and line, so a caller never gets a partial result. The look at the end
 * of the file shares the field and number parsers but answers with an empty optional where the
 * full read would throw. Rows are kept in file order; their times are not compared.
 */
#include "Trajectory.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "world/BoundedFile.hpp"

namespace tamrix_tools {

namespace {

// A ten-hour run stepped every 32 ms writes about 60 MiB.
constexpr std::size_t kMaxTrajectoryBytes = 256u << 20;

// getline yields no field after a final comma, so that one is added by hand: "contact,1,2,3,"
// gives five fields, the last empty. An empty line gives none.
std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, ',')) fields.push_back(field);
  if (!line.empty() && line.back() == ',') fields.emplace_back();
  return fields;
}

// A finite number filling the whole field, or nothing.
std::optional<double> parseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so "1.5x" fails the end test. It also
  // accepts "inf" and "nan", which isfinite refuses. errno is cleared beforehand because strtod
  // sets it only on error.
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::optional<int> parseInt(const std::string& text, int base = 10) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, base);
  // long may be wider than int, so the range is tested before the cast; the limits are symmetric,
  // so -2147483648 is refused too.
  if (end != text.c_str() + text.size() || errno == ERANGE || value < -2147483647L ||
      value > 2147483647L)
    return std::nullopt;
  return static_cast<int>(value);
}

// Each character is checked because strtol alone would take a sign or a "0x" prefix within the
// six. "FF8000" gives 16744448, and the largest value, 0xFFFFFF, fits an int.
std::optional<int> parseColor(const std::string& text) {
  if (text.size() != 6) return std::nullopt;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  return parseInt(text, 16);
}

// A field as an error message shows it: a line of any length must not become the message.
std::string shown(const std::string& field) {
  constexpr std::size_t kMost = 40;
  if (field.size() <= kMost) return "\"" + field + "\"";
  return "\"" + field.substr(0, kMost) + "...\" (" + std::to_string(field.size()) + " bytes)";
}

[[noreturn]] void fail(const std::string& path, int line, const std::string& reason) {
  throw std::runtime_error(path + ":" + std::to_string(line) + ": " + reason);
}

}  // namespace

Trajectory Trajectory::read(const std::string& path) {
  std::istringstream in;
  try {
    in.str(tamrix::detail::readBoundedFile(path, kMaxTrajectoryBytes, "trajectory file"));
  } catch (const tamrix::detail::BoundedFileError& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
  Trajectory trajectory;
  std::string line;
  // Blank lines are counted too, so the number in a message matches what an editor shows.
  int lineNumber = 0;
  while (std::getline(in, line)) {
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (lineNumber == 1) {
      if (line != "kind,t,x,y,theta")
        fail(path, lineNumber, "expected the header \"kind,t,x,y,theta\", found " + shown(line));
      continue;
    }
    if (line.empty()) continue;
    const std::vector<std::string> fields = splitFields(line);
    if (fields.size() != 5) fail(path, lineNumber, "expected 5 fields, found " +
                                 std::to_string(fields.size()));
    if (fields[0] == "led" || fields[0] == "ink") {
      trajectory.readDeviceRow(fields, path, lineNumber);
      continue;
    }
    if (fields[0] != "pose" && fields[0] != "contact" && fields[0] != "reset")
      fail(path, lineNumber, "unknown row kind " + shown(fields[0]) +
                                 " (expected pose, contact, led, ink or reset)");
    const bool contact = fields[0] == "contact";
    double numbers[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
      // numbers[3] stays 0 here; the push below tests the empty field again and stores no speed,
      // so 0 is never taken for a measured one.
      if (contact && i == 3 && fields[4].empty()) break;  // an earlier version's contact row
      const std::optional<double> value = parseNumber(fields[i + 1]);
      // Fields are numbered from 1 with the kind as field 1, so i = 0, the time, is reported as
      // field 2.
      if (!value) fail(path, lineNumber, "field " + std::to_string(i + 2) + " (" +
                       shown(fields[i + 1]) + ") is not a finite number");
      numbers[i] = *value;
    }
    if (!contact)
      trajectory.poses_.push_back(
          {numbers[0], numbers[1], numbers[2], numbers[3], fields[0] == "reset"});
    else if (fields[4].empty())
      trajectory.contacts_.push_back({numbers[0], numbers[1], numbers[2], std::nullopt});
    else
      trajectory.contacts_.push_back({numbers[0], numbers[1], numbers[2], numbers[3]});
  }
  // Only a file without any line gets here with 0; one that holds just the header gives an empty
  // trajectory.
  if (lineNumber == 0) fail(path, 1, "empty file, expected the header \"kind,t,x,y,theta\"");
  return trajectory;
}

void Trajectory::readDeviceRow(const std::vector<std::string>& fields, const std::string& path,
                               int line) {
  const std::optional<double> t = parseNumber(fields[1]);
  if (!t) fail(path, line, "field 2 (" + shown(fields[1]) + ") is not a finite number");
  if (fields[0] == "led") {
    const std::optional<int> index = parseInt(fields[2]);
    const std::optional<int> state = parseInt(fields[3]);
    // An empty field means off and becomes -1, while a malformed colour stays empty and fails the
    // check below.
    const std::optional<int> color = fields[4].empty() ? std::optional<int>(-1) : parseColor(fields[4]);
    if (!index || *index < 0 || !state || !color)
      fail(path, line, "expected led,<t>,<LED index>,<state>,<RRGGBB or empty>");
    leds_.push_back({*t, *index, *state, *color});
    return;
  }
  const std::optional<double> x = parseNumber(fields[2]);
  const std::optional<double> y = parseNumber(fields[3]);
  // <pen>: or <pen>:<RRGGBB>:<density>:<width>
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(fields[4]);
  while (std::getline(in, part, ':')) parts.push_back(part);
  // As in splitFields, the empty last part is restored: "2:" becomes "2" and "", the lifted form,
  // while "2" alone stays one part and is refused.
  if (!fields[4].empty() && fields[4].back() == ':') parts.emplace_back();
  InkPoint point{*t, x.value_or(0), y.value_or(0), 0, false, 0, 0.0, 0.0};
  bool good = x && y && (parts.size() == 2 || parts.size() == 4);
  // parts[0] is read only when good holds, which guarantees at least two parts.
  const std::optional<int> pen = good ? parseInt(parts[0]) : std::nullopt;
  good = good && pen && *pen >= 0;
  if (good && parts.size() == 2) {
    good = parts[1].empty();
  } else if (good) {
    const std::optional<int> color = parseColor(parts[1]);
    const std::optional<double> density = parseNumber(parts[2]);
    const std::optional<double> width = parseNumber(parts[3]);
    good = color && density && *density >= 0 && *density <= 1 && width && *width > 0;
    if (good) {
      point.writing = true;
      point.color = *color;
      point.density = *density;
      point.width = *width;
    }
  }
  if (!good)
    fail(path, line, "expected ink,<t>,<x>,<y>,<pen index>:<RRGGBB>:<density 0..1>:<width> or "
                     "ink,<t>,<x>,<y>,<pen index>:");
  if (pen) point.pen = *pen;
  ink_.push_back(point);
}

std::optional<double> Trajectory::lastPoseTime(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Only the tail matters, and the file may be long and still growing.
  in.seekg(0, std::ios::end);
  // tellg gives -1 on failure, so the test below covers that as well as an empty file.
  const std::streamoff size = in.tellg();
  if (size <= 0) return std::nullopt;
  const std::streamoff start = size > 4096 ? size - 4096 : 0;
  in.seekg(start);
  std::string tail(static_cast<size_t>(size - start), '\0');
  in.read(&tail[0], static_cast<std::streamsize>(tail.size()));
  tail.resize(static_cast<size_t>(in.gcount()));

  // A line without its newline may still be half written.
  const size_t lastNewline = tail.rfind('\n');
  if (lastNewline == std::string::npos) return std::nullopt;
  size_t end = lastNewline;
  // Walks backwards, with end on the newline that closes the current line. For
  // "pose,1\npose,2\npo" end starts at 13, the newline before it is at 6, and characters 7 to 12
  // give "pose,2"; the unfinished "po" is never looked at.
  while (end > 0) {
    const size_t begin = tail.rfind('\n', end - 1);
    const size_t first = begin == std::string::npos ? 0 : begin + 1;
    if (begin == std::string::npos && start > 0) break;  // may be cut by the tail window
    const std::string line = tail.substr(first, end - first);
    if (line.rfind("pose,", 0) == 0) {
      const std::vector<std::string> fields = splitFields(line);
      // The latest pose row decides: if its time does not parse, the result is empty and no older
      // row is tried.
      if (fields.size() >= 2) return parseNumber(fields[1]);
    }
    if (begin == std::string::npos) break;
    end = begin;
  }
  return std::nullopt;
}

// Starting at 1 gives 0 for no pose or a single one. Poses (0,0), (3,4), a reset to (0,0), then
// (0,1) give 5 + 0 + 1 = 6: the jump back is skipped, but the step after it counts.
double Trajectory::pathLength() const {
  double length = 0.0;
  for (size_t i = 1; i < poses_.size(); ++i)
    if (!poses_[i].afterReset)
      length += std::hypot(poses_[i].x - poses_[i - 1].x, poses_[i].y - poses_[i - 1].y);
  return length;
}

}  // namespace tamrix_tools
