/* libFuzzer target of the PTP receive path: arbitrary bytes through the
 * clock task's receive entry, its checks and the message handlers. Built
 * with clang only (-fsanitize=fuzzer,address,undefined). */
#include "kvt_FuzzPtpRx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return kvt_FuzzPtpRx::oneInput(data, size);
}
