/*
 * Writes JSON text for the live view and reads the page's input messages back into InputEvent
 * values. The writers only append to a string the caller owns, so the caller supplies braces and
 * separators. Reading has two stages: FlatObject checks the syntax and collects the pairs in a
 * map, then parseViewInput takes out the keys that the message's type calls for and refuses
 * whatever is left. Errors travel as strings, where empty means success, and the caller's event
 * and robot are written only after every check has passed.
 */
#include "view/ViewMessages.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <tamrix/Keyboard.hpp>

namespace tamrix {
namespace detail {

void appendJsonString(std::string& out, const std::string& text) {
  out += '"';
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the control character
    // test below; as unsigned they are copied through unchanged.
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

void appendJsonNumber(std::string& out, double value, int decimals) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char text[48];
  int n = std::snprintf(text, sizeof text, "%.*f", decimals, value);
  // snprintf returns the length it needed, so a result of 48 or more means the text was cut off;
  // null is written rather than a wrong number.
  if (n <= 0 || n >= static_cast<int>(sizeof text)) {
    out += "null";
    return;
  }
  // Only with decimals is there a point to stop the stripping; without one, 100 would shrink to 1.
  // At four decimals 1.5000 becomes 1.5, and 2.0000 becomes 2. and then 2.
  if (decimals > 0) {
    while (text[n - 1] == '0') --n;
    if (text[n - 1] == '.') --n;
  }
  if (n == 2 && text[0] == '-' && text[1] == '0') {  // -0.0001 rounded
    out += '0';
    return;
  }
  out.append(text, static_cast<std::size_t>(n));
}

// The key goes out unescaped, so it must hold no quote, backslash or control character.
void appendJsonField(std::string& out, const char* key, double value, int decimals) {
  out += '"';
  out += key;
  out += "\":";
  appendJsonNumber(out, value, decimals);
}

void appendJsonPose(std::string& out, const Pose2D& pose) {
  appendJsonField(out, "x", pose.x);
  out += ',';
  appendJsonField(out, "y", pose.y);
  out += ',';
  appendJsonField(out, "theta", pose.theta);
}

namespace {

struct Value {
  enum class Kind { String, Number, Bool } kind;
  std::string text;
  double number = 0.0;
  bool flag = false;
};

// One flat JSON object of string, number and boolean values.
class FlatObject {
 public:
  // Keeps a reference, so the text must outlive this object.
  explicit FlatObject(const std::string& text) : s_(text) {}

  std::string read(std::map<std::string, Value>& values) {
    space();
    if (!eat('{')) return "not a JSON object";
    space();
    if (eat('}')) return end();
    for (;;) {
      std::string key;
      space();
      if (!string(key)) return "a key must be a string";
      space();
      if (!eat(':')) return "':' expected after a key";
      space();
      Value value{};
      std::string error = this->value(value);
      if (!error.empty()) return error;
      // emplace leaves an existing entry alone and reports it, so a repeated key is refused
      // instead of one value silently winning.
      if (!values.emplace(key, value).second) return "key '" + key + "' given twice";
      space();
      // After a comma the loop insists on another key, so a trailing comma is an error.
      if (eat(',')) continue;
      if (eat('}')) return end();
      return "',' or '}' expected";
    }
  }

