/* Stand-in of the kernel header: offsetof. */
#include <stddef.h>
