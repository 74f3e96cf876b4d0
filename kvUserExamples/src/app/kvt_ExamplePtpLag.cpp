/* Links and link aggregation of the PTP sockets: the link check against the
 * interface map, the LAG members from the host record, and the choice of
 * the member a LAG interface sends on. */
#include <net/if.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "kvt_ExamplePtpOps.h"
#include "kvt_ExamplePtpSocket.h"
#include "kvt_ExamplePtpSocketTbl.h"
#include "kvt_OrvIntfMap.h"
#include "kvt_OrvPtpAppLookup.h"
#include "kvt_OrvPtpAppRecord.h"
#include "kvt_OrvText.h"
#include "kvt_Trace.h"

namespace {

// Picks the member port a LAG socket interface sends on, from link state and traffic counters.
// OrvSelectLagTxPort is the entry: a first attempt takes an initial member or weighs the current
// one against the others, and any other call is a failover. A choice is copied into the interface
// record, and later calls find the current member again by that descriptor. The balance reads and
// resets the members' send and receive counts. OrvRuntimeCheckLinkStatus supplies the link state,
// while OrvGetLagMembers separately lists member names from the host record.
constexpr kvt_TraceModIdT MOD = KVT_TRACE_MOD_NETIF;
constexpr const char *SEL = "OrvSelectLagTxPort";
constexpr uint32_t LAG_NAME_MATCH = 7; /* characters of a LAG name compared with the host record */

bool linkCheck()
{
    return examplePtpLinkCheckEnabled.load() != 0;
}

bool up(const examplePtpLagMemberS &m)
{
    return OrvRuntimeCheckLinkStatus(m.fd, m.ifName) == 1;
}

/* A member the interface may send on. */
bool usable(const examplePtpLagMemberS &m)
{
    // A descriptor of 0 counts as not opened, as in a zeroed record. With the link check off, an
    // open descriptor is enough and the link is not queried.
    return m.fd > 0 && (!linkCheck() || up(m));
}

/* Sends on member m from now on: descriptor, index and name. */
void choose(examplePtpSocketIntfS *intf, const examplePtpLagMemberS &m)
{
    // The three fields must change together: balance() finds the sending member by fd, and the
    // link check uses fd and name as a pair.
    intf->fd = m.fd;
    intf->ifIndex = m.ifIndex;
    kvt_OrvTextCopyCut(intf->spxIfName, sizeof intf->spxIfName, m.ifName);
}

/* The SLAVE and Master moves of the balance: the descriptor and the name,
 * and the index too so that an 802.3 send leaves on the member chosen. */
void move(examplePtpSocketIntfS *intf, const examplePtpLagMemberS &m)
{
    choose(intf, m);
}

int firstUsable(const examplePtpSocketIntfS *intf)
{
    // The lowest index wins, so a general interface goes back to member 0 as soon as that one is
    // usable again.
    for (uint32_t k = 0; k < EXAMPLE_LAG_MEMBER_COUNT; k++)
        if (usable(intf->lagMember[k]))
            return static_cast<int>(k);
    return -1;
}

kvt_StatusE generalChoice(examplePtpSocketIntfS *intf)
{
    // Chosen afresh on each call, without regard to the member in use. When none is usable the
    // interface keeps its old member and the caller gets KVT_ERROR.
    const int k = firstUsable(intf);
    if (k < 0) {
        kvt_TraceAlways("%s(): Cannot find any initialized lag member port %s with link UP status", kvt_W(SEL),
                        kvt_W(intf->lagxIfName));
        return KVT_ERROR;
    }
    choose(intf, intf->lagMember[k]);
    kvt_TraceLog(MOD, 2, "%s(): PTP_INTERFACE_GENERAL LAG member port = %s", kvt_W(SEL), kvt_W(intf->spxIfName));
    return KVT_OK;
}

// First settles on at most one sending member (tx) and one receiving member (rx), then compares
// their counts. Nonzero counts are what mark a member as active, so the resets below decide what
// the next call sees.
kvt_StatusE balance(examplePtpSocketIntfS *intf)
{
    examplePtpLagMemberS *members = intf->lagMember;
    int tx = -1;
    int rx = -1;
    for (uint32_t k = 0; k < EXAMPLE_LAG_MEMBER_COUNT; k++) {
        examplePtpLagMemberS &m = members[k];
        if (m.txCount != 0) {
            // Only the member whose descriptor the interface holds can be the sender. A send count
            // on another member is cleared so that it does not enter the comparison.
            if (m.fd == intf->fd && tx < 0) {
                tx = static_cast<int>(k);
            } else {
                kvt_TraceLog(MOD, 2, "%s(): WARNING:: resetting lag member txCount", kvt_W(SEL));
                m.txCount = 0;
            }
        }
        if (m.rxCount != 0) {
            // The first member with received messages is kept as rx; the counts of later ones are
            // dropped.
            if (rx < 0) {
                rx = static_cast<int>(k);
            } else {
                kvt_TraceLog(MOD, 2, "%s(): WARNING:: more than 1 rx port available first=%s second =%s", kvt_W(SEL),
                             kvt_W(members[rx].ifName), kvt_W(m.ifName));
                m.rxCount = 0;
            }
        }
    }
    if (tx < 0 && rx < 0) {
        kvt_TraceLog(MOD, 5, "%s(): No laxRxPort or lagTxPort exists : lagRxPort=%d lagTxPort=%d tx.fd=%d spxIfName=%s",
                     kvt_W(SEL), kvt_W(rx), kvt_W(tx), kvt_W(intf->fd), kvt_W(intf->spxIfName));
        return KVT_OK;
    }
    // Both are valid indexes here, since the case of two -1 values has already returned. Sending
    // and receiving share a port, so nothing moves and the counts go on.
    if (tx == rx) {
        kvt_TraceLog(MOD, 5, "%s(): LagTx and LagRx ports are same: lagRxPort=%d lagTxPort=%d tx.fd=%d spxIfName=%s",
                     kvt_W(SEL), kvt_W(rx), kvt_W(tx), kvt_W(intf->fd), kvt_W(intf->spxIfName));
        return KVT_OK;
    }
    if (rx < 0) {
        examplePtpLagMemberS &t = members[tx];
        // Sends without any reception: the port gets EXAMPLE_PTP_LAG_BALANCE_TX sends before
        // another member is tried.
        if (t.txCount < EXAMPLE_PTP_LAG_BALANCE_TX)
            return KVT_OK;
        // Walks the ring from the member after tx and never reaches tx itself. With four members
        // and tx = 2 the order is 3, 0, 1.
        for (uint32_t step = 1; step < EXAMPLE_LAG_MEMBER_COUNT; step++) {
            examplePtpLagMemberS &next = members[(static_cast<uint32_t>(tx) + step) % EXAMPLE_LAG_MEMBER_COUNT];
            if (!linkCheck() || !usable(next))
                continue;
            kvt_TraceLog(MOD, 2, "%s(): switching over to Tx pSkt=0x%x fd=%d Port=%s from TxPort=%s intfType=%d",
                         kvt_W(SEL), kvt_W(intf), kvt_W(next.fd), kvt_W(next.ifName), kvt_W(t.ifName),
                         kvt_W(intf->ptpIntfType));
            choose(intf, next);
            // Both counts restart, so the new port gets its full number of sends before the next
            // move.
            t.txCount = 0;
            next.txCount = 0;
            return KVT_OK;
        }
        kvt_TraceLog(MOD, 2,
                     "%s():KEEP same Tx  Port: No laxRxPort or lagTxPort exists ...Keeping the same TxPort.. lagRxPort=%d lagTxPort=%d tx.fd=%d spxIfName=%s",
                     kvt_W(SEL), kvt_W(rx), kvt_W(tx), kvt_W(intf->fd), kvt_W(intf->spxIfName));
        return KVT_OK;
    }
    if (tx < 0) {
        kvt_TraceLog(MOD, 2,
                     "%s():No transmission on Tx port. So, switching over Tx port to same as Rx port lagRxPort=%d lagTxPort=%d tx.fd=%d spxIfName=%s",
                     kvt_W(SEL), kvt_W(rx), kvt_W(tx), kvt_W(intf->fd), kvt_W(intf->spxIfName));
        // Messages arrive on a member while nothing was counted as sent, so sending follows
        // reception. The counts stay as they are.
        choose(intf, members[rx]);
        return KVT_OK;
    }
    examplePtpLagMemberS &t = members[tx];
    examplePtpLagMemberS &r = members[rx];
    // The smaller count is taken from the larger because the values are unsigned: with rx 3 and tx
    // 10 this gives 7, where 3 - 10 would wrap to a huge number.
    const uint32_t diff = r.rxCount > t.txCount ? r.rxCount - t.txCount : t.txCount - r.rxCount;
    if (diff <= EXAMPLE_PTP_LAG_BALANCE_DIFF)
        return KVT_OK;
    // A result of 0 is handled as slave, which follows the receiving port whichever count is
    // larger. A master moves only if that port received more than was sent: tx 10 and rx 3 keep it
    // where it is.
    const int master = OrvCheckClockTypeForMasterMode(0);
    if (master == 0) {
        kvt_TraceLog(MOD, 2, "%s(): SLAVE switching over to Port=%s from Port=%s", kvt_W(SEL), kvt_W(r.ifName),
                     kvt_W(t.ifName));
    } else if (t.txCount < r.rxCount) {
        kvt_TraceLog(MOD, 2, "%s(): Master MODE: switching over to Port=%s from Port=%s", kvt_W(SEL), kvt_W(r.ifName),
                     kvt_W(t.ifName));
    } else {
        return KVT_OK;
    }
    move(intf, r);
    // All four counts are cleared so that the next comparison starts from zero on the new port.
    t.txCount = 0;
    r.rxCount = 0;
    r.txCount = 0;
    t.rxCount = 0;
    return KVT_OK;
}

} // namespace

