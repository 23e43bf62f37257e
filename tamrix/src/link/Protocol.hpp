// Messages between the world process and its controllers, over a Unix stream socket: each is a
// 4-byte length, then that many bytes, the first of which says what the message is.
//
//   controller -> world   Hello: magic, version, robot name (once, first)
//                         Step: basic steps to advance, then the commands given since the last
//   world -> controller   Welcome: the world's step count now; or Refused: why, then it closes
//                         Reply: when the step is done (see Simulation::writeReply)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/Wire.hpp"

namespace tamrix {
namespace detail {
namespace link {

constexpr std::uint32_t kMagic = 0x58524d54;  // "TMRX"
constexpr std::uint32_t kVersion = 1;

enum Message : std::uint8_t {
  kHello = 1,
  kStep = 2,
  kWelcome = 3,
  kRefused = 4,
  kReply = 5,
};

// What a controller may send in one message: commands are small, so a larger length is
// garbage. Replies may carry range images.
constexpr std::size_t kMaxRequest = 1 << 20;
constexpr std::size_t kMaxReply = 256u << 20;
constexpr std::size_t kMaxName = 4096;

// The environment variable that points a controller at its world process's socket.
constexpr const char* kSocketVariable = "TAMRIX_WORLD_SOCKET";

enum class ReadResult { Ok, Closed, Failed, TooLarge };

// Sends one message; false when the peer is gone or the send failed (errno says why).
bool writeMessage(int fd, const WireWriter& message);
// Reads one whole message into `out`. Closed: the peer closed before a message began.
ReadResult readMessage(int fd, std::vector<std::uint8_t>& out, std::size_t maxSize);

}  // namespace link
}  // namespace detail
}  // namespace tamrix
