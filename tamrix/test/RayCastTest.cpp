#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "world/RayFan.hpp"
#include "world/World.hpp"
#include "world/WorldLoader.hpp"

namespace {

using tamrix::detail::RayFan;
using tamrix::detail::World;

// Clutter of every shape kind, from slivers to a wide wall, two of them low, and a second robot
// standing still (a static body that is not part of the ground).
const char kClutter[] = R"(
arena: {size: [40, 30], wall_thickness: 0.5}
obstacles:
  - {kind: cylinder, x: 1.0, y: 0.5, radius: 0.001}
  - {kind: cylinder, x: -3.0, y: 2.0, radius: 2.5, height: 0.1}
  - {kind: box, x: 4.0, y: -2.0, length: 0.002, width: 3.0, angle: 0.7}
  - {kind: box, x: -8.0, y: -6.0, length: 12.0, width: 0.3, angle: -0.2, height: 0.05}
  - {kind: box, x: 12.0, y: 9.0, length: 1.0, width: 1.0, angle: 5.5}
  - {kind: cylinder, x: 15.0, y: -12.0, radius: 0.05}
robots:
  - name: driven
    body: {shape: box, length: 0.5, width: 0.4}
    drive: {type: differential, wheel_radius: 0.05, track: 0.3}
    devices:
      - {name: l, kind: motor, wheel: left}
      - {name: r, kind: motor, wheel: right}
  - name: parked
    pose: {x: 6.0, y: 3.0, theta: 1.0}
    body: {shape: circle, radius: 0.3}
    drive: {type: differential, wheel_radius: 0.05, track: 0.3}
    devices:
      - {name: l, kind: motor, wheel: left}
      - {name: r, kind: motor, wheel: right}
)";

// A 4 x 4 m arena holding `obstacles` (lines of a YAML list), its robot out of their way.
World smallArena(const std::string& obstacles) {
  return World(tamrix::detail::loadWorldText("arena: {size: [4, 4]}\nobstacles:\n" + obstacles + R"(
robots:
  - name: r
    pose: {x: 1.5, y: 1.5}
    body: {shape: circle, radius: 0.1}
    drive: {type: differential, wheel_radius: 0.05, track: 0.3}
    devices:
      - {name: l, kind: motor, wheel: left}
      - {name: r, kind: motor, wheel: right}
)",
                                             "arena.yaml"),
               0);
}

RayFan evenFan(int n, double fov) {
  std::vector<double> offsets;
  for (int i = 0; i < n; ++i) offsets.push_back(n > 1 ? fov / 2 - fov / (n - 1) * i : 0.0);
  return RayFan(offsets);
}

// A fan must give, bit for bit, what one ray at a time gives: from random points (inside
// shapes, grazing them, far out), with headings of many turns, for the indexed and the plain
// path.
TEST(RayCast, FanEqualsOneRayAtATime) {
  World world(tamrix::detail::loadWorldText(kClutter, "clutter.yaml"), 0);
  const RayFan fans[] = {evenFan(180, M_PI), evenFan(720, 2 * M_PI), evenFan(5, 0.3),
                         evenFan(1, 0.0)};
  std::mt19937 random(42);
  std::uniform_real_distribution<double> x(-21.0, 21.0), y(-16.0, 16.0), turns(-2000.0, 2000.0);
  const double ranges[] = {80.0, 3.0, 0.05, 1e-9};
  std::vector<double> fast(720);
  int hits = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const double ox = x(random), oy = y(random), heading = turns(random);
    for (const RayFan& fan : fans) {
      const double range = ranges[trial % 4];
      world.castRays(ox, oy, heading, fan, range, fast.data());
      for (size_t i = 0; i < fan.size(); ++i) {
        const double one = world.castRay(ox, oy, heading + fan.offset(i), range);
        ASSERT_EQ(std::isinf(fast[i]), std::isinf(one)) << trial << " ray " << i;
        if (!std::isinf(one)) {
          ASSERT_EQ(fast[i], one) << trial << " ray " << i;
          ++hits;
        }
      }
    }
  }
  EXPECT_GT(hits, 50000);
}

// A fan's index serves later fans from near its origin: an origin creeping along (by less and
// by more than the index allows for, past shapes and grazing them) must still give what one ray
// at a time gives.
TEST(RayCast, FanFromAMovingOriginEqualsOneRayAtATime) {
  World world(tamrix::detail::loadWorldText(kClutter, "clutter.yaml"), 0);
  std::mt19937 random(11);
  std::uniform_real_distribution<double> x(-21.0, 21.0), y(-16.0, 16.0), turn(-0.2, 0.2);
  const double creeps[] = {1e-4, 0.004, 0.03, 0.2};  // metres per scan
  std::vector<double> fast(360);
  int hits = 0;
  for (int walk = 0; walk < 80; ++walk) {
    // A lidar's fan and a distance sensor's cone, each index kind.
    const RayFan fan = walk % 2 ? evenFan(360, 2 * M_PI) : evenFan(5, 0.3);
    double ox = x(random), oy = y(random), heading = 8 * turn(random);
    const double creep = creeps[walk / 2 % 4];
    const double range = walk % 3 ? 80.0 : 2.5;
    for (int scan = 0; scan < 30; ++scan) {
      heading += turn(random);
      ox += creep * std::cos(heading);
      oy += creep * std::sin(heading);
      world.castRays(ox, oy, heading, fan, range, fast.data());
      for (size_t i = 0; i < fan.size(); ++i) {
        const double one = world.castRay(ox, oy, heading + fan.offset(i), range);
        ASSERT_EQ(std::isinf(fast[i]), std::isinf(one)) << walk << " scan " << scan << " ray " << i;
        if (!std::isinf(one)) {
          ASSERT_EQ(fast[i], one) << walk << " scan " << scan << " ray " << i;
          ++hits;
        }
      }
    }
  }
  EXPECT_GT(hits, 100000);
}

