/* What the diagnostics need of the board layer above them, reached through
 * a table of functions the board layer registers at its start: the
 * diagnostics output stream, the interface name bound to a reference index,
 * and the interface entries of the host's network-clock record (an opaque
 * record here). Without a registration the diagnostics print on standard
 * output, know no interface names and read no network-clock entry. */
#ifndef KVT_DEBUG_BOARD_H
#define KVT_DEBUG_BOARD_H

#include <cstdint>
#include <cstdio>

struct NtwkClockAppS;

constexpr uint32_t KVT_DEBUG_NTWK_INTFS = 4;
constexpr uint32_t KVT_DEBUG_NAME_LEN = 80;

/* One interface entry of the network-clock record, as the diagnostics read it. */
struct kvt_DebugNtwkIntfS {
    char usrIntfName[KVT_DEBUG_NAME_LEN];
    char linuxIntfName[KVT_DEBUG_NAME_LEN];
    uint8_t dpllRefInput;
};

struct kvt_DebugBoardFnS {
    FILE *(*outputFile)(void);                    /* NULL answer: standard output */
    const char *(*refInputIntfName)(int32_t ref); /* NULL: no slot */
    bool (*ntwkClockIntfGet)(const NtwkClockAppS *app, uint32_t index, kvt_DebugNtwkIntfS *out);
};

/* Registers the table (copied); NULL removes it. */
void kvt_DebugBoardFnSet(const kvt_DebugBoardFnS *fns);

/* The stream of diagnostics lines. */
FILE *kvt_DebugOut(void);
const char *kvt_DebugRefInputIntfName(int32_t ref);
bool kvt_DebugNtwkClockIntfGet(const NtwkClockAppS *app, uint32_t index, kvt_DebugNtwkIntfS *out);

/* printf onto kvt_DebugOut(). */
int kvt_DebugPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Held by a show command for its duration: the PTP engine's show routines
 * that it calls (kvt_PtpShowOut.h) print on kvt_DebugOut() in the calling
 * thread, so that every line of the command lands on the diagnostics
 * stream. Nests; the engine's own prints in other threads are not moved. */
struct kvt_DebugShowScope {
    kvt_DebugShowScope();
    ~kvt_DebugShowScope();
    kvt_DebugShowScope(const kvt_DebugShowScope &) = delete;
    kvt_DebugShowScope &operator=(const kvt_DebugShowScope &) = delete;

private:
    FILE *previous_;
};

#endif
