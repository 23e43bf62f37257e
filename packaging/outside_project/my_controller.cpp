// A controller of its own: turns on the spot until its run ends, then prints how far it turned
// and what its first distance sensor read.
#include <cmath>
#include <cstdio>

#include <tamrix/Robot.hpp>

int main() {
  tamrix::Robot robot;
  const int step = static_cast<int>(robot.getBasicTimeStep());
  tamrix::DistanceSensor* sensor = robot.getDistanceSensor("ps0");
  tamrix::Motor* left = robot.getMotor("left wheel motor");
  tamrix::Motor* right = robot.getMotor("right wheel motor");
  if (!sensor || !left || !right) {
    std::fprintf(stderr, "my_controller: robot \"%s\" lacks ps0 or a wheel motor\n",
                 robot.getName().c_str());
    return 1;
  }
  sensor->enable(step);
  for (tamrix::Motor* m : {left, right}) m->setPosition(INFINITY);  // velocity control
  left->setVelocity(-1.0);
  right->setVelocity(1.0);
  int steps = 0;
  while (robot.step(step) != -1) ++steps;
  std::printf("my_controller: robot %s, %d steps, heading %.3f rad, ps0 %.1f\n",
              robot.getName().c_str(), steps, robot.getPose().theta, sensor->getValue());
  return 0;
}
