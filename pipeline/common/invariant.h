#pragma once
// What the code relies on and nothing outside can break (a piece inside the archive, ranges in
// order): checked where ZELVAR_INVARIANTS is defined (debug, sanitizer and fuzzing builds), where a
// broken one stops the program at once with what and where; not checked in the program players get.
#include <cstdio>
#include <cstdlib>

#if defined(ZELVAR_INVARIANTS)
#define ZELVAR_INVARIANT(condition)                                                                                  \
    ((condition) ? void(0) : ::invariant_broken(#condition, __FILE__, __LINE__))
[[noreturn]] inline void invariant_broken(const char *condition, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}
#else
// Not evaluated, but still compiled: a check that no longer builds shows in every build.
#define ZELVAR_INVARIANT(condition) void(sizeof(bool(condition)))
#endif
