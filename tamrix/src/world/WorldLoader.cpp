/*
 * Turns the YAML text of a world into a WorldDef, or throws a WorldError that says where the text
 * went wrong. A world file and the built-in world both pass through loadWorldText, which parses
 * the text and hands the root node to readWorld. From there a reader for each section fills its
 * struct, starting from the struct's defaults, and robots call down to their devices, whose kinds
 * are dispatched through a table. Order matters where one check needs another's result: the arena
 * is read before the docks and robots that must lie inside it, and checks across devices or
 * sections wait until those are complete.
 */
#include "world/WorldLoader.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <set>


#include <tamrix/DistanceSensor.hpp>
#include <tamrix/NodeType.hpp>
#include <tamrix/TouchSensor.hpp>

#include "world/BoundedFile.hpp"
#include "world/YamlReader.hpp"

// Generated at build time from worlds/default.yaml.
extern "C" const char tamrix_default_world[];

namespace tamrix {
namespace detail {

// Takes the place of a path in messages about the built-in world, which is not read from a file.
const char* const kDefaultWorldName = "<default world>";

namespace {

constexpr double kPi = 3.14159265358979323846;

// Far more than a world of ten thousand devices takes; beyond it, yaml-cpp's node tree would
// take gigabytes.
constexpr size_t kMaxWorldBytes = 16u << 20;

// What every number of a world may be (worlds/README.md lists them). Box2D runs in float and
// keeps its assertions: far outside these a value overflows it, or it takes a body too small or
// too heavy for its solver and aborts. The ranges still hold real robots and halls: 1 mm to
// 20 m bodies, arenas up to 1 km, 10 t.
constexpr Range kTimeStep{1.0, 1000.0, "ms"};
constexpr Range kArenaSize{0.01, 1000.0, "m"};
// Wider than the largest arena, which reaches only 500 m from the origin. Robots and docks are
// also held to the actual arena by their readers; obstacles and lights are held to this range
// alone.
constexpr Range kPosition{-1000.0, 1000.0, "m"};
// Offsets of a device from its robot's centre, not positions in the world.
constexpr Range kMount{-50.0, 50.0, "m"};
// A full turn either way. Angles are kept as written and not normalised: 3/2 pi and -1/2 pi both
// pass and stay different numbers.
constexpr Range kAngle{-2 * kPi, 2 * kPi, "radians"};
constexpr Range kObstacleSize{0.001, 1000.0, "m"};
constexpr Range kHeight{0.001, 100.0, "m"};
constexpr Range kBodySize{0.001, 20.0, "m"};
constexpr Range kMass{0.001, 100000.0, "kg"};
constexpr Range kWheelRadius{0.001, 5.0, "m"};
constexpr Range kTrack{0.001, 50.0, "m"};
// Starts at 1, so the effective track of a skid drive is never narrower than the geometric one.
constexpr Range kTrackFactor{1.0, 10.0, ""};
constexpr Range kMotorVelocity{0.001, 1000.0, "rad/s"};
constexpr Range kSensorRange{0.0, 10000.0, "m"};
// The output side of both kinds of lookup table, distance and irradiance; readings may be
// negative.
constexpr Range kReading{-1e9, 1e9, ""};
constexpr Range kIrradiance{0.0, 1e9, "lux"};
// Heights above the floor of a sensor, a light or an antenna; 0 is the floor itself.
constexpr Range kElevation{0.0, 100.0, "m"};
// Fields of view: a zero-width one sees nothing; a camera's field and a sensor's cone stay below
// pi, where the image plane would lie infinitely far out and the cone would fold back.
constexpr Range kFullFov{0.001, 2 * kPi, "radians"};
// For the radar's vertical field, which may be exactly pi.
constexpr Range kHalfFov{0.001, kPi, "radians"};
constexpr Range kCameraFov{0.001, 3.14, "radians"};
constexpr Range kAperture{0.0, 3.14, "radians"};
// For sizes of an angular difference, such as a tolerance or a standard deviation; these have no
// sign, so the range starts at 0.
constexpr Range kHalfTurn{0.0, kPi, "radians"};
constexpr Range kRadarFrequency{0.1, 1000.0, "GHz"};
constexpr Range kTransmittedPower{-100.0, 100.0, "dBm"};
constexpr Range kAntennaGain{-50.0, 100.0, "dBi"};
constexpr Range kCrossSection{0.0001, 1e6, "m²"};
constexpr Range kTorque{0.0001, 10000.0, "N·m"};
constexpr Range kDamping{0.0, 1000.0, "N·m·s/rad"};
constexpr Range kTolerance{0.0, 100.0, "m"};
constexpr Range kCapacity{0.001, 1e9, "J"};
constexpr Range kPower{0.0, 1e6, "W"};
constexpr Range kIntensity{0.0, 1e6, "cd"};
constexpr Range kFraction{0.0, 1.0, ""};
constexpr Range kPenWidth{0.001, 1.0, "m"};
// Includes the poles, which readWgs84Reference then refuses with a message of its own.
constexpr Range kLatitude{-90.0, 90.0, "degrees"};
constexpr Range kLongitude{-180.0, 180.0, "degrees"};
constexpr Range kAltitude{-10000.0, 100000.0, "m"};
// Standard deviations of the `noise` keys, in the unit of each kind's readings; sensing ranges
// take kSensorRange, lux kIrradiance, angles kHalfTurn.
constexpr Range kPositionNoise{0.0, 1000.0, "m"};
constexpr Range kDirectionNoise{0.0, 10.0, ""};
constexpr Range kRateNoise{0.0, 1000.0, "rad/s"};
constexpr Range kAccelerationNoise{0.0, 1000.0, "m/s²"};
constexpr Range kContactNoise{0.0, 1e6, ""};  // N, or a bumper's 0/1
constexpr Range kEnergyNoise{0.0, 1e9, "J"};
constexpr Range kTorqueNoise{0.0, 10000.0, "N·m"};
// A world's seed: what a 32-bit seed of any other tool holds.
constexpr long long kMaxSeed = 4294967295LL;
// Below this a ray is too short for a float position in a large arena to resolve.
constexpr double kShortestRange = 0.001;

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Reads the optional `pose` map of a robot or a device. The caller passes the range for x and y,
// since a robot's are positions in the world and a device's are offsets on the body. Keys left out
// are 0: {x: 0.2} gives (0.2, 0, 0).
Pose2D readPose(YamlReader& parent, const std::string& where, const Range& position) {
  Pose2D pose;
  if (!parent.has("pose")) {
    // The result is dropped: the call is made only for its effect on the reader, as for the other
    // optional maps below.
    parent.raw("pose");
    return pose;
  }
  YamlReader r = parent.map("pose", where + " pose");
  pose.x = r.number("x", 0.0, position);
  pose.y = r.number("y", 0.0, position);
  pose.theta = r.number("theta", 0.0, kAngle);
  r.finish();
  return pose;
}

// --- device kinds: one parser and one table row per kind ---

// The optional `lookup_table` key: rows [input, reading], inputs >= 0 and strictly increasing;
// `input` names them in messages. Leaves `table` as it is when the key is absent.
void readLookupTable(YamlReader& r, const std::string& input, const Range& inputRange,
                     std::vector<LookupRow>& table) {
  if (!r.has("lookup_table")) return;
  std::vector<YAML::Node> rows = r.list("lookup_table", true);
  if (rows.size() < 2) r.fail("lookup_table", "needs at least two rows [" + input + ", reading]");
  // The default rows must go before the first comparison below. With the distance sensor's default
  // table still there, a first row at 0 would be compared with 0.1 and refused as not increasing.
  table.clear();
  for (const YAML::Node& row : rows) {
    if (!row.IsSequence() || row.size() != 2)
      r.failAt(row, "a lookup_table row must be [" + input + ", reading]");
    // Braces evaluate from left to right, so a row with two bad numbers is reported for its input
    // first.
    LookupRow entry{r.toNumber(row[0], "lookup " + input, inputRange),
                    r.toNumber(row[1], "lookup reading", kReading)};
    // Equal inputs fail as well, as they would give two readings for one input: of 0, 0.1, 0.1 the
    // third row is refused. The first row has nothing before it to compare with.
    if (!table.empty() && entry.distance <= table.back().distance)
      r.failAt(row[0], "lookup " + input + "s must be strictly increasing");
    table.push_back(entry);
  }
}

// The value named by `key` (default `fallback`) among `choices`; anything else is an error that
// lists them.
template <typename T, size_t N>
T readChoice(YamlReader& r, const char* key, const char* fallback,
             const std::pair<const char*, T> (&choices)[N]) {
  // The fallback goes through the same search as a given name, so it must be one of the choices;
  // otherwise leaving the key out would be an error.
  const std::string name = r.text(key, fallback);
  std::string names;
  // The list for the message grows during the search. It is complete exactly when no choice
  // matched, and it cannot differ from what is accepted.
  for (const auto& choice : choices) {
    if (name == choice.first) return choice.second;
    names += std::string(names.empty() ? "" : ", ") + choice.first;
  }
  r.fail(key, "must be one of " + names + "; got " + quoted(name));
  return choices[0].second;  // not reached: fail() throws
}

void readDistanceSensor(YamlReader& r, DeviceDef& device) {
  DistanceSensorDef def;
  static const std::pair<const char*, int> kTypes[] = {
      {"generic", DistanceSensor::GENERIC},
      {"infra-red", DistanceSensor::INFRA_RED},
      {"sonar", DistanceSensor::SONAR},
      {"laser", DistanceSensor::LASER}};
  // The device codes come from the public DistanceSensor class, so the engine can hand them to a
  // controller without another mapping.
  def.type = readChoice(r, "type", "generic", kTypes);

  def.aperture = r.number("aperture", 0.0, kAperture);
  device.noise = r.number("noise", 0.0, kSensorRange);

  // The table also sets how far the sensor reaches: its last distance is the range. The test that
  // follows is needed only for a table from the world, as the default one ends at 0.1 m. A table
  // ending at 0.0005 m is increasing and still refused. back() is valid because readLookupTable
  // demands at least two rows.
  readLookupTable(r, "distance", kSensorRange, def.lookupTable);
  if (r.has("lookup_table") && def.lookupTable.back().distance < kShortestRange)
    r.fail("lookup_table", "the last lookup distance (the sensor's range) must be at least 0.001 m");
  device.params = def;
}

// The wheel a device sits on; whether the robot's drive has it is checked with the robot.
Wheel readWheel(YamlReader& r) {
  static const std::pair<const char*, Wheel> kWheels[] = {
      {"left", Wheel::Left},           {"right", Wheel::Right},
      {"front_left", Wheel::FrontLeft}, {"front_right", Wheel::FrontRight},
      {"back_left", Wheel::BackLeft},   {"back_right", Wheel::BackRight}};
  // No fallback is passed, as no wheel would be a sensible default for a motor, brake or position
  // sensor.
  std::string wheel = r.text("wheel");
  for (const auto& w : kWheels) {
    if (wheel == w.first) return w.second;
  }
  // Groups the names by drive, which readChoice's plain list could not do. No return follows, so
  // the function depends on fail() throwing.
  r.fail("wheel",
         "must be one of left, right (differential drive) or front_left, front_right, "
         "back_left, back_right (skid drive); got " + quoted(wheel));
}

// Reads a motor. Its wheel is taken by name alone here; checkWheels later makes sure that the
// drive has that wheel and that no other motor turns it.
void readMotor(YamlReader& r, DeviceDef& device) {
  MotorDef def;
  def.maxVelocity = r.number("max_velocity", def.maxVelocity, kMotorVelocity);
  def.wheel = readWheel(r);
  // Asked for only when present, because the default, infinity, lies outside kTorque. Without the
  // key the motor stays kinematic; with it the limit is a finite 0.0001 to 10000 N·m.
  if (r.has("max_torque")) {
    def.maxTorque = r.number("max_torque", std::nullopt, kTorque);
  }
  // The motor's only sensed reading; `noise` would read as noise on what it drives.
  device.noise = r.number("torque_feedback_noise", 0.0, kTorqueNoise);
  device.params = def;
}

void readLidar(YamlReader& r, DeviceDef& device) {
  LidarDef def;
  // Read as long long and narrowed only after the range test. Narrowed first, 4294967476 would
  // wrap to 180 and pass as a normal resolution. The radar's target count and the range finder's
  // image size follow the same order.
  long long resolution = r.integer("horizontal_resolution", def.horizontalResolution);
  if (resolution < 1 || resolution > 100000)
    r.fail("horizontal_resolution", "must be between 1 and 100000");
  def.horizontalResolution = static_cast<int>(resolution);
  def.fov = r.number("fov", def.fov, kFullFov);
  def.minRange = r.number("min_range", def.minRange, kSensorRange);
  def.maxRange = r.number("max_range", def.maxRange, kSensorRange);
  // Compares the final values, defaults included: a world that sets only min_range, to 12, is
  // refused because max_range is still 10.
  if (def.maxRange <= def.minRange) r.fail("max_range", "must be greater than min_range");
  // Not covered by the test above: min_range 0 with max_range 0.0005 is in order but still too
  // short to resolve.
  if (def.maxRange < kShortestRange) r.fail("max_range", "must be at least 0.001 m");
  device.noise = r.number("noise", 0.0, kSensorRange);
  device.params = def;
}

// Reads a radar, with the same two range tests as a lidar. Its noise is a standard deviation in
// metres, on the distance of a target, and so takes kSensorRange.
void readRadar(YamlReader& r, DeviceDef& device) {
  RadarDef def;
  def.minRange = r.number("min_range", def.minRange, kSensorRange);
  def.maxRange = r.number("max_range", def.maxRange, kSensorRange);
  if (def.maxRange <= def.minRange) r.fail("max_range", "must be greater than min_range");
  if (def.maxRange < kShortestRange) r.fail("max_range", "must be at least 0.001 m");
  def.horizontalFov = r.number("horizontal_fov", def.horizontalFov, kFullFov);
  def.verticalFov = r.number("vertical_fov", def.verticalFov, kHalfFov);
  long long targets = r.integer("max_number_of_targets", def.maxNumberOfTargets);
  // The limit of 127 keeps the count within a signed 8-bit integer. Raising it means widening the
  // count that the bridge sends.
  if (targets < 1 || targets > 127) r.fail("max_number_of_targets", "must be between 1 and 127");
  def.maxNumberOfTargets = static_cast<int>(targets);
  def.frequency = r.number("frequency", def.frequency, kRadarFrequency);
  def.transmittedPower = r.number("transmitted_power", def.transmittedPower, kTransmittedPower);
  def.antennaGain = r.number("antenna_gain", def.antennaGain, kAntennaGain);
  device.noise = r.number("noise", 0.0, kSensorRange);
  device.params = def;
}

void readRangeFinder(YamlReader& r, DeviceDef& device) {
  RangeFinderDef def;
  long long width = r.integer("width", def.width);
  // Width and height are bounded one by one, so the largest image has 4096 x 4096, or about 16.8
  // million, pixels.
  if (width < 1 || width > 4096) r.fail("width", "must be between 1 and 4096");
  def.width = static_cast<int>(width);
  long long height = r.integer("height", def.height);
  if (height < 1 || height > 4096) r.fail("height", "must be between 1 and 4096");
  def.height = static_cast<int>(height);
  // The horizontal field only. With square pixels the vertical one follows from the image's shape:
  // 1 rad over 64 x 48 pixels gives 2 * atan(tan(0.5) * 48 / 64), about 0.78 rad.
  def.fov = r.number("fov", def.fov, kCameraFov);
  def.minRange = r.number("min_range", def.minRange, kSensorRange);
  def.maxRange = r.number("max_range", def.maxRange, kSensorRange);
  if (def.maxRange <= def.minRange) r.fail("max_range", "must be greater than min_range");
  if (def.maxRange < kShortestRange) r.fail("max_range", "must be at least 0.001 m");
  def.mountHeight = r.number("mount_height", def.mountHeight, kElevation);
  device.noise = r.number("noise", 0.0, kSensorRange);
  device.params = def;
}

void readLightSensor(YamlReader& r, DeviceDef& device) {
  LightSensorDef def;
  def.mountHeight = r.number("mount_height", def.mountHeight, kElevation);
  // Shares the table reader with the distance sensor, with lux as input. The shortest-range test
  // has no counterpart here, since the last row is a brightness and not a distance.
  readLookupTable(r, "irradiance", kIrradiance, def.lookupTable);
  device.noise = r.number("noise", 0.0, kIrradiance);
  device.params = def;
}
void readGps(YamlReader& r, DeviceDef& device) {
  GpsDef def;
  std::string system = r.text("coordinate_system", "local");
  if (system == "local") {
    def.coordinateSystem = GpsDef::CoordinateSystem::Local;
  } else if (system == "wgs84") {
    def.coordinateSystem = GpsDef::CoordinateSystem::Wgs84;
  } else {
    r.fail("coordinate_system", "must be local or wgs84, got " + quoted(system));
  }
  // Keeps the position of the key's value for checkGpsReference, which runs when the YAML nodes
  // are no longer at hand. YAML marks count from 0 and Place from 1, hence the + 1.
  if (r.has("coordinate_system")) {
    YAML::Mark mark = r.node()["coordinate_system"].Mark();
    def.coordinateSystemPlace = {mark.line + 1, mark.column + 1};
  } else {
    // Without the key the system is local, which checkGpsReference passes over; the device's own
    // place just keeps the field meaningful.
    def.coordinateSystemPlace = device.place;
  }
  def.height = r.number("height", def.height, kElevation);
  device.noise = r.number("noise", 0.0, kPositionNoise);
  device.params = def;
}

// Serves four kinds that differ only in the unit of their noise. It chooses the range by
// device.nodeType, which readDevice must therefore set before calling it.
void readMotionSensor(YamlReader& r, DeviceDef& device) {
  // The last branch takes whatever is not named before it. That is the accelerometer as long as
  // the table sends only these four kinds here; another kind added to them needs a branch of its
  // own, or its noise is checked as m/s².
  const Range& noise = device.nodeType == NODE_COMPASS         ? kDirectionNoise
                       : device.nodeType == NODE_INERTIAL_UNIT ? kHalfTurn
                       : device.nodeType == NODE_GYRO          ? kRateNoise
                                                               : kAccelerationNoise;
  device.noise = r.number("noise", 0.0, noise);
  device.params = MotionSensorDef{};
}
void readTouchSensor(YamlReader& r, DeviceDef& device) {
  TouchSensorDef def;
  static const std::pair<const char*, int> kTypes[] = {
      {"bumper", TouchSensor::BUMPER}, {"force", TouchSensor::FORCE},
      {"force-3d", TouchSensor::FORCE3D}};
  def.type = readChoice(r, "type", "bumper", kTypes);
  def.length = r.number("length", def.length, kBodySize);
  def.width = r.number("width", def.width, kBodySize);
  // One range for all three types, although the unit depends on the type: newtons for the force
  // types, the 0/1 reading for a bumper.
  device.noise = r.number("noise", 0.0, kContactNoise);
  device.params = def;
}

void readPositionSensor(YamlReader& r, DeviceDef& device) {
  PositionSensorDef def;
  def.wheel = readWheel(r);
  // The sensor reads a wheel's angle, so its noise is in radians.
  device.noise = r.number("noise", 0.0, kHalfTurn);
  device.params = def;
}

// Reads a brake. It has no `noise` key because a brake gives no reading; device.noise stays 0.
void readBrake(YamlReader& r, DeviceDef& device) {
  BrakeDef def;
  def.wheel = readWheel(r);
  def.dampingConstant = r.number("damping_constant", def.dampingConstant, kDamping);
  device.params = def;
}

// Tolerances shared by connectors and docks.
void readTolerances(YamlReader& r, double& distance, double& angle) {
  // The values already in the arguments are the defaults, so each caller's struct decides them.
  // Both structs start at 0.01 m and 0.2 rad.
  distance = r.number("distance_tolerance", distance, kTolerance);
  angle = r.number("angle_tolerance", angle, kHalfTurn);
}

void readConnector(YamlReader& r, DeviceDef& device) {
  ConnectorDef def;
  def.type = r.text("type", def.type);
  // Reached only by an explicitly empty text, since a missing key gives "default". A connector and
  // a dock match by equal types, and readDock refuses an empty one too.
  if (def.type.empty()) r.fail("type", "must not be empty");
  readTolerances(r, def.distanceTolerance, def.angleTolerance);
  device.params = def;
}

// A keyboard or a mouse has no keys beyond those common to all devices, which readDevice reads.
// Setting params is still needed: the variant would otherwise hold its first alternative, a
// DistanceSensorDef.
void readKeyboard(YamlReader&, DeviceDef& device) { device.params = KeyboardDef{}; }

void readMouse(YamlReader&, DeviceDef& device) { device.params = MouseDef{}; }

int readColor(YamlReader& r, const YAML::Node& node, const std::string& what) {
  long long color = 0;
  // The order counts: a list or map is ruled out first, and `color` is compared only once decoding
  // has succeeded. Hexadecimal and decimal are both taken, so 0xff8000 and 16744448 are the same
  // orange. The upper limit also makes the cast to int lossless.
  if (!node.IsScalar() || !YAML::convert<long long>::decode(node, color) || color < 0 ||
      color > 0xffffff)
    r.failAt(node, what + " must be a colour 0xRRGGBB (0 to 0xffffff)");
  return static_cast<int>(color);
}

void readLed(YamlReader& r, DeviceDef& device) {
  LedDef def;
  // Without the key the list stays empty, and the LED's state is then a colour itself. With
  // [0xff0000, 0x00ff00], state 1 is red and state 2 green, so the order of the list must be kept.
  for (const YAML::Node& color : r.list("colors", false))
    def.colors.push_back(readColor(r, color, "a colour of 'colors'"));
  device.params = def;
}

void readPen(YamlReader& r, DeviceDef& device) {
  PenDef def;
  // Read as a raw node so that readColor can apply the same test as to an LED's colours. Without
  // the key the ink is 0, black.
  if (r.has("ink_color")) def.inkColor = readColor(r, r.raw("ink_color"), "'ink_color'");
  def.inkDensity = r.number("ink_density", def.inkDensity, kFraction);
  def.width = r.number("width", def.width, kPenWidth);
  def.write = r.flag("write", def.write);
  device.params = def;
}

// One kind of device: its name in a world file, the node type code it gets and the parser of its
// own keys. A parser sees only its device and not the robot, so rules between devices are checked
// in readRobot, checkWheels and checkWheelSharing.
struct DeviceKind {
  const char* name;
  int nodeType;
  void (*read)(YamlReader&, DeviceDef&);
};

// The names must be unique, as readDevice does not stop at the first match. The order of the rows
// shows only in the message that lists the known kinds.
const DeviceKind kDeviceKinds[] = {
    {"distance_sensor", NODE_DISTANCE_SENSOR, readDistanceSensor},
    {"lidar", NODE_LIDAR, readLidar},
    {"motor", NODE_ROTATIONAL_MOTOR, readMotor},
    {"radar", NODE_RADAR, readRadar},
    {"range_finder", NODE_RANGE_FINDER, readRangeFinder},
    {"light_sensor", NODE_LIGHT_SENSOR, readLightSensor},
    {"gps", NODE_GPS, readGps},
    {"compass", NODE_COMPASS, readMotionSensor},
    {"inertial_unit", NODE_INERTIAL_UNIT, readMotionSensor},
    {"gyro", NODE_GYRO, readMotionSensor},
    {"accelerometer", NODE_ACCELEROMETER, readMotionSensor},
    {"touch_sensor", NODE_TOUCH_SENSOR, readTouchSensor},
    {"position_sensor", NODE_POSITION_SENSOR, readPositionSensor},
    {"brake", NODE_BRAKE, readBrake},
    {"connector", NODE_CONNECTOR, readConnector},
    {"keyboard", NODE_KEYBOARD, readKeyboard},
    {"mouse", NODE_MOUSE, readMouse},
    {"led", NODE_LED, readLed},
    {"pen", NODE_PEN, readPen},
};

// Reads one entry of a robot's `devices`: first the name, then the keys common to all kinds, then
// those of its own kind through the table.
DeviceDef readDevice(const YAML::Node& node, const std::string& file, const std::string& robotWhere,
                     size_t index) {
  // Until the name is known, messages can point to the device only by its index, as in
  // "devices[2]". A second reader on the same node takes over below and names the device instead.
  YamlReader r(node, file, robotWhere + ", devices[" + std::to_string(index) + "]");
  DeviceDef device;
  device.place = {node.Mark().line + 1, node.Mark().column + 1};
  device.name = r.text("name");
  if (device.name.empty()) r.fail("name", "must not be empty");
  YamlReader named(node, file, robotWhere + ", device " + quoted(device.name));
  // Read again because finish() is called on this second reader, which has not yet seen the key.
  named.text("name");
  std::string kind = named.text("kind");
  const DeviceKind* found = nullptr;
  for (const DeviceKind& k : kDeviceKinds)
    if (kind == k.name) found = &k;
  if (!found) {
    std::string known;
    for (const DeviceKind& k : kDeviceKinds) known += std::string(known.empty() ? "" : ", ") + k.name;
    named.fail("kind", "must be a known device kind (" + known + "), got " + quoted(kind));
  }
  // Must come before the parser runs, since readMotionSensor chooses its noise range by it.
  device.nodeType = found->nodeType;
  device.model = named.text("model", "");
  device.pose = readPose(named, named.where(), kMount);
  // Fills device.params and, where the kind has one, device.noise. It gets the named reader, so
  // its errors carry the device's name, and finish() comes after it, once the keys of the kind
  // have been asked for.
  found->read(named, device);
  named.finish();
  return device;
}

// Reads the optional `body` map. Without it the robot is a circle of radius 0.05 m and 0.5 kg.
// Once the map is given, the dimensions of its shape have no fallback, while mass and height keep
// theirs.
BodyDef readBody(YamlReader& robot) {
  BodyDef body;
  if (!robot.has("body")) {
    robot.raw("body");
    return body;
  }
  YamlReader r = robot.map("body", robot.where() + ", body");
  std::string shape = r.text("shape", "circle");
  if (shape == "circle") {
    body.shape = BodyDef::Shape::Circle;
    body.radius = r.number("radius", std::nullopt, kBodySize);
  } else if (shape == "box") {
    body.shape = BodyDef::Shape::Box;
    body.length = r.number("length", std::nullopt, kBodySize);
    body.width = r.number("width", std::nullopt, kBodySize);
  } else {
    r.fail("shape", "must be circle or box, got " + quoted(shape));
  }
  body.mass = r.number("mass", body.mass, kMass);
  body.height = r.number("height", body.height, kHeight);
  r.finish();
  return body;
}

DriveDef readDrive(YamlReader& robot) {
  DriveDef drive;
  // Unlike `body` and `battery`, the drive is not tested for presence first: there is no default
  // drive to return.
  YamlReader r = robot.map("drive", robot.where() + ", drive");
  std::string type = r.text("type");
  if (type == "differential") {
    drive.type = DriveDef::Type::Differential;
  } else if (type == "skid") {
    drive.type = DriveDef::Type::Skid;
    // Asked for only on a skid drive, as a differential drive has no use for it. A track of 0.2 m
    // with the default factor 1.5 turns like one of 0.3 m.
    drive.trackFactor = r.number("track_factor", drive.trackFactor, kTrackFactor);
  } else {
    r.fail("type", "must be differential or skid, got " + quoted(type));
  }
  drive.wheelRadius = r.number("wheel_radius", std::nullopt, kWheelRadius);
  drive.track = r.number("track", std::nullopt, kTrack);
  r.finish();
  return drive;
}

// The wheel of a device that sits on one, else null.
const Wheel* deviceWheel(const DeviceDef& device) {
  // The pointer leads into the device's own params, so it holds only while the device stays in
  // place and params is not assigned anew. The checks below take the robot as const and use it at
  // once.
  if (const auto* motor = std::get_if<MotorDef>(&device.params)) return &motor->wheel;
  if (const auto* brake = std::get_if<BrakeDef>(&device.params)) return &brake->wheel;
  if (const auto* sensor = std::get_if<PositionSensorDef>(&device.params)) return &sensor->wheel;
  return nullptr;
}

// Every wheel of the drive needs exactly one motor, and no motor may name a wheel the drive
// does not have.
void checkWheels(const RobotDef& robot, const YamlReader& r) {
  static const std::pair<Wheel, const char*> kDifferential[] = {{Wheel::Left, "left"},
                                                                {Wheel::Right, "right"}};
  static const std::pair<Wheel, const char*> kSkid[] = {{Wheel::FrontLeft, "front_left"},
                                                        {Wheel::FrontRight, "front_right"},
                                                        {Wheel::BackLeft, "back_left"},
                                                        {Wheel::BackRight, "back_right"}};
  bool skid = robot.drive.type == DriveDef::Type::Skid;
  // Pointers rather than the arrays themselves, as these have two and four elements and so
  // different types; both loops below then serve either drive.
  const auto* begin = skid ? std::begin(kSkid) : std::begin(kDifferential);
  const auto* end = skid ? std::end(kSkid) : std::end(kDifferential);
  const char* driveName = skid ? "skid" : "differential";

  // The place to report when a wheel has no motor, as there is no device to point at.
  YAML::Node driveNode = r.node()["drive"];
  // First pass: every device on a wheel, brakes and position sensors included, must name a wheel
  // that this drive has. A motor on "left" of a skid drive is refused here.
  for (const DeviceDef& device : robot.devices) {
    const Wheel* wheel = deviceWheel(device);
    if (!wheel) continue;
    bool fits = false;
    for (const auto* w = begin; w != end; ++w) fits = fits || w->first == *wheel;
    if (!fits) {
      throw WorldError(r.file(), device.place.line, device.place.column,
                       r.where() + ", device " + quoted(device.name) +
                           ": its wheel does not exist on a " + driveName + " drive");
    }
  }
  // Second pass, wheel by wheel over the motors alone. Of two motors on one wheel the later in the
  // list is reported, with the name of the earlier. A skid drive with three motors on different
  // wheels fails at the wheel left over.
  for (const auto* w = begin; w != end; ++w) {
    const DeviceDef* owner = nullptr;
    for (const DeviceDef& device : robot.devices) {
      const MotorDef* motor = std::get_if<MotorDef>(&device.params);
      if (!motor || motor->wheel != w->first) continue;
      if (owner) {
        throw WorldError(r.file(), device.place.line, device.place.column,
                         r.where() + ", device " + quoted(device.name) + ": wheel '" + w->second +
                             "' is already driven by motor " + quoted(owner->name));
      }
      owner = &device;
    }
    if (!owner) {
      failAtNode(r.file(), driveNode,
                 r.where() + ": the " + std::string(driveName) + " drive has no motor on wheel '" +
                     w->second + "'");
    }
  }
}

// A wheel carries at most one brake and one position sensor.
void checkWheelSharing(const RobotDef& robot, const YamlReader& r) {
  // Each device is compared only with those before it, so a clashing pair is met once and the
  // later device is the one reported.
  for (size_t i = 0; i < robot.devices.size(); ++i) {
    const DeviceDef& device = robot.devices[i];
    const Wheel* wheel = deviceWheel(device);
    // Motors are left out because checkWheels has already made sure that each wheel has exactly
    // one.
    if (!wheel || std::holds_alternative<MotorDef>(device.params)) continue;
    for (size_t j = 0; j < i; ++j) {
      const DeviceDef& earlier = robot.devices[j];
      const Wheel* other = deviceWheel(earlier);
      // Comparing node types lets a brake and a position sensor share a wheel; only two of the
      // same kind clash. With motors gone, these two are the only kinds left, which the choice of
      // `what` relies on.
      if (!other || *other != *wheel || earlier.nodeType != device.nodeType) continue;
      const char* what = device.nodeType == NODE_BRAKE ? "brake" : "position sensor";
      throw WorldError(r.file(), device.place.line, device.place.column,
                       r.where() + ", device " + quoted(device.name) + ": its wheel already has " +
                           what + " " + quoted(earlier.name));
    }
  }
}

// Reads the optional `battery` map. Without it `present` stays false, which sets a robot without a
// battery apart from one whose battery starts empty.
BatteryDef readBattery(YamlReader& robot) {
  BatteryDef battery;
  if (!robot.has("battery")) {
    robot.raw("battery");
    return battery;
  }
  YamlReader r = robot.map("battery", robot.where() + ", battery");
  battery.present = true;
  battery.capacity = r.number("capacity", std::nullopt, kCapacity);
  // Capacity must be read first, as it is both the default and the upper limit here. With a
  // capacity of 100 J, a missing key starts the battery full at 100 J, and 120 is refused. No
  // fixed Range can express this limit, so it is tested by hand.
  battery.energy = r.number("energy", battery.capacity);
  if (battery.energy < 0.0 || battery.energy > battery.capacity)
    r.fail("energy", "must be between 0 and the capacity");
  battery.idlePower = r.number("idle_power", 0.0, kPower);
  battery.noise = r.number("noise", 0.0, kEnergyNoise);
  r.finish();
  return battery;
}

// Reads one robot with its body, drive, battery and devices, then checks the devices against each
// other and against the drive. `arena` must be complete, as the pose is tested against it.
RobotDef readRobot(const YAML::Node& node, const std::string& file, size_t index,
                   const ArenaDef& arena) {
  RobotDef robot;
  robot.place = {node.Mark().line + 1, node.Mark().column + 1};
  {
    // Serves only to get the name for the messages of the main reader, as in readDevice, and is
    // gone after the block.
    YamlReader first(node, file, "robots[" + std::to_string(index) + "]");
    robot.name = first.text("name");
    if (robot.name.empty()) first.fail("name", "must not be empty");
  }
  YamlReader r(node, file, "robot " + quoted(robot.name));
  r.text("name");
  robot.controller = r.text("controller", "");
  robot.model = r.text("model", "");
  robot.pose = readPose(r, r.where(), kPosition);
  // The arena is centred on the origin, so it reaches half its size each way. In an arena 1 m wide
  // x = 0.49 passes and x = 0.5, on the edge, does not. The test is on the robot's centre, not its
  // outline.
  if (std::fabs(robot.pose.x) >= arena.sizeX / 2 || std::fabs(robot.pose.y) >= arena.sizeY / 2)
    r.fail("pose", "puts the robot outside the arena");
  robot.body = readBody(r);
  robot.drive = readDrive(r);
  robot.battery = readBattery(r);

  std::vector<YAML::Node> devices = r.list("devices", false);
  std::set<std::string> names;
  // The robot has one keyboard and one mouse, as it has one terminal and one pointer: a second
  // one would never get a key or a click, and its names on ROS would clash with the first's.
  std::map<int, std::string> single = {{NODE_KEYBOARD, ""}, {NODE_MOUSE, ""}};
  for (size_t i = 0; i < devices.size(); ++i) {
    DeviceDef device = readDevice(devices[i], file, r.where(), i);
    // insert() reports false when the name is already there. Names need to be unique only within a
    // robot; two robots may both have a device "left motor".
    if (!names.insert(device.name).second) {
      failAtNode(file, devices[i]["name"],
                 r.where() + ": duplicate device name " + quoted(device.name));
    }
    const auto one = single.find(device.nodeType);
    if (one != single.end() && !one->second.empty()) {
      const char* kind = device.nodeType == NODE_KEYBOARD ? "keyboard" : "mouse";
      failAtNode(file, devices[i]["kind"],
                 r.where() + ", device " + quoted(device.name) + ": a robot has at most one " +
                     kind + ", and " + quoted(one->second) + " is one already");
    }
    // Must come before the push_back below, which moves the name out of `device`.
    if (one != single.end()) one->second = device.name;
    robot.devices.push_back(std::move(device));
  }
  r.finish();
  // Both checks need the whole device list and the drive. By the time checkWheelSharing runs,
  // every wheel named is known to exist.
  checkWheels(robot, r);
  checkWheelSharing(robot, r);
  return robot;
}

ArenaDef readArena(YamlReader& top) {
  ArenaDef arena;
  YamlReader r = top.map("arena", "arena");
  // Taken as a raw node because it is a pair, not a single number. A missing key has no node to
  // point at, so its error is placed at the arena map instead.
  YAML::Node size = r.raw("size");
  if (!size.IsDefined()) r.failAt(r.node(), "missing required key 'size'");
  if (!size.IsSequence() || size.size() != 2) r.fail("size", "must be [x, y] in metres");
  arena.sizeX = r.toNumber(size[0], "'size' x", kArenaSize);
  // These are full extents: size [2, 1] makes an arena from -1 to 1 along x and from -0.5 to 0.5
  // along y.
  arena.sizeY = r.toNumber(size[1], "'size' y", kArenaSize);
  arena.walls = r.flag("walls", arena.walls);
  arena.wallThickness = r.number("wall_thickness", arena.wallThickness, kObstacleSize);
  arena.wallHeight = r.number("wall_height", arena.wallHeight, kHeight);
  r.finish();
  return arena;
}

ObstacleDef readObstacle(const YAML::Node& node, const std::string& file, size_t index) {
  YamlReader r(node, file, "obstacles[" + std::to_string(index) + "]");
  ObstacleDef obstacle;
  std::string kind = r.text("kind");
  obstacle.x = r.number("x", std::nullopt, kPosition);
  obstacle.y = r.number("y", std::nullopt, kPosition);
  // Only the keys of the chosen shape are asked for, and its dimensions have no fallback. A
  // cylinder looks the same from all sides, so `angle` belongs to the box.
  if (kind == "box") {
    obstacle.kind = ObstacleDef::Kind::Box;
    obstacle.length = r.number("length", std::nullopt, kObstacleSize);
    obstacle.width = r.number("width", std::nullopt, kObstacleSize);
    obstacle.angle = r.number("angle", 0.0, kAngle);
  } else if (kind == "cylinder") {
    obstacle.kind = ObstacleDef::Kind::Cylinder;
    obstacle.radius = r.number("radius", std::nullopt, kObstacleSize);
  } else {
    r.fail("kind", "must be box or cylinder, got " + quoted(kind));
  }
  obstacle.height = r.number("height", obstacle.height, kHeight);
  obstacle.radarCrossSection =
      r.number("radar_cross_section", obstacle.radarCrossSection, kCrossSection);
  r.finish();
  return obstacle;
}

LightDef readLight(const YAML::Node& node, const std::string& file, size_t index) {
  YamlReader r(node, file, "lights[" + std::to_string(index) + "]");
  LightDef light;
  light.place = {node.Mark().line + 1, node.Mark().column + 1};
  light.x = r.number("x", std::nullopt, kPosition);
  light.y = r.number("y", std::nullopt, kPosition);
  light.height = r.number("height", light.height, kElevation);
  // No fallback, as a light without a strength would light nothing. By the inverse-square rule, 10
  // cd gives 10 / 2^2 = 2.5 lux at 2 m.
  light.intensity = r.number("intensity", std::nullopt, kIntensity);
  r.finish();
  return light;
}

Wgs84ReferenceDef readWgs84Reference(YamlReader& top) {
  Wgs84ReferenceDef reference;
  if (!top.has("wgs84_reference")) {
    top.raw("wgs84_reference");
    return reference;
  }
  YamlReader r = top.map("wgs84_reference", "wgs84_reference");
  // Set apart from the numbers because latitude 0, longitude 0 is a real place and could not stand
  // for "no reference".
  reference.given = true;
  reference.latitude = r.number("latitude", std::nullopt, kLatitude);
  // At a pole east has no direction, so local metres cannot be turned into a longitude.
  if (reference.latitude <= -90.0 || reference.latitude >= 90.0)
    r.fail("latitude", "must be greater than -90 and less than 90 degrees");
  reference.longitude = r.number("longitude", std::nullopt, kLongitude);
  reference.altitude = r.number("altitude", 0.0, kAltitude);
  r.finish();
  return reference;
}

// A GPS reporting WGS84 coordinates needs the geodetic position of the arena's origin.
void checkGpsReference(const WorldDef& world) {
  // With a reference any GPS can be served, so there is nothing to look for. Otherwise the first
  // WGS84 device found is reported, at the place that readGps kept.
  if (world.wgs84Reference.given) return;
  for (const RobotDef& robot : world.robots) {
    for (const DeviceDef& device : robot.devices) {
      const GpsDef* gps = std::get_if<GpsDef>(&device.params);
      if (!gps || gps->coordinateSystem != GpsDef::CoordinateSystem::Wgs84) continue;
      throw WorldError(world.file, gps->coordinateSystemPlace.line,
                       gps->coordinateSystemPlace.column,
                       "robot " + quoted(robot.name) + ", device " + quoted(device.name) +
                           ": 'coordinate_system' wgs84 needs the top-level key "
                           "'wgs84_reference' {latitude, longitude, altitude}");
    }
  }
}

// Reads one dock, changing from an index to its name in messages as readDevice does. `arena` must
// already be read.
DockDef readDock(const YAML::Node& node, const std::string& file, size_t index,
                 const ArenaDef& arena) {
  YamlReader first(node, file, "docks[" + std::to_string(index) + "]");
  DockDef dock;
  dock.place = {node.Mark().line + 1, node.Mark().column + 1};
  dock.name = first.text("name");
  if (dock.name.empty()) first.fail("name", "must not be empty");
  YamlReader r(node, file, "dock " + quoted(dock.name));
  r.text("name");
  dock.x = r.number("x", std::nullopt, kPosition);
  dock.y = r.number("y", std::nullopt, kPosition);
  // x and y are tested apart so that the error points to the key that is wrong. As with robots, a
  // dock exactly on the edge is refused.
  if (std::fabs(dock.x) >= arena.sizeX / 2) r.fail("x", "puts the dock outside the arena");
  if (std::fabs(dock.y) >= arena.sizeY / 2) r.fail("y", "puts the dock outside the arena");
  dock.angle = r.number("angle", dock.angle, kAngle);
  dock.type = r.text("type", dock.type);
  if (dock.type.empty()) r.fail("type", "must not be empty");
  readTolerances(r, dock.distanceTolerance, dock.angleTolerance);
  dock.chargePower = r.number("charge_power", dock.chargePower, kPower);
  r.finish();
  return dock;
}

// Reads the whole world from the root node. A first error ends it by an exception, so a
// half-filled WorldDef is never returned.
WorldDef readWorld(const YAML::Node& root, const std::string& file) {
  // YAML loads an empty text, or one with nothing but comments, as a null node. There is no place
  // to point at, so line and column are 0.
  if (!root.IsDefined() || root.IsNull()) throw WorldError(file, 0, 0, "the world file is empty");
  YamlReader r(root, file, "");
  WorldDef world;
  world.file = file;
  world.description = r.text("description", "");
  world.basicTimeStep = r.number("basic_time_step", world.basicTimeStep, kTimeStep);
  // Must stay ahead of the docks and robots, which are tested against its size.
  world.arena = readArena(r);

  std::vector<YAML::Node> obstacles = r.list("obstacles", false);
  for (size_t i = 0; i < obstacles.size(); ++i)
    world.obstacles.push_back(readObstacle(obstacles[i], file, i));

  std::vector<YAML::Node> lights = r.list("lights", false);
  for (size_t i = 0; i < lights.size(); ++i) world.lights.push_back(readLight(lights[i], file, i));
  world.ambientLight = r.number("ambient_light", world.ambientLight, kIrradiance);
  std::vector<YAML::Node> docks = r.list("docks", false);
  std::set<std::string> dockNames;
  for (size_t i = 0; i < docks.size(); ++i) {
    world.docks.push_back(readDock(docks[i], file, i, world.arena));
    // The set holds the names met so far, so the second of two equal ones is reported, at its
    // `name` value. Robots are handled the same way below.
    if (!dockNames.insert(world.docks.back().name).second)
      failAtNode(file, docks[i]["name"], "duplicate dock name " + quoted(world.docks.back().name));
  }

  std::vector<YAML::Node> robots = r.list("robots", true);
  // An empty list is present and would get past the reading of the key, so it needs a test of its
  // own.
  if (robots.empty()) r.fail("robots", "must list at least one robot");
  std::set<std::string> names;
  for (size_t i = 0; i < robots.size(); ++i) {
    RobotDef robot = readRobot(robots[i], file, i, world.arena);
    if (!names.insert(robot.name).second)
      failAtNode(file, robots[i]["name"], "duplicate robot name " + quoted(robot.name));
    world.robots.push_back(std::move(robot));
  }
  world.north = r.number("north", world.north, kAngle);
  world.wgs84Reference = readWgs84Reference(r);
  // Read as long long because the largest seed, 4294967295, does not fit a 32-bit signed integer.
  // Once negative values are refused, the cast to unsigned keeps the value.
  long long seed = r.integer("seed", 0);
  if (seed < 0 || seed > kMaxSeed) r.fail("seed", "must be between 0 and " + std::to_string(kMaxSeed));
  world.seed = static_cast<std::uint64_t>(seed);
  r.finish();
  // Can run only now: it needs the devices of all robots as well as the reference, which is read
  // after them.
  checkGpsReference(world);
  return world;
}

}  // namespace

// Works in two steps, first parsing and then reading, and turns the YAML library's exceptions from
// either into a WorldError. Callers thus have one type to catch for a bad world, with `file` used
// only in messages.
WorldDef loadWorldText(const std::string& text, const std::string& file) {
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    // Without a mark the error has no position; 0, 0 keeps it out of the message. Otherwise the
    // mark's counts from 0 become counts from 1.
    if (e.mark.is_null()) throw WorldError(file, 0, 0, "malformed YAML: " + e.msg);
    throw WorldError(file, e.mark.line + 1, e.mark.column + 1, "malformed YAML: " + e.msg);
  }
  try {
    return readWorld(root, file);
  } catch (const WorldError&) {
    // Already carries its place and reason, so it is passed on unchanged.
    throw;
  } catch (const YAML::Exception& e) {
    // A node shape the reader did not expect (e.g. a list where a map belongs).
    if (e.mark.is_null()) throw WorldError(file, 0, 0, e.msg);
    throw WorldError(file, e.mark.line + 1, e.mark.column + 1, e.msg);
  }
}

// Loads a world from disk. The size limit applies while reading, before any YAML is parsed,
// because it is the node tree that would take the memory.
WorldDef loadWorldFile(const std::string& path) {
  std::string text;
  try {
    text = readBoundedFile(path, kMaxWorldBytes, "world file");
  } catch (const BoundedFileError& e) {
    // Turned into a WorldError without a position, so that a file that cannot be read reaches the
    // caller as the same type as one with bad content.
    throw WorldError(path, 0, 0, e.what());
  }
  return loadWorldText(text, path);
}

// The built-in text is parsed and checked like any other world on each call. It becomes a
// std::string by its terminating zero, which the generated array must therefore have.
WorldDef loadDefaultWorld() { return loadWorldText(tamrix_default_world, kDefaultWorldName); }

}  // namespace detail
}  // namespace tamrix
