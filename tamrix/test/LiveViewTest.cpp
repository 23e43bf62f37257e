// The live view: TAMRIX_VIEW, the page and its requests, the origin check, the states and history
// a page receives, input from a page to the keyboard and mouse, and clients that misbehave.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <tamrix/Keyboard.hpp>
#include <tamrix/Motor.hpp>
#include <tamrix/Mouse.hpp>
#include <tamrix/Pen.hpp>
#include <tamrix/Robot.hpp>

#include "view/LiveView.hpp"
#include "view/WorldView.hpp"
#include "world/RunOptions.hpp"
#include "world/Simulation.hpp"
#include "TestWorld.hpp"
#include "ViewClient.hpp"
#include "view/ViewMessages.hpp"
#include "view/ViewServer.hpp"
#include "world/World.hpp"
#include "world/WorldError.hpp"
#include "world/WorldLoader.hpp"

namespace {

using tamrix::Keyboard;
using tamrix::detail::InputEvent;
using tamrix::detail::RunOptions;
using tamrix::detail::Simulation;
using tamrix_test::EngineTest;
using tamrix_test::RawConnection;
using tamrix_test::ViewAddress;
using tamrix_test::ViewClient;
using Clock = std::chrono::steady_clock;

constexpr auto kWait = std::chrono::seconds(20);

// ---- TAMRIX_VIEW ----

class ViewSettingTest : public EngineTest {};

TEST_F(ViewSettingTest, VariableIsReadAsHostAndPort) {
  struct Case {
    const char* value;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"", "", -1},  // off
      {"8080", "127.0.0.1", 8080},
      {"0", "127.0.0.1", 0},
      {"localhost:65535", "127.0.0.1", 65535},
      {"0.0.0.0:9000", "0.0.0.0", 9000},
      {"192.168.1.20:80", "192.168.1.20", 80},
      {"[::1]:8000", "::1", 8000},
  };
  for (const Case& c : cases) {
    set("TAMRIX_VIEW", c.value);
    const RunOptions options = RunOptions::fromEnvironment();
    EXPECT_EQ(options.viewPort, c.port) << c.value;
    if (c.port >= 0) {
      EXPECT_EQ(options.viewHost, c.host) << c.value;
    }
  }
}

TEST_F(ViewSettingTest, VariableRefusesWhatIsNotHostAndPort) {
  for (const char* value : {"abc", "65536", "-1", "80 ", " 80", "8080x", "example.com:80",
                            "1.2.3:80", ":80", "80:", "127.0.0.1:", "[::1", "::1:80", "[nope]:80",
                            "99999999999999999999"}) {
    set("TAMRIX_VIEW", value);
    try {
      RunOptions::fromEnvironment();
      ADD_FAILURE() << "'" << value << "' accepted";
    } catch (const tamrix::WorldError& e) {
      EXPECT_NE(std::string(e.what()).find("TAMRIX_VIEW"), std::string::npos) << e.what();
    }
  }
}

// ---- the messages ----

TEST(ViewMessages, InputMessagesAreReadStrictly) {
  struct Case {
    const char* text;
    InputEvent::Kind kind;
    int code;
    double u, v;
    int button;
    bool down;
  };
  const int leftShiftCtrl = Keyboard::LEFT | Keyboard::SHIFT | Keyboard::CONTROL;
  const Case valid[] = {
      {R"({"type":"key","code":65})", InputEvent::Kind::Key, 'A', 0, 0, 0, false},
      {R"( { "code" : 196866 , "type" : "key" } )", InputEvent::Kind::Key, leftShiftCtrl, 0, 0, 0,
       false},
      {R"({"type":"key","code":262420})", InputEvent::Kind::Key,
       (Keyboard::F1 + 11) | Keyboard::ALT, 0, 0, 0, false},
      {R"({"type":"move","u":0.25,"v":1})", InputEvent::Kind::Move, 0, 0.25, 1, 0, false},
      {R"({"type":"move","u":0,"v":5e-1})", InputEvent::Kind::Move, 0, 0, 0.5, 0, false},
      {R"({"type":"button","button":3,"down":true})", InputEvent::Kind::Button, 0, 0, 0, 3, true},
      {R"({"type":"button","button":1,"down":false})", InputEvent::Kind::Button, 0, 0, 0, 1, false},
  };
  for (const Case& c : valid) {
    InputEvent event;
    event.timeMs = 7;
    const std::string error = tamrix::detail::parseViewInput(c.text, event);
    ASSERT_EQ(error, "") << c.text;
    EXPECT_EQ(event.kind, c.kind) << c.text;
    EXPECT_EQ(event.timeMs, 7) << c.text;
    EXPECT_EQ(event.code, c.code) << c.text;
    EXPECT_EQ(event.u, c.u) << c.text;
    EXPECT_EQ(event.v, c.v) << c.text;
    EXPECT_EQ(event.button, c.button) << c.text;
    EXPECT_EQ(event.down, c.down) << c.text;
  }
  const char* refused[] = {
      "",
      "garbage",
      "[1,2]",
      R"({"type":"key","code":65)",                    // cut short
      R"({"type":"key","code":65} x)",                 // text after
      R"({"type":"key","code":65,"code":66})",         // repeated key
      R"({"type":"key","code":65,"extra":1})",         // unknown key
      R"({"type":"key","code":"65"})",                 // wrong type
      R"({"type":"key","code":65.5})",                 // not whole
      R"({"type":"key","code":0})",                    // no key
      R"({"type":"key","code":-1})",
      R"({"type":"key","code":277})",                  // past F12
      R"({"type":"key","code":524353})",               // a flag that is no modifier
      R"({"type":"key","code":1e999})",
      R"({"type":"key","code":065})",                  // not JSON
      R"({"type":"move","u":1.01,"v":0})",
      R"({"type":"move","u":0.5})",
      R"({"type":"move","u":NaN,"v":0})",
      R"({"type":"button","button":4,"down":true})",
      R"({"type":"button","button":1,"down":1})",
      R"({"type":"button","button":1,"down":true,"x":{}})",
      R"({"type":"quit"})",
      R"({"type":"k\u0065y","code":65})",
  };
  for (const char* text : refused) {
    InputEvent event;
    EXPECT_NE(tamrix::detail::parseViewInput(text, event), "") << text;
    EXPECT_EQ(event.code, 0) << text;
  }
}

