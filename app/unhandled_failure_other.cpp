#include "app/unhandled_failure.h"

#include <cstdlib>

void endAsCrash() { std::abort(); } // SIGABRT: the system's core handling, never our own file
