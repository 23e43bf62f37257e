#include <tamrix/RangeFinder.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "devices/ImageFile.hpp"
#include "world/Simulation.hpp"

namespace tamrix {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

const detail::RangeFinderDef& params(const detail::DeviceDef& def) {
  return std::get<detail::RangeFinderDef>(def.params);
}

}  // namespace

RangeFinder::RangeFinder(detail::Simulation& sim, const detail::DeviceDef& def)
    : SamplingDevice(sim, def),
      image_(static_cast<size_t>(params(def).width) * static_cast<size_t>(params(def).height)) {}

void RangeFinder::takeSample(double) {
  const detail::RangeFinderDef& p = params(definition());
  const detail::Simulation& sim = simulation();
  detail::Pose2D at = sim.mountPose(definition().pose);
  const int w = p.width, h = p.height;
  const double focal = w / 2.0 / std::tan(p.fov / 2);
  const double h0 = p.mountHeight;
  thread_local std::vector<detail::RaySpan> spans;
  const bool noise = noisy();
  for (int col = 0; col < w; ++col) {
    // Pixel centres; u grows to the camera's right, the ray's angle to its left.
    const double u = col + 0.5 - w / 2.0;
    // In-plane length of the column's ray per metre of depth.
    const double stretch = std::sqrt(1.0 + (u / focal) * (u / focal));
    sim.castRayThrough(at, std::atan2(-u, focal), p.maxRange * stretch, spans);
    for (int row = 0; row < h; ++row) {
      // Height gained per metre of depth; negative below the horizon.
      const double slope = -(row + 0.5 - h / 2.0) / focal;
      double depth = slope < 0.0 ? -h0 / slope : std::numeric_limits<double>::infinity();
      for (const detail::RaySpan& span : spans) {
        const double enter = span.enter / stretch;
        if (enter >= depth) break;
        const double top = span.item >= 0 ? sim.items()[static_cast<size_t>(span.item)].height : 0.0;
        const double atEnter = h0 + slope * enter;
        if (atEnter <= top) {
          depth = enter;  // its side; below the floor is ruled out by the floor's depth
          break;
        }
        // Passing above it: a falling ray may still come down on its top.
        if (slope < 0.0) {
          const double onTop = (top - h0) / slope;
          if (onTop <= span.exit / stretch) depth = std::min(depth, onTop);
        }
      }
      float& pixel = image_[static_cast<size_t>(row) * w + col];
      // One draw per pixel, seen or not; what lies beyond max_range is not brought into it.
      const double measured = noise ? addNoise(depth) : depth;
      if (depth > p.maxRange)
        pixel = kInfinity;
      else
        pixel = static_cast<float>(std::clamp(measured, p.minRange, p.maxRange));
    }
  }
}

int RangeFinder::getWidth() const {
  double pinned;
  if (simulation().pinned(*this, "width", pinned)) return static_cast<int>(pinned);
  return params(definition()).width;
}

int RangeFinder::getHeight() const {
  double pinned;
  if (simulation().pinned(*this, "height", pinned)) return static_cast<int>(pinned);
  return params(definition()).height;
}

double RangeFinder::getFov() const {
  double pinned;
  if (simulation().pinned(*this, "fov", pinned)) return pinned;
  return params(definition()).fov;
}

double RangeFinder::getMinRange() const {
  double pinned;
  if (simulation().pinned(*this, "min_range", pinned)) return pinned;
  return params(definition()).minRange;
}

double RangeFinder::getMaxRange() const {
  double pinned;
  if (simulation().pinned(*this, "max_range", pinned)) return pinned;
  return params(definition()).maxRange;
}

const float* RangeFinder::getRangeImage() const {
  if (const std::vector<float>* pinned = simulation().pinnedArray(*this, "range_image"))
    return pinned->data();
  return hasSample() ? image_.data() : nullptr;
}

int RangeFinder::saveImage(const std::string& filename, int quality) const {
  const float* image = getRangeImage();
  const int w = getWidth(), h = getHeight();
  if (!image || w <= 0 || h <= 0) return -1;
  const std::vector<float>* pinned = simulation().pinnedArray(*this, "range_image");
  const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
  if (count > (pinned ? pinned->size() : image_.size())) return -1;
  const double low = getMinRange(), high = getMaxRange();
  const double scale = high > low ? 255.0 / (high - low) : 0.0;
  std::vector<unsigned char> grey(count);
  for (size_t i = 0; i < count; ++i) {
    const double g = (image[i] - low) * scale;
    // Far, no return and unreadable alike show white: nothing near there.
    grey[i] = std::isnan(g) ? 255 : static_cast<unsigned char>(std::lround(std::clamp(g, 0.0, 255.0)));
  }
  return detail::writeGreyImage(simulation().imageDirectory(), filename, quality, w, h,
                                grey.data());
}

}  // namespace tamrix
