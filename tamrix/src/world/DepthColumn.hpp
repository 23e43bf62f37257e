// The range image's drawing: which depth each row of a column reads, found as runs of rows from
// the column's few spans, and the image painted row after row from those runs.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#ifdef __SSE2__
#include <xmmintrin.h>
#endif

namespace tamrix {
namespace detail {

// One column of the image, row by row. A row's depth comes from a walk over the column's spans,
// nearest first: the floor's depth unless a span is nearer; a span's side where the row's ray
// is below its top on the way in; else its top where the ray comes down on it in time.
//
// Down the column the ray falls more steeply row by row, so each span's side test and landing
// test flips once, at a row found from the slope where it would flip and then checked with the
// test itself (rounding in the guess costs a probe, never a pixel). Between those rows and the
// horizon, which tops count is fixed, hence the depth so far at every span is a numerator over
// the row's slope, and whether a span lies beyond it flips once more at most. So a column is
// cut into a handful of runs, each read by one formula.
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
    bool operator==(const Formula& o) const { return kind == o.kind && value == o.value; }
  };
  // Rows from `first` to the next run's first (or the last row) read `formula`.
  struct Run {
    int first;
    Formula formula;
  };

  // `slopes`: per row, height gained per metre of depth (falling down the image).
  DepthColumn(const std::vector<double>& slopes, double h0, double focal)
      : slopes_(slopes.data()),
        h0_(h0),
        focal_(focal),
        centre_(static_cast<double>(slopes.size()) / 2.0 - 0.5),
        rows_(static_cast<int>(slopes.size())),
        horizon_(static_cast<int>(std::find_if(slopes.begin(), slopes.end(),
                                               [](double s) { return s < 0.0; }) -
                                  slopes.begin())) {}

  // What `row` reads, by the walk itself.
  Formula evaluate(const std::vector<Span>& spans, int row) const {
    const double slope = slopes_[static_cast<size_t>(row)];
    const bool below = slope < 0.0;
    double numerator = -h0_;
    double depth = below ? -h0_ / slope : std::numeric_limits<double>::infinity();
    for (const Span& span : spans) {
      const bool beyond = span.enter >= depth;
      if (beyond || h0_ + slope * span.enter <= span.top)
        return beyond ? current(below, numerator) : Formula{1, span.enter};
      const double onTop = below ? span.rise / slope : 0.0;
      if (below && onTop <= span.exit && span.rise > numerator) {
        numerator = span.rise;
        depth = onTop;
      }
    }
    return current(below, numerator);
  }

  // The column's runs, top row first, neighbours reading different formulas: what evaluate
  // gives row by row.
  void runs(const std::vector<Span>& spans, std::vector<Run>& out) {
    out.clear();
    seen_.clear();
    landings_.clear();
    // Rows from `reach` on meet the side of a span already seen: later spans do not matter there.
    int reach = rows_;
    bool tall = true;
    const size_t n = spans.size();
    for (size_t i = 0; i < n && reach > 0; ++i) {
      const Span& s = spans[i];
      const int side = firstTrue(0, reach, guess(s.rise / s.enter), [&](int r) {
        return h0_ + slopes_[static_cast<size_t>(r)] * s.enter <= s.top;
      });
      // A top at or above the camera is landed on by every ray below the horizon (the exit
      // is at least the entry, so at least 0).
      const int lands =
          s.rise >= 0.0 ? horizon_
                        : firstTrue(horizon_, std::max(reach, horizon_), guess(s.rise / s.exit),
                                    [&](int r) {
                                      return s.rise / slopes_[static_cast<size_t>(r)] <= s.exit;
                                    });
      Seen& seen = seen_.emplace_back();
      seen.sideFrom = side;
      seen.landsFrom = lands;
      seen.beyondNumerator = std::numeric_limits<double>::quiet_NaN();
      if (lands > horizon_ && lands < reach) landings_.push_back(lands);
      reach = side;
      tall &= s.rise >= 0.0;
    }
    if (tall) {
      tallRuns(spans, out);
      return;
    }
    // The rows where a test flips, in order: the sides only rise span by span.
    cuts_.clear();
    cuts_.push_back(0);
    for (size_t i = seen_.size(); i-- > 0;) cuts_.push_back(seen_[i].sideFrom);
    cuts_.push_back(rows_);
    insertCut(horizon_);
    for (int lands : landings_) insertCut(lands);
    const size_t cuts = cuts_.size();
    for (size_t k = 0; k + 1 < cuts; ++k) {
      if (cuts_[k] < cuts_[k + 1]) between(spans, cuts_[k], cuts_[k + 1], out);
    }
  }

