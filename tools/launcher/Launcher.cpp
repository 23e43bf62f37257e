/*
 * Runs the world in this process and the robots' controllers as child processes, then reports on
 * both. prepare() must come first: it loads the world and fills the controller list that run()
 * works through. run() serves the world on a second thread, while the calling thread starts the
 * controllers, polls them and carries out stop requests. The two threads meet in the server
 * object, an atomic flag for the world's end, and a result read after the join. Trajectory files
 * on disk link the run to the summary and picture made from them afterwards.
 */
#include "Launcher.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <thread>

#include "Trajectory.hpp"
#include "TrajectoryPicture.hpp"
#include "link/Protocol.hpp"
#include "link/WorldServer.hpp"
#include "world/WorldLoader.hpp"

extern char** environ;

namespace tamrix_tools {

namespace {

using Clock = std::chrono::steady_clock;

// Wall time a controller gets to end after a forwarded signal before it is killed.
constexpr std::chrono::seconds kShutdownGrace{10};
// How long a forwarded signal waits for a controller that has not installed its handler yet.
constexpr std::chrono::seconds kStartupGrace{3};
// Sets how soon the main loop notices an ended controller, a signal or the end of the world.
constexpr std::chrono::milliseconds kPollPeriod{50};

void printOutputTail(const ControllerProcess& controller) {
  const std::string tail = controller.outputTail();
  if (tail.empty()) return;
  std::fprintf(stderr, "tamrix_launch: robot '%s': the last lines of its output (all in %s):\n%s",
               controller.robot().c_str(), controller.logPath().c_str(), tail.c_str());
}

// The handler does no more than store the number, since little else is allowed inside a signal
// handler; the loop in run() acts on it. A second signal before the loop looks replaces the first.
volatile sig_atomic_t gPendingSignal = 0;

void onSignal(int signal) { gPendingSignal = signal; }

void installSignalHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

std::string worldStem(const std::string& path) {
  return std::filesystem::path(path).stem().string();
}

bool startsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

Launcher::Launcher(LaunchOptions options, std::string launcherDir)
    : options_(std::move(options)), launcherDir_(std::move(launcherDir)) {}

// Defined here because the header only declares WorldServer, and unique_ptr needs the complete
// type to delete it.
Launcher::~Launcher() = default;

// Failures of the world file, the output folder and the program search all leave as UsageError,
// which main turns into exit status 2. No child exists yet, so there is nothing to undo but the
// folder, which stays.
void Launcher::prepare() {
  try {
    world_ = tamrix::detail::loadWorldFile(options_.world);
  } catch (const std::exception& e) {
    throw UsageError(e.what());
  }
  std::error_code error;
  // The controllers get this path in TAMRIX_WORLD; being absolute, it does not depend on the
  // folder they work in.
  worldPath_ = std::filesystem::absolute(options_.world, error).string();
  if (error) throw UsageError(options_.world + ": " + error.message());

  std::filesystem::create_directories(options_.outputDir, error);
  if (error)
    throw UsageError("cannot create the output folder " + options_.outputDir + ": " +
                     error.message());

  for (const tamrix::detail::RobotDef& robot : world_.robots) {
    if (robot.controller.empty()) continue;  // a robot without controller just stands there
    const std::string program = findProgram(robot.controller, launcherDir_);
    if (program.empty())
      throw UsageError(options_.world + ":" + std::to_string(robot.place.line) + ": robot '" +
                       robot.name + "': controller program '" + robot.controller +
                       "' not found next to tamrix_launch (" + launcherDir_ + ") nor on PATH");
    // A robot named "arm/left" writes to "arm_left.csv". The name itself stays unchanged for the
    // server and the environment.
    std::string fileName = robot.name;  // a slash in a robot's name must not leave the folder
    for (char& c : fileName)
      if (c == '/') c = '_';
    const std::string trajectory = options_.outputDir + "/" + fileName + ".csv";
    controllers_.emplace_back(robot.name, program, trajectory);
  }
  if (controllers_.empty())
    throw UsageError(options_.world + ": no robot names a controller program");
}

// Needs server_ to exist, because the socket's path comes from it.
std::vector<std::string> Launcher::environmentFor(const ControllerProcess& controller) const {
  std::vector<std::string> environment;
  // The run's own settings replace whatever the launcher's environment says about them.
  // The link's tuning is the one setting both ends share.
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (!startsWith(*entry, "TAMRIX_") || startsWith(*entry, "TAMRIX_LINK_SPIN_US="))
      environment.emplace_back(*entry);
  environment.push_back("TAMRIX_WORLD=" + worldPath_);
  environment.push_back("TAMRIX_ROBOT=" + controller.robot());
  environment.push_back(std::string("TAMRIX_PACING=") + (options_.realtime ? "realtime" : "fast"));
  environment.push_back(std::string(tamrix::detail::link::kSocketVariable) + "=" +
                        server_->socketPath());
  // 17 significant digits carry a double over without loss. Without a duration the variable is
  // absent altogether, as an inherited one was filtered out above.
  if (options_.duration) {
    char text[64];
    std::snprintf(text, sizeof text, "TAMRIX_DURATION=%.17g", *options_.duration);
    environment.emplace_back(text);
  }
  return environment;
}

int Launcher::run() {
  installSignalHandlers();
  // This process is the world: it owns the physics and the trajectories, and serves the
  // controllers it starts.
  tamrix::detail::WorldServer::Options world;
  world.realtime = options_.realtime;
  // Zero stands for no duration given; the command line refuses a zero, so the two cannot be
  // confused.
  world.durationSeconds = options_.duration ? *options_.duration : 0.0;
  world.connectTimeoutSeconds = options_.connectTimeout;
  for (const ControllerProcess& controller : controllers_) {
    std::filesystem::remove(controller.trajectoryPath());  // no stale path in the picture
    world.expected.insert(controller.robot());
    world.trajectories[controller.robot()] = controller.trajectoryPath();
  }
  if (options_.view) {
    world.viewHost = options_.viewAddress();
    world.viewPort = options_.viewPort;
  }
  // The server is built before any controller starts, since each child's environment names its
  // socket. A failure here returns with no child to stop.
  try {
    server_ = std::make_unique<tamrix::detail::WorldServer>(world_, world);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tamrix_launch: %s\n", e.what());
    return 1;
  }
  // A plain bool is enough: the serving thread writes it, and this thread reads it after the join.
  // worldDone is polled while that thread runs and so has to be atomic.
  bool worldWritten = true;
  std::atomic<bool> worldDone{false};
  std::thread serving([this, &worldWritten, &worldDone] {
    worldWritten = server_->serve();
    worldDone = true;
  });

  for (ControllerProcess& controller : controllers_) {
    try {
      controller.start(environmentFor(controller));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tamrix_launch: robot '%s': %s\n", controller.robot().c_str(), e.what());
      // Controllers already running are asked to end, and the break leads on to the loop below,
      // which still has to poll them until they are gone.
      for (ControllerProcess& started : controllers_) started.signal(SIGTERM);
      break;
    }
    std::printf("%s: started %s (pid %d), output in %s\n", controller.robot().c_str(),
                controller.program().c_str(), static_cast<int>(controller.pid()),
                controller.logPath().c_str());
  }
  if (options_.view) std::printf("live view of every robot at %s\n", server_->viewUrl().c_str());
  std::fflush(stdout);

  // The interval is a fractional number of seconds, while the clock's time points count whole
  // ticks.
  const auto progressPeriod = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(options_.progressInterval));
  auto nextProgress = Clock::now() + progressPeriod;
  bool stopping = false, worldEnded = false;
  int stopSignal = 0;
  std::vector<bool> signalled(controllers_.size(), false);
  Clock::time_point killAt, forwardUntil;
  // One pass polls the children, notes a reason to stop, forwards the signal, kills what is
  // overdue, prints progress and sleeps. Polling comes first so that the later steps skip
  // controllers that have just ended.
  for (;;) {
    bool anyRunning = false;
    for (ControllerProcess& controller : controllers_) {
      const bool wasRunning = controller.running();
      const bool running = controller.poll();
      // The change from running to ended is seen in a single pass, so the server hears of each
      // exit once.
      if (wasRunning && !running) server_->controllerExited(controller.robot());
      anyRunning = running || anyRunning;
    }
    if (!anyRunning) break;

    // Skipped when a signal has already begun the stop, so its deadlines stand. Otherwise SIGTERM
    // follows after 10 s and SIGKILL after 20 s.
    if (worldDone && !stopping) {
      // The world has told every connected controller that the run is over; one that hung up
      // may still be writing its files, so each gets the grace to end by itself. Only those left
      // after it (never connected, or deaf to the end) are stopped.
      std::printf("tamrix_launch: the world serves no controller any more, waiting for the "
                  "controllers to end\n");
      std::fflush(stdout);
      stopSignal = SIGTERM;
      signalled.assign(controllers_.size(), false);
      forwardUntil = Clock::now() + kShutdownGrace;
      killAt = Clock::now() + 2 * kShutdownGrace;
      worldEnded = true;
      stopping = true;
    }
    if (const int signal = gPendingSignal) {
      gPendingSignal = 0;
      std::printf("tamrix_launch: %s received, stopping the controllers\n", strsignal(signal));
      std::fflush(stdout);
      stopSignal = signal;
      // Lets a Ctrl-C during the grace after the world's end take effect at once on controllers
      // that can catch it, instead of waiting for forwardUntil.
      worldEnded = false;
      // Clearing the flags sends a repeated Ctrl-C on to the controllers again.
      signalled.assign(controllers_.size(), false);
      forwardUntil = Clock::now() + kStartupGrace;
      // The first reason to stop fixes the kill time, and further signals do not push it back.
      // From a first Ctrl-C it is 13 s: up to 3 s until the signal is forwarded, then 10 s to shut
      // down.
      if (!stopping) killAt = Clock::now() + kShutdownGrace + kStartupGrace;
      stopping = true;
    }
    // A controller that is still starting gets the signal once it can catch it, so that it
    // too ends through its normal shut-down.
    for (size_t i = 0; stopping && i < controllers_.size(); ++i) {
      if (signalled[i] || !controllers_[i].running()) continue;
      // After the world's end the handler test is left out, because a controller able to catch the
      // signal should still get its full grace.
      if ((!worldEnded && controllers_[i].catches(stopSignal)) || Clock::now() >= forwardUntil) {
        controllers_[i].signal(stopSignal);
        signalled[i] = true;
      }
    }
    if (stopping && Clock::now() >= killAt) {
      for (ControllerProcess& controller : controllers_) {
        if (!controller.running()) continue;
        std::fprintf(stderr, "tamrix_launch: robot '%s': controller did not stop within %d s, "
                     "killing it\n", controller.robot().c_str(),
                     static_cast<int>(kShutdownGrace.count()));
        controller.signal(SIGKILL);
      }
      // Moves the deadline on, so that the message and the kill are not repeated on every pass
      // until the child has been reaped.
      killAt = Clock::now() + kShutdownGrace;
    }
    if (Clock::now() >= nextProgress) {
      printProgress();
      // Added to the planned time rather than to now, so late passes do not shift the rhythm: 5,
      // 10, 15 s with the default.
      nextProgress += progressPeriod;
    }
    std::this_thread::sleep_for(kPollPeriod);
  }

