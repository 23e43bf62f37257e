// One robot's controller program, run as a child process of the launcher.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace tamrix_tools {

class ControllerProcess {
 public:
  // Most bytes of a controller's output its log keeps from the start; beyond, only the last
  // lines are kept, and the log says how much was left out.
  static constexpr std::uint64_t kMaxLogBytes = 8u << 20;
  // Lines of the end of the output kept for the log and shown when the controller fails.
  static constexpr std::size_t kTailLines = 20;
  // The library's own lines ("tamrix: ...": where a live view is, why a world is refused) are
  // also passed to the launcher's stderr, this many at most per controller.
  static constexpr int kMaxRelayedLines = 20;

  // `program`: the resolved path of the controller program. Its output (stdout and stderr)
  // goes to logPath(): the trajectory's path with .log for .csv.
  ControllerProcess(std::string robot, std::string program, std::string trajectoryPath);
  // Kills whatever is left of the controller's process group: nothing outlives the launcher.
  ~ControllerProcess();
  ControllerProcess(ControllerProcess&& other) noexcept;
  ControllerProcess& operator=(ControllerProcess&&) = delete;
  ControllerProcess(const ControllerProcess&) = delete;
  ControllerProcess& operator=(const ControllerProcess&) = delete;

  // Starts the program with exactly `environment` ("NAME=value" entries), in a process group
  // of its own so that a terminal's Ctrl-C reaches it once, through the launcher. The child is
  // killed should the launcher die first (a child that ignores SIGTERM would outlive it).
  // Throws std::runtime_error when fork fails or the log cannot be made.
  void start(const std::vector<std::string>& environment);

  // Takes in the child's output, and reaps the child if it has ended, without blocking; true
  // while it still runs.
  bool poll();
  bool running() const { return pid_ > 0 && !ended_; }
  // Sends `signal` to the child while it runs.
  void signal(int signal);
  // True when the child has a handler for `signal` installed (Linux /proc); a child still
  // starting up would be killed by a SIGINT it cannot catch yet.
  bool catches(int signal) const;

  // After the end: "exit status N" or "killed by signal N (name)".
  std::string statusText() const;
  bool succeeded() const;

  const std::string& logPath() const { return logPath_; }
  // The last lines of the output, each ending in a newline; empty for none.
  std::string outputTail() const;

  const std::string& robot() const { return robot_; }
  const std::string& program() const { return program_; }
  const std::string& trajectoryPath() const { return trajectoryPath_; }
  pid_t pid() const { return pid_; }

 private:
  void takeOutput();
  void takeLine(const std::string& line);
  void closeOutput();

  std::string robot_;
  std::string program_;
  std::string trajectoryPath_;
  std::string logPath_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;  // as waitpid reports it
  int output_ = -1;  // read end of the child's stdout and stderr
  int log_ = -1;
  std::uint64_t logged_ = 0, leftOut_ = 0;
  std::string partial_;  // a line not yet ended
  std::deque<std::string> tail_;
  int relayed_ = 0;
};

// The controller program `name`: a name with a slash is taken as a path; otherwise it is
// looked up in `launcherDir` (where the build puts every program), then on PATH. Empty when
// no executable file is found.
std::string findProgram(const std::string& name, const std::string& launcherDir);

}  // namespace tamrix_tools
