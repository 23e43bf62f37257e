// The one way world files are read: typed access to the keys of one YAML map, with defaults,
// and a check that every key of the map was asked for, so that a misspelt key is an error
// instead of a silently applied default. Every failure throws WorldError with the file, the
// line and column of the offending node, and the item it belongs to.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "world/WorldError.hpp"

namespace tamrix {
namespace detail {

// The values a number key accepts, both ends included, and its unit for messages ("m", "kg";
// empty for none).
struct Range {
  double low;
  double high;
  const char* unit;
};

class YamlReader {
 public:
  // `node` must be a map; `where` names the item in messages ("robot 'rover'"), empty at the
  // top level.
  YamlReader(const YAML::Node& node, std::string file, std::string where);

  bool has(const std::string& key) const;

  // A missing key takes `fallback`; without a fallback the key is required.
  double number(const std::string& key, std::optional<double> fallback = std::nullopt);
  // As number(), and the value must lie in `range`.
  double number(const std::string& key, std::optional<double> fallback, const Range& range);
  long long integer(const std::string& key, std::optional<long long> fallback = std::nullopt);
  std::string text(const std::string& key, std::optional<std::string> fallback = std::nullopt);
  bool flag(const std::string& key, std::optional<bool> fallback = std::nullopt);

  // A nested map; required.
  YamlReader map(const std::string& key, const std::string& where);
  // A sequence; an absent key gives an empty list unless `required`.
  std::vector<YAML::Node> list(const std::string& key, bool required);
  // The node of a key as it is, marked as read; undefined when absent.
  YAML::Node raw(const std::string& key);

  // Throws for the value of `key` (or for the map when the key is absent).
  [[noreturn]] void fail(const std::string& key, const std::string& reason) const;
  [[noreturn]] void failAt(const YAML::Node& node, const std::string& reason) const;
  // Rejects keys that were never asked for, and keys given twice.
  void finish() const;

  const std::string& file() const { return file_; }
  const std::string& where() const { return where_; }
  const YAML::Node& node() const { return node_; }

  // Conversions of a single scalar node, for list items.
  double toNumber(const YAML::Node& node, const std::string& what) const;
  double toNumber(const YAML::Node& node, const std::string& what, const Range& range) const;

 private:
  std::optional<YAML::Node> take(const std::string& key);

  YAML::Node node_;
  std::string file_;
  std::string where_;
  std::set<std::string> read_;
};

// Why `text` cannot be shown as it stands (bytes that are not UTF-8, control characters; tab and
// line feed allowed with `lineBreaks`), or "".
std::string textProblem(const std::string& text, bool lineBreaks);

// Throws WorldError at `node`'s mark (the mark's 0-based line and column made 1-based).
[[noreturn]] void failAtNode(const std::string& file, const YAML::Node& node,
                             const std::string& reason);

}  // namespace detail
}  // namespace tamrix
