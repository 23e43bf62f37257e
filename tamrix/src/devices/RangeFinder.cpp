/*
 * Simulates a depth camera by casting one horizontal ray per image column and working out the
 * heights per row, instead of tracing every pixel. The constructor precomputes what depends only
 * on the definition: ray angles, ray lengths, row slopes and the depth of bare floor per row. Each
 * sample turns the bodies a column's ray passes through into runs of rows sharing one depth
 * formula. Those runs are filled in pixel by pixel when noise is on, or handed to a painter that
 * writes the whole image at the end. Getters let pinned test values override the definition and
 * the image.
 */
#include <tamrix/RangeFinder.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "devices/ImageFile.hpp"
#include "world/DepthColumn.hpp"
#include "world/RayFan.hpp"
#include "world/Simulation.hpp"

namespace tamrix {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Throws std::bad_variant_access if the definition holds another device's parameters.
const detail::RangeFinderDef& params(const detail::DeviceDef& def) {
  return std::get<detail::RangeFinderDef>(def.params);
}

// With a range of 1 to 8, a depth of 0.4 is raised to 1 and a depth of 9 becomes infinity.
float pixelOf(const detail::RangeFinderDef& p, double depth) {
  // What lies beyond max_range is not brought into the image.
  return depth > p.maxRange ? kInfinity
                            : static_cast<float>(std::clamp(depth, p.minRange, p.maxRange));
}

}  // namespace

RangeFinder::RangeFinder(detail::Simulation& sim, const detail::DeviceDef& def)
    : SamplingDevice(sim, def),
      image_(static_cast<size_t>(params(def).width) * static_cast<size_t>(params(def).height)) {
  const detail::RangeFinderDef& p = params(def);
  const int w = p.width, h = p.height;
  const double focal = w / 2.0 / std::tan(p.fov / 2);
  std::vector<double> angles;
  for (int col = 0; col < w; ++col) {
    // Pixel centres; u grows to the camera's right, the ray's angle to its left.
    const double u = col + 0.5 - w / 2.0;
    angles.push_back(std::atan2(-u, focal));
    // Ray length per unit of depth along the optical axis. With 4 columns and a 90 degree field of
    // view, focal is 2; the last column has u = 1.5, so its stretch is 1.25.
    columnStretch_.push_back(std::sqrt(1.0 + (u / focal) * (u / focal)));
    // Edge rays must run further to reach the same depth: at stretch 1.25, a max_range of 8 needs
    // a ray of 10.
    columnLengths_.push_back(p.maxRange * columnStretch_.back());
  }
  columns_ = std::make_unique<detail::RayFan>(std::move(angles));
  for (int row = 0; row < h; ++row) {
    // Negative below the horizon.
    const double slope = -(row + 0.5 - h / 2.0) / focal;
    // Height gained per unit of depth, so a surface at height z above the camera is met at depth z
    // / slope.
    rowSlopes_.push_back(slope);
    // A slope of -0.75 from a mount height of 0.3 meets the floor at depth 0.4. The middle row of
    // an odd height has slope zero and counts as seeing no floor.
    floorPixels_.push_back(pixelOf(p, slope < 0.0 ? -p.mountHeight / slope
                                                  : std::numeric_limits<double>::infinity()));
  }
}

// Defined here, where RayFan is complete, because deleting the owned fan needs its full type.
RangeFinder::~RangeFinder() = default;

