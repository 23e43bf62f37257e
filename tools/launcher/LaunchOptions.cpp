/*
 * Turns the argument list into a LaunchOptions value in one pass from left to right, so a repeated
 * option takes its last setting. Whatever cannot be accepted leaves as a UsageError whose message
 * quotes the offending text, and the half-filled options are dropped with it. Values are checked
 * while they are read: seconds by one helper, the view's address by another that fills three
 * fields together. The address is stored as written, brackets included, and viewAddress() later
 * gives the form to listen on.
 */
#include "LaunchOptions.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <arpa/inet.h>

namespace tamrix_tools {

namespace {

// The end pointer must reach the end of the text, so "5s" is refused although strtod reads a 5
// from it. "inf" and "nan" also parse as numbers and are caught by the isfinite test.
double positiveSeconds(const std::string& option, const std::string& text) {
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
  // refuse a good value.
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value) || value <= 0.0)
    throw UsageError(option + " needs a positive number of seconds, not \"" + text + "\"");
  return value;
}

// [HOST:]PORT, as TAMRIX_VIEW takes it.
void parseView(const std::string& text, LaunchOptions& options) {
  // The last colon separates the port, because an IPv6 host has colons of its own: "[::1]:8080"
  // gives host "[::1]" and port "8080".
  const size_t colon = text.rfind(':');
  const std::string host = colon == std::string::npos ? "" : text.substr(0, colon);
  const std::string port = colon == std::string::npos ? text : text.substr(colon + 1);
  // Five digits at most keep std::stoi below from overflowing, and the digit test keeps it from
  // throwing. ":8080" is refused, since a colon promises a host; "8080" alone leaves the host
  // empty.
  bool valid = !port.empty() && port.size() <= 5 &&
               port.find_first_not_of("0123456789") == std::string::npos &&
               (colon == std::string::npos || !host.empty()) &&
               host.find_first_of(" \t/") == std::string::npos;
  if (valid && std::stoi(port) > 65535) valid = false;
  // The address listened on is the one written: an IP address or localhost, no name resolved.
  unsigned char address[16];
  // inet_pton serves as a syntax check and the bytes it writes are not used. An IPv6 address
  // without brackets, as in "::1:8080", goes to the IPv4 test and fails there.
  if (valid && !host.empty() && host != "localhost") {
    const bool v6 = host.size() > 2 && host.front() == '[' && host.back() == ']';
    valid = v6 ? inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), address) == 1
               : inet_pton(AF_INET, host.c_str(), address) == 1;
  }
  if (!valid)
    throw UsageError("--view needs [HOST:]PORT with HOST an IP address or localhost and PORT 0 "
                     "to 65535 (0: a free port), not \"" +
                     text + "\"");
  options.view = true;
  options.viewHost = host;
  options.viewPort = std::stoi(port);
}

}  // namespace

const char* LaunchOptions::usage() {
  return "usage: tamrix_launch [options] WORLD\n"
         "Runs the world file WORLD the way a simulator does: this process runs the one world\n"
         "every robot moves in, and each robot's controller program (its `controller` field,\n"
         "looked up next to tamrix_launch, then on PATH) runs as its own process, told its\n"
         "world and robot through TAMRIX_WORLD and TAMRIX_ROBOT and connected to this world\n"
         "through TAMRIX_WORLD_SOCKET; time advances when every controller has asked for its\n"
         "next step. Ctrl-C or SIGTERM stops every controller through its normal shut-down.\n"
         "Each robot's trajectory goes to DIR/<robot>.csv and a picture of the run to\n"
         "DIR/<world>_<size>m.png. A controller's output goes to DIR/<robot>.log (its first\n"
         "8 MiB and its last lines); the last lines are shown when it fails, and a controller\n"
         "the world waits for is named in the progress lines. No controller outlives\n"
         "tamrix_launch.\n"
         "options:\n"
         "  --duration SECONDS  stop after this much simulated time (default: run until Ctrl-C)\n"
         "  --fast              simulate as fast as possible\n"
         "  --realtime          keep pace with the wall clock (the default)\n"
         "  --output DIR        where trajectories, logs and the picture go (default:\n"
         "                      tamrix_output)\n"
         "  --no-picture        draw no picture\n"
         "  --progress SECONDS  wall time between progress lines (default: 5)\n"
         "  --connect-timeout SECONDS\n"
         "                      how long the world waits for a controller to connect, from\n"
         "                      the start or the last controller that did, before the run\n"
         "                      goes on without it (default: 30)\n"
         "  --view [HOST:]PORT  serve one live view of every robot in the browser on PORT (0: a\n"
         "                      free port; the world prints the address to open); HOST, an IP\n"
         "                      address, defaults to 127.0.0.1, the loopback address. Keys and\n"
         "                      clicks in the page go to the robot selected there\n"
         "  -h, --help          this text\n"
         "exit status: 0 when every controller exited with status 0, 1 when one did not or the\n"
         "picture could not be drawn, 2 for a bad command line or world.\n";
}

LaunchOptions LaunchOptions::parse(int argc, const char* const* argv) {
  LaunchOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advances the loop's own index, so the value is not seen again as an argument. The next
    // argument is taken whatever it looks like: "--duration --fast" fails in positiveSeconds with
    // "--fast" as the bad number.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError(arg + " needs a value");
      return argv[++i];
    };
    // Help ends the parse at once, so it needs no world file and later arguments are not looked
    // at. An error further left has already thrown.
    if (arg == "-h" || arg == "--help") {
      options.help = true;
      return options;
    } else if (arg == "--duration") {
      options.duration = positiveSeconds(arg, value());
    } else if (arg == "--fast") {
      options.realtime = false;
    } else if (arg == "--realtime") {
      options.realtime = true;
    } else if (arg == "--output") {
      options.outputDir = value();
      if (options.outputDir.empty()) throw UsageError("--output needs a folder name");
    } else if (arg == "--no-picture") {
      options.picture = false;
    } else if (arg == "--progress") {
      options.progressInterval = positiveSeconds(arg, value());
    } else if (arg == "--connect-timeout") {
      options.connectTimeout = positiveSeconds(arg, value());
    } else if (arg == "--view") {
      parseView(value(), options);
    } else if (arg.rfind("--view=", 0) == 0) {
      // 7 is the length of "--view=". The other options have no form with an equals sign;
      // "--duration=5" ends as an unknown option.
      parseView(arg.substr(7), options);
    } else if (arg.rfind("__", 0) == 0 && arg.find(":=") != std::string::npos) {
      // roslaunch gives the programs it starts their node name and log file (__name:=, __log:=)
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" is too short for this branch and is taken as the world's name.
      throw UsageError("unknown option " + arg);
    } else if (options.world.empty()) {
      options.world = arg;
    } else {
      throw UsageError("one world file only; also given \"" + arg + "\"");
    }
  }
  if (options.world.empty()) throw UsageError("no world file given");
  return options;
}

// Brackets serve only to set an IPv6 host apart from its port, so "[::1]" becomes "::1" here. The
// empty test comes first because front() on an empty string is undefined.
std::string LaunchOptions::viewAddress() const {
  if (viewHost.empty() || viewHost == "localhost") return "127.0.0.1";
  if (viewHost.front() == '[') return viewHost.substr(1, viewHost.size() - 2);
  return viewHost;
}

}  // namespace tamrix_tools
