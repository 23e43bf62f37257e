// The range finder wrapper against pinned device readings, and its save service against the
// real device.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sensor_msgs/Image.h>
#include <tamrix/testing.hpp>
#include <unistd.h>

#include "RosRangeFinder.hpp"
#include "TestSupport.hpp"

namespace {

using bridgetest::Inbox;
using bridgetest::NodeFixture;

// Float rather than double, because the pixels of the range image are floats.
const float kInf = std::numeric_limits<float>::infinity();

class RangeFinderTest : public NodeFixture {
 protected:
  // The device name has a space, while the topics and services below use "depth_camera". Only
  // get_name still answers with the space.
  tamrix::RangeFinder* device() {
    tamrix::RangeFinder* camera = robot->getRangeFinder("depth camera");
    if (!camera) ADD_FAILURE() << "fixture world has no range finder";
    return camera;
  }
  int enable(int period) {
    tamrix_ros::set_int srv;
    srv.request.value = period;
    EXPECT_TRUE(ros::service::call("/bot/depth_camera/enable", srv));
    return srv.response.success;
  }
  // A refused save is still a completed call, so the refusal is read from response.success. The
  // failure message prints the length of the name because one test sends a name of 100000
  // characters.
  tamrix_ros::save_image save(const std::string& filename, int quality) {
    tamrix_ros::save_image srv;
    srv.request.filename = filename;
    srv.request.quality = quality;
    EXPECT_TRUE(ros::service::call("/bot/depth_camera/save_image", srv)) << filename.size();
    return srv;
  }
};

TEST_F(RangeFinderTest, PublishesThe4x3ImageByteForByte) {
  tamrix::RangeFinder* camera = device();
  ASSERT_NE(camera, nullptr);
  RosRangeFinder wrapper(camera, &node);
  float denormal;
  const uint32_t denormalBits = 1;
  // Copying the bits makes the smallest positive denormal, 1 in the last bit. Code that flushed
  // such values to zero would change it and fail the byte comparison.
  std::memcpy(&denormal, &denormalBits, sizeof denormal);
  // Twelve floats fill 4 columns by 3 rows. The odd values are there because a conversion or a
  // filter on the way would alter them.
  const std::vector<float> pixels = {0.5f, 1.25f, kInf, -kInf,
                                     std::numeric_limits<float>::quiet_NaN(), -0.0f, denormal, 0.1f,
                                     3.0f, 4.0f, 5.0f, 6.0f};
  tamrix::testing::pinArray(*camera, "range_image", pixels);
  Inbox<sensor_msgs::Image> inbox(nh, "/bot/depth_camera/range_image");
  ASSERT_EQ(enable(32), 1);
  const ros::Time before = ros::Time::now();
  wrapper.publishValues(32);
  const auto messages = inbox.waitFor(1);
  ASSERT_EQ(messages.size(), 1u);
  const sensor_msgs::Image& m = messages[0];
  EXPECT_EQ(m.width, 4u);
  EXPECT_EQ(m.height, 3u);
  // One row is 4 pixels of 4 bytes, so 16 bytes, and 3 rows make the 48 bytes expected below.
  EXPECT_EQ(m.step, 16u);
  EXPECT_EQ(m.encoding, "32FC1");
  EXPECT_EQ(m.is_bigendian, 0);
  EXPECT_EQ(m.header.frame_id, "bot/depth_camera");
  EXPECT_EQ(m.header.seq, 0u);
  EXPECT_GE(m.header.stamp, before);
  ASSERT_EQ(m.data.size(), 48u);
  // The bytes are compared because == on floats would reject the NaN and would accept 0.0 in place
  // of -0.0.
  EXPECT_EQ(std::memcmp(m.data.data(), pixels.data(), 48), 0);
}

TEST_F(RangeFinderTest, GetInfoAnswersSizeFieldOfViewAndRanges) {
  tamrix::RangeFinder* camera = device();
  RosRangeFinder wrapper(camera, &node);
  // Three different values make swapped fields visible, and exact equality below requires doubles
  // all the way, as 0.1 and 0.3 change when narrowed to float. The camera needs no enable for this
  // service.
  tamrix::testing::pin(*camera, "fov", 0.1);
  tamrix::testing::pin(*camera, "min_range", 0.3);
  tamrix::testing::pin(*camera, "max_range", 1e9);
  tamrix_ros::range_finder_get_info srv;
  ASSERT_TRUE(ros::service::call("/bot/depth_camera/get_info", srv));
  EXPECT_EQ(srv.response.width, 4);
  EXPECT_EQ(srv.response.height, 3);
  EXPECT_EQ(srv.response.fov, 0.1);
  EXPECT_EQ(srv.response.min_range, 0.3);
  EXPECT_EQ(srv.response.max_range, 1e9);
}

// A subscriber that enables the camera in the very step it is published, or asks for a
// negative period (refused, so the device stays off), finds no image: nothing is sent, and the
// bridge keeps going.
TEST_F(RangeFinderTest, NoImageYetPublishesNothing) {
  tamrix::RangeFinder* camera = device();
  RosRangeFinder wrapper(camera, &node);
  Inbox<sensor_msgs::Image> inbox(nh, "/bot/depth_camera/range_image");
  ASSERT_EQ(enable(-32), 0);
  // A device that is off hands out a null image pointer, which is the case the wrapper has to
  // survive when it publishes.
  EXPECT_EQ(camera->getRangeImage(), nullptr);
  wrapper.publishValues(32);
  ASSERT_EQ(enable(0), 1);
  ASSERT_EQ(enable(32), 1);
  // The period is accepted and 64 is due, but the robot has not stepped since the enable, so there
  // is still no image to send.
  wrapper.publishValues(64);
  // One step gives the camera its first image, and 96 is again a multiple of 32.
  robot->step(32);
  wrapper.publishValues(96);
  const auto messages = inbox.waitFor(1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].data.size(), 48u);
  // Exactly one message: the publications at 32 and 64 left nothing behind that arrived late.
  EXPECT_EQ(inbox.size(), 1u);
}

