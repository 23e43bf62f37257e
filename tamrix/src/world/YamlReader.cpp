/*
 * Turns the keys of one parsed YAML map into checked C++ values, and any failure into a WorldError
 * carrying a position. Each typed read goes through take(), which records the key in read_ before
 * the value is converted. finish() then compares the map's keys with read_, so it has to run after
 * the last read. Failures inside the reader pass through failAt(), which adds the item's name, to
 * failAtNode(), which adds the position. A nested reader from map() keeps its own read_ and needs
 * its own finish().
 */
#include "world/YamlReader.hpp"

#include <cmath>
#include <map>
#include <sstream>

namespace tamrix {

namespace detail {

namespace {

std::string describe(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Scalar:
      return "'" + node.Scalar() + "'";
    case YAML::NodeType::Sequence:
      return "a list";
    case YAML::NodeType::Map:
      return "a map";
    case YAML::NodeType::Null:
      return "nothing";
    default:
      return "an undefined value";
  }
}

// Only an exactly equal double gets a name; other values print with the stream's default six
// digits, so -pi appears as -3.14159.
std::string bound(double value) {
  constexpr double kPi = 3.141592653589793;
  constexpr double kTwoPi = 6.283185307179586;
  if (value == kPi) return "pi";
  if (value == kTwoPi) return "2 pi";
  if (value == -kTwoPi) return "-2 pi";
  std::ostringstream text;
  text << value;
  return text.str();
}

}  // namespace

std::string textProblem(const std::string& text, bool lineBreaks) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = bytes[i];
    const std::string at = " at byte " + std::to_string(i + 1);
    if (c < 0x80) {
      // Carriage return is refused even with `lineBreaks`, and so is DEL (0x7f), which lies above
      // the 0x20 limit.
      if ((c < 0x20 && !(lineBreaks && (c == '\n' || c == '\t'))) || c == 0x7f)
        return "must not hold control characters, found code " + std::to_string(c) + at;
      ++i;
      continue;
    }
    // The length of the sequence and the smallest code point it may carry (no overlong forms).
    const std::size_t length = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3
                             : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    // Keeps the payload bits of the lead byte; each continuation byte then adds six. For the bytes
    // c3 a9: 0x03, shifted to 0xc0, joined with 0x29, gives 0xe9.
    unsigned long code = length == 2 ? c & 0x1f : length == 3 ? c & 0x0f : c & 0x07;
    // The length test comes before the loop, so a sequence cut off by the end of the text is
    // refused without reading past it.
    bool valid = length != 0 && i + length <= n;
    for (std::size_t k = 1; valid && k < length; ++k) {
      valid = (bytes[i + k] & 0xc0) == 0x80;
      code = (code << 6) | (bytes[i + k] & 0x3f);
    }
    // The lead byte alone does not rule out every bad form: e0 80 80 decodes to 0, below 0x800, ed
    // a0 80 to the surrogate 0xd800, and f4 90 80 80 to 0x110000, above the last code point.
    const unsigned long least = length == 3 ? 0x800 : length == 4 ? 0x10000 : 0x80;
    valid = valid && code >= least && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff);
    if (!valid) return "must be UTF-8 text, found a byte that is not" + at;
    // Codes 0x80 to 0x9f are control characters too, though validly encoded: c2 85 is reported as
    // code 133.
    if (code <= 0x9f) return "must not hold control characters, found code " + std::to_string(code) + at;
    i += length;
  }
  return "";
}

void failAtNode(const std::string& file, const YAML::Node& node, const std::string& reason) {
  // IsDefined() is asked first because Mark() can throw on an invalid node.
  YAML::Mark mark = node.IsDefined() ? node.Mark() : YAML::Mark::null_mark();
  if (mark.is_null()) throw WorldError(file, 0, 0, reason);
  throw WorldError(file, mark.line + 1, mark.column + 1, reason);
}

YamlReader::YamlReader(const YAML::Node& node, std::string file, std::string where)
    : node_(node), file_(std::move(file)), where_(std::move(where)) {
  if (!node_.IsMap()) failAt(node_, "expected a map of keys, got " + describe(node_));
}

// Does not mark the key as read: a key that is only tested here still fails in finish().
bool YamlReader::has(const std::string& key) const { return node_[key].IsDefined(); }

std::optional<YAML::Node> YamlReader::take(const std::string& key) {
  read_.insert(key);
  // Const access: yaml-cpp's non-const operator[] would add the key to the map.
  YAML::Node value = static_cast<const YAML::Node&>(node_)[key];
  // A key written without a value is defined, as null, so it reaches the caller's type check
  // instead of taking the fallback.
  if (!value.IsDefined()) return std::nullopt;
  return value;
}

void YamlReader::failAt(const YAML::Node& node, const std::string& reason) const {
  failAtNode(file_, node, where_.empty() ? reason : where_ + ": " + reason);
}

void YamlReader::fail(const std::string& key, const std::string& reason) const {
  YAML::Node value = node_[key];
  failAt(value.IsDefined() ? value : node_, "'" + key + "' " + reason);
}

