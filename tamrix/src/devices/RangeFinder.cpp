#include <tamrix/RangeFinder.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#ifdef __SSE2__
#include <xmmintrin.h>
#endif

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
// takes one formula: no return, one fixed depth, or numerator / slope (the floor, a top). A run
// ends where the first of its tests flips; that row is predicted from the slope at which each
// would flip, then checked with the tests themselves, so rounding in the prediction costs a
// search, never a pixel.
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

  Column(const std::vector<Span>& spans, const std::vector<double>& slopes, double h0,
         double focal)
      : spans_(spans),
        slopes_(slopes),
        h0_(h0),
        focal_(focal),
        centre_(static_cast<double>(slopes.size()) / 2.0 - 0.5) {}

  // Whether rows can be told apart by their tests in one 64-bit word.
  bool runsFindable() const { return 1 + 3 * spans_.size() <= 64; }

  // The outcome of every test for `row` (all spans walked, past the one that decides, so that
  // each bit flips at most once down the column), and what the row reads. With `next`, also
  // the row at which the first of the tests is likely to flip (rows.size() for none).
  std::uint64_t evaluate(int row, Formula& formula, int* next = nullptr) const {
    const double slope = slopes_[static_cast<size_t>(row)];
    const bool below = slope < 0.0;
    std::uint64_t tests = below ? 1u : 0u;
    unsigned bit = 1;
    // The depth so far: the nearest of the floor and the tops the ray has come down on, i.e.
    // the largest numerator over the (negative) slope.
    double numerator = -h0_;
    double depth = below ? -h0_ / slope : std::numeric_limits<double>::infinity();
    bool decided = false;
    double flip = -std::numeric_limits<double>::infinity();  // the highest slope a test flips at
    if (next && !below) flip = -0.0;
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
      if (next && span.enter > 0.0) {
        // Each holds once the slope is at or below: rise / enter (the side), numerator / enter
        // (beyond the depth so far), rise / exit (landing on the top).
        if (!side) flip = std::max(flip, std::min(span.rise / span.enter, slope));
        if (!beyond && below) flip = std::max(flip, std::min(numerator / span.enter, slope));
        if (!lands && span.rise < 0.0) flip = std::max(flip, std::min(span.rise / span.exit, slope));
      }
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
    if (next) {
      const int rows = static_cast<int>(slopes_.size());
      // The row whose slope first reaches `flip`: slope(r) = -(r - centre) / focal.
      const double at = std::ceil(centre_ - flip * focal_);
      *next = at >= rows || !(at > row) ? (at > row ? rows : row + 1) : static_cast<int>(at);
    }
    return tests;
  }

 private:
  static Formula current(bool below, double numerator) {
    return below ? Formula{2, numerator} : Formula{0, 0.0};
  }

  const std::vector<Span>& spans_;
  const std::vector<double>& slopes_;
  double h0_;
  double focal_;
  double centre_;
};

// Copies a column-major w x h image into a row-major one, four by four where it can.
void transpose(const float* columns, float* rows, int w, int h) {
  const size_t W = static_cast<size_t>(w), H = static_cast<size_t>(h);
  size_t c = 0;
#ifdef __SSE2__
  for (; c + 4 <= W; c += 4) {
    size_t r = 0;
    for (; r + 4 <= H; r += 4) {
      __m128 a = _mm_loadu_ps(columns + c * H + r);
      __m128 b = _mm_loadu_ps(columns + (c + 1) * H + r);
      __m128 d = _mm_loadu_ps(columns + (c + 2) * H + r);
      __m128 e = _mm_loadu_ps(columns + (c + 3) * H + r);
      _MM_TRANSPOSE4_PS(a, b, d, e);
      _mm_storeu_ps(rows + r * W + c, a);
      _mm_storeu_ps(rows + (r + 1) * W + c, b);
      _mm_storeu_ps(rows + (r + 2) * W + c, d);
      _mm_storeu_ps(rows + (r + 3) * W + c, e);
    }
    for (; r < H; ++r)
      for (size_t k = c; k < c + 4; ++k) rows[r * W + k] = columns[k * H + r];
  }
#endif
  for (; c < W; ++c)
    for (size_t r = 0; r < H; ++r) rows[r * W + c] = columns[c * H + r];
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
  auto pixel = [&p](double depth) {
    // What lies beyond max_range is not brought into the image.
    return depth > p.maxRange ? kInfinity
                              : static_cast<float>(std::clamp(depth, p.minRange, p.maxRange));
  };
  thread_local std::vector<detail::RaySpan> hits;
  thread_local std::vector<Column::Span> spans;
  thread_local std::vector<double> slopes;
  thread_local std::vector<float> floorPixels;
  // The image column after column, as it is drawn; turned into rows at the end.
  thread_local std::vector<float> columns;
  columns.resize(image_.size());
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
  // Every column's ray from one point: index the static bodies around it once for them all.
  // The widest columns reach furthest (|u| < w / 2).
  sim.beginThrough(at, p.maxRange * std::sqrt(1.0 + (w / 2.0 / focal) * (w / 2.0 / focal)));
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
    const Column column(spans, slopes, h0, focal);
    const bool runs = column.runsFindable();
    float* const pixels = columns.data() + static_cast<size_t>(col) * h;
    Column::Formula formula, probe;
    for (int row = 0; row < h;) {
      int next = row + 1;
      const std::uint64_t tests = column.evaluate(row, formula, &next);
      // Rows row..last test alike; `other` is the first known to differ (h: none known).
      int last = row, other = h;
      if (runs) {
        auto alike = [&](int r) { return column.evaluate(r, probe) == tests; };
        if (next - 1 > last) (alike(next - 1) ? last : other) = next - 1;
        // The prediction held unless the run goes on past it: gallop, then halve the gap.
        for (int step = 1; other == h && last + step < h; step *= 2) {
          if (!alike(last + step)) other = last + step;
          else last += step;
        }
        while (other - last > 1) {
          const int mid = last + (other - last) / 2;
          (alike(mid) ? last : other) = mid;
        }
      }
      float* const first = pixels + row;
      float* const end = pixels + last + 1;
      if (noise) {
        // One draw per pixel, seen or not, column after column as ever.
        for (int r = row; r <= last; ++r) {
          const double depth = formula.kind == 0   ? std::numeric_limits<double>::infinity()
                               : formula.kind == 1 ? formula.value
                                                   : formula.value / slopes[static_cast<size_t>(r)];
          const double measured = addNoise(depth);
          pixels[r] = depth > p.maxRange
                          ? kInfinity
                          : static_cast<float>(std::clamp(measured, p.minRange, p.maxRange));
        }
      } else if (formula.kind == 2 && formula.value == -h0) {
        std::copy(floorPixels.begin() + row, floorPixels.begin() + last + 1, first);
      } else if (formula.kind == 2) {
        for (int r = row; r <= last; ++r)
          pixels[r] = pixel(formula.value / slopes[static_cast<size_t>(r)]);
      } else {
        std::fill(first, end, formula.kind == 1 ? pixel(formula.value) : kInfinity);
      }
      row = last + 1;
    }
  }
  sim.endThrough();
  transpose(columns.data(), image_.data(), w, h);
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
