/* The profile layer's start: binds the operations of every profile module
 * into the engine's tables (profile rows, unicast and foreign master table
 * operations). Call once at start, before any clock is created; calling it
 * again binds the same operations. */
#ifndef KVT_PTP_PROFILES_H
#define KVT_PTP_PROFILES_H

void kvt_PtpProfilesRegister(void);

#endif
