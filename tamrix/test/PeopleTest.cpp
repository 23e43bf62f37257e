// The keyboard, the mouse, LEDs and pens: the event script, the terminal's key bytes, and what
// the trajectory file records of LEDs and pens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <tamrix/Robot.hpp>

#include "input/InputScript.hpp"
#include "input/TerminalKeys.hpp"
#include "TestWorld.hpp"
#include "world/WorldError.hpp"
#include "world/WorldLoader.hpp"

namespace {

using tamrix::Keyboard;
using tamrix_test::EngineTest;

std::string writeFile(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + name;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before a
  // caller can hand the path to a robot.
  std::ofstream(path) << text;
  return path;
}

std::vector<std::string> lines(const std::string& path) {
  // A file that cannot be opened gives no lines and no failure here; the callers' comparisons with
  // the expected rows have to catch it.
  std::ifstream in(path);
  std::vector<std::string> result;
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

std::vector<std::string> rowsOf(const std::string& path, const std::string& kind) {
  std::vector<std::string> rows;
  // The comma belongs to the prefix, so a kind never matches rows of a longer kind that starts
  // with the same letters. Rows keep the order of the file.
  for (const std::string& line : lines(path))
    if (line.rfind(kind + ",", 0) == 0) rows.push_back(line);
  return rows;
}

class PeopleTest : public EngineTest {
 protected:
  void SetUp() override {
    // The base fixture sets up first, then the world is chosen. Tests that need an event script or
    // a trajectory file set it before they construct the robot.
    EngineTest::SetUp();
    useWorld("people.yaml");
  }
};

// Each key reaches the keyboard at the first step at or after its time (steps of 32 ms) and is
// readable from the sample of that step, in script order.
TEST_F(PeopleTest, EventScriptDeliversKeysInOrderAtTheirTimes) {
  set("TAMRIX_EVENTS", writeFile("keys.events",
                                 "# keys\n"
                                 "0.000 key a\n"  // before the keyboard samples: still counts
                                 "0.040 key Shift+LEFT\n"
                                 "0.040 key Ctrl+Alt+x\n"
                                 "0.040 key code=0\n"
                                 "0.100 key F12\n"
                                 "0.100 key +\n"));
  tamrix::Robot robot;
  Keyboard* keyboard = robot.getKeyboard();
  ASSERT_NE(keyboard, nullptr);
  EXPECT_EQ(keyboard->getNodeType(), tamrix::NODE_KEYBOARD);
  // -1 means that no key is waiting. It cannot be 0, because 0 is a valid key code, as the
  // script's code=0 shows.
  EXPECT_EQ(keyboard->getKey(), -1);
  keyboard->enable(32);
  std::vector<std::pair<int, int>> got;  // (time ms, key)
  for (int step = 1; step <= 5; ++step) {
    robot.step(32);
    // The loop drains the sample and must test for >= 0: stopping at 0 would end it at the code=0
    // event and leave later keys for the next step.
    for (int key = keyboard->getKey(); key >= 0; key = keyboard->getKey())
      got.emplace_back(step * 32, key);
  }
  // Times round up to the next multiple of 32 ms: 0.040 s becomes 64, and 0.100 s becomes 128
  // because the step at 96 is still too early. A key at 0 s arrives with the first step, at 32.
  const std::vector<std::pair<int, int>> expected = {
      {32, 'A'},
      {64, Keyboard::LEFT | Keyboard::SHIFT},
      {64, 'X' | Keyboard::CONTROL | Keyboard::ALT},
      {64, 0},
      {128, Keyboard::F1 + 11},
      {128, '+'},
  };
  EXPECT_EQ(got, expected);
}

TEST_F(PeopleTest, KeysWaitForTheReaderButNotForADisabledKeyboard) {
  set("TAMRIX_EVENTS", writeFile("wait.events", "0.01 key 1\n0.05 key 2\n0.2 key 3\n"));
  tamrix::Robot robot;
  Keyboard* keyboard = robot.getKeyboard();
  keyboard->enable(64);
  robot.step(96);  // samples at 32 and 96: both keys readable, none read yet
  EXPECT_EQ(keyboard->getKey(), '1');
  EXPECT_EQ(keyboard->getKey(), '2');
  EXPECT_EQ(keyboard->getKey(), -1);
  keyboard->enable(96);
  robot.step(128);  // key 3 arrives and is sampled at 224, and is not read
  // At 224 ms key 3 is readable but unread, and disabling discards it. The keyboard is enabled
  // again at 256 and samples at 288, where the queue must be empty.
  keyboard->disable();
  robot.step(32);
  keyboard->enable(32);
  robot.step(32);
  EXPECT_EQ(keyboard->getKey(), -1) << "keys of before the disable are gone";
}

TEST_F(PeopleTest, EventScriptMovesThePointerAndPressesButtons) {
  set("TAMRIX_EVENTS", writeFile("mouse.events",
                                 "0.03 mouse move 0.75 0.25\n"  // over the box: (0.5, 0.25)
                                 "0.03 mouse down left\n"
                                 "0.03 mouse down right\n"
                                 "0.06 mouse up left\n"
                                 "0.06 mouse move 0.25 0.5\n"));  // the floor at (-0.5, 0)
  tamrix::Robot robot;
  tamrix::Mouse* mouse = robot.getMouse();
  ASSERT_NE(mouse, nullptr);
  EXPECT_EQ(mouse->getNodeType(), tamrix::NODE_MOUSE);
  // Before the mouse is enabled its state can be read, but it holds no pressed button and NaN for
  // the coordinates, so a caller can tell "no sample" from a pointer at 0.
  tamrix::Mouse::State s = mouse->getState();
  EXPECT_FALSE(s.left || s.middle || s.right);
  EXPECT_TRUE(std::isnan(s.u) && std::isnan(s.v) && std::isnan(s.x));

  mouse->enable(32);
  robot.step(32);
  s = mouse->getState();
  EXPECT_TRUE(s.left);
  EXPECT_FALSE(s.middle);
  EXPECT_TRUE(s.right);
  // Exact comparison works because 0.75 and 0.25 have exact binary forms and the script's values
  // are passed on unscaled.
  EXPECT_EQ(s.u, 0.75);
  EXPECT_EQ(s.v, 0.25);
  EXPECT_TRUE(std::isnan(s.x) && std::isnan(s.y) && std::isnan(s.z)) << "3D position is off";

  mouse->enable3dPosition();
  EXPECT_TRUE(mouse->is3dPositionEnabled());
  // Buttons keep their state between events: only left is released at 0.06 s, so right must still
  // be down. The two pointer positions in the script fit x = 2u - 1 and y = 0.5 - v; here 2 * 0.25
  // - 1 = -0.5 and 0.5 - 0.5 = 0.
  robot.step(32);  // at 64: left released, pointer on the floor
  s = mouse->getState();
  EXPECT_FALSE(s.left);
  EXPECT_TRUE(s.right);
  EXPECT_DOUBLE_EQ(s.x, -0.5);
  EXPECT_DOUBLE_EQ(s.y, 0.0);
  EXPECT_EQ(s.z, 0.0);

  // Switched off, the next sample has no world point again.
  mouse->disable3dPosition();
  // No event is left in the script, so the pointer has not moved; x turns NaN only because the 3D
  // position is off.
  robot.step(32);
  EXPECT_TRUE(std::isnan(mouse->getState().x));
}

TEST_F(PeopleTest, ThreeDimensionalPointLiesOnTopOfWhatIsUnderThePointer) {
  set("TAMRIX_EVENTS", writeFile("box.events", "0 mouse move 0.75 0.25\n"));
  tamrix::Robot robot;
  tamrix::Mouse* mouse = robot.getMouse();
  mouse->enable(32);
  // Enabled before the first step, so the first sample already carries a world point. Its z is the
  // height of the surface hit, 0.3 on the box, where the floor gives 0.
  mouse->enable3dPosition();
  robot.step(32);
  const tamrix::Mouse::State s = mouse->getState();
  EXPECT_DOUBLE_EQ(s.x, 0.5);
  EXPECT_DOUBLE_EQ(s.y, 0.25);
  EXPECT_DOUBLE_EQ(s.z, 0.3);
  // Disabling clears the state at once, without another step.
  mouse->disable();
  EXPECT_TRUE(std::isnan(mouse->getState().u)) << "a disabled mouse has no state";
}

TEST(KeyCode, NamesModifiersAndRawCodes) {
  // Letters fold to upper case and names ignore case, while modifiers are or-ed onto the code. In
  // "Shift++" the first plus is the separator and the second is the key. Failure is -1, since 0 is
  // the valid result of code=0; "F01" is refused although its number would be in range.
  const std::vector<std::pair<std::string, int>> cases = {
      {"a", 'A'},
      {"A", 'A'},
      {"7", '7'},
      {"+", '+'},
      {"Shift++", '+' | Keyboard::SHIFT},
      {"shift+ctrl+alt+home", Keyboard::HOME | Keyboard::SHIFT | Keyboard::CONTROL | Keyboard::ALT},
      {"ENTER", Keyboard::ENTER},
      {"PageDown", Keyboard::PAGE_DOWN},
      {"F1", Keyboard::F1},
      {"code=0", 0},
      {"Ctrl+code=65", 'A' | Keyboard::CONTROL},
      {"F13", -1},
      {"F01", -1},
      {"code=", -1},
      {"code=-1", -1},
      {"Hyper+a", -1},
      {"ab", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(tamrix::detail::keyCode(c.first), c.second) << c.first;
}

TEST(EventScript, BadLinesNameTheLineAndTheReason) {
  // "nan" is a separate case because it can be parsed as a number and every ordered comparison
  // with it is false: a check that only looks for values below 0 or above 1 would let it through.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x key a", "time must be a number"},
      {"-1 key a", "time must be a number"},
      {"1 key a\n0.5 key b", "earlier than the line before"},
      {"1", "an event"},
      {"1 key", "expected '<seconds> key <key>'"},
      {"1 key Hyper+a", "unknown key 'Hyper+a'"},
      {"1 mouse move 0.5", "mouse move <u> <v>"},
      {"1 mouse move 1.5 0", "from 0 to 1"},
      {"1 mouse move nan 0", "from 0 to 1"},
      {"1 mouse down thumb", "left, middle or right"},
      {"1 jump", "unknown event 'jump'"},
  };
  for (const auto& c : cases) {
    try {
      tamrix::detail::parseInputScript("# first line\n" + c.first + "\n", "s.events");
      ADD_FAILURE() << "accepted: " << c.first;
    } catch (const tamrix::WorldError& e) {
      const std::string message = e.what();
      const int line = c.first.find('\n') == std::string::npos ? 2 : 3;
      EXPECT_EQ(message.rfind("s.events:" + std::to_string(line) + ": ", 0), 0u) << message;
      EXPECT_NE(message.find(c.second), std::string::npos) << message;
    }
  }
}

TEST_F(PeopleTest, AMissingEventScriptStopsTheRobotWithAMessage) {
  set("TAMRIX_EVENTS", "/nonexistent/keys.events");
  // The constructor itself ends the process, so the statement runs in a child process and the
  // other tests go on. Both the exit code 1 and the message on stderr are checked.
  EXPECT_EXIT(tamrix::Robot(), ::testing::ExitedWithCode(1),
              "TAMRIX_EVENTS: cannot open '/nonexistent/keys.events'");
}

TEST(TerminalKeys, BytesBecomeKeyCodes) {
  using K = Keyboard;
  // In the terminal's sequences the number after the semicolon is 1 plus a sum of shift 1, alt 2
  // and control 4: 2 is shift, 5 is control, 8 is all three. Bytes 1 to 26 stand for control with
  // a letter, except that carriage return and tab are keys of their own. An escape byte is the
  // Escape key only when neither a sequence nor a plain character follows; before a character it
  // means alt.
  const std::vector<std::pair<std::string, std::vector<int>>> cases = {
      {"a", {'A'}},
      {"A", {'A' | K::SHIFT}},
      {"1 ", {'1', ' '}},
      {"\x01\x1a", {'A' | K::CONTROL, 'Z' | K::CONTROL}},
      {"\r\t\x7f", {K::ENTER, K::TAB, K::BACKSPACE}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {K::UP, K::DOWN, K::RIGHT, K::LEFT}},
      {"\x1bOA\x1bOH\x1bOF", {K::UP, K::HOME, K::END}},
      {"\x1b[1;2D", {K::LEFT | K::SHIFT}},
      {"\x1b[1;5C", {K::RIGHT | K::CONTROL}},
      {"\x1b[1;8A", {K::UP | K::SHIFT | K::ALT | K::CONTROL}},
      {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {K::INSERT, K::DELETE, K::PAGE_UP, K::PAGE_DOWN}},
      {"\x1bOP\x1b[15~\x1b[24~", {K::F1, K::F1 + 4, K::F1 + 11}},
      {"\x1b[3;3~", {K::DELETE | K::ALT}},
      {"\x1bx", {'X' | K::ALT}},
      {"\x1b", {K::ESCAPE}},
      {"\x1b\x1b[A", {K::ESCAPE, K::UP}},
      {"x\x1b[1;", {'X'}},  // a sequence cut short yields nothing of its own
      {"\x1b[99~q", {'Q'}},  // an unknown sequence is skipped whole
  };
  for (const auto& c : cases) {
    std::string shown;
    // Control bytes are spelled as numbers so that a failure message does not send escape
    // sequences to the terminal. The unsigned type keeps bytes above 127 from comparing as less
    // than 32 where char is signed.
    for (unsigned char ch : c.first) shown += ch < 32 ? "^" + std::to_string(ch) + " " : std::string(1, ch);
    EXPECT_EQ(tamrix::detail::TerminalKeys::decode(c.first), c.second) << shown;
  }
}

TEST_F(PeopleTest, LedStateIsClampedToWhatItCanShowAndChangesAreRecorded) {
  const std::string trajectory = ::testing::TempDir() + "people_led.csv";
  set("TAMRIX_TRAJECTORY", trajectory);
  {
    tamrix::Robot robot;
    tamrix::LED* palette = robot.getLED("palette led");
    tamrix::LED* rgb = robot.getLED("rgb led");
    ASSERT_NE(palette, nullptr);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(palette->getNodeType(), tamrix::NODE_LED);
    struct Case {
      tamrix::LED* led;
      int set, get;
    };
    // The palette LED has states 0 to 2, and values outside are clamped to the nearest end. For
    // the RGB LED 0x1000000 tells clamping from masking: keeping the low 24 bits would give 0, not
    // 0xffffff.
    const Case cases[] = {{palette, 2, 2},   {palette, 3, 2},         {palette, -4, 0},
                          {palette, 1, 1},   {rgb, 0x123456, 0x123456}, {rgb, 0x1000000, 0xffffff},
                          {rgb, -1, 0}};
    for (const Case& c : cases) {
      c.led->set(c.set);
      EXPECT_EQ(c.led->get(), c.get) << c.led->getName() << " set " << c.set;
    }
    robot.step(32);
    // The palette LED was left at 1, so this is a change, and it must be recorded at 0.032
    // although no step follows it.
    palette->set(0);
  }
  // One row per change (setting the same state again is none); the colour each state shows.
  const std::vector<std::string> expected = {
      "led,0.000,0,2,00ff00", "led,0.000,0,0,",       "led,0.000,0,1,ff0000",
      "led,0.000,1,1193046,123456", "led,0.000,1,16777215,ffffff", "led,0.000,1,0,",
      "led,0.032,0,0,"};
  // Seven calls in the table give six rows, because setting 3 after 2 clamps to the same state;
  // the call after the step adds the seventh. States are written in decimal, so 0x123456 appears
  // as 1193046.
  EXPECT_EQ(rowsOf(trajectory, "led"), expected);
}

TEST_F(PeopleTest, PenInkIsClampedAndItsTraceRecorded) {
  const std::string trajectory = ::testing::TempDir() + "people_pen.csv";
  set("TAMRIX_TRAJECTORY", trajectory);
  {
    tamrix::Robot robot;
    tamrix::Pen* pen = robot.getPen("pen");
    ASSERT_NE(pen, nullptr);
    EXPECT_EQ(pen->getNodeType(), tamrix::NODE_PEN);
    EXPECT_FALSE(pen->isWriting());
    struct Case {
      int color;
      double density;
      int expectedColor;
      double expectedDensity;
    };
    // Colour and density are clamped separately, and a NaN density becomes 0. The order matters:
    // the last case leaves blue at 0.5, the ink with which the stroke below starts.
    const Case cases[] = {{0x00ff00, 0.25, 0x00ff00, 0.25}, {-5, 7.0, 0, 1.0},
                          {0x7fffffff, -1.0, 0xffffff, 0.0}, {0x0000ff, NAN, 0x0000ff, 0.0},
                          {0x0000ff, 0.5, 0x0000ff, 0.5}};
    for (const Case& c : cases) {
      pen->setInkColor(c.color, c.density);
      EXPECT_EQ(pen->getInkColor(), c.expectedColor) << c.color;
      EXPECT_EQ(pen->getInkDensity(), c.expectedDensity) << c.density;
    }
    // Forward at 0.2 m/s for 0.32 s writing, then lifted.
    for (const char* wheel : {"left", "right"}) {
      // An infinite target position lets the wheel turn without end at the velocity set next. 10
      // rad/s for 0.2 m/s means a wheel radius of 0.02 m.
      robot.getMotor(wheel)->setPosition(INFINITY);
      robot.getMotor(wheel)->setVelocity(10);
    }
    pen->write(true);
    robot.step(160);
    // The colour changes in mid-stroke, after 0.16 s * 0.2 m/s = 0.032 m. The pen is then at -0.6
    // + 0.032 = -0.568, where a row with the new ink is expected.
    pen->setInkColor(0xff0000, 1.0);
    robot.step(160);
    pen->write(false);
    // The robot drives on with the pen up. The last ink row must still be the one at 0.320, so
    // this movement adds none.
    robot.step(64);
  }
  const std::vector<std::string> ink = rowsOf(trajectory, "ink");
  // This has to be an assertion that ends the test: front() and back() below are undefined on an
  // empty vector.
  ASSERT_GE(ink.size(), 5u);
  // Down at the mount point 0.1 m behind the robot's centre (-0.5, 0).
  EXPECT_EQ(ink.front(), "ink,0.000,-0.600000,0.000000,0:0000ff:0.500:0.0200");
  EXPECT_NE(std::find(ink.begin(), ink.end(), "ink,0.160,-0.568000,0.000000,0:ff0000:1.000:0.0200"),
            ink.end());
  EXPECT_EQ(ink.back().rfind("ink,0.320,", 0), 0u) << ink.back();
  EXPECT_EQ(ink.back().substr(ink.back().size() - 3), ",0:") << "lifted at the end";
}

TEST(PeopleWorld, BadKeysOfLedsAndPensAreErrors) {
  // This world is valid by itself and ends inside the device list, so each case adds one more
  // device and the only error comes from that line.
  const std::string robot =
      "arena: {size: [1, 1]}\nrobots:\n  - name: r\n"
      "    drive: {type: differential, wheel_radius: 0.02, track: 0.05}\n    devices:\n"
      "      - {name: l, kind: motor, wheel: left}\n      - {name: r, kind: motor, wheel: right}\n";
  // The world file is stricter than the calls at run time: setInkColor clamps a density of 7 to 1,
  // while here it is an error. 0x1000000 is the first value above the largest colour, 0xffffff.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{name: d, kind: led, colors: [0x1000000]}", "colour 0xRRGGBB"},
      {"{name: d, kind: led, colors: [red]}", "colour 0xRRGGBB"},
      {"{name: d, kind: pen, ink_color: -1}", "'ink_color' must be a colour"},
      {"{name: d, kind: pen, ink_density: 7}", "between 0 and 1"},
      {"{name: d, kind: pen, width: 0}", "between 0.001 and 1 m"},
      {"{name: d, kind: keyboard, period: 3}", "unknown key 'period'"},
  };
  for (const auto& c : cases) {
    try {
      tamrix::detail::loadWorldText(robot + "      - " + c.first + "\n", "w.yaml");
      // Reached only when loading did not throw, so a bad key that is silently accepted also fails
      // the test.
      ADD_FAILURE() << "accepted: " << c.first;
    } catch (const tamrix::WorldError& e) {
      EXPECT_NE(std::string(e.what()).find(c.second), std::string::npos) << e.what();
    }
  }
}

}  // namespace
