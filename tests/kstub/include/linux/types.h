/* Stand-in of the kernel header: the user-space API's fixed-size types and
 * the kernel's short ones. */
#include_next <linux/types.h>
#include "../kstub_dialect.h"
