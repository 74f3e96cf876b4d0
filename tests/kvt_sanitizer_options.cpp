/* Defaults of the sanitizer runtimes for the test programs.
 *
 * Tasks end by thread cancellation. The forced unwind of a cancelled thread
 * leaves the redzones of its frames poisoned, and AddressSanitizer's own
 * thread teardown then trips over them while it removes its alternate signal
 * stack; it needs no alternate stack here. */
extern "C" const char *__asan_default_options()
{
    return "use_sigaltstack=0";
}
