#include <tamrix/Pen.hpp>

#include <algorithm>
#include <cmath>

#include "world/Simulation.hpp"

namespace tamrix {

namespace {

const detail::PenDef& params(const detail::DeviceDef& def) {
  return std::get<detail::PenDef>(def.params);
}

}  // namespace

Pen::Pen(detail::Simulation& sim, const detail::DeviceDef& def, int index)
    : Device(sim, def.name, def.model, def.nodeType),
      def_(def),
      index_(index),
      writing_(params(def).write),
      color_(params(def).inkColor),
      density_(params(def).inkDensity) {}

void Pen::write(bool write) {
  simulation().command(*this, detail::Command::PenWrite, write ? 1.0 : 0.0);
  if (write == writing_) return;
  writing_ = write;
  // The trace starts and ends exactly where the pen went down and up.
  simulation().ink(index_, def_.pose, writing_, color_, density_, params(def_).width);
}

void Pen::setInkColor(int color, double density) {
  const int newColor = std::clamp(color, 0, 0xffffff);
  const double newDensity = std::isnan(density) ? 0.0 : std::clamp(density, 0.0, 1.0);
  simulation().command(*this, detail::Command::PenInk, newColor, newDensity);
  if (newColor == color_ && newDensity == density_) return;
  color_ = newColor;
  density_ = newDensity;
  // The stroke so far keeps the old ink; from here on the new one.
  if (writing_) simulation().ink(index_, def_.pose, true, color_, density_, params(def_).width);
}

void Pen::restart() {
  const detail::PenDef& def = params(def_);
  write(false);
  color_ = def.inkColor;
  density_ = def.inkDensity;
  write(def.write);
}

void Pen::trace() {
  if (writing_) simulation().ink(index_, def_.pose, true, color_, density_, params(def_).width);
}

}  // namespace tamrix
