/* Stand-in of the kernel header for the module's user-space tests. */
#include "../kstub_dialect.h"
