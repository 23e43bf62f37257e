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
  bool help = false;

  // Throws UsageError for an unknown option, a missing or malformed value, or a missing world.
  static LaunchOptions parse(int argc, const char* const* argv);
  static const char* usage();
};

}  // namespace tamrix_tools
