// The step hand-over between the world process and one controller: a shared memory region
// holding the Step request and the Reply, and a wake-up each way, given only when the other
// side has said it sleeps: to the world an eventfd (the world sleeps in poll(), also on the
// controller's socket and new connections), to the controller a futex on the reply's sequence
// number (one system call each side). Each side may first spin briefly on the other's sequence
// number (TAMRIX_LINK_SPIN_US), so that a step answered quickly costs no system call at all.
//
// The world makes the region (a sealed memfd, so that the controller can neither shrink it
// under the world's feet nor grow it) and the eventfd, and hands them over with the Welcome
// (SCM_RIGHTS), after the peer's uid was checked. Nothing in the region is trusted by the world:
// the request is copied out before it is parsed, its length bounded, and nothing the world
// reads from there is an offset or a pointer.
//
//   offset 0         Header: sequence numbers, lengths, who sleeps
//   kRequestOffset   the request (kMaxRequest bytes at most)
//   kReplyOffset     the reply (kMaxReply bytes at most)
//
// The region is as large as the largest reply, but memory is taken only for what is written.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tamrix {
namespace detail {
namespace link {

class Handover {
 public:
  // World side: a fresh region and doorbells. Throws std::runtime_error naming what failed.
  static std::unique_ptr<Handover> create();
  // Controller side: takes the two descriptors the world sent (owning them from now on).
  // Throws LinkError when they are not a region of the expected size.
  static std::unique_ptr<Handover> adopt(int memory, int toWorld);
  ~Handover();
  Handover(const Handover&) = delete;
  Handover& operator=(const Handover&) = delete;

  // What to send with the Welcome: the region and the world's doorbell. The world closes its
  // memfd once sent: the mapping is all it needs.
  int memoryFd() const { return memory_; }
  int toWorldFd() const { return toWorld_; }
  void closeMemoryFd();

  // Controller side.
  // Copies a request in and rings if the world sleeps on it; false when it is too large.
  bool post(const void* data, std::size_t size);
  // Waits for the reply to the last post, spinning briefly, then sleeping: on the world's step
  // bell when given (for a step of one basic step, answered with everyone's), else on the
  // reply itself; looks at `peer` (the link's socket: the world never writes to it between
  // steps, so anything there means it is gone) now and then. False when it is gone or the
  // reply is out of bounds.
  bool awaitReply(int peer, const std::uint8_t*& data, std::size_t& size,
                  const class StepBell* bell = nullptr);

  // World side.
  // Whether a new request is there; cheap, no system call.
  bool requestPosted() const;
  // Spins up to the spin time for a request; true when one came.
  bool spinForRequest() const;
  // Copies the posted request into `out`: false when its length is out of bounds.
  bool takeRequest(std::vector<std::uint8_t>& out);
  // Sets or clears "the world sleeps on this controller's doorbell". Setting it returns false
  // when a request came meanwhile (then the world must not sleep).
  bool worldSleeps(bool asleep);
  // Empties the doorbell to the world after a wake.
  void drainToWorld();
  // Copies a reply in and wakes the controller if it sleeps on it; sets `bell` when it sleeps
  // on the step bell instead, which the world then rings once for all. False when too large.
  bool postReply(const std::uint8_t* data, std::size_t size, bool* bell = nullptr);

  // How long each side spins before it sleeps (TAMRIX_LINK_SPIN_US; a default otherwise).
  static unsigned spinMicroseconds();

 private:
  struct Header;
  Handover() = default;
  Header& header() const;
  std::uint8_t* at(std::size_t offset) const { return base_ + offset; }

  int memory_ = -1;
  int toWorld_ = -1;
  std::uint8_t* base_ = nullptr;
  // Private counters: what this side last posted or took. The shared ones are only compared
  // against them, never trusted as counts.
  std::uint32_t requests_ = 0;
  std::uint32_t replies_ = 0;
};

// One word the world rings after answering a basic step, which every controller stepping by
// the basic step sleeps on: one wake-up call a step for all of them instead of one each (on
// this kind of machine a wake-up costs more than most steps). The world's page, sealed so that
// a controller can map it only to read: it cannot ring, or silence, the others.
class StepBell {
 public:
  // World side. Throws std::runtime_error naming what failed.
  static std::unique_ptr<StepBell> create();
  // Controller side, owning `fd` from now on. Throws LinkError when it is not the bell's page.
  static std::unique_ptr<StepBell> adopt(int fd);
  ~StepBell();
  StepBell(const StepBell&) = delete;
  StepBell& operator=(const StepBell&) = delete;

  // What the world sends with each Welcome.
  int fd() const { return fd_; }
  // World side: wakes everyone asleep on it.
  void ring();
  // Controller side: how often it has rung, and a sleep until it rings past `seen` (or the
  // time-out).
  std::uint32_t rings() const;
  void sleep(std::uint32_t seen) const;

 private:
  StepBell() = default;
  int fd_ = -1;
  std::atomic<std::uint32_t>* word_ = nullptr;
};

}  // namespace link
}  // namespace detail
}  // namespace tamrix
