// A controller for the terminal tests: writes every key its keyboard reports to the file
// KEY_ECHO_OUT, one decimal code per line, after a first line "ready". On the key Q it returns
// normally (KEY_ECHO_ON_Q=return) or crashes (abort); otherwise it steps until the run ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <tamrix/Robot.hpp>

int main() {
  const char* path = std::getenv("KEY_ECHO_OUT");
  const char* onQ = std::getenv("KEY_ECHO_ON_Q");
  std::FILE* out = path ? std::fopen(path, "w") : nullptr;
  if (!out) return 3;
  tamrix::Robot robot;
  tamrix::Keyboard* keyboard = robot.getKeyboard();
  if (!keyboard) return 4;
  keyboard->enable(32);
  bool ready = false;
  while (robot.step(32) != -1) {
    if (!ready) {
      std::fputs("ready\n", out);
      ready = true;
    }
    for (int key = keyboard->getKey(); key >= 0; key = keyboard->getKey()) {
      std::fprintf(out, "%d\n", key);
      std::fflush(out);
      if (key == 'Q' && onQ && std::strcmp(onQ, "return") == 0) {
        std::fclose(out);
        return 0;
      }
      if (key == 'Q' && onQ && std::strcmp(onQ, "abort") == 0) std::abort();
    }
    std::fflush(out);
  }
  std::fclose(out);
  return 0;
}
