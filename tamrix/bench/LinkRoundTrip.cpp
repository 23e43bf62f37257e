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

// Forks N controller processes that each run `controllerStep(i)` `count` times while this
// process, the world, runs `worldStep()` as often; CPU seconds of all the processes, and wall.
template <typename ControllerStep, typename WorldStep>
void timeLockstep(int controllers, long count, ControllerStep controllerStep, WorldStep worldStep,
                  double& cpu, double& wall) {
  const double cpuBefore = cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN);
  const auto start = Clock::now();
  std::vector<pid_t> children;
  for (int i = 0; i < controllers; ++i) {
    const pid_t child = ::fork();
    if (child == 0) {
      for (long k = 0; k < count; ++k)
        if (!controllerStep(static_cast<size_t>(i))) ::_exit(1);
      ::_exit(0);
    }
    children.push_back(child);
  }
  for (long k = 0; k < count; ++k) worldStep();
  for (pid_t child : children) ::waitpid(child, nullptr, 0);
  wall = seconds(start);
  cpu = cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
}

// The world's side of a step through hand-overs: every controller's request, sleeping on the
// doorbell of one yet to ask.
void gatherRequests(std::vector<std::unique_ptr<link::Handover>>& handovers,
                    std::vector<std::uint8_t>& in) {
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
}

long futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t value) {
  return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, value, nullptr, nullptr, 0);
}

// A word in memory shared with the children forked after it.
std::atomic<std::uint32_t>* sharedWords(int count) {
  void* memory = ::mmap(nullptr, sizeof(std::atomic<std::uint32_t>) * static_cast<size_t>(count),
                        PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) std::exit(1);
  auto* words = static_cast<std::atomic<std::uint32_t>*>(memory);
  for (int i = 0; i < count; ++i) new (&words[i]) std::atomic<std::uint32_t>(0);
  return words;
}

// The ways a shared world's lockstep can wake its N controllers, with a world that only hands
// the steps over: what the link costs before any simulation.
enum class Waking {
  kEach,       // the hand-overs: a futex wake per controller
  kOneForAll,  // the hand-overs' way in, then one wake-up call for all on a word they share
  kBarrier,    // no data: the last controller in wakes the world, which wakes all at once; the
               // least any lockstep of processes can pay
};

void lockstepFloor(Waking waking, int controllers, long count, double& cpu, double& wall) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) std::exit(1);
  std::vector<std::unique_ptr<link::Handover>> handovers;
  if (waking != Waking::kBarrier)
    for (int i = 0; i < controllers; ++i) handovers.push_back(link::Handover::create());
  std::atomic<std::uint32_t>* words = sharedWords(2);
  std::atomic<std::uint32_t>& generation = words[0];
  std::atomic<std::uint32_t>& arrived = words[1];
  const auto n = static_cast<std::uint32_t>(controllers);
  const std::string request(24, 'q'), reply(100, 'r');
  std::vector<std::uint8_t> in;
  auto wakeAll = [&] {
    generation.fetch_add(1);
    futex(&generation, FUTEX_WAKE, INT32_MAX);
  };
  auto sleepPast = [&](std::uint32_t seen) {
    while (generation.load() == seen) futex(&generation, FUTEX_WAIT, seen);
  };
  auto answerAll = [&] {
    for (auto& handover : handovers)
      handover->postReply(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size());
  };
  switch (waking) {
    case Waking::kEach:
      timeLockstep(controllers, count, [&](size_t i) {
            const std::uint8_t* data = nullptr;
            std::size_t size = 0;
            handovers[i]->post(request.data(), request.size());
            return handovers[i]->awaitReply(pair[0], data, size);
          }, [&] { gatherRequests(handovers, in); answerAll(); }, cpu, wall);
      break;
    case Waking::kOneForAll:
      timeLockstep(controllers, count, [&](size_t i) {
            const std::uint32_t seen = generation.load();
            handovers[i]->post(request.data(), request.size());
            sleepPast(seen);
            return true;
          }, [&] { gatherRequests(handovers, in); answerAll(); wakeAll(); }, cpu, wall);
      break;
    case Waking::kBarrier:
      timeLockstep(controllers, count, [&](size_t) {
            const std::uint32_t seen = generation.load();
            if (arrived.fetch_add(1) + 1 == n) futex(&arrived, FUTEX_WAKE, 1);
            sleepPast(seen);
            return true;
          }, [&] {
            for (std::uint32_t seen; (seen = arrived.load()) != n;) futex(&arrived, FUTEX_WAIT, seen);
            arrived.store(0);
            wakeAll();
          }, cpu, wall);
      break;
  }
  ::munmap(words, sizeof(std::atomic<std::uint32_t>) * 2);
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
              "of a shared world's link, as CPU and wall seconds, three ways: a wake-up per\n"
              "controller, one wake-up for all, and a bare barrier in shared memory (the least\n"
              "any lockstep of processes pays).");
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
    const double robotSteps = static_cast<double>(steps) * controllers;
    const std::pair<Waking, const char*> ways[] = {{Waking::kEach, "hand-overs"},
                                                   {Waking::kOneForAll, "hand-overs in, one wake out"},
                                                   {Waking::kBarrier, "one barrier"}};
    for (const auto& way : ways) {
      double cpu = 0.0, wall = 0.0;
      lockstepFloor(way.first, controllers, steps, cpu, wall);
      std::printf("lockstep floor, %s: %d controllers, %ld steps: CPU %.2f s, wall %.2f s, "
                  "%.2f us CPU per robot step\n",
                  way.second, controllers, steps, cpu, wall, cpu * 1e6 / robotSteps);
    }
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