kvt_StatusE OrvSelectLagTxPort(examplePtpSocketIntfS *intf, uint32_t firstAttempt)
{
    if (intf == nullptr)
        return KVT_ERROR;
    if (firstAttempt != 0) {
        // A negative descriptor means no member has been chosen yet.
        if (intf->fd < 0) {
            /* Without the link check only this first choice takes a member,
             * the first with a descriptor. */
            int k = -1;
            for (uint32_t i = 0; i < EXAMPLE_LAG_MEMBER_COUNT && k < 0; i++)
                if (intf->lagMember[i].fd > 0 && (!linkCheck() || up(intf->lagMember[i])))
                    k = static_cast<int>(i);
            if (k < 0) {
                kvt_TraceAlways("%s(): Cannot find any initialized lag member port %s", kvt_W(SEL), kvt_W(intf->lagxIfName));
                return KVT_ERROR;
            }
            choose(intf, intf->lagMember[k]);
            kvt_TraceLog(MOD, 2, "%s(): Initial Attempt TRUE: moving over to LAG member port = %s", kvt_W(SEL),
                         kvt_W(intf->spxIfName));
            return KVT_OK;
        }
        // A link that is down is not replaced here. The call returns KVT_OK with the port
        // unchanged and leaves the switch to a call with firstAttempt 0.
        if (linkCheck() && OrvRuntimeCheckLinkStatus(intf->fd, intf->spxIfName) != 1) {
            kvt_TraceLog(MOD, 2, "%s(): Initial Attempt TRUE: LAG member port = %s is down", kvt_W(SEL),
                         kvt_W(intf->spxIfName));
            return KVT_OK;
        }
        if (intf->ptpIntfType == PTP_INTERFACE_GENERAL)
            return linkCheck() ? generalChoice(intf) : KVT_OK;
        return linkCheck() ? balance(intf) : KVT_OK;
    }
    /* Failover. */
    if (intf->ptpIntfType == PTP_INTERFACE_GENERAL)
        return linkCheck() ? generalChoice(intf) : KVT_ERROR;
    if (linkCheck()) {
        for (examplePtpLagMemberS &m : intf->lagMember) {
            // The port being left is passed over. Its send count is cleared if the scan reaches it
            // before finding a replacement.
            if (m.fd == intf->fd) {
                m.txCount = 0;
                continue;
            }
            if (!usable(m))
                continue;
            kvt_TraceLog(MOD, 2, "%s(): Switching over to LAG member port = %s", kvt_W(SEL), kvt_W(m.ifName));
            choose(intf, m);
            m.txCount = 0;
            return KVT_OK;
        }
        kvt_TraceLog(MOD, 1, "%s():ERROR: ALL lag member ports are down", kvt_W(SEL));
    }
    return linkCheck() ? balance(intf) : KVT_OK;
}

