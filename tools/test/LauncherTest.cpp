// tamrix_launch: its command line, a failing controller, and Ctrl-C.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "ChildProcess.hpp"
#include "ControllerProcess.hpp"
#include "LaunchOptions.hpp"
#include "Trajectory.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using tamrix_tools::LaunchOptions;

// The build must define both macros. kLaunch is the program that the Launcher tests start as a
// child process, so they see only its exit status, its two output streams and the files it leaves.
const std::string kLaunch = TAMRIX_LAUNCH;
const std::string kWorlds = TOOLS_TEST_WORLDS;

// Puts the program's name in front, since a C argument list starts with it: the empty list becomes
// a count of 1. The vector is taken by value, so the insertion leaves the caller's list as it was.
// No null pointer follows the last argument, so the parser has to go by the count.
LaunchOptions parse(std::vector<const char*> args) {
  args.insert(args.begin(), "tamrix_launch");
  return LaunchOptions::parse(static_cast<int>(args.size()), args.data());
}

TEST(LaunchOptions, ReadsEveryOption) {
  const LaunchOptions o = parse({"--duration", "600", "--fast", "--output", "out", "--no-picture",
                                 "--progress", "2.5", "w.yaml"});
  EXPECT_EQ(o.world, "w.yaml");
  EXPECT_EQ(o.duration, std::optional<double>(600.0));
  EXPECT_FALSE(o.realtime);
  EXPECT_EQ(o.outputDir, "out");
  EXPECT_FALSE(o.picture);
  EXPECT_EQ(o.progressInterval, 2.5);

  // A bare world file shows the defaults: no time limit, real-time pacing and a picture.
  const LaunchOptions d = parse({"w.yaml"});
  EXPECT_FALSE(d.duration.has_value());
  EXPECT_TRUE(d.realtime);
  EXPECT_TRUE(d.picture);
  EXPECT_TRUE(parse({"--fast", "--realtime", "w.yaml"}).realtime);
  // Help is accepted without a world file, although an otherwise empty command line is refused.
  EXPECT_TRUE(parse({"--help"}).help);
}

TEST(LaunchOptions, RejectsBadCommandLines) {
  const std::vector<std::vector<const char*>> bad = {
      {},
      {"--duration"},
      {"--duration", "-5", "w.yaml"},
      {"--duration", "0", "w.yaml"},
      {"--duration", "ten", "w.yaml"},
      {"--duration", "inf", "w.yaml"},
      {"--progress", "nan", "w.yaml"},
      {"--output", "", "w.yaml"},
      {"--frobnicate", "w.yaml"},
      {"a.yaml", "b.yaml"},
      {"--view", "w.yaml"},
      {"w.yaml", "--view"},
      {"--view", "70000", "w.yaml"},
      {"--view", "-1", "w.yaml"},
      {"--view", ":8080", "w.yaml"},
      {"--view", "localhost:", "w.yaml"},
      {"--view=0x50", "w.yaml"},
      {"--view", "example.com:80", "w.yaml"},
      {"--view", "[nope]:80", "w.yaml"},
  };
  for (const auto& args : bad) {
    std::string line;
    // The joined arguments name the failing row in the message; the row {} gives an empty one.
    for (const char* a : args) line += std::string(a) + " ";
    EXPECT_THROW(parse(args), tamrix_tools::UsageError) << line;
  }
}

// One view of the whole world, on the address given.
TEST(LaunchOptions, ViewIsOneAddressForTheWholeWorld) {
  struct Case {
    std::vector<const char*> args;
    bool view;
    std::string host;
    int port;
  };
  // Port 0 is a valid request, so the port alone cannot tell whether a view was asked for: the
  // first and third rows agree in host and port and differ only in `view`. A port without a host
  // means the loopback address, "localhost" comes back as that same address, and an IPv6 host
  // loses its brackets.
  const Case cases[] = {
      {{"w.yaml"}, false, "127.0.0.1", 0},
      {{"--view", "8080", "w.yaml"}, true, "127.0.0.1", 8080},
      {{"--view=0", "w.yaml"}, true, "127.0.0.1", 0},
      {{"--view", "0.0.0.0:9000", "w.yaml"}, true, "0.0.0.0", 9000},
      {{"--view", "localhost:0", "w.yaml"}, true, "127.0.0.1", 0},
      {{"--view", "[::1]:8000", "w.yaml"}, true, "::1", 8000},
  };
  for (const Case& c : cases) {
    const LaunchOptions o = parse(c.args);
    EXPECT_EQ(o.view, c.view) << c.args[0];
    EXPECT_EQ(o.viewAddress(), c.host) << c.args[0];
    EXPECT_EQ(o.viewPort, c.port) << c.args[0];
  }
}

