/*
 * Collects the run's settings from environment variables and throws WorldError, naming the
 * variable, when a duration or pacing value is malformed.
 */
#include "RunOptions.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "WorldError.hpp"

namespace tamrix {
namespace detail {

namespace {

// An unset variable and one set to nothing look the same to the caller, and both leave the default
// in place.
std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

RunOptions RunOptions::fromEnvironment() {
  RunOptions options;
  options.worldPath = variable("TAMRIX_WORLD");
  options.robotName = variable("TAMRIX_ROBOT");
  options.trajectoryPath = variable("TAMRIX_TRAJECTORY");
  options.eventsPath = variable("TAMRIX_EVENTS");

  std::string duration = variable("TAMRIX_DURATION");
  if (!duration.empty()) {
    char* end = nullptr;
    // strtod leaves errno alone on success, so an old ERANGE would otherwise reject a good number.
    errno = 0;
    double seconds = std::strtod(duration.c_str(), &end);
    // The whole text must be the number: "10s" stops at the 's' and is refused, as are "inf",
    // "nan" and "0".
    if (end == duration.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(seconds) ||
        seconds <= 0.0) {
      throw WorldError("TAMRIX_DURATION", 0, 0,
                       "must be a positive number of simulated seconds, got '" + duration + "'");
    }
    options.durationSeconds = seconds;
  }

  std::string pacing = variable("TAMRIX_PACING");
  if (pacing == "realtime") {
    options.realtime = true;
  } else if (!pacing.empty() && pacing != "fast") {
    throw WorldError("TAMRIX_PACING", 0, 0, "must be 'fast' or 'realtime', got '" + pacing + "'");
  }
  return options;
}

}  // namespace detail
}  // namespace tamrix
