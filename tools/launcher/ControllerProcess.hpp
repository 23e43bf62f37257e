// One robot's controller program, run as a child process of the launcher.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tamrix_tools {

class ControllerProcess {
 public:
  // `program`: the resolved path of the controller program.
  ControllerProcess(std::string robot, std::string program, std::string trajectoryPath);

  // Starts the program with exactly `environment` ("NAME=value" entries), in a process group
  // of its own so that a terminal's Ctrl-C reaches it once, through the launcher. The child is
  // sent SIGTERM should the launcher die first. Throws std::runtime_error when fork fails.
  void start(const std::vector<std::string>& environment);

  // Reaps the child if it has ended, without blocking; true while it still runs.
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

  const std::string& robot() const { return robot_; }
  const std::string& program() const { return program_; }
  const std::string& trajectoryPath() const { return trajectoryPath_; }
  pid_t pid() const { return pid_; }

 private:
  std::string robot_;
  std::string program_;
  std::string trajectoryPath_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;  // as waitpid reports it
};

// The controller program `name`: a name with a slash is taken as a path; otherwise it is
// looked up in `launcherDir` (where the build puts every program), then on PATH. Empty when
// no executable file is found.
std::string findProgram(const std::string& name, const std::string& launcherDir);

}  // namespace tamrix_tools
