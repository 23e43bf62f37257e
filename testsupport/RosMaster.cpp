/*
 * Ties a child process to the lifetime of an object. The constructor makes a scratch directory,
 * picks a port and exports both through the environment before it forks, so parent and child see
 * the same values. It then blocks until the port accepts a connection, the child ends or the time
 * runs out. The destructor stops the child first and deletes the directory after that.
 */
#include "RosMaster.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

bool answers(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A connect succeeds only once something listens on the port, so true means more than that the
  // process exists.
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("freePort: socket() failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0 lets the kernel choose; getsockname then writes its choice back into addr, in network
  // byte order.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("freePort: cannot bind a loopback port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

RosMaster::RosMaster() {
  char dir[] = "/tmp/rosmaster-test-XXXXXX";
  if (!::mkdtemp(dir)) throw std::runtime_error("RosMaster: mkdtemp failed");
  logDir_ = dir;
  port_ = freePort();
  ::setenv("ROS_MASTER_URI", uri().c_str(), 1);
  ::setenv("ROS_LOG_DIR", logDir_.c_str(), 1);
  ::setenv("ROS_HOME", logDir_.c_str(), 1);
  ::setenv("ROS_HOSTNAME", "localhost", 1);

  const std::string portText = std::to_string(port_);
  // Taken before the fork: if the parent dies before the child's prctl takes effect, no signal
  // comes, and only a changed getppid shows it.
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("RosMaster: fork failed");
  if (pid_ == 0) {
    // An aborted test run (a crash, SIGKILL, a timeout) must not leave its master behind.
    // The signal follows the forking thread: the tests make their master on their main one.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
    const std::string log = logDir_ + "/rosmaster.out";
    if (FILE* f = std::freopen(log.c_str(), "w", stdout)) (void)f;
    ::dup2(::fileno(stdout), STDERR_FILENO);
    ::execlp("rosmaster", "rosmaster", "--core", "-p", portText.c_str(),
             static_cast<char*>(nullptr));
    std::perror("exec rosmaster");
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!answers(port_)) {
    int status = 0;
    // Reaps a child that has already ended, so a failed exec (status 127) is reported at once
    // instead of after 20 s.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("RosMaster: rosmaster exited at start; see " + logDir_);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("RosMaster: rosmaster did not answer on port " + portText +
                               " within 20 s");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

RosMaster::~RosMaster() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The loop above waits about 100 x 50 ms = 5 s. If it reaped the child, this call returns -1,
    // not 0, so no SIGKILL goes to a pid that may have been reused.
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(logDir_, ignored);
}

std::string RosMaster::uri() const { return "http://localhost:" + std::to_string(port_) + "/"; }

}  // namespace testsupport
