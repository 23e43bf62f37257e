// How a run is set up, from the environment the launcher gives a controller process.
#pragma once

#include <string>

namespace tamrix {
namespace detail {

struct RunOptions {
  std::string worldPath;       // empty: the built-in default world
  std::string robotName;       // empty: the world's first robot
  double durationSeconds = 0;  // 0: no limit
  bool realtime = false;
  std::string trajectoryPath;  // empty: none
  std::string eventsPath;      // empty: no event script
  std::string viewHost;        // address the live view listens on
  int viewPort = -1;           // -1: no live view; 0: a free port chosen by the system
  std::string worldSocket;     // a world process to connect to; empty: the world is our own
  std::string imageDir;        // where devices save images; empty: the working directory

  // Reads TAMRIX_WORLD, TAMRIX_ROBOT, TAMRIX_DURATION, TAMRIX_PACING, TAMRIX_TRAJECTORY,
  // TAMRIX_EVENTS, TAMRIX_VIEW, TAMRIX_WORLD_SOCKET, TAMRIX_IMAGE_DIR.
  // Throws WorldError naming the variable when a value is unusable.
  static RunOptions fromEnvironment();
};

}  // namespace detail
}  // namespace tamrix
