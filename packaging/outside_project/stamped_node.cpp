// A ROS node that uses a tamrix_ros type. --describe prints the type's wire strings and the size
// of one serialised message and ends, with no master needed; otherwise it publishes
// tamrix_ros/Float64Stamped on /outside/value ten times a second.
#include <cstdio>
#include <cstring>

#include <ros/ros.h>
#include <tamrix_ros/Float64Stamped.h>
#include <tamrix_ros/set_int.h>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--describe") == 0) {
    tamrix_ros::Float64Stamped message;
    message.data = 2.5;
    std::printf("%s %s %u\n", ros::message_traits::datatype(message),
                ros::message_traits::md5sum(message),
                ros::serialization::serializationLength(message));
    std::printf("%s %s\n", ros::service_traits::datatype<tamrix_ros::set_int>(),
                ros::service_traits::md5sum<tamrix_ros::set_int>());
    return 0;
  }
  ros::init(argc, argv, "outside_node");
  ros::NodeHandle nh;
  ros::Publisher publisher = nh.advertise<tamrix_ros::Float64Stamped>("/outside/value", 1);
  ros::Rate rate(10);
  tamrix_ros::Float64Stamped message;
  while (ros::ok()) {
    message.header.stamp = ros::Time::now();
    message.data += 1.0;
    publisher.publish(message);
    rate.sleep();
  }
  return 0;
}
