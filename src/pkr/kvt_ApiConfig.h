/* Clock-recovery configuration store: process-wide settings of the packet
 * streams 0..127 (three packet rates, packet size, destination address, a
 * disabled flag, a configuration lock and a deprecated packet interval) and
 * single settings (the configuration mode word, the api mode, address texts,
 * plain values and booleans), each behind a checking setter and a getter,
 * plus the engine configuration word and the engine-running flag.
 *
 * The store takes no lock: every value is read and written whole, and the
 * application sets what it uses during its start. It allocates nothing. */
#ifndef KVT_API_CONFIG_H
#define KVT_API_CONFIG_H

#include <cstdint>

#include "kvt_Status.h"

/* Streams of the per-stream tables. */
constexpr uint32_t KVT_API_NUM_STREAMS = 128;

/* Rate limits: rates above this one are refused, except multiples of 16
 * given to the first two tables, which switch the divisor to 16. */
constexpr int32_t KVT_API_MAX_PPS = 8192;
constexpr uint8_t KVT_API_PPS_DIVISOR = 16;

/* Packet sizes the size setter accepts, and the bounds its refusal prints. */
constexpr uint16_t KVT_API_PKT_SIZE_MIN = 64;
constexpr uint16_t KVT_API_PKT_SIZE_MAX = 1518;
constexpr uint16_t KVT_API_PKT_SIZE_PRINTED_MAX = 1472;

/* Text sizes, terminator included. */
constexpr uint32_t KVT_API_DEST_ADDR_SIZE = 16;
constexpr uint32_t KVT_API_ADDR_TEXT_SIZE = 46;

/* ---- per-stream packet rates ------------------------------------------------------ */
kvt_StatusE kvt_SetPps(uint32_t stream, int16_t rate);
kvt_StatusE kvt_SetStreamPpsB(uint32_t stream, int16_t rate);
kvt_StatusE kvt_SetStreamPpsC(uint32_t stream, int16_t rate);
int32_t kvt_GetPps(uint32_t stream);
int32_t kvt_GetStreamPpsB(uint32_t stream);
int32_t kvt_GetStreamPpsC(uint32_t stream);
void kvt_ResetPps(void);
void kvt_ResetStreamPpsB(void);
void kvt_ResetStreamPpsC(void);
uint8_t kvt_GetPpsDivisor(void);

/* ---- other per-stream settings ------------------------------------------------------ */
kvt_StatusE kvt_SetPktSize(uint32_t stream, uint16_t size);
uint16_t kvt_GetPktSize(uint32_t stream);
/* A NULL address is refused with 2003. */
kvt_StatusE kvt_SetDestIpAddr(uint32_t stream, const char *addr);
kvt_StatusE kvt_GetDestIpAddr(uint32_t stream, char *buffer);
kvt_StatusE kvt_SetStreamDisabled(uint32_t stream, uint32_t disabled);
uint32_t kvt_GetStreamDisabled(uint32_t stream);
kvt_StatusE kvt_LockStreamConfig(uint32_t stream);
uint32_t kvt_IsStreamConfigLocked(uint32_t stream);
kvt_StatusE kvt_SetPktInterval(uint32_t stream, int16_t interval);
int32_t kvt_GetPktInterval(uint32_t stream);

/* ---- single values --------------------------------------------------------------------- */
kvt_StatusE kvt_SetPkrConfigMode(int32_t mode);
int32_t kvt_GetPkrConfigMode(void);
kvt_StatusE kvt_SetApiMode(uint32_t mode);
uint32_t kvt_GetApiMode(void);
kvt_BooleanE kvt_IsApiModeSetA(void);
kvt_BooleanE kvt_IsApiModeSetB(void);
kvt_BooleanE kvt_IsApiModeAtLeast20(void);
kvt_BooleanE kvt_IsApiModeIn20s(void);
kvt_BooleanE kvt_IsModeLowOther(uint32_t mode);
kvt_BooleanE kvt_IsMode3Or4(uint32_t mode);
kvt_BooleanE kvt_IsMode25Or28(uint32_t mode);
kvt_BooleanE kvt_IsMode24Or27Or29(uint32_t mode);
kvt_StatusE kvt_SetApiFlag(void);
kvt_StatusE kvt_ClearApiFlag(void);
uint32_t kvt_GetApiFlag(void);
kvt_StatusE kvt_SetApiWord(int32_t value);
int32_t kvt_GetApiWord(void);
kvt_StatusE kvt_SetAddrText1(const char *text);
kvt_StatusE kvt_SetAddrText2(const char *text);
const char *kvt_GetAddrText1(void);
const char *kvt_GetAddrText2(void);
/* Takes the next token of the line being split with strtok (delimiters
 * comma, blank, tab, newline), checks it as a dotted IPv4 address and on
 * success stores it in addrText2. Reports failures through its messages. */