 private:
  void insertCut(int cut) {
    cuts_.push_back(cut);
    size_t j = cuts_.size() - 1;
    for (; j > 0 && cuts_[j - 1] > cut; --j) cuts_[j] = cuts_[j - 1];
    cuts_[j] = cut;
  }

  // The runs when every span that matters is at least as high as the camera (most columns:
  // walls and most obstacles). Every ray below the horizon meets the first span's side unless
  // the floor comes first; above it, a row reads the first span whose side it meets, so the
  // sides found, highest row last, cut the rows above the horizon.
  void tallRuns(const std::vector<Span>& spans, std::vector<Run>& out) const {
    // The pending run starts at `first`; runs may start on the same row: the later one takes it.
    int first = 0;
    Formula formula{0, 0.0};
    for (size_t i = seen_.size(); i-- > 0;) {
      const int side = seen_[i].sideFrom;
      if (side > first) {
        append(out, {first, formula});
        first = side;
      }
      formula = Formula{1, spans[i].enter};
    }
    if (horizon_ < rows_) {
      int floorFrom = horizon_;
      if (!seen_.empty()) {
        const double enter = spans[0].enter, num = -h0_;
        floorFrom = firstTrue(horizon_, rows_, guess(num / enter), [&](int r) {
          return enter >= num / slopes_[static_cast<size_t>(r)];
        });
      }
      if (floorFrom > first) {
        append(out, {first, formula});
        first = floorFrom;
      }
      formula = Formula{2, -h0_};
    }
    if (first < rows_) append(out, {first, formula});
  }

  static Formula current(bool below, double numerator) {
    return below ? Formula{2, numerator} : Formula{0, 0.0};
  }

  // About the first row whose slope is at or below `flip` (may be out of range or NaN): its
  // truncation is that row or the next (a ceil costs more than the odd extra test).
  double guess(double flip) const { return centre_ - flip * focal_ + 1.0; }

  // The first row of [lo, hi) where `test`, false above it and true from it on, holds (hi for
  // none); two tests when `near` is right or one off.
  template <class Test>
  static int firstTrue(int lo, int hi, double near, Test test) {
    if (lo >= hi) return hi;
    int f = lo - 1, t = hi;  // test(f) false, test(t) true
    const int p = !(near > lo) ? lo : !(near < hi - 1) ? hi - 1 : static_cast<int>(near);
    if (test(p)) {
      t = p;
      for (int step = 1; t - f > 1; step *= 2) {
        const int q = std::max(t - step, f + 1);
        if (!test(q)) {
          f = q;
          break;
        }
        t = q;
      }
    } else {
      f = p;
      for (int step = 1; t - f > 1; step *= 2) {
        const int q = std::min(f + step, t - 1);
        if (test(q)) {
          t = q;
          break;
        }
        f = q;
      }
    }
    while (t - f > 1) {
      const int m = f + (t - f) / 2;
      (test(m) ? t : f) = m;
    }
    return t;
  }