// The robot an input message is for: a whole index, or none; only where the reader takes one.
TEST(ViewMessages, TheRobotNamedIsAWholeIndex) {
  struct Case {
    const char* text;
    int robot;  // -2: refused
  };
  const Case cases[] = {
      {R"({"type":"key","code":65,"robot":3})", 3},
      {R"({"robot":0,"type":"move","u":0.5,"v":0.5})", 0},
      {R"({"type":"key","code":65})", -1},
      {R"({"type":"key","code":65,"robot":-1})", -2},
      {R"({"type":"key","code":65,"robot":1.5})", -2},
      {R"({"type":"key","code":65,"robot":"1"})", -2},
      {R"({"type":"key","code":65,"robot":true})", -2},
      {R"({"type":"key","code":65,"robot":1e9})", -2},
      {R"({"type":"key","code":65,"robot":1,"robot":2})", -2},
      {R"({"type":"key","code":0,"robot":1})", -2},
  };
  for (const Case& c : cases) {
    InputEvent event;
    int robot = 7;
    const std::string error = tamrix::detail::parseViewInput(c.text, event, &robot);
    if (c.robot == -2) {
      EXPECT_NE(error, "") << c.text;
      EXPECT_EQ(robot, 7) << c.text << ": left alone when refused";
    } else {
      EXPECT_EQ(error, "") << c.text;
      EXPECT_EQ(robot, c.robot) << c.text;
    }
  }
  // A reader that takes no robot refuses one named.
  InputEvent event;
  EXPECT_NE(tamrix::detail::parseViewInput(R"({"type":"key","code":65,"robot":0})", event), "");
}

TEST(ViewMessages, WrittenJsonIsValidWhateverTheNamesHold) {
  std::string out;
  tamrix::detail::appendJsonString(out, "a\"b\\c\n\x01\xc3\xa9");
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\u000a\\u0001\xc3\xa9\"");
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  const Case numbers[] = {{1.5, 4, "1.5"},   {2.0, 4, "2"},       {-0.00001, 4, "0"},
                          {-0.25, 4, "-0.25"}, {1e300, 4, "null"}, {NAN, 4, "null"},
                          {INFINITY, 2, "null"}, {255, 0, "255"},  {0.12345, 4, "0.1235"}};
  for (const Case& c : numbers) {
    std::string text;
    tamrix::detail::appendJsonNumber(text, c.value, c.decimals);
    EXPECT_EQ(text, c.text) << c.value;
  }
}

// ---- a run with the view on ----

double numberAfter(const std::string& message, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(message, m, std::regex("\"" + key + "\":(-?[0-9.eE+-]+)")))
    return std::numeric_limits<double>::quiet_NaN();
  return std::stod(m[1]);
}

// The numbers of a flat array "key":[...], or of all the arrays nested in it.
std::vector<double> numbersOf(const std::string& message, const std::string& key) {
  const std::size_t at = message.find("\"" + key + "\":[");
  std::vector<double> values;
  if (at == std::string::npos) return values;
  int depth = 0;
  std::string number;
  for (std::size_t i = message.find('[', at); i < message.size(); ++i) {
    const char c = message[i];
    if (c == '[') ++depth;
    if ((c == ',' || c == ']') && !number.empty()) {
      values.push_back(std::stod(number));
      number.clear();
    } else if (c != '[' && c != ']' && c != ',') {
      number += c;
    }
    if (c == ']' && --depth == 0) break;
  }
  return values;
}

bool isState(const std::string& m) { return m.rfind("{\"type\":\"state\"", 0) == 0; }

std::size_t stateCount(const std::vector<std::string>& messages) {
  std::size_t n = 0;
  for (const std::string& m : messages) n += isState(m);
  return n;
}

// The path, ink or contacts a page has put together from the states it received.
std::vector<double> historyOf(const std::vector<std::string>& messages, const char* key) {
  std::vector<double> all;
  for (const std::string& m : messages) {
    if (!isState(m)) continue;
    if (std::string(key) == "path" && m.find("\"pathReset\":true") != std::string::npos)
      all.clear();
    const std::vector<double> more = numbersOf(m, key);
    all.insert(all.end(), more.begin(), more.end());
  }
  return all;
}

// True when `messages` hold a state of simulated time `s`.
bool hasStateAt(const std::vector<std::string>& messages, double s) {
  for (const std::string& m : messages)
    if (isState(m) && std::fabs(numberAfter(m, "t") - s) < 1e-6) return true;
  return false;
}

// Steps `robot` after short pauses in wall-clock time until each of `pages` holds the state of
// the time stepped to, and returns that time: a step after such a pause captures the state and
// hands the history over, unless the server held it just then.
double stepUntilShown(tamrix::Robot& robot, std::initializer_list<ViewClient*> pages) {
  const auto deadline = Clock::now() + kWait;
  double endS = 0;
  bool shown = false;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    robot.step(32);
    endS = robot.getTime();
    auto reached = [endS](const std::vector<std::string>& m) { return hasStateAt(m, endS); };
    shown = true;
    for (ViewClient* page : pages)
      shown = shown && page->waitFor(reached, std::chrono::seconds(1));
  } while (!shown && Clock::now() < deadline);
  return endS;
}

// Waits until `page` has been sent nothing new for half a second: with the robot not stepping,
// it has then been sent the latest state.
void settle(ViewClient& page) {
  const auto deadline = Clock::now() + kWait;
  std::size_t seen = page.messages().size();
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::size_t now = page.messages().size();
    if (now == seen) return;
    seen = now;
  }
}

class LiveViewTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    useWorld("people.yaml");
    set("TAMRIX_VIEW", "0");
  }

  static const tamrix::detail::WorldView& view() { return *Simulation::current()->view(); }
  static ViewAddress address() { return tamrix_test::viewAddress(view().url()); }

  // Steps until `done` holds, one step at a time, for at most kWait of wall-clock time.
  template <typename Done>
  static bool stepUntil(tamrix::Robot& robot, Done done) {
    const auto deadline = Clock::now() + kWait;
    while (Clock::now() < deadline) {
      robot.step(32);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  static void drive(tamrix::Robot& robot, double left, double right) {
    robot.getMotor("left")->setPosition(INFINITY);
    robot.getMotor("right")->setPosition(INFINITY);
    robot.getMotor("left")->setVelocity(left);
    robot.getMotor("right")->setVelocity(right);
  }

  static std::string status(RawConnection& connection) {
    const std::string head = connection.readHead();
    return head.substr(0, head.find("\r\n"));
  }
};

TEST_F(ViewSettingTest, ViewIsOffByDefault) {
  useWorld("people.yaml");
  tamrix::Robot robot;
  EXPECT_EQ(Simulation::current()->view(), nullptr);
}

TEST_F(LiveViewTest, PrintsTheAddressToOpen) {
  testing::internal::CaptureStderr();
  tamrix::Robot robot;
  const std::string err = testing::internal::GetCapturedStderr();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(err, m, std::regex(R"re(live view of robot "([^"]*)" at (http://\S+/))re")))
      << err;
  EXPECT_EQ(m[1], "bot");
  EXPECT_EQ(m[2], view().url());
  EXPECT_EQ(address().host, "127.0.0.1");
  EXPECT_NE(address().port, "0");
}

TEST_F(ViewSettingTest, PortInUseIsAClearError) {
  useWorld("people.yaml");
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor taken(
      ioc, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  set("TAMRIX_VIEW", std::to_string(taken.local_endpoint().port()));
  EXPECT_EXIT(tamrix::Robot robot, testing::ExitedWithCode(1), "TAMRIX_VIEW.*cannot listen");
}

TEST_F(LiveViewTest, ServesThePageAndNothingElse) {
  tamrix::Robot robot;
  {
    RawConnection c(address());
    c.write("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string response = c.readAll();
    EXPECT_EQ(response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << response.substr(0, 200);
    EXPECT_NE(response.find("Content-Type: text/html"), std::string::npos);
    EXPECT_NE(response.find("<canvas id=\"arena\""), std::string::npos);
    EXPECT_NE(response.find("id=\"simtime\""), std::string::npos);
    EXPECT_NE(response.find("window.tamrixView"), std::string::npos);
    // Everything the page needs is in it.
    EXPECT_EQ(response.find("http://"), std::string::npos);
    EXPECT_EQ(response.find("https://"), std::string::npos);
    EXPECT_EQ(response.find("src="), std::string::npos);
  }
  struct Case {
    std::string request;
    const char* status;
  };
  const Case cases[] = {
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhi", "HTTP/1.1 405 Method Not Allowed"},
      {"GET /etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found"},
      {"GET /ws HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found"},  // no upgrade
      {"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large"},
  };
  for (const Case& c : cases) {
    RawConnection connection(address());
    connection.write(c.request);
    EXPECT_EQ(status(connection), c.status) << c.request.substr(0, 40);
  }
}

TEST_F(LiveViewTest, OnlyThePagesOwnOriginMayOpenTheSocket) {
  tamrix::Robot robot;
  const ViewAddress at = address();
  struct Case {
    std::string origin;
    const char* status;
  };
  const Case cases[] = {
      {at.origin(), "HTTP/1.1 101 Switching Protocols"},
      {"http://localhost:" + at.port, "HTTP/1.1 101 Switching Protocols"},
      {"http://evil.example", "HTTP/1.1 403 Forbidden"},
      {"http://evil.example:" + at.port, "HTTP/1.1 403 Forbidden"},  // a rebound name
      {"http://127.0.0.1:1", "HTTP/1.1 403 Forbidden"},
      {"https://127.0.0.1:" + at.port, "HTTP/1.1 403 Forbidden"},
      {"null", "HTTP/1.1 403 Forbidden"},
      {"", "HTTP/1.1 403 Forbidden"},
  };
  for (const Case& c : cases) {
    RawConnection connection(at);
    connection.write(tamrix_test::upgradeRequest(at, c.origin));
    EXPECT_EQ(status(connection), c.status) << "origin '" << c.origin << "'";
  }
  EXPECT_THROW(ViewClient(at, "http://evil.example"), std::exception);
}

TEST_F(LiveViewTest, PagesOpenAtOnceAreBounded) {
  tamrix::Robot robot;
  const ViewAddress at = address();
  std::vector<std::unique_ptr<ViewClient>> pages;
  for (int i = 0; i < tamrix::detail::ViewServer::kMaxPages; ++i)
    pages.push_back(std::make_unique<ViewClient>(at, at.origin()));
  for (auto& page : pages)
    ASSERT_TRUE(page->waitFor([](const auto& m) { return !m.empty(); }));
  {
    RawConnection one(at);
    one.write(tamrix_test::upgradeRequest(at, at.origin()));
    EXPECT_EQ(status(one), "HTTP/1.1 503 Service Unavailable");
  }
  pages.pop_back();  // a page closed makes room
  const auto deadline = Clock::now() + kWait;
  std::string answer;
  while (Clock::now() < deadline) {
    RawConnection again(at);
    again.write(tamrix_test::upgradeRequest(at, at.origin()));
    answer = status(again);
    if (answer != "HTTP/1.1 503 Service Unavailable") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(answer, "HTTP/1.1 101 Switching Protocols");
}

// Clients that hold every connection or page slot without a complete request or a word of
// acknowledgement lock nobody out for long: half-open requests and idle kept-alive connections
// make room for a newcomer at once, and silent pages are dropped within the acknowledgement
// timeout.
TEST_F(LiveViewTest, ClientsHoldingEverySlotLockNobodyOut) {
  tamrix::Robot robot;
  const ViewAddress at = address();
  const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n";
  struct Case {
    const char* name;
    std::function<void(RawConnection&)> hold;
    int count;
    std::string request;
    const char* status;
    std::chrono::seconds within;
  };
  const Case cases[] = {
      {"half-open requests", [&](RawConnection& c) { c.write(get); }, 40, get + "\r\n",
       "HTTP/1.1 200 OK", std::chrono::seconds(3)},
      {"idle kept-alive connections",
       [&](RawConnection& c) {
         c.write(get + "\r\n");
         c.readHead();
       },
       40, get + "\r\n", "HTTP/1.1 200 OK", std::chrono::seconds(3)},
      {"silent pages", [&](RawConnection& c) { c.write(tamrix_test::upgradeRequest(at, at.origin())); },
       tamrix::detail::ViewServer::kMaxPages, tamrix_test::upgradeRequest(at, at.origin()),
       "HTTP/1.1 101 Switching Protocols", std::chrono::seconds(15)},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<RawConnection>> holders;
    for (int i = 0; i < c.count; ++i) {
      holders.push_back(std::make_unique<RawConnection>(at, 4096));
      c.hold(*holders.back());
    }
    const auto start = Clock::now();
    std::string answer;
    while (Clock::now() - start < c.within + std::chrono::seconds(5)) {
      robot.step(32);  // the page slots free up as the run goes on
      RawConnection newcomer(at);
      newcomer.write(c.request);
      answer = status(newcomer);
      if (answer == c.status) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(answer, c.status) << c.name;
    EXPECT_LT(Clock::now() - start, c.within) << c.name;
  }
}

// Every state a page receives is the engine's at that simulated time.
TEST_F(LiveViewTest, StatesMatchTheEngine) {
  tamrix::Robot robot;
  ViewClient page(address(), address().origin());
  ASSERT_TRUE(page.waitFor([](const auto& m) { return !m.empty(); }));
  const std::string world = page.messages().front();
  EXPECT_EQ(world.rfind("{\"type\":\"world\",\"robot\":\"bot\"", 0), 0u) << world;
  EXPECT_EQ(numberAfter(world, "sizeX"), 2.0);
  EXPECT_EQ(numberAfter(world, "sizeY"), 1.0);

  drive(robot, 4.0, 2.0);
  std::map<long, tamrix::Robot::Pose> poses;  // by simulated ms
  for (int i = 0; i < 40; ++i) {
    robot.step(32);
    poses[std::lround(robot.getTime() * 1000)] = robot.getPose();
    // Longer than a capture interval, so most steps are shown.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  ASSERT_TRUE(page.waitFor([](const auto& m) { return stateCount(m) >= 10; }));
  int matched = 0;
  for (const std::string& m : page.messages()) {
    if (!isState(m)) continue;
    const long ms = std::lround(numberAfter(m, "t") * 1000);
    if (ms == 0) continue;  // before the first step
    ASSERT_TRUE(poses.count(ms)) << "a state at " << ms << " ms, not a step's time";
    const tamrix::Robot::Pose& p = poses[ms];
    EXPECT_NEAR(numberAfter(m, "x"), p.x, 1e-4) << m;
    EXPECT_NEAR(numberAfter(m, "y"), p.y, 1e-4) << m;
    EXPECT_NEAR(numberAfter(m, "theta"), p.theta, 1e-4) << m;
    ++matched;
  }
  EXPECT_GE(matched, 10);
}

// LEDs are drawn on the robot, wherever it has got to, in their colours (off: -1).
TEST_F(LiveViewTest, LedsAreSentWhereTheRobotIsInTheirColours) {
  tamrix::Robot robot;
  ViewClient page(address(), address().origin());
  robot.getLED("palette led")->set(2);
  robot.getLED("rgb led")->set(0xfedcba);
  drive(robot, 4.0, 2.0);
  for (int i = 0; i < 20; ++i) robot.step(32);  // off the start pose and off whole metres
  robot.getMotor("left")->setVelocity(0);
  robot.getMotor("right")->setVelocity(0);
  const double endS = stepUntilShown(robot, {&page});
  const tamrix::Robot::Pose p = robot.getPose();
  ASSERT_GT(std::fabs(p.x - std::round(p.x)), 0.1);  // whole metres would show
  ASSERT_GT(std::fabs(p.y), 0.001);                  // and it has left its start line
  for (const std::string& m : page.messages()) {
    if (!isState(m) || std::fabs(numberAfter(m, "t") - endS) > 1e-6) continue;
    const std::vector<double> leds = numbersOf(m, "leds");
    ASSERT_EQ(leds.size(), 6u) << m;
    for (std::size_t i = 0; i < 6; i += 3) {
      EXPECT_NEAR(leds[i], p.x, 1e-3) << m;
      EXPECT_NEAR(leds[i + 1], p.y, 1e-3) << m;
    }
    EXPECT_EQ(leds[2], 0x00ff00);
    EXPECT_EQ(leds[5], 0xfedcba);
    return;
  }
  FAIL() << "no state at " << endS << " s";
}

TEST_F(LiveViewTest, KeysFromThePageReachTheKeyboardAsTheTerminalGivesThem) {
  tamrix::Robot robot;
  Keyboard* keyboard = robot.getKeyboard();
  keyboard->enable(32);
  ViewClient page(address(), address().origin());
  const std::vector<int> codes = {'A', 'A' | Keyboard::SHIFT,
                                  Keyboard::LEFT | Keyboard::SHIFT | Keyboard::CONTROL,
                                  (Keyboard::F1 + 11) | Keyboard::ALT, ' ' | Keyboard::CONTROL,
                                  Keyboard::ENTER, '+'};
  for (int code : codes) {
    page.send(R"({"type":"key","code":)" + std::to_string(code) + "}");
    page.send(R"({"type":"key","code":)" + std::to_string(code | (1 << 20)) + "}");  // refused
    page.send(R"({"type":"move","u":2,"v":0})");  // refused
  }
  std::vector<int> got;
  EXPECT_TRUE(stepUntil(robot, [&] {
    for (int key = keyboard->getKey(); key >= 0; key = keyboard->getKey()) got.push_back(key);
    return got.size() >= codes.size();
  }));
  EXPECT_TRUE(stepUntil(robot, [&] { return view().dropped() >= 2 * codes.size(); }));
  for (int i = 0; i < 5; ++i) robot.step(32);  // nothing more comes
  for (int key = keyboard->getKey(); key >= 0; key = keyboard->getKey()) got.push_back(key);
  EXPECT_EQ(got, codes);
  EXPECT_TRUE(std::isnan(robot.getMouse()->getState().u)) << "the refused move did nothing";
}

TEST_F(LiveViewTest, PointerAndButtonsFromThePageReachTheMouse) {
  tamrix::Robot robot;
  tamrix::Mouse* mouse = robot.getMouse();
  mouse->enable(32);
  mouse->enable3dPosition();
  ViewClient page(address(), address().origin());
  // Over the box at (0.5, 0.25), 0.3 m high.
  page.send(R"({"type":"move","u":0.75,"v":0.25})");
  page.send(R"({"type":"button","button":1,"down":true})");
  page.send(R"({"type":"button","button":3,"down":true})");
  ASSERT_TRUE(stepUntil(robot, [&] { return mouse->getState().right; }));
  tamrix::Mouse::State s = mouse->getState();
  EXPECT_TRUE(s.left);
  EXPECT_FALSE(s.middle);
  EXPECT_EQ(s.u, 0.75);
  EXPECT_EQ(s.v, 0.25);
  EXPECT_DOUBLE_EQ(s.x, 0.5);
  EXPECT_DOUBLE_EQ(s.y, 0.25);
  EXPECT_DOUBLE_EQ(s.z, 0.3);

  page.send(R"({"type":"button","button":1,"down":false})");
  page.send(R"({"type":"move","u":0.25,"v":0.5})");
  ASSERT_TRUE(stepUntil(robot, [&] { return !mouse->getState().left; }));
  s = mouse->getState();
  EXPECT_TRUE(s.right);
  EXPECT_DOUBLE_EQ(s.x, -0.5);
  EXPECT_DOUBLE_EQ(s.y, 0.0);
  EXPECT_EQ(s.z, 0.0);
}

// A page that connects late gets the whole path, ink and contacts; one connected all along,
// which missed most captures of a run much faster than real time, has put together the same.
TEST_F(LiveViewTest, HistoryIsWholeForLatePagesAndPagesThatMissedFrames) {
  tamrix::Robot robot;
  ViewClient early(address(), address().origin());
  ASSERT_TRUE(early.waitFor([](const auto& m) { return stateCount(m) >= 1; }));
  robot.getPen("pen")->write(true);
  drive(robot, 5.0, 5.0);  // straight on at 0.1 m/s, into the east wall after about 14.5 s
  for (int i = 0; i < 600; ++i) robot.step(32);  // 19.2 s simulated: about 192 path points
  robot.getPen("pen")->write(false);
  const double endS = stepUntilShown(robot, {&early});
  auto reached = [endS](const std::vector<std::string>& m) { return hasStateAt(m, endS); };
  ASSERT_TRUE(early.waitFor(reached));

  ViewClient late(address(), address().origin());
  ASSERT_TRUE(late.waitFor(reached));

  const std::vector<double> path = historyOf(late.messages(), "path");
  ASSERT_GE(path.size(), 2u * 90);
  EXPECT_NEAR(path[0], -0.5, 1e-4);
  EXPECT_NEAR(path[1], 0.0, 1e-4);
  EXPECT_EQ(historyOf(early.messages(), "path"), path);

  const std::vector<double> ink = historyOf(late.messages(), "ink");
  ASSERT_GE(ink.size(), 7u * 50);  // x0, y0, x1, y1, colour, density, width per segment
  EXPECT_EQ(ink.size() % 7, 0u);
  EXPECT_EQ(ink[4], 0x0000ff);
  EXPECT_EQ(ink[5], 0.5);
  EXPECT_EQ(ink[6], 0.02);
  for (std::size_t i = 7; i < ink.size(); i += 7) {  // one unbroken trace
    EXPECT_EQ(ink[i], ink[i - 5]);
    EXPECT_EQ(ink[i + 1], ink[i - 4]);
  }
  EXPECT_EQ(historyOf(early.messages(), "ink"), ink);

  const std::vector<double> contacts = historyOf(late.messages(), "contacts");  // x, y, t
  ASSERT_GE(contacts.size(), 3u);
  EXPECT_NEAR(contacts[0], 1.0, 0.01);
  EXPECT_NEAR(contacts[1], 0.0, 0.06);
  EXPECT_NEAR(contacts[2], 14.5, 0.5);
  EXPECT_EQ(historyOf(early.messages(), "contacts"), contacts);
  EXPECT_LT(stateCount(early.messages()), 300u) << "the run was expected to outpace the view";
}

// A reset puts the robot back at its start: the path shown starts afresh there, and no stroke of
// ink joins where the pen was to where it is.
TEST_F(LiveViewTest, ResetStartsThePathAfreshWithNoStrokeAcrossTheJump) {
  tamrix::Robot robot;
  ViewClient page(address(), address().origin());
  ASSERT_TRUE(page.waitFor([](const auto& m) { return stateCount(m) >= 1; }));
  robot.getPen("pen")->write(true);
  drive(robot, 5.0, 5.0);
  for (int i = 0; i < 200; ++i) robot.step(32);  // 0.64 m east of the start
  robot.resetWorld();
  robot.getPen("pen")->write(true);
  drive(robot, 5.0, 5.0);
  for (int i = 0; i < 50; ++i) robot.step(32);  // 0.16 m
  const double endS = stepUntilShown(robot, {&page});
  ASSERT_TRUE(page.waitFor([endS](const auto& m) { return hasStateAt(m, endS); }));

  const std::vector<double> path = historyOf(page.messages(), "path");
  const std::vector<double> ink = historyOf(page.messages(), "ink");
  ASSERT_GE(path.size(), 2u * 10);
  EXPECT_NEAR(path[0], -0.5, 1e-4);
  EXPECT_NEAR(path[1], 0.0, 1e-4);
  for (std::size_t i = 0; i < path.size(); i += 2) EXPECT_LT(path[i], -0.5 + 0.3) << i;
  ASSERT_GE(ink.size(), 7u * 10);
  for (std::size_t i = 0; i + 3 < ink.size(); i += 7)
    EXPECT_LT(std::hypot(ink[i + 2] - ink[i], ink[i + 3] - ink[i + 1]), 0.1) << "stroke " << i / 7;
}

// Clients that misbehave change nothing but the log: the run keeps its pace, the devices get
// nothing, a well-behaved page keeps getting states.
TEST_F(LiveViewTest, HostileClientsChangeNothingButTheLog) {
  tamrix::Robot robot;
  Keyboard* keyboard = robot.getKeyboard();
  keyboard->enable(32);
  tamrix::Mouse* mouse = robot.getMouse();
  mouse->enable(32);
  drive(robot, 4.0, 4.2);
  const ViewAddress at = address();
  ViewClient good(at, at.origin());

  auto pace = [&robot] {  // steps per second, the best of three windows: load only slows
    double best = 0;
    for (int window = 0; window < 3; ++window) {
      const auto start = Clock::now();
      for (int i = 0; i < 3000; ++i) robot.step(32);
      best = std::max(best, 3000 / std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
  };
  const double before = pace();

  testing::internal::CaptureStderr();
  // Not HTTP at all; a WebSocket followed by bytes that are no frame; a binary frame; a frame
  // over the size limit; a flood of malformed messages; a page that never reads; one that goes
  // away without a word.
  RawConnection garbage(at);
  const char tlsHello[] = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03garbage\r\n\r\n";
  garbage.write(std::string(tlsHello, sizeof tlsHello - 1));
  RawConnection badFrames(at);
  badFrames.write(tamrix_test::upgradeRequest(at, at.origin()));
  badFrames.readHead();
  badFrames.write(std::string(64, '\xff'));
  ViewClient binary(at, at.origin());
  binary.send(R"({"type":"key","code":65})", true);
  ViewClient huge(at, at.origin());
  huge.send(R"({"type":"key","code":65,"pad":")" + std::string(1 << 20, 'x') + "\"}");
  ViewClient flood(at, at.origin());
  for (int i = 0; i < 10000; ++i) flood.send(i % 2 ? "{\"type\":" : "\x01\x02 not json");
  RawConnection stuck(at, 4096);
  stuck.write(tamrix_test::upgradeRequest(at, at.origin()));
  {
    ViewClient gone(at, at.origin());
    ASSERT_TRUE(gone.waitFor([](const auto& m) { return stateCount(m) >= 1; }));
  }
  const double during = pace();

  const auto closeBy = Clock::now() + kWait;
  while (!huge.closed() && Clock::now() < closeBy)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(huge.closed()) << "a page sending a frame over the limit is disconnected";
  // Everything was seen and dropped while the run went on.
  const auto deadline = Clock::now() + kWait;
  while (view().dropped() < 10002 && Clock::now() < deadline) {
    robot.step(32);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(view().dropped(), 10002u);

  const std::size_t seen = stateCount(good.messages());
  EXPECT_TRUE(stepUntil(robot, [&] { return stateCount(good.messages()) >= seen + 5; }))
      << "the good page stopped getting states";
  const std::string log = testing::internal::GetCapturedStderr();

  EXPECT_EQ(keyboard->getKey(), -1);
  EXPECT_TRUE(std::isnan(mouse->getState().u));
  EXPECT_GT(during, before / 4) << "steps per second: " << before << " before, " << during
                                << " with hostile clients";
  std::size_t lines = 0;
  for (std::size_t at = log.find("live view:"); at != std::string::npos;
       at = log.find("live view:", at + 1))
    ++lines;
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, 12u) << "the log is flooded:\n" << log.substr(0, 2000);
}

// A page that stops acknowledging is sent no more than the frames in flight while the run goes
// on; once it acknowledges again it is sent the latest state and, whole, the history it missed.
TEST_F(LiveViewTest, PageThatStopsAcknowledgingIsSentNothingUntilItDoes) {
  constexpr std::size_t kWindow = tamrix::detail::ViewServer::kFramesUnacknowledged;
  tamrix::Robot robot;
  ViewClient page(address(), address().origin(), /*acknowledge=*/false);
  ViewClient watcher(address(), address().origin());
  robot.getPen("pen")->write(true);
  drive(robot, 5.0, 5.0);  // into the east wall after about 14.5 s
  ASSERT_TRUE(stepUntil(robot, [&] { return stateCount(page.messages()) >= kWindow; }));

  // 16 s simulated over a few seconds of wall-clock time: many frames, ink and a contact.
  const std::size_t watcherBefore = stateCount(watcher.messages());
  for (int i = 0; i < 500; ++i) {
    robot.step(32);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  settle(watcher);
  settle(page);
  ASSERT_GE(stateCount(watcher.messages()), watcherBefore + 10) << "the run offered few frames";
  EXPECT_EQ(stateCount(page.messages()), kWindow) << "frames written to a page that showed none";
  const std::string lastShown = page.messages().back();

  // Not stepping, so the watcher's last state is the latest there is.
  const double latestS = numberAfter(watcher.messages().back(), "t");
  page.acknowledge(true);
  ASSERT_TRUE(page.waitFor([](const auto& m) { return stateCount(m) > kWindow; }));
  EXPECT_EQ(numberAfter(page.messages()[kWindow + 1], "t"), latestS)
      << "after " << numberAfter(lastShown, "t") << " s, the page was sent a stale state";

  const double endS = stepUntilShown(robot, {&page, &watcher});
  ASSERT_TRUE(page.waitFor([endS](const auto& m) { return hasStateAt(m, endS); }));
  for (const char* key : {"path", "ink", "contacts"}) {
    const std::vector<double> whole = historyOf(watcher.messages(), key);
    EXPECT_FALSE(whole.empty()) << key;
    EXPECT_EQ(historyOf(page.messages(), key), whole) << key;
  }
}

// Acknowledgements beyond the frames outstanding are dropped and buy no frames; they are no input
// and take none of the input's rate, so keys sent alongside them all arrive.
TEST_F(LiveViewTest, AcknowledgementsOverWhatWasSentChangeNothing) {
  constexpr std::size_t kWindow = tamrix::detail::ViewServer::kFramesUnacknowledged;
  constexpr int kKeys = tamrix::detail::ViewServer::kInputBurst;
  constexpr std::uint64_t kFlood = 1000;
  tamrix::Robot robot;
  Keyboard* keyboard = robot.getKeyboard();
  keyboard->enable(32);
  drive(robot, 4.0, 4.2);
  ViewClient page(address(), address().origin());
  ASSERT_TRUE(stepUntil(robot, [&] { return stateCount(page.messages()) >= 3; }));
  settle(page);  // every state sent is acknowledged: none outstanding
  const std::size_t before = stateCount(page.messages());
  const std::uint64_t droppedBefore = view().dropped();

  page.acknowledge(false);
  for (std::uint64_t i = 0; i < kFlood; ++i) page.send(R"({"type":"ack"})");
  for (int i = 0; i < kKeys; ++i) page.send(R"({"type":"key","code":65})");
  // All seen before the run goes on, so that no new frame is outstanding while they come in.
  const auto deadline = Clock::now() + kWait;
  while (view().dropped() < droppedBefore + kFlood && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  int keys = 0;
  EXPECT_TRUE(stepUntil(robot, [&] {
    for (int key = keyboard->getKey(); key >= 0; key = keyboard->getKey()) keys += key == 'A';
    return keys >= kKeys;
  }));
  // The run goes on for a while: the flood bought no frames beyond those in flight.
  for (int i = 0; i < 200; ++i) {
    robot.step(32);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  settle(page);
  EXPECT_EQ(keys, kKeys);
  EXPECT_EQ(view().dropped(), droppedBefore + kFlood);
  EXPECT_EQ(stateCount(page.messages()), before + kWindow);
  EXPECT_FALSE(page.closed());
}

// Keys beyond the rate limit are dropped, not queued without bound.
TEST_F(LiveViewTest, InputBeyondTheRateLimitIsDropped) {
  tamrix::Robot robot;
  Keyboard* keyboard = robot.getKeyboard();
  keyboard->enable(32);
  ViewClient page(address(), address().origin());
  const auto start = Clock::now();
  for (int i = 0; i < 2000; ++i) page.send(R"({"type":"key","code":65})");
  int got = 0;
  stepUntil(robot, [&] {
    for (int key = keyboard->getKey(); key >= 0; key = keyboard->getKey()) ++got;
    return got + view().dropped() >= 2000;
  });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(got + view().dropped(), 2000u);
  EXPECT_GE(got, tamrix::detail::ViewServer::kInputBurst);
  EXPECT_LE(got, tamrix::detail::ViewServer::kInputBurst +
                     tamrix::detail::ViewServer::kInputPerSecond * seconds + 1);
}

// A page flooding the server is read no faster than its budget of dropped messages allows, so
// its flood costs the server bounded work; what it sent is still all seen in the end.
TEST_F(LiveViewTest, AFloodIsReadAtABoundedRate) {
  constexpr int kBudget = tamrix::detail::ViewServer::kMaxDroppedPerSecond;
  tamrix::Robot robot;
  ViewClient page(address(), address().origin());
  const std::uint64_t before = view().dropped();
  const auto start = Clock::now();
  for (int i = 0; i < 3 * kBudget; ++i) page.send("not json");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The count before the clock: a budget's second that opens between the two cannot be missed.
  const std::uint64_t early = view().dropped() - before;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_LE(early, static_cast<std::uint64_t>(kBudget * (1 + seconds)));
  const auto deadline = Clock::now() + kWait;
  while (view().dropped() < before + 3 * kBudget && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(view().dropped(), before + 3 * kBudget);
  EXPECT_GE(Clock::now() - start, std::chrono::seconds(2)) << "read faster than the budget";
  EXPECT_FALSE(page.closed());
}

}  // namespace

namespace {

// ---- the world process's view of every robot ----

// The pose of robot `name` in a state, NaN when the state has no such robot.
tamrix::detail::Pose2D poseIn(const std::string& state, const std::string& name) {
  std::smatch m;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (!std::regex_search(state, m,
                         std::regex("\\{\"name\":\"" + name +
                                    "\",\"x\":([-0-9.e]+),\"y\":([-0-9.e]+),\"theta\":([-0-9.e]+)")))
    return {nan, nan, nan};
  return {std::stod(m[1]), std::stod(m[2]), std::stod(m[3])};
}

// One page shows every robot of a shared world, each where the world has it, and what the page
// types goes to the robot it names: b's keys to b's keyboard, none to a's.
TEST(SharedWorldView, PagesShowEveryRobotAndInputGoesToTheRobotNamed) {
  using namespace tamrix::detail;
  const WorldDef def = loadWorldText(R"(basic_time_step: 32
arena: {size: [2, 2]}
robots:
  - name: a
    pose: {x: -0.5, y: 0.0, theta: 0.0}
    drive: &drive {type: differential, wheel_radius: 0.02, track: 0.05}
    devices: &devices
      - {name: left, kind: motor, wheel: left, max_velocity: 10}
      - {name: right, kind: motor, wheel: right, max_velocity: 10}
      - {name: keyboard, kind: keyboard}
  - name: b
    pose: {x: 0.5, y: 0.0, theta: 1.0}
    drive: *drive
    devices: *devices
  - name: c
    pose: {x: 0.0, y: 0.5, theta: 0.0}
    drive: *drive
    devices: *devices
)",
                                     "view.yaml");
  auto physics = std::make_shared<World>(def, World::kShared);
  std::vector<std::unique_ptr<Simulation>> sims;
  std::vector<LiveView*> robots;
  std::vector<Keyboard*> keyboards;
  for (const RobotDef& r : def.robots) {
    RunOptions options;
    options.robotName = r.name;
    sims.push_back(std::make_unique<Simulation>(def, options, Simulation::Role::Served, physics));
    robots.push_back(&sims.back()->recordView());
    keyboards.push_back(
        static_cast<Keyboard*>(sims.back()->findDevice("keyboard", tamrix::NODE_KEYBOARD)));
    keyboards.back()->enable(32);
  }
  // Both drive, b turning, so that every state differs from the start.
  for (std::size_t i = 0; i < 2; ++i) {
    for (const char* side : {"left", "right"}) {
      auto* motor = static_cast<tamrix::Motor*>(
          sims[i]->findDevice(side, tamrix::NODE_ROTATIONAL_MOTOR));
      motor->setPosition(INFINITY);
      motor->setVelocity(side[0] == 'l' ? 4.0 : 2.0 + 2.0 * static_cast<double>(i));
    }
  }
  // c stands apart from the view, where the world file puts it.
  robots.pop_back();
  WorldView view(def, robots, "127.0.0.1", 0);
  const ViewAddress at = tamrix_test::viewAddress(view.url());
  ViewClient page(at, at.origin());
  auto step = [&] {
    for (auto& sim : sims) sim->beforePhysics();
    physics->step(def.basicTimeStep / 1000.0);
    for (auto& sim : sims) sim->afterPhysics();
  };

  ASSERT_TRUE(page.waitFor([](const auto& m) { return !m.empty(); }));
  const std::string world = page.messages().front();
  EXPECT_NE(world.find(R"("robots":[{"name":"a","shape")"), std::string::npos) << world;
  EXPECT_NE(world.find(R"(},{"name":"b","shape")"), std::string::npos) << world;
  EXPECT_NE(world.find(R"("others":[{"name":"c","x":0,"y":0.5)"), std::string::npos) << world;

  // Steps with pauses until the page holds a state of the time reached, then checks both poses.
  const auto deadline = Clock::now() + kWait;
  bool shown = false;
  while (!shown && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    step();
    const double t = sims[0]->timeMs() / 1000.0;
    shown = page.waitFor([t](const auto& m) { return hasStateAt(m, t); }, std::chrono::seconds(1));
  }
  ASSERT_TRUE(shown);
  const double t = sims[0]->timeMs() / 1000.0;
  int checked = 0;
  for (const std::string& m : page.messages()) {
    if (!isState(m) || std::fabs(numberAfter(m, "t") - t) > 1e-6) continue;
    for (std::size_t i = 0; i < 2; ++i) {
      const Pose2D shownPose = poseIn(m, def.robots[i].name);
      const Pose2D pose = sims[i]->robotPose();
      EXPECT_NEAR(shownPose.x, pose.x, 1e-4) << m;
      EXPECT_NEAR(shownPose.y, pose.y, 1e-4) << m;
      EXPECT_NEAR(shownPose.theta, pose.theta, 1e-4) << m;
      EXPECT_GT(std::hypot(pose.x - def.robots[i].pose.x, pose.y - def.robots[i].pose.y), 1e-3);
      ++checked;
    }
    EXPECT_TRUE(std::isnan(poseIn(m, "c").x)) << "c is not the view's: " << m;
  }
  EXPECT_EQ(checked, 2);

  // Robot 1 is b; a message naming no robot is the first's; one naming a robot the view does
  // not show is refused.
  page.send(R"({"type":"key","code":66,"robot":1})");
  page.send(R"({"type":"key","code":65})");
  page.send(R"({"type":"key","code":67,"robot":2})");
  page.send(R"({"type":"key","code":68,"robot":1})");
  std::vector<int> gotA, gotB, gotC;
  const auto inputDeadline = Clock::now() + kWait;
  while ((gotA.size() < 1 || gotB.size() < 2 || view.dropped() < 1) &&
         Clock::now() < inputDeadline) {
    step();
    for (int k = keyboards[0]->getKey(); k >= 0; k = keyboards[0]->getKey()) gotA.push_back(k);
    for (int k = keyboards[1]->getKey(); k >= 0; k = keyboards[1]->getKey()) gotB.push_back(k);
    for (int k = keyboards[2]->getKey(); k >= 0; k = keyboards[2]->getKey()) gotC.push_back(k);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (int i = 0; i < 5; ++i) step();  // nothing more comes
  for (int k = keyboards[0]->getKey(); k >= 0; k = keyboards[0]->getKey()) gotA.push_back(k);
  for (int k = keyboards[1]->getKey(); k >= 0; k = keyboards[1]->getKey()) gotB.push_back(k);
  EXPECT_EQ(gotA, std::vector<int>{'A'});
  EXPECT_EQ(gotB, (std::vector<int>{'B', 'D'}));
  EXPECT_TRUE(gotC.empty());
  EXPECT_EQ(view.dropped(), 1u);
}

}  // namespace
