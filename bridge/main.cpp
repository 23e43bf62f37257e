// Entry of device_bridge: one node, run with the command line unchanged.
#include "Ros.hpp"

int main(int argc, char** argv) {
  Ros* ros = new Ros();
  ros->run(argc, argv);
  delete ros;
  return 0;
}
