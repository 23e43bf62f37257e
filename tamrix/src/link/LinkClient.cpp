/*
 * Sets up a controller's link over a Unix socket, then runs its steps through shared memory. A
 * hello naming the robot goes out, and the welcome brings back the start step count and three
 * descriptors, which become the hand-over and the step bell. From then on steps leave the socket
 * alone except to notice a hang-up, while run control still sends and reads its messages there.
 * Both build their message in the same buffer, so one call has to end before the next begins.
 */
#include "link/LinkClient.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link/Protocol.hpp"
#include "world/WorldError.hpp"

namespace tamrix {
namespace detail {

namespace {

WorldError linkError(const std::string& socketPath, const std::string& reason) {
  return WorldError(link::kSocketVariable, 0, 0, "the world process at " + socketPath + ": " + reason);
}

}  // namespace

std::unique_ptr<LinkClient> LinkClient::connect(const std::string& socketPath,
                                                const std::string& robot) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating zero needs a byte too: with Linux's 108-byte sun_path, 107 characters fit and
  // 108 are refused.
  if (socketPath.size() >= sizeof address.sun_path)
    throw linkError(socketPath, "the path is longer than a socket path may be");
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw linkError(socketPath, std::strerror(errno));
  // The client owns the socket from here, so each throw below closes it through the destructor.
  std::unique_ptr<LinkClient> client(new LinkClient(fd, socketPath));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    throw linkError(socketPath, std::strerror(errno));

  WireWriter hello;
  hello.u8(link::kHello);
  hello.u32(link::kMagic);
  hello.u32(link::kVersion);
  hello.str(robot);
  if (!link::writeMessage(fd, hello)) throw linkError(socketPath, std::strerror(errno));
  std::vector<std::uint8_t> answer;
  int fds[3];
  int fdCount = 0;
  const link::ReadResult result = link::readMessage(fd, answer, link::kMaxRequest, fds, 3, fdCount);
  // Owned here until the hand-over takes them.
  struct Closer {
    int* fds;
    int& count;
    // `count` refers to fdCount itself, so setting that to 0 disarms this; until then every throw
    // closes whatever descriptors arrived.
    ~Closer() {
      for (int i = 0; i < count; ++i) ::close(fds[i]);
    }
  } closer{fds, fdCount};
  if (result != link::ReadResult::Ok)
    throw linkError(socketPath, "closed the link without a welcome");
  try {
    WireReader in(answer);
    const std::uint8_t type = in.u8();
    if (type == link::kRefused) throw linkError(socketPath, in.str(link::kMaxName));
    if (type != link::kWelcome) throw linkError(socketPath, "answered with an unknown message");
    client->startSteps_ = in.i64();
    if (fdCount != 3) throw LinkError("welcomed without the step hand-over's shared memory");
    // Disarmed before adopting, because both adopt calls close what they were given when they
    // throw, and a second close could hit an unrelated descriptor.
    fdCount = 0;
    // Each owns its descriptors from here, even if the other throws.
    try {
      client->handover_ = link::Handover::adopt(fds[0], fds[1]);
    } catch (...) {
      ::close(fds[2]);
      // The bell's descriptor had no owner yet when the hand-over failed, hence the close by hand.
      throw;
    }
    client->bell_ = link::StepBell::adopt(fds[2]);
  } catch (const LinkError& e) {
    throw linkError(socketPath, e.what());
  }
  return client;
}

LinkClient::~LinkClient() { ::close(fd_); }

bool LinkClient::step(std::uint32_t count, std::uint32_t commandCount,
                      const std::vector<std::uint8_t>& commands, const std::uint8_t*& reply,
                      std::size_t& replySize) {
  out_.clear();
  out_.u8(link::kStep);
  out_.u32(count);
  out_.u32(commandCount);
  out_.raw(commands.data(), commands.size());
  // Refused before anything is copied or the sequence number moves, so the world never sees an
  // oversized request.
  if (!handover_->post(out_.bytes().data(), out_.bytes().size())) {
    std::fprintf(stderr,
                 "tamrix: the commands of one step take %zu bytes, more than the link's %zu; "
                 "the run ends\n",
                 out_.bytes().size(), link::kMaxRequest);
    return false;
  }
  // A step of one basic step ends with everyone's: asleep on the bell, one wake-up serves all.
  if (!handover_->awaitReply(fd_, reply, replySize, count == 1 ? bell_.get() : nullptr) ||
      reply[0] != link::kReply) {
    // The first byte was read only after awaitReply succeeded, which guarantees a reply of at
    // least one byte.
    std::fprintf(stderr, "tamrix: lost the world process at %s (it closed the link or sent a broken reply); "
                 "the run ends\n",
                 socketPath_.c_str());
    return false;
  }
  return true;
}

// The answer arrives on the socket, so it must be read before the next step: awaitReply takes
// anything readable there for a lost world.
LinkClient::ControlAnswer LinkClient::control(std::uint8_t op, long long argument) {
  // Starts with `linked` false, which is what the early returns below report.
  ControlAnswer answer;
  out_.clear();
  out_.u8(link::kControl);
  out_.u8(op);
  out_.i64(argument);
  if (!link::writeMessage(fd_, out_)) {
    std::fprintf(stderr, "tamrix: lost the world process at %s (%s)\n", socketPath_.c_str(),
                 std::strerror(errno));
    return answer;
  }
  std::vector<std::uint8_t> in;
  if (link::readMessage(fd_, in, link::kMaxRequest) != link::ReadResult::Ok) {
    std::fprintf(stderr, "tamrix: lost the world process at %s (it closed the link)\n",
                 socketPath_.c_str());
    return answer;
  }
  try {
    WireReader reader(in);
    if (reader.u8() != link::kControlReply) throw LinkError("not an answer to run control");
    answer.ok = reader.u8() != 0;
    answer.state = reader.u8();
    answer.steps = reader.i64();
    answer.resets = reader.i64();
    answer.message = reader.str(link::kMaxName);
    // Set last: an answer that breaks off halfway leaves it false, even if some fields above were
    // already filled.
    answer.linked = true;
  } catch (const LinkError& e) {
    std::fprintf(stderr, "tamrix: a broken answer from the world process at %s (%s)\n",
                 socketPath_.c_str(), e.what());
  }
  return answer;
}

}  // namespace detail
}  // namespace tamrix
