/* The bounded length of the stress tests: KVT_STRESS_SECONDS, 20 s by
 * default. */
#ifndef KVT_TEST_STRESS_H
#define KVT_TEST_STRESS_H

#include <cstdlib>

inline double kvt_TestStressSeconds()
{
    const char *v = getenv("KVT_STRESS_SECONDS");
    const double s = v != nullptr ? atof(v) : 20.0;
    return s > 0 ? s : 20.0;
}

#endif
