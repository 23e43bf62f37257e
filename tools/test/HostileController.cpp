// Test controller for the launcher that misbehaves as its robot's name says:
//   flood     writes a megabyte of output every step, then its last words, and exits 4
//   silent    never takes a step
//   stubborn  ignores SIGTERM, and stays after its run has ended until it is killed
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <tamrix/Robot.hpp>

int main() {
  const char* robotName = std::getenv("TAMRIX_ROBOT");
  const std::string name = robotName ? robotName : "";
  if (name == "stubborn") std::signal(SIGTERM, SIG_IGN);
  tamrix::Robot robot;
  const int step = static_cast<int>(robot.getBasicTimeStep());
  if (name == "silent") {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  const std::string line(1023, 'f');
  while (robot.step(step) != -1) {
    if (name == "flood")
      for (int i = 0; i < 1024; ++i) std::printf("%s\n", line.c_str());
  }
  if (name == "flood") {
    std::printf("flood: last words\n");
    return 4;
  }
  while (name == "stubborn") std::this_thread::sleep_for(std::chrono::seconds(1));
  return 0;
}
