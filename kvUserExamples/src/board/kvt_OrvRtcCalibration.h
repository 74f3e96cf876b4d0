/* The Dorvan RTC calibration task "orv_dorvan_rtc_calibration": every
 * calibration period (a setting, 43,200 s by default) it asks the ToD
 * service to recalibrate the Dorvan device's real-time clock through the
 * ToD change event. Started and stopped by the host only. */
#ifndef KVT_ORV_RTC_CALIBRATION_H
#define KVT_ORV_RTC_CALIBRATION_H

#include <cstdint>

#include "kvt_Status.h"

constexpr uint32_t KVT_ORV_RTC_CAL_PERIOD_DEFAULT_S = 43200;
constexpr int KVT_ORV_RTC_CAL_PRIORITY = 76;
constexpr int KVT_ORV_RTC_CAL_STACK = 2048;

/* The calibration period in seconds. KVT_OK, or KVT_PARAMETER_INVALID for 0
 * (the period in force stays). A running task takes the new period at its
 * next sleep. */
kvt_StatusE OrvDorvanRtcCalibrationPeriodSet(uint32_t seconds);
uint32_t OrvDorvanRtcCalibrationPeriodGet(void);

/* KVT_MULTIPLE_INIT_ATTEMPT when the task exists; KVT_TASK_CREATE_FAILED
 * when it cannot be spawned (running flag 0); else sets the running flag
 * and spawns the task, KVT_OK. */
kvt_StatusE OrvDorvanRtcCalibrationTaskCreate(void);

/* 0 (task stopped, or none was running) or 1 (deletion failed); the handle
 * is cleared in every case. The running flag is left as it is: the task is
 * cancelled, normally in its sleep. */
int OrvDorvanRtcCalibrationTaskDelete(void);

/* The task's entry. */
int OrvDorvanRtcCalibrationTask(int unused);

#endif
