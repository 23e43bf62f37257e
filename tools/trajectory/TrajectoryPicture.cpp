#include "TrajectoryPicture.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>

#include "Font.hpp"

namespace tamrix_tools {

namespace {

constexpr int kMargin = 16;  // pixels around the walls
constexpr double kMinGridPixels = 4;
constexpr Color kBackground{255, 255, 255};
constexpr Color kFloor{236, 236, 228};
constexpr Color kGrid{214, 214, 206};
constexpr Color kGridMajor{184, 184, 176};
constexpr Color kWall{70, 70, 70};
constexpr Color kObstacle{120, 120, 120};
constexpr Color kContact{220, 0, 0};
constexpr Color kInk{40, 40, 40};  // legend text, key marks and scale bar

// The legend: a band under the map, wide enough for its words even when the map is small.
constexpr int kMinWidth = 320;
constexpr int kTextPixels = 13;
constexpr int kTitlePixels = 16;
constexpr int kItemGap = 18;    // pixels between two items of a line
constexpr int kLineGap = 4;     // pixels between two lines, beyond the font's own spacing
constexpr int kKeyMark = 6;     // radius of the marks in the key

constexpr double kLedBand = 8.0;  // pixels

Color rgb(int color) {
  return {static_cast<std::uint8_t>(color >> 16 & 0xff), static_cast<std::uint8_t>(color >> 8 & 0xff),
          static_cast<std::uint8_t>(color & 0xff)};
}

// The colour shown at each change of a run's LEDs: that of the LED lit most recently among
// those still lit, -1 when none is.
std::vector<std::pair<double, int>> ledColors(const Trajectory& trajectory) {
  std::vector<std::pair<double, int>> shown;
  std::vector<std::pair<int, int>> lit;  // (LED index, colour), most recently lit last
  for (const LedChange& change : trajectory.ledChanges()) {
    for (auto it = lit.begin(); it != lit.end(); ++it) {
      if (it->first == change.index) {
        lit.erase(it);
        break;
      }
    }
    if (change.color >= 0) lit.emplace_back(change.index, change.color);
    shown.emplace_back(change.t, lit.empty() ? -1 : lit.back().second);
  }
  return shown;
}

std::string metres(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

std::string printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The longest of 1, 2 or 5 times a power of ten metres that stays within `maxPixels` (a
// micrometre at the least, for an arena too small to measure).
double scaleBarMetres(double pixelsPerMetre, double maxPixels) {
  double best = 1e-6;
  for (int exponent = -6; exponent <= 12; ++exponent)
    for (double step : {1.0, 2.0, 5.0}) {
      const double length = step * std::pow(10.0, exponent);
      if (length * pixelsPerMetre <= maxPixels) best = length;
    }
  return best;
}

// One thing the legend shows: a mark or a bar, a word or two; lines of items wrap like words.
struct LegendItem {
  int width;
  std::function<void(Canvas&, int x, int baseline)> draw;
};

class LegendLayout {
 public:
  LegendLayout(int width, int margin) : width_(width), margin_(margin) {}

  // Starts a new line of `font`'s height; items added after it flow onto it and wrap.
  void line(const Font& font) {
    lines_.push_back({{}, font.ascent(), font.lineHeight() + kLineGap});
    x_ = margin_;
  }
  void add(LegendItem item) {
    if (x_ > margin_ && x_ + item.width > width_ - margin_) {
      lines_.push_back({{}, lines_.back().ascent, lines_.back().height});
      x_ = margin_;
    }
    lines_.back().items.push_back({x_, std::move(item)});
    x_ += lines_.back().items.back().second.width + kItemGap;
  }

  int height() const {
    int total = kMargin;
    for (const Line& l : lines_) total += l.height;
    return total;
  }
  void draw(Canvas& canvas, int top) const {
    int y = top + kMargin / 2;
    for (const Line& l : lines_) {
      for (const auto& [x, item] : l.items) item.draw(canvas, x, y + l.ascent);
      y += l.height;
    }
  }

 private:
  struct Line {
    std::vector<std::pair<int, LegendItem>> items;
    int ascent, height;
  };
  int width_, margin_;
  int x_ = 0;
  std::vector<Line> lines_;
};

LegendItem text(const Font& font, const std::string& words) {
  return {font.measure(words), [&font, words](Canvas& canvas, int x, int baseline) {
            font.draw(canvas, x, baseline, words, kInk);
          }};
}

// A mark drawn by `mark` around its centre, then its name.
LegendItem marked(const Font& font, const std::string& words, int markWidth,
                  std::function<void(Canvas&, Point)> mark) {
  constexpr int kGap = 5;
  return {markWidth + kGap + font.measure(words),
          [&font, words, markWidth, mark](Canvas& canvas, int x, int baseline) {
            mark(canvas, {x + markWidth / 2.0, baseline - font.ascent() / 2.0 + 1});
            font.draw(canvas, x + markWidth + kGap, baseline, words, kInk);
          }};
}

// The world's name; per robot its colour, the time simulated, the distance and the contacts;
// the key to the marks and a scale bar.
LegendLayout layOutLegend(const std::string& worldName, const std::vector<RobotRun>& runs,
                          int width, double pixelsPerMetre, const Font& regular, const Font& bold) {
  LegendLayout legend(width, kMargin);
  legend.line(bold);
  legend.add(text(bold, worldName));

  const int swatch = 22;
  for (size_t r = 0; r < runs.size(); ++r) {
    const Trajectory& trajectory = runs[r].trajectory;
    const size_t contacts = trajectory.contacts().size();
    legend.line(regular);
    const Color color = pathColor(r);
    legend.add(marked(regular, runs[r].name, swatch, [color, swatch](Canvas& canvas, Point at) {
      canvas.drawLine({at.x - swatch / 2.0, at.y}, {at.x + swatch / 2.0, at.y}, 3, color);
    }));
    const double seconds = trajectory.poses().empty() ? 0.0 : trajectory.poses().back().t;
    legend.add(text(regular, printed("%.1f s simulated", seconds)));
    legend.add(text(regular, printed("%.2f m travelled", trajectory.pathLength())));
    legend.add(text(regular, std::to_string(contacts) + (contacts == 1 ? " contact" : " contacts")));
  }

  legend.line(regular);
  legend.add(marked(regular, "start", 2 * kKeyMark + 3, [](Canvas& canvas, Point at) {
    canvas.strokeCircle(at, kKeyMark, 3, kInk);
  }));
  legend.add(marked(regular, "end", 2 * kKeyMark, [](Canvas& canvas, Point at) {
    canvas.fillCircle(at, kKeyMark * 0.8, kInk);
  }));
  legend.add(marked(regular, "contact", 2 * kKeyMark + 3, [](Canvas& canvas, Point at) {
    canvas.drawCross(at, kKeyMark, 3, kContact);
  }));
  // A bar of a round number of metres, at most 150 pixels long.
  const double barMetres = scaleBarMetres(pixelsPerMetre, 150.0);
  const int bar = static_cast<int>(std::lround(barMetres * pixelsPerMetre));
  legend.add(marked(regular, metres(barMetres) + " m", bar + 1, [bar](Canvas& canvas, Point at) {
    const int x0 = static_cast<int>(std::lround(at.x - bar / 2.0));
    const int y = static_cast<int>(std::lround(at.y));
    canvas.fillRect(x0, y, x0 + bar, y + 1, kInk);
    canvas.fillRect(x0, y - 4, x0 + 1, y + 1, kInk);
    canvas.fillRect(x0 + bar - 1, y - 4, x0 + bar, y + 1, kInk);
  }));
  return legend;
}

}  // namespace

Color pathColor(size_t index) {
  static const Color palette[] = {{20, 90, 200}, {0, 150, 70}, {230, 120, 0},
                                  {140, 50, 170}, {0, 160, 170}, {170, 120, 30}};
  return palette[index % (sizeof palette / sizeof palette[0])];
}

TrajectoryPicture::TrajectoryPicture(const tamrix::detail::WorldDef& world, int longSide)
    : world_(world) {
  const tamrix::detail::ArenaDef& arena = world.arena;
  const double wall = arena.walls ? arena.wallThickness : 0.0;
  const double extentX = arena.sizeX + 2 * wall;
  const double extentY = arena.sizeY + 2 * wall;
  scale_ = longSide / std::max(extentX, extentY);
  width_ = std::max(static_cast<int>(std::ceil(extentX * scale_)) + 2 * kMargin, kMinWidth);
  height_ = static_cast<int>(std::ceil(extentY * scale_)) + 2 * kMargin;
  originX_ = width_ / 2.0;
  originY_ = height_ / 2.0;
}

std::string TrajectoryPicture::arenaSizeText() const {
  return metres(world_.arena.sizeX) + "x" + metres(world_.arena.sizeY) + "m";
}

double TrajectoryPicture::gridSpacing() const {
  double spacing = 1.0;
  while (spacing * scale_ < kMinGridPixels && spacing < 1e300) spacing *= 10;
  return spacing;
}

Point TrajectoryPicture::toPixel(double x, double y) const {
  return {originX_ + x * scale_, originY_ - y * scale_};
}

Canvas TrajectoryPicture::draw(const std::vector<RobotRun>& runs) const {
  const Font regular(findFontFile("DejaVuSans.ttf", fontFolders()), kTextPixels);
  const Font bold(findFontFile("DejaVuSans-Bold.ttf", fontFolders()), kTitlePixels);
  const LegendLayout legend = layOutLegend(worldName(), runs, width_, scale_, regular, bold);
  Canvas canvas(width_, height_ + legend.height(), kBackground);
  const tamrix::detail::ArenaDef& arena = world_.arena;
  const double halfX = arena.sizeX / 2;
  const double halfY = arena.sizeY / 2;

  if (arena.walls) {
    const double t = arena.wallThickness;
    const Point a = toPixel(-halfX - t, halfY + t);
    const Point b = toPixel(halfX + t, -halfY - t);
    canvas.fillPolygon({a, {b.x, a.y}, b, {a.x, b.y}}, kWall);
  }
  const Point floorA = toPixel(-halfX, halfY);
  const Point floorB = toPixel(halfX, -halfY);
  canvas.fillPolygon({floorA, {floorB.x, floorA.y}, floorB, {floorA.x, floorB.y}}, kFloor);

  // A grid gives the scale without a legend: whole metres, or the next power of ten where
  // lines that close would merge, so the number of lines is bounded by the picture's size
  // whatever the arena's.
  const double spacing = gridSpacing();
  for (long long i = static_cast<long long>(std::ceil(-halfX / spacing));
       i <= static_cast<long long>(std::floor(halfX / spacing)); ++i)
    canvas.drawLine(toPixel(i * spacing, -halfY), toPixel(i * spacing, halfY), 1,
                    i % 5 == 0 ? kGridMajor : kGrid);
  for (long long j = static_cast<long long>(std::ceil(-halfY / spacing));
       j <= static_cast<long long>(std::floor(halfY / spacing)); ++j)
    canvas.drawLine(toPixel(-halfX, j * spacing), toPixel(halfX, j * spacing), 1,
                    j % 5 == 0 ? kGridMajor : kGrid);

  for (const tamrix::detail::ObstacleDef& o : world_.obstacles) {
    if (o.kind == tamrix::detail::ObstacleDef::Kind::Cylinder) {
      canvas.fillCircle(toPixel(o.x, o.y), o.radius * scale_, kObstacle);
      continue;
    }
    const double c = std::cos(o.angle), s = std::sin(o.angle);
    const double hl = o.length / 2, hw = o.width / 2;
    std::vector<Point> corners;
    for (const auto& [u, v] : {std::pair{hl, hw}, {-hl, hw}, {-hl, -hw}, {hl, -hw}})
      corners.push_back(toPixel(o.x + u * c - v * s, o.y + u * s + v * c));
    canvas.fillPolygon(corners, kObstacle);
  }

  drawInk(canvas, runs);

  // Markers of about 4 cm, but always visible and never hiding a small arena.
  const double marker = std::clamp(0.04 * scale_, 4.0, 9.0);
  for (size_t r = 0; r < runs.size(); ++r) {
    const Color color = pathColor(r);
    const std::vector<Pose>& poses = runs[r].trajectory.poses();
    // Lit LEDs: a band of their colour under the path.
    const std::vector<std::pair<double, int>> leds = ledColors(runs[r].trajectory);
    size_t change = 0;
    int led = -1;
    for (size_t i = 1; i < poses.size(); ++i) {
      for (; change < leds.size() && leds[change].first <= poses[i - 1].t; ++change)
        led = leds[change].second;
      if (led >= 0 && !poses[i].afterReset)
        canvas.drawLine(toPixel(poses[i - 1].x, poses[i - 1].y), toPixel(poses[i].x, poses[i].y),
                        kLedBand, rgb(led));
    }
    for (size_t i = 1; i < poses.size(); ++i) {
      if (!poses[i].afterReset)
        canvas.drawLine(toPixel(poses[i - 1].x, poses[i - 1].y),
                        toPixel(poses[i].x, poses[i].y), 2, color);
    }
    if (!poses.empty()) {
      canvas.strokeCircle(toPixel(poses.front().x, poses.front().y), marker, 3, color);
      canvas.fillCircle(toPixel(poses.back().x, poses.back().y), marker * 0.8, color);
    }
  }
  // Contacts last, so that no path hides them.
  for (const RobotRun& run : runs)
    for (const Contact& c : run.trajectory.contacts())
      canvas.drawCross(toPixel(c.x, c.y), marker, 3, kContact);

  // A path that leaves the arena (a trajectory of another world) must not run into the legend.
  canvas.fillRect(0, height_, width_ - 1, canvas.height() - 1, kBackground);
  canvas.fillRect(0, height_, width_ - 1, height_, kGridMajor);
  legend.draw(canvas, height_);
  return canvas;
}

std::string TrajectoryPicture::worldName() const {
  const std::string stem = std::filesystem::path(world_.file).stem().string();
  return stem.empty() ? std::string("world") : stem;
}

void TrajectoryPicture::drawInk(Canvas& canvas, const std::vector<RobotRun>& runs) const {
  // Strokes of one ink go into one mask, laid on the floor at once, so that overlapping
  // segments do not darken each other.
  for (const RobotRun& run : runs) {
    const std::vector<InkPoint>& ink = run.trajectory.ink();
    std::vector<bool> done(ink.size(), false);
    for (size_t first = 0; first < ink.size(); ++first) {
      if (done[first] || !ink[first].writing) continue;
      const InkPoint& style = ink[first];
      Canvas mask(canvas.width(), canvas.height(), {0, 0, 0});
      for (size_t i = first; i < ink.size(); ++i) {
        const InkPoint& from = ink[i];
        if (done[i] || !from.writing || from.pen != style.pen || from.color != style.color ||
            from.density != style.density || from.width != style.width)
          continue;
        done[i] = true;
        // The stroke runs to the pen's next point, where it goes on or is lifted.
        size_t next = i + 1;
        while (next < ink.size() && ink[next].pen != from.pen) ++next;
        const InkPoint& to = next < ink.size() ? ink[next] : from;
        mask.drawLine(toPixel(from.x, from.y), toPixel(to.x, to.y), from.width * scale_,
                      {255, 255, 255});
      }
      canvas.blend(mask, rgb(style.color), style.density);
    }
  }
}

}  // namespace tamrix_tools
