// libFuzzer entry: the NTS key-exchange answer parser.
#include "FuzzChecks.h"
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    checkNtsKeRecords(data, size);
    return 0;
}
