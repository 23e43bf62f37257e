/*
 * Answers a node's get_loggers service with the name and effective level of the loggers log4cxx
 * currently knows, sorted by name. The constructor swaps the service in; each call then builds its
 * answer afresh.
 */
#include "RosLoggers.hpp"

#include <algorithm>

#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <ros/service_manager.h>

namespace {

// rosconsole's level words, as its clients expect them.
const char* levelWord(const log4cxx::LevelPtr& level) {
  // A missing level counts as info. Thresholds are tested from the highest down, so a level
  // between two words takes the lower one, and whatever lies below info, trace included, becomes
  // debug.
  const int value = level ? level->toInt() : log4cxx::Level::INFO_INT;
  if (value >= log4cxx::Level::FATAL_INT) return "fatal";
  if (value >= log4cxx::Level::ERROR_INT) return "error";
  if (value >= log4cxx::Level::WARN_INT) return "warn";
  if (value >= log4cxx::Level::INFO_INT) return "info";
  return "debug";
}

}  // namespace

RosLoggers::RosLoggers(ros::NodeHandle& privateHandle) {
  const std::string name = privateHandle.resolveName("get_loggers");
  // roscpp refuses a second service of the same name within a node, so the existing one has to go
  // first.
  ros::ServiceManager::instance()->unadvertiseService(name);
  server_ = privateHandle.advertiseService("get_loggers", &RosLoggers::getLoggersCallback, this);
}

RosLoggers::~RosLoggers() { server_.shutdown(); }

bool RosLoggers::getLoggersCallback(roscpp::GetLoggers::Request&,
                                    roscpp::GetLoggers::Response& response) {
  // LogManager holds the hierarchy by a shared pointer of its own: listing through it is safe.
  for (const log4cxx::LoggerPtr& logger : log4cxx::LogManager::getCurrentLoggers()) {
    roscpp::Logger entry;
    logger->getName(entry.name);
    entry.level = levelWord(logger->getEffectiveLevel());
    response.loggers.push_back(std::move(entry));
  }
  std::sort(response.loggers.begin(), response.loggers.end(),
            [](const roscpp::Logger& a, const roscpp::Logger& b) { return a.name < b.name; });
  return true;
}
