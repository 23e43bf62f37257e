// The lidar controller (lv_02.c, built with its default lidar name "Sick LMS 291") against
// pinned range images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <tamrix/tamrix.h>

#include "ControllerHarness.hpp"

extern "C" int lidar_main(int argc, char** argv);
extern "C" double gaussian(double x, double mu, double sigma);

// lv_02.c is compiled for this test with malloc renamed to this, so that an allocation can fail.
namespace {
bool gFailAllocation = false;
}
extern "C" void* lv02_test_malloc(size_t size) {
  return gFailAllocation ? nullptr : std::malloc(size);
}

namespace {

using sample_test::device;
using sample_test::runController;

const std::string kWorld = std::string(SAMPLES_TEST_WORLDS) + "/lidar_fixtures.yaml";
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kCruise = 5.0;

struct Wheels {
  double frontLeft, frontRight, backLeft, backRight;
};

struct Rig {
  tamrix::Lidar* lidar = nullptr;
  tamrix::Motor* motors[4] = {};  // front left, front right, back left, back right

  bool find() {
    lidar = device<tamrix::Lidar>("Sick LMS 291");
    const char* names[4] = {"front left wheel", "front right wheel", "back left wheel",
                            "back right wheel"};
    for (int i = 0; i < 4; ++i) motors[i] = device<tamrix::Motor>(names[i]);
    return lidar && motors[0] && motors[1] && motors[2] && motors[3];
  }
  Wheels wheels() const {
    return {motors[0]->getVelocity(), motors[1]->getVelocity(), motors[2]->getVelocity(),
            motors[3]->getVelocity()};
  }
};

// A range image of `width` rays, all +infinity but for the rays given.
std::vector<float> image(int width, std::vector<std::pair<std::pair<int, int>, float>> spans) {
  std::vector<float> rays(static_cast<size_t>(width), kInf);
  for (const auto& [span, value] : spans)
    for (int i = span.first; i <= span.second; ++i) rays[static_cast<size_t>(i)] = value;
  return rays;
}

// The documented contribution of one near ray: weight[i] * (1 - v / max range), the quotient
// in single precision, weights centred on width / 2 with spread width / 5.
double contribution(int width, int maxRange, int ray, float value) {
  const double weight = gaussian(ray, width / 2, width / 5);
  return weight * (1.0 - static_cast<double>(value / static_cast<float>(maxRange)));
}

// Wheel velocities while steering with left and right weights L and R.
Wheels steering(double left, double right) {
  const double factor = (1.0 - 0.9 * (left + right)) * 6.4 / (left + right);
  return {factor * left, factor * right, 0.9 * factor * left, 0.9 * factor * right};
}

const Wheels kCruising{kCruise, kCruise, kCruise, kCruise};

struct Case {
  std::string what;
  std::vector<float> rays;
  Wheels expected;
};

void expectWheels(const Wheels& actual, const Wheels& expected, const std::string& what) {
  EXPECT_DOUBLE_EQ(actual.frontLeft, expected.frontLeft) << what;
  EXPECT_DOUBLE_EQ(actual.frontRight, expected.frontRight) << what;
  EXPECT_DOUBLE_EQ(actual.backLeft, expected.backLeft) << what;
  EXPECT_DOUBLE_EQ(actual.backRight, expected.backRight) << what;
  // The back wheels follow their front wheels exactly, in cruise and while steering.
  if (actual.frontLeft != kCruise || actual.frontRight != kCruise) {
    EXPECT_EQ(actual.backLeft, 0.9 * actual.frontLeft) << what;
    EXPECT_EQ(actual.backRight, 0.9 * actual.frontRight) << what;
  }
}

// Pins one case per step and checks the previous case's wheels; the first step also checks
// that nothing was driven before it.
void runTable(const std::string& robot, const std::vector<Case>& cases) {
  Rig rig;
  const int status = runController(lidar_main, kWorld, robot, [&](int index, int) {
    if (index == 0) {
      if (!rig.find()) return -1;
      EXPECT_EQ(rig.lidar->getSamplingPeriod(), 32);
      expectWheels(rig.wheels(), {0.0, 0.0, 0.0, 0.0}, "before the first step");
    } else {
      expectWheels(rig.wheels(), cases[static_cast<size_t>(index) - 1].expected,
                   cases[static_cast<size_t>(index) - 1].what);
    }
    if (static_cast<size_t>(index) == cases.size()) return -1;
    tamrix::testing::pinArray(*rig.lidar, "range_image", cases[static_cast<size_t>(index)].rays);
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(LidarAvoider, Width180Range80) {
  // Threshold 4.0 m; rays 0..89 make the left weight, rays 179..90 the right one.
  const double leftAt1 = [] {
    double sum = 0.0;
    for (int i = 0; i < 90; ++i) sum += contribution(180, 80, i, 1.0f);
    return sum;
  }();
  const double rightAt2 = [] {
    double sum = 0.0;
    for (int i = 0; i < 90; ++i) sum += contribution(180, 80, i, 2.0f);
    return sum;
  }();
  const double allAt399 = [] {
    double sum = 0.0;
    for (int i = 0; i < 90; ++i) sum += contribution(180, 80, i, 3.99f);
    return sum;
  }();
  ASSERT_GT(leftAt1, 0.1);
  // A left weight of exactly 0.1 in the controller's order of additions: rays 6..41 at 0 m,
  // ray 70 and ray 89 at ranges found by search (exact for IEEE doubles and this libm).
  const float ray70 = 0x1.1feb8ep-1f, ray89 = 0x1.e46e74p-25f;
  std::vector<float> exactlyOneTenth = image(180, {{{6, 41}, 0.0f}});
  exactlyOneTenth[70] = ray70;
  exactlyOneTenth[89] = ray89;
  std::vector<float> justAbove = exactlyOneTenth;
  justAbove[89] = 0.0f;
  double justAboveLeft = 0.0;
  for (int i = 6; i <= 41; ++i) justAboveLeft += contribution(180, 80, i, 0.0f);
  justAboveLeft += contribution(180, 80, 70, ray70);
  justAboveLeft += contribution(180, 80, 89, 0.0f);

  std::vector<float> nanAmongNear = image(180, {{{0, 89}, 1.0f}});
  for (int i = 0; i < 90; i += 2) nanAmongNear[static_cast<size_t>(i)] = kNaN;
  double oddRaysAt1 = 0.0;
  for (int i = 1; i < 90; i += 2) oddRaysAt1 += contribution(180, 80, i, 1.0f);

  runTable("lidar180",
           {{"nothing near", image(180, {}), kCruising},
            {"every ray at the threshold 4.0 is ignored", image(180, {{{0, 179}, 4.0f}}),
             kCruising},
            {"every ray just inside the threshold", image(180, {{{0, 179}, 3.99f}}),
             steering(allAt399, allAt399)},
            {"NaN and +infinity are ignored",
             image(180, {{{0, 89}, kNaN}, {{90, 179}, kInf}}), kCruising},
            {"NaN rays among near ones add nothing", nanAmongNear, steering(oddRaysAt1, 0.0)},
            {"single return of 2.0 at ray 0: weight[0] * 0.975, far below 0.1",
             image(180, {{{0, 0}, 2.0f}}), kCruising},
            {"obstacle sum exactly 0.1 cruises", exactlyOneTenth, kCruising},
            {"obstacle sum just above 0.1 steers", justAbove, steering(justAboveLeft, 0.0)},
            {"left only: front left 6.4 (1 - 0.9 L)", image(180, {{{0, 89}, 1.0f}}),
             {6.4 * (1 - 0.9 * leftAt1), 0.0, 0.9 * 6.4 * (1 - 0.9 * leftAt1), 0.0}},
            {"right only, mirrored", image(180, {{{90, 179}, 1.0f}}),
             {0.0, 6.4 * (1 - 0.9 * leftAt1), 0.0, 0.9 * 6.4 * (1 - 0.9 * leftAt1)}},
            {"both sides", image(180, {{{0, 89}, 1.0f}, {{90, 179}, 2.0f}}),
             steering(leftAt1, rightAt2)},
            {"nothing near again: no memory", image(180, {}), kCruising}});
}

TEST(LidarAvoider, SingleReturnAtRayZeroWeighsAboutFourTenThousandths) {
  EXPECT_NEAR(contribution(180, 80, 0, 2.0f), 0.000475, 0.0000005);
}

TEST(LidarAvoider, WidthOneAlwaysCruises) {
  runTable("lidar1", {{"a return at 0 m", {0.0f}, kCruising},
                      {"a return at 1 m", {1.0f}, kCruising},
                      {"nothing", {kInf}, kCruising}});
}

TEST(LidarAvoider, OddWidthNeverReadsTheCentreRay) {
  // Width 7: half width 3, spread 7 / 5 = 1 ray; rays 0..2 left, rays 6..4 right, ray 3 unread.
  const double ray2 = contribution(7, 80, 2, 0.5f);
  ASSERT_GT(ray2, 0.1);
  runTable("lidar7",
           {{"centre ray near", {kInf, kInf, kInf, 0.1f, kInf, kInf, kInf}, kCruising},
            {"ray 2 near", {kInf, kInf, 0.5f, kInf, kInf, kInf, kInf}, steering(ray2, 0.0)},
            {"ray 2 and the centre near", {kInf, kInf, 0.5f, 0.0f, kInf, kInf, kInf},
             steering(ray2, 0.0)},
            {"ray 4 near", {kInf, kInf, kInf, kInf, 0.5f, kInf, kInf}, steering(0.0, ray2)}});
}

TEST(LidarAvoider, FractionalMaximumRangeIsTruncated) {
  // 79.9 acts as 79: threshold 3.95, quotient v / 79. Rays at 3.96 would count with 79.9.
  std::vector<float> rays = image(180, {});
  double left = 0.0;
  for (int i = 0; i < 90; ++i) {
    rays[static_cast<size_t>(i)] = i % 2 == 0 ? 0.5f : 3.96f;
    if (i % 2 == 0) left += contribution(180, 79, i, 0.5f);
  }
  runTable("range79_9", {{"rays at 3.96 ignored, 0.5 weighed against 79", rays,
                          steering(left, 0.0)}});
}

// Without a range image (the lidar switched off behind its back) the wheels keep their
// velocities instead of reading through a null pointer.
TEST(LidarAvoider, KeepsItsWheelsWhenNoImageComes) {
  Rig rig;
  Wheels steered{};
  const int status = runController(lidar_main, kWorld, "lidar180", [&](int index, int) {
    switch (index) {
      case 0:
        if (!rig.find()) return -1;
        tamrix::testing::pinArray(*rig.lidar, "range_image", image(180, {{{0, 89}, 1.0f}}));
        return 0;
      case 1:
        steered = rig.wheels();
        EXPECT_LT(steered.frontLeft, kCruise);
        tamrix::testing::unpin(*rig.lidar, "range_image");
        rig.lidar->disable();
        return 0;
      case 2:
        EXPECT_EQ(rig.lidar->getRangeImage(), nullptr);
        expectWheels(rig.wheels(), steered, "no image");
        return 0;
      default:
        return -1;
    }
  });
  EXPECT_EQ(status, 0);
}

TEST(LidarAvoider, OnlyMinusOneEndsTheLoop) {
  Rig rig;
  int calls = 0;
  const int status = runController(lidar_main, kWorld, "lidar180", [&](int index, int) {
    ++calls;
    if (index == 0) {
      if (!rig.find()) return -1;
      tamrix::testing::pinArray(*rig.lidar, "range_image", image(180, {}));
      return -2;
    }
    if (index == 1) {
      expectWheels(rig.wheels(), kCruising, "after a step that returned -2");
      return 7;
    }
    return -1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(calls, 3);
}

TEST(LidarAvoider, GaussianIsTheNormalDensity) {
  const double normal = 1.0 / std::sqrt(2.0 * M_PI);
  EXPECT_DOUBLE_EQ(gaussian(0, 0, 1), normal);
  EXPECT_DOUBLE_EQ(gaussian(1, 0, 1), normal * std::exp(-0.5));
  EXPECT_DOUBLE_EQ(gaussian(10, 10, 4), normal / 4);
  EXPECT_DOUBLE_EQ(gaussian(0, 90, 36), normal / 36 * std::exp(-3.125));
  EXPECT_EQ(gaussian(3, 5, 2), gaussian(7, 5, 2));
}

struct MissingCase {
  const char* robot;
  const char* message;  // part of the message on stderr
  bool failAllocation;
};

class LidarMissing : public ::testing::TestWithParam<MissingCase> {};

TEST_P(LidarMissing, SaysWhatAndFails) {
  const MissingCase c = GetParam();
  gFailAllocation = c.failAllocation;
  ::testing::internal::CaptureStderr();
  const int status = runController(lidar_main, kWorld, c.robot, [](int, int) {
    ADD_FAILURE() << "stepped without its devices or weight table";
    return -1;
  });
  const std::string errors = ::testing::internal::GetCapturedStderr();
  gFailAllocation = false;
  EXPECT_NE(status, 0);
  EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LidarMissing,
    ::testing::Values(MissingCase{"no_lidar", "\"Sick LMS 291\"", false},
                      MissingCase{"no_back_left", "\"back left wheel\"", false},
                      MissingCase{"lidar180", "weight table", true}),
    [](const auto& info) {
      return info.param.failAllocation ? std::string("allocation_fails")
                                       : std::string(info.param.robot);
    });

}  // namespace
