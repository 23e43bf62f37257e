/*
 * Builds the options of a run from environment variables and checks them before anything is
 * started. Paths and names are copied as they are, while the duration, pacing, view address and
 * image directory are validated, and the first unusable one throws a WorldError naming its
 * variable. An unset variable and an empty one mean the same: the default stays.
 */
#include "world/RunOptions.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <arpa/inet.h>
#include <sys/stat.h>

#include "world/WorldError.hpp"

namespace tamrix {
namespace detail {

namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// TAMRIX_VIEW: [HOST:]PORT, HOST an IP address (IPv6 in brackets) or localhost. Names other
// than localhost are refused rather than resolved, so the address listened on is the one written.
void readView(const std::string& text, RunOptions& options) {
  // Throws in every case, so the code after a call can rely on the check having passed.
  auto refuse = [&](const std::string& why) {
    throw WorldError("TAMRIX_VIEW", 0, 0,
                     why + ", got '" + text + "' (expected [HOST:]PORT, such as 8080, 0 for a "
                     "free port, or 0.0.0.0:8080)");
  };
  std::string host = "127.0.0.1";
  std::string port = text;
  // The last colon separates the port, so [::1]:8080 splits into [::1] and 8080. Without a colon
  // the whole text is the port and the host stays the loopback address.
  const std::size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
      unsigned char address[16];
      if (inet_pton(AF_INET6, host.c_str(), address) != 1) refuse("not an IPv6 address");
    } else if (host == "localhost") {
      host = "127.0.0.1";
    } else {
      unsigned char address[4];
      if (inet_pton(AF_INET, host.c_str(), address) != 1)
        refuse("the host must be an IP address or localhost");
    }
  }
  // The length and digit checks come before std::stoi, so it gets at most 99999 and cannot throw.
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535)
    refuse("the port must be a number from 0 to 65535");
  options.viewHost = host;
  options.viewPort = std::stoi(port);
}

}  // namespace

RunOptions RunOptions::fromEnvironment() {
  RunOptions options;
  options.worldPath = variable("TAMRIX_WORLD");
  options.robotName = variable("TAMRIX_ROBOT");
  options.trajectoryPath = variable("TAMRIX_TRAJECTORY");
  options.eventsPath = variable("TAMRIX_EVENTS");
  options.worldSocket = variable("TAMRIX_WORLD_SOCKET");

  std::string duration = variable("TAMRIX_DURATION");
  if (!duration.empty()) {
    char* end = nullptr;
    // strtod sets errno only on a range error, so an old value must be cleared first.
    errno = 0;
    double seconds = std::strtod(duration.c_str(), &end);
    // Refuses text without a number, trailing characters as in "10s", values out of range,
    // infinities, NaN, zero and negatives.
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

  const std::string view = variable("TAMRIX_VIEW");
  if (!view.empty()) readView(view, options);

  options.imageDir = variable("TAMRIX_IMAGE_DIR");
  struct stat info {};
  if (!options.imageDir.empty() &&
      (::stat(options.imageDir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)))
    throw WorldError("TAMRIX_IMAGE_DIR", 0, 0,
                     "must name an existing directory, got '" + options.imageDir + "'");
  return options;
}

}  // namespace detail
}  // namespace tamrix
