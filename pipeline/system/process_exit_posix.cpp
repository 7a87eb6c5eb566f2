/*
 * Flushes all open output streams first, because _Exit may drop buffered output.
 */
#include "pipeline/system/process_exit.h"

#include <cstdio>
#include <cstdlib>

void endProcessNow(int exitCode)
{
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
