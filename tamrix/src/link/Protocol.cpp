/*
 * Frames messages on a stream socket as a four-byte length in the machine's own byte order,
 * followed by that many bytes. Writing loops until both parts are out, and reading takes the
 * length first, checks it against the caller's limit and only then makes room for the body. File
 * descriptors can travel with the first byte of a message, so a reader that wants them fetches
 * that byte separately with recvmsg.
 */
#include "link/Protocol.hpp"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tamrix {
namespace detail {
namespace link {

namespace {

// Sizes the control buffers of both the sender and the receiver.
constexpr int kMaxFds = 4;

// Reads exactly `size` bytes; 0 when the peer closed first, -1 on an error.
long readFully(int fd, void* data, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, p + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      // A close before the first byte is a clean end between messages; after it, the message is
      // incomplete and counts as an error.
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

bool writeMessage(int fd, const WireWriter& message, const int* fds, int fdCount) {
  const std::uint32_t length = static_cast<std::uint32_t>(message.bytes().size());
  iovec parts[2] = {{const_cast<std::uint32_t*>(&length), sizeof length},
                    {const_cast<std::uint8_t*>(message.bytes().data()), length}};
  std::size_t total = sizeof length + length;
  std::size_t sent = 0;
  // For a 10-byte message the total is 14. If the first call sends 6, the next pass skips the 4
  // length bytes, is left with a skip of 2, and sends the 8 bytes from offset 2 of the body.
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
    // The descriptors ride with the first byte only.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    if (sent == 0 && fdCount > 0 && fdCount <= kMaxFds) {
      header.msg_control = control;
      // CMSG_SPACE includes the trailing padding and CMSG_LEN does not: on 64-bit Linux three
      // descriptors give 32 and 28.
      header.msg_controllen = CMSG_SPACE(sizeof(int) * static_cast<std::size_t>(fdCount));
      cmsghdr* c = CMSG_FIRSTHDR(&header);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int) * static_cast<std::size_t>(fdCount));
      std::memcpy(CMSG_DATA(c), fds, sizeof(int) * static_cast<std::size_t>(fdCount));
    }
    // A peer that went away must not kill the sender with SIGPIPE.
    const ssize_t n = ::sendmsg(fd, &header, MSG_NOSIGNAL);
    if (n < 0) {
      // Nothing went out, so `sent` is unchanged and descriptors are attached again on the retry.
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

ReadResult readMessage(int fd, std::vector<std::uint8_t>& out, std::size_t maxSize) {
  int none = 0;
  return readMessage(fd, out, maxSize, nullptr, 0, none);
}

// Descriptors stored in `fds` belong to the caller whatever the result, since a message can still
// fail after they arrived.
ReadResult readMessage(int fd, std::vector<std::uint8_t>& out, std::size_t maxSize, int* fds,
                       int maxFds, int& fdCount) {
  fdCount = 0;
  std::uint32_t length = 0;
  long n = 0;
  if (maxFds > 0) {
    // The first byte, with what rides on it; then the rest as usual.
    iovec part{&length, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t got;
    // Close-on-exec is set as the descriptors are received, leaving no moment in which a child
    // process could inherit them.
    do got = ::recvmsg(fd, &header, MSG_CMSG_CLOEXEC);
    while (got < 0 && errno == EINTR);
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      // Takes the header off the length: 28 - 16 leaves 12 bytes, so three descriptors.
      const int count = static_cast<int>((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
      for (int i = 0; i < count; ++i) {
        int received;
        std::memcpy(&received, CMSG_DATA(c) + sizeof(int) * static_cast<std::size_t>(i), sizeof received);
        // Descriptors beyond what the caller has room for are already open in this process and
        // would leak if merely ignored.
        if (fdCount < maxFds) fds[fdCount++] = received;
        else ::close(received);
      }
    }
    if (got == 0) return ReadResult::Closed;
    if (got < 0) return ReadResult::Failed;
    // The other three length bytes go in behind the first. A close here is a failure, not a clean
    // end, because the message has begun.
    const long rest = readFully(fd, reinterpret_cast<std::uint8_t*>(&length) + 1, sizeof length - 1);
    if (rest != static_cast<long>(sizeof length - 1)) {
      errno = EPROTO;
      return ReadResult::Failed;
    }
    n = sizeof length;
  } else {
    n = readFully(fd, &length, sizeof length);
  }
  if (n == 0) return ReadResult::Closed;
  if (n < 0) return ReadResult::Failed;
  // Checked before the resize, so a peer's number cannot force a huge allocation. An oversized
  // body stays unread, so the stream is no longer at the start of a message.
  if (length == 0 || length > maxSize) return ReadResult::TooLarge;
  out.resize(length);
  return readFully(fd, out.data(), length) == static_cast<long>(length) ? ReadResult::Ok
                                                                        : ReadResult::Failed;
}

}  // namespace link
}  // namespace detail
}  // namespace tamrix
