#include "ControllerProcess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
      trajectoryPath_(std::move(trajectoryPath)) {
  const std::string csv = ".csv";
  logPath_ = trajectoryPath_.size() > csv.size() &&
                     trajectoryPath_.compare(trajectoryPath_.size() - csv.size(), csv.size(), csv) == 0
                 ? trajectoryPath_.substr(0, trajectoryPath_.size() - csv.size()) + ".log"
                 : trajectoryPath_ + ".log";
}

ControllerProcess::ControllerProcess(ControllerProcess&& other) noexcept
    : robot_(std::move(other.robot_)),
      program_(std::move(other.program_)),
      trajectoryPath_(std::move(other.trajectoryPath_)),
      logPath_(std::move(other.logPath_)),
      pid_(other.pid_),
      ended_(other.ended_),
      status_(other.status_),
      output_(other.output_),
      log_(other.log_),
      logged_(other.logged_),
      leftOut_(other.leftOut_),
      partial_(std::move(other.partial_)),
      tail_(std::move(other.tail_)),
      relayed_(other.relayed_),
      lastTime_(other.lastTime_),
      lastChange_(other.lastChange_) {
  other.pid_ = -1;
  other.output_ = -1;
  other.log_ = -1;
}

ControllerProcess::~ControllerProcess() {
  if (running()) {
    // The group too: helpers a controller started must not outlive the run either.
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  closeOutput();
}

void ControllerProcess::start(const std::vector<std::string>& environment) {
  const int log = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log < 0)
    throw std::runtime_error("cannot write the log " + logPath_ + ": " + std::strerror(errno));
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
    ::close(log);
    throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  // Room for a burst of output between two polls of the launcher; a controller that writes
  // faster waits for the launcher, whose reading bounds what it costs.
  fcntl(pipeEnds[0], F_SETPIPE_SZ, 1 << 20);
  fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
  // Everything the child needs is built before fork: after it only async-signal-safe calls.
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program_.c_str()), nullptr};
  const pid_t parent = getpid();

  const pid_t pid = fork();
  if (pid < 0) {
    const int error = errno;
    ::close(log);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    throw std::runtime_error(std::string("cannot start a process: ") + std::strerror(error));
  }
  if (pid == 0) {
    setpgid(0, 0);
    // SIGKILL: a launcher that is gone can no longer wait out a controller's own shut-down,
    // and one that ignores SIGTERM would run on unseen.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the launcher died before prctl
    dup2(pipeEnds[1], 1);
    dup2(pipeEnds[1], 2);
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
  ::close(pipeEnds[1]);
  output_ = pipeEnds[0];
  log_ = log;
  pid_ = pid;
  ended_ = false;
}

void ControllerProcess::takeOutput() {
  char buffer[65536];
  // Bounded per call, so that one chatty controller cannot hold the launcher's loop.
  for (int reads = 0; output_ >= 0 && reads < 64; ++reads) {
    const ssize_t got = ::read(output_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) closeOutput();  // every writer is gone
      return;
    }
    const std::uint64_t keep =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(got), kMaxLogBytes - logged_);
    if (keep > 0 && log_ >= 0) {
      (void)!::write(log_, buffer, static_cast<size_t>(keep));
      logged_ += keep;
    }
    leftOut_ += static_cast<std::uint64_t>(got) - keep;
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] == '\n') {
        takeLine(partial_);
        partial_.clear();
      } else if (partial_.size() < 1024) {  // a longer line is cut in the tail
        partial_.push_back(buffer[i]);
      }
    }
  }
}

void ControllerProcess::takeLine(const std::string& line) {
  tail_.push_back(line);
  if (tail_.size() > kTailLines) tail_.pop_front();
  if (line.rfind("tamrix: ", 0) == 0 && relayed_ < kMaxRelayedLines) {
    ++relayed_;
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }
}

void ControllerProcess::closeOutput() {
  if (output_ >= 0) {
    ::close(output_);
    output_ = -1;
  }
  if (log_ >= 0) {
    if (!partial_.empty()) {
      takeLine(partial_);
      partial_.clear();
    }
    if (leftOut_ > 0) {
      // The head is in the log already; the end of the output follows what was left out.
      const std::string note = "\n[tamrix_launch: " + std::to_string(leftOut_) +
                               " bytes of output left out; the last lines follow]\n" +
                               outputTail();
      (void)!::write(log_, note.data(), note.size());
    }
    ::close(log_);
    log_ = -1;
  }
}

std::string ControllerProcess::outputTail() const {
  std::string text;
  for (const std::string& line : tail_) text += line + "\n";
  return text;
}

bool ControllerProcess::poll() {
  takeOutput();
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
  if (ended_) {
    // Helpers it left in its group go with it, now, while the group's id cannot have been
    // given to anyone else.
    kill(-pid_, SIGKILL);
    // What it wrote last is in the pipe still.
    takeOutput();
    closeOutput();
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
