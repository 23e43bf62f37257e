// Test controller for the launcher: takes its time before it creates its robot (as a heavy
// controller might), then steps until the run ends and leaves normally.
#include <chrono>
#include <thread>

#include <tamrix/Robot.hpp>

int main() {
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  tamrix::Robot robot;
  while (robot.step(static_cast<int>(robot.getBasicTimeStep())) != -1) {
  }
  return 0;
}
