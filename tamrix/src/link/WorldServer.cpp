/*
 * Steps one shared physical world in lockstep with the controller processes of its robots. The
 * constructor builds the simulations and the listening socket, and serve() then loops until it is
 * stopped or no controller is left. A client passes from Hello to Running, to Waiting once its
 * step request is in, and back to Running with the reply; Gone is final. Time advances only when
 * no running client still owes a request. What controllerExited() and progress() share with the
 * loop sits behind mutex_ or is published with store and load.
 */
#include "link/WorldServer.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "link/Protocol.hpp"
#include "view/LiveView.hpp"
#include "view/WorldView.hpp"
#include "world/Simulation.hpp"
#include "world/World.hpp"

namespace tamrix {
namespace detail {

namespace {

using Clock = std::chrono::steady_clock;

// A connection gets this long to say which robot it drives.
constexpr std::chrono::seconds kHelloTimeout{5};
// A message once begun must arrive whole within this; a peer that stops mid-message is broken.
constexpr int kMessageTimeoutSeconds = 5;
// The world names a controller it waits for after this much wall time.
constexpr std::chrono::seconds kWaitingShown{1};
constexpr int kPollMs = 50;

// At most 59 characters for the root, 20 for the folder and 11 for the file name make 90, or 91
// with the closing zero, which stays within 108. A TMPDIR that is unset, empty or longer falls
// back to /tmp.
std::string temporaryRoot() {
  const char* root = std::getenv("TMPDIR");
  // A socket path must fit in 108 bytes with the folder and file names.
  if (root && *root && std::strlen(root) < 60) return root;
  return "/tmp";
}

}  // namespace

WorldServer::WorldServer(WorldDef world, Options options)
    : world_(std::move(world)), options_(std::move(options)) {
  // One World is shared by the simulations, so the robots meet in the same physics; each
  // Simulation gets the same pointer, and stepWorld() steps it once for them all.
  physics_ = std::make_shared<World>(world_, World::kShared);
  for (const RobotDef& robot : world_.robots) {
    RunOptions run;
    run.robotName = robot.name;
    auto trajectory = options_.trajectories.find(robot.name);
    if (trajectory != options_.trajectories.end()) run.trajectoryPath = trajectory->second;
    sims_.push_back(std::make_unique<Simulation>(world_, run, Simulation::Role::Served, physics_));
  }
  // Both run parallel to sims_ and world_.robots. claimedBy_ holds an index into clients_, or -1
  // while no controller has claimed the robot; done_ means that none is awaited any more.
  claimedBy_.assign(sims_.size(), -1);
  done_.assign(sims_.size(), false);
  bell_ = link::StepBell::create();
  if (options_.viewPort >= 0 && !sims_.empty()) {
    std::vector<LiveView*> robots;
    for (auto& sim : sims_) robots.push_back(&sim->recordView());
    try {
      view_ = std::make_unique<WorldView>(world_, robots, options_.viewHost, options_.viewPort);
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("cannot serve the live view: ") + e.what());
    }
    std::fprintf(stderr, "tamrix: live view of every robot at %s\n", view_->url().c_str());
  }

  // The folder is the user's alone (mkdtemp makes it 0700), so nobody else can connect; the
  // peer's uid is checked on every connection all the same.
  std::string folder = temporaryRoot() + "/tamrix-world-XXXXXX";
  if (!::mkdtemp(folder.data()))
    throw std::runtime_error("cannot make a folder for the world's socket in " + temporaryRoot() +
                             ": " + std::strerror(errno));
  folder_ = folder;
  ::chmod(folder_.c_str(), 0700);
  socketPath_ = folder_ + "/world.sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
  listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_ < 0 ||
      ::bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_, 128) != 0) {
    // Kept before the clean-up, whose calls may overwrite errno. The clean-up is done here because
    // a constructor that throws gets no destructor call.
    const std::string reason = std::strerror(errno);
    if (listen_ >= 0) ::close(listen_);
    ::unlink(socketPath_.c_str());
    ::rmdir(folder_.c_str());
    throw std::runtime_error("cannot listen on " + socketPath_ + ": " + reason);
  }
}

