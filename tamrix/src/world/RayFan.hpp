// The fixed directions of a sensor's rays relative to its heading, with their cosines and sines
// computed once, so that a scan needs one sine and cosine (of the heading) instead of one pair
// per ray.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace tamrix {
namespace detail {

class RayFan {
 public:
  // Angles in radians, counter-clockwise from the sensor's heading, in the order of the results.
  explicit RayFan(std::vector<double> offsets) : offsets_(std::move(offsets)) {
    cos_.reserve(offsets_.size());
    sin_.reserve(offsets_.size());
    for (double offset : offsets_) {
      cos_.push_back(std::cos(offset));
      sin_.push_back(std::sin(offset));
      widest_ = std::max(widest_, std::fabs(offset));
    }
    widestSine_ = std::sin(std::min(widest_, M_PI / 2));
  }

  size_t size() const { return offsets_.size(); }
  double offset(size_t i) const { return offsets_[i]; }
  double cos(size_t i) const { return cos_[i]; }
  double sin(size_t i) const { return sin_[i]; }
  const double* cosines() const { return cos_.data(); }
  const double* sines() const { return sin_.data(); }
  // The largest |offset|.
  double widestOffset() const { return widest_; }
  // Whether every ray points less than a quarter turn off the heading, and the sine of the
  // widest offset: such a fan's rays of length L lie in a box L long along the heading and
  // 2 L widestSine() across.
  bool narrow() const { return widest_ < 1.5; }
  double widestSine() const { return widestSine_; }

 private:
  std::vector<double> offsets_;
  std::vector<double> cos_;
  std::vector<double> sin_;
  double widest_ = 0.0;
  double widestSine_ = 0.0;
};

}  // namespace detail
}  // namespace tamrix
