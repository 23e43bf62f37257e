// Keeps a flood of one kind of log line short: the first is shown, later ones only counted
// until kInterval has passed, when the next one is shown with the count of those left out.
// For refusals a client can repeat as fast as it likes.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

class LogThrottle {
 public:
  static constexpr std::chrono::seconds kInterval{10};

  // True when this occurrence is to be logged; `quiet` is then how many were left out since
  // the last one logged.
  bool shouldLog(std::size_t& quiet);
  // What to append to a logged line for `quiet` left out ("" for none).
  static std::string since(std::size_t quiet);

 private:
  std::chrono::steady_clock::time_point next_{};
  std::size_t quiet_ = 0;
};
