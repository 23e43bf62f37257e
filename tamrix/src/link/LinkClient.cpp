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
  if (socketPath.size() >= sizeof address.sun_path)
    throw linkError(socketPath, "the path is longer than a socket path may be");
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw linkError(socketPath, std::strerror(errno));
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
  if (link::readMessage(fd, answer, link::kMaxRequest) != link::ReadResult::Ok)
    throw linkError(socketPath, "closed the link without a welcome");
  try {
    WireReader in(answer);
    const std::uint8_t type = in.u8();
    if (type == link::kRefused) throw linkError(socketPath, in.str(link::kMaxName));
    if (type != link::kWelcome) throw linkError(socketPath, "answered with an unknown message");
    client->startSteps_ = in.i64();
  } catch (const LinkError& e) {
    throw linkError(socketPath, e.what());
  }
  return client;
}

LinkClient::~LinkClient() { ::close(fd_); }

bool LinkClient::step(std::uint32_t count, std::uint32_t commandCount,
                      const std::vector<std::uint8_t>& commands, std::vector<std::uint8_t>& reply) {
  out_.clear();
  out_.u8(link::kStep);
  out_.u32(count);
  out_.u32(commandCount);
  out_.raw(commands.data(), commands.size());
  if (!link::writeMessage(fd_, out_)) {
    std::fprintf(stderr, "tamrix: lost the world process at %s (%s); the run ends\n",
                 socketPath_.c_str(), std::strerror(errno));
    return false;
  }
  const link::ReadResult result = link::readMessage(fd_, in_, link::kMaxReply);
  if (result != link::ReadResult::Ok || in_[0] != link::kReply) {
    std::fprintf(stderr, "tamrix: lost the world process at %s (%s); the run ends\n",
                 socketPath_.c_str(),
                 result == link::ReadResult::Closed ? "it closed the link" : "a broken reply");
    return false;
  }
  reply.swap(in_);  // no copy: the caller reads past the type byte
  return true;
}

}  // namespace detail
}  // namespace tamrix
