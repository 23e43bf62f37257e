/* Drives a four-wheeled robot away from what its planar lidar sees: near returns in each half
 * of the scan, weighted by a bell centred on the middle ray, set the speed of the wheels on that
 * side, so the robot veers away from the side with the nearer and more central returns. Nothing
 * near: it cruises. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <tamrix/tamrix.h>

/* A build constant: the delivered program is built for another lidar model. */
#ifndef LIDAR_NAME
#define LIDAR_NAME "Sick LMS 291"
#endif

#define TIME_STEP 32               /* ms: the lidar's period and every step's duration */
#define RANGE_DIVISOR 20.0         /* only returns nearer than max range / 20 count */
#define SPREAD_DIVISOR 5           /* the bell's standard deviation: width / 5 rays */
#define NORMAL_FACTOR 2.5066282746310002 /* sqrt(2 pi) */
#define OBSTACLE_THRESHOLD 0.1
#define MAX_SPEED 6.4
#define DECREASE_FACTOR 0.9
#define BACK_SLOWDOWN 0.9          /* back wheels turn slower so that the robot pivots */
#define CRUISING_SPEED 5.0
#define DEVICE_COUNT 5

double gaussian(double x, double mu, double sigma) {
  return exp(-((x - mu) * (x - mu)) / ((sigma + sigma) * sigma)) *
         (1.0 / (sigma * NORMAL_FACTOR));
}

int main(int argc, char **argv) {
  (void)argc;
  (void)argv;
  tx_robot_init();

  const char *const names[DEVICE_COUNT] = {LIDAR_NAME, "front left wheel", "front right wheel",
                                           "back left wheel", "back right wheel"};
  TxDeviceTag tags[DEVICE_COUNT];
  for (int i = 0; i < DEVICE_COUNT; ++i) tags[i] = tx_robot_get_device(names[i]);
  for (int i = 0; i < DEVICE_COUNT; ++i) {
    if (tags[i] == 0) {
      fprintf(stderr, "lidar_avoider: the robot has no device named \"%s\"\n", names[i]);
      tx_robot_cleanup();
      return 1;
    }
  }
  const TxDeviceTag lidar = tags[0];
  const TxDeviceTag front_left_wheel = tags[1];
  const TxDeviceTag front_right_wheel = tags[2];
  const TxDeviceTag back_left_wheel = tags[3];
  const TxDeviceTag back_right_wheel = tags[4];

  tx_lidar_enable(lidar, TIME_STEP);
  const int width = tx_lidar_get_horizontal_resolution(lidar);
  const int half_width = width / 2;
  const int max_range = (int)tx_lidar_get_max_range(lidar);
  const double range_threshold = (double)max_range / RANGE_DIVISOR;

  double *const weight = malloc(sizeof(double) * width);
  if (weight == NULL && width > 0) {
    fprintf(stderr, "lidar_avoider: cannot allocate the weight table of %d rays\n", width);
    tx_robot_cleanup();
    return 1;
  }
  for (int i = 0; i < width; ++i)
    weight[i] = gaussian(i, half_width, width / SPREAD_DIVISOR);

  tx_motor_set_position(front_left_wheel, INFINITY);
  tx_motor_set_position(front_right_wheel, INFINITY);
  tx_motor_set_position(back_left_wheel, INFINITY);
  tx_motor_set_position(back_right_wheel, INFINITY);
  tx_motor_set_velocity(front_left_wheel, 0.0);
  tx_motor_set_velocity(front_right_wheel, 0.0);
  tx_motor_set_velocity(back_left_wheel, 0.0);
  tx_motor_set_velocity(back_right_wheel, 0.0);

  while (tx_robot_step(TIME_STEP) != -1) {
    const float *const image = tx_lidar_get_range_image(lidar);
    /* No scan to judge by: keep the wheels as they are rather than read through null. */
    if (image == NULL) continue;

    double front_left = CRUISING_SPEED, front_right = CRUISING_SPEED;
    double back_left = CRUISING_SPEED, back_right = CRUISING_SPEED;
    if (half_width >= 1) {
      double left_obstacle = 0.0, right_obstacle = 0.0;
      for (int i = 0; i < half_width; ++i) {
        /* The quotient is taken in single precision, as the range image is. */
        const float left_value = image[i];
        if ((double)left_value < range_threshold)
          left_obstacle += weight[i] * (1.0 - (double)(left_value / (float)max_range));
        const float right_value = image[width - 1 - i];
        if ((double)right_value < range_threshold)
          right_obstacle += weight[i] * (1.0 - (double)(right_value / (float)max_range));
      }
      const double obstacle = left_obstacle + right_obstacle;
      if (obstacle > OBSTACLE_THRESHOLD) {
        /* Not clamped: past an obstacle sum of 1 / 0.9 the wheels turn backwards. */
        const double speed_factor = (1.0 - DECREASE_FACTOR * obstacle) * MAX_SPEED / obstacle;
        front_left = speed_factor * left_obstacle;
        front_right = speed_factor * right_obstacle;
        back_left = BACK_SLOWDOWN * front_left;
        back_right = BACK_SLOWDOWN * front_right;
      }
    }
    tx_motor_set_velocity(front_left_wheel, front_left);
    tx_motor_set_velocity(front_right_wheel, front_right);
    tx_motor_set_velocity(back_left_wheel, back_left);
    tx_motor_set_velocity(back_right_wheel, back_right);
  }

  free(weight);
  tx_robot_cleanup();
  return 0;
}