  // The runs of rows a..b-1, between which no side or landing test flips and the horizon is
  // not crossed.
  void between(const std::vector<Span>& spans, int a, int b, std::vector<Run>& out) {
    const bool below = a >= horizon_;
    double numerator = -h0_;
    // Rows from `limit` on are decided by a span that lies beyond the depth so far; each such
    // span takes the rows from where it does up to the previous limit.
    int limit = b;
    beyond_.clear();
    Formula rest{-1, 0.0};
    const size_t n = seen_.size();
    for (size_t i = 0; i < n && limit > a; ++i) {
      const Span& s = spans[i];
      Seen& seen = seen_[i];
      if (below) {
        // Whether the span lies beyond the depth so far flips once below the horizon for a
        // given numerator: found once for the column, clamped to these rows.
        if (!(seen.beyondNumerator == numerator)) {
          const double num = numerator;
          seen.beyondNumerator = num;
          seen.beyondFrom = firstTrue(horizon_, rows_, guess(num / s.enter), [&](int r) {
            return s.enter >= num / slopes_[static_cast<size_t>(r)];
          });
        }
        const int from = std::max(seen.beyondFrom, a);
        if (from < limit) {
          beyond_.push_back({from, Formula{2, numerator}});
          limit = from;
        }
      }
      if (a >= seen.sideFrom) {
        rest = Formula{1, s.enter};
        break;
      }
      if (a >= seen.landsFrom && s.rise > numerator) numerator = s.rise;
    }
    if (rest.kind < 0) rest = current(below, numerator);
    if (a < limit) append(out, {a, rest});
    for (size_t k = beyond_.size(); k-- > 0;) append(out, beyond_[k]);
  }

  // Field by field: a whole struct built on the stack and copied stalls on its store (the
  // copy's wide load waits for the narrow stores it spans).
  static void append(std::vector<Run>& out, const Run& run) {
    if (!out.empty() && out.back().formula == run.formula) return;
    Run& added = out.emplace_back();
    added.first = run.first;
    added.formula.kind = run.formula.kind;
    added.formula.value = run.formula.value;
  }

  const double* slopes_;
  double h0_;
  double focal_;
  double centre_;
  int rows_;
  int horizon_;  // the first row below it
  // Per span that matters, the first row where the ray meets its side and where it lands on its
  // top (rows past the last that matters may read as either), and the last numerator the span
  // was found beyond for, from which row.
  struct Seen {
    int sideFrom, landsFrom;
    double beyondNumerator;
    int beyondFrom;
  };
  std::vector<Seen> seen_;
  std::vector<int> cuts_, landings_;
  std::vector<Run> beyond_;
};

// Paints a row-major image from the runs of its columns, row after row. A column's pixel holds
// until its next run starts, except on the floor (one depth per row, from a table) and on tops
// (a division per pixel); so a row is copied from the held pixels and filled with the floor's
// depth in stretches, the columns on the floor being kept as bits.
class RowPainter {
 public:
  enum class Mode : std::uint8_t { Held, Floor, Top };

  void begin(int w, int h) {
    w_ = w;
    h_ = h;
    head_.assign(static_cast<size_t>(h), -1);
    changes_.clear();
    held_.assign(static_cast<size_t>(w), 0.0f);
    onFloor_.assign((static_cast<size_t>(w) + 63) / 64, 0);
    floorColumns_ = 0;
    mode_.assign(static_cast<size_t>(w), Mode::Held);
    numerator_.assign(static_cast<size_t>(w), 0.0);
    topAt_.assign(static_cast<size_t>(w), 0);
    tops_.clear();
  }

  // From `row` on, column `col` reads `pixel` (Held), the floor's row depth, or a top's
  // `numerator` over the row's slope. Every column starts at row 0.
  void change(int row, int col, Mode mode, float pixel, double numerator) {
    // Field by field, as DepthColumn::append.
    Change& added = changes_.emplace_back();
    added.col = col;
    added.next = head_[static_cast<size_t>(row)];
    added.mode = mode;
    added.pixel = pixel;
    added.numerator = numerator;
    head_[static_cast<size_t>(row)] = static_cast<int>(changes_.size() - 1);
  }

