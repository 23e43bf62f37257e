#include "Trajectory.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tamrix_tools {

namespace {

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
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value))
    return std::nullopt;
  return value;
}

[[noreturn]] void fail(const std::string& path, int line, const std::string& reason) {
  throw std::runtime_error(path + ":" + std::to_string(line) + ": " + reason);
}

}  // namespace

Trajectory Trajectory::read(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(path + ": cannot open the trajectory file");
  Trajectory trajectory;
  std::string line;
  int lineNumber = 0;
  while (std::getline(in, line)) {
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (lineNumber == 1) {
      if (line != "kind,t,x,y,theta")
        fail(path, lineNumber, "expected the header \"kind,t,x,y,theta\", found \"" + line + "\"");
      continue;
    }
    if (line.empty()) continue;
    const std::vector<std::string> fields = splitFields(line);
    if (fields.size() != 5) fail(path, lineNumber, "expected 5 fields, found " +
                                 std::to_string(fields.size()));
    if (fields[0] != "pose" && fields[0] != "contact")
      fail(path, lineNumber, "unknown row kind \"" + fields[0] + "\" (expected pose or contact)");
    const bool contact = fields[0] == "contact";
    double numbers[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
      if (contact && i == 3 && fields[4].empty()) break;  // an earlier version's contact row
      const std::optional<double> value = parseNumber(fields[i + 1]);
      if (!value) fail(path, lineNumber, "field " + std::to_string(i + 2) + " (\"" +
                       fields[i + 1] + "\") is not a finite number");
      numbers[i] = *value;
    }
    if (!contact)
      trajectory.poses_.push_back({numbers[0], numbers[1], numbers[2], numbers[3]});
    else if (fields[4].empty())
      trajectory.contacts_.push_back({numbers[0], numbers[1], numbers[2], std::nullopt});
    else
      trajectory.contacts_.push_back({numbers[0], numbers[1], numbers[2], numbers[3]});
  }
  if (lineNumber == 0) fail(path, 1, "empty file, expected the header \"kind,t,x,y,theta\"");
  return trajectory;
}

std::optional<double> Trajectory::lastPoseTime(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Only the tail matters, and the file may be long and still growing.
  in.seekg(0, std::ios::end);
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
  while (end > 0) {
    const size_t begin = tail.rfind('\n', end - 1);
    const size_t first = begin == std::string::npos ? 0 : begin + 1;
    if (begin == std::string::npos && start > 0) break;  // may be cut by the tail window
    const std::string line = tail.substr(first, end - first);
    if (line.rfind("pose,", 0) == 0) {
      const std::vector<std::string> fields = splitFields(line);
      if (fields.size() >= 2) return parseNumber(fields[1]);
    }
    if (begin == std::string::npos) break;
    end = begin;
  }
  return std::nullopt;
}

double Trajectory::pathLength() const {
  double length = 0.0;
  for (size_t i = 1; i < poses_.size(); ++i)
    length += std::hypot(poses_[i].x - poses_[i - 1].x, poses_[i].y - poses_[i - 1].y);
  return length;
}

}  // namespace tamrix_tools
