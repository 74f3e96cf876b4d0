/* UDP/IPv4 socket layer: open a unicast, multicast or broadcast socket on an
 * interface, send, receive, close, select helpers and address conversions.
 *
 * IPv4 addresses are held as 32-bit numbers in host byte order
 * (10.0.0.1 is 0x0A000001). A NULL record, select set or out pointer is a
 * fatal report. */
#ifndef KVT_OS_SOCKET_H
#define KVT_OS_SOCKET_H

#include <sys/select.h>
#include <cstdint>
#include "kvt_Status.h"

typedef uint32_t sockIpAddrT;

/* Socket modes of sockAddrS and sockInfoS. */
typedef uint32_t sockModeE;
enum : sockModeE {
    SOCK_MODE_UNICAST = 0,
    SOCK_MODE_MULTICAST = 1,
    SOCK_MODE_BROADCAST = 2,
    SOCK_MODE_OPEN_ONLY = 3, /* socket opened and configured, not bound */
};

/* Interface name of a socket record: up to 20 characters and the terminator. */
constexpr uint32_t SOCK_IFACE_NAME_SIZE = 21;
constexpr uint32_t SOCK_MAC_ADDR_LEN = 6;

/* A transport socket. */
struct sockInfoS {
    int family;                       /* AF_INET */
    sockIpAddrT localAddr;            /* 0: read from the interface */
    sockIpAddrT groupAddr;            /* multicast group or broadcast address */
    int fd;                           /* -1 when closed */
    sockModeE mode;
    uint16_t port;                    /* UDP port, bound and sent to */
    char ifName[SOCK_IFACE_NAME_SIZE]; /* empty: the first "eth" interface that is up */
    uint8_t macAddr[SOCK_MAC_ADDR_LEN];
    sockIpAddrT netmask;
};

/* The address a socket is opened with. */
struct sockAddrS {
    sockModeE mode;
    sockIpAddrT localAddr;
    sockIpAddrT groupAddr;
};

/* A typed address as carried by sockPortAddrToText. */
struct sockPortAddrS {
    uint8_t type;
    sockIpAddrT addr;
};

/* Fills a record as closed and empty (descriptor -1, family AF_INET). */
void sockInfoStructInit(sockInfoS *sock);

/* Fills the record's interface name (when empty), local address (when 0),
 * MAC address and netmask from the interface. 0 or -1. */
int sockIfaceParamsGet(sockInfoS *sock);

/* Opens the socket of the record on ifName (NULL or empty: the first "eth"
 * interface that is up and running) with the address and UDP port. 0, or -1
 * with the record left closed. */
int sockOpen(const char *ifName, sockInfoS *sock, const sockAddrS *addr, uint16_t port);

/* Leaves a joined group and closes; a closed record is left as it is. 0. */
int sockClose(sockInfoS *sock);

/* Sends *length bytes to dest at the record's port. Returns the bytes sent
 * (also in *length); 0 with *length 0 when the destination is unreachable;
 * -1 with *length 0 on other failures. */
int sockSend(sockInfoS *sock, sockIpAddrT dest, const void *data, uint32_t *length);

/* Receives one datagram of at most size bytes (non-blocking, four attempts
 * while none is waiting). Returns its length and the sender's address (and 4
 * in *addrLen), or -1. */
int sockRecv(sockInfoS *sock, void *buffer, uint32_t size, sockIpAddrT *srcAddr, uint32_t *addrLen);

/* Sets the IP type-of-service byte. 0 or -1. */
int sockTosSet(sockInfoS *sock, uint8_t tos);

/* Header bytes in front of the payload: 18 in broadcast mode, else 42. 0. */
int sockHeaderLenGet(const sockInfoS *sock, uint32_t *length);

/* Name of the protocol of the record. 0. */
int sockProtocolNameGet(const sockInfoS *sock, const char **name);

/* Copies the record's 6-byte MAC address. 0. */
int sockMacAddrGet(const sockInfoS *sock, uint8_t *macAddr);

/* Copies the record's interface name into SOCK_IFACE_NAME_SIZE bytes (always
 * terminated). 0. */
int sockIfaceNameGet(const sockInfoS *sock, char *ifName);

/* Writes addr as dotted text into buffer; *length holds the buffer size on
 * entry and the characters written (without the terminator) on return. The
 * text is always terminated. 0, or -1 for NULL arguments or a buffer too
 * small for the text and its terminator. */
int sockAddrToText(sockIpAddrT addr, char *buffer, uint32_t *length);

/* As sockAddrToText for the address of a typed address; *type receives its type. */
int sockPortAddrToText(sockPortAddrS portAddr, uint8_t *type, char *buffer, uint32_t *length);

/* Parses a dotted IPv4 text. 0; a text that does not parse is fatal. */
int sockAddrFromText(const char *text, sockIpAddrT *addr);

/* 0 when equal, 1 when different. */
int sockAddrCompare(sockIpAddrT a, sockIpAddrT b);

/* Allocates a zeroed 4-byte link id into *linkId / frees it and clears *linkId. 0. */
int sockLinkIdCreate(void **linkId);
int sockLinkIdDelete(void **linkId);

/* Select-set helpers. A descriptor outside 0..FD_SETSIZE-1 is refused:
 * sockFdSet and sockFdClr return -1, sockFdIsSet 0. Else 0 / 0 / 1 or 0. */
int sockFdSet(const sockInfoS *sock, fd_set *set);
int sockFdClr(const sockInfoS *sock, fd_set *set);
int sockFdIsSet(const sockInfoS *sock, fd_set *set);

/* Waits at most 500 ms until a socket of the set is readable; the set is
 * left holding the ready ones. Their number, 0 (none, or interrupted), or -1. */
int sockSelect(fd_set *readSet);

#endif
