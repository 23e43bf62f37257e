// The world process's side of the link: one shared world, one served robot per robot of the
// world file, and the controllers that connect to drive them, stepped in lockstep.
//
// Simulated time advances one basic step when every connected controller has asked for its
// next step; a controller's reply comes when the steps it asked for are done. Commands apply
// at the simulated time the controller gave them, so the same world and controllers make the
// same run whatever the scheduling.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "link/Handover.hpp"
#include "link/Wire.hpp"
#include "world/WorldDef.hpp"

namespace tamrix {
namespace detail {

class Simulation;
class World;
class WorldView;

class WorldServer {
 public:
  struct Options {
    bool realtime = false;
    double durationSeconds = 0.0;  // 0: no limit
    // Controllers that will connect, by robot name: the run starts when all have (or their
    // process ended, or this long passed since the start or the last one that connected).
    std::set<std::string> expected;
    double connectTimeoutSeconds = 30.0;
    std::map<std::string, std::string> trajectories;  // robot name -> file
    // Where the live view of every robot listens (port 0: a free one; -1: no view).
    std::string viewHost = "127.0.0.1";
    int viewPort = -1;
  };

  // Builds the world and listens on a socket in a new folder only this user may open. Throws
  // std::runtime_error (WorldError for a trajectory file) naming what failed.
  WorldServer(WorldDef world, Options options);
  ~WorldServer();
  WorldServer(const WorldServer&) = delete;
  WorldServer& operator=(const WorldServer&) = delete;

  const std::string& socketPath() const { return socketPath_; }
  // The address of the live view, empty without one.
  std::string viewUrl() const;

  // Serves until every controller that connected is gone and none is awaited, or stop().
  // False when a trajectory could not be written.
  bool serve();
  // From any thread.
  void stop() { stopping_ = true; }
  // From any thread: the controller of `robot` ended; the world waits no more for it.
  void controllerExited(const std::string& robot);
  // From any thread: the simulated time and, while the world waits for a controller that
  // has not asked for its next step for a while, its robot's name. Empty names when none.
  struct Progress {
    double seconds;
    std::vector<std::string> waitingFor;
    bool paused;
  };
  Progress progress() const;

 private:
  struct Client {
    int fd = -1;
    int pid = 0;
    int robot = -1;  // index into sims_, -1 before its hello
    enum class State { Hello, Running, Waiting, Gone } state = State::Hello;
    long long target = 0;
    std::chrono::steady_clock::time_point since;
    // It asked about run control: while the world is paused its step is answered at once,
    // held, so that it can go on serving its own callers.
    bool follows = false;
    bool wasReset = false;  // the world was reset since its last reply
    std::unique_ptr<link::Handover> handover;  // from its welcome on
  };

  void accept();
  void handle(Client& client);
  // Takes the request a controller posted in its shared memory.
  void takeStep(Client& client);
  // Waits for what the loop needs next: the first controller yet to ask for its step
  // (spinning briefly on it), or any of `waited`; new connections; run control. False when
  // it slept the whole poll period.
  bool await(const std::vector<size_t>& waited);
  void hello(Client& client, WireReader& in);
  void drop(Client& client, const std::string& reason);
  void refuse(Client& client, const std::string& reason);
  void stepWorld();
  void reply(Client& client, bool held = false);
  // Rings the step bell if a reply posted since went to a controller asleep on it.
  void ringBell();
  void control(Client& client, WireReader& in);
  void resetWorld();
  std::string nameOf(const Client& client) const;
  bool settled() const;
  void takeExits();
  void publishWaiting(std::chrono::steady_clock::time_point now);

  WorldDef world_;
  Options options_;
  std::shared_ptr<World> physics_;
  std::vector<std::unique_ptr<Simulation>> sims_;
  std::unique_ptr<WorldView> view_;  // after sims_: it stops before they go
  std::string folder_;
  std::string socketPath_;
  int listen_ = -1;
  std::vector<Client> clients_;
  std::vector<int> claimedBy_;  // per robot: the client index, -1 for none
  std::vector<bool> done_;      // per robot: its controller came and went, failed or ended
  long long steps_ = 0;
  // Run control, asked for by controllers that follow it (the ROS bridges).
  bool paused_ = false;
  long long granted_ = 0;  // basic steps still to take while paused
  long long resets_ = 0;
  int clockKeeper_ = -1;  // the client that announces the world's time, -1 before any
  bool started_ = false;
  bool ended_ = false;
  std::chrono::steady_clock::time_point connectDeadline_;
  std::chrono::steady_clock::time_point wallStart_;
  WireWriter out_;
  std::vector<std::uint8_t> in_;
  std::vector<pollfd> fds_;
  std::unique_ptr<link::StepBell> bell_;
  bool bellDue_ = false;
  std::vector<std::pair<size_t, bool>> owners_;  // per polled descriptor: client, is its doorbell

  std::atomic<bool> stopping_{false};
  std::atomic<long long> publishedSteps_{0};
  std::atomic<bool> publishedPaused_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> exited_;     // guarded by mutex_
  std::vector<std::string> waitingFor_;  // guarded by mutex_
  bool published_ = false;
};

}  // namespace detail
}  // namespace tamrix
