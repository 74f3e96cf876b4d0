/* The host's network-clock record NtwkClockAppS: the four synchronisation
 * sources of the board's network clock (SyncE PHYs and the BITS input) and
 * the ESMC option word. The host owns the record and hands the board layer a
 * pointer to it (OrvTimeSyncNtwkClockAppSet); the board layer reads it and
 * writes only an entry's dpllRefInput.
 *
 * OrvGetNtwkClockIntfMapTblP picks, for one source slot of the network
 * clock, the configured interface whose interface-map entry feeds the DPLL
 * reference input of that slot. */
#ifndef KVT_ORV_NTWK_CLOCK_H
#define KVT_ORV_NTWK_CLOCK_H

#include <atomic>
#include <cstdint>

#include "kvt_OrvIntfMap.h"
#include "kvt_Status.h"

constexpr uint32_t KVT_ORV_NTWK_CLOCK_INTFS = 4;

/* Source types of an interface entry. */
constexpr uint32_t KVT_ORV_SRC_ETHERNET = 0;  /* SyncE interface */
constexpr uint32_t KVT_ORV_SRC_E1T1 = 1;      /* map entry "ext" */
constexpr uint32_t KVT_ORV_SRC_1PPS = 2;      /* map entry "1pps-ext" */

/* Source slots of the network clock. */
constexpr uint32_t KVT_ORV_SLOT_FIRST_1G = 0;
constexpr uint32_t KVT_ORV_SLOT_SECOND_1G = 1;
constexpr uint32_t KVT_ORV_SLOT_10G = 2;
constexpr uint32_t KVT_ORV_SLOT_BITS = 3;
constexpr uint32_t KVT_ORV_NTWK_CLOCK_SLOTS = 4;

/* The never-used priority. */
constexpr uint32_t KVT_ORV_PRIORITY_NEVER = 15;

struct kvt_OrvNtwkClockIntfS {
    uint32_t enabled;                          /* 1 = the entry is used */
    char usrIntfName[KVT_ORV_INTF_NAME_LEN];
    char linuxIntfName[KVT_ORV_INTF_NAME_LEN];
    uint32_t srcType;                          /* KVT_ORV_SRC_... */
    uint32_t priority;                         /* 0..15, 15 never used */
    uint32_t esmcDirection;                    /* 0 = no ESMC on this interface */
    uint32_t esmcQl;                           /* ESMC quality level */
    uint8_t dpllRefInput;                      /* written by OrvGetNtwkClockIntfMapTblP */
};

struct NtwkClockAppS {
    uint32_t state;    /* the host's own */
    uint32_t reserved;
    kvt_OrvNtwkClockIntfS intf[KVT_ORV_NTWK_CLOCK_INTFS];
    uint32_t esmcOption; /* passed to the ESMC engine's initialisation */
};

/* The pointer the board layer keeps (NULL at start). Both setters return 0. */
int OrvTimeSyncNtwkClockAppSet(NtwkClockAppS *app);
int OrvTimeSyncNtwkClockAppClear(void);
NtwkClockAppS *OrvTimeSyncNtwkClockAppGet(void);

/* Fills host text of an interface entry: KVT_PARAMETER_INVALID (nothing
 * written) for a name of 80 characters or more, KVT_INVALID_POINTER for a
 * NULL entry; a NULL name leaves its field. */
kvt_StatusE OrvNtwkClockIntfNamesSet(kvt_OrvNtwkClockIntfS *entry, const char *usrName, const char *linuxName);

/* The DPLL reference input of a source slot: 5, 4, 6 and 0 for slots 0..3;
 * -1 for another slot. */
int32_t OrvNtwkClockSlotRefInput(uint32_t slot);

/* For source slot 0..3: copies into out the interface-map entry of the
 * enabled interface of app that feeds the slot's reference input, with the
 * interface entry's priority (lowest value wins, a later one on equal
 * values); writes the slot's input into that interface entry. *flagOut is
 * set to 0. 0 found, 1 none or invalid arguments. */
int OrvGetNtwkClockIntfMapTblP(NtwkClockAppS *app, uint32_t slot, OrvIntfMapEntryS *out, uint32_t *flagOut);

#endif