// Returns 1 only when the interface map holds exactly 1 for the name; any other word gives 0.
uint32_t OrvRuntimeCheckLinkStatus(int32_t fd, const char *ifName)
{
    constexpr const char *FN = "OrvRuntimeCheckLinkStatus";
    // Without a descriptor the link counts as down, and neither the map nor the kernel is asked.
    if (fd < 0) {
        kvt_TraceAlways("Unable to get IFFFLAGS (errno=%ld) fd %d ifNameP=0x%x", kvt_W(errno), kvt_W(fd), kvt_W(ifName));
        return 0;
    }
    char name[EXAMPLE_PTP_IF_NAME_SIZE] = {};
    if (ifName != nullptr)
        kvt_OrvTextCopyCut(name, sizeof name, ifName);
    // In bridge mode the descriptor may lead to a LAG member, and the name found then replaces the
    // caller's in the map lookup.
    if (examplePtpBridgeMode.load() != 0 && examplePtpTblLagMemberName(fd, name, sizeof name))
        kvt_TraceLog(MOD, 5, "%s():LAG member interface fd %d ifName=%s ", kvt_W(FN), kvt_W(fd), kvt_W(name));
    const uint32_t word = OrvIntfMapLinkStatusGet(name);
    uint32_t status = word == 1 ? 1 : 0;
    // The kernel is asked only to log a disagreement: even with IFF_UP set the result stays 0, as
    // the map has the last word.
    if (word == 0) {
        ifreq req{};
        kvt_OrvTextCopyCut(req.ifr_name, sizeof req.ifr_name, name);
        // The kernel selects the interface by ifr_name; the descriptor only has to be an open
        // socket.
        if (ioctl(fd, SIOCGIFFLAGS, &req) != 0)
            kvt_TraceLog(MOD, 2, "Warning::Unable to get IFFFLAGS (errno=%ld) fd %d ifName=%s", kvt_W(errno), kvt_W(fd),
                         kvt_W(name));
        else if ((req.ifr_flags & IFF_UP) != 0)
            kvt_TraceLog(MOD, 2, "Warning::inconsistent LINK status BLL LINK_STATUS=%d fd %d ifName=%s", kvt_W(word),
                         kvt_W(fd), kvt_W(name));
        status = 0;
    }
    kvt_TraceLog(MOD, 5, "%s():Interface Status fd %d ifName=%s intfStatus=%d", kvt_W(FN), kvt_W(fd), kvt_W(name),
                 kvt_W(status));
    return status;
}

