// A light on the robot. Its state is an integer: 0 is off. An LED whose world definition lists
// `colors` shows colors[n - 1] in state n; one without shows the state itself as a 0xRRGGBB
// colour. The trajectory file records every change.
#pragma once

#include <tamrix/Device.hpp>

namespace tamrix {

class LED : public Device {
 public:
  // Sets the state, clamped to what the LED can show: 0..number of colours, or 0..0xFFFFFF
  // for a colour LED (a negative state is off).
  void set(int value);
  // The state, as clamped by set().
  int get() const;
  // The 0xRRGGBB colour shown, -1 while off.
  int color() const;

 private:
  friend class detail::Simulation;
  LED(detail::Simulation& sim, const detail::DeviceDef& def, int index);
  void restart() override;

  const detail::DeviceDef& def_;
  int index_;  // among the robot's LEDs, as the trajectory file names it
  int state_ = 0;
};

}  // namespace tamrix
