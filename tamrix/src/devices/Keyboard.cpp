/*
 * Queues key codes in two stages: press() collects them in pending_, and a sample moves them to
 * readable_, where getKey() takes the oldest first or returns -1. While the sampling period is 0,
 * presses are dropped.
 */
#include <tamrix/Keyboard.hpp>

namespace tamrix {

namespace {

// Keys nobody reads must not pile up without bound.
constexpr std::size_t kMaxUnread = 256;

}  // namespace

Keyboard::Keyboard(detail::Simulation& sim, const detail::DeviceDef& def) : SamplingDevice(sim, def) {}

int Keyboard::getKey() {
  if (getSamplingPeriod() == 0) {
    pending_.clear();
    readable_.clear();
    return -1;
  }
  if (readable_.empty()) return -1;
  const int key = readable_.front();
  readable_.pop_front();
  return key;
}

void Keyboard::press(int code) {
  if (getSamplingPeriod() == 0) return;  // nobody listens
  pending_.push_back(code);
}

void Keyboard::forgetIfDisabled() {
  if (getSamplingPeriod() != 0) return;
  pending_.clear();
  readable_.clear();
}

void Keyboard::takeSample(double) {
  readable_.insert(readable_.end(), pending_.begin(), pending_.end());
  pending_.clear();
  while (readable_.size() > kMaxUnread) readable_.pop_front();
}

// Skips pending_ and checks neither the period nor the limit; the next sample trims any excess.
void Keyboard::makeReadable(const std::vector<int>& codes) {
  readable_.insert(readable_.end(), codes.begin(), codes.end());
}

}  // namespace tamrix
