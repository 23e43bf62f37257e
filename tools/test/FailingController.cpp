// Test controller for the launcher: runs one step of its robot, then fails with status 3.
#include <tamrix/Robot.hpp>

int main() {
  tamrix::Robot robot;
  robot.step(static_cast<int>(robot.getBasicTimeStep()));
  return 3;
}