WorldServer::~WorldServer() {
  for (Client& client : clients_)
    if (client.fd >= 0) ::close(client.fd);
  ::close(listen_);
  ::unlink(socketPath_.c_str());
  ::rmdir(folder_.c_str());
}

std::string WorldServer::viewUrl() const { return view_ ? view_->url() : ""; }

// Just notes the name under the lock; the loop acts on it in takeExits(), so the client list is
// not touched from the caller's thread.
void WorldServer::controllerExited(const std::string& robot) {
  std::lock_guard<std::mutex> lock(mutex_);
  exited_.push_back(robot);
}

WorldServer::Progress WorldServer::progress() const {
  Progress progress;
  progress.seconds = static_cast<double>(publishedSteps_.load()) * world_.basicTimeStep / 1000.0;
  progress.paused = publishedPaused_.load();
  std::lock_guard<std::mutex> lock(mutex_);
  progress.waitingFor = waitingFor_;
  return progress;
}

std::string WorldServer::nameOf(const Client& client) const {
  const std::string pid = "pid " + std::to_string(client.pid);
  if (client.robot < 0) return "a controller (" + pid + ")";
  return "robot '" + world_.robots[static_cast<size_t>(client.robot)].name + "' (" + pid + ")";
}

bool WorldServer::settled() const {
  for (size_t r = 0; r < sims_.size(); ++r) {
    if (!options_.expected.count(world_.robots[r].name)) continue;
    if (claimedBy_[r] < 0 && !done_[r]) return false;
  }
  return true;
}

// Marks the robots of exited controllers as done, which also ends the wait for one that exited
// without ever connecting, and closes the link of one still connected.
void WorldServer::takeExits() {
  std::vector<std::string> exited;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (exited_.empty()) return;
    exited.swap(exited_);
  }
  for (const std::string& name : exited) {
    for (size_t r = 0; r < sims_.size(); ++r) {
      if (world_.robots[r].name != name) continue;
      done_[r] = true;
      if (claimedBy_[r] >= 0) {
        Client& client = clients_[static_cast<size_t>(claimedBy_[r])];
        if (client.state != Client::State::Gone) drop(client, "");
      }
    }
  }
}

// Ends a client for good. Its entry stays in clients_, since claimedBy_, owners_ and clockKeeper_
// refer to clients by index and erasing one would shift the rest. An empty reason drops it
// silently. Closing the socket is what tells the controller.
void WorldServer::drop(Client& client, const std::string& reason) {
  if (!reason.empty()) std::fprintf(stderr, "tamrix world: %s: %s\n", nameOf(client).c_str(), reason.c_str());
  if (client.fd >= 0) ::close(client.fd);
  client.fd = -1;
  client.handover.reset();
  client.state = Client::State::Gone;
  if (client.robot >= 0) {
    done_[static_cast<size_t>(client.robot)] = true;
    // It stays in the world as an obstacle that no longer drives.
    sims_[static_cast<size_t>(client.robot)]->stopMotors();
  }
}

void WorldServer::refuse(Client& client, const std::string& reason) {
  std::fprintf(stderr, "tamrix world: %s refused: %s\n", nameOf(client).c_str(), reason.c_str());
  out_.clear();
  out_.u8(link::kRefused);
  out_.str(reason);
  link::writeMessage(client.fd, out_);
  drop(client, "");  // before its claim: the robot is left to its own controller
}

void WorldServer::accept() {
  for (;;) {
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN: no more waiting
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
      std::fprintf(stderr, "tamrix world: refused a connection from uid %d (pid %d): not this user\n",
                   static_cast<int>(peer.uid), static_cast<int>(peer.pid));
      ::close(fd);
      continue;
    }
    // Accepted sockets are blocking, so these limits keep a peer that stops mid-message from
    // holding up the loop: a receive or send that stalls gives up after 5 s.
    timeval timeout{kMessageTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    Client client;
    client.fd = fd;
    client.pid = static_cast<int>(peer.pid);
    client.since = Clock::now();
    // May move the whole vector, so references and pointers into clients_ do not outlive this
    // call; indices do.
    clients_.push_back(std::move(client));
  }
}

