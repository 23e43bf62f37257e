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
  // --view [HOST:]PORT: a live view for every controller, on PORT, PORT+1, ... in controller
  // order (each on a free port of its own when PORT is 0). Empty viewHost: the library's
  // default, the loopback address.
  bool view = false;
  std::string viewHost;
  int viewPort = 0;

  // Throws UsageError for an unknown option, a missing or malformed value, or a missing world.
  static LaunchOptions parse(int argc, const char* const* argv);
  static const char* usage();
  // TAMRIX_VIEW for the controller at `index` (0-based, in controller order); empty without
  // --view.
  std::string viewFor(size_t index) const;
  // The address to open for that controller, or empty when the system picks its port.
  std::string viewUrlFor(size_t index) const;
};

}  // namespace tamrix_tools
