// A private rosmaster for one test process: started on a free loopback port, with its logs in a
// temporary directory, and stopped when the object goes away. The constructor points this
// process's ROS_MASTER_URI (and ROS_LOG_DIR, ROS_HOME) at it, so it must run before ros::init.
// The master ends with the thread that made it, also when that thread dies abnormally.
#pragma once

#include <string>
#include <sys/types.h>

namespace testsupport {

class RosMaster {
 public:
  RosMaster();
  ~RosMaster();
  RosMaster(const RosMaster&) = delete;
  RosMaster& operator=(const RosMaster&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string uri() const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string logDir_;
};

// A loopback TCP port that was free a moment ago.
int freePort();

}  // namespace testsupport
