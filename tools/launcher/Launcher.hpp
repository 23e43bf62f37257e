// Runs a world the way a simulator does: one controller process per robot, told its world and
// robot through its environment; Ctrl-C and SIGTERM are passed on to every controller, which
// ends through its normal shut-down. Reports each controller's status, then draws the run.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ControllerProcess.hpp"
#include "LaunchOptions.hpp"
#include "world/WorldDef.hpp"

namespace tamrix::detail {
class WorldServer;
}

namespace tamrix_tools {

class Launcher {
 public:
  // `launcherDir`: the folder of the tamrix_launch program, searched first for controllers.
  Launcher(LaunchOptions options, std::string launcherDir);
  ~Launcher();

  // Loads the world and finds every controller program; throws UsageError (with the loader's
  // file:line:column message for a bad world) before anything starts.
  void prepare();
  // Runs to the end; returns the exit status of tamrix_launch (0, or 1 when a controller
  // failed or the picture could not be drawn).
  int run();

 private:
  std::vector<std::string> environmentFor(const ControllerProcess& controller) const;
  void printProgress();
  // Summary lines from the trajectories, and the picture; false when the picture failed.
  bool summarize() const;

  LaunchOptions options_;
  std::string launcherDir_;
  std::string worldPath_;  // absolute
  tamrix::detail::WorldDef world_;
  std::vector<ControllerProcess> controllers_;
  std::unique_ptr<tamrix::detail::WorldServer> server_;
};

}  // namespace tamrix_tools
