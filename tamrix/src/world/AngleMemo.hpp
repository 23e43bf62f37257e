// Functions of angles that come back every step: while a robot drives straight or stands, its
// heading and its sensors' headings (the heading plus each mount's angle) keep the same bits,
// and a sine and cosine cost more than a hundred instructions. The same bits give the same
// values, so a remembered answer is the one a new call would give.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tamrix {
namespace detail {

// The cosine and sine of the last few angles asked for. Sensors ask in the same order every
// step, so the slot after the last answer is looked at first.
class TrigMemo {
 public:
  void get(double angle, double& c, double& s) {
    std::uint64_t bits;
    std::memcpy(&bits, &angle, sizeof bits);
    size_t i = next_;
    if (i >= filled_ || slots_[i].bits != bits) {
      for (i = 0; i < filled_ && slots_[i].bits != bits; ++i) {
      }
      if (i == filled_) {
        i = oldest_;
        oldest_ = (oldest_ + 1) % kSlots;
        if (filled_ < kSlots) ++filled_;
        slots_[i] = {bits, std::cos(angle), std::sin(angle)};
      }
    }
    next_ = i + 1 == filled_ ? 0 : i + 1;
    c = slots_[i].c;
    s = slots_[i].s;
  }

 private:
  static constexpr size_t kSlots = 16;
  struct Slot {
    std::uint64_t bits;
    double c, s;
  };
  Slot slots_[kSlots];
  size_t filled_ = 0;  // slots [0, filled_) hold answers
  size_t oldest_ = 0;  // the next one to replace
  size_t next_ = 0;
};

// The cosine and sine of the last angle asked for, for one asked again and again (a robot's
// heading, once per sensor each step): a single compare, where TrigMemo's next slot would not
// hold it.
class LastTrigMemo {
 public:
  void get(double angle, double& c, double& s) {
    std::uint64_t bits;
    std::memcpy(&bits, &angle, sizeof bits);
    if (!filled_ || bits != bits_) fill(angle, bits);
    c = c_;
    s = s_;
  }

 private:
  // Out of line, so that callers need not keep registers for the trigonometry.
  [[gnu::noinline]] void fill(double angle, std::uint64_t bits) {
    filled_ = true;
    bits_ = bits;
    c_ = std::cos(angle);
    s_ = std::sin(angle);
  }

  bool filled_ = false;
  std::uint64_t bits_ = 0;
  double c_ = 0.0, s_ = 0.0;
};

// The last angle brought into [-pi, pi] (the remainder by 2 pi, as a pose's heading is given).
class NormalizedAngleMemo {
 public:
  double get(double angle) {
    std::uint64_t bits;
    std::memcpy(&bits, &angle, sizeof bits);
    if (!filled_ || bits != bits_) {
      filled_ = true;
      bits_ = bits;
      normalized_ = std::remainder(angle, 2.0 * M_PI);
    }
    return normalized_;
  }

 private:
  bool filled_ = false;
  std::uint64_t bits_ = 0;
  double normalized_ = 0.0;
};

}  // namespace detail
}  // namespace tamrix
