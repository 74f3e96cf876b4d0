/* Debug-shell commands: one register of the timing device by its linear
 * address, number-to-text conversions, and the library's build information.
 * They print on standard output (and standard error where said), not on the
 * diagnostics stream. */
#ifndef KVT_DEBUG_MISC_H
#define KVT_DEBUG_MISC_H

#include <cstddef>
#include <cstdint>

#include "kvt_Params.h"
#include "kvt_Status.h"
#include "kvt_U64.h"

/* Reads length (1, 2 or 4; others read 4; above 4 is cut to 4 with a note
 * on standard error) bytes at the linear address and prints
 * "%08X : %08X, %u, %d, err %d". The read's status; 2003 without a device
 * instance; 0 for an instance of another family than Ka. */
kvt_StatusE kvt_DebugRegisterRead(kvt_ParamsS *params, void *unused, uint32_t address, uint32_t length);

/* Writes the low length bytes of value at the linear address (lengths 0 and
 * 3 are refused by the register write). */
kvt_StatusE kvt_DebugRegisterWrite(kvt_ParamsS *params, void *unused, uint32_t address, uint32_t length,
                                   uint32_t value);

/* Decimal text of value into buf of size bytes, terminated: the number of
 * digits, or 0 (buf emptied when it has room for that) when it does not fit. */
int kvt_DebugU64ToText(char *buf, size_t size, uint64_t value);

/* The same for a kvt_U64S (hi, lo): digits plus one, or 0. */
int kvt_DebugU64SToText(char *buf, size_t size, kvt_U64S value);

/* value in base 2..35 into buf of size bytes (an empty text for another
 * base or a buffer too small; at most 34 bytes are needed). */
void kvt_DebugIntToText(int32_t value, char *buf, size_t size, int32_t base);

/* Prints the build information; the printed length. */
int kvt_DebugApiBuildInfo(void);

#endif
