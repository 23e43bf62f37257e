// The keyboard of the person watching the simulation. Keys come from the controller's terminal
// (when its standard input is one) and from the event script of TAMRIX_EVENTS; both are
// described in worlds/README.md with the key codes.
//
// A key code is the key (an upper-case letter or a digit as its character code, another
// printable character as its code, or one of the codes below) plus the flags of the modifiers
// held with it.
#pragma once

#include <deque>
#include <vector>

#include <tamrix/SamplingDevice.hpp>

namespace tamrix {

class Keyboard : public SamplingDevice {
 public:
  enum : int {
    BACKSPACE = 8,
    TAB = 9,
    ENTER = 13,
    ESCAPE = 27,
    SPACE = 32,
    DELETE = 127,
    UP = 256,
    DOWN = 257,
    LEFT = 258,
    RIGHT = 259,
    HOME = 260,
    END = 261,
    PAGE_UP = 262,
    PAGE_DOWN = 263,
    INSERT = 264,
    F1 = 265,  // F1 .. F12 are 265 .. 276
    KEY = 0xffff,  // mask of the key without its modifiers
    SHIFT = 1 << 16,
    CONTROL = 1 << 17,
    ALT = 1 << 18,
  };

  // The next key pressed up to the latest sample, oldest first, each one once; -1 when none
  // is left, before the first sample and while disabled. Unread keys wait (the oldest are
  // dropped beyond 256); disabling drops them.
  int getKey();

 private:
  friend class detail::Simulation;
  Keyboard(detail::Simulation& sim, const detail::DeviceDef& def);
  void takeSample(double timeMs) override;
  // A key that reached the keyboard; readable from the next sample on.
  void press(int code);
  // Called every step: a disabled keyboard keeps no keys for a later enable.
  void forgetIfDisabled();
  // Keys readable at once, as if sampled (test seam).
  void makeReadable(const std::vector<int>& codes);

  std::vector<int> pending_;
  std::deque<int> readable_;
};

}  // namespace tamrix
