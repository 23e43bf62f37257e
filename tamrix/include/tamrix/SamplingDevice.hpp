// Base of every device that takes samples on a schedule (distance sensor, lidar, GPS, ...): it
// owns enable(), disable(), getSamplingPeriod(), whether a sample is available and the device's
// reading noise, so a device kind writes only how it takes one sample.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include <tamrix/Device.hpp>

namespace tamrix {

namespace detail {
struct DeviceDef;

// Gaussian reading noise from a random stream of its own. The stream is seeded from the world's
// seed and the owner's identity alone, so what one device reads never depends on which other
// devices exist, are enabled, or sample before it. Every step of it is specified here (the
// generator, the seeding and the normal transform), so a seed gives the same readings with any
// standard library.
class NoiseStream {
 public:
  // Off: add() returns its value and draws nothing.
  NoiseStream() = default;
  // `sigma` is the standard deviation, 0 for off. `robot` and `device` name the owner; the
  // robot's battery sensor, which is no device, passes an empty device name (no device has one).
  NoiseStream(double sigma, std::uint64_t seed, const std::string& robot, const std::string& device);

  double sigma() const { return sigma_; }
  // `value` plus one draw of N(0, sigma^2). While on, every call takes exactly one draw, even
  // for a value that is not finite (which comes back as it is: infinity means "nothing seen"),
  // so that the stream stays in step with the number of values read, not with what they were.
  double add(double value) {
    if (sigma_ == 0.0) return value;
    const double n = sigma_ * gaussian();
    return std::isfinite(value) ? value + n : value;
  }
  // One standard normal draw.
  double gaussian();

 private:
  std::uint64_t next();

  double sigma_ = 0.0;
  std::uint64_t state_[4] = {0, 0, 0, 0};
  double spare_ = 0.0;
  bool hasSpare_ = false;
};

}  // namespace detail

class SamplingDevice : public Device {
 public:
  // Starts sampling every `samplingPeriod` ms of simulated time; the first sample is taken
  // with the next step. A period <= 0 disables. A new period keeps the latest sample; only
  // disabling forgets it.
  void enable(int samplingPeriod);
  void disable();
  // The period given to enable(), 0 while disabled.
  int getSamplingPeriod() const;
  // The world's `noise` of this device: the standard deviation of each reading in its kind's
  // unit; 0 when its readings are exact.
  double getNoise() const { return noise_.sigma(); }

 protected:
  SamplingDevice(detail::Simulation& sim, const detail::DeviceDef& def);

  // The device's world-file definition; lives as long as the simulation.
  const detail::DeviceDef& definition() const { return def_; }
  // True once a sample was taken since the device was last enabled from the disabled state;
  // a device reads NaN (or null) while this is false.
  bool hasSample() const { return hasSample_; }
  // The world's `noise` of this device: the standard deviation in its kind's unit, 0 when its
  // readings are exact. A kind calls addNoise() once for each value of every sample it takes,
  // in a fixed order, and clamps the result to its own limits.
  bool noisy() const { return noise_.sigma() > 0.0; }
  double addNoise(double value) { return noise_.add(value); }

 private:
  friend class detail::Simulation;
  // Takes one sample at `timeMs`; called only while enabled, when the schedule says so.
  virtual void takeSample(double timeMs) = 0;
  void sampleIfDue(double timeMs) final;

  const detail::DeviceDef& def_;
  detail::SampleSchedule schedule_;
  bool hasSample_ = false;
  detail::NoiseStream noise_;
};

}  // namespace tamrix
