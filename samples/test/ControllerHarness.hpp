// Runs a sample controller's entry in the test process, on a robot of a fixture world, with
// a step hook that pins readings and checks the wheel velocities the controller set.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include <tamrix/Robot.hpp>
#include <tamrix/testing.hpp>

namespace sample_test {

using ControllerMain = int (*)(int, char**);

// Bounds every run: a controller that ignores -1 cannot hang the test.
constexpr int kMaxSteps = 100000;

// Runs `controllerMain` as the controller of `robot` in `worldFile`; `hook` is called at the
// end of every step with the step's index (0 for the first) and the simulated time, and its
// result is what the step returns. Returns the controller's exit status.
inline int runController(ControllerMain controllerMain, const std::string& worldFile,
                         const std::string& robot, std::function<int(int, int)> hook) {
  setenv("TAMRIX_WORLD", worldFile.c_str(), 1);
  setenv("TAMRIX_ROBOT", robot.c_str(), 1);
  setenv("TAMRIX_PACING", "fast", 1);
  unsetenv("TAMRIX_DURATION");
  unsetenv("TAMRIX_TRAJECTORY");
  int index = 0;
  tamrix::testing::setStepHook([&](int timeMs) {
    if (index >= kMaxSteps) {
      ADD_FAILURE() << "the controller did not end after " << kMaxSteps << " steps";
      return -1;
    }
    return hook(index++, timeMs);
  });
  char name[] = "controller";
  char* argv[] = {name, nullptr};
  const int status = controllerMain(1, argv);
  tamrix::testing::setStepHook({});
  return status;
}

// The current robot's device called `name` as a T; fails the test when there is none.
template <class T>
T* device(const std::string& name) {
  for (TxDeviceTag tag = 1;; ++tag) {
    tamrix::Device* d = tamrix::testing::deviceForTag(tag);
    if (d == nullptr) break;
    if (d->getName() == name) {
      T* typed = dynamic_cast<T*>(d);
      if (typed == nullptr) ADD_FAILURE() << "device '" << name << "' is of another kind";
      return typed;
    }
  }
  ADD_FAILURE() << "the robot has no device '" << name << "'";
  return nullptr;
}

}  // namespace sample_test
