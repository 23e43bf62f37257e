#include "ControllerProcess.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tamrix_tools {

namespace {

bool isExecutableFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string findProgram(const std::string& name, const std::string& launcherDir) {
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : "";
  if (!launcherDir.empty() && isExecutableFile(launcherDir + "/" + name))
    return launcherDir + "/" + name;
  const char* path = std::getenv("PATH");
  if (path == nullptr || *path == '\0') return "";  // no search path: not the current folder
  const std::string dirs = path;
  size_t begin = 0;
  while (begin <= dirs.size()) {
    size_t end = dirs.find(':', begin);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end > begin ? dirs.substr(begin, end - begin) : ".";
    if (isExecutableFile(dir + "/" + name)) return dir + "/" + name;
    begin = end + 1;
  }
  return "";
}

ControllerProcess::ControllerProcess(std::string robot, std::string program,
                                     std::string trajectoryPath)
    : robot_(std::move(robot)),
      program_(std::move(program)),
      trajectoryPath_(std::move(trajectoryPath)) {}

void ControllerProcess::start(const std::vector<std::string>& environment) {
  // Everything the child needs is built before fork: after it only async-signal-safe calls.
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program_.c_str()), nullptr};
  const pid_t parent = getpid();

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("cannot start a process: ") + std::strerror(errno));
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);  // the launcher died before prctl
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(program_.c_str(), argv, envp.data());
    const char* reason = std::strerror(errno);
    const char prefix[] = "tamrix_launch: cannot run ";
    (void)!write(2, prefix, sizeof prefix - 1);
    (void)!write(2, program_.c_str(), program_.size());
    (void)!write(2, ": ", 2);
    (void)!write(2, reason, std::strlen(reason));
    (void)!write(2, "\n", 1);
    _exit(127);
  }
  setpgid(pid, pid);  // also from here, so that no signal can race the child's own call
  pid_ = pid;
  ended_ = false;
}

bool ControllerProcess::poll() {
  if (!running()) return false;
  int status = 0;
  const pid_t result = waitpid(pid_, &status, WNOHANG);
  if (result == pid_) {
    ended_ = true;
    status_ = status;
  } else if (result < 0 && errno == ECHILD) {
    ended_ = true;  // not ours to wait for any more; nothing to report
    status_ = 0;
  }
  return running();
}

void ControllerProcess::signal(int signal) {
  if (running()) kill(pid_, signal);
}

bool ControllerProcess::catches(int signal) const {
  if (!running()) return false;
  std::FILE* status = std::fopen(("/proc/" + std::to_string(pid_) + "/status").c_str(), "r");
  if (status == nullptr) return false;
  char line[256];
  bool caught = false;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "SigCgt:", 7) == 0) {
      const unsigned long long mask = std::strtoull(line + 7, nullptr, 16);
      caught = (mask >> (signal - 1)) & 1u;
      break;
    }
  }
  std::fclose(status);
  return caught;
}

std::string ControllerProcess::statusText() const {
  if (!ended_) return "still running";
  if (WIFEXITED(status_)) return "exit status " + std::to_string(WEXITSTATUS(status_));
  if (WIFSIGNALED(status_)) {
    const int sig = WTERMSIG(status_);
    const char* name = strsignal(sig);
    return "killed by signal " + std::to_string(sig) + " (" + (name ? name : "?") + ")";
  }
  return "ended with status " + std::to_string(status_);
}

bool ControllerProcess::succeeded() const {
  return ended_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
}

}  // namespace tamrix_tools
