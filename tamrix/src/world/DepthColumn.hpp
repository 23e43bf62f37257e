// The range image's drawing, column by column: which depth each row of a column reads, found
// for runs of rows at a time, and the turn of the column-major drawing into rows.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#ifdef __SSE2__
#include <xmmintrin.h>
#endif

namespace tamrix {
namespace detail {

// One column of the image, row by row. A row's depth comes from a walk over the column's spans,
// nearest first: the floor's depth unless a span is nearer; a span's side where the row's ray
// is below its top on the way in; else its top where the ray comes down on it in time. Each
// test of that walk flips at most once down the column (the ray falls more steeply row by row,
// and every depth it compares with shrinks), so rows whose tests all agree form runs, and a run
// takes one formula: no return, one fixed depth, or numerator / slope (the floor, a top). A run
// ends where the first of its tests flips; that row is predicted from the slope at which each
// would flip, then checked with the tests themselves, so rounding in the prediction costs a
// search, never a pixel.
class DepthColumn {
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

  DepthColumn(const std::vector<Span>& spans, const std::vector<double>& slopes, double h0,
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
        if (!lands && span.rise < 0.0)
          flip = std::max(flip, std::min(span.rise / span.exit, slope));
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
inline void transposeColumns(const float* columns, float* rows, int w, int h) {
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

}  // namespace detail
}  // namespace tamrix