// Type, magic and version are checked before the name is read, so the name is parsed only from a
// peer that speaks the same layout. A refusal leaves the robot unclaimed. On success the client
// claims the robot and gets the welcome.
void WorldServer::hello(Client& client, WireReader& in) {
  if (in.u8() != link::kHello) return refuse(client, "expected a hello first; is this a tamrix controller?");
  if (in.u32() != link::kMagic) return refuse(client, "not a tamrix controller (no tamrix hello)");
  const std::uint32_t version = in.u32();
  if (version != link::kVersion)
    return refuse(client, "speaks link version " + std::to_string(version) + "; this world speaks " +
                              std::to_string(link::kVersion));
  const std::string name = in.str(link::kMaxName);
  int robot = -1;
  for (size_t r = 0; r < sims_.size(); ++r)
    if (world_.robots[r].name == name) robot = static_cast<int>(r);
  if (robot < 0) return refuse(client, "this world has no robot named '" + name + "'");
  const size_t r = static_cast<size_t>(robot);
  // A claim lasts for the run: claimedBy_ is not cleared when the owner leaves, so a second
  // controller is refused either way and learns which case it is.
  if (claimedBy_[r] >= 0) {
    const Client& owner = clients_[static_cast<size_t>(claimedBy_[r])];
    return refuse(client, "robot '" + name + "' is " +
                              (owner.state == Client::State::Gone ? "done: its controller left"
                                                                  : "already driven by pid " +
                                                                        std::to_string(owner.pid)));
  }
  if (started_ || done_[r])
    return refuse(client, "the run started without robot '" + name + "': its controller came too late");
  try {
    client.handover = link::Handover::create();
  } catch (const std::runtime_error& e) {
    return refuse(client, e.what());
  }
  claimedBy_[r] = static_cast<int>(&client - clients_.data());
  client.robot = robot;
  // Many controllers on a busy machine start slowly: the wait is for one that makes no
  // progress, counted from the last that connected.
  connectDeadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(options_.connectTimeoutSeconds));
  client.state = Client::State::Running;
  client.since = Clock::now();
  out_.clear();
  out_.u8(link::kWelcome);
  out_.i64(steps_);
  const int fds[3] = {client.handover->memoryFd(), client.handover->toWorldFd(), bell_->fd()};
  const bool sent = link::writeMessage(client.fd, out_, fds, 3);
  // SCM_RIGHTS gives the receiver a descriptor of its own, so the world's can be closed, whether
  // or not the send worked.
  client.handover->closeMemoryFd();
  if (!sent) drop(client, std::string("the link failed: ") + std::strerror(errno));
}

// Reads one message from a socket that poll reported. What it may be depends on the state: a hello
// first, run control afterwards; steps come through the shared memory.
void WorldServer::handle(Client& client) {
  const link::ReadResult result = link::readMessage(client.fd, in_, link::kMaxRequest);
  switch (result) {
    case link::ReadResult::Closed:
      if (client.robot < 0 || ended_) return drop(client, "");
      return drop(client, "its controller left at " +
                              std::to_string(static_cast<double>(steps_) * world_.basicTimeStep / 1000.0) +
                              " s; the robot stops where it is");
    case link::ReadResult::TooLarge:
      return drop(client, "sent garbage (a message length out of bounds); link closed");
    case link::ReadResult::Failed:
      return drop(client, std::string("the link failed (") + std::strerror(errno) + "); link closed");
    case link::ReadResult::Ok:
      break;
  }
  try {
    WireReader in(in_);
    if (client.state == Client::State::Hello) return hello(client, in);
    const std::uint8_t type = in.u8();
    if (type == link::kControl) return control(client, in);
    if (type == link::kStep)
      return drop(client, "sent garbage (a step through the socket, not the shared memory); link closed");
    drop(client, "sent garbage (an unknown message); link closed");
  } catch (const LinkError& e) {
    if (client.state == Client::State::Hello) return refuse(client, std::string("a malformed hello: ") + e.what());
    drop(client, std::string("sent garbage (") + e.what() + "); link closed");
  }
}

