#include "link/Handover.hpp"

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "link/Protocol.hpp"
#include "link/Wire.hpp"

namespace tamrix {
namespace detail {
namespace link {

// Each side's words on a cache line of their own, so that a spinning reader does not slow the
// writer of the other line.
struct Handover::Header {
  alignas(64) std::atomic<std::uint32_t> requestSeq;
  std::atomic<std::uint32_t> requestLength;
  std::atomic<std::uint32_t> controllerAsleep;
  alignas(64) std::atomic<std::uint32_t> replySeq;
  std::atomic<std::uint32_t> replyLength;
  std::atomic<std::uint32_t> worldAsleep;
};

namespace {

constexpr std::size_t kRequestOffset = 4096;
constexpr std::size_t kReplyOffset = kRequestOffset + kMaxRequest;
constexpr std::size_t kRegionSize = kReplyOffset + kMaxReply;
static_assert(sizeof(std::atomic<std::uint32_t>) == 4 && std::atomic<std::uint32_t>::is_always_lock_free,
              "the shared words must be plain lock-free words");

// Measured on the 2-core machine (docs/PERFORMANCE.md): with more processes than cores, a
// spinner only holds the core that the side it waits for needs.
constexpr unsigned kDefaultSpinUs = 0;

void ring(int fd) {
  const std::uint64_t one = 1;
  // Non-blocking: a full counter only means the sleeper already has a wake-up waiting.
  (void)!::write(fd, &one, sizeof one);
}

// The reply's word is shared between processes: no FUTEX_PRIVATE_FLAG.
void futexWake(std::atomic<std::uint32_t>& word) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

void futexWait(const std::atomic<std::uint32_t>& word, std::uint32_t value, const timespec& timeout) {
  ::syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(&word), FUTEX_WAIT, value, &timeout,
            nullptr, 0);
}

// What a controller says it sleeps on (Header::controllerAsleep).
constexpr std::uint32_t kAwake = 0, kOnReply = 1, kOnBell = 2;
constexpr std::size_t kBellSize = 4096;

// How often a controller asleep on its reply looks whether the world is still there.
constexpr timespec kLivenessCheck{0, 200 * 1000 * 1000};

void drain(int fd) {
  std::uint64_t count;
  (void)!::read(fd, &count, sizeof count);
}

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

template <typename Ready>
bool spin(Ready ready) {
  const unsigned us = Handover::spinMicroseconds();
  if (us == 0) return ready();
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
  for (unsigned i = 1;; ++i) {
    if (ready()) return true;
    relax();
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) return ready();
  }
}

}  // namespace

unsigned Handover::spinMicroseconds() {
  static const unsigned us = [] {
    const char* text = std::getenv("TAMRIX_LINK_SPIN_US");
    if (!text || !*text) return kDefaultSpinUs;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 0 || value > 10000) {
      std::fprintf(stderr,
                   "tamrix: TAMRIX_LINK_SPIN_US=%s is not a number of microseconds from 0 to "
                   "10000; the link does not spin\n",
                   text);
      return 0u;
    }
    return static_cast<unsigned>(value);
  }();
  return us;
}