  // `topPixel(numerator, row)`: a top's pixel.
  template <class TopPixel>
  void paint(float* image, const std::vector<float>& floorPixels, TopPixel topPixel) {
    const size_t w = static_cast<size_t>(w_);
    for (int r = 0; r < h_; ++r) {
      for (int k = head_[static_cast<size_t>(r)]; k >= 0; k = changes_[static_cast<size_t>(k)].next)
        apply(changes_[static_cast<size_t>(k)]);
      float* row = image + static_cast<size_t>(r) * w;
      const float floor = floorPixels[static_cast<size_t>(r)];
      if (floorColumns_ == 0) std::memcpy(row, held_.data(), w * sizeof(float));
      for (size_t c = floorColumns_ == 0 ? w : 0; c < w;) {
        const bool isFloor = (onFloor_[c / 64] >> (c % 64)) & 1u;
        const size_t end = std::min(w, nextChange(c, isFloor));
        if (isFloor)
          fill(row + c, end - c, floor);
        else
          std::memcpy(row + c, held_.data() + c, (end - c) * sizeof(float));
        c = end;
      }
      for (int c : tops_) row[c] = topPixel(numerator_[static_cast<size_t>(c)], r);
    }
  }

 private:
  struct Change {
    int col;
    int next;  // the next change of the same row, -1 for none
    Mode mode;
    float pixel;
    double numerator;
  };

  void apply(const Change& change) {
    const size_t c = static_cast<size_t>(change.col);
    if (mode_[c] == Mode::Top) {
      const size_t at = topAt_[c];
      tops_[at] = tops_.back();
      topAt_[static_cast<size_t>(tops_[at])] = at;
      tops_.pop_back();
    }
    floorColumns_ += (change.mode == Mode::Floor) - (mode_[c] == Mode::Floor);
    mode_[c] = change.mode;
    held_[c] = change.pixel;
    const std::uint64_t bit = std::uint64_t{1} << (c % 64);
    onFloor_[c / 64] = change.mode == Mode::Floor ? onFloor_[c / 64] | bit : onFloor_[c / 64] & ~bit;
    if (change.mode == Mode::Top) {
      topAt_[c] = tops_.size();
      tops_.push_back(change.col);
      numerator_[c] = change.numerator;
    }
  }

  // The first column after `c` whether on the floor differs from `isFloor` (past w_ for none).
  size_t nextChange(size_t c, bool isFloor) const {
    const std::uint64_t flip = isFloor ? ~std::uint64_t{0} : 0;
    const std::uint64_t* words = onFloor_.data();
    const size_t count = onFloor_.size();
    size_t word = c / 64;
    std::uint64_t differ = (words[word] ^ flip) & (~std::uint64_t{0} << (c % 64));
    while (differ == 0) {
      if (++word == count) return word * 64;
      differ = words[word] ^ flip;
    }
    return word * 64 + static_cast<size_t>(__builtin_ctzll(differ));
  }

  static void fill(float* out, size_t n, float value) {
    size_t i = 0;
#ifdef __SSE2__
    const __m128 v = _mm_set1_ps(value);
    for (; i + 16 <= n; i += 16) {
      _mm_storeu_ps(out + i, v);
      _mm_storeu_ps(out + i + 4, v);
      _mm_storeu_ps(out + i + 8, v);
      _mm_storeu_ps(out + i + 12, v);
    }
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, v);
#endif
    for (; i < n; ++i) out[i] = value;
  }

  int w_ = 0, h_ = 0;
  std::vector<int> head_;  // per row, its last change (-1 for none)
  std::vector<Change> changes_;
  // Per column: the pixel it holds (Held), whether on the floor (as bits), its mode, and for a
  // top its numerator and place in tops_.
  std::vector<float> held_;
  std::vector<std::uint64_t> onFloor_;
  int floorColumns_ = 0;
  std::vector<Mode> mode_;
  std::vector<double> numerator_;
  std::vector<size_t> topAt_;
  std::vector<int> tops_;
};

}  // namespace detail
}  // namespace tamrix
