/* libFuzzer target of the time-stamped socket layer's received messages and egress stamps (body in kvt_FuzzInputs.h). Built with clang
 * only (-fsanitize=fuzzer,address,undefined). */
#include "kvt_FuzzInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return kvt_FuzzInputs::socktsEgress(data, size);
}