// Bad command lines and worlds end with status 2 and say why; nothing is started.
TEST(Launcher, BadInputEndsWithStatusTwo) {
  const test_support::TempDir dir("launcher-test");
  const std::string badYaml = dir.path() + "/bad.yaml";
  // The stream is a temporary that ends with this statement, so the file is flushed and closed
  // before the launcher opens it.
  std::ofstream(badYaml) << "arena: {size: [1, 1]}\nrobots:\n  - name: x\n    spin: 3\n";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--bogus", kWorlds + "/two_rovers.yaml"}, "unknown option --bogus"},
      {{"--duration", "-1", kWorlds + "/two_rovers.yaml"}, "--duration"},
      {{}, "no world file"},
      {{"/nonexistent/world.yaml"}, "/nonexistent/world.yaml"},
      {{badYaml}, badYaml + ":"},
      {{kWorlds + "/missing_controller.yaml"}, "no_such_controller_program"},
      {{"--view", "example.com:80", kWorlds + "/two_rovers.yaml"}, "an IP address"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{kLaunch};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess launcher(argv);
    // The test stops here if the launcher is still running, because an exit status means something
    // only once the process has ended.
    ASSERT_TRUE(launcher.waitFor(20s));
    EXPECT_EQ(launcher.exitStatus(), 2) << c.message;
    EXPECT_NE(launcher.errors().find(c.message), std::string::npos) << launcher.errors();
  }
  // Asking for help is no error: the usage text goes to standard output with status 0, while the
  // complaints above are looked for on standard error with status 2.
  ChildProcess help({kLaunch, "--help"});
  ASSERT_TRUE(help.waitFor(20s));
  EXPECT_EQ(help.exitStatus(), 0);
  EXPECT_NE(help.output().find("usage: tamrix_launch"), std::string::npos);
}

TEST(Launcher, ReportsAControllerThatFails) {
  const test_support::TempDir dir("launcher-test");
  const std::string& output = dir.path();
  ChildProcess launcher({kLaunch, kWorlds + "/failing_controller.yaml", "--fast", "--duration",
                         "2", "--output", output});
  ASSERT_TRUE(launcher.waitFor(60s));
  // Status 1 means that the run took place but a controller failed; a run refused before it starts
  // gives 2. The 3 looked for below is the controller's own exit status, passed on in the message.
  EXPECT_EQ(launcher.exitStatus(), 1);
  EXPECT_NE(launcher.errors().find("robot 'bad': controller"), std::string::npos)
      << launcher.errors();
  EXPECT_NE(launcher.errors().find("failed: exit status 3"), std::string::npos)
      << launcher.errors();
  EXPECT_NE(launcher.output().find("good: "), std::string::npos);
  EXPECT_EQ(launcher.errors().find("robot 'good'"), std::string::npos) << launcher.errors();
  // The good robot ran its two seconds, and the run is drawn.
  const tamrix_tools::Trajectory good = tamrix_tools::Trajectory::read(output + "/good.csv");
  ASSERT_FALSE(good.poses().empty());
  // One robot's failure must not cut the run short: the last pose has to lie within 0.05 s of the
  // two seconds asked for.
  EXPECT_NEAR(good.poses().back().t, 2.0, 0.05);
  EXPECT_TRUE(std::filesystem::exists(output + "/failing_controller_1x1m.png"));
}

TEST(Launcher, CtrlCStopsEveryControllerThroughItsNormalEnd) {
  const test_support::TempDir dir("launcher-test");
  const std::string& output = dir.path();
  ChildProcess launcher({kLaunch, kWorlds + "/two_rovers.yaml", "--realtime", "--output", output,
                         "--no-picture"});
  std::vector<int> pids;
  const std::regex started(R"(started .* \(pid (\d+)\))");
  ASSERT_TRUE(test_support::waitUntil(
      [&] {
        // Each poll reads the whole output again, so the list must start empty. Otherwise a single
        // controller seen in two polls would count as two, and the signal would be sent before the
        // second had started.
        pids.clear();
        // The match iterators point into this string, so it needs a name and must outlive the
        // loop; iterators into a temporary returned by output() would dangle.
        const std::string text = launcher.output();
        for (std::sregex_iterator m(text.begin(), text.end(), started), end; m != end; ++m)
          pids.push_back(std::stoi((*m)[1]));
        return pids.size() == 2;
      },
      20s))
      << launcher.output() << launcher.errors();
  // At once, while the controllers may still be starting: the launcher holds the signal back
  // until each can catch it.
  kill(launcher.pid(), SIGINT);
  ASSERT_TRUE(launcher.waitFor(30s));
  // Ending a run with Ctrl-C counts as success, not as a failure of the controllers.
  EXPECT_EQ(launcher.exitStatus(), 0) << launcher.errors();
  for (const char* robot : {"rover_a", "rover_b"}) {
    EXPECT_NE(launcher.output().find(std::string(robot) + ": "), std::string::npos);
    // Written to its end by the controller's normal shut-down.
    const tamrix_tools::Trajectory t =
        tamrix_tools::Trajectory::read(output + "/" + robot + ".csv");
    EXPECT_FALSE(t.poses().empty()) << robot;
  }
  const std::regex ended(R"((rover_a|rover_b): .* ended, exit status 0)");
  const std::string text = launcher.output();
  // Counts the matches by walking from the first to the default-constructed end iterator. The dot
  // matches no line break, so each match stays within one line, and two are needed, one for each
  // controller.
  EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), ended),
                          std::sregex_iterator()),
            2)
      << text << launcher.errors();
  // Signal 0 delivers nothing and only asks whether the process exists. A zombie would still be
  // found, so this also requires that the ended controllers have been reaped.
  for (int pid : pids) EXPECT_NE(kill(pid, 0), 0) << "controller " << pid << " still runs";
}

