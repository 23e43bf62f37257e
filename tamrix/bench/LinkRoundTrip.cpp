// What a step through the world process costs a controller, against the floor: a bare round
// trip of the same transport (the step hand-over: shared memory, an optional short spin, an
// eventfd to the world and a futex back, with a small request and reply) between two
// processes. Prints figures; not a test.
//
//   tamrix_link_bench [WORLD] [STEPS]   (default: worlds/default.yaml, 200000 steps)
//   tamrix_link_bench --lockstep N [STEPS]
//
// The second form is the floor of a shared world of N robots: N processes in lockstep with a
// world process that does nothing but the hand-overs (default 18,750 steps: 600 s at 32 ms).
#include <linux/futex.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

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

double cpuSeconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// N controllers, each its own process, stepping `count` steps in lockstep through hand-overs
// with this process, which only gathers every request and then answers them all: what a shared
// world's link costs before any simulation. Returns CPU seconds of all the processes, and wall.
void lockstepFloor(int controllers, long count, double& cpu, double& wall) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) std::exit(1);
  std::vector<std::unique_ptr<link::Handover>> handovers;
  for (int i = 0; i < controllers; ++i) handovers.push_back(link::Handover::create());
  const std::string request(24, 'q'), reply(100, 'r');
  const double cpuBefore = cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN);
  const auto start = Clock::now();
  std::vector<pid_t> children;
  for (int i = 0; i < controllers; ++i) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pair[1]);
      const std::uint8_t* in = nullptr;
      std::size_t size = 0;
      for (long k = 0; k < count; ++k) {
        handovers[static_cast<size_t>(i)]->post(request.data(), request.size());
        if (!handovers[static_cast<size_t>(i)]->awaitReply(pair[0], in, size)) ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  std::vector<std::uint8_t> in;
  for (long k = 0; k < count; ++k) {
    for (auto& handover : handovers) {
      while (!handover->spinForRequest()) {
        if (!handover->worldSleeps(true)) break;
        pollfd fd = {handover->toWorldFd(), POLLIN, 0};
        ::poll(&fd, 1, 50);
        handover->worldSleeps(false);
        if (fd.revents) handover->drainToWorld();
      }
      handover->worldSleeps(false);
      handover->takeRequest(in);
    }
    for (auto& handover : handovers)
      handover->postReply(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size());
  }
  for (pid_t child : children) ::waitpid(child, nullptr, 0);
  wall = seconds(start);
  cpu = cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
  ::close(pair[0]);
  ::close(pair[1]);
}

long futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t value) {
  return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, value, nullptr, nullptr, 0);
}

