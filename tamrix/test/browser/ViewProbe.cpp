// A controller for the browser tests: reads its robot's keyboard and mouse (3D position on) and
// prints, flushed line by line on stdout, "ready" after the first step, "key CODE" for every
// key, and "mouse LEFT MIDDLE RIGHT U V X Y Z" whenever the mouse state changes. Steps until
// the run ends.
#include <cstdio>
#include <string>

#include <tamrix/Robot.hpp>

int main() {
  tamrix::Robot robot;
  const int step = static_cast<int>(robot.getBasicTimeStep());
  tamrix::Keyboard* keyboard = robot.getKeyboard();
  tamrix::Mouse* mouse = robot.getMouse();
  if (!keyboard || !mouse) {
    std::fprintf(stderr, "view probe: the robot needs a keyboard and a mouse\n");
    return 3;
  }
  keyboard->enable(step);
  mouse->enable(step);
  mouse->enable3dPosition();
  bool ready = false;
  std::string last;
  char line[256];
  while (robot.step(step) != -1) {
    if (!ready) {
      std::puts("ready");
      ready = true;
    }
    for (int key = keyboard->getKey(); key >= 0; key = keyboard->getKey())
      std::printf("key %d\n", key);
    const tamrix::Mouse::State s = mouse->getState();
    std::snprintf(line, sizeof line, "mouse %d %d %d %.4f %.4f %.4f %.4f %.4f", s.left, s.middle,
                  s.right, s.u, s.v, s.x, s.y, s.z);
    if (line != last) {
      std::puts(line);
      last = line;
    }
    std::fflush(stdout);
  }
  return 0;
}