// Takes a posted step request, applies its commands to the robot at once and sets the client
// waiting. The physics can feel the commands at the next stepWorld().
void WorldServer::takeStep(Client& client) {
  if (!client.handover->takeRequest(in_))
    return drop(client, "sent garbage (a request length out of bounds in its shared memory); link closed");
  try {
    WireReader in(in_);
    if (in.u8() != link::kStep)
      return drop(client, "sent garbage (not a step request in its shared memory); link closed");
    std::uint32_t count = in.u32();
    if (count == 0) count = 1;
    if (!sims_[static_cast<size_t>(client.robot)]->applyCommands(in))
      return drop(client, "sent garbage (a malformed command); link closed");
    // At step 100 a count of 4 gives target 104, and serve() replies once steps_ reaches it. A
    // count of 0 was raised to 1, so the target lies ahead.
    client.target = steps_ + count;
    client.state = Client::State::Waiting;
    // The world takes no more steps after the end, so the reply goes out now with kEnded.
    if (ended_) reply(client);
  } catch (const LinkError& e) {
    drop(client, std::string("sent garbage (") + e.what() + "); link closed");
  }
}

void WorldServer::control(Client& client, WireReader& in) {
  const std::uint8_t op = in.u8();
  const long long argument = in.i64();
  if (!in.atEnd()) return drop(client, "sent garbage (bytes after a run-control request); link closed");
  client.follows = true;
  // The first follower announces the time for good: a bridge sets up its clock once, as it
  // starts, so none could take over.
  if (clockKeeper_ < 0) clockKeeper_ = static_cast<int>(&client - clients_.data());
  bool ok = true;
  std::string message;
  switch (op) {
    case link::kQuery:
      break;
    case link::kPause:
      paused_ = true;
      // Steps granted earlier but not taken are forgotten, here and on resume, so a new pause
      // starts with none.
      granted_ = 0;
      break;
    case link::kResume:
      paused_ = false;
      granted_ = 0;
      break;
    case link::kGrant:
      if (!paused_) {
        ok = false;
        message = "the world is not paused";
      } else if (argument < 1 || argument > link::kMaxGrant) {
        ok = false;
        message = "the number of steps must be 1 to " + std::to_string(link::kMaxGrant);
      } else {
        // Grants add up: 3 and then 2 before any is taken make 5. The limit holds for a single
        // request, not for the sum.
        granted_ += argument;
      }
      break;
    case link::kReset:
      resetWorld();
      client.wasReset = false;  // the answer tells it
      break;
    default:
      return drop(client, "sent garbage (an unknown run-control request); link closed");
  }
  // Pacing starts afresh from the next step, instead of racing to make up for the pause.
  wallStart_ = Clock::time_point{};
  publishedPaused_.store(paused_);
  std::uint8_t state = 0;
  if (paused_) state |= link::kStatePaused;
  if (options_.realtime) state |= link::kStatePaced;
  if (&client - clients_.data() == clockKeeper_) state |= link::kStateClockKeeper;
  out_.clear();
  out_.u8(link::kControlReply);
  out_.u8(ok ? 1 : 0);
  out_.u8(state);
  out_.i64(steps_);
  out_.i64(resets_);
  out_.str(message);
  if (!link::writeMessage(client.fd, out_))
    drop(client, std::string("the link failed (") + std::strerror(errno) + "); the robot stops where it is");
}

// steps_ is left alone, so the targets of waiting clients stay ahead and the world's count goes on
// across a reset; resets_ tells the stretches apart.
void WorldServer::resetWorld() {
  // A fresh physical world is every robot at its start pose at rest, without contacts or holds.
  physics_ = std::make_shared<World>(world_, World::kShared);
  for (auto& sim : sims_) sim->reset(physics_);
  ++resets_;
  for (Client& client : clients_) client.wasReset = true;
}

void WorldServer::stepWorld() {
  if (options_.realtime) {
    const auto now = Clock::now();
    const auto elapsed = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(static_cast<double>(steps_) * world_.basicTimeStep));
    // Sets the start back by the simulated time so far. At step 1000 of 32 ms it lies 32 s before
    // now, so this step runs at once and the next is due 32 ms later.
    if (steps_ == 0 || wallStart_ == Clock::time_point{}) wallStart_ = now - elapsed;
    else if (wallStart_ + elapsed > now) std::this_thread::sleep_until(wallStart_ + elapsed);
  }
  // Three passes, not one: beforePhysics runs for every robot before the shared world moves, and
  // afterPhysics once that single step is over, so no robot is handled against a half-finished
  // step.
  for (auto& sim : sims_) sim->beforePhysics();
  physics_->step(world_.basicTimeStep / 1000.0);
  for (auto& sim : sims_) sim->afterPhysics();
  ++steps_;
  publishedSteps_.store(steps_, std::memory_order_relaxed);
  // With 10 s and steps of 32 ms the end comes at step 313: 312 give 9984 ms, 313 give 10016. A
  // duration of 0 or less sets no limit.
  if (options_.durationSeconds > 0.0 &&
      static_cast<double>(steps_) * world_.basicTimeStep >= options_.durationSeconds * 1000.0)
    ended_ = true;
}