// The least any lockstep of processes can pay, whatever it carries: one barrier in memory
// shared by all, no data. A controller counts itself in; the last one in wakes the world, which
// starts the next step with one wake for all. One sleep and one wake per robot step, the
// world's system calls one per step instead of one per robot.
void barrierFloor(int controllers, long count, double& cpu, double& wall) {
  struct Shared {
    std::atomic<std::uint32_t> generation{0};
    std::atomic<std::uint32_t> arrived{0};
  };
  void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) std::exit(1);
  Shared* shared = new (memory) Shared;
  const auto n = static_cast<std::uint32_t>(controllers);
  const double cpuBefore = cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN);
  const auto start = Clock::now();
  std::vector<pid_t> children;
  for (int i = 0; i < controllers; ++i) {
    const pid_t child = ::fork();
    if (child == 0) {
      for (long k = 0; k < count; ++k) {
        const std::uint32_t generation = shared->generation.load();
        if (shared->arrived.fetch_add(1) + 1 == n) futex(&shared->arrived, FUTEX_WAKE, 1);
        while (shared->generation.load() == generation)
          futex(&shared->generation, FUTEX_WAIT, generation);
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  for (long k = 0; k < count; ++k) {
    for (std::uint32_t seen; (seen = shared->arrived.load()) != n;)
      futex(&shared->arrived, FUTEX_WAIT, seen);
    shared->arrived.store(0);
    shared->generation.fetch_add(1);
    futex(&shared->generation, FUTEX_WAKE, INT32_MAX);
  }
  for (pid_t child : children) ::waitpid(child, nullptr, 0);
  wall = seconds(start);
  cpu = cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
  ::munmap(memory, sizeof(Shared));
}

// The hand-overs' way in (each controller's request through its own region, a ring only when
// the world sleeps on it) with the barrier's way out: the world answers every region, then
// wakes all the controllers with one call on a word they only read.
void broadcastFloor(int controllers, long count, double& cpu, double& wall) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) std::exit(1);
  std::vector<std::unique_ptr<link::Handover>> handovers;
  for (int i = 0; i < controllers; ++i) handovers.push_back(link::Handover::create());
  void* memory = ::mmap(nullptr, sizeof(std::atomic<std::uint32_t>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) std::exit(1);
  auto* generation = new (memory) std::atomic<std::uint32_t>(0);
  const std::string request(24, 'q'), reply(100, 'r');
  const double cpuBefore = cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN);
  const auto start = Clock::now();
  std::vector<pid_t> children;
  for (int i = 0; i < controllers; ++i) {
    const pid_t child = ::fork();
    if (child == 0) {
      for (long k = 0; k < count; ++k) {
        const std::uint32_t seen = generation->load();
        handovers[static_cast<size_t>(i)]->post(request.data(), request.size());
        while (generation->load() == seen) futex(generation, FUTEX_WAIT, seen);
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  std::vector<std::uint8_t> in;
  for (long k = 0; k < count; ++k) {
    for (auto& handover : handovers) {
      while (!handover->requestPosted()) {
        if (!handover->worldSleeps(true)) break;
        pollfd fd = {handover->toWorldFd(), POLLIN, 0};
        ::poll(&fd, 1, 50);
        handover->worldSleeps(false);
        if (fd.revents) handover->drainToWorld();
      }
      handover->worldSleeps(false);
      handover->takeRequest(in);
    }
    for (auto& handover : handovers)
      handover->postReply(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size());
    generation->fetch_add(1);
    futex(generation, FUTEX_WAKE, INT32_MAX);
  }
  for (pid_t child : children) ::waitpid(child, nullptr, 0);
  wall = seconds(start);
  cpu = cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
  ::munmap(memory, sizeof(std::atomic<std::uint32_t>));
  ::close(pair[0]);
  ::close(pair[1]);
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
              "       tamrix_link_bench --lockstep N [STEPS]\n"
              "Prints a bare round trip of the link's transport between two processes, and a\n"
              "controller's step in a world of its own and through a world process (WORLD's\n"
              "first robot, every sensor enabled at the basic step; default worlds/default.yaml,\n"
              "200000 steps).\n"
              "With --lockstep, N controller processes step in lockstep with a world process\n"
              "that only hands the steps over (default 18750 steps, 600 s at 32 ms): the floor\n"
              "of a shared world's link, as CPU and wall seconds; then the same lockstep through\n"
              "one barrier in shared memory, the least any lockstep of processes pays.");
    return 0;
  }
  if (argc > 2 && std::string(argv[1]) == "--lockstep") {
    const int controllers = std::atoi(argv[2]);
    const long steps = argc > 3 ? std::atol(argv[3]) : 18750;
    if (controllers < 1 || controllers > 1024 || steps < 1) {
      std::fprintf(stderr, "tamrix_link_bench: --lockstep takes 1 to 1024 controllers and a "
                           "positive number of steps\n");
      return 2;
    }
    double cpu = 0.0, wall = 0.0;
    lockstepFloor(controllers, steps, cpu, wall);
    const double robotSteps = static_cast<double>(steps) * controllers;
    std::printf("lockstep floor, hand-overs: %d controllers, %ld steps: CPU %.2f s, wall %.2f s, "
                "%.2f us CPU per robot step\n", controllers, steps, cpu, wall, cpu * 1e6 / robotSteps);
    broadcastFloor(controllers, steps, cpu, wall);
    std::printf("lockstep floor, hand-overs in, one wake out: %d controllers, %ld steps: CPU %.2f s, wall %.2f s, "
                "%.2f us CPU per robot step\n", controllers, steps, cpu, wall, cpu * 1e6 / robotSteps);
    barrierFloor(controllers, steps, cpu, wall);
    std::printf("lockstep floor, one barrier: %d controllers, %ld steps: CPU %.2f s, wall %.2f s, "
                "%.2f us CPU per robot step\n", controllers, steps, cpu, wall, cpu * 1e6 / robotSteps);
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