TEST(Launcher, ShowsProgressOnLongRuns) {
  const test_support::TempDir dir("launcher-test");
  const std::string& output = dir.path();
  ChildProcess launcher({kLaunch, kWorlds + "/two_rovers.yaml", "--realtime", "--duration", "3",
                         "--progress", "1", "--output", output, "--no-picture"});
  ASSERT_TRUE(launcher.waitFor(30s));
  EXPECT_EQ(launcher.exitStatus(), 0) << launcher.errors();
  // Only the total is fixed, since the moment of a report varies: "1.0 / 3.0" matches as well as
  // "2.1 / 3.0".
  EXPECT_TRUE(std::regex_search(launcher.output(),
                                std::regex(R"(rover_b: \d+\.\d / 3\.0 s simulated)")))
      << launcher.output();
}

// A flooding controller's output goes to its log, bounded, and its last lines are shown when it
// fails; the launcher's own output stays short.
TEST(Launcher, ControllerOutputGoesToABoundedLogWithTheLastLinesShownOnFailure) {
  const test_support::TempDir dir("launcher-test");
  const std::string& output = dir.path();
  ChildProcess launcher({kLaunch, kWorlds + "/hostile_controllers.yaml", "--fast", "--duration",
                         "2", "--output", output, "--no-picture"});
  ASSERT_TRUE(launcher.waitFor(120s));
  EXPECT_EQ(launcher.exitStatus(), 1) << launcher.errors();
  const std::string log = output + "/flood.log";
  ASSERT_TRUE(std::filesystem::exists(log));
  const auto size = std::filesystem::file_size(log);
  // The log passes the limit because the note about left-out bytes and the kept last lines come on
  // top of it; 64 KiB is the room allowed for them. The controller writes 1024 lines of 1024 bytes
  // in a step, so even a few steps make megabytes.
  EXPECT_GT(size, tamrix_tools::ControllerProcess::kMaxLogBytes);
  EXPECT_LT(size, tamrix_tools::ControllerProcess::kMaxLogBytes + 64 * 1024);
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("bytes of output left out"), std::string::npos);
  // These words are printed after the last step, so finding them shows that the log keeps the end
  // of the output and not just its beginning.
  EXPECT_NE(text.find("flood: last words"), std::string::npos);
  EXPECT_NE(launcher.errors().find("failed: exit status 4"), std::string::npos) << launcher.errors();
  EXPECT_NE(launcher.errors().find("flood: last words"), std::string::npos) << launcher.errors();
  EXPECT_LT(launcher.output().size() + launcher.errors().size(), 64u * 1024);
}

// A controller that never steps is named as the one the run waits for; one that ignores SIGTERM
// does not outlive a launcher killed outright.
TEST(Launcher, NamesTheControllerItWaitsForAndLeavesNoneBehind) {
  const test_support::TempDir dir("launcher-test");
  const std::string& output = dir.path();
  ChildProcess launcher({kLaunch, kWorlds + "/stuck_controllers.yaml", "--fast", "--duration",
                         "1", "--progress", "1", "--output", output, "--no-picture"});
  std::vector<int> pids;
  const std::regex started(R"(started .* \(pid (\d+)\))");
  ASSERT_TRUE(test_support::waitUntil(
      [&] {
        const std::string text = launcher.output();
        // The class [^\n]* keeps the match on the line of the robot "silent", so a waiting notice
        // for another robot cannot satisfy it.
        return std::regex_search(
            text, std::regex("silent: [^\n]*; the world waits for its controller's next step: "));
      },
      60s))
      << launcher.output() << launcher.errors();
  const std::string text = launcher.output();
  for (std::sregex_iterator m(text.begin(), text.end(), started), end; m != end; ++m)
    pids.push_back(std::stoi((*m)[1]));
  // Checked before the kill: with no pids found, the loop at the end would pass without testing
  // anything.
  ASSERT_EQ(pids.size(), 2u) << text;
  // SIGKILL cannot be caught, so the launcher gets no chance to stop its controllers itself, and
  // they have to end without its help.
  kill(launcher.pid(), SIGKILL);
  ASSERT_TRUE(launcher.waitFor(10s));
  // Gone, or a zombie until whoever adopted it reaps it.
  auto gone = [](int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The program name stands in parentheses and may hold spaces or a ")" itself, so the last ")"
    // is the one to search for. The state letter follows after one space: in "42 (a b) Z 1" the
    // ")" is at index 7 and the Z at 9.
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
  };
  // The controllers may end a little after the launcher, so each is polled for up to ten seconds
  // instead of being checked once.
  for (int pid : pids)
    EXPECT_TRUE(test_support::waitUntil([&] { return gone(pid); }, 10s))
        << "controller " << pid << " outlived the launcher";
}

}  // namespace
