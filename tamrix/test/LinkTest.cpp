// The world process's link under hostile clients: garbage, another protocol, a robot claimed
// twice or too late, a malformed command, another user. The world keeps serving its controller.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TestWorld.hpp"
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
  ~RawClient() { hangUp(); }
  void hangUp() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool connected() const { return connected_; }
  void send(const WireWriter& message) { ASSERT_TRUE(link::writeMessage(fd_, message)); }
  void sendBytes(const std::string& bytes) {
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // The next message; empty once the world closed the link.
  std::vector<std::uint8_t> receive() {
    std::vector<std::uint8_t> message;
    if (link::readMessage(fd_, message, link::kMaxReply) != link::ReadResult::Ok) message.clear();
    return message;
  }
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
    send(out);
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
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
      {"mover", link::kMagic, 99, "speaks link version 99; this world speaks 1"},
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
    EXPECT_TRUE(mover.receive().empty());
  }
  EXPECT_EQ(stepsOf(watcher.receive()), 1);
  watcher.step(3);
  EXPECT_EQ(stepsOf(watcher.receive()), 4);
  {
    RawClient late(server.socketPath());
    late.hello("rammer");
    EXPECT_NE(refusal(late.receive()).find("the run started without robot 'rammer'"),
              std::string::npos);
  }
  watcher.step(2);
  EXPECT_EQ(stepsOf(watcher.receive()), 6);
  // The last controller leaving ends the run.
  watcher.hangUp();
  serving.join();
  EXPECT_TRUE(written);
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
  EXPECT_EQ(stepsOf(watcher.receive()), 1);
  watcher.hangUp();
  serving.join();
}

}  // namespace
