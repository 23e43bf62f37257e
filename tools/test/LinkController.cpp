// Test controller for the shared world; what it does follows from its robot's name:
//   "step3..."   drives forward, stepping by three basic steps at a time
//   "killed..."  drives forward and is killed (SIGKILL) after one simulated second
//   "hang..."    drives forward, and after half a simulated second stops asking for steps
//   "late..."    waits three wall seconds before it connects, then steps
//   "linger..."  once the run is over, takes two wall seconds to end (as one writing its files)
//   anything else: drives forward, one basic step at a time
// With LINK_TEST_LOG set, it appends each step's simulated time to LINK_TEST_LOG/<robot>.log.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <tamrix/Robot.hpp>

namespace {

bool startsWith(const char* name, const std::string& text) { return text.rfind(name, 0) == 0; }

}  // namespace

int main() {
  const char* robotName = std::getenv("TAMRIX_ROBOT");
  const std::string name = robotName ? robotName : "";
  if (startsWith("late", name)) std::this_thread::sleep_for(std::chrono::seconds(3));
  {
    tamrix::Robot robot;
    const int basic = static_cast<int>(robot.getBasicTimeStep());
    const int step = startsWith("step3", name) ? 3 * basic : basic;
    tamrix::Robot::Drive drive = robot.getDrive();
    for (auto* side : {&drive.left, &drive.right}) {
      for (tamrix::Motor* motor : *side) {
        motor->setPosition(INFINITY);
        motor->setVelocity(2.0);
      }
    }
    FILE* log = nullptr;
    if (const char* folder = std::getenv("LINK_TEST_LOG"))
      log = std::fopen((std::string(folder) + "/" + name + ".log").c_str(), "w");
    while (robot.step(step) != -1) {
      if (log) std::fprintf(log, "%.3f\n", robot.getTime());
      if (startsWith("killed", name) && robot.getTime() >= 1.0) {
        if (log) std::fclose(log);
        raise(SIGKILL);
      }
      if (startsWith("hang", name) && robot.getTime() >= 0.5)
        for (;;) pause();
    }
    if (log) std::fclose(log);
  }  // the robot hangs up here
  if (startsWith("linger", name)) std::this_thread::sleep_for(std::chrono::seconds(2));
  return 0;
}
