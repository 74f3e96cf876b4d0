/* The allocation wrappers of the library. */
#ifndef KVT_OS_MEM_H
#define KVT_OS_MEM_H

#include <cstddef>

/* count x size zeroed bytes, or NULL. */
void *osCalloc(size_t count, size_t size);

/* Frees memory from osCalloc and returns 0; NULL prints
 * "Null pointer passed to osFree()\n" on stderr and frees nothing. */
int osFree(void *ptr);

#endif
