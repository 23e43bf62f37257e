// Base of every device object of the controller library (object form).
#pragma once

#include <string>

namespace tamrix {

namespace detail {
class Simulation;
}

class Device {
 public:
  virtual ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // The device's name as the world file gives it ("ps0", "left wheel motor").
  std::string getName() const { return name_; }
  // The model text of the world file; empty when the world gives none.
  std::string getModel() const { return model_; }
  // One of the codes of NodeType.hpp.
  int getNodeType() const { return nodeType_; }

 protected:
  Device(detail::Simulation& sim, std::string name, std::string model, int nodeType);
  detail::Simulation& simulation() const { return sim_; }

 private:
  detail::Simulation& sim_;
  std::string name_;
  std::string model_;
  int nodeType_;
};

}  // namespace tamrix
