// Definition structs of a world, as the loader reads them from a world file. Every field has
// the default documented in worlds/README.md; the loader has already checked ranges, so the
// engine builds from these without further validation. Lengths in metres, angles in radians
// (counter-clockwise), times in milliseconds.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

namespace tamrix {
namespace detail {

// Where an item was defined, for messages about it after loading.
struct Place {
  int line = 0;    // 1-based; 0 when unknown
  int column = 0;
};

struct Pose2D {
  double x = 0.0;
  double y = 0.0;
  double theta = 0.0;
};

struct Vec2 {
  double x = 0.0;
  double y = 0.0;
};

struct ArenaDef {
  double sizeX = 1.0;          // inner extent along x, centred on the origin
  double sizeY = 1.0;
  bool walls = true;
  double wallThickness = 0.01;
  double wallHeight = 0.1;
};

struct ObstacleDef {
  enum class Kind { Box, Cylinder };
  Kind kind = Kind::Box;
  double x = 0.0;
  double y = 0.0;
  double angle = 0.0;          // box only
  double length = 0.1;         // box: extent along its own x axis
  double width = 0.1;          // box: extent along its own y axis
  double radius = 0.05;        // cylinder
  double height = 0.1;         // vertical extent, for sensors that see in 3D
  double radarCrossSection = 1.0;  // m^2
};

// A point light: intensity in candela, so irradiance is intensity / distance^2 in lux.
struct LightDef {
  double x = 0.0;
  double y = 0.0;
  double height = 1.0;
  double intensity = 0.0;
  Place place;
};

struct LookupRow {
  double distance;             // metres, strictly increasing down the table
  double reading;
};

struct DistanceSensorDef {
  int type = 0;                // DistanceSensor::Type
  double aperture = 0.0;
  std::vector<LookupRow> lookupTable{{0.0, 0.0}, {0.1, 1000.0}};
};

// Which wheel of the drive a motor turns.
enum class Wheel { Left, Right, FrontLeft, FrontRight, BackLeft, BackRight };

struct MotorDef {
  double maxVelocity = 10.0;   // rad/s
  Wheel wheel = Wheel::Left;
  // N·m; infinity: the motor follows its command whatever the load (the drive is kinematic).
  double maxTorque = std::numeric_limits<double>::infinity();
};

struct LidarDef {
  int horizontalResolution = 180;
  double fov = 3.14159265358979323846;
  double minRange = 0.01;
  double maxRange = 10.0;
};

struct RadarDef {
  double minRange = 0.1;
  double maxRange = 5.0;
  double horizontalFov = 0.785;
  double verticalFov = 0.1;
  int maxNumberOfTargets = 32;   // at most 127, so the bridge's int8 count never wraps
  double frequency = 24.0;       // GHz
  double transmittedPower = 20.0;  // dBm
  double antennaGain = 20.0;     // dBi, for sending and receiving alike
};

struct RangeFinderDef {
  int width = 64;
  int height = 48;
  double fov = 1.0;              // horizontal; square pixels fix the vertical one
  double minRange = 0.01;
  double maxRange = 5.0;
  double mountHeight = 0.1;      // optical centre above the floor
};

struct LightSensorDef {
  double mountHeight = 0.05;
  // Irradiance (lux) -> reading.
  std::vector<LookupRow> lookupTable{{0.0, 0.0}, {100000.0, 100000.0}};
};

struct GpsDef {
  enum class CoordinateSystem { Local = 0, Wgs84 = 1 };  // GPS::getCoordinateSystem() codes
  CoordinateSystem coordinateSystem = CoordinateSystem::Local;
  double height = 0.0;         // of the antenna above the floor
  Place coordinateSystemPlace; // for the check against the world's WGS84 reference
};

// Compass, inertial unit, gyro, accelerometer: they read the robot's pose and motion at their
// mount and have no keys of their own.
struct MotionSensorDef {};

// A region of the robot's outline: a length x width rectangle centred on the sensor's pose.
struct TouchSensorDef {
  int type = 0;                // TouchSensor::Type
  double length = 0.02;        // along the sensor's heading
  double width = 0.02;         // across it
};

struct PositionSensorDef {
  Wheel wheel = Wheel::Left;
};

struct BrakeDef {
  Wheel wheel = Wheel::Left;
  double dampingConstant = 0.0;  // N·m·s/rad
};

struct ConnectorDef {
  std::string type = "default";  // must equal a dock's type for presence
  double distanceTolerance = 0.01;
  double angleTolerance = 0.2;
};

struct KeyboardDef {};

struct MouseDef {};

struct LedDef {
  // Empty: the state is a 0xRRGGBB colour itself. Otherwise state n (1..size) lights
  // colors[n - 1].
  std::vector<int> colors;
};

struct PenDef {
  int inkColor = 0;            // 0xRRGGBB
  double inkDensity = 1.0;     // 0..1, the ink's opacity
  double width = 0.01;         // of the trace, metres
  bool write = false;          // writing from the start
};

struct DeviceDef {
  std::string name;
  std::string model;
  int nodeType = 0;            // NodeType code of the kind
  Pose2D pose;                 // on the robot body, relative to its centre and heading
  // Standard deviation of the Gaussian noise on the readings, in the kind's unit (worlds/
  // README.md says where each kind applies it; a motor's is on its torque feedback); 0: exact.
  double noise = 0.0;
  std::variant<DistanceSensorDef, MotorDef, LidarDef, RadarDef, RangeFinderDef, LightSensorDef,
               GpsDef, MotionSensorDef, TouchSensorDef, PositionSensorDef, BrakeDef, ConnectorDef,
               KeyboardDef, MouseDef, LedDef, PenDef>
      params;
  Place place;
};

struct BodyDef {
  enum class Shape { Circle, Box };
  Shape shape = Shape::Circle;
  double radius = 0.05;        // circle
  double length = 0.1;         // box: along the robot's forward axis
  double width = 0.1;          // box: across it
  double mass = 0.5;           // kg
  double height = 0.1;         // what sensors that see in 3D meet of it
};

struct DriveDef {
  enum class Type { Differential, Skid };
  Type type = Type::Differential;
  double wheelRadius = 0.02;
  double track = 0.05;         // distance between the left and right wheels
  // Skid steering: the wheels slip sideways while turning, so the body turns slower than the
  // geometric track predicts; the effective track is track * trackFactor.
  double trackFactor = 1.5;
};

// The robot's battery, joules and watts; absent unless the world gives one.
struct BatteryDef {
  bool present = false;
  double capacity = 0.0;
  double energy = 0.0;         // at the start, 0..capacity
  double idlePower = 0.0;      // drawn at every step besides the motors' mechanical power
  double noise = 0.0;          // J, standard deviation of the battery sensor's noise
};

struct RobotDef {
  std::string name;
  std::string controller;
  std::string model;
  Pose2D pose;
  BodyDef body;
  DriveDef drive;
  std::vector<DeviceDef> devices;
  Place place;
  BatteryDef battery;
};

// A dock fixed in the world: a connector of the same type that reaches its point, facing it,
// within the tolerances is present there and can lock.
struct DockDef {
  std::string name;
  double x = 0.0;
  double y = 0.0;
  double angle = 0.0;          // the direction the dock faces (a connector docks facing back)
  std::string type = "default";
  double distanceTolerance = 0.01;
  double angleTolerance = 0.2;
  double chargePower = 0.0;    // W into the battery of a robot locked here; 0: not a charger
  Place place;
};

// The geodetic position of the arena's origin, for GPS devices reporting WGS84 coordinates.
struct Wgs84ReferenceDef {
  bool given = false;
  double latitude = 0.0;       // degrees, -90 < latitude < 90
  double longitude = 0.0;      // degrees, -180..180
  double altitude = 0.0;       // metres above the ellipsoid
};

struct WorldDef {
  std::string file;            // as given to the loader, for messages
  std::string description;
  double basicTimeStep = 32.0;
  ArenaDef arena;
  std::vector<ObstacleDef> obstacles;
  std::vector<RobotDef> robots;
  std::vector<LightDef> lights;
  double ambientLight = 0.0;   // lux, reaches every light sensor, shadows or not
  // Direction of north in the world, counter-clockwise from +x; +y by default, which makes +x
  // east (ENU).
  double north = 1.57079632679489661923;
  Wgs84ReferenceDef wgs84Reference;
  std::vector<DockDef> docks;
  // Seeds every device's noise stream, together with the device's identity.
  std::uint64_t seed = 0;
};

}  // namespace detail
}  // namespace tamrix
