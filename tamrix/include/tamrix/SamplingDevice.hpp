// Base of every device that takes samples on a schedule (distance sensor, lidar, GPS, ...): it
// owns enable(), disable(), getSamplingPeriod() and whether a sample is available, so a device
// kind writes only how it takes one sample.
#pragma once

#include <tamrix/Device.hpp>

namespace tamrix {

namespace detail {
struct DeviceDef;
}

class SamplingDevice : public Device {
 public:
  // Starts sampling every `samplingPeriod` ms of simulated time; the first sample is taken
  // with the next step. A period <= 0 disables. A new period keeps the latest sample; only
  // disabling forgets it.
  void enable(int samplingPeriod);
  void disable();
  // The period given to enable(), 0 while disabled.
  int getSamplingPeriod() const;

 protected:
  SamplingDevice(detail::Simulation& sim, const detail::DeviceDef& def);

  // The device's world-file definition; lives as long as the simulation.
  const detail::DeviceDef& definition() const { return def_; }
  // True once a sample was taken since the device was last enabled from the disabled state;
  // a device reads NaN (or null) while this is false.
  bool hasSample() const { return hasSample_; }

 private:
  // Takes one sample at `timeMs`; called only while enabled, when the schedule says so.
  virtual void takeSample(double timeMs) = 0;
  void sampleIfDue(double timeMs) final;

  const detail::DeviceDef& def_;
  detail::SampleSchedule schedule_;
  bool hasSample_ = false;
};

}  // namespace tamrix
