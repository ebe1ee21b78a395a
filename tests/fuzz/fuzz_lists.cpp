// libFuzzer entry: the list-reading and list-writing procedures.
#include "FuzzChecks.h"
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    checkLists(data, size);
    return 0;
}
