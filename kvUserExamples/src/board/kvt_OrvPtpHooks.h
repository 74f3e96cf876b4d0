/* The board's hooks in the PTP transport: the port transmit callback calls
 * examplePtpTxHook before a message is sent, the receive entries call
 * examplePtpRxHook and examplePtpPortRxHook before a message goes to the
 * PTP engine; a caller passes the message on only when its hook answers 0.
 * This board changes nothing and always answers 0. They are the board
 * table's defaults in the application (kvt_ExamplePtpOps.h). */
#ifndef KVT_ORV_PTP_HOOKS_H
#define KVT_ORV_PTP_HOOKS_H

#include <cstdint>

int examplePtpTxHook(const uint8_t *buffer, uint16_t length);
int examplePtpRxHook(const uint8_t *buffer, uint16_t length, const void *rxData);
int examplePtpPortRxHook(const uint8_t *buffer, uint16_t length, const void *rxData);

#endif
