/*
 * Checks light sensor readings against inverse-square falloff, angle of incidence and shadowing,
 * with every sensor sampled in one shared step.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <tamrix/Robot.hpp>

#include "TestWorld.hpp"

namespace {

using tamrix_test::EngineTest;

class LightSensorTest : public EngineTest {};

// lighting.yaml: 100 cd lights at the sensors' height, 5 lux ambient, tables reading lux.
TEST_F(LightSensorTest, IrradianceFallsWithDistanceAndIncidenceAndStopsAtShadows) {
  useWorld("lighting.yaml");
  tamrix::Robot robot;
  struct Case {
    const char* sensor;
    double reading;
    const char* why;
  };
  // Each expected reading is ambient plus candela times the cosine of incidence over distance
  // squared: for "tilted", 5 + 100 x cos 60° / 2² = 17.5 lux.
  const Case cases[] = {
      {"front", 5 + 100.0 / 4, "light A 2 m ahead, over the 5 cm box"},
      {"near", 5 + 100.0, "light A 1 m ahead"},
      {"tilted", 5 + 100.0 * 0.5 / 4, "light A 2 m away, 60 degrees off the normal"},
      {"behind", 5.0, "light B hidden by the 0.3 m box, light A behind the sensor"},
      {"plain", 5 + 100.0 / 4, "the default table"},
  };
  // Enabling comes before the single step below, which gives each sensor its first sample; until
  // then its value is NaN.
  for (const Case& c : cases) {
    tamrix::LightSensor* sensor = robot.getLightSensor(c.sensor);
    ASSERT_NE(sensor, nullptr) << c.sensor;
    EXPECT_TRUE(std::isnan(sensor->getValue())) << c.sensor << " before enable";
    sensor->enable(32);
  }
  robot.step(32);
  for (const Case& c : cases)
    EXPECT_NEAR(robot.getLightSensor(c.sensor)->getValue(), c.reading, 1e-9)
        << c.sensor << ": " << c.why;
  EXPECT_EQ(robot.getLightSensor("front")->getNodeType(), tamrix::NODE_LIGHT_SENSOR);
  // Disabling must drop the sampled value at once, with no step in between.
  robot.getLightSensor("front")->disable();
  EXPECT_TRUE(std::isnan(robot.getLightSensor("front")->getValue()));
}

}  // namespace
