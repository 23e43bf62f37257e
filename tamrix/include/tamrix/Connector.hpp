// A connector on the robot body, at its pose and facing along its heading. It is present at a
// dock of the world (worlds/README.md, `docks`) of the same type when its point lies within the
// distance tolerance of the dock's point and it faces the dock within the angle tolerance (the
// smaller tolerance of connector and dock applies). lock() holds the robot to the dock with a
// rigid joint: at once when the connector is present, else as soon as it becomes present;
// unlock() lets go. A robot locked to a charging dock charges its battery.
#pragma once

#include <tamrix/Device.hpp>

namespace tamrix {

class Connector : public Device {
 public:
  // Presence sampling, as SamplingDevice::enable(): the first sample with the next step; a
  // period <= 0 disables.
  void enablePresence(int samplingPeriod);
  void disablePresence();
  int getPresenceSamplingPeriod() const;
  // 1 while present at a matching dock, 0 otherwise; -1 before the first sample after
  // enablePresence() and while disabled.
  int getPresence() const;

  void lock();
  void unlock();
  // True between lock() and unlock(), whether or not the robot is held yet.
  bool isLocked() const;

 private:
  friend class detail::Simulation;
  Connector(detail::Simulation& sim, const detail::DeviceDef& def);
  void sampleIfDue(double timeMs) override;
  void restart() override;

  const detail::DeviceDef& def_;
  detail::SampleSchedule schedule_;
  int presence_ = -1;
  bool locked_ = false;
};

}  // namespace tamrix
