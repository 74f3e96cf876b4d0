/*
 * Passes allocation and release straight to the C heap.
 */
#include "kvt_OsMem.h"

#include <cstdio>
#include <cstdlib>

void *osCalloc(size_t count, size_t size)
{
    return calloc(count, size);
}

int osFree(void *ptr)
{
    if (ptr == nullptr) {
        fputs("Null pointer passed to osFree()\n", stderr);
        // Same result as a real free, so callers cannot tell.
        return 0;
    }
    free(ptr);
    return 0;
}
