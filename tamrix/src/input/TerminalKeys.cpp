#include "input/TerminalKeys.hpp"

#include <csignal>
#include <cstdlib>

#include <termios.h>
#include <unistd.h>

#include <tamrix/Keyboard.hpp>

namespace tamrix {
namespace detail {

namespace {

using K = Keyboard;

// What the terminal had before; restored from signal handlers too, so plain globals.
struct termios gSaved;
volatile std::sig_atomic_t gTaken = 0;
bool gAtExitRegistered = false;

const int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction gOldCrash[sizeof kCrashSignals / sizeof kCrashSignals[0]];

void restoreTerminal() {
  if (gTaken) {
    tcsetattr(STDIN_FILENO, TCSANOW, &gSaved);  // async-signal-safe
    gTaken = 0;
  }
}

extern "C" void restoreAtExit() { restoreTerminal(); }

extern "C" void restoreOnCrash(int signal) {
  restoreTerminal();
  // Die of the same signal, as if never caught.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
}

// xterm's modifier parameter: 1 + (1 shift, 2 alt, 4 ctrl).
int modifierFlags(int parameter) {
  const int bits = parameter - 1;
  int flags = 0;
  if (bits & 1) flags |= K::SHIFT;
  if (bits & 2) flags |= K::ALT;
  if (bits & 4) flags |= K::CONTROL;
  return flags;
}

int tildeKey(int number) {
  switch (number) {
    case 1: case 7: return K::HOME;
    case 2: return K::INSERT;
    case 3: return K::DELETE;
    case 4: case 8: return K::END;
    case 5: return K::PAGE_UP;
    case 6: return K::PAGE_DOWN;
    case 11: case 12: case 13: case 14: return K::F1 + number - 11;
    case 15: return K::F1 + 4;
    case 17: case 18: case 19: case 20: case 21: return K::F1 + number - 12;
    case 23: case 24: return K::F1 + number - 13;
    default: return -1;
  }
}

int finalKey(char c) {
  switch (c) {
    case 'A': return K::UP;
    case 'B': return K::DOWN;
    case 'C': return K::RIGHT;
    case 'D': return K::LEFT;
    case 'H': return K::HOME;
    case 'F': return K::END;
    case 'P': return K::F1;
    case 'Q': return K::F1 + 1;
    case 'R': return K::F1 + 2;
    case 'S': return K::F1 + 3;
    default: return -1;
  }
}

// One byte outside an escape sequence.
int plainKey(unsigned char c) {
  if (c == '\r' || c == '\n') return K::ENTER;
  if (c == '\t') return K::TAB;
  if (c == 8 || c == 127) return K::BACKSPACE;  // terminals send either for Backspace
  if (c == 0) return ' ' | K::CONTROL;          // Ctrl-Space
  if (c < 27) return ('A' + c - 1) | K::CONTROL;
  if (c < 32) return c;
  if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
  if (c >= 'A' && c <= 'Z') return c | K::SHIFT;
  return c;  // other printable characters and bytes of UTF-8 characters as they come
}

}  // namespace

std::vector<int> TerminalKeys::decode(const std::string& bytes) {
  std::vector<int> keys;
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c != 27) {
      keys.push_back(plainKey(c));
      ++i;
      continue;
    }
    if (i + 1 >= n) {  // nothing follows: the Escape key itself
      keys.push_back(K::ESCAPE);
      ++i;
      continue;
    }
    const char next = bytes[i + 1];
    if (next == '[' || next == 'O') {
      // CSI or SS3: parameters (digits and ';') then one final character.
      std::size_t j = i + 2;
      std::vector<int> params(1, 0);
      while (j < n && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) {
        if (bytes[j] == ';')
          params.push_back(0);
        else if (params.back() < 1000)
          params.back() = params.back() * 10 + (bytes[j] - '0');
        ++j;
      }
      if (j >= n) {  // cut short: drop it rather than invent keys from its pieces
        i = n;
        break;
      }
      const char final = bytes[j];
      const int flags = params.size() > 1 ? modifierFlags(params[1]) : 0;
      const int key = final == '~' ? tildeKey(params[0]) : finalKey(final);
      if (key >= 0) keys.push_back(key | flags);
      i = j + 1;
      continue;
    }
    if (next == 27) {  // Escape pressed twice
      keys.push_back(K::ESCAPE);
      ++i;
      continue;
    }
    // Alt held with a key: ESC, then the key.
    keys.push_back(plainKey(static_cast<unsigned char>(next)) | K::ALT);
    i += 2;
  }
  return keys;
}

TerminalKeys::TerminalKeys() {
  if (!isatty(STDIN_FILENO) || tcgetpgrp(STDIN_FILENO) != getpgrp()) return;
  struct termios raw;
  if (tcgetattr(STDIN_FILENO, &gSaved) != 0) return;
  raw = gSaved;
  // No line editing and no echo; ISIG stays, so Ctrl-C still interrupts.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
  raw.c_cc[VMIN] = 0;  // read() answers at once with what is there
  raw.c_cc[VTIME] = 0;
  if (!gAtExitRegistered) {
    std::atexit(restoreAtExit);
    gAtExitRegistered = true;
  }
  for (std::size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i) {
    struct sigaction action {};
    action.sa_handler = restoreOnCrash;
    sigemptyset(&action.sa_mask);
    sigaction(kCrashSignals[i], &action, &gOldCrash[i]);
  }
  gTaken = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
    gTaken = 0;
    return;
  }
  active_ = true;
}

TerminalKeys::~TerminalKeys() {
  if (!active_) return;
  restoreTerminal();
  for (std::size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i)
    sigaction(kCrashSignals[i], &gOldCrash[i], nullptr);
}

std::vector<int> TerminalKeys::read() {
  if (!active_) return {};
  std::string bytes;
  char buffer[256];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (got < static_cast<ssize_t>(sizeof buffer)) break;
  }
  return decode(bytes);
}

}  // namespace detail
}  // namespace tamrix
