// Puts the node back on the ROS master after the master restarts. roscpp registers a service,
// topic or subscription once, when it is made; a restarted master knows none of them, so new
// clients could not find the node although its connections still work.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class MasterWatch {
 public:
  // Notes the services this node has registered (roscpp cannot list them; they are all made
  // at start-up) and the master's identity, then checks the master every `interval` on a
  // thread of its own, so that the step loop never waits on it.
  explicit MasterWatch(std::chrono::milliseconds interval = std::chrono::milliseconds(500));
  // Stops the thread.
  ~MasterWatch();
  MasterWatch(const MasterWatch&) = delete;
  MasterWatch& operator=(const MasterWatch&) = delete;

  // How many times the node was registered again.
  int reregistrations() const { return reregistrations_; }

 private:
  void run(std::chrono::milliseconds interval);
  // True when the master answering now is the one the node is registered with.
  bool masterKnowsUs();
  void registerEverything();

  std::vector<std::string> services_;
  int masterPid_ = -1;
  std::atomic<int> reregistrations_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};
