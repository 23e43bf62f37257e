// The simulated world alone (no ROS) against its floor, measured in the same run.
//
// World_<world>: a run of kSteps basic steps of a sample world as a launcher runs it (fast
// pacing, trajectory file written, the controller's sensors sampling every step), the robot
// driven by wheel commands recorded from a simple avoider. Its counters:
//   step_us    our cost per step, everything included, in the quickest of the timed runs;
//   box2d_us   Box2D's own Step for the same bodies, replayed alone: a world of its own set to
//              the velocities the run gave the robot, step by step, the quickest of 5 passes;
//   box2d_timer_us  Box2D's own timer of its Step within the quickest run, for comparison (it
//              ticks in microseconds and cannot see its own first and last reading);
//   shapes_us  the ray-shape tests that decide every ray of the run (one per ray that hits
//              something, over a perfect index), Box2D's own test replayed alone, the quickest
//              of 5 passes;
//   copy_shapes_us  the same with the world's inlined copy of Box2D's test (same bits, no
//              virtual call), which the world itself now runs: a floor below Box2D's, shown
//              beside it (step_us / (box2d_us + copy_shapes_us) is the ratio against it);
//   floor_us   box2d_us + shapes_us, and ratio = step_us / floor_us.
// Under callgrind, count only the timed runs and the replays (not the first run, whose logging
// is the benchmark's, not the world's):
//   --toggle-collect='*timedSteps*' --toggle-collect='*shapeTestPass*' --toggle-collect='*box2dPass*'
//
// RangeImage: a 640 x 480 depth camera, one image per step. draw_us is what the image adds to a
// step (the quickest step with the camera on less the quickest with it off, alternated),
// plain_store_us a loop storing 307,200 floats converted from a buffer of doubles, memset_us
// clearing them; ratio = draw_us / plain_store_us.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>
#include <box2d/box2d.h>
#include <tamrix/DistanceSensor.hpp>
#include <tamrix/Lidar.hpp>
#include <tamrix/Motor.hpp>
#include <tamrix/RangeFinder.hpp>
#include <tamrix/Robot.hpp>

#include "world/ShapeTest.hpp"
#include "world/Simulation.hpp"
#include "world/World.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tamrix::detail::Simulation;
using tamrix::detail::World;
using tamrix::detail::Pose2D;

constexpr int kSteps = 2000;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A trajectory file in the temporary folder for as long as the benchmark runs.
class TempTrajectory {
 public:
  TempTrajectory() {
    char name[] = "/tmp/tamrix-world-bench-XXXXXX";
    int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    path_ = name;
  }
  ~TempTrajectory() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Scenario {
  const char* world;
  bool lidar;  // the lidar rover; otherwise the proximity rover of the default world
};

const char* const kWheels4[] = {"front left wheel", "front right wheel", "back left wheel",
                                "back right wheel"};
const char* const kWheels2[] = {"left wheel motor", "right wheel motor"};

// The controller's side of a run: its sensors enabled, its wheels under velocity control.
class Controller {
 public:
  Controller(tamrix::Robot& robot, bool lidar) : lidar_(lidar) {
    const int step = static_cast<int>(robot.getBasicTimeStep());
    if (lidar) {
      scanner_ = robot.getLidar("Sick LMS 141");
      scanner_->enable(step);
      for (const char* w : kWheels4) wheels_.push_back(robot.getMotor(w));
    } else {
      for (int i = 0; i < 8; ++i) {
        proximity_.push_back(robot.getDistanceSensor("ps" + std::to_string(i)));
        proximity_.back()->enable(step);
      }
      for (const char* w : kWheels2) wheels_.push_back(robot.getMotor(w));
    }
    for (tamrix::Motor* m : wheels_) {
      m->setPosition(INFINITY);
      m->setVelocity(0.0);
    }
  }

  // Left and right wheel speeds from the latest readings: ahead unless something is near,
  // then turning away from the nearer side.
  std::pair<double, double> decide() const {
    double left = 0.0, right = 0.0;  // how near things are on each side, larger nearer
    if (lidar_) {
      const float* ranges = scanner_->getRangeImage();
      const int n = scanner_->getHorizontalResolution();
      if (ranges) {
        for (int i = 0; i < n; ++i) {
          double nearness = ranges[i] < 1.5f ? 1.5 - ranges[i] : 0.0;
          (i < n / 2 ? left : right) += nearness;
        }
      }
    } else {
      for (int i : {5, 6, 7}) left += proximity_[static_cast<size_t>(i)]->getValue();
      for (int i : {0, 1, 2}) right += proximity_[static_cast<size_t>(i)]->getValue();
      left /= 300.0;
      right /= 300.0;
    }
    const double top = lidar_ ? 5.0 : 6.0;
    if (left + right < 1.0) return {top, top};
    return left > right ? std::make_pair(top, -top / 2) : std::make_pair(-top / 2, top);
  }

