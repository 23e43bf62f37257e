// Reading noise: its statistics against the `noise` setting of each kind, the reproducibility of
// the per-device streams, the clamping at each kind's limits, and exact readings with noise off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <tamrix/Robot.hpp>
#include <tamrix/SamplingDevice.hpp>

#include "TestWorld.hpp"

namespace {

using tamrix_test::EngineTest;

constexpr double kPi = 3.14159265358979323846;

// A robot at rest in the middle of a 4 m arena, facing +x: a 0.2 m box 1.1 m ahead (a radar
// target), a light 1 m ahead and 0.5 m to the left. Every noisy device has an exact twin (at the
// same mount, or on the other wheel), so the twin's reading is the truth the noise is measured
// against.
const std::vector<std::string> kStatisticsDevices = {
    "{name: left, kind: motor, wheel: left, torque_feedback_noise: 0.01}",
    "{name: right, kind: motor, wheel: right}",
    "{name: ds, kind: distance_sensor, lookup_table: [[0, 0], [3, 3000]], noise: 0.02}",
    "{name: exact ds, kind: distance_sensor, lookup_table: [[0, 0], [3, 3000]]}",
    "{name: lidar, kind: lidar, horizontal_resolution: 36, fov: 1, min_range: 0.05, max_range: 3, "
    "noise: 0.02}",
    "{name: exact lidar, kind: lidar, horizontal_resolution: 36, fov: 1, min_range: 0.05, "
    "max_range: 3}",
    "{name: depth, kind: range_finder, width: 8, height: 6, min_range: 0.05, max_range: 3, "
    "noise: 0.02}",
    "{name: exact depth, kind: range_finder, width: 8, height: 6, min_range: 0.05, max_range: 3}",
    "{name: radar, kind: radar, noise: 0.05}",
    "{name: exact radar, kind: radar}",
    "{name: light, kind: light_sensor, noise: 0.5}",
    "{name: exact light, kind: light_sensor}",
    "{name: gps, kind: gps, noise: 0.1}",
    "{name: exact gps, kind: gps}",
    "{name: geo, kind: gps, coordinate_system: wgs84, noise: 0.1}",
    "{name: exact geo, kind: gps, coordinate_system: wgs84}",
    "{name: gyro, kind: gyro, noise: 0.01}",
    "{name: exact gyro, kind: gyro}",
    "{name: accel, kind: accelerometer, noise: 0.05}",
    "{name: exact accel, kind: accelerometer}",
    "{name: compass, kind: compass, noise: 0.01}",
    "{name: exact compass, kind: compass}",
    "{name: imu, kind: inertial_unit, noise: 0.01}",
    "{name: exact imu, kind: inertial_unit}",
    "{name: force, kind: touch_sensor, type: force-3d, noise: 1}",
    "{name: exact force, kind: touch_sensor, type: force-3d}",
    "{name: wheel, kind: position_sensor, wheel: left, noise: 0.01}",
    "{name: exact wheel, kind: position_sensor, wheel: right}",
};

std::string worldText(const std::vector<std::string>& devices, const std::string& top = "",
                      const std::string& battery = "{capacity: 1000, energy: 500, noise: 1}") {
  std::string text = top +
                     "basic_time_step: 32\n"
                     "arena: {size: [4, 4], wall_height: 1}\n"
                     "obstacles: [{kind: box, x: 1.2, y: 0, length: 0.2, width: 0.2, height: 1}]\n"
                     "lights: [{x: 1, y: 0.5, height: 1, intensity: 100}]\n"
                     "wgs84_reference: {latitude: 0, longitude: 0}\n"
                     "robots:\n"
                     "  - name: probe\n"
                     "    body: {shape: circle, radius: 0.1}\n"
                     "    drive: {type: differential, wheel_radius: 0.02, track: 0.1}\n"
                     "    battery: " + battery + "\n"
                     "    devices:\n";
  for (const std::string& device : devices) text += "      - " + device + "\n";
  return text;
}

class NoiseTest : public EngineTest {
 protected:
  // Each test writes its worlds under its own name, so tests running side by side never share
  // a file.
  void useText(const std::string& text) {
    const std::string path = ::testing::TempDir() + "noise_" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                             ".yaml";
    std::ofstream(path) << text;
    set("TAMRIX_WORLD", path);
  }
};

// What a case of the table reads at one step: the noisy values and their exact counterparts,
// in the same order.
using Reader = std::function<void(tamrix::Robot&, std::vector<double>& noisy,
                                  std::vector<double>& exact)>;

struct Kind {
  const char* name;
  double sigma;  // the world's setting, in the unit of the values read
  Reader read;
};

void three(const double* noisy, const double* exact, std::vector<double>& n,
           std::vector<double>& e) {
  n.insert(n.end(), noisy, noisy + 3);
  e.insert(e.end(), exact, exact + 3);
}

void image(const float* noisy, const float* exact, size_t count, std::vector<double>& n,
           std::vector<double>& e) {
  n.insert(n.end(), noisy, noisy + count);
  e.insert(e.end(), exact, exact + count);
}

const Kind kKinds[] = {
    {"distance sensor, metres before the table", 0.02,
     [](tamrix::Robot& r, std::vector<double>& n, std::vector<double>& e) {
       // 1000 per metre: back to metres.
       n.push_back(r.getDistanceSensor("ds")->getValue() / 1000);
       e.push_back(r.getDistanceSensor("exact ds")->getValue() / 1000);
     }},
    {"lidar, per ray", 0.02,
     [](tamrix::Robot& r, std::vector<double>& n, std::vector<double>& e) {
       image(r.getLidar("lidar")->getRangeImage(), r.getLidar("exact lidar")->getRangeImage(), 36,
             n, e);
     }},
    {"range finder, per pixel", 0.02,
     [](tamrix::Robot& r, std::vector<double>& n, std::vector<double>& e) {
       image(r.getRangeFinder("depth")->getRangeImage(),
             r.getRangeFinder("exact depth")->getRangeImage(), 48, n, e);
     }},
    {"radar, target distance", 0.05,
     [](tamrix::Robot& r, std::vector<double>& n, std::vector<double>& e) {
       ASSERT_EQ(r.getRadar("radar")->getNumberOfTargets(), 1);
       ASSERT_EQ(r.getRadar("exact radar")->getNumberOfTargets(), 1);
       n.push_back(r.getRadar("radar")->getTargets()[0].distance);
       e.push_back(r.getRadar("exact radar")->getTargets()[0].distance);
     }},
    {"light sensor, irradiance", 0.5,
     [](tamrix::Robot& r, std::vector<double>& n, std::vector<double>& e) {
       n.push_back(r.getLightSensor("light")->getValue());
       e.push_back(r.getLightSensor("exact light")->getValue());
     }},
    {"gps, per axis", 0.1,
     [](tamrix::Robot& r, std::vector<double>& n, std::vector<double>& e) {
       three(r.getGPS("gps")->getValues(), r.getGPS("exact gps")->getValues(), n, e);
     }},
    {"gps in wgs84, metres on the ground per axis", 0.1,
     [](tamrix::Robot& r, std::vector<double>& n, std::vector<double>& e) {
       // Degrees back to metres at the equator: the meridian radius a (1 - e^2) and the prime
       // vertical a.
       const double metres[3] = {6335439.327 * kPi / 180, 6378137.0 * kPi / 180, 1.0};
       const double* noisy = r.getGPS("geo")->getValues();
       const double* exact = r.getGPS("exact geo")->getValues();
       for (int i = 0; i < 3; ++i) {
         n.push_back(noisy[i] * metres[i]);
         e.push_back(exact[i] * metres[i]);
       }
     }},
    {"gyro, per axis", 0.01,
     [](tamrix::Robot& r, std::vector<double>& n, std::vector<double>& e) {
       three(r.getGyro("gyro")->getValues(), r.getGyro("exact gyro")->getValues(), n, e);
     }},
    {"accelerometer, per axis", 0.05,
     [](tamrix::Robot& r, std::vector<double>& n, std::vector<double>& e) {
       three(r.getAccelerometer("accel")->getValues(),
             r.getAccelerometer("exact accel")->getValues(), n, e);
     }},
    {"compass, per axis", 0.01,
     [](tamrix::Robot& r, std::vector<double>& n, std::vector<double>& e) {
       three(r.getCompass("compass")->getValues(), r.getCompass("exact compass")->getValues(), n,
             e);
     }},
    {"inertial unit, per angle", 0.01,
     [](tamrix::Robot& r, std::vector<double>& n, std::vector<double>& e) {
       three(r.getInertialUnit("imu")->getRollPitchYaw(),
             r.getInertialUnit("exact imu")->getRollPitchYaw(), n, e);
     }},
    {"three-axis force sensor, per axis", 1.0,
     [](tamrix::Robot& r, std::vector<double>& n, std::vector<double>& e) {
       three(r.getTouchSensor("force")->getValues(), r.getTouchSensor("exact force")->getValues(),
             n, e);
     }},
    {"position sensor, wheel angle", 0.01,
     [](tamrix::Robot& r, std::vector<double>& n, std::vector<double>& e) {
       n.push_back(r.getPositionSensor("wheel")->getValue());
       e.push_back(r.getPositionSensor("exact wheel")->getValue());
     }},
    {"motor torque feedback", 0.01,
     [](tamrix::Robot& r, std::vector<double>& n, std::vector<double>& e) {
       n.push_back(r.getMotor("left")->getTorqueFeedback());
       e.push_back(r.getMotor("right")->getTorqueFeedback());
     }},
    {"battery sensor", 1.0,
     [](tamrix::Robot& r, std::vector<double>& n, std::vector<double>& e) {
       // Nothing draws on the battery at rest.
       n.push_back(r.batterySensorGetValue());
       e.push_back(500.0);
     }},
};

void enableAll(tamrix::Robot& robot) {
  for (int i = 0; i < robot.getNumberOfDevices(); ++i) {
    tamrix::Device* device = robot.getDeviceByIndex(i);
    if (auto* sampling = dynamic_cast<tamrix::SamplingDevice*>(device)) sampling->enable(32);
    if (auto* motor = dynamic_cast<tamrix::Motor*>(device)) motor->enableTorqueFeedback(32);
  }
  robot.batterySensorEnable(32);
}

// N = 4000 steps, and 36 or 48 values per step for the lidar and the range finder. For N
// independent draws of N(0, sigma^2), each statistic below lies within 5 of its standard errors
// but for a chance of about 6e-7 (the runs are seeded, so a pass is a fixed outcome, not luck
// that may change between runs):
// - the mean of the residuals: standard error sigma / sqrt(N), about 0.08 sigma at N = 4000;
// - the sample variance over sigma^2: (N-1) s^2 / sigma^2 is chi-square with N-1 degrees of
//   freedom, close to normal at this N, so s^2 / sigma^2 = 1 within 5 sqrt(2 / (N-1)), about
//   +-11%: a spread off by a factor sqrt(2) or a wrong unit fails by far;
// - the share of residuals within one sigma: 0.6827 for a normal, binomial standard error
//   sqrt(p (1-p) / N) = 0.007; uniform noise of the same spread gives 0.577;
// - the correlation of each residual with the next: standard error 1 / sqrt(N); a stream that
//   repeats values or hands the same draw to two axes fails.
TEST_F(NoiseTest, MeanAndSpreadOfEveryKindMatchTheSetting) {
  useText(worldText(kStatisticsDevices, "seed: 17\n"));
  tamrix::Robot robot;
  enableAll(robot);
  constexpr int kSteps = 4000;
  std::vector<std::vector<double>> residuals(std::size(kKinds));
  std::vector<double> noisy, exact;
  for (int step = 0; step < kSteps; ++step) {
    ASSERT_EQ(robot.step(32), 0);
    for (size_t k = 0; k < std::size(kKinds); ++k) {
      noisy.clear();
      exact.clear();
      kKinds[k].read(robot, noisy, exact);
      if (::testing::Test::HasFatalFailure()) FAIL() << kKinds[k].name;
      for (size_t i = 0; i < noisy.size(); ++i) {
        ASSERT_TRUE(std::isfinite(noisy[i]) && std::isfinite(exact[i])) << kKinds[k].name;
        residuals[k].push_back(noisy[i] - exact[i]);
      }
    }
  }
  for (size_t k = 0; k < std::size(kKinds); ++k) {
    const Kind& kind = kKinds[k];
    const std::vector<double>& r = residuals[k];
    const double n = static_cast<double>(r.size());
    double sum = 0.0, within = 0.0;
    for (double x : r) {
      sum += x;
      within += std::fabs(x) <= kind.sigma ? 1.0 : 0.0;
    }
    const double mean = sum / n;
    double squares = 0.0, lagged = 0.0;
    for (size_t i = 0; i < r.size(); ++i) {
      squares += (r[i] - mean) * (r[i] - mean);
      if (i + 1 < r.size()) lagged += (r[i] - mean) * (r[i + 1] - mean);
    }
    const double variance = squares / (n - 1);
    EXPECT_LE(std::fabs(mean), 5 * kind.sigma / std::sqrt(n)) << kind.name;
    EXPECT_LE(std::fabs(variance / (kind.sigma * kind.sigma) - 1), 5 * std::sqrt(2 / (n - 1)))
        << kind.name << ": standard deviation " << std::sqrt(variance);
    EXPECT_LE(std::fabs(within / n - 0.6827), 5 * std::sqrt(0.6827 * 0.3173 / n)) << kind.name;
    EXPECT_LE(std::fabs(lagged / squares), 5 / std::sqrt(n)) << kind.name;
  }
}

tamrix::SamplingDevice* sampling(tamrix::Robot& robot, const std::string& name) {
  for (int i = 0; i < robot.getNumberOfDevices(); ++i) {
    tamrix::Device* device = robot.getDeviceByIndex(i);
    if (device->getName() == name) return dynamic_cast<tamrix::SamplingDevice*>(device);
  }
  ADD_FAILURE() << "no device " << name;
  return nullptr;
}

// The bits of every value the recorded devices read over 40 steps, after enabling `enabled` in
// that order ("left": its torque feedback, "battery": the battery sensor).
std::vector<std::uint64_t> record(tamrix::Robot& robot, const std::vector<std::string>& enabled) {
  for (const std::string& name : enabled) {
    if (name == "battery")
      robot.batterySensorEnable(32);
    else if (name == "left")
      robot.getMotor(name)->enableTorqueFeedback(32);
    else
      sampling(robot, name)->enable(32);
  }
  std::vector<std::uint64_t> bits;
  auto keep = [&bits](double value) {
    std::uint64_t b;
    std::memcpy(&b, &value, sizeof b);
    bits.push_back(b);
  };
  for (int step = 0; step < 40; ++step) {
    robot.step(32);
    keep(robot.getDistanceSensor("ds")->getValue());
    const float* scan = robot.getLidar("lidar")->getRangeImage();
    for (int i = 0; i < 36; ++i) keep(scan[i]);
    for (int i = 0; i < 3; ++i) keep(robot.getGPS("gps")->getValues()[i]);
    keep(robot.getTouchSensor("force")->getValue());
    keep(robot.getMotor("left")->getTorqueFeedback());
    keep(robot.batterySensorGetValue());
  }
  return bits;
}

const std::vector<std::string> kRecorded = {"ds", "lidar", "gps", "force", "left", "battery"};

// What a run reads depends on the seed and the device alone: not on which other devices are
// enabled, how often they sample, nor where they stand in the device list (the order in which
// they are sampled).
TEST_F(NoiseTest, TheSameSeedGivesBitIdenticalReadingsWhateverElseRuns) {
  std::vector<std::uint64_t> first;
  {
    useText(worldText(kStatisticsDevices, "seed: 17\n"));
    tamrix::Robot robot;
    first = record(robot, kRecorded);
  }
  std::vector<std::string> reversed(kStatisticsDevices.rbegin(), kStatisticsDevices.rend());
  std::vector<std::string> enabledFirst = {"radar", "depth", "light", "gyro", "imu", "wheel"};
  enabledFirst.insert(enabledFirst.end(), kRecorded.begin(), kRecorded.end());
  struct Variant {
    const char* what;
    std::string world;
    std::vector<std::string> enabled;
    bool same;
  };
  const Variant variants[] = {
      {"a second run", worldText(kStatisticsDevices, "seed: 17\n"), kRecorded, true},
      {"other noisy devices enabled too, and first", worldText(kStatisticsDevices, "seed: 17\n"),
       enabledFirst, true},
      {"the device list reversed", worldText(reversed, "seed: 17\n"), kRecorded, true},
      {"another seed", worldText(kStatisticsDevices, "seed: 18\n"), kRecorded, false},
      {"the default seed", worldText(kStatisticsDevices), kRecorded, false},
  };
  for (const Variant& v : variants) {
    useText(v.world);
    tamrix::Robot robot;
    std::vector<std::uint64_t> again = record(robot, v.enabled);
    ASSERT_EQ(again.size(), first.size()) << v.what;
    if (v.same) {
      EXPECT_TRUE(again == first) << v.what;
    } else {
      // Each noisy value differs; only the battery and the rays that see nothing could agree.
      size_t differing = 0;
      for (size_t i = 0; i < first.size(); ++i) differing += again[i] != first[i];
      EXPECT_GT(differing, first.size() * 9 / 10) << v.what;
    }
  }
}

// Two robots of one world with devices of the same name draw different noise: the robot's name
// is part of the identity.
TEST_F(NoiseTest, EachRobotsDevicesDrawTheirOwnNoise) {
  std::string text = worldText({"{name: l, kind: motor, wheel: left}",
                                "{name: r, kind: motor, wheel: right}",
                                "{name: gyro, kind: gyro, noise: 1}"});
  text += "  - name: twin\n"
          "    pose: {x: -1, y: -1}\n"
          "    drive: {type: differential, wheel_radius: 0.02, track: 0.1}\n"
          "    devices: [{name: l, kind: motor, wheel: left}, {name: r, kind: motor, wheel: right},\n"
          "              {name: gyro, kind: gyro, noise: 1}]\n";
  useText(text);
  double readings[2][3];
  for (int i = 0; i < 2; ++i) {
    set("TAMRIX_ROBOT", i == 0 ? "probe" : "twin");
    tamrix::Robot robot;
    robot.getGyro("gyro")->enable(32);
    robot.step(32);
    std::memcpy(readings[i], robot.getGyro("gyro")->getValues(), sizeof readings[i]);
  }
  for (int axis = 0; axis < 3; ++axis) EXPECT_NE(readings[0][axis], readings[1][axis]) << axis;
}

// Noise keys at 0 change nothing, whatever the seed: readings equal those of a world without
// them bit for bit.
TEST_F(NoiseTest, NoiseOffReadsExactlyAsWithoutTheKeys) {
  std::vector<std::string> zero;
  std::vector<std::string> none;
  for (const std::string& device : kStatisticsDevices) {
    std::string off = device, plain = device;
    for (const char* key : {"torque_feedback_noise: ", "noise: "}) {
      const size_t at = off.find(key);
      if (at == std::string::npos) continue;
      const size_t end = off.find_first_of(",}", at);
      off.replace(at + std::strlen(key), end - at - std::strlen(key), "0");
      // Drop ", key: value" from the plain one.
      plain.erase(at - 2, end - at + 2);
      break;
    }
    zero.push_back(off);
    none.push_back(plain);
  }
  std::vector<std::uint64_t> without, off;
  {
    useText(worldText(none, "", "{capacity: 1000, energy: 500}"));
    tamrix::Robot robot;
    without = record(robot, kRecorded);
  }
  {
    useText(worldText(zero, "seed: 99\n", "{capacity: 1000, energy: 500, noise: 0}"));
    tamrix::Robot robot;
    off = record(robot, kRecorded);
  }
  EXPECT_TRUE(off == without);
}

// Every kind stays within its own limits after the noise: sensing ranges within min_range and
// max_range while nothing seen stays +infinity, a bumper 0 or 1, irradiance, force and battery
// energy never negative, the energy no more than the capacity, yaw within [-pi, pi], torque
// within max_torque.
TEST_F(NoiseTest, NoisyReadingsStayWithinTheDevicesLimits) {
  // The wall's inner face is at x = 2. "near" sensors stand 5 mm before it, under their 0.05 m
  // min_range; the "far" lidar 0.99 m before it, clear of the box, with max_range 1: its middle
  // ray meets the wall just within range, its edge rays (0.3 rad off) nothing.
  useText(worldText(
      {"{name: l, kind: motor, wheel: left, max_torque: 0.001, torque_feedback_noise: 1}",
       "{name: r, kind: motor, wheel: right}",
       "{name: near lidar, kind: lidar, pose: {x: 1.995, y: 0, theta: 0}, horizontal_resolution: "
       "3, fov: 0.2, min_range: 0.05, max_range: 1, noise: 0.02}",
       "{name: far lidar, kind: lidar, pose: {x: 1.01, y: 1, theta: 0}, horizontal_resolution: 3, "
       "fov: 0.6, min_range: 0.05, max_range: 1, noise: 0.02}",
       "{name: near depth, kind: range_finder, pose: {x: 1.995, y: 0, theta: 0}, width: 4, height: "
       "3, min_range: 0.05, max_range: 1, noise: 0.02}",
       "{name: dark, kind: light_sensor, pose: {x: 0, y: 0, theta: 3.14159}, noise: 1}",
       "{name: bumper, kind: touch_sensor, noise: 0.25}",
       "{name: force, kind: touch_sensor, type: force, noise: 1}",
       "{name: imu, kind: inertial_unit, pose: {x: 0, y: 0, theta: 3.14159265358979}, noise: 0.1}"},
      "", "{capacity: 10, noise: 1}"));
  tamrix::Robot robot;
  enableAll(robot);
  constexpr int kSteps = 4000;
  int atMin = 0, atMax = 0, dark = 0, bumps = 0, full = 0, torqueAtMax = 0, yawBelow = 0;
  for (int step = 0; step < kSteps; ++step) {
    ASSERT_EQ(robot.step(32), 0);
    for (int i = 0; i < 3; ++i) {
      const float near = robot.getLidar("near lidar")->getRangeImage()[i];
      ASSERT_TRUE(near >= 0.05f && near <= 1.0f) << near;
      atMin += near == 0.05f;
    }
    const float* far = robot.getLidar("far lidar")->getRangeImage();
    ASSERT_TRUE(std::isinf(far[0]) && std::isinf(far[2])) << far[0] << " " << far[2];
    ASSERT_TRUE(far[1] >= 0.05f && far[1] <= 1.0f) << far[1];
    atMax += far[1] == 1.0f;
    for (int i = 0; i < 12; ++i) {
      const float pixel = robot.getRangeFinder("near depth")->getRangeImage()[i];
      ASSERT_TRUE(pixel >= 0.05f && pixel <= 1.0f) << pixel;
    }
    const double light = robot.getLightSensor("dark")->getValue();
    ASSERT_GE(light, 0.0);
    dark += light > 0.0;
    const double bumper = robot.getTouchSensor("bumper")->getValue();
    ASSERT_TRUE(bumper == 0.0 || bumper == 1.0) << bumper;
    bumps += bumper == 1.0;
    ASSERT_GE(robot.getTouchSensor("force")->getValue(), 0.0);
    const double energy = robot.batterySensorGetValue();
    ASSERT_TRUE(energy >= 0.0 && energy <= 10.0) << energy;
    full += energy == 10.0;
    const double torque = robot.getMotor("l")->getTorqueFeedback();
    ASSERT_LE(std::fabs(torque), 0.001);
    torqueAtMax += std::fabs(torque) == 0.001;
    const double yaw = robot.getInertialUnit("imu")->getRollPitchYaw()[2];
    ASSERT_TRUE(yaw >= -kPi && yaw <= kPi) << yaw;
    yawBelow += yaw < 0.0;
  }
  // The clamps are reached, not just respected: true values sit at the limits, so about half
  // the draws cross them (and nearly all at 5 mm under min_range).
  EXPECT_GT(atMin, 3 * kSteps * 9 / 10);
  EXPECT_GT(atMax, kSteps / 4);  // P(z > 0.5) = 0.31
  EXPECT_GT(dark, kSteps / 3);
  EXPECT_GT(full, kSteps / 3);
  EXPECT_GT(torqueAtMax, kSteps / 2);
  EXPECT_GT(yawBelow, kSteps / 3);
  // Nothing touches the bumper: it reads 1 when a draw reaches 0.5, P(z >= 0.5 / 0.25) = 0.02275,
  // within 5 binomial standard errors.
  const double p = 0.02275;
  EXPECT_NEAR(static_cast<double>(bumps) / kSteps, p, 5 * std::sqrt(p * (1 - p) / kSteps));
}

}  // namespace