// A proximity sensor's short fan sees nothing unless a shape lies within its reach, which it
// decides before rotating any ray: from origins all around every item, just within and just
// beyond that reach, it must still give what one ray at a time gives.
TEST(RayCast, ShortFanBesideShapesEqualsOneRayAtATime) {
  World world(tamrix::detail::loadWorldText(kClutter, "clutter.yaml"), 0);
  std::mt19937 random(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const RayFan fan = evenFan(5, 0.1);
  const double range = 0.07;
  double fast[5];
  int hits = 0, blind = 0;
  for (const World::Item& item : world.items()) {
    const double size = (item.radius > 0.0 ? item.radius : std::hypot(item.hx, item.hy)) + 0.15;
    for (int trial = 0; trial < 1000;) {
      // Within 15 cm of the footprint, inside it included.
      const double ox = item.cx + size * (2 * unit(random) - 1);
      const double oy = item.cy + size * (2 * unit(random) - 1);
      double nx, ny;
      world.nearestPoint(item, ox, oy, nx, ny);
      if (std::hypot(ox - nx, oy - ny) > 0.15) continue;
      ++trial;
      const double heading = 2 * M_PI * unit(random);
      world.castRays(ox, oy, heading, fan, range, fast);
      bool seen = false;
      for (size_t i = 0; i < fan.size(); ++i) {
        const double one = world.castRay(ox, oy, heading + fan.offset(i), range);
        ASSERT_EQ(std::isinf(fast[i]), std::isinf(one)) << trial << " ray " << i;
        if (!std::isinf(one)) {
          ASSERT_EQ(fast[i], one) << trial << " ray " << i;
          seen = true;
        }
      }
      ++(seen ? hits : blind);
    }
  }
  EXPECT_GT(hits, 400);
  EXPECT_GT(blind, 4000);
}

// Each short fan keeps the fixtures near where it last looked while its origin stays close:
// rings of proximity sensors on a robot wandering past every item (standing, creeping, jumping),
// more fans than it keeps places for, fans made anew at the same addresses, a range that grows
// past the one the fixtures were kept for, and a lidar between scans taking the index over.
TEST(RayCast, RingOfShortFansOnAWanderingRobotEqualsOneRayAtATime) {
  World world(tamrix::detail::loadWorldText(kClutter, "clutter.yaml"), 0);
  struct Case {
    int sensors;
    double step;        // metres per scan
    bool remade;        // the fans built again every scan
    bool growingRange;  // 7 cm, then 3 m from the middle of the walk
    bool lidar;         // a lidar scan between the ring's
  };
  const Case cases[] = {
      {8, 0.0, false, false, false},  {8, 0.002, false, false, false},
      {8, 0.02, false, true, false},  {150, 0.003, false, false, false},
      {8, 0.002, true, false, false}, {8, 0.004, false, true, true},
      {8, 1.0, true, false, false},
  };
  const RayFan lidar = evenFan(180, M_PI);
  std::mt19937 random(3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> lidarRanges(180);
  double fast[5];
  int hits = 0;
  for (const Case& c : cases) {
    for (const World::Item& item : world.items()) {
      const double size = (item.radius > 0.0 ? item.radius : std::hypot(item.hx, item.hy)) + 0.1;
      // Starting within 10 cm of the footprint, inside it included.
      double x, y, nx, ny;
      do {
        x = item.cx + size * (2 * unit(random) - 1);
        y = item.cy + size * (2 * unit(random) - 1);
        world.nearestPoint(item, x, y, nx, ny);
      } while (std::hypot(x - nx, y - ny) > 0.1);
      double heading = 2 * M_PI * unit(random);
      std::vector<RayFan> ring;
      for (int scan = 0; scan < 40; ++scan) {
        if (ring.empty() || c.remade) {
          ring.clear();
          for (int k = 0; k < c.sensors; ++k) ring.push_back(evenFan(5, 0.05 + 0.01 * (k % 3)));
        }
        heading += 0.3 * (unit(random) - 0.5);
        // Past the item, back and forth.
        const double along = scan % 20 < 10 ? c.step : -c.step;
        x += along * std::cos(heading);
        y += along * std::sin(heading);
        const double range = c.growingRange && scan >= 20 ? 3.0 : 0.07;
        if (c.lidar) world.castRays(x, y, heading, lidar, 5.0, lidarRanges.data());
        for (int k = 0; k < c.sensors; ++k) {
          // Every other sensor looks across the ring.
          const double mount = 2 * M_PI * k / c.sensors;
          const double ox = x + 0.04 * std::cos(heading + mount);
          const double oy = y + 0.04 * std::sin(heading + mount);
          const double facing = heading + mount + (k % 2 ? M_PI : 0.0);
          const RayFan& fan = ring[static_cast<size_t>(k)];
          world.castRays(ox, oy, facing, fan, range, fast);
          for (size_t i = 0; i < fan.size(); ++i) {
            const double one = world.castRay(ox, oy, facing + fan.offset(i), range);
            ASSERT_EQ(std::isinf(fast[i]), std::isinf(one)) << scan << " sensor " << k << " ray " << i;
            if (std::isinf(one)) continue;
            ASSERT_EQ(fast[i], one) << scan << " sensor " << k << " ray " << i;
            ++hits;
          }
        }
      }
    }
  }
  EXPECT_GT(hits, 8000);
}

// Fans cast from around the robot's own body share one set of candidates, kept while the body
// stays near where it was gathered. The robot drives about a cluttered arena and now and then
// jumps far in one step; its ring holds fans on its rim, one mounted farther out, one well off
// the body, and some with longer rays from the middle of the run: every ray as one cast alone.
TEST(RayCast, RingOnTheRobotsBodyEqualsOneRayAtATimeAfterJumps) {
  World world = smallArena(R"(
  - {kind: box, x: 0.5, y: 0.5, length: 0.3, width: 0.3}
  - {kind: box, x: -0.6, y: 0.3, length: 1.0, width: 0.05, angle: 0.4}
  - {kind: cylinder, x: 0.2, y: -0.8, radius: 0.15}
  - {kind: cylinder, x: -1.0, y: -1.0, radius: 0.02}
  - {kind: box, x: 1.2, y: -0.4, length: 0.04, width: 0.8, angle: -0.9}
)");
  struct Mount {
    double distance, angle;  // from the body's centre, metres and radians
  };
  const Mount mounts[] = {{0.08, 0.0},  {0.08, 0.8},  {0.08, 1.6},  {0.08, 2.4}, {0.08, 3.2},
                          {0.08, 4.0},  {0.08, 4.8},  {0.08, 5.6},  {0.0, 0.0},  {0.095, 1.0},
                          {0.6, -2.0}};
  std::vector<RayFan> ring;
  for (size_t k = 0; k < std::size(mounts); ++k) ring.push_back(evenFan(5, 0.1));
  std::mt19937 random(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  double fast[5];
  int hits = 0;
  for (int step = 0; step < 1500; ++step) {
    // Every 50th step a jump of about a metre; else up to 0.6 m/s, turning.
    const double forward = step % 50 == 49 ? 30.0 : 0.6 * unit(random);
    world.setRobotVelocity(forward, 6.0 * (unit(random) - 0.5));
    world.step(0.032);
    const tamrix::detail::Pose2D at = world.robotPose();
    const double range = step >= 750 && step % 3 == 0 ? 0.4 : 0.07;
    for (size_t k = 0; k < std::size(mounts); ++k) {
      const double ox = at.x + mounts[k].distance * std::cos(at.theta + mounts[k].angle);
      const double oy = at.y + mounts[k].distance * std::sin(at.theta + mounts[k].angle);
      const double facing = at.theta + mounts[k].angle;
      world.castRays(ox, oy, facing, ring[k], range, fast);
      for (size_t i = 0; i < ring[k].size(); ++i) {
        const double one = world.castRay(ox, oy, facing + ring[k].offset(i), range);
        ASSERT_EQ(std::isinf(fast[i]), std::isinf(one)) << step << " fan " << k << " ray " << i;
        if (std::isinf(one)) continue;
        ASSERT_EQ(fast[i], one) << step << " fan " << k << " ray " << i;
        ++hits;
      }
    }
  }
  EXPECT_GT(hits, 1000);
}

// A narrow fan drops the shapes that lie off the strip its rays sweep along its heading. Upright
// boxes (their bounds are the shapes themselves) seen from just short of and just beyond the
// fan's reach, face on and at a slant, and past their corners with the fan's outer rays grazing
// them, from either side, and by a fan that looks backwards too: every ray as one cast alone.
TEST(RayCast, NarrowFanAtTheEdgesOfItsStripEqualsOneRayAtATime) {
  World world(smallArena("  - {kind: box, x: 0.5, y: 0.3, length: 0.2, width: 0.1}\n"
                         "  - {kind: box, x: -0.6, y: -0.4, length: 0.004, width: 0.5}\n"));
  struct Case {
    double aperture, range;
  };
  const Case cases[] = {{0.1, 0.07}, {0.6, 0.07}, {0.1, 0.5}, {3.5, 0.07}};
  std::mt19937 random(9);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  double fast[5];
  int faceHits = 0, cornerHits = 0, slantHits = 0;
  for (const Case& c : cases) {
    const RayFan fan = evenFan(5, c.aperture);
    for (const World::Item& item : world.items()) {
      if (item.kind != World::Item::Kind::Obstacle) continue;
      for (int trial = 0; trial < 1200; ++trial) {
        double ox, oy, heading;
        const double sx = unit(random) < 0.5 ? -1.0 : 1.0, sy = unit(random) < 0.5 ? -1.0 : 1.0;
        if (trial % 3 == 2) {
          // At a slant onto a face, the end point farthest towards it within a thousandth of
          // the reach of it: the fan's box meets the item's only near that end.
          const double slant = sy * (0.2 + unit(random));
          heading = (sx > 0 ? M_PI : 0.0) + slant;
          double farthest = 0.0;
          for (size_t i = 0; i < fan.size(); ++i)
            farthest = std::max(farthest, c.range * std::cos(slant + fan.offset(i)));
          const double d = c.range * 2e-3 * (unit(random) - 0.5);
          ox = item.cx + sx * (item.hx + farthest + d);
          oy = item.cy + (2 * unit(random) - 1) * item.hy + sx * farthest * std::tan(slant);
        } else if (trial % 3 == 1) {
          // Face on, the face within a thousandth of the reach.
          const double d = c.range * (1 + 2e-3 * (unit(random) - 0.5));
          const double along = (2 * unit(random) - 1) * item.hy;
          ox = item.cx + sx * (item.hx + d);
          oy = item.cy + along;
          heading = sx > 0 ? M_PI : 0.0;
          heading += 1e-3 * (unit(random) - 0.5);
        } else {
          // Past a corner, an outer ray within a tenth of the aperture of pointing at it.
          const double cx = item.cx + sx * item.hx, cy = item.cy + sy * item.hy;
          const double away = std::atan2(sy, sx) + (unit(random) - 0.5) * M_PI / 2;
          const double r = c.range * (0.2 + 0.9 * unit(random));
          ox = cx + r * std::cos(away);
          oy = cy + r * std::sin(away);
          const double edge = (unit(random) < 0.5 ? -1 : 1) * c.aperture / 2;
          heading = std::atan2(cy - oy, cx - ox) - edge * (1 + 0.1 * (2 * unit(random) - 1));
        }
        world.castRays(ox, oy, heading, fan, c.range, fast);
        for (size_t i = 0; i < fan.size(); ++i) {
          const double one = world.castRay(ox, oy, heading + fan.offset(i), c.range);
          ASSERT_EQ(std::isinf(fast[i]), std::isinf(one)) << trial << " ray " << i;
          if (std::isinf(one)) continue;
          ASSERT_EQ(fast[i], one) << trial << " ray " << i;
          ++(trial % 3 == 2 ? slantHits : trial % 3 == 1 ? faceHits : cornerHits);
        }
      }
    }
  }
  EXPECT_GT(faceHits, 1000);
  EXPECT_GT(cornerHits, 1000);
  EXPECT_GT(slantHits, 1000);
}

// A short fan turns its rays by the heading's cosine and sine; where such an end point might
// round to another float than castRay's (from the summed angle), it must take castRay's. Huge
// headings make the two differ often: fans aimed at upright boxes from within their reach, some
// rays' rotated end points differing from castRay's, every ray as one cast alone.
TEST(RayCast, ShortFanWhoseRotationRoundsAwayEqualsOneRayAtATime) {
  World world(smallArena("  - {kind: box, x: 0.5, y: 0.3, length: 0.2, width: 0.1}\n"
                         "  - {kind: cylinder, x: -0.6, y: -0.4, radius: 0.05}\n"));
  struct Case {
    double headings, aperture, range;
  };
  const Case cases[] = {{1e9, 0.1, 0.07}, {1e12, 0.1, 0.07}, {1e12, 0.6, 0.5}, {1e12, 3.5, 0.07}};
  std::mt19937 random(13);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  double fast[5];
  int hits = 0, roundedAway = 0;
  for (const Case& c : cases) {
    const RayFan fan = evenFan(5, c.aperture);
    for (const World::Item& item : world.items()) {
      if (item.kind != World::Item::Kind::Obstacle) continue;
      for (int trial = 0; trial < 1000; ++trial) {
        const double heading = c.headings * (2 * unit(random) - 1);
        const double ch = std::cos(heading), sh = std::sin(heading);
        // The item's centre ahead, its near side within the fan's reach.
        const double size = item.radius > 0.0 ? item.radius : std::hypot(item.hx, item.hy);
        const double r = size + c.range * (0.3 + 0.6 * unit(random));
        const double ox = item.cx - r * ch, oy = item.cy - r * sh;
        world.castRays(ox, oy, heading, fan, c.range, fast);
        for (size_t i = 0; i < fan.size(); ++i) {
          const double one = world.castRay(ox, oy, heading + fan.offset(i), c.range);
          ASSERT_EQ(std::isinf(fast[i]), std::isinf(one)) << trial << " ray " << i;
          if (std::isinf(one)) continue;
          ASSERT_EQ(fast[i], one) << trial << " ray " << i;
          ++hits;
          const double rc = ch * fan.cos(i) - sh * fan.sin(i);
          const double rs = sh * fan.cos(i) + ch * fan.sin(i);
          const double angle = heading + fan.offset(i);
          if (static_cast<float>((ox + c.range * rc) * 20) !=
                  static_cast<float>((ox + c.range * std::cos(angle)) * 20) ||
              static_cast<float>((oy + c.range * rs) * 20) !=
                  static_cast<float>((oy + c.range * std::sin(angle)) * 20))
            ++roundedAway;
        }
      }
    }
  }
  EXPECT_GT(hits, 10000);
  EXPECT_GT(roundedAway, 1000);
}

// Rays through everything from one point (a camera's columns) cast against the index built for
// that point must cross the very items the tree walk finds, entering and leaving where it does;
// asked for the exits of low items only, the same but for the others' exits.
TEST(RayCast, ThroughFromAnIndexEqualsTheTreeWalk) {
  World world(tamrix::detail::loadWorldText(kClutter, "clutter.yaml"), 0);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> x(-21.0, 21.0), y(-16.0, 16.0), angle(-40.0, 40.0);
  std::vector<World::RaySpan> plain, indexed, lowExits;
  const double low = 0.2;
  auto sorted = [](std::vector<World::RaySpan>& spans) {
    std::sort(spans.begin(), spans.end(), [](const World::RaySpan& a, const World::RaySpan& b) {
      return a.enter != b.enter ? a.enter < b.enter : a.item < b.item;
    });
  };
  int crossed = 0, lowCrossed = 0;
  for (int trial = 0; trial < 200; ++trial) {
    const double ox = x(random), oy = y(random);
    const double range = trial % 2 ? 60.0 : 4.0;
    world.beginThrough(ox, oy, range);
    for (int ray = 0; ray < 64; ++ray) {
      const double a = angle(random), length = range * (ray % 3 ? 1.0 : 0.4);
      world.castRayThrough(ox, oy, a, length, indexed);
      world.castRayThrough(ox, oy, a, length, lowExits, low);
      world.endThrough();
      world.castRayThrough(ox, oy, a, length, plain);
      world.beginThrough(ox, oy, range);
      sorted(plain);
      sorted(indexed);
      sorted(lowExits);
      ASSERT_EQ(indexed.size(), plain.size()) << trial << " ray " << ray;
      ASSERT_EQ(lowExits.size(), plain.size()) << trial << " ray " << ray;
      for (size_t i = 0; i < plain.size(); ++i) {
        ASSERT_EQ(indexed[i].item, plain[i].item) << trial << " ray " << ray;
        ASSERT_EQ(indexed[i].enter, plain[i].enter) << trial << " ray " << ray;
        ASSERT_EQ(indexed[i].exit, plain[i].exit) << trial << " ray " << ray;
        ASSERT_EQ(lowExits[i].item, plain[i].item) << trial << " ray " << ray;
        ASSERT_EQ(lowExits[i].enter, plain[i].enter) << trial << " ray " << ray;
        const bool isLow = plain[i].item >= 0 && world.items()[static_cast<size_t>(plain[i].item)].height < low;
        lowCrossed += isLow ? 1 : 0;
        ASSERT_EQ(lowExits[i].exit, isLow || plain[i].item < 0 ? plain[i].exit : INFINITY)
            << trial << " ray " << ray;
      }
      crossed += static_cast<int>(plain.size());
    }
    world.endThrough();
  }
  EXPECT_GT(crossed, 5000);
  EXPECT_GT(lowCrossed, 500);
}

// The points a ray may just graze: a box's corners, a circle's tangent points seen from (ox, oy).
std::vector<std::pair<double, double>> grazedPoints(const World::Item& item, double ox, double oy) {
  std::vector<std::pair<double, double>> points;
  if (item.radius > 0.0) {
    const double d = std::hypot(item.cx - ox, item.cy - oy);
    if (d <= item.radius) return points;
    const double towards = std::atan2(item.cy - oy, item.cx - ox);
    const double tangent = std::sqrt(d * d - item.radius * item.radius);
    for (double side : {-1.0, 1.0}) {
      const double a = towards + side * std::asin(item.radius / d);
      points.emplace_back(ox + tangent * std::cos(a), oy + tangent * std::sin(a));
    }
    return points;
  }
  const double c = std::cos(item.angle), s = std::sin(item.angle);
  for (double u : {-item.hx, item.hx})
    for (double v : {-item.hy, item.hy})
      points.emplace_back(item.cx + c * u - s * v, item.cy + s * u + c * v);
  return points;
}

// A 40 x 30 m hall with `count` random boxes and cylinders, and one driven robot in a corner.
std::string crowdedWorld(int count) {
  std::string text = "arena: {size: [40, 30]}\nobstacles:\n";
  std::mt19937 layout(3);
  std::uniform_real_distribution<double> px(-19.0, 17.0), py(-14.0, 12.0), size(0.05, 1.5),
      turn(-3.0, 3.0);
  for (int i = 0; i < count; ++i) {
    text += i % 3 ? "  - {kind: box, x: " + std::to_string(px(layout)) +
                        ", y: " + std::to_string(py(layout)) +
                        ", length: " + std::to_string(size(layout)) +
                        ", width: " + std::to_string(size(layout)) +
                        ", angle: " + std::to_string(turn(layout)) + "}\n"
                  : "  - {kind: cylinder, x: " + std::to_string(px(layout)) +
                        ", y: " + std::to_string(py(layout)) +
                        ", radius: " + std::to_string(size(layout) / 2) + "}\n";
  }
  return text +
         "robots:\n  - name: driven\n    pose: {x: 19.0, y: 14.5}\n"
         "    body: {shape: circle, radius: 0.2}\n"
         "    drive: {type: differential, wheel_radius: 0.05, track: 0.3}\n"
         "    devices:\n      - {name: l, kind: motor, wheel: left}\n"
         "      - {name: r, kind: motor, wheel: right}\n";
}

// Many-rayed fans find a ray's candidates by its direction, with an allowance for Box2D's float
// error and for an origin that moved since: rays aimed at every corner and tangent of every
// item, right on it and a hair to either side, from near and far, creeping along, must give
// what one ray at a time gives. The fans' rays in order, in reverse and shuffled, in worlds of
// few static bodies, of as many as the cells take, and of more (each kind has its own index).
TEST(RayCast, FanGrazingEveryShapeEqualsOneRayAtATime) {
  std::vector<double> ordered, reversed, shuffled;
  for (int i = 0; i < 181; ++i) ordered.push_back(M_PI / 2 - M_PI / 180 * i);
  reversed.assign(ordered.rbegin(), ordered.rend());
  shuffled = ordered;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(9));
  const struct {
    const char* name;
    std::string text;
  } worlds[] = {{"few", kClutter},
                {"as many as the cells take (60 and 4 walls)", crowdedWorld(60)},
                {"more", crowdedWorld(90)}};
  const RayFan fans[] = {RayFan(ordered), RayFan(reversed), RayFan(shuffled),
                         evenFan(720, 2 * M_PI)};
  const double nudges[] = {-1e-6, -1e-9, 0.0, 1e-9, 1e-6};
  std::vector<double> fast(720);
  for (const auto& w : worlds) {
    World world(tamrix::detail::loadWorldText(w.text, "world.yaml"), 0);
    std::mt19937 random(17);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int hits = 0;
    for (int walk = 0; walk < 40; ++walk) {
      const World::Item& item = world.items()[static_cast<size_t>(walk) % world.items().size()];
      const RayFan& fan = fans[walk % 4];
      // From 0.3 to 30 m off the item, creeping by up to 6 cm a scan.
      const double away = 0.3 * std::pow(100.0, unit(random)), bearing = 2 * M_PI * unit(random);
      double ox = std::clamp(item.cx + away * std::cos(bearing), -19.5, 19.5);
      double oy = std::clamp(item.cy + away * std::sin(bearing), -14.5, 14.5);
      const double creep = 0.06 * unit(random), course = 2 * M_PI * unit(random);
      const double range = walk % 5 ? 80.0 : away;
      for (int scan = 0; scan < 10; ++scan) {
        ox += creep * std::cos(course);
        oy += creep * std::sin(course);
        const std::vector<std::pair<double, double>> points = grazedPoints(item, ox, oy);
        if (points.empty()) continue;
        const auto& point = points[static_cast<size_t>(scan) % points.size()];
        const size_t ray = static_cast<size_t>(scan * 37 + walk) % fan.size();
        const double heading = std::atan2(point.second - oy, point.first - ox) -
                               fan.offset(ray) + nudges[scan % 5];
        world.castRays(ox, oy, heading, fan, range, fast.data());
        for (size_t i = 0; i < fan.size(); ++i) {
          const double one = world.castRay(ox, oy, heading + fan.offset(i), range);
          ASSERT_EQ(std::isinf(fast[i]), std::isinf(one))
              << w.name << " walk " << walk << " scan " << scan << " ray " << i;
          if (!std::isinf(one)) {
            ASSERT_EQ(fast[i], one) << w.name << " walk " << walk << " scan " << scan << " ray " << i;
            ++hits;
          }
        }
      }
    }
    EXPECT_GT(hits, 40000) << w.name;
  }
}

// In a lidar's cell of two fixtures, one that hides the other (a line between them, the origin
// on its side) is tested first and a hit on it decides the ray. Pairs a few centimetres apart
// or touching, the hidden one nearer by its box than the one before it (a wall behind a
// shelf, a wall beside the lidar with a box just before it), circles and turned boxes; origins
// creeping up to the pair, along it and past the front one, by up to 7 cm a scan (the cells
// are kept while the origin stays within 7.5 cm). Every ray against one cast alone.
TEST(RayCast, FanPastHidingPairsEqualsOneRayAtATime) {
  const struct {
    const char* name;
    const char* obstacles;
    double fromX, fromY, toX, toY;  // the origin's walk, metres
    bool walls = true;
  } cases[] = {
      {"shelf before the wall", "  - {kind: box, x: 0.0, y: 9.0, length: 10.0, width: 1.0}\n",
       -8.0, 5.0, 8.0, 8.3},
      {"shelf 2 cm off the wall", "  - {kind: box, x: 0.0, y: 9.49, length: 10.0, width: 1.0}\n",
       -8.0, 8.0, 8.0, 8.9},
      {"shelf touching the wall", "  - {kind: box, x: 0.0, y: 9.5, length: 10.0, width: 1.0}\n",
       -8.0, 8.0, 8.0, 8.9},
      {"box before the wall the lidar runs along",
       "  - {kind: box, x: 0.0, y: 9.7, length: 0.4, width: 0.4}\n", 6.0, 9.6, -6.0, 9.3},
      {"box 5 cm before the wall, the lidar passing it",
       "  - {kind: box, x: 0.0, y: 9.75, length: 0.4, width: 0.4}\n", -3.0, 9.7, 3.0, 9.2},
      {"pillar before a shelf before the wall",
       "  - {kind: cylinder, x: 1.0, y: 7.0, radius: 0.3}\n"
       "  - {kind: box, x: 0.0, y: 9.0, length: 10.0, width: 1.0}\n",
       -8.0, 3.0, 8.0, 6.0},
      {"pillar before a turned box",
       "  - {kind: cylinder, x: 0.0, y: 0.0, radius: 0.3}\n"
       "  - {kind: box, x: 0.5, y: 0.9, length: 2.0, width: 0.3, angle: 0.4}\n",
       -3.0, -2.0, 3.0, 3.0},
      {"turned boxes side by side",
       "  - {kind: box, x: 0.0, y: 0.0, length: 2.0, width: 0.5, angle: 0.8}\n"
       "  - {kind: box, x: 0.45, y: -0.45, length: 2.0, width: 0.3, angle: 0.8}\n",
       -4.0, 3.0, 4.0, -3.0},
      // No walls: the two alone share the directions along them. Cells made from within the
      // 6 cm between them serve an origin that has since crossed the thin one.
      {"thin box 6 cm above another, the origin crossing it",
       "  - {kind: box, x: 0.0, y: -0.25, length: 10.0, width: 0.5}\n"
       "  - {kind: box, x: 0.0, y: 0.07, length: 10.0, width: 0.02}\n",
       0.5, 0.015, 0.5, 0.2, false},
  };
  const RayFan fans[] = {evenFan(720, 2 * M_PI), evenFan(181, M_PI)};
  std::vector<double> fast(720);
  for (const auto& c : cases) {
    const std::string text =
        std::string("arena: {size: [20, 20], wall_thickness: 0.3, walls: ") +
        (c.walls ? "true" : "false") + "}\nobstacles:\n" + c.obstacles +
        "robots:\n  - name: driven\n    pose: {x: -9.0, y: -9.0}\n"
        "    body: {shape: circle, radius: 0.2}\n"
        "    drive: {type: differential, wheel_radius: 0.05, track: 0.3}\n"
        "    devices:\n      - {name: l, kind: motor, wheel: left}\n"
        "      - {name: r, kind: motor, wheel: right}\n";
    World world(tamrix::detail::loadWorldText(text, "pair.yaml"), 0);
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int hits = 0;
    const int scans = 400;
    for (int scan = 0; scan < scans; ++scan) {
      // Along the walk, off it by up to 4 cm (1 cm on short walks) either way.
      const double length = std::hypot(c.toX - c.fromX, c.toY - c.fromY);
      const double off = length < 1.0 ? 0.01 : 0.04;
      const double along = std::min(1.0, scan / (scans - 1.0) + 0.002 * unit(random));
      const double ox = c.fromX + (c.toX - c.fromX) * along + off * (2 * unit(random) - 1);
      const double oy = c.fromY + (c.toY - c.fromY) * along + off * (2 * unit(random) - 1);
      const RayFan& fan = fans[scan % 2];
      const double heading = 2 * M_PI * unit(random);
      world.castRays(ox, oy, heading, fan, 80.0, fast.data());
      for (size_t i = 0; i < fan.size(); ++i) {
        const double one = world.castRay(ox, oy, heading + fan.offset(i), 80.0);
        ASSERT_EQ(fast[i], one) << c.name << " scan " << scan << " ray " << i;
        hits += std::isinf(one) ? 0 : 1;
      }
    }
    EXPECT_GT(hits, c.walls ? 100000 : 20000) << c.name;
  }
}

// Short fans skip a shape when its box, padded by Box2D's float error, lies off a ray's line:
// rays that just graze a circle's tangent or a box's corner, a hair to either side, from near
// and far (where that error grows), must give what one ray at a time gives. Each fan is cast
// twice from nearby, so that the second looks only at what the first kept near.
TEST(RayCast, ShortFanGrazingEveryShapeEqualsOneRayAtATime) {
  World world(tamrix::detail::loadWorldText(kClutter, "clutter.yaml"), 0);
  const RayFan fans[] = {evenFan(1, 0.0), evenFan(5, 0.1), evenFan(8, 2.5)};
  const double nudges[] = {-1e-5, -1e-7, -1e-9, 0.0, 1e-9, 1e-7, 1e-5};
  std::mt19937 random(23);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  double fast[8];
  int hits = 0, misses = 0;
  for (const World::Item& item : world.items()) {
    for (int trial = 0; trial < 300; ++trial) {
      // From 2 cm to 20 m off the item.
      const double away = 0.02 * std::pow(1000.0, unit(random)), bearing = 2 * M_PI * unit(random);
      const double size = item.radius > 0.0 ? item.radius : std::hypot(item.hx, item.hy);
      const double ox = item.cx + (size + away) * std::cos(bearing);
      const double oy = item.cy + (size + away) * std::sin(bearing);
      const std::vector<std::pair<double, double>> points = grazedPoints(item, ox, oy);
      if (points.empty()) continue;
      const auto& point = points[static_cast<size_t>(trial) % points.size()];
      const RayFan& fan = fans[trial % 3];
      const size_t ray = static_cast<size_t>(trial) % fan.size();
      const double toward = std::atan2(point.second - oy, point.first - ox);
      const double range = std::hypot(point.first - ox, point.second - oy) * (1.01 + unit(random));
      for (double nudge : nudges) {
        for (double creep : {0.0, 1e-3}) {
          const double x = ox + creep, y = oy - creep;
          const double heading = toward - fan.offset(ray) + nudge;
          world.castRays(x, y, heading, fan, range, fast);
          for (size_t i = 0; i < fan.size(); ++i) {
            const double one = world.castRay(x, y, heading + fan.offset(i), range);
            ASSERT_EQ(std::isinf(fast[i]), std::isinf(one))
                << "item at " << item.cx << ", " << item.cy << " trial " << trial << " ray " << i;
            if (std::isinf(one)) {
              ++misses;
              continue;
            }
            ASSERT_EQ(fast[i], one)
                << "item at " << item.cx << ", " << item.cy << " trial " << trial << " ray " << i;
            ++hits;
          }
        }
      }
    }
  }
  EXPECT_GT(hits, 5000);
  EXPECT_GT(misses, 5000);
}

// A camera's columns turned to its heading all at once must be the rays castRayThrough casts
// one by one (same spans, exits of low items included), over headings of many turns, rays of
// other lengths and none, and end points on a float's rounding edge, which take its own way.
TEST(RayCast, FanThroughEqualsEachRayThrough) {
  World world(tamrix::detail::loadWorldText(kClutter, "clutter.yaml"), 0);
  std::mt19937 random(11);
  std::uniform_real_distribution<double> x(-21.0, 21.0), y(-16.0, 16.0), heading(-40.0, 40.0);
  std::vector<double> offsets;
  for (int col = 0; col < 97; ++col) offsets.push_back(std::atan2(48.0 - col, 60.0));
  const RayFan fan(offsets);  // offset 0 in the middle
  std::vector<double> lengths(offsets.size());
  std::vector<World::RaySpan> fanned, single;
  const double low = 0.2;
  int crossed = 0, lowExits = 0;
  for (int trial = 0; trial < 120; ++trial) {
    const bool edge = trial % 4 == 0;
    const double range = trial % 2 ? 30.0 : 4.0;
    // Straight ahead, the middle ray ends at (ox + range) * 20 Box2D units: put that halfway
    // between two floats.
    const double h = edge ? 0.0 : heading(random);
    const double ox = edge ? (std::ldexp(1.0 + std::ldexp(1.0, -24), 9) / 20.0 - range) : x(random);
    const double oy = y(random);
    for (size_t i = 0; i < lengths.size(); ++i)
      lengths[i] = i % 13 == 5 ? 0.0 : range * (i % 3 ? 1.0 : 0.5 + 0.01 * static_cast<double>(i));
    lengths[48] = range;
    world.beginThrough(ox, oy, h, fan, lengths.data());
    for (size_t i = 0; i < fan.size(); ++i) {
      world.castFanThrough(i, fanned, low);
      world.castRayThrough(ox, oy, h + fan.offset(i), lengths[i], single, low);
      ASSERT_EQ(fanned.size(), single.size()) << trial << " ray " << i;
      for (size_t k = 0; k < single.size(); ++k) {
        ASSERT_EQ(fanned[k].item, single[k].item) << trial << " ray " << i;
        ASSERT_EQ(fanned[k].enter, single[k].enter) << trial << " ray " << i;
        ASSERT_EQ(fanned[k].exit, single[k].exit) << trial << " ray " << i;
        lowExits += std::isfinite(single[k].exit) && single[k].item >= 0 ? 1 : 0;
      }
      crossed += static_cast<int>(single.size());
    }
    world.endThrough();
  }
  EXPECT_GT(crossed, 3000);
  EXPECT_GT(lowExits, 100);
}

// The columns' fixtures are tested side by side, a mask of at most 64 a column: rows of low
// boxes and posts straight ahead, as many as that and more, a column's reach ending among them,
// must still give what castRayThrough gives.
TEST(RayCast, FanThroughPastManyFixturesInOneDirection) {
  std::vector<double> offsets;
  for (int col = 0; col < 40; ++col) offsets.push_back(std::atan2(20.0 - col, 200.0));
  const RayFan fan(offsets);
  std::vector<double> lengths(offsets.size());
  std::vector<World::RaySpan> fanned, single;
  for (int count : {20, 63, 64, 65, 100}) {
    std::string text = "arena: {size: [80, 20]}\nobstacles:\n";
    for (int i = 0; i < count; ++i) {
      const double x = 1.0 + 0.35 * i, y = 0.01 * (i % 7) - 0.03;
      text += i % 3 == 2 ? "  - {kind: cylinder, x: " + std::to_string(x) +
                               ", y: " + std::to_string(y) + ", radius: 0.1, height: 0.05}\n"
                         : "  - {kind: box, x: " + std::to_string(x) + ", y: " +
                               std::to_string(y) + ", length: 0.1, width: 0.6, height: 0.05}\n";
    }
    text += "robots:\n  - name: eye\n    pose: {x: -30, y: 9}\n    body: {shape: circle, "
            "radius: 0.1}\n    drive: {type: differential, wheel_radius: 0.05, track: 0.1}\n"
            "    devices:\n      - {name: l, kind: motor, wheel: left}\n"
            "      - {name: r, kind: motor, wheel: right}\n";
    World world(tamrix::detail::loadWorldText(text, "rows.yaml"), 0);
    for (double range : {39.0, 12.0}) {
      for (size_t i = 0; i < lengths.size(); ++i) lengths[i] = range * (1.0 + 0.001 * i);
      world.beginThrough(0.0, 0.0, 0.01, fan, lengths.data());
      int crossed = 0;
      for (size_t i = 0; i < fan.size(); ++i) {
        world.castFanThrough(i, fanned, 0.2);
        world.castRayThrough(0.0, 0.0, 0.01 + fan.offset(i), lengths[i], single, 0.2);
        ASSERT_EQ(fanned.size(), single.size()) << count << " fixtures, ray " << i;
        for (size_t k = 0; k < single.size(); ++k) {
          ASSERT_EQ(fanned[k].item, single[k].item) << count << " fixtures, ray " << i;
          ASSERT_EQ(fanned[k].enter, single[k].enter) << count << " fixtures, ray " << i;
          ASSERT_EQ(fanned[k].exit, single[k].exit) << count << " fixtures, ray " << i;
        }
        crossed += static_cast<int>(single.size());
      }
      world.endThrough();
      // The columns cross the row: ten of its fixtures a column at least, on average.
      EXPECT_GT(crossed, 10 * static_cast<int>(fan.size())) << count << " fixtures";
    }
  }
}

// A ray too short to leave its float origin (a sensor's range of 1e-12 m) has no direction:
// Box2D would abort on it; it sees nothing.
TEST(RayCast, RayWithoutLengthSeesNothing) {
  World world(tamrix::detail::loadWorldText(kClutter, "clutter.yaml"), 0);
  std::vector<double> ranges(180);
  for (double x : {0.0, 10.0, 19.9}) {
    EXPECT_TRUE(std::isinf(world.castRay(x, 1.0, 0.3, 1e-12)));
    world.castRays(x, 1.0, 0.3, evenFan(180, M_PI), 1e-12, ranges.data());
    for (double r : ranges) EXPECT_TRUE(std::isinf(r));
    world.castRays(x, 1.0, 0.3, evenFan(5, 0.2), 1e-12, ranges.data());
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(std::isinf(ranges[i]));
  }
}

// In a shared world the other robots move and are cast against apart from the static index;
// a fan must skip only those out of its reach: robots driven about, fans cast from each of them
// with ranges that end short of, at and past the others, every ray as one cast alone.
TEST(RayCast, SharedWorldFanEqualsOneRayAtATime) {
  std::string text = "arena: {size: [12, 12]}\nrobots:\n";
  for (int i = 0; i < 6; ++i) {
    text += "  - name: r" + std::to_string(i) + "\n    pose: {x: " + std::to_string(-4 + 1.6 * i) +
            ", y: " + std::to_string(i % 2 ? 0.7 : -0.7) + "}\n" +
            (i % 2 ? "    body: {shape: circle, radius: 0.25}\n"
                   : "    body: {shape: box, length: 0.5, width: 0.4}\n") +
            "    drive: {type: differential, wheel_radius: 0.05, track: 0.3}\n"
            "    devices:\n      - {name: l, kind: motor, wheel: left}\n"
            "      - {name: r, kind: motor, wheel: right}\n";
  }
  World world(tamrix::detail::loadWorldText(text, "robots.yaml"), World::kShared);
  const RayFan fans[] = {evenFan(360, 2 * M_PI), evenFan(5, 0.3)};
  const double ranges[] = {0.3, 1.2, 1.6, 2.0, 9.0};
  std::mt19937 random(5);
  std::uniform_real_distribution<double> turn(-1.0, 1.0);
  std::vector<double> fast(360);
  int robotHits = 0;
  for (int step = 0; step < 60; ++step) {
    for (size_t r = 0; r < 6; ++r) {
      world.select(r);
      world.setRobotVelocity(0.4 + 0.2 * turn(random), 2.0 * turn(random));
    }
    world.step(0.032);
    for (size_t r = 0; r < 6; ++r) {
      world.select(r);
      const tamrix::detail::Pose2D at = world.robotPose();
      const RayFan& fan = fans[(step + r) % 2];
      const double range = ranges[(step + r) % 5];
      world.castRays(at.x, at.y, at.theta, fan, range, fast.data());
      for (size_t i = 0; i < fan.size(); ++i) {
        const World::RayHit one = world.castRayHit(at.x, at.y, at.theta + fan.offset(i), range);
        ASSERT_EQ(std::isinf(fast[i]), std::isinf(one.distance))
            << step << " robot " << r << " ray " << i;
        if (std::isinf(one.distance)) continue;
        ASSERT_EQ(fast[i], one.distance) << step << " robot " << r << " ray " << i;
        if (one.item >= 0 &&
            world.items()[static_cast<size_t>(one.item)].kind == World::Item::Kind::Robot)
          ++robotHits;
      }
    }
  }
  EXPECT_GT(robotHits, 500);
}

}  // namespace
