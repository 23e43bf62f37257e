// Test controller for coupling two robots by their connectors in the shared world; its part
// follows from its robot's name:
//   "tug..."      drives forward until its connector "hitch" is present, stops and locks; a
//                 second later backs up for two seconds (pulling what it is coupled to), then
//                 unlocks and backs up one more second alone
//   anything else drives forward until its "hitch" is present, stops and locks, and stays
// Prints "presence <reading> <time>" whenever the presence reading changes, and "<what> <time>"
// as it locks and unlocks.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <tamrix/Connector.hpp>
#include <tamrix/Motor.hpp>
#include <tamrix/Robot.hpp>

namespace {

void drive(tamrix::Robot& robot, double velocity) {
  tamrix::Robot::Drive drive = robot.getDrive();
  for (auto* side : {&drive.left, &drive.right}) {
    for (tamrix::Motor* motor : *side) {
      motor->setPosition(INFINITY);
      motor->setVelocity(velocity);
    }
  }
}

}  // namespace

int main() {
  const char* robotName = std::getenv("TAMRIX_ROBOT");
  const bool tug = std::string(robotName ? robotName : "").rfind("tug", 0) == 0;
  tamrix::Robot robot;
  const int step = static_cast<int>(robot.getBasicTimeStep());
  tamrix::Connector* hitch = robot.getConnector("hitch");
  if (!hitch) {
    std::fprintf(stderr, "no connector named hitch\n");
    return 1;
  }
  hitch->enablePresence(step);
  drive(robot, 5.0);
  int presence = -1;
  double lockedAt = -1.0, unlockedAt = -1.0;
  while (robot.step(step) != -1) {
    const double t = robot.getTime();
    if (hitch->getPresence() != presence) {
      presence = hitch->getPresence();
      std::printf("presence %d %.3f\n", presence, t);
    }
    if (lockedAt < 0 && presence == 1) {
      drive(robot, 0.0);
      hitch->lock();
      lockedAt = t;
      std::printf("locked %.3f\n", t);
    }
    if (!tug || lockedAt < 0) continue;
    if (unlockedAt < 0 && t >= lockedAt + 1.0 && t < lockedAt + 3.0) {
      drive(robot, -5.0);
    } else if (unlockedAt < 0 && t >= lockedAt + 3.0) {
      hitch->unlock();
      unlockedAt = t;
      std::printf("unlocked %.3f\n", t);
    } else if (unlockedAt >= 0 && t >= unlockedAt + 1.0) {
      drive(robot, 0.0);
    }
    std::fflush(stdout);
  }
  std::fflush(stdout);
  return 0;
}
