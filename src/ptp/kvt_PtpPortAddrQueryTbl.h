/* Port address query table: a table of PTP port addresses of far ends that
 * a port queries (unicast masters) with the log2 interval at which it
 * queries them, the PortAddress wire codec, and the address-table TLV
 * payload {logQueryInterval, tableSize, PortAddress..., pad} packed from
 * the table or from a caller's list.
 *
 * The table record is the caller's memory; its entries are allocated by
 * Create and freed by Destroy or Reset. Nothing here locks: the caller
 * serialises access. Every refusal returns its status and leaves the table
 * as it was. The packers write nothing past the bytes given (bufLen) and
 * the unpackers read nothing past them; a wire addressLength above 16 is
 * refused both ways. */
#ifndef KVT_PTP_PORT_ADDR_QUERY_TBL_H
#define KVT_PTP_PORT_ADDR_QUERY_TBL_H

#include <cstdint>

#include "kvt_Status.h"
#include "kvt_Types.h"

/* status of a table */
constexpr uint32_t KVT_PTP_ADDR_TBL_NOT_SET_UP = 0;
constexpr uint32_t KVT_PTP_ADDR_TBL_INITIALISED = 1;
constexpr uint32_t KVT_PTP_ADDR_TBL_CREATED = 2;

/* entryStatus of an entry */
constexpr uint32_t KVT_PTP_ADDR_TBL_ENTRY_IN_USE = 0;
constexpr uint32_t KVT_PTP_ADDR_TBL_ENTRY_EMPTY = 1;

constexpr int8_t KVT_PTP_ADDR_TBL_DEFAULT_LOG_QUERY_INTERVAL = 1;
constexpr int8_t KVT_PTP_ADDR_TBL_DEFAULT_INTERVAL_MAX = 10;
constexpr int8_t KVT_PTP_ADDR_TBL_DEFAULT_INTERVAL_MIN = -10;
constexpr int8_t KVT_PTP_ADDR_TBL_INTERVAL_MAX_ALLOWED = 31;
constexpr int8_t KVT_PTP_ADDR_TBL_INTERVAL_MIN_ALLOWED = -31;

/* Wire sizes. */
constexpr uint16_t KVT_PTP_PORT_ADDR_WIRE_HEAD_LEN = 4;    /* networkProtocol, addressLength */
constexpr uint16_t KVT_PTP_ADDR_TBL_TLV_HEAD_LEN = 3;      /* logQueryInterval, tableSize */

struct kvt_PtpPortAddrQueryEntryS {
    uint32_t entryStatus;     /* 0 in use, 1 empty */
    uint32_t userData[2];     /* the user's, carried through unchanged */
    kvt_PtpPortAddressS address;
};

struct kvt_PtpPortAddrQueryTblS {
    uint32_t status;          /* 0 not set up, 1 initialised, 2 created */
    uint16_t maxTableSize;    /* entries allocated */
    uint16_t actualTableSize; /* entries in use */
    int8_t logQueryInterval;  /* 1 */
    int8_t intervalMax;       /* 10; 31 or less */
    int8_t intervalMin;       /* -10; -31 or more */
    kvt_PtpPortAddrQueryEntryS *portInfo;
};

/* Query rate: type 0 one per second; 1 value packets per second; 2 value seconds per packet. */
constexpr uint32_t KVT_PTP_QUERY_RATE_ONE_PER_SEC = 0;
constexpr uint32_t KVT_PTP_QUERY_RATE_PKT_PER_SEC = 1;
constexpr uint32_t KVT_PTP_QUERY_RATE_SEC_PER_PKT = 2;
struct kvt_PtpQueryRateS {
    uint32_t type;
    uint32_t value;
};

/* A caller's address list for kvt_V2PackPortAddrTblTlvFromIeee. */
struct kvt_PtpPortAddrListS {
    uint16_t count;            /* addresses in the array */
    int8_t logQueryInterval;
    uint16_t tableSize;        /* addresses expected to be set */
    const kvt_PtpPortAddressS *addresses; /* networkProtocol 0 marks an unused slot */
};

/* ---- Table -------------------------------------------------------------------------- */
kvt_StatusE kvt_GenericPortAddrTblStructInit(kvt_PtpPortAddrQueryTblS *tblPar);
kvt_StatusE kvt_GenericPortAddrTblReset(kvt_PtpPortAddrQueryTblS *tblPar);
kvt_StatusE kvt_GenericPortAddrTblCreate(kvt_PtpPortAddrQueryTblS *tblPar);
kvt_StatusE kvt_GenericPortAddrTblDestroy(kvt_PtpPortAddrQueryTblS *tblPar);
kvt_StatusE kvt_GenericPortAddrTblClearAll(kvt_PtpPortAddrQueryTblS *tblPar);
kvt_StatusE kvt_GenericPortAddrTblFind(kvt_PtpPortAddrQueryTblS *tblPar, const kvt_PtpPortAddrQueryEntryS *gpaPar,
                                       kvt_PtpPortAddrQueryEntryS **found);
