#include "Ros.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <thread>
#include <utility>

#include <ros/callback_queue.h>
#include <ros/master.h>
#include <ros/network.h>
#include <tamrix/DistanceSensor.hpp>
#include <arpa/inet.h>
#include <malloc.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include "RosBatterySensor.hpp"
#include "RosBrake.hpp"
#include "RosConnector.hpp"
#include "MasterWatch.hpp"
#include "RosClock.hpp"
#include "RosDevice.hpp"
#include "RosAccelerometer.hpp"
#include "RosCompass.hpp"
#include "RosDistanceSensor.hpp"
#include "RosLightSensor.hpp"
#include "RosRadar.hpp"
#include "RosRangeFinder.hpp"
#include "RosRunControl.hpp"
#include "RosGPS.hpp"
#include "RosGyro.hpp"
#include "RosInertialUnit.hpp"
#include "RosMotorSensor.hpp"
#include "RosPositionSensor.hpp"
#include "RosJoyMouse.hpp"
#include "RosKeyboard.hpp"
#include "RosLED.hpp"
#include "RosPen.hpp"
#include "RosDrive.hpp"
#include "RosFrames.hpp"
#include "RosMap.hpp"
#include "RosRobotModel.hpp"
#include "RosLidar.hpp"
#include "RosLoggers.hpp"
#include "RosMotor.hpp"
#include "RosSensor.hpp"
#include "RosTouchSensor.hpp"

namespace {

const char* const kDefaultMasterUri = "http://localhost:11311";

// roscpp handles SIGINT only once the node has started; until then, and for SIGTERM
// throughout, a signal must still end the bridge, also while it waits for its master.
volatile std::sig_atomic_t gStopRequested = 0;
// roscpp must not be asked to shut down before it has started: its start-up would then race
// with its own shutdown (a SIGTRAP from one of its assertions).
volatile std::sig_atomic_t gRosStarted = 0;
void requestRosShutdown(int) {
  gStopRequested = 1;
  if (gRosStarted) ros::requestShutdown();
}

bool stopRequested() { return gStopRequested != 0; }

// The signals that end a process by default when someone means to stop it (SIGTERM; SIGHUP
// from a closed terminal; SIGQUIT from Ctrl-\; SIGUSR1, which has no other use here) end the
// bridge the same clean way as SIGINT, so that its names leave the master.
const int kEndingSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1};
void handleEndingSignals() {
  for (int sig : kEndingSignals) std::signal(sig, requestRosShutdown);
}

// roscpp turns a shutdown request into ros::ok() == false a moment later, on its own thread.
bool stopping() { return stopRequested() || !ros::ok() || ros::isShuttingDown(); }

// Start-up of a large robot takes a while (roscpp checks every new service against all the
// node has, so registering n services costs n^2): say how far it is, at most every 2 s.
class Progress {
 public:
  explicit Progress(const char* program) : program_(program) {}
  void at(const char* stage, std::size_t done, std::size_t total) {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return;
    next_ = now + kInterval;
    std::printf("%s: %s: %zu of %zu\n", program_, stage, done, total);
    std::fflush(stdout);
  }

 private:
  static constexpr std::chrono::seconds kInterval{2};
  const char* program_;
  std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::now() + kInterval;
};

bool validNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '/';
}

bool startsWithLetter(const std::string& s) {
  return !s.empty() && std::isalpha(static_cast<unsigned char>(s[0]));
}

bool validNodeName(const std::string& name) {
  if (!startsWithLetter(name)) return false;
  for (char c : name) {
    if (c == '/' || !validNameChar(c)) return false;
  }
  return true;
}

// What roscpp needs to parse a master URI; it aborts the process on anything else.
bool validMasterUri(const std::string& uri) {
  std::string rest;
  if (uri.rfind("http://", 0) == 0) {
    rest = uri.substr(7);
  } else if (uri.rfind("rosrpc://", 0) == 0) {
    rest = uri.substr(9);
  } else {
    return false;
  }
  const std::size_t colon = rest.find(':');
  if (colon == 0 || colon == std::string::npos) return false;
  const std::string port = rest.substr(colon + 1, rest.find('/', colon) - colon - 1);
  if (port.empty() || port.size() > 5) return false;
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  const long value = std::strtol(port.c_str(), nullptr, 10);
  return value > 0 && value < 65536;
}

// One line per device kind that the bridge wraps; null for a kind it does not.
std::unique_ptr<RosDevice> makeWrapper(tamrix::Device* device, Ros* ros) {
  if (auto* sensor = dynamic_cast<tamrix::DistanceSensor*>(device))
    return std::make_unique<RosDistanceSensor>(sensor, ros);
  if (auto* radar = dynamic_cast<tamrix::Radar*>(device))
    return std::make_unique<RosRadar>(radar, ros);
  if (auto* camera = dynamic_cast<tamrix::RangeFinder*>(device))
    return std::make_unique<RosRangeFinder>(camera, ros);
  if (auto* light = dynamic_cast<tamrix::LightSensor*>(device))
    return std::make_unique<RosLightSensor>(light, ros);
  if (auto* gps = dynamic_cast<tamrix::GPS*>(device)) return std::make_unique<RosGPS>(gps, ros);
  if (auto* compass = dynamic_cast<tamrix::Compass*>(device))
    return std::make_unique<RosCompass>(compass, ros);
  if (auto* unit = dynamic_cast<tamrix::InertialUnit*>(device))
    return std::make_unique<RosInertialUnit>(unit, ros);
  if (auto* gyro = dynamic_cast<tamrix::Gyro*>(device)) return std::make_unique<RosGyro>(gyro, ros);
  if (auto* accelerometer = dynamic_cast<tamrix::Accelerometer*>(device))
    return std::make_unique<RosAccelerometer>(accelerometer, ros);
  if (auto* sensor = dynamic_cast<tamrix::TouchSensor*>(device))
    return std::make_unique<RosTouchSensor>(sensor, ros);
  if (auto* sensor = dynamic_cast<tamrix::PositionSensor*>(device))
    return std::make_unique<RosPositionSensor>(sensor, ros);
  if (auto* brake = dynamic_cast<tamrix::Brake*>(device))
    return std::make_unique<RosBrake>(brake, ros);
  if (auto* connector = dynamic_cast<tamrix::Connector*>(device))
    return std::make_unique<RosConnector>(connector, ros);
  if (auto* keyboard = dynamic_cast<tamrix::Keyboard*>(device))
    return std::make_unique<RosKeyboard>(keyboard, ros);
  if (auto* mouse = dynamic_cast<tamrix::Mouse*>(device))
    return std::make_unique<RosJoyMouse>(mouse, ros);
  if (auto* led = dynamic_cast<tamrix::LED*>(device))
    return std::make_unique<RosLED>(led, ros);
  if (auto* pen = dynamic_cast<tamrix::Pen*>(device))
    return std::make_unique<RosPen>(pen, ros);
  if (auto* motor = dynamic_cast<tamrix::Motor*>(device))
    return std::make_unique<RosMotor>(motor, ros);
  if (auto* lidar = dynamic_cast<tamrix::Lidar*>(device))
    return std::make_unique<RosLidar>(lidar, ros);
  return nullptr;
}

