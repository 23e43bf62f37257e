// tamrix_launch as the world process: controllers stepping by different multiples of the basic
// step, a controller killed mid-run, one that hangs and one that comes too late, and the same
// run twice.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "ChildProcess.hpp"
#include "Trajectory.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;

const std::string kLaunch = TAMRIX_LAUNCH;
const std::string kWorlds = TOOLS_TEST_WORLDS;

std::vector<double> loggedTimes(const std::string& path) {
  std::vector<double> times;
  std::ifstream in(path);
  for (double t; in >> t;) times.push_back(t);
  return times;
}

TEST(SharedWorldLaunch, StepMultiplesAndAControllerKilledMidRun) {
  const test_support::TempDir dir("shared-launch");
  const std::string output = dir.path() + "/out";
  setenv("LINK_TEST_LOG", dir.path().c_str(), 1);
  ChildProcess launcher({kLaunch, kWorlds + "/link_robots.yaml", "--fast", "--duration", "3",
                         "--output", output, "--no-picture"});
  ASSERT_TRUE(launcher.waitFor(60s));
  unsetenv("LINK_TEST_LOG");
  EXPECT_EQ(launcher.exitStatus(), 1);
  EXPECT_NE(launcher.errors().find("robot 'killed': controller"), std::string::npos)
      << launcher.errors();
  EXPECT_NE(launcher.errors().find("killed by signal 9"), std::string::npos) << launcher.errors();

  // Each controller's step returns after exactly the time it asked for, to the end.
  struct Case {
    const char* robot;
    double step;
  };
  for (const Case& c : {Case{"runner", 0.032}, Case{"step3", 0.096}}) {
    const std::vector<double> times = loggedTimes(dir.path() + "/" + c.robot + ".log");
    ASSERT_GT(times.size(), 10u) << c.robot;
    for (size_t i = 0; i < times.size(); ++i)
      ASSERT_NEAR(times[i], c.step * static_cast<double>(i + 1), 1e-6) << c.robot << " step " << i;
    EXPECT_GE(times.back() + c.step, 3.0 - 1e-9) << c.robot;
    const tamrix_tools::Trajectory t = tamrix_tools::Trajectory::read(output + "/" + c.robot + ".csv");
    EXPECT_NEAR(t.poses().back().t, 3.0, 0.1) << c.robot;
    EXPECT_GT(t.poses().back().x - t.poses().front().x, 0.1) << c.robot << " did not drive";
  }
  // The killed robot stopped where it was and stayed for the rest of the run.
  const tamrix_tools::Trajectory killed = tamrix_tools::Trajectory::read(output + "/killed.csv");
  ASSERT_FALSE(killed.poses().empty());
  EXPECT_NEAR(killed.poses().back().t, 3.0, 0.1);
  const tamrix_tools::Pose* stopped = nullptr;
  for (const tamrix_tools::Pose& p : killed.poses()) {
    if (p.t < 1.3) continue;
    if (!stopped) stopped = &p;
    EXPECT_NEAR(p.x, stopped->x, 1e-3) << "at " << p.t;
    EXPECT_NEAR(p.y, stopped->y, 1e-3) << "at " << p.t;
  }
  ASSERT_NE(stopped, nullptr);
  EXPECT_GT(stopped->x, -1.0 + 0.01) << "it drove before it was killed";
}

TEST(SharedWorldLaunch, TheSameRunTwiceIsTheSameRun) {
  const test_support::TempDir dir("shared-launch");
  std::vector<std::string> files;
  for (const char* run : {"/a", "/b"}) {
    ChildProcess launcher({kLaunch, std::string(SAMPLE_WORLDS) + "/swarm.yaml", "--fast",
                           "--duration", "60", "--output", dir.path() + run, "--no-picture"});
    ASSERT_TRUE(launcher.waitFor(100s));
    ASSERT_EQ(launcher.exitStatus(), 0) << launcher.errors();
  }
  int compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() + "/a")) {
    if (entry.path().extension() != ".csv") continue;
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(test_support::readFile(dir.path() + "/a/" + name),
              test_support::readFile(dir.path() + "/b/" + name))
        << name;
    ++compared;
  }
  EXPECT_GE(compared, 8);
}

TEST(SharedWorldLaunch, AControllerStillEndingWhenTheRunIsOverIsLeftToEnd) {
  // It hung up at the end of the run and takes a while longer to exit; stopping it then would
  // report a sound run as a failed one.
  const test_support::TempDir dir("shared-launch");
  ChildProcess launcher({kLaunch, kWorlds + "/link_linger.yaml", "--fast", "--duration", "1",
                         "--output", dir.path(), "--no-picture"});
  ASSERT_TRUE(launcher.waitFor(60s));
  EXPECT_EQ(launcher.exitStatus(), 0) << launcher.output() << launcher.errors();
  EXPECT_TRUE(std::regex_search(launcher.output(), std::regex("linger: \\S+ ended, exit status 0")))
      << launcher.output();
}

