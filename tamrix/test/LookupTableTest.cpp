#include <gtest/gtest.h>

#include <limits>

#include "devices/LookupTable.hpp"

namespace {

using tamrix::detail::lookUp;
using tamrix::detail::LookupRow;

const std::vector<LookupRow> kFalling = {{0.0, 4095}, {0.01, 1465}, {0.02, 601}, {0.07, 0}};
const std::vector<LookupRow> kRising = {{0.05, 100}, {0.1, 1000}};

struct Case {
  const std::vector<LookupRow>* table;
  double distance;
  double reading;
};

void PrintTo(const Case& b, std::ostream* os) { *os << b.distance; }

class LookupTableTest : public ::testing::TestWithParam<Case> {};

TEST_P(LookupTableTest, Interpolates) {
  const Case& c = GetParam();
  EXPECT_NEAR(lookUp(*c.table, c.distance), c.reading, 1e-9) << "distance " << c.distance;
}

constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Rows, LookupTableTest,
    ::testing::Values(Case{&kFalling, 0.0, 4095},      // first row exactly
                      Case{&kFalling, 0.005, 2780},    // halfway in the first interval
                      Case{&kFalling, 0.01, 1465},     // an inner row exactly
                      Case{&kFalling, 0.045, 300.5},   // halfway in the last interval
                      Case{&kFalling, 0.07, 0},        // last row
                      Case{&kFalling, 0.5, 0},         // beyond: clamped
                      Case{&kFalling, kInf, 0},        // nothing seen
                      Case{&kFalling, -0.01, 4095},    // before the table: clamped
                      Case{&kRising, 0.0, 100},        // table not starting at 0
                      Case{&kRising, 0.075, 550},
                      Case{&kRising, kInf, 1000}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::to_string(info.index); });

}  // namespace
