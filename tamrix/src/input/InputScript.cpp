/*
 * Reads a script of timed key and mouse events into a list in time order. readInputScript loads
 * the file within a size limit and hands the text to parseInputScript, which builds one event from
 * each line that is neither blank nor a comment. Key names go through keyCode, which strips the
 * modifiers and leaves the rest to key(). The first line that does not parse throws WorldError, so
 * a caller gets the whole script or nothing.
 */
#include "input/InputScript.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <tamrix/Keyboard.hpp>

#include "world/BoundedFile.hpp"
#include "world/WorldError.hpp"

namespace tamrix {
namespace detail {

namespace {

using K = Keyboard;

// A key every step of a ten-minute run at 1 ms steps takes about 13 MiB.
constexpr std::size_t kMaxScriptBytes = 16u << 20;

struct Named {
  const char* name;
  int code;
};

const Named kNamedKeys[] = {
    {"BACKSPACE", K::BACKSPACE}, {"TAB", K::TAB},       {"ENTER", K::ENTER},
    {"ESCAPE", K::ESCAPE},       {"SPACE", K::SPACE},   {"DELETE", K::DELETE},
    {"UP", K::UP},               {"DOWN", K::DOWN},     {"LEFT", K::LEFT},
    {"RIGHT", K::RIGHT},         {"HOME", K::HOME},     {"END", K::END},
    {"PAGEUP", K::PAGE_UP},      {"PAGEDOWN", K::PAGE_DOWN}, {"INSERT", K::INSERT},
};

const Named kModifiers[] = {{"SHIFT+", K::SHIFT}, {"CTRL+", K::CONTROL}, {"ALT+", K::ALT}};

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool number(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtod sets errno when out of range but does not clear it on success, so an old ERANGE would
  // reject a good number.
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  // The whole word must be used up, so "5s" fails; strtod also accepts "inf" and "nan", which
  // isfinite turns away.
  return *end == '\0' && errno != ERANGE && std::isfinite(value);
}

int key(const std::string& name) {
  if (name.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(name[0]);
    if (c < 33 || c > 126) return -1;
    // Letters come out in upper case, so "a" and "A" give the same code, neither with a shift
    // flag.
    return std::toupper(c);
  }
  const std::string word = upper(name);
  if (word.rfind("CODE=", 0) == 0) {
    const std::string digits = name.substr(5);
    // Nine digits at most keep the value within a 32-bit int, so atoi cannot overflow.
    if (digits.empty() || digits.size() > 9) return -1;
    for (char c : digits)
      if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    return std::atoi(digits.c_str());
  }
  for (const Named& n : kNamedKeys)
    if (word == n.name) return n.code;
  if (word.size() >= 2 && word[0] == 'F') {
    const int f = std::atoi(word.c_str() + 1);
    // Comparing with the rebuilt name rejects "F05" and "F1X", which atoi reads as 5 and 1.
    if (f >= 1 && f <= 12 && word == "F" + std::to_string(f)) return K::F1 + f - 1;
  }
  return -1;
}

}  // namespace

int keyCode(const std::string& name) {
  int flags = 0;
  std::size_t at = 0;
  // "+" alone is the plus key, and so is a trailing one after modifiers ("Shift++").
  for (bool more = true; more && name.size() - at > 1;) {
    more = false;
    for (const Named& m : kModifiers) {
      const std::size_t len = std::strlen(m.name);
      // Something must follow the modifier, so "Shift+" alone is left whole and fails as a key.
      // The outer loop starts over after a match, which lets modifiers come in any order:
      // "Ctrl+Shift+a" sets both flags and leaves "a".
      if (upper(name.substr(at, len)) == m.name && name.size() > at + len) {
        flags |= m.code;
        at += len;
        more = true;
      }
    }
  }
  const int code = key(name.substr(at));
  return code < 0 ? -1 : code | flags;
}

std::vector<InputEvent> parseInputScript(const std::string& text, const std::string& file) {
  std::vector<InputEvent> events;
  std::istringstream in(text);
  std::string line;
  int lineNumber = 0;
  double last = 0.0;
  while (std::getline(in, line)) {
    ++lineNumber;
    // Always throws, so code after a failed check does not run; the reads of w[1] below rely on
    // this.
    auto fail = [&](const std::string& reason) { throw WorldError(file, lineNumber, 0, reason); };
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty() || w[0][0] == '#') continue;

    InputEvent event;
    double seconds;
    if (!number(w[0], seconds) || seconds < 0.0)
      fail("the time must be a number of simulated seconds >= 0, got '" + w[0] + "'");
    // Equal times pass, so several events can share one instant and keep their script order.
    if (seconds < last) fail("the time " + w[0] + " s is earlier than the line before");
    last = seconds;
    event.timeMs = seconds * 1000.0;
    if (w.size() < 2) fail("an event (key or mouse) must follow the time");

    if (w[1] == "key") {
      if (w.size() != 3) fail("expected '<seconds> key <key>'");
      event.kind = InputEvent::Kind::Key;
      event.code = keyCode(w[2]);
      if (event.code < 0)
        fail("unknown key '" + w[2] + "' (a character, a key name such as LEFT or F5, or "
             "code=<n>, after Shift+, Ctrl+, Alt+)");
    } else if (w[1] == "mouse" && w.size() >= 3 && w[2] == "move") {
      if (w.size() != 5) fail("expected '<seconds> mouse move <u> <v>'");
      event.kind = InputEvent::Kind::Move;
      if (!number(w[3], event.u) || !number(w[4], event.v) || event.u < 0.0 || event.u > 1.0 ||
          event.v < 0.0 || event.v > 1.0)
        fail("the pointer position u, v must be numbers from 0 to 1");
    } else if (w[1] == "mouse" && w.size() >= 3 && (w[2] == "down" || w[2] == "up")) {
      if (w.size() != 4) fail("expected '<seconds> mouse " + w[2] + " left|middle|right'");
      event.kind = InputEvent::Kind::Button;
      event.down = w[2] == "down";
      const std::string b = w[3];
      event.button = b == "left" ? 1 : b == "middle" ? 2 : b == "right" ? 3 : 0;
      if (event.button == 0) fail("the button must be left, middle or right, got '" + b + "'");
    } else {
      fail("unknown event '" + w[1] + (w.size() > 2 ? " " + w[2] : "") +
           "' (expected key, mouse move, mouse down or mouse up)");
    }
    events.push_back(event);
  }
  return events;
}

std::vector<InputEvent> readInputScript(const std::string& path) {
  std::string text;
  try {
    text = readBoundedFile(path, kMaxScriptBytes, "event script");
  } catch (const BoundedFileError& e) {
    throw WorldError("TAMRIX_EVENTS", 0, 0, "cannot open '" + path + "': " + e.reason());
  }
  return parseInputScript(text, path);
}

}  // namespace detail
}  // namespace tamrix
