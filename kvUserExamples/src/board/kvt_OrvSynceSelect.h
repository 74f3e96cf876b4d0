/* SyncE port selection: which Ethernet port's received line clock a PHY
 * passes on to the DPLL. The 1G PHYs take the port through their kernel
 * module's parameter files ("ov_bcm_synce0", "ov_bcm_synce1" in the
 * module's parameter directory, a board path setting); the 10G PHY's
 * control and the interface-to-PHY translation do not exist on this board
 * and fail. */
#ifndef KVT_ORV_SYNCE_SELECT_H
#define KVT_ORV_SYNCE_SELECT_H

#include <cstddef>
#include <cstdint>

#include "kvt_Status.h"

constexpr const char *KVT_ORV_SYNCE_NONE = "none"; /* disable the PHY's SyncE output */
constexpr const char *KVT_ORV_SYNCE_KEEP = "XXX";  /* leave the PHY unchanged */
constexpr uint16_t KVT_ORV_10G_ALL_PORTS = 65535;

/* The PHY module's parameter directory: a board path setting (S9), the
 * board's path by default; tests point it at a temporary directory. */
constexpr const char *KVT_ORV_SYNCE_PARAM_DIR = "/sys/module/ov_bcm/parameters/";
constexpr uint32_t KVT_ORV_SYNCE_PATH_LEN = 128;

/* Sets the directory (with its trailing '/'); NULL restores the default.
 * KVT_PARAMETER_INVALID for a path of 128 characters or more. */
kvt_StatusE kvt_OrvSynceParamDirSet(const char *dir);
void kvt_OrvSynceParamDirGet(char *buf, size_t size);

/* Writes port (0..3) as decimal text into the parameter file of 1G PHY
 * phyId (0 or 1). 0 or 2000. */
kvt_StatusE bcm_configure_1g_bcm_synce_cntrl(uint32_t phyId, int32_t port);

/* Not on this board: logs and answers 2000, outputs unwritten. */
kvt_StatusE kvt_translate_interface_to_phy_port(const char *intf, uint32_t *phyId, int32_t *port);

/* The 10G PHY's SyncE control: not on this board; logs and answers 2000. */
kvt_StatusE phxq_configure_10g_velmor_synce_cntrl(uint16_t port);

/* Selects the SyncE ports of the first 1G, second 1G and 10G PHY by
 * interface name ("none", "XXX"). 0, or 2000 when a step failed. */
kvt_StatusE kvt_select_synce_eth_ports(const char *first1g, const char *second1g, const char *tenG);

#endif
