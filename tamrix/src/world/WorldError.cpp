/*
 * Joins file, position and reason into the one text that what() returns, dropping unknown
 * positions.
 */
#include "world/WorldError.hpp"

namespace tamrix {

// The base is built first, so the text copies `file` and `reason` before they are moved.
WorldError::WorldError(std::string file, int line, int column, std::string reason)
    : std::runtime_error(file + (line > 0 ? ":" + std::to_string(line) : std::string()) +
                         (line > 0 && column > 0 ? ":" + std::to_string(column) : std::string()) +
                         ": " + reason),
      file_(std::move(file)),
      line_(line),
      column_(column),
      reason_(std::move(reason)) {}

}  // namespace tamrix
