/*
 * Spaces out log lines by a steady clock and words the skipped count.
 */
#include "LogThrottle.hpp"

bool LogThrottle::shouldLog(std::size_t& quiet) {
  const auto now = std::chrono::steady_clock::now();
  if (now < next_) {
    ++quiet_;
    return false;
  }
  next_ = now + kInterval;
  // The caller's variable stays untouched when the answer is false.
  quiet = quiet_;
  quiet_ = 0;
  return true;
}

std::string LogThrottle::since(std::size_t quiet) {
  if (quiet == 0) return "";
  return " (and " + std::to_string(quiet) + " more like it since the last shown)";
}
