/* Defaults of the sanitizer runtimes for the test programs. */
#include "kvt_TestSanitizer.h"

#if KVT_TEST_ASAN || KVT_TEST_TSAN
#include <cstdint>
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>

namespace {

/* Reports go to a copy of the standard error taken at start. A test that
 * captures stderr (CaptureStderr swaps descriptor 2) still shows a report,
 * and the program still fails on it: AddressSanitizer and
 * UndefinedBehaviorSanitizer stop it, ThreadSanitizer ends it with exit code
 * 66. */
[[maybe_unused]] const int reportFd = [] {
    const int fd = fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (fd >= 0)
        __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(fd)));
    return fd;
}();

} // namespace
#endif

/* Tasks end by thread cancellation. The forced unwind of a cancelled thread
 * leaves the redzones of its frames poisoned, and AddressSanitizer's own
 * thread teardown then trips over them while it removes its alternate signal
 * stack; it needs no alternate stack here. */
extern "C" const char *__asan_default_options()
{
    return "use_sigaltstack=0";
}