 private:
  std::string end() {
    space();
    return at_ == s_.size() ? "" : "text after the object";
  }
  void space() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r'))
      ++at_;
  }
  // Moves on only when the character matches, which lets callers probe for optional parts such as
  // a sign.
  bool eat(char c) {
    if (at_ < s_.size() && s_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // Plain strings only: the keys and names of these messages need no escapes.
  bool string(std::string& out) {
    if (!eat('"')) return false;
    const std::size_t start = at_;
    while (at_ < s_.size() && s_[at_] != '"') {
      const unsigned char c = static_cast<unsigned char>(s_[at_]);
      if (c == '\\' || c < 0x20 || c >= 0x7f) return false;
      ++at_;
    }
    if (at_ == s_.size()) return false;
    out = s_.substr(start, at_ - start);
    ++at_;
    return true;
  }
  std::string value(Value& v) {
    if (at_ < s_.size() && s_[at_] == '"') {
      v.kind = Value::Kind::String;
      return string(v.text) ? "" : "a malformed string";
    }
    if (s_.compare(at_, 4, "true") == 0) {
      at_ += 4;
      v.kind = Value::Kind::Bool;
      v.flag = true;
      return "";
    }
    if (s_.compare(at_, 5, "false") == 0) {
      at_ += 5;
      v.kind = Value::Kind::Bool;
      v.flag = false;
      return "";
    }
    // JSON's number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    const std::size_t start = at_;
    eat('-');
    auto digits = [&] {
      const std::size_t from = at_;
      while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
      return at_ - from;
    };
    // A leading zero stands alone: for 012 the number ends after 0, and read() then refuses the 12
    // because it expects a comma or brace.
    if (eat('0')) {
    } else if (digits() == 0) {
      return "a value must be a string, a number, true or false";
    }
    if (eat('.') && digits() == 0) return "a malformed number";
    if (eat('e') || eat('E')) {
      if (!eat('+')) eat('-');
      if (digits() == 0) return "a malformed number";
    }
    v.kind = Value::Kind::Number;
    // strtod sees only the characters checked above, so forms it would take by itself, such as hex
    // or inf, never reach it. 1e999 fits the grammar but overflows to infinity and is refused.
    v.number = std::strtod(s_.substr(start, at_ - start).c_str(), nullptr);
    return std::isfinite(v.number) ? "" : "a number out of range";
  }

  const std::string& s_;
  std::size_t at_ = 0;
};

constexpr int kModifierFlags = Keyboard::SHIFT | Keyboard::CONTROL | Keyboard::ALT;
constexpr int kLastKey = Keyboard::F1 + 11;

}  // namespace

std::string parseViewInput(const std::string& text, InputEvent& event, int* robot) {
  std::map<std::string, Value> values;
  std::string error = FlatObject(text).read(values);
  if (!error.empty()) return error;

  // Moves a value out of the map once its kind is right; erasing it is what lets the final check
  // treat leftovers as unknown keys.
  auto take = [&](const char* key, Value::Kind kind, Value& out) -> std::string {
    auto it = values.find(key);
    if (it == values.end()) return std::string("key '") + key + "' missing";
    if (it->second.kind != kind) return std::string("key '") + key + "' has the wrong type";
    out = it->second;
    values.erase(it);
    return "";
  };
  Value type{}, a{}, b{};
  if (!(error = take("type", Value::Kind::String, type)).empty()) return error;
  int named = -1;
  // With no robot pointer the key stays in the map and is refused at the end as unknown.
  if (robot && values.count("robot")) {
    Value index{};
    if (!(error = take("robot", Value::Kind::Number, index)).empty()) return error;
    if (index.number != std::floor(index.number) || index.number < 0 ||
        index.number >= kMaxViewRobots)
      return "not a robot index";
    named = static_cast<int>(index.number);
  }
  InputEvent result;
  if (type.text == "key") {
    if (!(error = take("code", Value::Kind::Number, a)).empty()) return error;
    const double code = a.number;
    // The range is checked while still a double, since converting one that does not fit an int is
    // undefined.
    if (code != std::floor(code) || code < 0 || code > (kLastKey | kModifierFlags))
      return "not a key code";
    const int c = static_cast<int>(code);
    // Refuses bits outside the key and modifier masks, modifiers with no key, and keys past the
    // last one.
    if ((c & ~(Keyboard::KEY | kModifierFlags)) != 0 || (c & Keyboard::KEY) == 0 ||
        (c & Keyboard::KEY) > kLastKey)
      return "not a key code";
    result.kind = InputEvent::Kind::Key;
    result.code = c;
  } else if (type.text == "move") {
    if (!(error = take("u", Value::Kind::Number, a)).empty()) return error;
    if (!(error = take("v", Value::Kind::Number, b)).empty()) return error;
    if (a.number < 0.0 || a.number > 1.0 || b.number < 0.0 || b.number > 1.0)
      return "u and v must be from 0 to 1";
    result.kind = InputEvent::Kind::Move;
    result.u = a.number;
    result.v = b.number;
  } else if (type.text == "button") {
    if (!(error = take("button", Value::Kind::Number, a)).empty()) return error;
    if (!(error = take("down", Value::Kind::Bool, b)).empty()) return error;
    if (a.number != 1.0 && a.number != 2.0 && a.number != 3.0)
      return "the button must be 1, 2 or 3";
    result.kind = InputEvent::Kind::Button;
    result.button = static_cast<int>(a.number);
    result.down = b.flag;
  } else {
    return "unknown type '" + type.text + "'";
  }
  if (!values.empty()) return "unknown key '" + values.begin()->first + "'";
  // The event's own time is carried over before the whole struct is overwritten.
  result.timeMs = event.timeMs;
  event = result;
  if (robot) *robot = named;
  return "";
}

}  // namespace detail
}  // namespace tamrix
