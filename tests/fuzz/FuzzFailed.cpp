// For the fuzzer: a broken promise is a crash, with the check that failed.
#include "FuzzChecks.h"
#include <cstdio>
#include <cstdlib>

void fuzzFailed(const char *what, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}
