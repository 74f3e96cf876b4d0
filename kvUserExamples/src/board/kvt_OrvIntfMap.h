/* The board's interface map: one entry per interface of the board, filled
 * by the host that embeds the timing stack before the stack starts.
 *
 * Entries are packed from index 0. A lookup scans at most the twelve
 * entries from index 0 and stops at the first entry whose scanned name is
 * empty; names are compared whole. After the start only linkStatus changes
 * (a plain 32-bit store, on the host's request), so lookups take no lock. */
#ifndef KVT_ORV_INTF_MAP_H
#define KVT_ORV_INTF_MAP_H

#include <cstdint>

#include "kvt_Status.h"

constexpr uint32_t KVT_ORV_INTF_MAP_ENTRIES = 12;
constexpr uint32_t KVT_ORV_INTF_NAME_LEN = 80; /* bytes of a name field, terminator included */

/* One interface of the board. */
struct OrvIntfMapEntryS {
    char usrIntfName[KVT_ORV_INTF_NAME_LEN];   /* the user's name, NUL-terminated */
    char linuxIntfName[KVT_ORV_INTF_NAME_LEN]; /* Linux name; "ext" and "1pps-ext" for the external inputs */
    int32_t bllId;                             /* the board's interface id (ESMC, PTP application process) */
    int8_t intfType;                           /* interface kind */
    int32_t dpllRefInput;                      /* DPLL reference input 0..11 fed by the interface */
    uint8_t priority;                          /* DPLL reference priority 0..15 */
    uint32_t linkStatus;                       /* written by OrvIntfMapLinkStatusSet */
};

/* The map itself. The host fills it directly or through the setters below. */
extern OrvIntfMapEntryS OrvIntfMapTbl[KVT_ORV_INTF_MAP_ENTRIES];

/* Lookups (NULL names find nothing). */
int OrvIntfMapIndexByLinuxName(const char *linuxName);               /* index 0..11, -1 */
int OrvIntfMapIndexByUserName(const char *usrName);                  /* index 0..11, -1 */
char *OrvIntfMapLinuxNameGet(int32_t bllId);                         /* the entry's Linux name, NULL */
int32_t OrvIntfMapBllIdGet(const char *linuxName);                   /* bllId, -1 */
int32_t OrvIntfMapBllIdByUserNameGet(const char *usrName);           /* bllId, -1 */
int OrvIntfMapLinkStatusSet(const char *linuxName, uint32_t value);  /* 0, 1 when there is no entry */
uint32_t OrvIntfMapLinkStatusGet(const char *linuxName);             /* linkStatus, 0 */
int32_t OrvIntfMapDpllRefInputGet(const char *linuxName);            /* dpllRefInput, -1 */
int32_t OrvIntfMapPriorityGet(const char *linuxName);                /* priority 0..255, -1 */
int32_t OrvIntfMapIntfTypeGet(const char *linuxName);                /* intfType sign-extended, -1 */
OrvIntfMapEntryS *OrvIntfMapEntryGet(const char *linuxName);         /* the entry, NULL */

/* Host-record setters. OrvIntfMapClear empties every entry. OrvIntfMapEntrySet
 * fills entry index (0..11) whole, linkStatus 0: KVT_PARAMETER_INVALID for an
 * index above 11 or a name of 80 characters or more (nothing is written),
 * KVT_INVALID_POINTER for a NULL name. */
void OrvIntfMapClear(void);
kvt_StatusE OrvIntfMapEntrySet(uint32_t index, const char *usrName, const char *linuxName, int32_t bllId,
                               int8_t intfType, int32_t dpllRefInput, uint8_t priority);

#endif