// Posts the client's samples and sets it Running again, which means that its next request is now
// awaited. The pause flags go just to followers; kEnded and kWasReset do not depend on that.
void WorldServer::reply(Client& client, bool held) {
  std::uint8_t flags = ended_ ? link::kEnded : 0;
  if (client.follows) {
    if (paused_) flags |= link::kPaused;
    if (held) flags |= link::kHeld;
    if (&client - clients_.data() == clockKeeper_) flags |= link::kClockKeeper;
  }
  if (client.wasReset) flags |= link::kWasReset;
  client.wasReset = false;
  out_.clear();
  out_.u8(link::kReply);
  sims_[static_cast<size_t>(client.robot)]->writeReply(out_, flags);
  client.state = Client::State::Running;
  client.since = Clock::now();
  if (!client.handover->postReply(out_.bytes().data(), out_.bytes().size(), &bellDue_))
    drop(client, "its reply of " + std::to_string(out_.bytes().size() >> 20) +
                     " MiB is more than the link carries; the robot stops where it is");
}

void WorldServer::publishWaiting(Clock::time_point now) {
  std::vector<std::string> waiting;
  for (const Client& client : clients_)
    if (client.state == Client::State::Running && client.robot >= 0 && now - client.since >= kWaitingShown)
      waiting.push_back(world_.robots[static_cast<size_t>(client.robot)].name);
  if (waiting.empty() && !published_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  waitingFor_ = std::move(waiting);
  published_ = !waitingFor_.empty();
}

void WorldServer::ringBell() {
  if (!bellDue_) return;
  bellDue_ = false;
  bell_->ring();
}

// Waits for something to happen on the given clients, the listener or those yet to say hello;
// false means that poll brought nothing. Posted steps are not taken here: serve() finds them
// afterwards with requestPosted().
bool WorldServer::await(const std::vector<size_t>& waited) {
  // Replies posted but not yet rung for could leave their controllers asleep while the world
  // sleeps too, each waiting for the other.
  ringBell();
  if (waited.size() == 1 && clients_[waited[0]].handover->spinForRequest()) return true;
  // Told before the last look, so that a request posted meanwhile either is seen here or rings.
  bool came = false;
  // worldSleeps stands left of the || so that it is called for each client; the other way round,
  // the first hit would skip the rest.
  for (size_t i : waited) came = !clients_[i].handover->worldSleeps(true) || came;
  if (came) {
    for (size_t i : waited) clients_[i].handover->worldSleeps(false);
    return true;
  }
  fds_.clear();
  owners_.clear();
  // fds_ and owners_ run in parallel; place 0 is the listener, so the loop over the results begins
  // at 1. The bool in owners_ tells a doorbell from a socket.
  fds_.push_back({listen_, POLLIN, 0});
  owners_.push_back({0, false});
  for (size_t i = 0; i < clients_.size(); ++i)
    if (clients_[i].state == Client::State::Hello) {
      fds_.push_back({clients_[i].fd, POLLIN, 0});
      owners_.push_back({i, false});
    }
  for (size_t i : waited) {
    fds_.push_back({clients_[i].fd, POLLIN, 0});
    owners_.push_back({i, false});
    fds_.push_back({clients_[i].handover->toWorldFd(), POLLIN, 0});
    owners_.push_back({i, true});
  }
  const int ready = ::poll(fds_.data(), fds_.size(), kPollMs);
  for (size_t i : waited) clients_[i].handover->worldSleeps(false);
  if (ready <= 0) return false;
  for (size_t k = 1; k < fds_.size(); ++k) {
    if (!fds_[k].revents) continue;
    Client& client = clients_[owners_[k].first];
    if (owners_[k].second) {
      // The client's socket entry comes first and handle() may have dropped it, so the hand-over
      // can be gone by now.
      if (client.handover) client.handover->drainToWorld();
    } else if (client.fd >= 0) {
      handle(client);
    }
  }
  if (fds_[0].revents & POLLIN) accept();
  return true;
}

// Each pass takes exits, decides on the start, then steps the world, takes posted requests or
// sleeps, and begins again after any of these so that the conditions are looked at afresh. Returns
// true when finish() did so for every simulation.
bool WorldServer::serve() {
  connectDeadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(options_.connectTimeoutSeconds));
  std::vector<size_t> waited;
  Clock::time_point lookedAround = Clock::now();
  while (!stopping_) {
    takeExits();
    if (!started_) {
      if (settled()) {
        started_ = true;
      } else if (Clock::now() >= connectDeadline_) {
        for (size_t r = 0; r < sims_.size(); ++r) {
          if (!options_.expected.count(world_.robots[r].name) || claimedBy_[r] >= 0 || done_[r]) continue;
          std::fprintf(stderr,
                       "tamrix world: robot '%s': its controller did not connect within %g s; the "
                       "run goes on without it\n",
                       world_.robots[r].name.c_str(), options_.connectTimeoutSeconds);
          done_[r] = true;
        }
        started_ = true;
      }
    }
    // One client still Running is enough to hold the world back. Clients without a robot do not
    // count, so a connection that has said no hello cannot stall the run.
    bool live = false, allWaiting = true;
    for (const Client& client : clients_) {
      if (client.robot < 0 || client.state == Client::State::Gone || client.state == Client::State::Hello) continue;
      live = true;
      if (client.state == Client::State::Running) allWaiting = false;
    }
    if (started_ && !live) break;
    // Paused: a follower's step is answered at once, held; the others wait for the resume.
    const bool held = paused_ && granted_ == 0 && !ended_;
    if (held)
      for (Client& client : clients_)
        if (client.state == Client::State::Waiting && client.follows) reply(client, true);
    ringBell();
    if (started_ && allWaiting && !held) {
      if (!ended_) {
        stepWorld();
        // A step taken during a pause uses up one of those granted; at 0 the next pass finds the
        // world held again.
        if (paused_) --granted_;
      }
      if (published_) publishWaiting(Clock::now());
      // With targets 104 and 110, the first client is answered at step 104; as it then owes a
      // request, the world waits at 104 for it.
      for (Client& client : clients_)
        if (client.state == Client::State::Waiting && (ended_ || client.target <= steps_)) reply(client);
      ringBell();
      continue;
    }

    // Requests posted since: no system call to find them.
    bool posted = false;
    for (Client& client : clients_)
      if (client.state == Client::State::Running && client.handover && client.handover->requestPosted()) {
        takeStep(client);
        posted = true;
      }
    if (posted) continue;

    // Once running, every request is needed before the next step: the world waits on one
    // missing one (on its doorbell and socket), not on all of them per arrival. The last: the
    // controllers were woken in order, so by the time the last has asked, most others have
    // too, and the world wakes about once a step instead of once a controller. While paused no
    // step is needed, and any follower may ask for the resume.
    waited.clear();
    for (size_t i = clients_.size(); i-- > 0;) {
      if (clients_[i].state != Client::State::Running || !clients_[i].handover) continue;
      waited.push_back(i);
      if (started_ && !held) break;
    }
    const bool woken = await(waited);
    // Also between wake-ups that come too often to time out (a controller ringing for nothing).
    const auto now = Clock::now();
    if (!woken || now - lookedAround >= std::chrono::milliseconds(kPollMs)) {
      lookedAround = now;
      publishWaiting(now);
      for (Client& client : clients_)
        if (client.state == Client::State::Hello && now - client.since >= kHelloTimeout)
          drop(client, "said no hello within 5 s; link closed");
    }
  }
  ringBell();
  bool written = true;
  // finish() stands before the && so that it runs for the later simulations even after one has
  // failed.
  for (auto& sim : sims_) written = sim->finish() && written;
  return written;
}

}  // namespace detail
}  // namespace tamrix