void RangeFinder::takeSample(double) {
  const detail::RangeFinderDef& p = params(definition());
  const detail::Simulation& sim = simulation();
  detail::Pose2D at = sim.mountPose(definition().pose);
  const int w = p.width, h = p.height;
  const double focal = w / 2.0 / std::tan(p.fov / 2);
  const double h0 = p.mountHeight;
  auto pixel = [&p](double depth) { return pixelOf(p, depth); };
  // Reused between samples to spare allocations, and shared by every range finder sampling on the
  // same thread, so nothing in them may be relied on from an earlier sample.
  thread_local std::vector<detail::RaySpan> hits;
  thread_local std::vector<detail::DepthColumn::Span> spans;
  thread_local std::vector<detail::DepthColumn::Run> runs;
  thread_local detail::RowPainter painter;
  const std::vector<double>& slopes = rowSlopes_;
  const bool noise = noisy();
  if (!noise) painter.begin(w, h);
  detail::DepthColumn column(slopes, h0, focal);
  const std::vector<detail::WorldItem>& items = sim.items();
  // Every column's ray from one point: index the static bodies around it once for them all,
  // and turn the columns' directions to the heading at once.
  sim.beginThrough(at, *columns_, columnLengths_.data());
  for (int col = 0; col < w; ++col) {
    const double stretch = columnStretch_[static_cast<size_t>(col)];
    // An exit only matters where a ray may come down on a top: below the camera.
    sim.castFanThrough(static_cast<size_t>(col), hits, h0);
    // Written in place, both ends side by side: the two divisions go as one.
    spans.resize(hits.size());
    for (size_t k = 0; k < hits.size(); ++k) {
      const detail::RaySpan& hit = hits[k];
      const double top = hit.item >= 0 ? items[static_cast<size_t>(hit.item)].height : 0.0;
      detail::DepthColumn::Span& span = spans[k];
      // From distance along the ray to depth along the optical axis: 5 along a ray of stretch 1.25
      // is a depth of 4.
      span.enter = hit.enter / stretch;
      span.exit = hit.exit / stretch;
      span.top = top;
      span.rise = top - h0;
    }
    column.runs(spans, runs);
    if (noise) {
      // One draw per pixel, seen or not, column after column as ever.
      for (size_t k = 0; k < runs.size(); ++k) {
        const detail::DepthColumn::Formula& formula = runs[k].formula;
        // A run stores only its first row; it lasts until the next run starts, or to the bottom of
        // the image.
        const int end = k + 1 < runs.size() ? runs[k + 1].first : h;
        for (int r = runs[k].first; r < end; ++r) {
          const double depth = formula.kind == 0   ? std::numeric_limits<double>::infinity()
                               : formula.kind == 1 ? formula.value
                                                   : formula.value / slopes[static_cast<size_t>(r)];
          // Drawn even for an infinite depth, so that the number of draws, and with it the noise
          // of later pixels, does not depend on the scene.
          const double measured = addNoise(depth);
          // The true depth decides whether a pixel is out of range, so noise can move a visible
          // one only as far as max_range, not to infinity.
          image_[static_cast<size_t>(r) * static_cast<size_t>(w) + static_cast<size_t>(col)] =
              depth > p.maxRange ? kInfinity
                                 : static_cast<float>(std::clamp(measured, p.minRange, p.maxRange));
        }
      }
      continue;
    }
    for (const detail::DepthColumn::Run& run : runs) {
      const detail::DepthColumn::Formula& formula = run.formula;
      if (formula.kind == 2) {
        // The exact comparison holds because a surface at height 0 has a rise of exactly -h0; such
        // rows can take the precomputed floor pixels.
        painter.change(run.first, col,
                       formula.value == -h0 ? detail::RowPainter::Mode::Floor
                                            : detail::RowPainter::Mode::Top,
                       0.0f, formula.value);
      } else {
        painter.change(run.first, col, detail::RowPainter::Mode::Held,
                       formula.kind == 1 ? pixel(formula.value) : kInfinity, 0.0);
      }
    }
  }
  sim.endThrough();
  if (!noise) {
    // Runs only after every column has recorded its changes; the callback gives the depth of a
    // raised top, which varies by row.
    painter.paint(image_.data(), floorPixels_, [&](double numerator, int row) {
      return pixel(numerator / slopes[static_cast<size_t>(row)]);
    });
  }
}

// A pinned size changes only what is reported: sampling keeps to the definition's size.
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

// Null until there is a sample, unless an image is pinned. The next sample overwrites the returned
// pixels in place.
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
  // Width, height and image can be pinned separately, so the reported size may exceed the pixels
  // there are.
  if (count > (pinned ? pinned->size() : image_.size())) return -1;
  const double low = getMinRange(), high = getMaxRange();
  // With a range of 1 to 6 the scale is 51, so a depth of 3 becomes grey 102. An empty range gives
  // 0, avoiding a division by zero.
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
