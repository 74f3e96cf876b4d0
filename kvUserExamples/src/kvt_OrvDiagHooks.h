/* Registers the board layer's side of the diagnostics (kvt_DebugBoard.h):
 * the interface names per reference input, the interface entries of the
 * host's network-clock record, and the diagnostics output stream. */
#ifndef KVT_ORV_DIAG_HOOKS_H
#define KVT_ORV_DIAG_HOOKS_H

#include <cstdio>

/* Diagnostics print on file (NULL: standard output). */
void OrvDiagOutputFileSet(FILE *file);

/* Registers the table; idempotent. Called at the board layer's start. */
void OrvBoardDiagHooksInstall(void);

#endif
