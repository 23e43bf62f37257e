// The live view's pages: one WorldView serves the robots of a run on one address, one robot in
// a controller's own world (TAMRIX_VIEW), every robot in the world process (tamrix_launch
// --view). A page is sent the world once, then states of all its robots together; the input it
// sends names the robot it is for (by its index in the view; the first when it names none),
// and goes to that robot's keyboards and mice.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "world/WorldDef.hpp"

namespace tamrix {
namespace detail {

class LiveView;
class ViewServer;

class WorldView {
 public:
  // Starts serving the view of `robots` (not empty; they outlive this) in `world` on
  // host:port. The world's other robots are drawn where the world file puts them. Throws
  // std::runtime_error saying why when it cannot listen.
  WorldView(const WorldDef& world, std::vector<LiveView*> robots, const std::string& host,
            int port);
  ~WorldView();
  WorldView(const WorldView&) = delete;
  WorldView& operator=(const WorldView&) = delete;

  std::string url() const;
  // Messages from pages dropped so far.
  std::uint64_t dropped() const;

 private:
  class Page;
  std::string worldMessage(const WorldDef& world) const;

  std::vector<LiveView*> robots_;
  std::string world_;
  // Last, so it stops before anything its pages read goes.
  std::unique_ptr<ViewServer> server_;
};

}  // namespace detail
}  // namespace tamrix
