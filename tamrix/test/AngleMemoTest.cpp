#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "world/AngleMemo.hpp"

namespace {

std::uint64_t bitsOf(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Angles in the orders the engine asks for them: a ring of sensors step after step, a turn
// (new angles every step, more than the memo keeps), the ring again, out of order, and angles
// that compare equal without being the same (0 and -0, whose sines differ in sign).
std::vector<double> askedFor() {
  std::vector<double> ring;
  for (int i = 0; i < 8; ++i) ring.push_back(0.3 + 0.8 * i);
  std::vector<double> angles;
  for (int step = 0; step < 3; ++step) angles.insert(angles.end(), ring.begin(), ring.end());
  for (int step = 0; step < 5; ++step)
    for (double a : ring) angles.push_back(a + 0.01 * (step + 1));
  for (int step = 0; step < 2; ++step) angles.insert(angles.end(), ring.begin(), ring.end());
  angles.insert(angles.end(), ring.rbegin(), ring.rend());
  for (double a : {0.0, -0.0, 0.0, -0.0, -0.0, 3 * M_PI, -M_PI, M_PI, 1e300, -1e-300, 0.3})
    angles.push_back(a);
  return angles;
}

template <typename Memo>
void expectTheFunctionsOwn() {
  Memo memo;
  for (double angle : askedFor()) {
    double c, s;
    memo.get(angle, c, s);
    EXPECT_EQ(bitsOf(c), bitsOf(std::cos(angle))) << angle;
    EXPECT_EQ(bitsOf(s), bitsOf(std::sin(angle))) << angle;
  }
}

TEST(AngleMemoTest, CosineAndSineAreTheFunctionsOwnWhateverTheOrder) {
  expectTheFunctionsOwn<tamrix::detail::TrigMemo>();
  expectTheFunctionsOwn<tamrix::detail::LastTrigMemo>();
}

TEST(AngleMemoTest, NormalizedAngleIsTheRemainderOwn) {
  tamrix::detail::NormalizedAngleMemo memo;
  for (double angle : askedFor())
    EXPECT_EQ(bitsOf(memo.get(angle)), bitsOf(std::remainder(angle, 2.0 * M_PI))) << angle;
}

}  // namespace