kvt_StatusE kvt_GenericPortAddrTblEntryGet(const kvt_PtpPortAddrQueryTblS *tblPar, kvt_PtpPortAddrQueryEntryS *gpaPar,
                                           uint16_t index);
kvt_StatusE kvt_GenericPortAddrTblAdd(kvt_PtpPortAddrQueryTblS *tblPar, const kvt_PtpPortAddrQueryEntryS *gpaPar);
kvt_StatusE kvt_GenericPortAddrTblDelete(kvt_PtpPortAddrQueryTblS *tblPar, const kvt_PtpPortAddrQueryEntryS *gpaPar);

/* ---- Query interval and rate ----------------------------------------------------------- */
kvt_StatusE kvt_GenericPortAddrTblLogIntervalChk(const kvt_PtpPortAddrQueryTblS *tblPar);
kvt_StatusE kvt_GenericPortAddrTblLogIntervalSet(kvt_PtpPortAddrQueryTblS *tblPar, int8_t interval);
kvt_StatusE kvt_GenericPortAddrTblRateGet(const kvt_PtpPortAddrQueryTblS *tblPar, kvt_PtpQueryRateS *queryRate);
kvt_StatusE kvt_GenericPortAddrTblPktPerSecGet(const kvt_PtpPortAddrQueryTblS *tblPar, uint32_t *pps);
kvt_StatusE kvt_GenericPortAddrTblSecPerPktGet(const kvt_PtpPortAddrQueryTblS *tblPar, uint32_t *spp);
/* Writes the rate actually set back into queryRate->value (pps, spp). */
kvt_StatusE kvt_GenericPortAddrTblRateSet(kvt_PtpPortAddrQueryTblS *tblPar, kvt_PtpQueryRateS *queryRate);
kvt_StatusE kvt_GenericPortAddrTblPktPerSecSet(kvt_PtpPortAddrQueryTblS *tblPar, uint32_t *pps);
kvt_StatusE kvt_GenericPortAddrTblSecPerPktSet(kvt_PtpPortAddrQueryTblS *tblPar, uint32_t *spp);

/* ---- Wire forms --------------------------------------------------------------------------
 * PortAddress: networkProtocol u16, addressLength u16, addressLength octets.
 * Pack: *len = 4 + addressLength; KVT_PARAMETER_INVALID with *len 0 for an
 * addressLength above 16 or a buffer of fewer bytes. Unpack: reads from
 * bufLen bytes; the octets beyond addressLength stay untouched; the same
 * refusals. */
kvt_StatusE kvt_GenericPortAddrPack(const kvt_PtpPortAddressS *addr, uint8_t *buffer, uint16_t bufLen, uint16_t *len);
kvt_StatusE kvt_GenericPortAddrUnpack(kvt_PtpPortAddressS *addr, const uint8_t *buffer, uint16_t bufLen,
                                      uint16_t *len);
kvt_StatusE kvt_GenericPortAddrTblEntryPack(const kvt_PtpPortAddrQueryEntryS *gpaPar, uint8_t *buffer,
                                            uint16_t bufLen, uint16_t *len);
/* A successful unpack marks the entry in use. */
kvt_StatusE kvt_GenericPortAddrTblEntryUnpack(kvt_PtpPortAddrQueryEntryS *gpaPar, const uint8_t *buffer,
                                              uint16_t bufLen, uint16_t *len);

/* Address-table TLV payload from the table (entries in use, in array
 * order) or from a caller's list (addresses with a networkProtocol other
 * than 0, in list order): the 3-byte head, the addresses, one pad octet to
 * an even total; *len = the bytes written. More or fewer addresses than
 * the table size: KVT_IO_ERROR; a payload that does not fit in bufLen:
 * KVT_TABLE_FULL; an address that does not pack: its status. On any
 * failure *len is 0. */
kvt_StatusE kvt_V2PackPortAddrTblTlvFromGen(const kvt_PtpPortAddrQueryTblS *tblPar, uint8_t *buffer, uint16_t bufLen,
                                            uint16_t *len);
kvt_StatusE kvt_V2PackPortAddrTblTlvFromIeee(const kvt_PtpPortAddrListS *list, uint8_t *buffer, uint16_t bufLen,
                                             uint16_t *len);

#endif
