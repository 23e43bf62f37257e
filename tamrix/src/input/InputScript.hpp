// The event script of TAMRIX_EVENTS: timed key presses and mouse events, replayed at their
// simulated times. Format (worlds/README.md):
//   # a comment
//   <seconds> key [Shift+][Ctrl+][Alt+]<key>     a key: one character, a name, or code=<n>
//   <seconds> mouse move <u> <v>                 pointer at u, v in 0..1
//   <seconds> mouse down|up left|middle|right    a button pressed or released
// Times in simulated seconds, never decreasing.
#pragma once

#include <string>
#include <vector>

namespace tamrix {
namespace detail {

struct InputEvent {
  enum class Kind { Key, Button, Move };
  double timeMs = 0.0;
  Kind kind = Kind::Key;
  int code = 0;        // Key: the key code with its modifier flags
  int button = 0;      // Button: 1 left, 2 middle, 3 right
  bool down = false;   // Button
  double u = 0.0;      // Move
  double v = 0.0;
};

// Reads a whole script. Throws WorldError with the file, the line and the reason.
std::vector<InputEvent> readInputScript(const std::string& path);
std::vector<InputEvent> parseInputScript(const std::string& text, const std::string& file);

// The key code of a key name as the script writes it ("A", "a", "Shift+LEFT", "code=0"); -1
// for a name that is not a key.
int keyCode(const std::string& name);

}  // namespace detail
}  // namespace tamrix
