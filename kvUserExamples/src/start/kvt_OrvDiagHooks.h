/* Registers the board layer's side of the diagnostics (kvt_DebugBoard.h):
 * the interface names per reference input, the interface entries of the
 * host's network-clock record, and the diagnostics output stream
 * (exampleDebugOutputFile). */
#ifndef KVT_ORV_DIAG_HOOKS_H
#define KVT_ORV_DIAG_HOOKS_H

#include <cstdio>

/* Registers the table; idempotent. Called at the board layer's start. */
void OrvBoardDiagHooksInstall(void);

#endif
