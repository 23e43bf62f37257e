// Steps per second of CPU time of the default world with the live view off, on with no page, and on with a
// page that reads and acknowledges every frame (a client of our own, no browser). Prints the figures; not a test.
// Usage: tamrix_view_cost [steps per run, default 20000] [rounds, default 5]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <time.h>

#include <tamrix/DistanceSensor.hpp>
#include <tamrix/Motor.hpp>
#include <tamrix/Robot.hpp>

#include "view/WorldView.hpp"
#include "world/Simulation.hpp"
#include "ViewClient.hpp"

namespace {

enum class Mode { Off, NoPage, Page };

// CPU time of the stepping thread: what the view adds to each step, less the noise of other
// processes on a shared machine than wall-clock time.
double threadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

double stepsPerSecond(Mode mode, int steps) {
  if (mode == Mode::Off)
    unsetenv("TAMRIX_VIEW");
  else
    setenv("TAMRIX_VIEW", "0", 1);
  tamrix::Robot robot;
  std::unique_ptr<tamrix_test::ViewClient> page;
  if (mode == Mode::Page) {
    const auto at = tamrix_test::viewAddress(tamrix::detail::Simulation::current()->view()->url());
    page = std::make_unique<tamrix_test::ViewClient>(at, at.origin());
  }
  std::vector<tamrix::DistanceSensor*> sensors;
  for (int i = 0; i < 8; ++i) {
    sensors.push_back(robot.getDistanceSensor("ps" + std::to_string(i)));
    sensors.back()->enable(32);
  }
  tamrix::Motor* left = robot.getMotor("left wheel motor");
  tamrix::Motor* right = robot.getMotor("right wheel motor");
  left->setPosition(INFINITY);
  right->setPosition(INFINITY);
  const double start = threadSeconds();
  for (int i = 0; i < steps; ++i) {
    if (robot.step(32) == -1) break;
    // Turn away from whatever is near in front, as the sample avoider does.
    const bool leftNear = sensors[5]->getValue() > 80 || sensors[6]->getValue() > 80 ||
                          sensors[7]->getValue() > 80;
    const bool rightNear = sensors[0]->getValue() > 80 || sensors[1]->getValue() > 80 ||
                           sensors[2]->getValue() > 80;
    left->setVelocity(leftNear ? 3.0 : rightNear ? -3.0 : 3.0);
    right->setVelocity(leftNear ? -3.0 : 3.0);
  }
  const double seconds = threadSeconds() - start;
  if (page) std::fprintf(stderr, "  the page received %zu messages\n", page->messages().size());
  return steps / seconds;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int steps = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (steps <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: %s [steps per run] [rounds]\n", argv[0]);
    return 2;
  }
  unsetenv("TAMRIX_WORLD");
  setenv("TAMRIX_PACING", "fast", 1);
  std::vector<double> off, noPage, page;
  for (int r = 0; r < rounds; ++r) {  // interleaved, so a busy machine weighs on all alike
    off.push_back(stepsPerSecond(Mode::Off, steps));
    noPage.push_back(stepsPerSecond(Mode::NoPage, steps));
    page.push_back(stepsPerSecond(Mode::Page, steps));
  }
  const double base = median(off);
  std::printf("steps per second of the stepping thread's CPU time (median of %d runs of %d steps, default world):\n", rounds, steps);
  std::printf("  view off            %9.0f\n", base);
  std::printf("  view on, no page    %9.0f  (%+.1f %% per step)\n", median(noPage),
              (base / median(noPage) - 1) * 100);
  std::printf("  view on, one page   %9.0f  (%+.1f %% per step)\n", median(page),
              (base / median(page) - 1) * 100);
  return 0;
}
