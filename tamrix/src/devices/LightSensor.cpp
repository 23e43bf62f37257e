#include <tamrix/LightSensor.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "devices/LookupTable.hpp"
#include "world/Simulation.hpp"

namespace tamrix {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const detail::LightSensorDef& params(const detail::DeviceDef& def) {
  return std::get<detail::LightSensorDef>(def.params);
}

}  // namespace

LightSensor::LightSensor(detail::Simulation& sim, const detail::DeviceDef& def)
    : SamplingDevice(sim, def), value_(kNaN) {}

void LightSensor::takeSample(double) {
  const detail::LightSensorDef& p = params(definition());
  const detail::Simulation& sim = simulation();
  detail::Pose2D at = sim.mountPose(definition().pose);
  const double nx = std::cos(at.theta), ny = std::sin(at.theta);
  double irradiance = sim.ambientLight();
  thread_local std::vector<detail::RaySpan> spans;
  for (const detail::LightDef& light : sim.lights()) {
    const double dx = light.x - at.x, dy = light.y - at.y, dz = light.height - p.mountHeight;
    const double squared = dx * dx + dy * dy + dz * dz;
    const double across = std::sqrt(dx * dx + dy * dy);
    if (!(squared > 0.0) || !(across > 0.0)) continue;  // in the sensor's plane or on it
    const double cosine = (dx * nx + dy * ny) / std::sqrt(squared);
    if (cosine <= 0.0) continue;
    // In shadow when something along the way stands taller than the line of sight there; the
    // line is straight, so its lowest point over an item is at one of the item's edges.
    sim.castRayThrough({at.x, at.y, std::atan2(dy, dx)}, 0.0, across, spans);
    bool shadowed = false;
    for (const detail::RaySpan& span : spans) {
      const double top = span.item >= 0 ? sim.items()[static_cast<size_t>(span.item)].height : 0.0;
      const double atEnter = p.mountHeight + dz * span.enter / across;
      const double atExit = p.mountHeight + dz * std::min(span.exit, across) / across;
      if (std::min(atEnter, atExit) < top) {
        shadowed = true;
        break;
      }
    }
    if (!shadowed) irradiance += light.intensity * cosine / squared;
  }
  if (noisy()) irradiance = std::max(0.0, addNoise(irradiance));
  value_ = detail::lookUp(p.lookupTable, irradiance);
}

double LightSensor::getValue() const {
  double pinned;
  if (simulation().pinned(*this, "value", pinned)) return pinned;
  return hasSample() ? value_ : kNaN;
}

}  // namespace tamrix