TEST_F(RangeFinderTest, SaveImageWritesOnlyImageFilesAndKeepsServing) {
  tamrix::RangeFinder* camera = device();
  RosRangeFinder wrapper(camera, &node);
  wrapper.init();
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char pattern[] = "/tmp/bridge-save-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  // Images go under the working directory (no TAMRIX_IMAGE_DIR): make it this one.
  char* home = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  EXPECT_EQ(save(dir + "/early.png", 90).response.success, 0) << "no image yet";
  ASSERT_EQ(enable(32), 1);
  robot->step(32);
  EXPECT_EQ(save(dir + "/depth.png", 90).response.success, 1);
  // The extension is accepted in capitals too, and the file keeps the spelling it was given.
  EXPECT_EQ(save(dir + "/depth.JPEG", 60).response.success, 1);
  EXPECT_EQ(::access((dir + "/depth.png").c_str(), F_OK), 0);
  EXPECT_EQ(::access((dir + "/depth.JPEG").c_str(), F_OK), 0);
  // Each entry must be refused: an empty or overlong name, a suffix that is no image, a path out
  // of the directory, a missing folder, qualities just outside 1 to 100, and a NUL inside the
  // name. In the fourth, pattern + 5 skips "/tmp/", so the path leads to a sibling whose name
  // begins like this directory's. In the last, the length 9 keeps the NUL and the ".png" after it.
  const std::vector<std::pair<std::string, int>> hostile = {
      {"", 90},
      {std::string(100000, 'x') + ".png", 90},
      {dir + "/depth.sh", 90},
      {dir + "/../" + std::string(pattern + 5) + "-evil", 90},
      {dir + "/no/such/dir.png", 90},
      {dir + "/low.jpg", 0},
      {dir + "/high.png", 101},
      {dir + std::string("/nul\0.png", 9), 90},
  };
  for (const auto& h : hostile)
    EXPECT_EQ(save(h.first, h.second).response.success, 0) << h.first.substr(0, 60);
  // Taken as a C string, the last name would end at the NUL and create "nul", so its absence is
  // checked separately.
  EXPECT_NE(::access((dir + "/nul").c_str(), F_OK), 0);
  tamrix_ros::get_string name;
  ASSERT_TRUE(ros::service::call("/bot/depth_camera/get_name", name)) << "still serving";
  EXPECT_EQ(name.response.value, "depth camera");
  // The working directory belongs to the whole process. It is put back before the temporary
  // directory is removed, or later tests would run in a directory that no longer exists.
  EXPECT_EQ(::chdir(home), 0);
  std::free(home);
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST_F(RangeFinderTest, DestructorTakesItsServicesOffRosAndDisablesTheDevice) {
  tamrix::RangeFinder* camera = device();
  {
    RosRangeFinder wrapper(camera, &node);
    ASSERT_EQ(enable(64), 1);
    // The false only keeps roscpp from logging why a service was not found, which matters below
    // where absence is expected.
    EXPECT_TRUE(ros::service::exists("/bot/depth_camera/get_info", false));
  }
  EXPECT_EQ(camera->getSamplingPeriod(), 0);
  EXPECT_FALSE(ros::service::exists("/bot/depth_camera/get_info", false));
  EXPECT_FALSE(ros::service::exists("/bot/depth_camera/save_image", false));
}

}  // namespace
