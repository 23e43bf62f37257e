// tamrix_map: writes a world's walls and obstacles as a map server's map (PGM + YAML), the grid
// the bridge publishes on <prefix>/map.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <tamrix/OccupancyMap.hpp>
#include <tamrix/Robot.hpp>

namespace {

const char kUsage[] =
    "usage: tamrix_map [options] WORLD\n"
    "Writes the walls and obstacles of the world file WORLD as an occupancy map in the format\n"
    "of ROS's map_server: OUTPUT.pgm (black occupied, white free; the top row is the largest\n"
    "y) and OUTPUT.yaml (image, resolution, origin of the bottom left corner in the world\n"
    "frame). A cell is occupied when a wall or obstacle overlaps it at all; robots are left\n"
    "out. It is the grid device_bridge publishes on <prefix>/map at the same resolution.\n"
    "options:\n"
    "  -o, --output OUTPUT     path without extension (default: the world file's name, in\n"
    "                          the current directory)\n"
    "  -r, --resolution METRES side of a cell (default 0.05)\n"
    "  -h, --help              this text\n";

// Returns the status so that callers can report and leave main in one statement.
int usageError(const std::string& message) {
  std::fprintf(stderr, "tamrix_map: %s\nTry 'tamrix_map --help'.\n", message.c_str());
  return 2;
}

// "worlds/arena.world" gives "arena". A dot in first place does not start an extension, so
// ".world" stays whole.
std::string stem(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool writeFile(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "tamrix_map: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  // A short count means failure, but a full count may still sit in the stream's buffer, so success
  // is not known before fclose has flushed it.
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose may change errno, so the reason for a failed write is kept first.
  const int saved = errno;
  // fclose stands first in the condition so that the file is closed even when the write failed.
  // The message then uses the saved error for a failed write and the current one for a failed
  // close.
  if (std::fclose(f) != 0 || !written) {
    std::fprintf(stderr, "tamrix_map: cannot write %s: %s\n", path.c_str(),
                 std::strerror(written ? errno : saved));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string output, world;
  double resolution = 0.05;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "-o" || arg == "--output" || arg == "-r" || arg == "--resolution") {
      if (i + 1 >= argc) return usageError(arg + " needs a value");
      const std::string value = argv[++i];
      if (arg == "-o" || arg == "--output") {
        if (value.empty()) return usageError(arg + " needs a path");
        output = value;
        // The output path is complete here; going on would read it as a number.
        continue;
      }
      char* end = nullptr;
      resolution = std::strtod(value.c_str(), &end);
      // Written as a negated comparison so that "nan", which compares false with everything, is
      // refused too. Trailing text as in "0.05m" leaves the end pointer at the "m".
      if (value.empty() || *end != '\0' || !(resolution > 0.0) || !std::isfinite(resolution))
        return usageError("invalid " + arg + " '" + value + "': expected metres > 0");
    } else if (!arg.empty() && arg[0] == '-') {
      return usageError("unknown option '" + arg + "'");
    } else if (world.empty()) {
      world = arg;
    } else {
      return usageError("unexpected argument '" + arg + "' (one world file)");
    }
  }
  if (world.empty()) return usageError("no world file given");
  // stem() drops the folder too, so the default files land in the current directory and not beside
  // the world file.
  if (output.empty()) output = stem(world);

  // The library reads its world from the environment, as a controller's would; nothing else
  // of a run (pacing, trajectory, view, events) is wanted here.
  ::setenv("TAMRIX_WORLD", world.c_str(), 1);
  for (const char* name : {"TAMRIX_ROBOT", "TAMRIX_TRAJECTORY", "TAMRIX_VIEW", "TAMRIX_EVENTS",
                           "TAMRIX_DURATION", "TAMRIX_PACING"})
    ::unsetenv(name);
  // Declared outside the block so that the map outlives the robot, which is gone before any file
  // is written.
  tamrix::OccupancyMap map;
  {
    // Has to come after the environment is set, as this is where the world is read.
    tamrix::Robot robot;
    const tamrix::Robot::Layout layout = robot.getLayout();
    // The resolution can only be judged against the loaded layout, so this test comes late, yet it
    // still counts as a usage error with status 2.
    const std::string problem = tamrix::occupancyResolutionProblem(layout, resolution);
    if (!problem.empty()) return usageError(problem);
    map = tamrix::makeOccupancyMap(layout, resolution);
  }

  std::string pgm = "P5\n" + std::to_string(map.width) + " " + std::to_string(map.height) +
                    "\n255\n";
  const size_t header = pgm.size();
  // One byte per cell follows the text header. With 4 columns and 3 rows, the cell in row 0,
  // column 1 lands at offset 2 * 4 + 1 = 9 after the header, in the image's last row.
  pgm.resize(header + map.cells.size());
  // The image's first row is the grid's last: map_server puts the top row at the largest y.
  for (int row = 0; row < map.height; ++row)
    for (int col = 0; col < map.width; ++col)
      pgm[header + static_cast<size_t>(map.height - 1 - row) * map.width + col] = static_cast<char>(
          map.cells[static_cast<size_t>(row) * map.width + col] == tamrix::OccupancyMap::kOccupied
              ? 0
              : 254);
  char yaml[512];
  const std::string image = stem(output) + ".pgm";
  // map_server reads a pixel p as occupancy (255 - p) / 255 when negate is 0. Black 0 gives 1.0,
  // above 0.65 and so occupied; 254 gives about 0.004, below 0.196 and so free. The pixel values
  // and the two thresholds must be changed together.
  std::snprintf(yaml, sizeof yaml,
                "image: %s\nresolution: %.9g\norigin: [%.9g, %.9g, 0.0]\nnegate: 0\n"
                "occupied_thresh: 0.65\nfree_thresh: 0.196\n",
                image.c_str(), map.resolution, map.originX, map.originY);
  // The YAML is written after the image and only if that succeeded, so a failed image brings no
  // new description with it.
  if (!writeFile(output + ".pgm", pgm) || !writeFile(output + ".yaml", yaml)) return 1;
  std::printf("tamrix_map: %s.pgm (%d x %d cells of %g m) and %s.yaml\n", output.c_str(),
              map.width, map.height, map.resolution, output.c_str());
  return 0;
}
