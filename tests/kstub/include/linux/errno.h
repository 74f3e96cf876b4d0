/* Stand-in of the kernel header: the user-space API's error numbers (the
 * same values as the kernel's). */
#include_next <linux/errno.h>