// Wrappers of a device besides (or instead of) its one from makeWrapper: views of its readings.
void addViewWrappers(tamrix::Device* device, Ros* ros,
                     std::vector<std::unique_ptr<RosDevice>>& wrappers) {
  if (auto* motor = dynamic_cast<tamrix::Motor*>(device)) {
    const std::string name = Ros::fixedNameString(motor->getName());
    wrappers.push_back(std::make_unique<RosMotorSensor>(motor, name + "/force_feedback_sensor", ros));
    wrappers.push_back(std::make_unique<RosMotorSensor>(motor, name + "/torque_feedback_sensor", ros));
  }
}

// The value of a command-line _key:=value as a parameter: roscpp's own reading (an integer, a
// number, true/false, else text), except that world, robot, view and image_dir stay text.
XmlRpc::XmlRpcValue parameterValue(const std::string& key, const std::string& text) {
  if (key != "world" && key != "robot" && key != "view" && key != "image_dir" && !text.empty()) {
    char* end = nullptr;
    const long integer = std::strtol(text.c_str(), &end, 10);
    if (*end == '\0' && integer >= INT32_MIN && integer <= INT32_MAX)
      return XmlRpc::XmlRpcValue(static_cast<int>(integer));
    const double number = std::strtod(text.c_str(), &end);
    if (*end == '\0') return XmlRpc::XmlRpcValue(number);
    if (text == "true" || text == "True" || text == "TRUE") return XmlRpc::XmlRpcValue(true);
    if (text == "false" || text == "False" || text == "FALSE") return XmlRpc::XmlRpcValue(false);
  }
  return XmlRpc::XmlRpcValue(text);
}

// A parameter given as YAML text (a map on the command line, _enable:="{lidar: 64}", arrives as
// text), read as rosparam reads YAML; scalars as parameterValue reads them. Throws
// YAML::Exception on text that is not YAML.
XmlRpc::XmlRpcValue yamlParameter(const YAML::Node& node) {
  XmlRpc::XmlRpcValue value;
  if (node.IsMap()) {
    value.begin();  // an empty map stays a map
    for (const auto& entry : node)
      value[entry.first.as<std::string>()] = yamlParameter(entry.second);
  } else if (node.IsSequence()) {
    value.setSize(static_cast<int>(node.size()));
    for (std::size_t i = 0; i < node.size(); ++i)
      value[static_cast<int>(i)] = yamlParameter(node[i]);
  } else {
    value = parameterValue("", node.IsScalar() ? node.Scalar() : "");
  }
  return value;
}

// Whether something listens at host:port: a node's XML-RPC server does for as long as the
// node lives, even while it is stopped.
bool accepts(const std::string& host, uint32_t port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool connected = false;
  for (addrinfo* a = found; a && !connected; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) continue;
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    connected = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
    ::close(fd);
  }
  freeaddrinfo(found);
  return connected;
}

std::string formatNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// "file:line:column" of a top-level key's value in a world file the library has loaded (so a
// regular file of bounded size, each key once), for errors the library has no reason to see.
std::string topLevelKeyPlace(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.compare(0, key.size(), key) != 0) continue;
    std::size_t at = line.find_first_not_of(" \t", key.size());
    if (at == std::string::npos || line[at] != ':') continue;
    at = line.find_first_not_of(" \t", at + 1);
    return file + ":" + std::to_string(number) + ":" +
           std::to_string(at == std::string::npos ? key.size() + 2 : at + 1);
  }
  return file;
}

bool isNumber(XmlRpc::XmlRpcValue& v, double& out) {
  if (v.getType() == XmlRpc::XmlRpcValue::TypeInt) {
    out = static_cast<int>(v);
    return true;
  }
  if (v.getType() == XmlRpc::XmlRpcValue::TypeDouble) {
    out = static_cast<double>(v);
    return std::isfinite(out);
  }
  return false;
}

void warnIfStaleParameterWins(const Ros::Options& options, const std::string& key,
                              const std::string& where, const XmlRpc::XmlRpcValue& value,
                              const char* program) {
  // Parameters outlive the node: one set by an earlier run's _key:=value silently beating the
  // variable a user has just set is a surprise worth a line. One given on this command line, or
  // one that agrees with the variable, is what was asked for.
  static const std::map<std::string, const char*> variables = {
      {"world", "TAMRIX_WORLD"}, {"robot", "TAMRIX_ROBOT"}, {"duration", "TAMRIX_DURATION"}};
  const auto variable = variables.find(key);
  if (variable == variables.end()) return;
  for (const auto& arg : options.privateArgs)
    if (arg.first == key) return;
  const char* env = std::getenv(variable->second);
  if (!env || !*env) return;
  XmlRpc::XmlRpcValue copy = value;  // the accessors of XmlRpcValue are not const
  std::string text;
  if (copy.getType() == XmlRpc::XmlRpcValue::TypeString) {
    text = static_cast<std::string>(copy);
    if (text == env) return;
  } else {
    double number = 0.0;
    char* end = nullptr;
    const double fromEnv = std::strtod(env, &end);
    if (!isNumber(copy, number)) return;  // refused above
    if (end != env && *end == '\0' && number == fromEnv) return;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", number);
    text = buffer;
  }
  std::fprintf(stderr,
               "%s: warning: parameter %s ('%s') wins over %s ('%s'); it is not on this command "
               "line, so an earlier run or launch may have left it on the master "
               "(rosparam delete %s forgets it)\n",
               program, where.c_str(), text.c_str(), variable->second, env, where.c_str());
}

}  // namespace

Ros::Ros() = default;

Ros::Ros(std::string prefix, ros::NodeHandle* nodeHandle, int stepSize)
    : prefix_(std::move(prefix)), nodeHandle_(nodeHandle), stepSize_(stepSize), ownsNode_(false) {}

Ros::~Ros() { release(); }

std::string Ros::fixedNameString(const std::string& name) {
  std::string fixed = name;
  for (char& c : fixed) {
    if (!validNameChar(c)) c = '_';
  }
  return fixed;
}

std::string Ros::defaultName(const std::string& robotName) {
  std::string name = fixedNameString(robotName);
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  if (name.empty()) return "robot";
  return startsWithLetter(name) ? name : "robot_" + name;
}