TEST(SharedWorldLaunch, AHungAndALateControllerAreNamedAndCtrlCEndsAll) {
  const test_support::TempDir dir("shared-launch");
  ChildProcess launcher({kLaunch, kWorlds + "/link_hang.yaml", "--fast", "--progress", "0.5",
                         "--connect-timeout", "1", "--output", dir.path(), "--no-picture"});
  ASSERT_TRUE(test_support::waitUntil(
      [&] {
        return launcher.output().find(
                   "hang: 0.5 s simulated; the world waits for its controller's next step") !=
               std::string::npos;
      },
      20s))
      << launcher.output() << launcher.errors();
  EXPECT_NE(launcher.errors().find("robot 'late': its controller did not connect within 1 s"),
            std::string::npos)
      << launcher.errors();
  // Its connection, once it comes, is refused with the reason.
  ASSERT_TRUE(test_support::waitUntil(
      [&] { return launcher.errors().find("the run started without robot 'late'") != std::string::npos; },
      20s))
      << launcher.errors();
  kill(launcher.pid(), SIGINT);
  ASSERT_TRUE(launcher.waitFor(40s)) << launcher.output() << launcher.errors();
  EXPECT_NE(launcher.errors().find("robot 'hang': controller did not stop"), std::string::npos)
      << launcher.errors();
  EXPECT_NE(launcher.output().find("runner: "), std::string::npos);
}

}  // namespace

namespace {

// The time of the last line "<what> <time>" in a controller's log, or -1.
double timeOf(const std::string& log, const std::string& what) {
  std::ifstream in(log);
  double last = -1.0;
  for (std::string line; std::getline(in, line);)
    if (line.rfind(what + " ", 0) == 0) last = std::stod(line.substr(line.rfind(' ') + 1));
  return last;
}

// The pose row nearest time t.
const tamrix_tools::Pose& poseAt(const tamrix_tools::Trajectory& trajectory, double t) {
  const tamrix_tools::Pose* best = &trajectory.poses().front();
  for (const tamrix_tools::Pose& p : trajectory.poses())
    if (std::fabs(p.t - t) < std::fabs(best->t - t)) best = &p;
  return *best;
}

// Two controllers drive their robots nose to nose; each connector is present at the other's and
// locks, which couples the robots: the tug backing up pulls the trailer along, until it unlocks
// and backs away alone, and the trailer's presence reads 0 again.
TEST(SharedWorldLaunch, TwoRobotsCoupledByTheirConnectors) {
  const test_support::TempDir dir("coupling");
  const std::string output = dir.path() + "/out";
  ChildProcess launcher({kLaunch, kWorlds + "/coupling.yaml", "--fast", "--duration", "6",
                         "--output", output, "--no-picture"});
  ASSERT_TRUE(launcher.waitFor(60s));
  ASSERT_EQ(launcher.exitStatus(), 0) << launcher.errors();

  const std::string tugLog = output + "/tug.log", trailerLog = output + "/trailer.log";
  const double locked = timeOf(tugLog, "locked");
  const double unlocked = timeOf(tugLog, "unlocked");
  // They meet after about a second, at 0.1 m/s each over 0.2 m.
  ASSERT_GT(locked, 0.8);
  ASSERT_LT(locked, 1.2);
  EXPECT_NEAR(timeOf(trailerLog, "locked"), locked, 1e-6) << "each saw the other's connector";
  EXPECT_NEAR(timeOf(trailerLog, "presence 1"), locked, 1e-6);
  ASSERT_NEAR(unlocked, locked + 3.0, 0.05);

  const auto tug = tamrix_tools::Trajectory::read(output + "/tug.csv");
  const auto trailer = tamrix_tools::Trajectory::read(output + "/trailer.csv");
  ASSERT_FALSE(tug.poses().empty());
  ASSERT_FALSE(trailer.poses().empty());
  // Coupled: the pair moves as one, nose to nose (the connectors within their 1 cm), the
  // trailer dragged backwards.
  const double coupledGap = poseAt(trailer, locked + 0.2).x - poseAt(tug, locked + 0.2).x;
  EXPECT_GE(coupledGap, 0.1 - 1e-3);
  EXPECT_LE(coupledGap, 0.1 + 0.01);
  for (double t = locked + 0.2; t < unlocked - 0.1; t += 0.1) {
    const double gap = poseAt(trailer, t).x - poseAt(tug, t).x;
    EXPECT_NEAR(gap, coupledGap, 1e-3) << "at " << t << " s";
    EXPECT_NEAR(poseAt(trailer, t).y, 0.0, 1e-3) << "at " << t << " s";
  }
  const double dragged = poseAt(trailer, locked + 1.0).x - poseAt(trailer, unlocked).x;
  EXPECT_GT(dragged, 0.05) << "the trailer was not pulled";
  // Let go: the trailer stays where it was left, and the tug goes on alone.
  const double left = poseAt(trailer, unlocked + 0.2).x;
  for (double t = unlocked + 0.2; t < 6.0; t += 0.1)
    EXPECT_NEAR(poseAt(trailer, t).x, left, 1e-3) << "at " << t << " s";
  EXPECT_GT(poseAt(trailer, 5.9).x - poseAt(tug, 5.9).x, 0.15);
  EXPECT_GT(timeOf(trailerLog, "presence 0"), unlocked - 1e-6);
}

}  // namespace
