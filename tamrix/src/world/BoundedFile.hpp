// Reading a file named from outside (a world, an event script, a trajectory) without letting
// the name decide how much is read or whether the reader ever returns.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace tamrix {
namespace detail {

// Why a file was refused, without its name: the callers put it in their own messages. what():
// "cannot open <what>: <reason>" (or "cannot read", or "the <what> is larger than ...").
class BoundedFileError : public std::runtime_error {
 public:
  BoundedFileError(const std::string& message, std::string reason)
      : std::runtime_error(message), reason_(std::move(reason)) {}
  // The reason alone: "it is a directory", "No such file or directory".
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// The whole content of a regular file of at most `maxBytes`. Opened without blocking, so a FIFO
// is refused instead of holding the caller; devices (/dev/zero), directories and larger files
// are refused unread. `what` names the file in reasons ("world file").
std::string readBoundedFile(const std::string& path, std::size_t maxBytes, const std::string& what);

}  // namespace detail
}  // namespace tamrix
