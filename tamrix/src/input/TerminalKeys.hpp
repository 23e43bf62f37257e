// Key presses from the controller's terminal. While it lives, the terminal on standard input
// is in non-canonical mode without echo (signals such as Ctrl-C keep working); its settings
// come back when it goes, at exit() and on a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT).
// Only a process in the terminal's foreground takes it: a controller started in the background
// or by the launcher leaves the terminal alone.
#pragma once

#include <string>
#include <vector>

namespace tamrix {
namespace detail {

class TerminalKeys {
 public:
  // Takes the terminal on standard input if there is one to take; see active().
  TerminalKeys();
  ~TerminalKeys();
  TerminalKeys(const TerminalKeys&) = delete;
  TerminalKeys& operator=(const TerminalKeys&) = delete;

  bool active() const { return active_; }
  // The keys typed since the last call, in order; never blocks.
  std::vector<int> read();

  // Turns the bytes a terminal sends into key codes (Keyboard.hpp). A lone ESC at the end of
  // `bytes` is the Escape key.
  static std::vector<int> decode(const std::string& bytes);

 private:
  bool active_ = false;
};

}  // namespace detail
}  // namespace tamrix