Ros::Options Ros::parseArguments(int argc, const char* const* argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string name;
    bool hasName = false;
    const std::size_t assign = arg.find(":=");
    if (assign != std::string::npos) {
      const std::string key = arg.substr(0, assign);
      const auto& own = privateParameterNames();
      if (key.size() > 1 && key[0] == '_' &&
          std::find(own.begin(), own.end(), key.substr(1)) != own.end()) {
        options.privateArgs.emplace_back(key.substr(1), arg.substr(assign + 2));
      } else {
        options.rosArgs.push_back(arg);
      }
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (arg == "--fast") {
      options.fast = true;
    } else if (arg == "--paused") {
      options.paused = true;
    } else if (arg == "--speed" || arg.rfind("--speed=", 0) == 0) {
      if (arg == "--speed" && i + 1 >= argc) {
        options.error = "option --speed needs a value";
        return options;
      }
      const std::string text = arg == "--speed" ? argv[++i] : arg.substr(8);
      char* end = nullptr;
      const double speed = std::strtod(text.c_str(), &end);
      if (text.empty() || *end != '\0' || !(speed > 0.0) || !std::isfinite(speed)) {
        options.error = "invalid --speed '" + text + "': expected a factor of real time > 0";
        return options;
      }
      options.speed = speed;
    } else if (arg == "--name") {
      if (i + 1 >= argc) {
        options.error = "option --name needs a value";
        return options;
      }
      name = argv[++i];
      hasName = true;
    } else if (arg.rfind("--name=", 0) == 0) {
      name = arg.substr(7);
      hasName = true;
    } else if (arg == "--view" || arg.rfind("--view=", 0) == 0) {
      if (arg == "--view" && i + 1 >= argc) {
        options.error = "option --view needs a value";
        return options;
      }
      const std::string view = arg == "--view" ? argv[++i] : arg.substr(7);
      const std::string problem = viewAddressProblem(view);
      if (!problem.empty()) {
        options.error = "invalid --view '" + view + "': " + problem;
        return options;
      }
      options.view = view;
    } else if (!arg.empty() && arg[0] == '-') {
      options.error = "unknown option '" + arg + "'";
      return options;
    } else {
      options.error = "unexpected argument '" + arg +
                      "' (ROS arguments have the form name:=value)";
      return options;
    }
    if (hasName) {
      if (!validNodeName(name)) {
        options.error = "invalid --name '" + name +
                        "': a node name starts with a letter and holds only letters, digits "
                        "and '_'";
        return options;
      }
      options.name = name;
    }
  }
  return options;
}

const std::vector<std::string>& Ros::privateParameterNames() {
  static const std::vector<std::string> names = {
      "world", "robot", "fast", "duration", "cmd_vel_timeout", "paused", "view", "image_dir",
      "speed", "localization", "enable", "map_resolution"};
  return names;
}

std::string Ros::viewAddressProblem(const std::string& address) {
  const std::size_t colon = address.rfind(':');
  const std::string host = colon == std::string::npos ? "" : address.substr(0, colon);
  const std::string port = colon == std::string::npos ? address : address.substr(colon + 1);
  // The library listens on the address as written and resolves no names: refuse here what it
  // would refuse once ROS is up.
  if (colon != std::string::npos) {
    unsigned char address[16];
    const bool v6 = host.size() > 2 && host.front() == '[' && host.back() == ']' &&
                    inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), address) == 1;
    if (!v6 && host != "localhost" && inet_pton(AF_INET, host.c_str(), address) != 1)
      return "expected [HOST:]PORT with a host that is an IP address ([...] for IPv6) or "
             "localhost";
  }
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(port) > 65535)
    return "expected [HOST:]PORT with PORT 0 to 65535 (0: a free port)";
  return "";
}

