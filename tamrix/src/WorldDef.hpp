// Definition structs of a world, as the loader reads them from a world file. Every field has
// the default documented in worlds/README.md; the loader has already checked ranges, so the
// engine builds from these without further validation. Lengths in metres, angles in radians
// (counter-clockwise), times in milliseconds.
#pragma once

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
};

struct LidarDef {
  int horizontalResolution = 180;
  double fov = 3.14159265358979323846;
  double minRange = 0.01;
  double maxRange = 10.0;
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
  std::variant<DistanceSensorDef, MotorDef, LidarDef, KeyboardDef, MouseDef, LedDef, PenDef> params;
  Place place;
};

struct BodyDef {
  enum class Shape { Circle, Box };
  Shape shape = Shape::Circle;
  double radius = 0.05;        // circle
  double length = 0.1;         // box: along the robot's forward axis
  double width = 0.1;          // box: across it
  double mass = 0.5;           // kg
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

struct RobotDef {
  std::string name;
  std::string controller;
  std::string model;
  Pose2D pose;
  BodyDef body;
  DriveDef drive;
  std::vector<DeviceDef> devices;
  Place place;
};

struct WorldDef {
  std::string file;            // as given to the loader, for messages
  std::string description;
  double basicTimeStep = 32.0;
  ArenaDef arena;
  std::vector<ObstacleDef> obstacles;
  std::vector<RobotDef> robots;
};

}  // namespace detail
}  // namespace tamrix
