// The world process's link under hostile clients: garbage, another protocol, a robot claimed
// twice or too late, a malformed command, garbage in the step hand-over's shared memory, another
// user. The world keeps serving its controller.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <tamrix/Lidar.hpp>
#include <tamrix/Motor.hpp>
#include <tamrix/RangeFinder.hpp>
#include <tamrix/Robot.hpp>

#include "TestWorld.hpp"
#include "link/Handover.hpp"
#include "link/Protocol.hpp"
#include "link/WorldServer.hpp"
#include "world/WorldLoader.hpp"

namespace {

using namespace tamrix::detail;

// A client speaking the link by hand, for saying what a controller never would.
class RawClient {
 public:
  explicit RawClient(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() {
    hangUp();
    if (memory_ >= 0) ::close(memory_);
    if (bell_ >= 0) ::close(bell_);
  }
  void hangUp() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool connected() const { return connected_; }
  void send(const WireWriter& message) { ASSERT_TRUE(link::writeMessage(fd_, message)); }
  void sendBytes(const std::string& bytes) {
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // The next message on the socket; empty once the world closed the link. A welcome's shared
  // memory is taken for the steps.
  std::vector<std::uint8_t> receive() {
    std::vector<std::uint8_t> message;
    int fds[3];
    int count = 0;
    if (link::readMessage(fd_, message, link::kMaxReply, fds, 3, count) != link::ReadResult::Ok)
      message.clear();
    if (count == 3) {
      memory_ = ::dup(fds[0]);
      bell_ = fds[2];
      handover_ = link::Handover::adopt(fds[0], fds[1]);
    } else {
      for (int i = 0; i < count; ++i) ::close(fds[i]);
    }
    return message;
  }
  // The reply to the last step; empty once the world closed the link.
  std::vector<std::uint8_t> reply() {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    if (!handover_ || !handover_->awaitReply(fd_, data, size)) return {};
    return std::vector<std::uint8_t>(data, data + size);
  }
  // Posts raw bytes as a step request.
  void post(const WireWriter& request) {
    ASSERT_TRUE(handover_);
    ASSERT_TRUE(handover_->post(request.bytes().data(), request.bytes().size()));
  }
  // The shared memory and the step bell as the world sent them, to misuse.
  int memory() const { return memory_; }
  int bell() const { return bell_; }
  void hello(const std::string& robot, std::uint32_t magic = link::kMagic,
             std::uint32_t version = link::kVersion) {
    WireWriter out;
    out.u8(link::kHello);
    out.u32(magic);
    out.u32(version);
    out.str(robot);
    send(out);
  }
  // Asks for `count` basic steps with one command for device `device` (none when negative).
  void step(std::uint32_t count, long device = -1) {
    WireWriter out;
    out.u8(link::kStep);
    out.u32(count);
    out.u32(device < 0 ? 0 : 1);
    if (device >= 0) {
      out.u32(static_cast<std::uint32_t>(device));
      out.u8(1);  // enable
      out.f64(32);
      out.f64(0);
    }
    post(out);
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  int memory_ = -1;
  int bell_ = -1;
  std::unique_ptr<link::Handover> handover_;
};

std::string refusal(const std::vector<std::uint8_t>& message) {
  if (message.empty() || message[0] != link::kRefused) return "<no refusal>";
  WireReader in(message);
  in.u8();
  return in.str(link::kMaxName);
}

long long stepsOf(const std::vector<std::uint8_t>& reply) {
  if (reply.empty() || reply[0] != link::kReply) return -1;
  WireReader in(reply);
  in.u8();
  in.u8();  // ended
  return in.i64();
}

WorldServer::Options expecting(std::set<std::string> robots) {
  WorldServer::Options options;
  options.expected = std::move(robots);
  options.connectTimeoutSeconds = 20;
  return options;
}

TEST(Link, HostileClientsAreRefusedAndTheWorldServesOn) {
  WorldServer server(loadWorldFile(tamrix_test::world("shared.yaml")),
                     expecting({"watcher", "mover"}));
  bool written = false;
  std::thread serving([&] { written = server.serve(); });

  RawClient watcher(server.socketPath());
  watcher.hello("watcher");
  std::vector<std::uint8_t> welcome = watcher.receive();
  ASSERT_FALSE(welcome.empty());
  EXPECT_EQ(welcome[0], link::kWelcome);

  struct Case {
    std::string robot;
    std::uint32_t magic, version;
    std::string says;
  };
  const Case cases[] = {
      {"mover", 0x50545448, link::kVersion, "not a tamrix controller"},
      {"mover", link::kMagic, 99,
       "speaks link version 99; this world speaks " + std::to_string(link::kVersion)},
      {"nobody", link::kMagic, link::kVersion, "no robot named 'nobody'"},
      {"watcher", link::kMagic, link::kVersion, "robot 'watcher' is already driven by pid"},
  };
  for (const Case& c : cases) {
    RawClient client(server.socketPath());
    client.hello(c.robot, c.magic, c.version);
    EXPECT_NE(refusal(client.receive()).find(c.says), std::string::npos) << c.says;
  }
  {
    // Not the link at all: a length far past any request; the world just hangs up.
    RawClient http(server.socketPath());
    http.sendBytes("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(http.receive().empty());
  }
  {
    // A robot claimed properly, then a command for a device it lacks: dropped, and the world
    // does not wait for it.
    RawClient mover(server.socketPath());
    mover.hello("mover");
    std::vector<std::uint8_t> moverWelcome = mover.receive();
    ASSERT_FALSE(moverWelcome.empty());
    EXPECT_EQ(moverWelcome[0], link::kWelcome);
    watcher.step(1);  // the world waits for both
    mover.step(1, 999);
    EXPECT_TRUE(mover.reply().empty());
  }
  EXPECT_EQ(stepsOf(watcher.reply()), 1);
  watcher.step(3);
  EXPECT_EQ(stepsOf(watcher.reply()), 4);
  {
    RawClient late(server.socketPath());
    late.hello("rammer");
    EXPECT_NE(refusal(late.receive()).find("the run started without robot 'rammer'"),
              std::string::npos);
  }
  watcher.step(2);
  EXPECT_EQ(stepsOf(watcher.reply()), 6);
  // The last controller leaving ends the run.
  watcher.hangUp();
  serving.join();
  EXPECT_TRUE(written);
}

// What a controller may write into its shared memory is untrusted: each kind of garbage drops
// that controller with an error naming it, and the world steps on for the other.
TEST(Link, GarbageInTheSharedMemoryDropsOnlyItsController) {
  struct Case {
    const char* what;
    std::function<void(RawClient&)> misbehave;
    const char* says;
  };
  const Case cases[] = {
      {"the page of sequence numbers and lengths scribbled over",
       [](RawClient& mover) {
         // Sealed: were it shrunk, the world would fault on its own mapping.
         EXPECT_NE(::ftruncate(mover.memory(), 0), 0);
         EXPECT_EQ(errno, EPERM);
         // Nor may it ring, or silence, the other controllers' step bell.
         EXPECT_EQ(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, mover.bell(), 0),
                   MAP_FAILED);
         EXPECT_NE(::ftruncate(mover.bell(), 0), 0);
         void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, mover.memory(), 0);
         ASSERT_NE(page, MAP_FAILED);
         std::memset(page, 0xff, 4096);
         ::munmap(page, 4096);
       },
       "a request length out of bounds"},
      {"not a step",
       [](RawClient& mover) {
         WireWriter out;
         out.raw("GET / HTTP/1.1\r\n", 16);
         mover.post(out);
       },
       "not a step request"},
      {"a step whose commands end early",
       [](RawClient& mover) {
         WireWriter out;
         out.u8(link::kStep);
         out.u32(1);
         out.u32(5);  // five commands, none there
         mover.post(out);
       },
       "a malformed command"},
      {"a step through the socket",
       [](RawClient& mover) {
         WireWriter out;
         out.u8(link::kStep);
         out.u32(1);
         out.u32(0);
         mover.send(out);
       },
       "a step through the socket"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorldServer server(loadWorldFile(tamrix_test::world("shared.yaml")),
                       expecting({"watcher", "mover"}));
    std::thread serving([&] { server.serve(); });
    RawClient watcher(server.socketPath()), mover(server.socketPath());
    watcher.hello("watcher");
    ASSERT_FALSE(watcher.receive().empty());
    mover.hello("mover");
    ASSERT_FALSE(mover.receive().empty());
    testing::internal::CaptureStderr();
    watcher.step(1);  // the world waits for both
    c.misbehave(mover);
    EXPECT_TRUE(mover.reply().empty()) << "still linked";
    EXPECT_EQ(stepsOf(watcher.reply()), 1);
    watcher.step(2);
    EXPECT_EQ(stepsOf(watcher.reply()), 3);
    watcher.hangUp();
    serving.join();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("robot 'mover'"), std::string::npos) << said;
    EXPECT_NE(said.find(std::string("sent garbage (") + c.says), std::string::npos) << said;
  }
}

// Controllers stepping by the basic step sleep on the bell, those stepping by more on their
// reply; a reply whose wake-up was lost would still come, at the 200 ms liveness look, so the
// steps must take far less than that each.
TEST(Link, EveryControllerIsWokenOnItsReplyOrTheBell) {
  std::unique_ptr<link::StepBell> bell = link::StepBell::create();
  constexpr int kControllers = 4, kSteps = 300;
  std::vector<std::unique_ptr<link::Handover>> world, controller;
  for (int i = 0; i < kControllers; ++i) {
    world.push_back(link::Handover::create());
    controller.push_back(link::Handover::adopt(::dup(world.back()->memoryFd()),
                                               ::dup(world.back()->toWorldFd())));
  }
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  std::vector<std::thread> threads;
  std::vector<int> answered(kControllers, 0);
  for (int i = 0; i < kControllers; ++i) {
    threads.emplace_back([&, i] {
      std::unique_ptr<link::StepBell> mine = link::StepBell::adopt(::dup(bell->fd()));
      const std::uint8_t request = static_cast<std::uint8_t>(i);
      for (int k = 0; k < kSteps; ++k) {
        controller[static_cast<size_t>(i)]->post(&request, 1);
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        // Half of them on the bell.
        if (!controller[static_cast<size_t>(i)]->awaitReply(pair[0], data, size,
                                                             i % 2 ? mine.get() : nullptr))
          return;
        if (size == 1 && data[0] == static_cast<std::uint8_t>(k)) ++answered[static_cast<size_t>(i)];
      }
    });
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::uint8_t> in;
  int rung = 0;
  for (int k = 0; k < kSteps; ++k) {
    for (auto& handover : world) {
      while (!handover->requestPosted()) std::this_thread::yield();
      ASSERT_TRUE(handover->takeRequest(in));
    }
    bool due = false;
    const std::uint8_t reply = static_cast<std::uint8_t>(k);
    for (auto& handover : world) ASSERT_TRUE(handover->postReply(&reply, 1, &due));
    if (due) {
      bell->ring();
      ++rung;
    }
  }
  for (std::thread& thread : threads) thread.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(pair[0]);
  ::close(pair[1]);
  EXPECT_EQ(answered, std::vector<int>(kControllers, kSteps));
  EXPECT_GT(rung, 0);
  // Lost wake-ups would cost 0.2 s each: 60 s for every step of one controller.
  EXPECT_LT(seconds, 10.0);
}

// Range images and lidar scans larger than any request come through the shared memory whole:
// a controller linked to a world process reads the very arrays it reads in a world of its own.
TEST(Link, LargeArraysArriveAsInAWorldOfItsOwn) {
  const std::string world = tamrix_test::world("large_arrays.yaml");
  // Runs a controller in a child process; its arrays of every step come back through a pipe.
  // `forked` runs in the parent once the child is off (a fork from a single thread is clean).
  auto arrays = [&world](const std::string& socketPath, const std::function<void()>& forked) {
    int pipe[2];
    EXPECT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe[0]);
      ::setenv("TAMRIX_WORLD", world.c_str(), 1);
      ::setenv("TAMRIX_ROBOT", "looker", 1);
      if (!socketPath.empty()) ::setenv("TAMRIX_WORLD_SOCKET", socketPath.c_str(), 1);
      tamrix::Robot robot;
      const int step = static_cast<int>(robot.getBasicTimeStep());
      tamrix::RangeFinder* camera = robot.getRangeFinder("camera");
      tamrix::Lidar* lidar = robot.getLidar("lidar");
      camera->enable(step);
      lidar->enable(step);
      robot.getMotor("left")->setPosition(INFINITY);
      robot.getMotor("right")->setPosition(INFINITY);
      robot.getMotor("left")->setVelocity(-4);
      robot.getMotor("right")->setVelocity(4);
      const std::size_t pixels = static_cast<std::size_t>(camera->getWidth() * camera->getHeight());
      const std::size_t points = static_cast<std::size_t>(lidar->getHorizontalResolution());
      for (int i = 0; i < 5 && robot.step(step) != -1; ++i) {
        const float* image = camera->getRangeImage();
        const float* scan = lidar->getRangeImage();
        if (!image || !scan) ::_exit(3);
        if (::write(pipe[1], image, pixels * sizeof(float)) < 0 ||
            ::write(pipe[1], scan, points * sizeof(float)) < 0)
          ::_exit(4);
      }
      ::_exit(0);
    }
    ::close(pipe[1]);
    forked();
    std::vector<char> bytes;
    char buffer[1 << 16];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "controller status " << status;
    return bytes;
  };
  const std::vector<char> own = arrays("", [] {});
  ASSERT_EQ(own.size(), 5u * (1024 * 512 + 20000) * sizeof(float));

  WorldServer server(loadWorldFile(world), expecting({"looker"}));
  std::thread serving;
  const std::vector<char> linked =
      arrays(server.socketPath(), [&] { serving = std::thread([&] { server.serve(); }); });
  serving.join();
  ASSERT_EQ(linked.size(), own.size());
  EXPECT_TRUE(linked == own) << "the arrays differ from those of a world of its own";
}

// A controller asleep on its reply notices a world process that died (killed, nothing said):
// its step ends the run with a line saying so, instead of waiting for ever.
TEST(Link, AControllerNoticesItsWorldProcessDied) {
  const std::string world = tamrix_test::world("shared.yaml");
  int pathPipe[2], stepsPipe[2], errPipe[2];
  ASSERT_EQ(::pipe(pathPipe), 0);
  ASSERT_EQ(::pipe(stepsPipe), 0);
  ASSERT_EQ(::pipe(errPipe), 0);
  const pid_t worldProcess = ::fork();
  if (worldProcess == 0) {
    WorldServer server(loadWorldFile(world), expecting({"watcher"}));
    const std::string path = server.socketPath() + "\n";
    if (::write(pathPipe[1], path.data(), path.size()) < 0) ::_exit(2);
    server.serve();
    ::_exit(0);
  }
  ::close(pathPipe[1]);
  std::string path;
  for (char c; ::read(pathPipe[0], &c, 1) == 1 && c != '\n';) path += c;
  ::close(pathPipe[0]);
  ASSERT_FALSE(path.empty());

  const pid_t controller = ::fork();
  if (controller == 0) {
    ::dup2(errPipe[1], 2);
    ::setenv("TAMRIX_WORLD", world.c_str(), 1);
    ::setenv("TAMRIX_ROBOT", "watcher", 1);
    ::setenv("TAMRIX_WORLD_SOCKET", path.c_str(), 1);
    tamrix::Robot robot;
    const int step = static_cast<int>(robot.getBasicTimeStep());
    for (int i = 1; robot.step(step) != -1; ++i)
      if (i == 10 && ::write(stepsPipe[1], "x", 1) != 1) ::_exit(3);
    ::_exit(0);  // the run ended
  }
  ::close(stepsPipe[1]);
  ::close(errPipe[1]);
  char tenSteps;
  ASSERT_EQ(::read(stepsPipe[0], &tenSteps, 1), 1);
  ::kill(worldProcess, SIGKILL);
  ::waitpid(worldProcess, nullptr, 0);

  int status = -1;
  for (int i = 0; i < 100 && ::waitpid(controller, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!WIFEXITED(status)) {
    ::kill(controller, SIGKILL);
    ::waitpid(controller, &status, 0);
    FAIL() << "the controller still waits 5 s after its world died";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string said;
  char buffer[4096];
  for (ssize_t n; (n = ::read(errPipe[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
  EXPECT_NE(said.find("lost the world process at " + path), std::string::npos) << said;
  ::close(stepsPipe[0]);
  ::close(errPipe[0]);
  // The world's folder is left behind by the killed world: tidy it.
  ::unlink(path.c_str());
  ::rmdir(path.substr(0, path.rfind('/')).c_str());
}

// The socket's folder is the user's alone; and should it be opened up, the world still serves
// only its own user.
TEST(Link, AnotherUserIsKeptOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  WorldServer server(loadWorldFile(tamrix_test::world("shared.yaml")), expecting({"watcher"}));
  std::thread serving([&] { server.serve(); });
  RawClient watcher(server.socketPath());
  watcher.hello("watcher");
  ASSERT_FALSE(watcher.receive().empty());

  const std::string path = server.socketPath();
  const std::string folder = path.substr(0, path.rfind('/'));
  struct stat info;
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // As nobody: 0 when the connection fails (folder shut) or the world hangs up unanswered.
  auto asNobody = [&path]() {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        ::_exit(errno == EACCES ? 0 : 3);
      const char hello[] = "\x0d\x00\x00\x00\x01TMRX\x01\x00\x00\x00";
      // The world may have hung up already: that is a refusal too, not a SIGPIPE.
      if (::send(fd, hello, sizeof hello - 1, MSG_NOSIGNAL) < 0) ::_exit(0);
      char answer[16];
      ::_exit(::read(fd, answer, sizeof answer) <= 0 ? 0 : 4);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(asNobody(), 0) << "reached the world through its folder";
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
  EXPECT_EQ(asNobody(), 0) << "another user was served";

  watcher.step(1);
  EXPECT_EQ(stepsOf(watcher.reply()), 1);
  watcher.hangUp();
  serving.join();
}

}  // namespace
