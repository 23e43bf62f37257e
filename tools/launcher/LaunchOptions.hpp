// The command line of tamrix_launch.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace tamrix_tools {

// A command line that cannot be run; the message says why.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct LaunchOptions {
  std::string world;                 // world file
  std::optional<double> duration;    // simulated seconds; none: until Ctrl-C
  bool realtime = true;              // false: as fast as possible
  std::string outputDir = "tamrix_output";
  bool picture = true;
  double progressInterval = 5.0;     // wall seconds between progress lines
  double connectTimeout = 30.0;      // wall seconds the world waits for its controllers
  bool help = false;
  // --view [HOST:]PORT: one live view of every robot, served by the world on PORT (a free
  // port when 0). Empty viewHost: the loopback address.
  bool view = false;
  std::string viewHost;
  int viewPort = 0;

  // Throws UsageError for an unknown option, a missing or malformed value, or a missing world.
  static LaunchOptions parse(int argc, const char* const* argv);
  static const char* usage();
  // The address the view listens on: an IP address (localhost: the loopback address).
  std::string viewAddress() const;
};

}  // namespace tamrix_tools
