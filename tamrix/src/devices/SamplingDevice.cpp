#include <tamrix/SamplingDevice.hpp>

#include "world/Simulation.hpp"
#include "world/WorldDef.hpp"

namespace tamrix {

namespace detail {

namespace {

std::uint64_t splitMix64(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// FNV-1a over the bytes: the same on every build and platform, unlike std::hash.
std::uint64_t fnv1a(std::uint64_t hash, const std::string& bytes) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

NoiseStream::NoiseStream(double sigma, std::uint64_t seed, const std::string& robot,
                         const std::string& device)
    : sigma_(sigma) {
  // Identity: the robot's name, a NUL, the device's name.
  std::uint64_t identity = fnv1a(0xcbf29ce484222325ULL, robot);
  identity = fnv1a(identity, std::string(1, '\0'));
  identity = fnv1a(identity, device);
  std::uint64_t x = seed;
  std::uint64_t mixed = splitMix64(x) ^ identity;
  for (std::uint64_t& word : state_) word = splitMix64(mixed);
}

// xoshiro256** (Blackman and Vigna).
std::uint64_t NoiseStream::next() {
  const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
  const std::uint64_t t = state_[1] << 17;
  state_[2] ^= state_[0];
  state_[3] ^= state_[1];
  state_[1] ^= state_[2];
  state_[0] ^= state_[3];
  state_[2] ^= t;
  state_[3] = rotl(state_[3], 45);
  return result;
}

// Marsaglia's polar method: two normals from each accepted pair of uniforms, the second kept
// for the next call.
double NoiseStream::gaussian() {
  if (hasSpare_) {
    hasSpare_ = false;
    return spare_;
  }
  double u, v, s;
  do {
    // 53 random bits, uniform on [0, 1), stretched to [-1, 1).
    u = static_cast<double>(next() >> 11) * 0x1.0p-52 - 1.0;
    v = static_cast<double>(next() >> 11) * 0x1.0p-52 - 1.0;
    s = u * u + v * v;
  } while (s >= 1.0 || s == 0.0);
  const double f = std::sqrt(-2.0 * std::log(s) / s);
  spare_ = v * f;
  hasSpare_ = true;
  return u * f;
}

}  // namespace detail

SamplingDevice::SamplingDevice(detail::Simulation& sim, const detail::DeviceDef& def)
    : Device(sim, def.name, def.model, def.nodeType),
      def_(def),
      noise_(def.noise, sim.world().seed, sim.robot().name, def.name) {}

void SamplingDevice::enable(int samplingPeriod) {
  simulation().command(*this, detail::Command::Enable, samplingPeriod);
  schedule_.enable(samplingPeriod);
  if (schedule_.period() == 0) hasSample_ = false;
}

void SamplingDevice::disable() { enable(0); }

int SamplingDevice::getSamplingPeriod() const { return schedule_.period(); }

void SamplingDevice::sampleIfDue(double timeMs) {
  if (!schedule_.due(timeMs)) return;
  takeSample(timeMs);
  hasSample_ = true;
  markSampled();
}

}  // namespace tamrix
