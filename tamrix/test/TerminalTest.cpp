// A controller on a pseudo-terminal: the keys typed there reach its keyboard in order, without
// echo, and the terminal's settings come back however the controller ends.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <tamrix/Keyboard.hpp>

#include "TestWorld.hpp"

namespace {

using tamrix::Keyboard;
constexpr auto kWait = std::chrono::seconds(20);

std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> result;
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

template <typename Condition>
bool waitUntil(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// Bounded wait for the child; kills it when it does not end.
int waitChild(pid_t pid) {
  int status = 0;
  if (!waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the controller did not end";
  }
  return status;
}

struct Ending {
  const char* name;
  const char* onQ;  // what the controller does on the key Q
  bool sigterm;     // ended by SIGTERM after the keys
};

void PrintTo(const Ending& ending, std::ostream* os) { *os << ending.name; }

class TerminalTest : public ::testing::TestWithParam<Ending> {};

TEST_P(TerminalTest, KeysArriveInOrderAndTheTerminalIsRestored) {
  const Ending ending = GetParam();
  const std::string out = ::testing::TempDir() + "key_echo_" + ending.name;
  std::remove(out.c_str());

  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("TAMRIX_WORLD", tamrix_test::world("people.yaml").c_str(), 1);
    setenv("TAMRIX_PACING", "realtime", 1);
    setenv("KEY_ECHO_OUT", out.c_str(), 1);
    setenv("KEY_ECHO_ON_Q", ending.onQ, 1);
    unsetenv("TAMRIX_EVENTS");
    unsetenv("TAMRIX_DURATION");
    execl(KEY_ECHO, KEY_ECHO, static_cast<char*>(nullptr));
    _exit(127);
  }
  // The terminal's side as the controller sees it, kept open to read its settings at the end.
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  struct termios before;
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ECHO);
  ASSERT_TRUE(before.c_lflag & ICANON);

  ASSERT_TRUE(waitUntil([&] { return !lines(out).empty(); })) << "controller did not start";
  struct termios taken;
  ASSERT_EQ(tcgetattr(slave, &taken), 0);
  EXPECT_FALSE(taken.c_lflag & ECHO);
  EXPECT_FALSE(taken.c_lflag & ICANON);
  EXPECT_TRUE(taken.c_lflag & ISIG) << "Ctrl-C must still interrupt";

  const std::string typed = "a1B\x1b[1;5A\x1b[Dq";
  ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  const std::vector<std::string> expected = {
      "ready",
      std::to_string('A'),
      std::to_string('1'),
      std::to_string('B' | Keyboard::SHIFT),
      std::to_string(Keyboard::UP | Keyboard::CONTROL),
      std::to_string(Keyboard::LEFT),
      std::to_string('Q')};
  EXPECT_TRUE(waitUntil([&] { return lines(out).size() >= expected.size(); }));
  EXPECT_EQ(lines(out), expected);

  if (ending.sigterm) kill(pid, SIGTERM);
  const int status = waitChild(pid);
  if (std::string(ending.onQ) == "abort") {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  struct termios after;
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  close(slave);
  close(master);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, TerminalTest,
    ::testing::Values(Ending{"NormalEnd", "return", false}, Ending{"Sigterm", "ignore", true},
                      Ending{"Crash", "abort", false}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

// Started in the background (not the terminal's foreground process group), a controller leaves
// the terminal alone instead of being stopped for touching it.
TEST(TerminalTest, ABackgroundControllerLeavesTheTerminalAlone) {
  const std::string out = ::testing::TempDir() + "key_echo_background";
  std::remove(out.c_str());
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("TAMRIX_WORLD", tamrix_test::world("people.yaml").c_str(), 1);
    setenv("TAMRIX_DURATION", "0.5", 1);
    setenv("KEY_ECHO_OUT", out.c_str(), 1);
    unsetenv("TAMRIX_EVENTS");
    setpgid(0, 0);  // a process group of its own, as a shell's background job
    execl(KEY_ECHO, KEY_ECHO, static_cast<char*>(nullptr));
    _exit(127);
  }
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  const int status = waitChild(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  struct termios after;
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_TRUE(after.c_lflag & ECHO);
  close(slave);
  close(master);
}

}  // namespace
