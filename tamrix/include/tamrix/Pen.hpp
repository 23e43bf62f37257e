// A pen under the robot: while writing, it leaves ink on the floor at its mount point, in the
// ink colour with the density as opacity. The trajectory file records the trace; the picture
// tool draws it.
#pragma once

#include <tamrix/Device.hpp>

namespace tamrix {

class Pen : public Device {
 public:
  void write(bool write);
  // `color` 0xRRGGBB, clamped to 0..0xFFFFFF; `density` the opacity, clamped to 0..1 (NaN
  // counts as 0).
  void setInkColor(int color, double density);

  bool isWriting() const { return writing_; }
  int getInkColor() const { return color_; }
  double getInkDensity() const { return density_; }

 private:
  friend class detail::Simulation;
  Pen(detail::Simulation& sim, const detail::DeviceDef& def, int index);
  // Records the pen's place while it writes (with every pose row of the trajectory).
  void trace();
  // The ink and the writing state of the world file; a pen that writes from the start goes down
  // where the robot now is.
  void restart() override;

  const detail::DeviceDef& def_;
  int index_;  // among the robot's pens, as the trajectory file names it
  bool writing_;
  int color_;
  double density_;
};

}  // namespace tamrix