  void apply(std::pair<double, double> speeds) {
    for (size_t i = 0; i < wheels_.size(); ++i)
      wheels_[i]->setVelocity(i % 2 == 0 ? speeds.first : speeds.second);
  }

 private:
  bool lidar_;
  tamrix::Lidar* scanner_ = nullptr;
  std::vector<tamrix::DistanceSensor*> proximity_;
  std::vector<tamrix::Motor*> wheels_;
};

std::unique_ptr<tamrix::Robot> makeRobot(const std::string& world, const std::string& trajectory) {
  ::setenv("TAMRIX_WORLD", world.c_str(), 1);
  ::setenv("TAMRIX_PACING", "fast", 1);
  if (trajectory.empty())
    ::unsetenv("TAMRIX_TRAJECTORY");
  else
    ::setenv("TAMRIX_TRAJECTORY", trajectory.c_str(), 1);
  ::unsetenv("TAMRIX_DURATION");
  ::unsetenv("TAMRIX_ROBOT");
  ::unsetenv("TAMRIX_VIEW");
  ::unsetenv("TAMRIX_EVENTS");
  return std::make_unique<tamrix::Robot>();
}

// Passes of each replay alone (the shape tests, Box2D's steps); the quickest counts.
constexpr int kReplayPasses = 5;

// The test of one ray against one fixture, over the whole log: Box2D's own, or the world's copy
// of it. Not inlined, so that callgrind can count it alone.
[[gnu::noinline]] int shapeTestPass(const std::vector<World::ShapeTest>& log, bool box2d) {
  int hits = 0;
  for (const World::ShapeTest& t : log) {
    b2RayCastInput input;
    input.p1.Set(t.x1, t.y1);
    input.p2.Set(t.x2, t.y2);
    input.maxFraction = 1.0f;
    b2RayCastOutput output;
    const bool hit = box2d ? t.fixture->RayCast(&output, input, 0)
                           : tamrix::detail::shapeTest(*t.fixture, input, &output);
    hits += hit ? 1 : 0;
  }
  return hits;
}

double shapeTestSeconds(const std::vector<World::ShapeTest>& log, bool box2d) {
  double best = INFINITY;
  for (int pass = 0; pass < kReplayPasses; ++pass) {
    const Clock::time_point start = Clock::now();
    benchmark::DoNotOptimize(shapeTestPass(log, box2d));
    best = std::min(best, seconds(Clock::now() - start));
  }
  return best;
}

// Box2D's steps of the run's bodies alone, from the velocities the run set, in `world` built
// afresh. Not inlined, so that callgrind can count it alone.
[[gnu::noinline]] double box2dPass(World& world, const std::vector<World::BodyVelocity>& log,
                                   double seconds) {
  const Clock::time_point start = Clock::now();
  for (const World::BodyVelocity& v : log) world.replayBox2dStep(v, seconds);
  return ::seconds(Clock::now() - start);
}

// The quickest of kReplayPasses replays of Box2D's steps; NaN when a replay does not end
// where the run did, and so timed other steps than the run's.
double box2dSeconds(const Simulation& sim, const std::vector<World::BodyVelocity>& log,
                    const Pose2D& end) {
  double best = INFINITY;
  for (int pass = 0; pass < kReplayPasses; ++pass) {
    World alone(sim.world(), sim.robotIndex());
    best = std::min(best, box2dPass(alone, log, sim.basicTimeStep() / 1000.0));
    const Pose2D at = alone.robotPose();
    if (at.x != end.x || at.y != end.y || at.theta != end.theta) return NAN;
  }
  return best;
}

// The replayed run, timed; Box2D's own timer of its steps. Not inlined, so that callgrind can
// count it apart from the first run.
[[gnu::noinline]] double timedSteps(tamrix::Robot& robot, Controller& controller, World& physics,
                                    const std::vector<std::pair<double, double>>& commands) {
  const int step = static_cast<int>(robot.getBasicTimeStep());
  double box2d = 0.0;
  for (const auto& command : commands) {
    controller.apply(command);
    robot.step(step);
    box2d += physics.box2dStepSeconds();
  }
  return box2d;
}

void worldRun(benchmark::State& state, Scenario scenario) {
  const std::string world = std::string(TAMRIX_WORLDS_DIR) + "/" + scenario.world;
  TempTrajectory trajectory;

  // A first run decides the commands and logs the shape tests its rays need.
  std::vector<std::pair<double, double>> commands;
  std::vector<World::BodyVelocity> velocities;
  double box2d = 0.0, shapes = 0.0, copyShapes = 0.0;
  size_t tests = 0;
  {
    std::unique_ptr<tamrix::Robot> robot = makeRobot(world, trajectory.path());
    Controller controller(*robot, scenario.lidar);
    const int step = static_cast<int>(robot->getBasicTimeStep());
    std::vector<World::ShapeTest> log;
    Simulation::current()->physics().logShapeTests(&log);
    Simulation::current()->physics().logVelocities(&velocities);
    for (int i = 0; i < kSteps; ++i) {
      commands.push_back(controller.decide());
      controller.apply(commands.back());
      robot->step(step);
    }
    World& physics = Simulation::current()->physics();
    physics.logShapeTests(nullptr);
    physics.logVelocities(nullptr);
    box2d = box2dSeconds(*Simulation::current(), velocities, physics.robotPose());
    shapes = shapeTestSeconds(log, true);
    copyShapes = shapeTestSeconds(log, false);
    tests = log.size();
  }

  if (std::isnan(box2d)) {
    state.SkipWithError("Box2D's replayed steps did not end where the run did");
    return;
  }

  // The quickest run, and Box2D's timer within it: on a shared machine the others are slower
  // only by what the scheduler took from them, and the replays are timed the same way.
  double stepped = INFINITY, timer = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<tamrix::Robot> robot = makeRobot(world, trajectory.path());
    Controller controller(*robot, scenario.lidar);
    World& physics = Simulation::current()->physics();
    state.ResumeTiming();
    const Clock::time_point start = Clock::now();
    const double timed = timedSteps(*robot, controller, physics, commands);
    const double run = seconds(Clock::now() - start);
    if (run < stepped) {
      stepped = run;
      timer = timed;
    }
    state.PauseTiming();
    robot.reset();
    state.ResumeTiming();
  }
  const double stepUs = stepped / kSteps * 1e6;
  const double box2dUs = box2d / kSteps * 1e6;
  const double shapesUs = shapes / kSteps * 1e6;
  state.counters["step_us"] = stepUs;
  state.counters["box2d_us"] = box2dUs;
  state.counters["box2d_timer_us"] = timer / kSteps * 1e6;
  state.counters["shapes_us"] = shapesUs;
  state.counters["copy_shapes_us"] = copyShapes / kSteps * 1e6;
  state.counters["tests_per_step"] = static_cast<double>(tests) / kSteps;
  state.counters["floor_us"] = box2dUs + shapesUs;
  state.counters["ratio"] = stepUs / (box2dUs + shapesUs);
}