  // The controllers may have ended while serve() is still at work, so it is told to stop before
  // the join waits for it.
  server_->stop();
  serving.join();
  int status = worldWritten ? 0 : 1;
  for (const ControllerProcess& controller : controllers_) {
    if (controller.succeeded()) {
      std::printf("%s: %s ended, %s\n", controller.robot().c_str(),
                  controller.program().c_str(), controller.statusText().c_str());
    } else {
      std::fprintf(stderr, "tamrix_launch: robot '%s': controller %s failed: %s\n",
                   controller.robot().c_str(), controller.program().c_str(),
                   controller.statusText().c_str());
      printOutputTail(controller);
      status = 1;
    }
  }
  std::fflush(stdout);
  if (!summarize()) status = 1;
  return status;
}

// One snapshot serves all the lines, so they show the same time. A pause is shown in preference to
// a robot the world waits for.
void Launcher::printProgress() {
  // One world, one time for every robot; a robot whose controller holds the world up is named
  // with what it runs and where its output goes.
  const tamrix::detail::WorldServer::Progress progress = server_->progress();
  for (const ControllerProcess& controller : controllers_) {
    if (!controller.running()) continue;
    const bool holding = std::find(progress.waitingFor.begin(), progress.waitingFor.end(),
                                   controller.robot()) != progress.waitingFor.end();
    std::string waiting;
    if (progress.paused)
      waiting = "; paused";
    else if (holding)
      waiting = "; the world waits for its controller's next step: " + controller.program() +
                " (pid " + std::to_string(controller.pid()) + ", its output: " +
                controller.logPath() + ")";
    if (options_.duration)
      std::printf("%s: %.1f / %.1f s simulated%s\n", controller.robot().c_str(), progress.seconds,
                  *options_.duration, waiting.c_str());
    else
      std::printf("%s: %.1f s simulated%s\n", controller.robot().c_str(), progress.seconds,
                  waiting.c_str());
  }
  std::fflush(stdout);
}

// A trajectory that cannot be read is reported and left out without making the result false. True
// also covers a picture that was not wanted and a run with nothing to draw.
bool Launcher::summarize() const {
  std::vector<RobotRun> runs;
  for (const ControllerProcess& controller : controllers_) {
    // run() removed old files before the start, so a missing one means that this run wrote none.
    if (!std::filesystem::exists(controller.trajectoryPath())) continue;
    try {
      RobotRun run{controller.robot(), Trajectory::read(controller.trajectoryPath())};
      const std::vector<Pose>& poses = run.trajectory.poses();
      if (!poses.empty()) {
        const Pose& last = poses.back();
        std::printf("%s: %.3f s simulated, %.2f m travelled, %zu contacts, final pose x %.4f "
                    "y %.4f theta %.4f (trajectory %s)\n",
                    run.name.c_str(), last.t, run.trajectory.pathLength(),
                    run.trajectory.contacts().size(), last.x, last.y, last.theta,
                    controller.trajectoryPath().c_str());
      }
      runs.push_back(std::move(run));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tamrix_launch: %s\n", e.what());
    }
  }
  std::fflush(stdout);
  if (!options_.picture || runs.empty()) return true;
  try {
    const TrajectoryPicture picture(world_);
    // "worlds/arena.world" gives "arena_", then the picture's size text and ".png".
    const std::string path =
        options_.outputDir + "/" + worldStem(options_.world) + "_" + picture.arenaSizeText() + ".png";
    picture.draw(runs).savePng(path);
    std::printf("picture: %s\n", path.c_str());
    std::fflush(stdout);
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tamrix_launch: %s\n", e.what());
    return false;
  }
}

}  // namespace tamrix_tools
