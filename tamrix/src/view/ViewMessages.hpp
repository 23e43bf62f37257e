// The text of the live view's WebSocket messages: JSON written for the page, and the small input
// messages the page sends back:
//   {"type":"key","code":<key code with modifier flags, as Keyboard.hpp>}
//   {"type":"move","u":<0..1>,"v":<0..1>}
//   {"type":"button","button":<1 left, 2 middle, 3 right>,"down":<true|false>}
#pragma once

#include <string>

#include "input/InputScript.hpp"

namespace tamrix {
namespace detail {

// Appends `text` as a JSON string, quoted and escaped.
void appendJsonString(std::string& out, const std::string& text);
// Appends `value` with at most `decimals` decimals and no trailing zeros; null if not finite.
void appendJsonNumber(std::string& out, double value, int decimals);

// Reads one input message into `event` (its time is left alone). Strict: one flat object, no
// unknown or repeated keys, each value of its type and range. Returns an empty string, or why
// the message was refused.
std::string parseViewInput(const std::string& text, InputEvent& event);

}  // namespace detail
}  // namespace tamrix
