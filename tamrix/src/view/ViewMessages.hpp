// The text of the live view's WebSocket messages: JSON written for the page, and the small input
// messages the page sends back:
//   {"type":"key","code":<key code with modifier flags, as Keyboard.hpp>}
//   {"type":"move","u":<0..1>,"v":<0..1>}
//   {"type":"button","button":<1 left, 2 middle, 3 right>,"down":<true|false>}
// each with an optional "robot":<index into the view's robots> for the robot it is for.
#pragma once

#include <string>

#include "input/InputScript.hpp"
#include "world/WorldDef.hpp"

namespace tamrix {
namespace detail {

// Appends `text` as a JSON string, quoted and escaped.
void appendJsonString(std::string& out, const std::string& text);
// Appends `value` with at most `decimals` decimals and no trailing zeros; null if not finite.
void appendJsonNumber(std::string& out, double value, int decimals);
// Decimals of the views' places and sizes in metres: 0.1 mm.
constexpr int kViewMetres = 4;
// Appends "key":value, the value as appendJsonNumber.
void appendJsonField(std::string& out, const char* key, double value, int decimals = kViewMetres);
// Appends a pose's "x", "y" and "theta" fields.
void appendJsonPose(std::string& out, const Pose2D& pose);

// The most robots a view names in its input messages.
constexpr int kMaxViewRobots = 100000;

// Reads one input message into `event` (its time is left alone) and the robot it names into
// `robot` (-1 when it names none; with no `robot` given, naming one is refused). Strict: one
// flat object, no unknown or repeated keys, each value of its type and range. Returns an empty
// string, or why the message was refused.
std::string parseViewInput(const std::string& text, InputEvent& event, int* robot = nullptr);

}  // namespace detail
}  // namespace tamrix