void World_Lidar(benchmark::State& state) { worldRun(state, {"lidar_lms141.yaml", true}); }
void World_LidarHall(benchmark::State& state) { worldRun(state, {"lidar_hall.yaml", true}); }
void World_Default(benchmark::State& state) { worldRun(state, {"default.yaml", false}); }

// The range image: what drawing it adds to a step, against storing as many floats plainly.
void RangeImage(benchmark::State& state) {
  std::unique_ptr<tamrix::Robot> robot = makeRobot(RANGE_IMAGE_WORLD, "");
  tamrix::RangeFinder* camera = robot->getRangeFinder("camera");
  const int step = static_cast<int>(robot->getBasicTimeStep());
  const size_t pixels = static_cast<size_t>(camera->getWidth()) * camera->getHeight();
  std::vector<double> source(pixels);
  std::vector<float> image(pixels);
  for (size_t i = 0; i < pixels; ++i) source[i] = 0.05 + static_cast<double>(i % 997) * 6e-3;

  // The quickest of each, alternated round by round.
  constexpr int kRounds = 20;
  double on = INFINITY, off = INFINITY, plain = INFINITY, cleared = INFINITY;
  for (auto _ : state) {
    for (int r = 0; r < kRounds; ++r) {
      camera->enable(step);
      Clock::time_point t0 = Clock::now();
      robot->step(step);
      Clock::time_point t1 = Clock::now();
      camera->disable();
      robot->step(step);
      Clock::time_point t2 = Clock::now();
      for (size_t i = 0; i < pixels; ++i) image[i] = static_cast<float>(source[i]);
      benchmark::DoNotOptimize(image.data());
      benchmark::ClobberMemory();
      Clock::time_point t3 = Clock::now();
      std::memset(image.data(), 0, pixels * sizeof(float));
      benchmark::DoNotOptimize(image.data());
      benchmark::ClobberMemory();
      Clock::time_point t4 = Clock::now();
      on = std::min(on, seconds(t1 - t0));
      off = std::min(off, seconds(t2 - t1));
      plain = std::min(plain, seconds(t3 - t2));
      cleared = std::min(cleared, seconds(t4 - t3));
    }
  }
  state.counters["draw_us"] = (on - off) * 1e6;
  state.counters["plain_store_us"] = plain * 1e6;
  state.counters["memset_us"] = cleared * 1e6;
  state.counters["ns_per_pixel"] = (on - off) / static_cast<double>(pixels) * 1e9;
  state.counters["ratio"] = (on - off) / plain;
}

BENCHMARK(World_Lidar)->Unit(benchmark::kMillisecond);
BENCHMARK(World_LidarHall)->Unit(benchmark::kMillisecond);
BENCHMARK(World_Default)->Unit(benchmark::kMillisecond);
BENCHMARK(RangeImage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
