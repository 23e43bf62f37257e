#include "link/Protocol.hpp"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace tamrix {
namespace detail {
namespace link {

namespace {

// Reads exactly `size` bytes; 0 when the peer closed first, -1 on an error.
long readFully(int fd, void* data, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, p + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      if (done == 0) return 0;
      errno = EPROTO;  // cut off inside a message
      return -1;
    } else if (errno != EINTR) {
      return -1;
    }
  }
  return static_cast<long>(done);
}

}  // namespace

bool writeMessage(int fd, const WireWriter& message) {
  const std::uint32_t length = static_cast<std::uint32_t>(message.bytes().size());
  iovec parts[2] = {{const_cast<std::uint32_t*>(&length), sizeof length},
                    {const_cast<std::uint8_t*>(message.bytes().data()), length}};
  std::size_t total = sizeof length + length;
  std::size_t sent = 0;
  while (sent < total) {
    // Skip what is already out, across the two parts.
    iovec rest[2];
    int count = 0;
    std::size_t skip = sent;
    for (const iovec& part : parts) {
      if (skip >= part.iov_len) {
        skip -= part.iov_len;
        continue;
      }
      rest[count++] = {static_cast<std::uint8_t*>(part.iov_base) + skip, part.iov_len - skip};
      skip = 0;
    }
    msghdr header{};
    header.msg_iov = rest;
    header.msg_iovlen = static_cast<std::size_t>(count);
    // A peer that went away must not kill the sender with SIGPIPE.
    const ssize_t n = ::sendmsg(fd, &header, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

ReadResult readMessage(int fd, std::vector<std::uint8_t>& out, std::size_t maxSize) {
  std::uint32_t length = 0;
  const long n = readFully(fd, &length, sizeof length);
  if (n == 0) return ReadResult::Closed;
  if (n < 0) return ReadResult::Failed;
  if (length == 0 || length > maxSize) return ReadResult::TooLarge;
  out.resize(length);
  return readFully(fd, out.data(), length) == static_cast<long>(length) ? ReadResult::Ok
                                                                        : ReadResult::Failed;
}

}  // namespace link
}  // namespace detail
}  // namespace tamrix
