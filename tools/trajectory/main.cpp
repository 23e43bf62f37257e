// tamrix_trajectory: draws the runs of a world as a PNG seen from above.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "TrajectoryPicture.hpp"
#include "world/WorldLoader.hpp"

namespace {

// Help prints this to stdout and usageError prints it to stderr. The limits 50 and 8000 and the
// default 800 are repeated as literals in main, so text and code have to change together.
const char kUsage[] =
    "usage: tamrix_trajectory [options] WORLD TRAJECTORY...\n"
    "Draws the arena of the world file WORLD from above, with the path, start (hollow circle),\n"
    "end (filled disc) and contacts (red crosses) of each trajectory file (as written by the\n"
    "controller library when TAMRIX_TRAJECTORY is set). Grid lines are 1 m apart (10 m, 100 m\n"
    "... in large arenas, where 1 m lines would merge), every fifth darker.\n"
    "A legend under the map gives the world's name, each robot's colour, time simulated,\n"
    "distance travelled and contacts, the key to the marks and a scale bar; its text is set in\n"
    "DejaVu Sans (Debian package fonts-dejavu-core).\n"
    "Ink that a robot's pens left lies on the floor under the paths, and where one of its LEDs\n"
    "was lit, the LED's colour borders its path.\n"
    "options:\n"
    "  -o, --output FILE  PNG to write (default: <world name>_<size>m.png, e.g.\n"
    "                     default_1x1m.png, in the current directory)\n"
    "  --size PIXELS      pixels across the arena's longer side, 50 to 8000 (default 800)\n"
    "  -h, --help         this text\n";

// Returns the exit status so that main can report and leave in one statement; 2 marks a bad
// command line, 1 a failure while loading or drawing.
int usageError(const std::string& message) {
  std::fprintf(stderr, "tamrix_trajectory: %s\n%s", message.c_str(), kUsage);
  return 2;
}

// Only the last extension goes, and a leading dot is not taken for one: "runs/a.b.csv" gives
// "a.b", "runs/.csv" stays ".csv".
std::string stem(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

int main(int argc, char** argv) {
  std::string output;
  int size = 800;
  std::vector<std::string> positional;
  // Options and files may be mixed in any order, and the last of a repeated option wins.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "-o" || arg == "--output" || arg == "--size") {
      if (i + 1 >= argc) return usageError(arg + " needs a value");
      // Taking the value here skips the option test, so a file name that starts with a dash can
      // follow -o.
      const std::string value = argv[++i];
      if (arg == "--size") {
        char* end = nullptr;
        const long n = std::strtol(value.c_str(), &end, 10);
        // The end pointer rejects trailing characters, as in "800px". A number too big for long is
        // clamped by strtol and then fails the range test, so the cast to int loses nothing.
        if (value.empty() || *end != '\0' || n < 50 || n > 8000)
          return usageError("--size must be a whole number of pixels from 50 to 8000, not \"" +
                            value + "\"");
        size = static_cast<int>(n);
      } else {
        output = value;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usageError("unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() < 2) return usageError("a world file and at least one trajectory file");

  try {
    // The picture keeps a reference to this object, so it must outlive the picture.
    const tamrix::detail::WorldDef world = tamrix::detail::loadWorldFile(positional[0]);
    std::vector<tamrix_tools::RobotRun> runs;
    // Argument order sets each run's index, and with it the path colour and legend position.
    for (size_t i = 1; i < positional.size(); ++i)
      runs.push_back({stem(positional[i]), tamrix_tools::Trajectory::read(positional[i])});
    const tamrix_tools::TrajectoryPicture picture(world, size);
    // The folder of the world file is dropped, so "maps/default.world" at 1 by 1 m gives
    // "default_1x1m.png".
    if (output.empty()) output = stem(positional[0]) + "_" + picture.arenaSizeText() + ".png";
    picture.draw(runs).savePng(output);
    // Reached only if drawing and saving threw nothing.
    for (const tamrix_tools::RobotRun& run : runs)
      std::printf("%s: %.2f m travelled, %zu contacts\n", run.name.c_str(),
                  run.trajectory.pathLength(), run.trajectory.contacts().size());
    std::printf("picture: %s (%.1f pixels per metre)\n", output.c_str(), picture.pixelsPerMetre());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tamrix_trajectory: %s\n", e.what());
    return 1;
  }
  return 0;
}