void kvt_ParseIpAddrToken(void);

/* ---- plain settings ------------------------------------------------------------------- */
#define KVT_API_PLAIN_SETTINGS(X)        \
    X(ApiSetting1, int32_t, int32_t, 0, 0)        \
    X(ApiSetting2, int32_t, int32_t, 0, 0)        \
    X(ApiSetting3, uint8_t, uint32_t, 0, 0)        \
    X(ApiSetting4, uint8_t, uint32_t, 128, 0)      \
    X(ApiSetting5, uint8_t, uint32_t, 128, 0)      \
    X(ApiSetting6, int32_t, int32_t, 0, 0)        \
    X(ApiSetting7, int32_t, int32_t, 0, 0)        \
    X(ApiSetting8, int32_t, int32_t, 0, 0)        \
    X(ApiSetting9, int32_t, int32_t, 0, 0)        \
    X(ApiSetting10, int32_t, int32_t, 0, 0)       \
    X(ApiSetting11, uint16_t, uint32_t, 32, 0)     \
    X(ApiSetting12, uint8_t, uint32_t, 3, 0)       \
    X(ApiSetting13, int32_t, int32_t, 300, 0)     \
    X(ApiSetting14, int32_t, int32_t, -1, 0)      \
    X(Enabled, uint32_t, uint32_t, 0, 1)           \
    X(ApiSetting15, int32_t, int32_t, 0, 0)       \
    X(ApiSetting16, int32_t, int32_t, 0, 0)       \
    X(ApiSetting17, int32_t, int32_t, 2, 0)       \
    X(ApiSetting18, uint8_t, uint32_t, 13, 0)      \
    X(ApiSetting19, uint8_t, uint32_t, 49, 0)      \
    X(BoundaryFlag, uint32_t, uint32_t, 0, 1)      \
    X(ApiSetting20, int32_t, int32_t, 0, 0)       \
    X(ApiSetting21, int32_t, int32_t, 1, 0)       \
    X(ApiSetting22, int32_t, int32_t, 1, 0)       \
    X(ApiSetting23, uint8_t, uint32_t, 255, 0)     \
    X(ReqAnnc, uint32_t, uint32_t, 0, 1)           \
    X(ReqSync, uint32_t, uint32_t, 0, 1)           \
    X(ReqDresp, uint32_t, uint32_t, 0, 1)          \
    X(ReqPDresp, uint32_t, uint32_t, 0, 1)         \
    X(ReqTiming, uint32_t, uint32_t, 0, 1)

/* X(name, stored type, setter argument type, initial value, boolean).
 * kvt_Set<Name>(value) -> status (a boolean above 1: 2002; an 8- or 16-bit
 * setting keeps the low bits), kvt_Get<Name>() -> value. */
#define KVT_API_DECLARE_PLAIN(name, type, setType, init, isBool) \
    kvt_StatusE kvt_Set##name(setType value);                    \
    type kvt_Get##name(void);
KVT_API_PLAIN_SETTINGS(KVT_API_DECLARE_PLAIN)
#undef KVT_API_DECLARE_PLAIN

/* Selects the example PTP profile: 2 (ITU-T) for TRUE, 0 for FALSE, through
 * the profile setter the application registers. Above 1: 2002; no setter
 * registered: 2012. */
kvt_StatusE kvt_SetItutFlag(uint32_t flag);
typedef kvt_StatusE (*kvt_ApiProfileSetFnT)(uint32_t profile);
/* Registered by the application at start (NULL unregisters). */
void kvt_ApiProfileSetFnRegister(kvt_ApiProfileSetFnT fn);

/* ---- engine words ------------------------------------------------------------------- */
kvt_StatusE kvt_PkrCfgWordSet(uint32_t value);
uint32_t kvt_PkrCfgWordGet(void);
/* TRUE from a successful kvt_PkrInit until kvt_PkrDelete. */
kvt_BooleanE kvt_PkrIsPkrRunning(void);
/* Kept by the engine. */
void kvt_PkrRunningSet(kvt_BooleanE running);

#endif
