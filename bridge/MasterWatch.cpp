#include "MasterWatch.hpp"

#include <set>

#include <ros/connection_manager.h>
#include <ros/master.h>
#include <ros/network.h>
#include <ros/ros.h>
#include <ros/service_manager.h>
#include <ros/xmlrpc_manager.h>
#include <xmlrpcpp/XmlRpcClient.h>

namespace {

XmlRpc::XmlRpcValue request(std::initializer_list<std::string> args) {
  XmlRpc::XmlRpcValue params;
  params.setSize(0);
  int i = 0;
  for (const std::string& arg : args) params[i++] = arg;
  return params;
}

// One call to the master that does not wait for it; payload on success.
bool callMaster(const std::string& method, const XmlRpc::XmlRpcValue& params,
                XmlRpc::XmlRpcValue& payload) {
  XmlRpc::XmlRpcValue response;
  return ros::master::execute(method, params, response, payload, false);
}

// [[name, type], ...] of this node's publications or subscriptions, from its own slave API:
// roscpp keeps the types of subscriptions to itself otherwise.
std::vector<std::pair<std::string, std::string>> ownTopics(const char* method) {
  std::vector<std::pair<std::string, std::string>> topics;
  std::string host;
  uint32_t port = 0;
  if (!ros::network::splitURI(ros::XMLRPCManager::instance()->getServerURI(), host, port))
    return topics;
  XmlRpc::XmlRpcClient client(host.c_str(), static_cast<int>(port), "/");
  XmlRpc::XmlRpcValue response;
  if (!client.execute(method, request({ros::this_node::getName()}), response)) return topics;
  if (response.getType() != XmlRpc::XmlRpcValue::TypeArray || response.size() < 3 ||
      response[2].getType() != XmlRpc::XmlRpcValue::TypeArray)
    return topics;
  for (int i = 0; i < response[2].size(); ++i) {
    XmlRpc::XmlRpcValue& entry = response[2][i];
    if (entry.getType() == XmlRpc::XmlRpcValue::TypeArray && entry.size() == 2)
      topics.emplace_back(std::string(entry[0]), std::string(entry[1]));
  }
  return topics;
}

// The services the master lists for this node. Asked through a client of its own: roscpp keeps
// its client to the master for later calls (getPid every interval here), and with it the
// buffer of the largest answer it received, this one, the whole system state: about 3.5 kB per
// device of nine services, for the life of the node.
std::vector<std::string> ownServices() {
  std::vector<std::string> names;
  XmlRpc::XmlRpcClient client(ros::master::getHost().c_str(),
                              static_cast<int>(ros::master::getPort()), "/");
  XmlRpc::XmlRpcValue response;
  const bool answered = client.execute("getSystemState", request({ros::this_node::getName()}),
                                       response) &&
                        !client.isFault();
  client.close();
  // [code, status, [publishers, subscribers, services]], code 1 for success.
  if (!answered || response.getType() != XmlRpc::XmlRpcValue::TypeArray || response.size() != 3 ||
      response[0].getType() != XmlRpc::XmlRpcValue::TypeInt || int(response[0]) != 1 ||
      response[2].getType() != XmlRpc::XmlRpcValue::TypeArray || response[2].size() != 3)
    return names;
  XmlRpc::XmlRpcValue& services = response[2][2];
  for (int i = 0; i < services.size(); ++i) {
    XmlRpc::XmlRpcValue& providers = services[i][1];
    for (int j = 0; j < providers.size(); ++j) {
      if (std::string(providers[j]) == ros::this_node::getName()) {
        names.push_back(services[i][0]);
        break;
      }
    }
  }
  return names;
}

}  // namespace

MasterWatch::MasterWatch(std::chrono::milliseconds interval) : services_(ownServices()) {
  XmlRpc::XmlRpcValue payload;
  if (callMaster("getPid", request({ros::this_node::getName()}), payload)) masterPid_ = payload;
  thread_ = std::thread(&MasterWatch::run, this, interval);
}

MasterWatch::~MasterWatch() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void MasterWatch::run(std::chrono::milliseconds interval) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, interval, [this] { return stop_; })) {
    // Leave the master alone once roscpp shuts down (a signal, rosnode kill).
    if (ros::isShuttingDown()) break;
    lock.unlock();
    if (!masterKnowsUs() && !ros::isShuttingDown()) registerEverything();
    lock.lock();
  }
}

bool MasterWatch::masterKnowsUs() {
  XmlRpc::XmlRpcValue payload;
  // Not answering: nothing to do until it is back.
  if (!callMaster("getPid", request({ros::this_node::getName()}), payload)) return true;
  const int pid = payload.getType() == XmlRpc::XmlRpcValue::TypeInt ? int(payload) : -1;
  if (pid != masterPid_) {
    masterPid_ = pid;
    return false;
  }
  // The same process id: a master that lost us some other way does not know the node.
  return callMaster("lookupNode",
                    request({ros::this_node::getName(), ros::this_node::getName()}), payload);
}

void MasterWatch::registerEverything() {
  const std::string caller = ros::this_node::getName();
  const std::string callerApi = ros::XMLRPCManager::instance()->getServerURI();
  const std::string serviceApi = "rosrpc://" + ros::network::getHost() + ":" +
                                 std::to_string(ros::ConnectionManager::instance()->getTCPPort());
  XmlRpc::XmlRpcValue payload;
  ROS_INFO("The ROS master at %s restarted: registering this node's names again.",
           ros::master::getURI().c_str());
  for (const std::string& service : services_) {
    // Skip what was taken down since start-up.
    if (!ros::ServiceManager::instance()->lookupServicePublication(service)) continue;
    callMaster("registerService", request({caller, service, serviceApi, callerApi}), payload);
  }
  std::set<std::string> registered;
  for (const auto& topic : ownTopics("getPublications")) {
    if (callMaster("registerPublisher", request({caller, topic.first, topic.second, callerApi}),
                   payload))
      registered.insert(topic.first);
  }
  for (const auto& topic : ownTopics("getSubscriptions")) {
    if (!callMaster("registerSubscriber", request({caller, topic.first, topic.second, callerApi}),
                    payload))
      continue;
    // The publishers the new master knows of: roscpp connects to them through its own
    // publisherUpdate, as when the master calls it.
    std::string host;
    uint32_t port = 0;
    if (!ros::network::splitURI(callerApi, host, port)) continue;
    XmlRpc::XmlRpcValue params = request({"/master", topic.first});
    params[2] = payload;
    XmlRpc::XmlRpcValue ignored;
    XmlRpc::XmlRpcClient(host.c_str(), static_cast<int>(port), "/")
        .execute("publisherUpdate", params, ignored);
  }
  // A topic the step loop took down meanwhile must not stay registered.
  for (const auto& topic : ownTopics("getPublications")) registered.erase(topic.first);
  for (const std::string& topic : registered)
    callMaster("unregisterPublisher", request({caller, topic, callerApi}), payload);
  ++reregistrations_;
}
