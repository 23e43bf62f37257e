#include <tamrix/Radar.hpp>

#include <algorithm>
#include <cmath>

#include "world/Simulation.hpp"

namespace tamrix {

namespace {

constexpr double kSpeedOfLight = 299792458.0;  // m/s
// A ray aimed at a target's nearest point is cast this much further, so that it meets the
// target itself rather than stopping a rounding error short of it.
constexpr double kSightMargin = 1e-3;

const detail::RadarDef& params(const detail::DeviceDef& def) {
  return std::get<detail::RadarDef>(def.params);
}

}  // namespace

Radar::Radar(detail::Simulation& sim, const detail::DeviceDef& def) : SamplingDevice(sim, def) {
  targets_.reserve(static_cast<size_t>(params(def).maxNumberOfTargets));
}

void Radar::takeSample(double) {
  const detail::RadarDef& p = params(definition());
  const detail::Simulation& sim = simulation();
  detail::Pose2D at = sim.mountPose(definition().pose);
  double vx, vy;
  sim.mountVelocity(definition().pose, vx, vy);
  double lambda = kSpeedOfLight / (p.frequency * 1e9);
  // Radar equation, Pr = Pt G^2 lambda^2 sigma / ((4 pi)^3 R^4), in dB.
  double constant = p.transmittedPower + 2.0 * p.antennaGain +
                    10.0 * std::log10(lambda * lambda / std::pow(4.0 * M_PI, 3));

  targets_.clear();
  const std::vector<detail::WorldItem>& items = sim.items();
  for (size_t i = 0; i < items.size(); ++i) {
    const detail::WorldItem& item = items[i];
    if (item.kind == detail::WorldItem::Kind::Wall) continue;
    if (item.robot == static_cast<int>(sim.robotIndex())) continue;  // itself, in a shared world
    double nx, ny;
    sim.nearestPoint(item, at.x, at.y, nx, ny);
    double dx = nx - at.x, dy = ny - at.y;
    double distance = std::hypot(dx, dy);
    if (!(distance > 0.0) || distance < p.minRange || distance > p.maxRange) continue;
    double bearing = std::atan2(dy, dx);
    double azimuth = std::remainder(bearing - at.theta, 2.0 * M_PI);
    if (std::fabs(azimuth) > p.horizontalFov / 2) continue;
    detail::RayHit hit = sim.castRayHit({at.x, at.y, bearing}, 0.0, distance + kSightMargin);
    if (hit.item != static_cast<int>(i) && hit.distance < distance - kSightMargin) continue;
    double power = constant + 10.0 * std::log10(item.radarCrossSection) -
                   40.0 * std::log10(distance);
    // The target's motion relative to the radar along the line of sight (a robot of a shared
    // world moves; everything else stands still).
    double speed = ((item.vx - vx) * dx + (item.vy - vy) * dy) / distance;
    // Only the measured distance is noisy, within the range limits; the nearest-first order
    // below is that of what the radar measured.
    double measured = noisy() ? std::clamp(addNoise(distance), p.minRange, p.maxRange) : distance;
    targets_.push_back({measured, power, speed, azimuth});
  }
  std::sort(targets_.begin(), targets_.end(),
            [](const RadarTarget& a, const RadarTarget& b) { return a.distance < b.distance; });
  if (targets_.size() > static_cast<size_t>(p.maxNumberOfTargets))
    targets_.resize(static_cast<size_t>(p.maxNumberOfTargets));
}

int Radar::getNumberOfTargets() const {
  double pinned;
  if (simulation().pinned(*this, "number_of_targets", pinned)) return static_cast<int>(pinned);
  return hasSample() ? static_cast<int>(targets_.size()) : 0;
}

const RadarTarget* Radar::getTargets() const {
  if (const std::vector<double>* pinned = simulation().pinnedDoubles(*this, "targets")) {
    pinnedTargets_.clear();
    for (size_t i = 0; i + 3 < pinned->size(); i += 4)
      pinnedTargets_.push_back({(*pinned)[i], (*pinned)[i + 1], (*pinned)[i + 2], (*pinned)[i + 3]});
    return pinnedTargets_.empty() ? nullptr : pinnedTargets_.data();
  }
  return hasSample() && !targets_.empty() ? targets_.data() : nullptr;
}

double Radar::getMinRange() const {
  double pinned;
  if (simulation().pinned(*this, "min_range", pinned)) return pinned;
  return params(definition()).minRange;
}

double Radar::getMaxRange() const {
  double pinned;
  if (simulation().pinned(*this, "max_range", pinned)) return pinned;
  return params(definition()).maxRange;
}

double Radar::getHorizontalFov() const {
  double pinned;
  if (simulation().pinned(*this, "horizontal_fov", pinned)) return pinned;
  return params(definition()).horizontalFov;
}

double Radar::getVerticalFov() const {
  double pinned;
  if (simulation().pinned(*this, "vertical_fov", pinned)) return pinned;
  return params(definition()).verticalFov;
}

}  // namespace tamrix
