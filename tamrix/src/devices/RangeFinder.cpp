#include <tamrix/RangeFinder.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "devices/ImageFile.hpp"
#include "world/Simulation.hpp"

namespace tamrix {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

const detail::RangeFinderDef& params(const detail::DeviceDef& def) {
  return std::get<detail::RangeFinderDef>(def.params);
}

// One column of the image, row by row. A row's depth comes from a walk over the column's spans,
// nearest first: the floor's depth unless a span is nearer; a span's side where the row's ray
// is below its top on the way in; else its top where the ray comes down on it in time. Each
// test of that walk flips at most once down the column (the ray falls more steeply row by row,
// and every depth it compares with shrinks), so rows whose tests all agree form runs, and a run
// takes one formula: no return, one fixed depth, or numerator / slope (the floor, a top). The
// runs are found by galloping search over the rows; their pixels are then stored without tests.
class Column {
 public:
  struct Span {
    double enter, exit;  // depth along the optical axis
    double top;          // height of what the span crosses
    double rise;         // top - the camera's height: over the row's slope, the top's depth
  };
  // What a run of rows reads: kind 0 no return, 1 `value` fixed, 2 `value` / the row's slope.
  struct Formula {
    int kind;
    double value;
  };

  Column(const std::vector<Span>& spans, const std::vector<double>& slopes, double h0)
      : spans_(spans), slopes_(slopes), h0_(h0) {}

  // Whether rows can be told apart by their tests in one 64-bit word.
  bool runsFindable() const { return 1 + 3 * spans_.size() <= 64; }

  // The outcome of every test for `row` (all spans walked, past the one that decides, so that
  // each bit flips at most once down the column), and what the row reads.
  std::uint64_t evaluate(int row, Formula& formula) const {
    const double slope = slopes_[static_cast<size_t>(row)];
    const bool below = slope < 0.0;
    std::uint64_t tests = below ? 1u : 0u;
    unsigned bit = 1;
    // The depth so far: the nearest of the floor and the tops the ray has come down on, i.e.
    // the largest numerator over the (negative) slope.
    double numerator = -h0_;
    double depth = below ? -h0_ / slope : std::numeric_limits<double>::infinity();
    bool decided = false;
    for (const Span& span : spans_) {
      const bool beyond = span.enter >= depth;
      const bool side = h0_ + slope * span.enter <= span.top;
      const double onTop = below ? span.rise / slope : 0.0;
      const bool lands = below && onTop <= span.exit;
      if (bit < 64) {
        tests |= (static_cast<std::uint64_t>(beyond) << bit) |
                 (static_cast<std::uint64_t>(side) << (bit + 1)) |
                 (static_cast<std::uint64_t>(lands) << (bit + 2));
      }
      bit += 3;
      if (!decided && (beyond || side)) {
        decided = true;
        formula = beyond ? current(below, numerator) : Formula{1, span.enter};
      }
      if (!side && lands && span.rise > numerator) {
        numerator = span.rise;
        depth = onTop;
      }
    }
    if (!decided) formula = current(below, numerator);
    return tests;
  }

 private:
  static Formula current(bool below, double numerator) {
    return below ? Formula{2, numerator} : Formula{0, 0.0};
  }

  const std::vector<Span>& spans_;
  const std::vector<double>& slopes_;
  double h0_;
};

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
  auto pixel = [&p](double depth) {
    // What lies beyond max_range is not brought into the image.
    return depth > p.maxRange ? kInfinity
                              : static_cast<float>(std::clamp(depth, p.minRange, p.maxRange));
  };
  thread_local std::vector<detail::RaySpan> hits;
  thread_local std::vector<Column::Span> spans;
  thread_local std::vector<double> slopes;
  thread_local std::vector<float> floorPixels;
  slopes.resize(static_cast<size_t>(h));
  floorPixels.resize(static_cast<size_t>(h));
  for (int row = 0; row < h; ++row) {
    // Height gained per metre of depth; negative below the horizon.
    const double slope = -(row + 0.5 - h / 2.0) / focal;
    slopes[static_cast<size_t>(row)] = slope;
    floorPixels[static_cast<size_t>(row)] =
        pixel(slope < 0.0 ? -h0 / slope : std::numeric_limits<double>::infinity());
  }
  const bool noise = noisy();
  const std::vector<detail::WorldItem>& items = sim.items();
  for (int col = 0; col < w; ++col) {
    // Pixel centres; u grows to the camera's right, the ray's angle to its left.
    const double u = col + 0.5 - w / 2.0;
    // In-plane length of the column's ray per metre of depth.
    const double stretch = std::sqrt(1.0 + (u / focal) * (u / focal));
    sim.castRayThrough(at, std::atan2(-u, focal), p.maxRange * stretch, hits);
    spans.clear();
    for (const detail::RaySpan& hit : hits) {
      const double top = hit.item >= 0 ? items[static_cast<size_t>(hit.item)].height : 0.0;
      spans.push_back({hit.enter / stretch, hit.exit / stretch, top, top - h0});
    }
    const Column column(spans, slopes, h0);
    const bool runs = column.runsFindable();
    float* const pixels = image_.data() + col;
    Column::Formula formula, probe;
    for (int row = 0; row < h;) {
      const std::uint64_t tests = column.evaluate(row, formula);
      int last = row;
      if (runs) {
        // Gallop to a row that tests otherwise (or the end), then halve the gap.
        int other = h;
        for (int step = 1; last + step < h; step *= 2) {
          if (column.evaluate(last + step, probe) != tests) {
            other = last + step;
            break;
          }
          last += step;
        }
        while (other - last > 1) {
          const int mid = last + (other - last) / 2;
          (column.evaluate(mid, probe) == tests ? last : other) = mid;
        }
      }
      if (noise) {
        // One draw per pixel, seen or not, column after column as ever.
        for (int r = row; r <= last; ++r) {
          const double depth = formula.kind == 0   ? std::numeric_limits<double>::infinity()
                               : formula.kind == 1 ? formula.value
                                                   : formula.value / slopes[static_cast<size_t>(r)];
          const double measured = addNoise(depth);
          pixels[static_cast<size_t>(r) * w] =
              depth > p.maxRange ? kInfinity
                                 : static_cast<float>(std::clamp(measured, p.minRange, p.maxRange));
        }
      } else if (formula.kind == 2 && formula.value == -h0) {
        for (int r = row; r <= last; ++r)
          pixels[static_cast<size_t>(r) * w] = floorPixels[static_cast<size_t>(r)];
      } else if (formula.kind == 2) {
        for (int r = row; r <= last; ++r)
          pixels[static_cast<size_t>(r) * w] = pixel(formula.value / slopes[static_cast<size_t>(r)]);
      } else {
        const float value = formula.kind == 1 ? pixel(formula.value) : kInfinity;
        for (int r = row; r <= last; ++r) pixels[static_cast<size_t>(r) * w] = value;
      }
      row = last + 1;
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
  return detail::writeGreyImage(filename, quality, w, h, grey.data());
}

}  // namespace tamrix
