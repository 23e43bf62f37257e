// The test master goes with the process that started it, even when that process is killed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "RosMaster.hpp"

namespace {

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(RosMaster, DiesWithAKilledTestProcess) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t test = ::fork();
  ASSERT_GE(test, 0);
  if (test == 0) {  // a test process that is killed while its master runs
    ::close(fds[0]);
    testsupport::RosMaster master;
    const pid_t pid = master.pid();
    if (::write(fds[1], &pid, sizeof pid) != sizeof pid) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ::close(fds[1]);
  pid_t master = -1;
  const bool told = ::read(fds[0], &master, sizeof master) == sizeof master;
  ::close(fds[0]);
  ::kill(test, SIGKILL);
  ::waitpid(test, nullptr, 0);
  ASSERT_TRUE(told) << "the test process did not start its master";
  // The master is a child of the killed process, reparented: poll until it is gone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (alive(master) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(alive(master)) << "rosmaster " << master << " outlived its test process";
  if (alive(master)) ::kill(master, SIGKILL);
}

}  // namespace
