/* The table of interface names per DPLL reference index (0..11), shown by
 * the DPLL diagnostics and read by the alarm engine. The host fills the
 * slots through the pointers the getter returns; OrvRefInputIntfNameTblInit
 * writes the placeholder "     none" into each. */
#ifndef KVT_ORV_REF_INPUT_NAME_H
#define KVT_ORV_REF_INPUT_NAME_H

#include <cstdint>

constexpr uint32_t KVT_ORV_REF_NAME_SLOTS = 12;
constexpr uint32_t KVT_ORV_REF_NAME_LEN = 64;

extern char kvt_OrvRefInputNameTbl[KVT_ORV_REF_NAME_SLOTS][KVT_ORV_REF_NAME_LEN];

void OrvRefInputIntfNameTblInit(void);

/* The slot of reference index 0..11; NULL for any other index. */
char *OrvRefInputIntfNameGet(int32_t refIndex);

#endif
