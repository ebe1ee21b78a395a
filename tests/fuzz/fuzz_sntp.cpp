// libFuzzer entry: reply handling of the SNTP client, over loopback.
#include "FuzzChecks.h"
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    checkSntpReplies(data, size);
    return 0;
}
