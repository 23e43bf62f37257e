// The node's ~get_loggers, in place of roscpp's own. Debian's rosconsole with log4cxx 1.0
// destroys log4cxx's logger hierarchy when it lists the loggers (it takes ownership of a
// pointer it was only lent), so after any `rosconsole list` or rqt's logger tool the next
// log line of a new name crashes the node, and every later line is lost. This lists the same
// loggers through log4cxx itself. ~set_logger_level is roscpp's: it does not touch the hierarchy.
#pragma once

#include <ros/ros.h>
#include <roscpp/GetLoggers.h>

class RosLoggers {
 public:
  // After the node has started (roscpp advertises its own ~get_loggers then), before the
  // node's names are recorded for a master restart.
  explicit RosLoggers(ros::NodeHandle& privateHandle);
  ~RosLoggers();
  RosLoggers(const RosLoggers&) = delete;
  RosLoggers& operator=(const RosLoggers&) = delete;

  bool getLoggersCallback(roscpp::GetLoggers::Request& request,
                          roscpp::GetLoggers::Response& response);

 private:
  ros::ServiceServer server_;
};
