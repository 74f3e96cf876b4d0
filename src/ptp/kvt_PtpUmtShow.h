/* The unicast master table display (diagnostics) and the wrappers kept for
 * callers of the older unicast-discovery interface, each of which traces
 * its own name followed by ": (Deprecated)" and forwards to the unicast
 * master table or to the port address query table. */
#ifndef KVT_PTP_UMT_SHOW_H
#define KVT_PTP_UMT_SHOW_H

#include <cstdint>

#include "kvt_PtpPortAddrQueryTbl.h"
#include "kvt_PtpTypes.h"
#include "kvt_Status.h"

/* Prints the port's table through the always-on trace: the sizes, the
 * clock's selected stream, then per entry in use its stream, BMCA
 * permission, grandmaster class, the telecom lines (G.8265.1: wait to
 * restore, lock-out, local priority, SSM; telecom unicast profiles: PTSF
 * flags) and the four services. KVT_PARAMETER_INVALID for no port,
 * KVT_NOT_INITIALISED for a table without entries array. */
kvt_StatusE kvt_PtpUmtShow(kvt_PtpPortHandleT portHandle);

/* exists = an entry for the address in any port's table. */
kvt_StatusE kvt_PtpUniDiscoveryMasterExists(uint32_t ignored, const kvt_PtpPortAddressS *pMasterAddr,
                                            kvt_BooleanE *pExists);
/* A default entry for the address, added without its stream, under the clock mutex. */
kvt_StatusE kvt_PtpUniDiscoveryMasterAdd(kvt_PtpPortHandleT portHandle, const kvt_PtpPortAddressS *pMasterAddr);
/* networkProtocol 0xFFFFFFFF, addressLength 0, addressField cleared. */
kvt_StatusE kvt_MasterAddressStructInit(kvt_PtpPortAddressS *maPar);

/* On a port address query table. */
kvt_StatusE kvt_UniDiscoveryTblClearAllEntries(kvt_PtpPortAddrQueryTblS *tblPar);
kvt_StatusE kvt_UniDiscoveryTblMaxSize(const kvt_PtpPortAddrQueryTblS *tblPar, uint32_t *maxSize);
kvt_StatusE kvt_UniDiscoveryTblActSize(const kvt_PtpPortAddrQueryTblS *tblPar, uint32_t *actSize);
kvt_StatusE kvt_UniDiscoveryMasterExists(kvt_PtpPortAddrQueryTblS *tblPar, const kvt_PtpPortAddressS *maPar,
                                         kvt_BooleanE *pExists);
kvt_StatusE kvt_UniDiscoveryMasterIndex(kvt_PtpPortAddrQueryTblS *tblPar, const kvt_PtpPortAddressS *maPar,
                                        uint32_t *pIndex);
kvt_StatusE kvt_UniDiscoveryAddMaster(kvt_PtpPortAddrQueryTblS *tblPar, const kvt_PtpPortAddressS *maPar);
kvt_StatusE kvt_UniDiscoveryDelMaster(kvt_PtpPortAddrQueryTblS *tblPar, const kvt_PtpPortAddressS *maPar);
/* Rewrites the found entry's address and marks it in use; not found: KVT_NOT_ELIGIBLE. */
kvt_StatusE kvt_UniDiscoveryUpdateMaster(kvt_PtpPortAddrQueryTblS *tblPar, const kvt_PtpPortAddressS *oldPar,
                                         const kvt_PtpPortAddressS *newPar);
kvt_StatusE kvt_UniDiscoveryPktPerSecGet(const kvt_PtpPortAddrQueryTblS *tblPar, uint32_t *pps);
kvt_StatusE kvt_UniDiscoveryPktPerSecSet(kvt_PtpPortAddrQueryTblS *tblPar, uint32_t *pps);
kvt_StatusE kvt_UniDiscoverySecPerPktGet(const kvt_PtpPortAddrQueryTblS *tblPar, uint32_t *spp);
kvt_StatusE kvt_UniDiscoverySecPerPktSet(kvt_PtpPortAddrQueryTblS *tblPar, uint32_t *spp);
kvt_StatusE kvt_UniDiscoveryLogIntervalCheck(const kvt_PtpPortAddrQueryTblS *tblPar);
kvt_StatusE kvt_UniDiscoveryLogIntervalSet(kvt_PtpPortAddrQueryTblS *tblPar, int8_t interval);

#endif
