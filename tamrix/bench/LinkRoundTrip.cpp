// What a step through the world process costs a controller, against the floor: a bare round
// trip of the same transport (the step hand-over: shared memory, an optional short spin, an
// eventfd to the world and a futex back, with a small request and reply) between two
// processes. Prints figures; not a test.
//
//   tamrix_link_bench [WORLD] [STEPS]   (default: worlds/default.yaml, 200000 steps)
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <tamrix/Robot.hpp>

#include "link/Handover.hpp"
#include "link/Protocol.hpp"
#include "link/WorldServer.hpp"
#include "world/WorldLoader.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tamrix::detail;

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Round trips of a 24-byte request and a 100-byte reply through a hand-over, the parent as the
// controller, the child answering as the world does: spin, then sleep on its eventfd and
// the socket.
double bareRoundTrip(long count) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) std::exit(1);
  std::unique_ptr<link::Handover> handover = link::Handover::create();
  const std::string request(24, 'q'), reply(100, 'r');
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pair[0]);
    std::vector<std::uint8_t> in;
    for (long i = 0; i < count; ++i) {
      while (!handover->spinForRequest()) {
        if (!handover->worldSleeps(true)) break;
        pollfd fds[2] = {{handover->toWorldFd(), POLLIN, 0}, {pair[1], POLLIN, 0}};
        ::poll(fds, 2, 50);
        handover->worldSleeps(false);
        if (fds[1].revents) ::_exit(0);
        if (fds[0].revents) handover->drainToWorld();
      }
      handover->worldSleeps(false);
      handover->takeRequest(in);
      handover->postReply(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size());
    }
    ::_exit(0);
  }
  ::close(pair[1]);
  const std::uint8_t* in = nullptr;
  std::size_t size = 0;
  const auto start = Clock::now();
  for (long i = 0; i < count; ++i) {
    handover->post(request.data(), request.size());
    if (!handover->awaitReply(pair[0], in, size)) std::exit(1);
  }
  const double elapsed = seconds(start);
  ::close(pair[0]);
  ::waitpid(child, nullptr, 0);
  return elapsed / static_cast<double>(count);
}

// One controller process stepping `count` basic steps with its distance sensors enabled, in a
// world of its own or served by a world process; seconds per step as the controller sees them.
double controllerStep(const std::string& world, long count, bool shared) {
  int result[2];
  if (::pipe(result) != 0) std::exit(1);
  std::unique_ptr<WorldServer> server;
  const WorldDef def = loadWorldFile(world);
  if (shared) {
    WorldServer::Options options;
    options.expected = {def.robots.front().name};
    server = std::make_unique<WorldServer>(def, options);
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("TAMRIX_WORLD", world.c_str(), 1);
    ::setenv("TAMRIX_ROBOT", def.robots.front().name.c_str(), 1);
    if (shared) ::setenv("TAMRIX_WORLD_SOCKET", server->socketPath().c_str(), 1);
    double perStep = 0.0;
    {
      tamrix::Robot robot;
      for (int i = 0; i < robot.getNumberOfDevices(); ++i)
        if (auto* sensor = dynamic_cast<tamrix::SamplingDevice*>(robot.getDeviceByIndex(i)))
          sensor->enable(static_cast<int>(robot.getBasicTimeStep()));
      const int step = static_cast<int>(robot.getBasicTimeStep());
      const auto start = Clock::now();
      for (long i = 0; i < count; ++i) robot.step(step);
      perStep = seconds(start) / static_cast<double>(count);
    }
    (void)!::write(result[1], &perStep, sizeof perStep);
    ::_exit(0);
  }
  if (server) server->serve();
  double perStep = 0.0;
  (void)!::read(result[0], &perStep, sizeof perStep);
  ::waitpid(child, nullptr, 0);
  return perStep;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
    std::puts("usage: tamrix_link_bench [WORLD] [STEPS]\n"
              "Prints a bare round trip of the link's transport between two processes, and a\n"
              "controller's step in a world of its own and through a world process (WORLD's\n"
              "first robot, every sensor enabled at the basic step; default worlds/default.yaml,\n"
              "200000 steps).");
    return 0;
  }
  const std::string world = argc > 1 ? argv[1] : TAMRIX_DEFAULT_WORLD_FILE;
  const long steps = argc > 2 ? std::atol(argv[2]) : 200000;
  const double bare = bareRoundTrip(steps);
  const double embedded = controllerStep(world, steps, false);
  const double shared = controllerStep(world, steps, true);
  std::printf("hand-over spin            %8u us  (TAMRIX_LINK_SPIN_US)\n", link::Handover::spinMicroseconds());
  std::printf("bare round trip          %8.2f us\n", bare * 1e6);
  std::printf("step, own world          %8.2f us\n", embedded * 1e6);
  std::printf("step, world process      %8.2f us\n", shared * 1e6);
  std::printf("link cost per step       %8.2f us  (%.2f x the bare round trip)\n",
              (shared - embedded) * 1e6, (shared - embedded) / bare);
  return 0;
}
