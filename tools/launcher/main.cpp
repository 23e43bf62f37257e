// tamrix_launch: runs a world file's controllers as a simulator would.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <exception>
#include <string>

#include "LaunchOptions.hpp"
#include "Launcher.hpp"

namespace {

// Controllers are looked up first where the build put this program.
std::string ownFolder() {
  char path[PATH_MAX];
  // readlink adds no terminating zero, so the string below is built from the returned count.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  const std::string self(path, static_cast<size_t>(n));
  const size_t slash = self.find_last_of('/');
  // An empty result means the folder is unknown; findProgram gets it as it is.
  return slash == std::string::npos ? "" : self.substr(0, slash);
}

}  // namespace

// UsageError derives from std::runtime_error, so its handler has to stand first, or a bad command
// line or world would end with status 1 instead of 2. Once the run has begun, the status is what
// run() returns.
int main(int argc, char** argv) {
  using tamrix_tools::LaunchOptions;
  try {
    const LaunchOptions options = LaunchOptions::parse(argc, argv);
    if (options.help) {
      std::fputs(LaunchOptions::usage(), stdout);
      return 0;
    }
    tamrix_tools::Launcher launcher(options, ownFolder());
    launcher.prepare();
    return launcher.run();
  } catch (const tamrix_tools::UsageError& e) {
    std::fprintf(stderr, "tamrix_launch: %s\n(tamrix_launch --help shows the usage)\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tamrix_launch: %s\n", e.what());
    return 1;
  }
}