// Each of the caller's buffers must hold EXAMPLE_LAG_MEMBER_NAME_SIZE bytes. Returns 1 for a null
// argument or when there is no host record. A LAG name that matches nothing still returns 0 with
// all names empty, so callers have to test the names too.
int OrvGetLagMembers(const char *lagIfName, char *lagMembers[EXAMPLE_LAG_MEMBER_COUNT])
{
    constexpr const char *FN = "OrvGetLagMembers";
    if (lagIfName == nullptr || lagMembers == nullptr) {
        kvt_TraceAlways("%s(): lagIfName and/or rtPtpAppP is NULL ", kvt_W(FN));
        return 1;
    }
    for (uint32_t k = 0; k < EXAMPLE_LAG_MEMBER_COUNT; k++) {
        if (lagMembers[k] == nullptr) {
            kvt_TraceAlways("%s(): lagMembersP is NULL indx=%d", kvt_W(FN), kvt_W(k));
            return 1;
        }
        memset(lagMembers[k], 0, EXAMPLE_LAG_MEMBER_NAME_SIZE);
    }
    // Loaded once, so the null test and the loop work on the same record.
    OrvPtpAppS *app = rtPtpAppP.load();
    if (app == nullptr) {
        kvt_TraceAlways("%s(): lagIfName and/or rtPtpAppP is NULL ", kvt_W(FN));
        return 1;
    }
    /* The first LAG interface of the record in use whose name matches. */
    for (const OrvPtpAppIntfS &intf : app->intf) {
        // The comparison ends at the terminator or after seven characters: "lag1" does not match
        // "lag10", but names that share their first seven characters do.
        if (intf.inUse == 0 || intf.isLag == 0 || strncmp(intf.name, lagIfName, LAG_NAME_MATCH) != 0)
            continue;
        for (uint32_t k = 0; k < EXAMPLE_LAG_MEMBER_COUNT; k++)
            kvt_OrvTextCopyCut(lagMembers[k], EXAMPLE_LAG_MEMBER_NAME_SIZE, intf.lagMembers[k]);
        break;
    }
    for (uint32_t k = 0; k < EXAMPLE_LAG_MEMBER_COUNT; k++) {
        lagMembers[k][EXAMPLE_LAG_MEMBER_NAME_SIZE - 1] = '\0';
        if (lagMembers[k][0] != '\0')
            kvt_TraceLog(MOD, 2, "%s(): Adding lagMember= %s", kvt_W(FN), kvt_W(lagMembers[k]));
    }
    return 0;
}
