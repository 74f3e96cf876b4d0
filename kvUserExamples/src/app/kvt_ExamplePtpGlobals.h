/* The application's PTP settings: what the profile scenarios and the board
 * start-ups choose before the clock, port and stream records are filled
 * (profile, clock type, two-step flag, interface, default addresses...),
 * the example interface table, and the name of the Linux interface the
 * next PTP socket is opened on.
 *
 * Each Set stores its value and returns 0 unless it names a range; each Get
 * returns the value. The settings are process-wide words, read when the
 * records are filled and by the PTP glue while the application runs. */
#ifndef KVT_EXAMPLE_PTP_GLOBALS_H
#define KVT_EXAMPLE_PTP_GLOBALS_H

#include <atomic>
#include <cstdint>

#include "kvt_PtpTypes.h"
#include "kvt_Status.h"
#include "kvt_Types.h"

constexpr uint32_t EXAMPLE_PTP_IF_TABLE_SIZE = 4;
constexpr int32_t EXAMPLE_PTP_IF_INDEX_MIN = -1;
constexpr int32_t EXAMPLE_PTP_IF_INDEX_MAX = 3;
constexpr uint32_t EXAMPLE_PTP_LINUX_IF_NAME_SIZE = 32;
constexpr uint32_t EXAMPLE_PTP_ADDR_TEXT_SIZE = 46; /* 45 characters and the terminator */

/* Defaults. */
constexpr uint32_t EXAMPLE_PTP_DEFAULT_DELAY_MECHANISM = 1; /* end-to-end */
constexpr int8_t EXAMPLE_PTP_DEFAULT_LOG_ANNOUNCE_INTERVAL = 1;
constexpr uint8_t EXAMPLE_PTP_DEFAULT_ANNOUNCE_RECEIPT_TIMEOUT = 3;
constexpr const char *EXAMPLE_PTP_DEFAULT_IF_NAME = "uninitialized";

/* ---- Settings with accessors ----------------------------------------------------------- */
uint32_t examplePtpTwoStepFlagGet(void);
kvt_StatusE examplePtpTwoStepFlagSet(uint32_t flag);
uint32_t examplePtpEgressClassWhenLockedGet(void);
kvt_StatusE examplePtpEgressClassWhenLockedSet(uint32_t flag);
/* 0..16, else 2002 and the profile stays. */
kvt_StatusE examplePtpProfileSet(uint32_t profile);
uint32_t examplePtpProfileGet(void);
/* The two exclusive flags: setting one to 1 clears the other. */
kvt_StatusE examplePtpExclusiveFlag1Set(uint32_t flag);
uint32_t examplePtpExclusiveFlag1Get(void);
kvt_StatusE examplePtpExclusiveFlag2Set(uint32_t flag);
uint32_t examplePtpExclusiveFlag2Get(void);
uint32_t examplePtpExclusiveFlag2Query(void);
/* on: flag 2 = 1 and flag 1 = 0; off: flag 2 = 0. */
kvt_StatusE examplePtpExclusiveFlag2Select(uint32_t on);
kvt_StatusE examplePtpPortOptionSet(uint32_t option);
uint32_t examplePtpPortOptionGet(void);
kvt_StatusE examplePtpClockTypeSet(uint16_t clockType);
uint16_t examplePtpClockTypeGet(void);
/* -1..3, else 2002. */
kvt_StatusE examplePtpInterfaceIndexSet(int32_t index);
int32_t examplePtpInterfaceIndexGet(void);
/* At most 31 characters are kept; NULL is refused with 2003. */
kvt_StatusE examplePtpInterfaceNameSet(const char *name);
/* Writes "eth6", "eth7", "eth8", "eth9" into entries 0..3. */
void examplePtpInterfaceTableInit(void);
/* -1: the custom name; 0..3: the table; else reported, "". */
const char *kvt_GetExampleInterfaceStr(int32_t index);
/* A copy of the name of the example interface in use
 * (kvt_GetExampleInterfaceStr(examplePtpInterfaceIndexGet())) into out
 * (size bytes, always terminated), taken under the settings' lock. */
void examplePtpExampleIfNameGet(char *out, uint32_t size);

kvt_StatusE examplePtpAuxFlagSet(uint32_t flag);
uint32_t examplePtpAuxFlagGet(void);
kvt_StatusE examplePtpAuxWordSet(uint32_t word);
uint32_t examplePtpAuxWordGet(void);
kvt_StatusE examplePtpAuxIndexSet(int32_t index); /* -1..3, else 2002 */
int32_t examplePtpAuxIndexGet(void);
kvt_StatusE examplePtpAuxByteSet(uint8_t value);
uint8_t examplePtpAuxByteGet(void);

/* ---- Settings without accessors in the board's program: setters of our own ----------- */
kvt_StatusE examplePtpDelayMechanismSet(uint32_t delayMechanism); /* 1, 2 or 0xFE, else 2002 */
uint32_t examplePtpDelayMechanismGet(void);
kvt_StatusE examplePtpAnnounceDefaultsSet(int8_t logAnnounceInterval, uint8_t announceReceiptTimeout);
int8_t examplePtpLogAnnounceIntervalGet(void);
uint8_t examplePtpAnnounceReceiptTimeoutGet(void);
/* Bit n blocks PTP messageType n. */
extern std::atomic<uint32_t> examplePtpRxBlockMask;
extern std::atomic<uint32_t> examplePtpTxBlockMask;
void examplePtpRxBlockMaskSet(uint32_t mask);
void examplePtpTxBlockMaskSet(uint32_t mask);

/* ---- Default addresses ----------------------------------------------------------------------
 * A stored text is converted into the default address; NULL clears it (the
 * address becomes unset, networkProtocol 0xFFFE). */
kvt_StatusE examplePtpDefaultLocalAddrSet(const char *text);
kvt_StatusE examplePtpDefaultDestAddrSet(const char *text);
/* TRUE when a text is stored, with the address. */
kvt_BooleanE examplePtpDefaultLocalAddrGet(kvt_PtpPortAddressS *addr);
kvt_BooleanE examplePtpDefaultDestAddrGet(kvt_PtpPortAddressS *addr);
/* Resets an address whose text is not stored to unset (environment start). */
void examplePtpDefaultAddrsReset(void);

/* ---- Handles of the last creates --------------------------------------------------------- */
extern std::atomic<uint32_t> examplePtpClockHandle;
extern std::atomic<uint32_t> examplePtpPortHandle;
extern std::atomic<uint32_t> examplePtpStreamHandle;

/* ---- The Linux interface the next socket object is opened on ------------------------------ */
void examplePtpLinuxIntfNameSet(const char *name);
/* Copies the name into out (size bytes, always terminated). */
void examplePtpLinuxIntfNameGet(char *out, uint32_t size);

#endif
