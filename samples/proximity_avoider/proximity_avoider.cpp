// Drives a two-wheeled robot away from the obstacles its eight proximity sensors see: an
// obstacle on the left turns it right, one on the right turns it left, otherwise it cruises.
#include <cstdio>
#include <limits>

#include <tamrix/Robot.hpp>

namespace {

constexpr int kSensorCount = 8;
// Fixed, not derived from the basic time step: the sensors need not sample every step.
constexpr int kSamplingPeriod = 64;  // ms
// Readings grow as an obstacle comes nearer.
constexpr double kObstacleThreshold = 70.0;
constexpr double kTopSpeed = 6.28;
constexpr double kCruiseSpeed = 3.14;
const char kSensorNames[kSensorCount][4] = {"ps0", "ps1", "ps2", "ps3",
                                            "ps4", "ps5", "ps6", "ps7"};

// The robot lacks a device the program needs: say which, and end without touching null.
int missingDevice(tamrix::Robot* robot, const char* kind, const char* name) {
  std::fprintf(stderr, "proximity_avoider: robot \"%s\" has no %s named \"%s\"\n",
               robot->getName().c_str(), kind, name);
  delete robot;
  return 1;
}

}  // namespace

int main(int, char**) {
  tamrix::Robot* robot = new tamrix::Robot();
  const int timeStep = static_cast<int>(robot->getBasicTimeStep());

  tamrix::DistanceSensor* sensors[kSensorCount];
  for (int i = 0; i < kSensorCount; ++i) {
    sensors[i] = robot->getDistanceSensor(kSensorNames[i]);
    if (sensors[i] == nullptr) return missingDevice(robot, "distance sensor", kSensorNames[i]);
    sensors[i]->enable(kSamplingPeriod);
  }
  tamrix::Motor* leftMotor = robot->getMotor("left wheel motor");
  if (leftMotor == nullptr) return missingDevice(robot, "motor", "left wheel motor");
  tamrix::Motor* rightMotor = robot->getMotor("right wheel motor");
  if (rightMotor == nullptr) return missingDevice(robot, "motor", "right wheel motor");

  leftMotor->setPosition(std::numeric_limits<double>::infinity());
  rightMotor->setPosition(std::numeric_limits<double>::infinity());
  leftMotor->setVelocity(0.0);
  rightMotor->setVelocity(0.0);

  double readings[kSensorCount];
  while (robot->step(timeStep) != -1) {
    for (int i = 0; i < kSensorCount; ++i) readings[i] = sensors[i]->getValue();

    // Readings 3 and 4 look backwards and take part in no decision. Strict tests, so a
    // reading that is not a number is never an obstacle.
    const bool rightObstacle = readings[0] > kObstacleThreshold ||
                               readings[1] > kObstacleThreshold ||
                               readings[2] > kObstacleThreshold;
    const bool leftObstacle = readings[5] > kObstacleThreshold ||
                              readings[6] > kObstacleThreshold ||
                              readings[7] > kObstacleThreshold;

    double leftSpeed = kCruiseSpeed;
    double rightSpeed = kCruiseSpeed;
    if (leftObstacle) {  // tested first: it wins when both sides see something
      leftSpeed = kTopSpeed;
      rightSpeed = 0.0;
    } else if (rightObstacle) {
      leftSpeed = 0.0;
      rightSpeed = kTopSpeed;
    }
    leftMotor->setVelocity(leftSpeed);
    rightMotor->setVelocity(rightSpeed);
  }

  delete robot;
  return 0;
}
