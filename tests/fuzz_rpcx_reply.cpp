/* libFuzzer target of the remote-call client's reply and frame decode (body in kvt_FuzzInputs.h). Built with clang
 * only (-fsanitize=fuzzer,address,undefined). */
#include "kvt_FuzzInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return kvt_FuzzInputs::rpcxReply(data, size);
}
