// libFuzzer entry: the settings-file reader and writer.
#include "FuzzChecks.h"
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    checkIniData(data, size);
    return 0;
}
