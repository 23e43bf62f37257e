/* Procedural form of the controller library, with C linkage. Devices are named by 16-bit
 * tags; tag 0 names no device. Behaviour, units and environment are those of the object form
 * (tamrix/Robot.hpp). */
#ifndef TAMRIX_TAMRIX_H
#define TAMRIX_TAMRIX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t TxDeviceTag;

/* Loads the world and the robot; returns 0. Must be called before any other tx_ call. */
int tx_robot_init(void);
/* The device's tag, 0 when the robot has no device of that name. */
TxDeviceTag tx_robot_get_device(const char* name);
/* As Robot::step: -1 when the run ends, 0 otherwise. */
int tx_robot_step(int duration);
void tx_robot_cleanup(void);

void tx_lidar_enable(TxDeviceTag tag, int sampling_period);
void tx_lidar_disable(TxDeviceTag tag);
int tx_lidar_get_horizontal_resolution(TxDeviceTag tag);
double tx_lidar_get_fov(TxDeviceTag tag);
double tx_lidar_get_max_range(TxDeviceTag tag);
/* tx_lidar_get_horizontal_resolution() floats, valid until the next step. */
const float* tx_lidar_get_range_image(TxDeviceTag tag);

void tx_motor_set_position(TxDeviceTag tag, double position);
void tx_motor_set_velocity(TxDeviceTag tag, double velocity);

#ifdef __cplusplus
}
#endif

#endif