std::unique_ptr<Handover> Handover::create() {
  std::unique_ptr<Handover> handover(new Handover);
  auto fail = [](const std::string& what) {
    throw std::runtime_error("cannot make a controller's shared memory (" + what + "): " +
                             std::strerror(errno));
  };
  handover->memory_ = ::memfd_create("tamrix-link", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (handover->memory_ < 0) fail("memfd_create");
  if (::ftruncate(handover->memory_, static_cast<off_t>(kRegionSize)) != 0) fail("ftruncate");
  // Fixed size for good: a controller that could shrink it would make the world fault on it.
  if (::fcntl(handover->memory_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
    fail("seals");
  void* base = ::mmap(nullptr, kRegionSize, PROT_READ | PROT_WRITE, MAP_SHARED, handover->memory_, 0);
  if (base == MAP_FAILED) fail("mmap");
  handover->base_ = static_cast<std::uint8_t*>(base);
  new (base) Header{};
  handover->toWorld_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (handover->toWorld_ < 0) fail("eventfd");
  return handover;
}

std::unique_ptr<Handover> Handover::adopt(int memory, int toWorld) {
  std::unique_ptr<Handover> handover(new Handover);
  handover->memory_ = memory;
  handover->toWorld_ = toWorld;
  struct stat info;
  if (::fstat(memory, &info) != 0 || static_cast<std::size_t>(info.st_size) != kRegionSize)
    throw LinkError("the world's shared memory is not of the expected size");
  void* base = ::mmap(nullptr, kRegionSize, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
  if (base == MAP_FAILED) throw LinkError(std::string("cannot map the world's shared memory: ") + std::strerror(errno));
  handover->base_ = static_cast<std::uint8_t*>(base);
  handover->closeMemoryFd();
  return handover;
}

Handover::~Handover() {
  if (base_) ::munmap(base_, kRegionSize);
  for (int fd : {memory_, toWorld_})
    if (fd >= 0) ::close(fd);
}

void Handover::closeMemoryFd() {
  if (memory_ >= 0) ::close(memory_);
  memory_ = -1;
}

Handover::Header& Handover::header() const { return *reinterpret_cast<Header*>(base_); }

bool Handover::post(const void* data, std::size_t size) {
  if (size > kMaxRequest) return false;
  Header& h = header();
  std::memcpy(at(kRequestOffset), data, size);
  h.requestLength.store(static_cast<std::uint32_t>(size), std::memory_order_relaxed);
  // Sequentially consistent with the world's "asleep" flag: either it sees the request before
  // it sleeps, or this sees it asleep and rings.
  h.requestSeq.store(++requests_, std::memory_order_seq_cst);
  if (h.worldAsleep.load(std::memory_order_seq_cst)) ring(toWorld_);
  return true;
}

bool Handover::awaitReply(int peer, const std::uint8_t*& data, std::size_t& size,
                          const StepBell* bell) {
  Header& h = header();
  auto answered = [&] { return h.replySeq.load(std::memory_order_acquire) == requests_; };
  if (!spin(answered)) {
    for (;;) {
      // Either the world's look at the flag comes after this store, and so after it posted
      // the reply this then sees, or it sees the flag and wakes this (through the bell: rung
      // after the reply was posted, so a ring missed between the two loads shows in `rung`).
      h.controllerAsleep.store(bell ? kOnBell : kOnReply, std::memory_order_seq_cst);
      const std::uint32_t rung = bell ? bell->rings() : 0;
      const std::uint32_t seen = h.replySeq.load(std::memory_order_seq_cst);
      if (seen == requests_) break;
      // A futex costs one system call each side; its time-out is only for noticing a world
      // that died (its socket hung up) while this slept.
      if (bell)
        bell->sleep(rung);
      else
        futexWait(h.replySeq, seen, kLivenessCheck);
      if (answered()) break;
      pollfd hangUp{peer, POLLIN, 0};
      if (::poll(&hangUp, 1, 0) != 0 && !answered()) return false;
    }
    h.controllerAsleep.store(kAwake, std::memory_order_relaxed);
  }
  size = h.replyLength.load(std::memory_order_relaxed);
  if (size == 0 || size > kMaxReply) return false;
  data = at(kReplyOffset);
  return true;
}

bool Handover::requestPosted() const {
  return header().requestSeq.load(std::memory_order_acquire) != requests_;
}

bool Handover::spinForRequest() const {
  return spin([this] { return requestPosted(); });
}

bool Handover::takeRequest(std::vector<std::uint8_t>& out) {
  Header& h = header();
  requests_ = h.requestSeq.load(std::memory_order_acquire);
  // Read once: the controller may change it while this reads.
  const std::uint32_t length = h.requestLength.load(std::memory_order_relaxed);
  if (length == 0 || length > kMaxRequest) return false;
  out.resize(length);
  std::memcpy(out.data(), at(kRequestOffset), length);
  return true;
}

bool Handover::worldSleeps(bool asleep) {
  header().worldAsleep.store(asleep ? 1 : 0, std::memory_order_seq_cst);
  return !asleep || !requestPosted();
}

void Handover::drainToWorld() { drain(toWorld_); }

bool Handover::postReply(const std::uint8_t* data, std::size_t size, bool* bell) {
  if (size == 0 || size > kMaxReply) return false;
  Header& h = header();
  std::memcpy(at(kReplyOffset), data, size);
  h.replyLength.store(static_cast<std::uint32_t>(size), std::memory_order_relaxed);
  h.replySeq.store(++replies_, std::memory_order_seq_cst);
  const std::uint32_t asleep = h.controllerAsleep.load(std::memory_order_seq_cst);
  // Whatever else the controller wrote there, it sleeps on its reply: a wake-up costs the world
  // no more than the call.
  if (asleep == kOnBell && bell)
    *bell = true;
  else if (asleep != kAwake)
    futexWake(h.replySeq);
  return true;
}

std::unique_ptr<StepBell> StepBell::create() {
  std::unique_ptr<StepBell> bell(new StepBell);
  auto fail = [](const std::string& what) {
    throw std::runtime_error("cannot make the step bell (" + what + "): " + std::strerror(errno));
  };
  bell->fd_ = ::memfd_create("tamrix-bell", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (bell->fd_ < 0) fail("memfd_create");
  if (::ftruncate(bell->fd_, static_cast<off_t>(kBellSize)) != 0) fail("ftruncate");
  void* page = ::mmap(nullptr, kBellSize, PROT_READ | PROT_WRITE, MAP_SHARED, bell->fd_, 0);
  if (page == MAP_FAILED) fail("mmap");
  bell->word_ = new (page) std::atomic<std::uint32_t>(0);
  // From here on only this mapping writes: a controller can map the page to read only.
  if (::fcntl(bell->fd_, F_ADD_SEALS,
              F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL) != 0)
    fail("seals");
  return bell;
}

std::unique_ptr<StepBell> StepBell::adopt(int fd) {
  std::unique_ptr<StepBell> bell(new StepBell);
  bell->fd_ = fd;
  struct stat info;
  if (::fstat(fd, &info) != 0 || static_cast<std::size_t>(info.st_size) != kBellSize)
    throw LinkError("the world's step bell is not of the expected size");
  void* page = ::mmap(nullptr, kBellSize, PROT_READ, MAP_SHARED, fd, 0);
  if (page == MAP_FAILED)
    throw LinkError(std::string("cannot map the world's step bell: ") + std::strerror(errno));
  bell->word_ = static_cast<std::atomic<std::uint32_t>*>(page);
  ::close(bell->fd_);
  bell->fd_ = -1;
  return bell;
}

StepBell::~StepBell() {
  if (word_) ::munmap(static_cast<void*>(word_), kBellSize);
  if (fd_ >= 0) ::close(fd_);
}

void StepBell::ring() {
  word_->fetch_add(1, std::memory_order_seq_cst);
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word_), FUTEX_WAKE, INT_MAX, nullptr,
            nullptr, 0);
}

std::uint32_t StepBell::rings() const { return word_->load(std::memory_order_seq_cst); }

void StepBell::sleep(std::uint32_t seen) const { futexWait(*word_, seen, kLivenessCheck); }

}  // namespace link
}  // namespace detail
}  // namespace tamrix
