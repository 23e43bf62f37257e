// Reads a world file into its definition structs. Either the whole world is valid and
// returned, or WorldError is thrown naming the file, the line and column, and the reason.
#pragma once

#include <string>

#include "world/WorldDef.hpp"
#include "world/WorldError.hpp"

namespace tamrix {
namespace detail {

// Name under which the built-in default world appears in messages.
extern const char* const kDefaultWorldName;

// A regular file of at most 16 MiB: devices, pipes and larger files are refused unread.
WorldDef loadWorldFile(const std::string& path);
// `file` names the text in messages.
WorldDef loadWorldText(const std::string& text, const std::string& file);
// The built-in default world (worlds/default.yaml, embedded at build time).
WorldDef loadDefaultWorld();

}  // namespace detail
}  // namespace tamrix
