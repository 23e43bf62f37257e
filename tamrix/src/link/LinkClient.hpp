// A controller's end of the link to its world process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/Handover.hpp"
#include "link/Wire.hpp"

namespace tamrix {
namespace detail {

class LinkClient {
 public:
  // Connects to the world process listening at `socketPath` and claims `robot`. Throws
  // WorldError naming the socket with the reason: nothing listens there, the world refused
  // the robot (its words), or it did not answer in time.
  static std::unique_ptr<LinkClient> connect(const std::string& socketPath,
                                             const std::string& robot);
  ~LinkClient();
  LinkClient(const LinkClient&) = delete;
  LinkClient& operator=(const LinkClient&) = delete;

  // The world's basic step count when the robot was welcomed.
  long long startSteps() const { return startSteps_; }
  // Asks for `count` basic steps with `commandCount` encoded commands and waits for the
  // reply: `reply` points at it in the shared memory (its first byte the message type), valid
  // until the next step. False, with the reason on stderr, once the world process is gone or
  // answers nonsense.
  bool step(std::uint32_t count, std::uint32_t commandCount,
            const std::vector<std::uint8_t>& commands, const std::uint8_t*& reply,
            std::size_t& replySize);

  // What the world answers a run-control request.
  struct ControlAnswer {
    bool linked = false;  // false: the world process is gone (the reason went to stderr)
    bool ok = false;
    std::uint8_t state = 0;  // link::ControlState flags
    long long steps = 0;
    long long resets = 0;
    std::string message;  // why, when refused
  };
  // Sends a run-control request (link::ControlOp) between steps and waits for the answer.
  ControlAnswer control(std::uint8_t op, long long argument);

 private:
  LinkClient(int fd, std::string socketPath) : fd_(fd), socketPath_(std::move(socketPath)) {}

  int fd_;
  std::string socketPath_;
  long long startSteps_ = 0;
  std::unique_ptr<link::Handover> handover_;
  std::unique_ptr<link::StepBell> bell_;
  WireWriter out_;
};

}  // namespace detail
}  // namespace tamrix
