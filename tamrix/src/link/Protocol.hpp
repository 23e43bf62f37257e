// Messages between the world process and its controllers. Over a Unix stream socket, each a
// 4-byte length, then that many bytes, the first of which says what the message is:
//
//   controller -> world   Hello: magic, version, robot name (once, first)
//                         Control: a run-control request (pause, resume, steps while paused,
//                         reset, or only the state), between steps
//   world -> controller   Welcome: the world's step count now, with the step hand-over's
//                         shared memory and doorbell, and the step bell (SCM_RIGHTS; see
//                         Handover.hpp); or
//                         Refused: why, then it closes
//                         ControlReply: done or refused, with the run's state
//
// Through the hand-over's shared memory, the same bytes without the length:
//
//   controller -> world   Step: basic steps to advance, then the commands given since the last
//   world -> controller   Reply: when the step is done (see Simulation::writeReply), or at once
//                         with no step taken when the world is paused and the controller
//                         follows run control
//
// The socket stays open for the whole run: its hang-up is how either side learns the other
// is gone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/Wire.hpp"

namespace tamrix {
namespace detail {
namespace link {

constexpr std::uint32_t kMagic = 0x58524d54;  // "TMRX"
constexpr std::uint32_t kVersion = 3;

enum Message : std::uint8_t {
  kHello = 1,
  kStep = 2,
  kWelcome = 3,
  kRefused = 4,
  kReply = 5,
  kControl = 6,
  kControlReply = 7,
};

// The first byte of a Reply.
enum ReplyFlag : std::uint8_t {
  kEnded = 1,
  kPaused = 2,  // the world is paused (told to controllers that follow run control)
  kHeld = 4,    // paused: no step was taken, time stands
  kClockKeeper = 8,  // this controller is the one that announces the world's time
  kWasReset = 16,    // the world was reset since the last reply
};
// Most basic steps one grant may ask for.
constexpr long long kMaxGrant = 1000000;

// Control: op (u8), argument (i64). ControlReply: ok (u8), state flags (u8), the world's step
// count (i64), how many times it was reset (i64), a text saying why when refused.
// A controller that sends a Query follows run control from then on.
enum ControlOp : std::uint8_t {
  kQuery = 1,
  kPause = 2,
  kResume = 3,
  kGrant = 4,  // argument: basic steps to take while paused
  kReset = 5,
};
enum ControlState : std::uint8_t {
  kStatePaused = 1,
  kStatePaced = 2,
  kStateClockKeeper = 4,  // this controller is the one that announces the world's time
};

// What a controller may send in one message: commands are small, so a larger length is
// garbage. Replies may carry range images.
constexpr std::size_t kMaxRequest = 1 << 20;
constexpr std::size_t kMaxReply = 256u << 20;
constexpr std::size_t kMaxName = 4096;

// The environment variable that points a controller at its world process's socket.
constexpr const char* kSocketVariable = "TAMRIX_WORLD_SOCKET";

enum class ReadResult { Ok, Closed, Failed, TooLarge };

// Sends one message, with `fdCount` descriptors from `fds` attached; false when the peer is
// gone or the send failed (errno says why).
bool writeMessage(int fd, const WireWriter& message, const int* fds = nullptr, int fdCount = 0);
// Reads one whole message into `out`. Closed: the peer closed before a message began.
ReadResult readMessage(int fd, std::vector<std::uint8_t>& out, std::size_t maxSize);
// The same, taking up to `maxFds` descriptors sent with it into `fds` (their number into
// `fdCount`; the caller owns them, also when the message turns out broken).
ReadResult readMessage(int fd, std::vector<std::uint8_t>& out, std::size_t maxSize, int* fds,
                       int maxFds, int& fdCount);

}  // namespace link
}  // namespace detail
}  // namespace tamrix
