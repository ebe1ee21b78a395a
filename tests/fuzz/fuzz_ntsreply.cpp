// libFuzzer entry: the NTS reply check.
#include "FuzzChecks.h"
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    checkNtsReply(data, size);
    return 0;
}
