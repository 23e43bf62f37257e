/*
 * Relays two ROS services to a pen: one starts or stops writing, the other sets the ink. Neither
 * callback refuses a request, so success tells only that the values were handed to the pen.
 */
#include "RosPen.hpp"

#include "Ros.hpp"

RosPen::RosPen(tamrix::Pen* pen, Ros* ros) : RosDevice(pen, ros, true) {
  const std::string base = ros->nodePrefix() + "/" + fixedDeviceName();
  writeServer = ros->nodeHandle()->advertiseService(base + "/write", &RosPen::writeCallback, this);
  inkColorServer = ros->nodeHandle()->advertiseService(base + "/set_ink_color",
                                                       &RosPen::setInkColorCallback, this);
  this->pen = pen;
}

RosPen::~RosPen() {
  writeServer.shutdown();
  inkColorServer.shutdown();
}

bool RosPen::writeCallback(tamrix_ros::set_bool::Request& req,
                           tamrix_ros::set_bool::Response& res) {
  pen->write(req.value != 0);
  res.success = true;
  return true;
}

bool RosPen::setInkColorCallback(tamrix_ros::pen_set_ink_color::Request& req,
                                 tamrix_ros::pen_set_ink_color::Response& res) {
  // Colour and density travel in one call, so a client that wants to change only one must send the
  // other again.
  pen->setInkColor(req.color, req.density);
  res.success = true;
  return true;
}