double YamlReader::toNumber(const YAML::Node& node, const std::string& what) const {
  double value = 0.0;
  if (!node.IsScalar() || !YAML::convert<double>::decode(node, value))
    failAt(node, what + " must be a number, got " + describe(node));
  // YAML has spellings for infinity and NaN that decode as doubles. NaN must stop here, since both
  // range comparisons would be false for it.
  if (!std::isfinite(value)) failAt(node, what + " must be a finite number, got " + describe(node));
  return value;
}

double YamlReader::toNumber(const YAML::Node& node, const std::string& what,
                            const Range& range) const {
  double value = toNumber(node, what);
  // `range.unit` is dereferenced on failure, so it must be "" and not null when there is no unit.
  if (value < range.low || value > range.high) {
    std::string unit = *range.unit ? std::string(" ") + range.unit : "";
    failAt(node, what + " must be between " + bound(range.low) + " and " + bound(range.high) +
                     unit + ", got " + describe(node));
  }
  return value;
}

double YamlReader::number(const std::string& key, std::optional<double> fallback,
                          const Range& range) {
  auto value = take(key);
  if (!value) {
    // failAt() does not return, so the dereference below always finds a value. The fallback itself
    // is not checked against `range`.
    if (!fallback) failAt(node_, "missing required key '" + key + "'");
    return *fallback;
  }
  return toNumber(*value, "'" + key + "'", range);
}

double YamlReader::number(const std::string& key, std::optional<double> fallback) {
  auto value = take(key);
  if (!value) {
    if (!fallback) failAt(node_, "missing required key '" + key + "'");
    return *fallback;
  }
  return toNumber(*value, "'" + key + "'");
}

long long YamlReader::integer(const std::string& key, std::optional<long long> fallback) {
  auto value = take(key);
  if (!value) {
    if (!fallback) failAt(node_, "missing required key '" + key + "'");
    return *fallback;
  }
  long long result = 0;
  // The whole scalar must parse as an integer, so 2.5 is refused, not truncated. Limits on the
  // value are left to the caller.
  if (!value->IsScalar() || !YAML::convert<long long>::decode(*value, result))
    fail(key, "must be a whole number, got " + describe(*value));
  return result;
}

std::string YamlReader::text(const std::string& key, std::optional<std::string> fallback) {
  auto value = take(key);
  if (!value) {
    if (!fallback) failAt(node_, "missing required key '" + key + "'");
    return *fallback;
  }
  // An unquoted 42 is a scalar as well and is returned as the text "42".
  if (!value->IsScalar()) fail(key, "must be text, got " + describe(*value));
  // Texts reach terminals, logs, ROS names and the live view's JSON: control characters and
  // bytes that are not UTF-8 would be passed on raw there. Free text may hold line breaks.
  const std::string problem = textProblem(value->Scalar(), key == "description");
  if (!problem.empty()) fail(key, problem);
  return value->Scalar();
}

bool YamlReader::flag(const std::string& key, std::optional<bool> fallback) {
  auto value = take(key);
  if (!value) {
    if (!fallback) failAt(node_, "missing required key '" + key + "'");
    return *fallback;
  }
  bool result = false;
  if (!value->IsScalar() || !YAML::convert<bool>::decode(*value, result))
    fail(key, "must be true or false, got " + describe(*value));
  return result;
}

YamlReader YamlReader::map(const std::string& key, const std::string& where) {
  auto value = take(key);
  if (!value) failAt(node_, "missing required key '" + key + "'");
  if (!value->IsMap()) fail(key, "must be a map of keys, got " + describe(*value));
  // `where` replaces this reader's own prefix, so it must name the nested item fully by itself.
  return YamlReader(*value, file_, where);
}

std::vector<YAML::Node> YamlReader::list(const std::string& key, bool required) {
  auto value = take(key);
  if (!value) {
    if (required) failAt(node_, "missing required key '" + key + "'");
    return {};
  }
  // A key with nothing after it counts as an empty list even when `required`, which only demands
  // that the key be present.
  if (value->IsNull()) return {};
  if (!value->IsSequence()) fail(key, "must be a list, got " + describe(*value));
  return std::vector<YAML::Node>(value->begin(), value->end());
}

// take() marks only this key, so finish() does not look inside the returned node; its type and
// contents are the caller's to check.
YAML::Node YamlReader::raw(const std::string& key) {
  auto value = take(key);
  return value ? *value : YAML::Node(YAML::NodeType::Undefined);
}

void YamlReader::finish() const {
  std::map<std::string, int> seen;
  for (auto it = node_.begin(); it != node_.end(); ++it) {
    // A copy: `it->first` lives in a proxy that dies with this statement.
    const YAML::Node key = it->first;
    if (!key.IsScalar()) failAt(key, "keys must be plain names, got " + describe(key));
    const std::string& name = key.Scalar();
    // A lookup by key yields just one of two equal entries, so the repeat is found by walking the
    // map. The error points at the second entry.
    if (++seen[name] > 1) failAt(key, "key '" + name + "' given twice");
    if (!read_.count(name)) failAt(key, "unknown key '" + name + "'");
  }
}

}  // namespace detail
}  // namespace tamrix