std::string Ros::usage(const std::string& program) {
  return "Usage: " + program +
         " [--name NAME] [--fast | --speed F] [--paused] [--view [HOST:]PORT]\n"
         "       [ROS arguments...]\n"
         "\n"
         "Puts the devices of one simulated robot on a ROS 1 graph. Each distance sensor gets\n"
         "the services enable, get_sampling_period, get_min_value, get_max_value, get_aperture,\n"
         "get_type, get_model, get_name and get_node_type, and once enabled publishes its\n"
         "readings as sensor_msgs/Range on <prefix>/<device>/value. Each motor gets set_velocity,\n"
         "set_position and get_max_velocity; each lidar publishes sensor_msgs/LaserScan on\n"
         "<prefix>/<device>/laser_scan once enabled. The robot takes geometry_msgs/Twist on\n"
         "<prefix>/cmd_vel and publishes <prefix>/odom, <prefix>/ground_truth and tf; with\n"
         "/use_sim_time true it publishes /clock (also while paused) and stamps with simulated\n"
         "time. <prefix>/robot_description holds a URDF of the robot, <prefix>/joint_states\n"
         "its wheels, <prefix>/map (latched) an occupancy grid of the world.\n"
         "Radars, range finders and light sensors are wrapped the same way, each with services\n"
         "and topics of its own (README.md, \"Devices on ROS\").\n"
         "A GPS publishes sensor_msgs/NavSatFix on .../values with its speed on .../speed; a\n"
         "compass sensor_msgs/MagneticField on .../values; an inertial unit, a gyro and an\n"
         "accelerometer sensor_msgs/Imu on .../roll_pitch_yaw, .../values and .../values.\n"
         "Touch sensors, position sensors, brakes, connectors, each motor's force and torque\n"
         "feedback and the robot's battery are on ROS too (README.md lists every service and\n"
         "topic).\n"
         "The keyboard publishes key codes (tamrix_ros/Int32Stamped) on <prefix>/keyboard/key\n"
         "and the mouse its state (sensor_msgs/Joy) on <prefix>/mouse/joy once enabled through\n"
         "<prefix>/keyboard/enable and <prefix>/mouse/enable; the mouse also answers\n"
         "<prefix>/mouse_get_state and switches its 3D position. LEDs answer set_led and\n"
         "get_led, pens write and set_ink_color.\n"
         "\n"
         "Options:\n"
         "  --name NAME  node name and prefix of every service and topic (default: the robot's\n"
         "               name, each character a ROS name cannot hold turned into '_')\n"
         "  --fast       step the simulation as fast as it goes (default: keep pace with the\n"
         "               wall clock)\n"
         "  --speed F    at most F times real time (F > 0): paced like the default, but a step\n"
         "               that comes late is not made up by a burst of steps, so subscribers\n"
         "               keep up; wins over ~speed; --fast wins over both\n"
         "  --paused     start paused: no step until ~resume or ~step (see below)\n"
         "  --view [HOST:]PORT\n"
         "               serve a live view of the robot to a web browser on PORT (0: a free\n"
         "               port) and print the address to open; HOST defaults to 127.0.0.1,\n"
         "               the loopback address. Keys and clicks in the page reach the robot's\n"
         "               keyboard and mouse. Wins over ~view and TAMRIX_VIEW\n"
         "  -h, --help   show this text and exit\n"
         "\n"
         "Control of the run, services in the node's private namespace (/NODE/...):\n"
         "  ~pause        std_srvs/Trigger: take no step; simulated time stands still (/clock\n"
         "                repeats it), nothing else is published, services still answer.\n"
         "                ~duration counts\n"
         "                simulated time, so a paused bridge never reaches it; with\n"
         "                /use_sim_time neither does cmd_vel's timeout (its clock stands\n"
         "                still); on the wall clock a command older than the timeout at the\n"
         "                next step stops the wheels then\n"
         "  ~resume       std_srvs/Trigger: step again, paced from now\n"
         "  ~step         tamrix_ros/set_int: while paused, take `value` basic steps (1 to " +
         std::to_string(RosRunControl::kMaxSteps) + ")\n"
         "                publishing as a running bridge does (paced unless --fast), then stay\n"
         "                paused; answers success true once they are taken; false, with the\n"
         "                reason on the ROS log, when not paused, for another count, or when\n"
         "                the run ended on the way. Other calls wait until it answers\n"
         "  ~reset_world  std_srvs/Trigger: robot back at its start pose at rest, devices as the\n"
         "                world file gives them, odometry back to 0; sensors keep their periods,\n"
         "                simulated time goes on; paused or running as before\n"
         "\n"
         "Arguments of the form name:=value go to ROS unchanged: __ns:=NS, __name:=NODE,\n"
         "__master:=URI, or remappings such as rover/ps0/value:=/front_range.\n"
         "\n"
         "Private parameters (_name:=value here, or on the parameter server), over the\n"
         "matching TAMRIX_ variables; --fast wins over ~fast false:\n"
         "  ~world            world file\n"
         "  ~robot            robot to drive\n"
         "  ~fast             true: as fast as possible\n"
         "  ~duration         simulated seconds after which the bridge stops\n"
         "  ~cmd_vel_timeout  seconds after which the last cmd_vel stops the wheels (default\n"
         "                    0.5; 0: never)\n"
         "  ~paused           true: start paused, as --paused\n"
         "  ~view             the live view's [HOST:]PORT, as --view (default: none)\n"
         "  ~image_dir        the directory save_image writes under; names that lead outside\n"
         "                    it are refused (default: TAMRIX_IMAGE_DIR, else the working\n"
         "                    directory)\n"
         "  ~speed            at most this many times real time, as --speed (default: none)\n"
         "  ~enable           sensors enabled at start, as their enable service does: a\n"
         "                    period in ms for every sensor, or a map {segment: period}\n"
         "                    (_enable:=64, or _enable:=\"{lidar: 64, ps0: 32}\" in YAML on\n"
         "                    the command line); an unknown name or a wrong period stops\n"
         "                    the bridge (status 2)\n"
         "  ~localization     true: a localization node publishes map -> <prefix>/odom, so\n"
         "                    the bridge leaves out world -> <prefix>/odom (default false)\n"
         "  ~map_resolution   metres per cell of <prefix>/map (default 0.05)\n"
         "\n"
         "A bridge refuses to start while a node of its name runs on the master.\n"
         "\n"
         "Environment:\n"
         "  TAMRIX_WORLD     world file (YAML); the built-in default world when unset\n"
         "  TAMRIX_ROBOT     robot to drive; the world's first robot when unset\n"
         "  TAMRIX_DURATION  simulated seconds after which the bridge stops; no limit when unset\n"
         "  TAMRIX_EVENTS    event script of key presses and mouse events (worlds/README.md);\n"
         "                   keys typed in the terminal also reach the robot's keyboard\n"
         "  TAMRIX_VIEW      [HOST:]PORT of the live view, as --view; none when unset\n"
         "  TAMRIX_IMAGE_DIR the directory save_image writes under, as ~image_dir\n"
         "  ROS_MASTER_URI   the ROS master (default " + std::string(kDefaultMasterUri) + ")\n"
         "\n"
         "Exit status: 0 after a normal end (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, rosnode\n"
         "kill, TAMRIX_DURATION reached; every name is taken off the master), 1 for a world that\n"
         "cannot run, 2 for a wrong command line or ROS setting. When the ROS master restarts,\n"
         "the bridge registers its services and topics with it again.\n"
         "\n"
         "Examples:\n"
         "  " + program + "\n"
         "  TAMRIX_WORLD=worlds/default.yaml TAMRIX_ROBOT=rover " + program + " --name front\n"
         "  " + program + " --fast __ns:=/lab\n"
         "  " + program + " --view 8080      (then open http://127.0.0.1:8080/)\n"
         "  rosservice call /rover/ps0/enable 64; rostopic echo /rover/ps0/value\n"
         "  " + program + " --paused; rosservice call /rover/step 10\n";
}

int Ros::run(int argc, char** argv) {
  std::string program = argc > 0 && argv[0] && *argv[0] ? argv[0] : "device_bridge";
  program = program.substr(program.find_last_of('/') + 1);
  const Options options = parseArguments(argc, argv);
  if (!options.error.empty()) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program.c_str(), options.error.c_str(),
                 program.c_str());
    std::exit(2);
  }
  if (options.help) {
    std::fputs(usage(program).c_str(), stdout);
    return 0;
  }
  if (!ownsNode_ || robot_) {
    std::fprintf(stderr, "%s: run() needs a fresh node\n", program.c_str());
    return 1;
  }
  const int status = start(options, program.c_str());
  // In a shared world the world process keeps the pace.
  if (status == 0) loop(loaded_.fast || shared_, shared_ ? 0.0 : loaded_.speed);
  if (ownNodeHandle_ && !rosShutDownWithin(kShutdownBound))
    leaveWithoutRos(program.c_str(), status > 0 ? status : 0);
  release();
  // main() returns 0 whatever run() answers, so a failed start leaves through exit(); a
  // signal before the start was complete (-1) is a normal end.
  if (status > 0) std::exit(status);
  return 0;
}

void Ros::loadRobot(const Settings& settings) {
  // The library takes its world, robot and duration from the environment, as from a simulator.
  if (!settings.world.empty()) ::setenv("TAMRIX_WORLD", settings.world.c_str(), 1);
  if (!settings.robot.empty()) ::setenv("TAMRIX_ROBOT", settings.robot.c_str(), 1);
  if (settings.duration > 0.0)
    ::setenv("TAMRIX_DURATION", std::to_string(settings.duration).c_str(), 1);
  if (!settings.imageDir.empty()) ::setenv("TAMRIX_IMAGE_DIR", settings.imageDir.c_str(), 1);
  if (settings.view.empty())
    ::unsetenv("TAMRIX_VIEW");
  else
    ::setenv("TAMRIX_VIEW", settings.view.c_str(), 1);
  robot_.reset();
  robot_ = std::make_unique<tamrix::Robot>();
  loaded_ = settings;
  // The library ends its run on these signals; until ROS runs, the bridge must end instead.
  std::signal(SIGINT, requestRosShutdown);
  handleEndingSignals();
}

