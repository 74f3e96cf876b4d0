/* libFuzzer target of the ToD sentence parsers and the NMEA checksum (body in kvt_FuzzInputs.h). Built with clang
 * only (-fsanitize=fuzzer,address,undefined). */
#include "kvt_FuzzInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return kvt_FuzzInputs::todSentence(data, size);
}
