// Helpers shared by the engine tests: fixture world paths and a clean TAMRIX_ environment.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace tamrix_test {

inline std::string world(const std::string& name) {
  return std::string(TAMRIX_TEST_WORLDS) + "/" + name;
}

// Clears every TAMRIX_ variable before each test and after it, so a test sets only what it
// means and leaks nothing into the next.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }

  static void set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }
  static void useWorld(const std::string& name, const std::string& robot = "") {
    set("TAMRIX_WORLD", world(name));
    if (!robot.empty()) set("TAMRIX_ROBOT", robot);
  }

 private:
  static void clear() {
    for (const char* name : {"TAMRIX_WORLD", "TAMRIX_ROBOT", "TAMRIX_DURATION", "TAMRIX_PACING",
                             "TAMRIX_TRAJECTORY", "TAMRIX_EVENTS", "TAMRIX_VIEW",
                             "TAMRIX_WORLD_SOCKET", "TAMRIX_IMAGE_DIR"})
      unsetenv(name);
  }
};

}  // namespace tamrix_test
