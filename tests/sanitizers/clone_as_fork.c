// Preloaded into the ThreadSanitizer tests: a clone() that would share the parent's memory
// (CLONE_VM, with CLONE_VFORK: how Qt starts a process) makes a copy instead, as fork() does.
// The child only sets up and runs exec, so it behaves the same; the sanitizer's shadow memory
// is then the parent's alone, and it goes on seeing races after the first QProcess.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sched.h>
#include <stdarg.h>
#include <sys/types.h>

typedef int (*clone_function)(int (*)(void *), void *, int, void *, ...);

int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...)
{
    static clone_function real;
    if (!real)
        real = (clone_function)dlsym(RTLD_NEXT, "clone");
    va_list rest;
    va_start(rest, arg);
    pid_t *parentTid = va_arg(rest, pid_t *);
    void *tls = va_arg(rest, void *);
    pid_t *childTid = va_arg(rest, pid_t *);
    va_end(rest);
    if ((flags & CLONE_VM) && !(flags & CLONE_THREAD))
        flags &= ~(CLONE_VM | CLONE_VFORK);
    return real(fn, stack, flags, arg, parentTid, tls, childTid);
}