int Ros::waitForMaster(const char* program) {
  bool told = false;
  while (!ros::master::check()) {
    if (stopRequested()) return -1;
    if (!told) {
      std::fprintf(stderr, "%s: Failed to contact master at %s; retrying until it answers "
                   "(Ctrl-C stops)\n", program, ros::master::getURI().c_str());
      told = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return stopRequested() ? -1 : 0;
}

int Ros::refuseDuplicateName(const char* program) {
  // A second node of one name makes the master shut the first one down: refuse instead, unless
  // the registered node no longer answers (a bridge that was killed), which is replaced.
  const std::string name = ros::this_node::getName();
  XmlRpc::XmlRpcValue request, response, payload;
  request[0] = name;
  request[1] = name;
  if (!ros::master::execute("lookupNode", request, response, payload, false)) return 0;
  const std::string uri = payload.getType() == XmlRpc::XmlRpcValue::TypeString
                              ? static_cast<std::string>(payload)
                              : std::string();
  std::string host;
  uint32_t port = 0;
  if (uri.empty() || !ros::network::splitURI(uri, host, port)) return 0;
  if (!accepts(host, port)) return 0;
  std::fprintf(stderr,
               "%s: a node named %s is already running (at %s); the master would stop it if "
               "this bridge started under the same name. Choose another name with "
               "--name NAME or __name:=NAME.\n",
               program, name.c_str(), uri.c_str());
  return 2;
}

int Ros::readParameters(const Options& options, const char* program, Settings& settings) {
  // _key:=value on the command line sets the private parameter, as roscpp would; then each one
  // on the server overrides the environment.
  for (const auto& arg : options.privateArgs)
    ros::param::set("~" + arg.first, parameterValue(arg.first, arg.second));
  for (const std::string& key : privateParameterNames()) {
    XmlRpc::XmlRpcValue v;
    if (!ros::param::get("~" + key, v)) continue;
    const std::string where = ros::names::resolve("~" + key);
    double number = 0.0;
    std::string problem;
    if (key == "world" || key == "robot") {
      if (v.getType() != XmlRpc::XmlRpcValue::TypeString ||
          static_cast<std::string>(v).empty()) {
        problem = "must be a non-empty text";
      } else {
        (key == "world" ? settings.world : settings.robot) = static_cast<std::string>(v);
      }
    } else if (key == "fast" || key == "paused" || key == "localization") {
      bool& flag = key == "fast" ? settings.fast
                   : key == "paused" ? settings.paused
                                     : settings.localization;
      const bool given = key == "fast" ? options.fast : key == "paused" && options.paused;
      if (v.getType() == XmlRpc::XmlRpcValue::TypeBoolean)
        flag = static_cast<bool>(v) || given;
      else if (v.getType() == XmlRpc::XmlRpcValue::TypeInt &&
               (static_cast<int>(v) == 0 || static_cast<int>(v) == 1))
        flag = static_cast<int>(v) == 1 || given;
      else
        problem = "must be true or false";
    } else if (key == "duration") {
      if (!isNumber(v, number) || !(number > 0.0))
        problem = "must be a positive number of simulated seconds";
      else
        settings.duration = number;
    } else if (key == "cmd_vel_timeout") {
      if (!isNumber(v, number) || number < 0.0)
        problem = "must be a number of seconds >= 0 (0: no timeout)";
      else
        settings.commandTimeout = number;
    } else if (key == "image_dir") {
      struct stat info {};
      if (v.getType() != XmlRpc::XmlRpcValue::TypeString || static_cast<std::string>(v).empty() ||
          ::stat(static_cast<std::string>(v).c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        problem = "must name an existing directory";
      else
        settings.imageDir = static_cast<std::string>(v);
    } else if (key == "speed") {
      if (!isNumber(v, number) || !(number > 0.0))
        problem = "must be a factor of real time > 0";
      else if (!options.speed)
        settings.speed = number;
    } else if (key == "map_resolution") {
      if (!isNumber(v, number) || !(number > 0.0))
        problem = "must be a positive number of metres per cell";
      else
        settings.mapResolution = number;
    } else if (key == "enable") {
      // Checked against the sensors once they exist.
      settings.enable = v;
      if (v.getType() == XmlRpc::XmlRpcValue::TypeString) {
        try {
          settings.enable = yamlParameter(YAML::Load(static_cast<std::string>(v)));
        } catch (const YAML::Exception& e) {
          problem = "must be a period for every sensor or a map {sensor: period} in YAML (" +
                    e.msg + " at column " + std::to_string(e.mark.column + 1) + ")";
        }
      }
    } else if (key == "view") {
      // A bare port number reaches the server as an integer.
      const std::string text = v.getType() == XmlRpc::XmlRpcValue::TypeInt
                                   ? std::to_string(static_cast<int>(v))
                                   : v.getType() == XmlRpc::XmlRpcValue::TypeString
                                         ? static_cast<std::string>(v)
                                         : std::string("?");
      const std::string wrong = text.empty() ? "" : viewAddressProblem(text);
      if (!wrong.empty())
        problem = "must be a live view's [HOST:]PORT (" + wrong + ")";
      else if (!options.view)
        settings.view = text;
    }
    if (!problem.empty()) {
      std::fprintf(stderr, "%s: parameter %s %s, got %s\n", program, where.c_str(),
                   problem.c_str(), v.toXml().c_str());
      return 2;
    }
    warnIfStaleParameterWins(options, key, where, v, program);
  }
  return 0;
}


int Ros::start(const Options& options, const char* program) {
  std::signal(SIGINT, requestRosShutdown);
  handleEndingSignals();

  std::string masterUri;
  std::string masterSource = "__master:=";
  for (const std::string& arg : options.rosArgs) {
    if (arg.rfind("__master:=", 0) == 0) masterUri = arg.substr(10);
  }
  if (masterUri.empty()) {
    masterSource = "ROS_MASTER_URI";
    const char* env = std::getenv("ROS_MASTER_URI");
    // roscpp aborts when the variable is unset; the usual local master is the sensible default.
    if (!env || !*env) ::setenv("ROS_MASTER_URI", kDefaultMasterUri, 1);
    masterUri = std::getenv("ROS_MASTER_URI");
  }
  if (!validMasterUri(masterUri)) {
    std::fprintf(stderr, "%s: ROS master URI '%s' (from %s) is not of the form http://HOST:PORT\n",
                 program, masterUri.c_str(), masterSource.c_str());
    return 2;
  }

  // The node name: --name, else __name:=, else the robot's name, which needs the robot first
  // (made with the private parameters of the command line; those on the server are read once
  // the name is known, and remake it when they choose another).
  Settings settings;
  settings.fast = options.fast;
  if (options.speed) settings.speed = *options.speed;
  settings.paused = options.paused;
  const char* viewVariable = std::getenv("TAMRIX_VIEW");
  settings.view = options.view ? *options.view : viewVariable ? viewVariable : "";
  bool namedByRos = false;
  for (const std::string& arg : options.rosArgs) namedByRos |= arg.rfind("__name:=", 0) == 0;
  std::string name = options.name;
  shared_ = std::getenv("TAMRIX_WORLD_SOCKET") && *std::getenv("TAMRIX_WORLD_SOCKET");
  // In a shared world the robot joins the world's run control before ROS starts: whether this
  // node announces the world's time decides how roscpp is set up.
  if (shared_ || (name.empty() && !namedByRos)) {
    Settings early = settings;
    for (const auto& arg : options.privateArgs) {
      if (arg.first == "world") early.world = arg.second;
      if (arg.first == "robot") early.robot = arg.second;
    }
    early.duration = 0.0;
    early.view.clear();  // this robot only names the node; a view would announce a dead address
    loadRobot(early);
    if (name.empty() && !namedByRos) name = defaultName(robot_->getName());
  }
  if (name.empty()) {
    name = "device_bridge";  // replaced by __name:=
  }

  std::vector<std::string> args;
  args.push_back(program);
  args.insert(args.end(), options.rosArgs.begin(), options.rosArgs.end());
  bool announcesClock = true;
  if (shared_) {
    if (!robot_->followRunControl()) {
      std::fprintf(stderr, "%s: the world process did not answer\n", program);
      return 1;
    }
    announcesClock = robot_->getRunState().clockKeeper;
    // Another bridge publishes the world's /clock. roscpp would set this node's clock from it
    // as well, on a thread of its own and late, after this node's own step had set it ahead:
    // its clock would go back. Its subscription goes to a topic nobody publishes instead.
    if (!announcesClock) args.push_back("/clock:=/tamrix_world/clock_of_another_bridge");
  }
  std::vector<char*> argPointers;  // ros::init takes what it uses out of argv: give it copies
  for (std::string& arg : args) argPointers.push_back(&arg[0]);
  int rosArgc = static_cast<int>(argPointers.size());
  try {
    ros::init(rosArgc, argPointers.data(), name);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: cannot start ROS: %s\n", program, e.what());
    return 2;
  }
  if (int status = waitForMaster(program)) return status;
  if (int status = refuseDuplicateName(program)) return status;
  if (int status = readParameters(options, program, settings)) return status;
  if (shared_) {
    // The world process has the world, the robot, the duration and the view.
  } else if (!robot_ || settings.world != loaded_.world || settings.robot != loaded_.robot ||
             settings.duration != loaded_.duration || settings.view != loaded_.view ||
             settings.imageDir != loaded_.imageDir) {
    loadRobot(settings);
  }
  loaded_ = settings;

  const double basicTimeStep = robot_->getBasicTimeStep();
  if (!(basicTimeStep >= 1.0 && basicTimeStep <= 1e6) ||
      std::floor(basicTimeStep) != basicTimeStep) {
    const char* world = std::getenv("TAMRIX_WORLD");
    std::fprintf(stderr, "%s: %s: 'basic_time_step' must be a whole number of ms on ROS (sampling "
                 "periods are whole ms), got %g\n", program,
                 topLevelKeyPlace(world && *world ? world : "<default world>", "basic_time_step").c_str(),
                 basicTimeStep);
    return 1;
  }
  stepSize_ = static_cast<int>(basicTimeStep);

  try {
    ownNodeHandle_ = std::make_unique<ros::NodeHandle>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: cannot start ROS: %s\n", program, e.what());
    return 2;
  }
  // roscpp put its own SIGINT handler in place; SIGTERM stays ours.
  gRosStarted = 1;
  handleEndingSignals();
  if (stopRequested()) return -1;
  nodeHandle_ = ownNodeHandle_.get();
  const std::string& node = ros::this_node::getName();
  prefix_ = options.name.empty() ? node.substr(node.find_last_of('/') + 1) : options.name;
  clock_ = std::make_unique<RosClock>(nodeHandle_, announcesClock);

  // Fixing names can make two devices share one ROS namespace ("ir.0", "ir_0"); roscpp then
  // refuses the second one's names, so say which device is affected.
  std::map<std::string, std::string> namespaces;  // device namespace -> first device in it
  std::vector<std::string> unwrapped;
  std::size_t wrappedDevices = 0;
  const int count = robot_->getNumberOfDevices();
  Progress progress(program);
  for (int i = 0; i < count && !stopping(); ++i) {
    progress.at("putting devices on ROS", i, count);
    tamrix::Device* device = robot_->getDeviceByIndex(i);
    if (!device) continue;
    std::vector<std::unique_ptr<RosDevice>> made;
    try {
      if (std::unique_ptr<RosDevice> wrapper = makeWrapper(device, this))
        made.push_back(std::move(wrapper));
      addViewWrappers(device, this, made);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: cannot put device '%s' on ROS: %s\n", program,
                   device->getName().c_str(), e.what());
      continue;
    }
    if (made.empty()) {
      unwrapped.push_back(device->getName());
      continue;
    }
    ++wrappedDevices;
    for (std::unique_ptr<RosDevice>& wrapper : made) {
      // The keyboard and the mouse have no segment: their names are fixed words.
      const std::string segment = wrapper->fixedDeviceName();
      const std::string ns =
          segment.empty() ? "" : nodeHandle_->resolveName(prefix_ + "/" + segment, false);
      const auto known = segment.empty() ? std::make_pair(namespaces.end(), true)
                                         : namespaces.emplace(ns, device->getName());
      if (!known.second) {
        std::fprintf(stderr,
                     "%s: warning: devices '%s' and '%s' both map to the ROS names %s/...; "
                     "the second one's services are not available\n",
                     program, known.first->second.c_str(), device->getName().c_str(), ns.c_str());
      }
      if (auto* sensor = dynamic_cast<RosSensor*>(wrapper.get())) sensors_.push_back(sensor);
      wrappers_.push_back(std::move(wrapper));
    }
  }
  // The robot's own battery, when it has one, is a sensor without a device.
  if (robot_->hasBattery()) {
    try {
      auto battery = std::make_unique<RosBatterySensor>(robot_.get(), this);
      sensors_.push_back(battery.get());
      wrappers_.push_back(std::move(battery));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: cannot put the battery sensor on ROS: %s\n", program, e.what());
    }
  }
  for (std::size_t i = 0; i < wrappers_.size() && !stopping(); ++i) {
    progress.at("advertising the device services", i, wrappers_.size());
    wrappers_[i]->init();
  }
  // Stopped while waiting for the master or registering: nothing is on ROS to speak of.
  if (stopping()) return -1;
  if (int status = enableAtStart(settings.enable, program)) return status;
  drive_ = std::make_unique<RosDrive>(robot_.get(), this, settings.commandTimeout);
  const tamrix::Robot::Pose start = robot_->getPose();
  frames_ = std::make_unique<RosFrames>(this, robot_.get(), start, !settings.localization,
                                        drive_->odomFrame(), drive_->baseFrame(), wrappers_);
  model_ = std::make_unique<RosRobotModel>(robot_.get(), this, drive_->baseFrame(),
                                           frames_->transforms());
  const tamrix::Robot::Layout layout = robot_->getLayout();
  const std::string mapProblem =
      tamrix::occupancyResolutionProblem(layout, settings.mapResolution);
  if (!mapProblem.empty()) {
    std::fprintf(stderr, "%s: parameter %s: %s, got %g\n", program,
                 ros::names::resolve("~map_resolution").c_str(), mapProblem.c_str(),
                 settings.mapResolution);
    return 2;
  }
  map_ = std::make_unique<RosMap>(this, layout, settings.mapResolution);
  privateHandle_ = std::make_unique<ros::NodeHandle>("~");
  loggers_ = std::make_unique<RosLoggers>(*privateHandle_);
  RosRunControl::Hooks hooks;
  hooks.advance = [this] { return advance(false); };
  hooks.reset = [this] { resetWorld(); };
  hooks.time = [this] { return robot_->getTime(); };
  if (shared_) {
    if (settings.paused && !robot_->pauseWorld()) {
      std::fprintf(stderr, "%s: the world process did not answer\n", program);
      return 1;
    }
    const tamrix::Robot::RunState state = robot_->getRunState();
    settings.paused = state.paused;
    settings.fast = !state.paced;
    resetsSeen_ = state.resets;
    elapsed_ = std::llround(robot_->getTime() * 1000.0);
    hooks.pauseWorld = [this](bool pause) {
      return pause ? robot_->pauseWorld() : robot_->resumeWorld();
    };
    hooks.grantSteps = [this](int count, std::string& why) {
      if (robot_->grantWorldSteps(count)) return true;
      why = robot_->getRunState().paused ? "the world process did not answer"
                                         : "the world is not paused (call pause first)";
      return false;
    };
  }
  // In a shared world the world process keeps the pace.
  runControl_ = std::make_unique<RosRunControl>(*privateHandle_, std::move(hooks), settings.paused,
                                                !settings.fast && !shared_, stepSize_,
                                                shared_ ? 0.0 : settings.speed);
  // Last, so that it learns every name the bridge registered.
  masterWatch_ = std::make_unique<MasterWatch>();
  // Start-up parsed the world and built and registered every name, and left that much freed
  // heap behind; hand it back, so that a large robot's resident size is what it keeps.
  ::malloc_trim(0);

  const char* world = std::getenv("TAMRIX_WORLD");
  std::printf("device_bridge: robot '%s' of %s\n", robot_->getName().c_str(),
              world && *world ? world : "the built-in default world");
  std::printf("  node %s, prefix %s (names under %s/), step %d ms, %s, %s\n",
              ros::this_node::getName().c_str(), prefix_.c_str(),
              nodeHandle_->resolveName(prefix_).c_str(), stepSize_,
              shared_ ? (settings.fast ? "in a shared world run as fast as possible"
                                       : "in a shared world paced to the wall clock")
              : settings.fast           ? "as fast as possible"
              : settings.speed == 0.0   ? "paced to the wall clock"
                                        : ("at most " + formatNumber(settings.speed) +
                                           " times real time").c_str(),
              !clock_->simTime() ? "wall-clock stamps"
              : announcesClock   ? "simulated time on /clock"
                                 : "simulated time (another bridge of the world publishes /clock)");
  if (settings.paused)
    std::printf("  paused: %s/step steps it, %s/resume runs it\n",
                privateHandle_->getNamespace().c_str(), privateHandle_->getNamespace().c_str());
  std::printf("  %zu device%s on ROS", wrappedDevices, wrappedDevices == 1 ? "" : "s");
  if (robot_->hasBattery()) std::printf(", and the battery sensor");
  if (!unwrapped.empty()) {
    std::printf("; not on ROS:");
    for (std::size_t i = 0; i < unwrapped.size(); ++i)
      std::printf("%s '%s'", i ? "," : "", unwrapped[i].c_str());
  }
  std::printf("\n");
  std::fflush(stdout);
  return 0;
}

int Ros::publishTime(long long elapsed, int stepSize) {
  if (elapsed <= INT_MAX) return static_cast<int>(elapsed);
  // lcm(1..16): every period of up to 16 steps divides the wrap, and so keeps its schedule.
  const long long cycle = 720720LL * stepSize;
  const long long unit = cycle <= INT_MAX ? cycle : stepSize;
  const long long wrap = INT_MAX / unit * unit;
  return static_cast<int>(elapsed % wrap);
}

void Ros::loop(bool fast, double speed) {
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double, std::milli>(speed > 0.0 ? stepSize_ / speed : stepSize_));
  // Bounds each wait so that a shutdown request is seen soon even with long steps.
  const auto slice = std::chrono::milliseconds(100);
  ros::CallbackQueue* queue = ros::getGlobalCallbackQueue();
  auto deadline = Clock::now();
  while (ros::ok() && !ended_) {
    if (shared_) {
      // The world keeps the pace; while it is paused each step comes back at once, held, and
      // the node serves ROS calls a while before it asks again.
      if (!advance(true)) break;
      if (held_) queue->callAvailable(ros::WallDuration(std::chrono::duration<double>(slice).count()));
      continue;
    }
    if (runControl_->paused()) {
      // Only ROS calls while paused; ~step advances from inside its call.
      queue->callAvailable(ros::WallDuration(std::chrono::duration<double>(slice).count()));
      deadline = Clock::now();
      // Recorders and sim-time nodes wait for /clock: the paused time, a few times a second.
      clock_->republish();
      continue;
    }
    if (!advance(true)) break;
    if (fast) continue;
    deadline += period;
    // Serve ROS while waiting for the next step, so that a call is answered at once.
    for (auto now = Clock::now(); now < deadline && ros::ok(); now = Clock::now()) {
      const std::chrono::duration<double> wait = std::min<Clock::duration>(deadline - now, slice);
      queue->callAvailable(ros::WallDuration(wait.count()));
    }
    const auto now = Clock::now();
    // Far behind (the process was stopped, the machine busy): resume pacing from now instead
    // of racing through the backlog. Under a speed bound, never run late steps back to back:
    // a burst would outrun what subscribers take in (topics keep one message).
    if (now - deadline > 10 * period || (speed > 0.0 && now > deadline)) deadline = now;
  }
}

bool Ros::advance(bool serve) {
  if (ended_ || stopping()) return false;
  if (robot_->step(stepSize_) == -1) {
    ended_ = true;
    return false;
  }
  if (shared_) {
    const tamrix::Robot::RunState state = robot_->getRunState();
    runControl_->worldPaused(state.paused);
    if (state.resets != resetsSeen_) {
      // Whichever bridge asked for it, the world was reset: the odometry and the command
      // timeout start again.
      resetsSeen_ = state.resets;
      drive_->reset();
    }
    held_ = state.held;
    if (held_) return true;
    elapsed_ = std::llround(robot_->getTime() * 1000.0);
  } else {
    elapsed_ += stepSize_;
  }
  stepped(elapsed_);
  if (serve) ros::spinOnce();
  const int time = publishTime(elapsed_, stepSize_);
  for (RosSensor* sensor : sensors_) sensor->publishValues(time);
  return true;
}

ros::Time Ros::now() const { return clock_ ? clock_->now() : ros::Time::now(); }

void Ros::resetWorld() {
  robot_->resetWorld();
  // A shared world tells every bridge with its next step (see advance).
  if (!shared_) drive_->reset();
}

void Ros::stepped(long long timeMs) {
  clock_->update(timeMs);
  drive_->update();
  model_->update();
}

int Ros::enableAtStart(const XmlRpc::XmlRpcValue& enable, const char* program) {
  if (!enable.valid()) return 0;
  const std::string where = ros::names::resolve("~enable");
  auto wrong = [&](const std::string& what) {
    std::fprintf(stderr, "%s: parameter %s: %s\n", program, where.c_str(), what.c_str());
    return 2;
  };
  auto periodProblem = [&](const XmlRpc::XmlRpcValue& v, int& period) -> std::string {
    if (v.getType() != XmlRpc::XmlRpcValue::TypeInt) return "is not a whole number of ms";
    period = static_cast<int>(const_cast<XmlRpc::XmlRpcValue&>(v));
    if (period <= 0 || period % stepSize_ != 0)
      return "is not a positive multiple of the basic step (" + std::to_string(stepSize_) +
             " ms)";
    return "";
  };
  std::vector<std::pair<RosSensor*, int>> chosen;
  if (enable.getType() == XmlRpc::XmlRpcValue::TypeStruct) {
    std::map<std::string, RosSensor*> bySegment;
    for (RosSensor* sensor : sensors_) bySegment.emplace(sensor->enableSegment(), sensor);
    // A device's own topics nest under it (a motor's feedback sensors), so nested maps name them.
    std::vector<std::pair<std::string, XmlRpc::XmlRpcValue>> pending;
    for (auto& entry : const_cast<XmlRpc::XmlRpcValue&>(enable)) pending.emplace_back(entry);
    for (std::size_t i = 0; i < pending.size(); ++i) {
      // Copies: a nested map's entries are appended to `pending` below, which moves its elements.
      const std::string key = pending[i].first;
      XmlRpc::XmlRpcValue value = pending[i].second;
      const auto found = bySegment.find(key);
      if (found == bySegment.end() && value.getType() == XmlRpc::XmlRpcValue::TypeStruct) {
        for (auto& inner : value) pending.emplace_back(key + "/" + inner.first, inner.second);
        continue;
      }
      if (found == bySegment.end()) {
        std::string known;
        for (const auto& s : bySegment) known += (known.empty() ? "" : ", ") + s.first;
        return wrong("no sensor '" + key + "' on this robot (its sensors: " + known + ")");
      }
      int period = 0;
      const std::string problem = periodProblem(value, period);
      if (!problem.empty())
        return wrong("the period of '" + key + "' " + problem + ", got " + value.toXml());
      chosen.emplace_back(found->second, period);
    }
  } else {
    int period = 0;
    const std::string problem = periodProblem(enable, period);
    if (!problem.empty())
      return wrong("must be a period for every sensor or a map {sensor: period}; the period " +
                   problem + ", got " + const_cast<XmlRpc::XmlRpcValue&>(enable).toXml());
    for (RosSensor* sensor : sensors_) chosen.emplace_back(sensor, period);
  }
  // The clients' own path, so a later enable or enable 0 works as on any sensor.
  for (const auto& item : chosen) {
    tamrix_ros::set_int::Request request;
    tamrix_ros::set_int::Response response;
    request.value = item.second;
    item.first->sensorEnableCallback(request, response);
  }
  return 0;
}

bool Ros::rosShutDownWithin(std::chrono::milliseconds bound) {
  // roscpp's own thread takes the node's names off the master (as after a signal).
  ros::requestShutdown();
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (ros::ok() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !ros::ok();
}

void Ros::leaveWithoutRos(const char* program, int status) {
  std::fprintf(stderr,
               "%s: the ROS master at %s did not take this node's names back within %lld s; "
               "ending without it (a bridge started under the same name replaces them)\n",
               program, ros::master::getURI().c_str(),
               static_cast<long long>(
                   std::chrono::duration_cast<std::chrono::seconds>(kShutdownBound).count()));
  // What waits for the master stays as it is: destroying it would wait as well. The robot's
  // own files are closed.
  (void)masterWatch_.release();
  (void)runControl_.release();
  (void)loggers_.release();
  (void)privateHandle_.release();
  (void)map_.release();
  (void)frames_.release();
  (void)model_.release();
  (void)drive_.release();
  for (std::unique_ptr<RosDevice>& wrapper : wrappers_) (void)wrapper.release();
  (void)clock_.release();
  (void)ownNodeHandle_.release();
  robot_.reset();
  std::fflush(nullptr);
  // roscpp's own static objects would wait for the master at exit.
  std::_Exit(status);
}

void Ros::release() {
  masterWatch_.reset();
  runControl_.reset();
  loggers_.reset();
  privateHandle_.reset();
  map_.reset();
  frames_.reset();
  model_.reset();
  drive_.reset();
  sensors_.clear();
  for (std::unique_ptr<RosDevice>& wrapper : wrappers_) wrapper.reset();
  wrappers_.clear();
  clock_.reset();
  if (ownNodeHandle_) {
    ownNodeHandle_.reset();
    nodeHandle_ = nullptr;
    ros::shutdown();
  }
  robot_.reset();
}
