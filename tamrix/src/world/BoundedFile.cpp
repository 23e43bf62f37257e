#include "world/BoundedFile.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamrix {
namespace detail {

namespace {

std::string megabytes(std::size_t bytes) {
  return bytes >= (1u << 20) ? std::to_string(bytes >> 20) + " MiB"
                             : std::to_string(bytes) + " bytes";
}

}  // namespace

std::string readBoundedFile(const std::string& path, std::size_t maxBytes, const std::string& what) {
  auto refuse = [&what](const std::string& verb, const std::string& reason) {
    return BoundedFileError("cannot " + verb + " " + what + ": " + reason, reason);
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw refuse("open", std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw refuse("open", std::strerror(errno));
  if (S_ISDIR(info.st_mode)) throw refuse("open", "it is a directory");
  // A device or a pipe may never end (/dev/zero) or never start.
  if (!S_ISREG(info.st_mode)) throw refuse("open", "it is not a regular file");
  const BoundedFileError tooLarge("the " + what + " is larger than " + megabytes(maxBytes),
                                  "it is larger than " + megabytes(maxBytes));
  if (info.st_size > static_cast<off_t>(maxBytes)) throw tooLarge;
  // The size may be wrong (a file still growing, /proc): read at most one buffer past the limit.
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw refuse("read", std::strerror(errno));
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
    if (text.size() > maxBytes) throw BoundedFileError(tooLarge);
  }
  return text;
}

}  // namespace detail
}  // namespace tamrix
