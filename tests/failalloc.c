/* tests/failalloc.c - preloaded into the program: fails one chosen allocation after main starts.
 *
 * FAILALLOC_NTH=N fails the Nth malloc counted from the start of main (1 is the
 * first); FAILALLOC_REPORT names a file that receives the size of the failed
 * request, so a test can tell which allocation it hit. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);

typedef int MainFunction(int, char**, char**);
typedef int StartFunction(MainFunction*, int, char**, void (*)(void), void (*)(void),
                          void (*)(void), void*);

static MainFunction* programMain;
static long countdown; /* allocations up to and including the one to fail; 0: none */

static void report(size_t size) {
    const char* path = getenv("FAILALLOC_REPORT");
    if (path == NULL) {
        return;
    }
    char line[32];
    const int length = snprintf(line, sizeof line, "%zu\n", size);
    const int file = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file >= 0 && length > 0) {
        if (write(file, line, (size_t)length) < 0) {
            /* The test then finds no report and fails. */
        }
        close(file);
    }
}

void* malloc(size_t size) {
    if (countdown > 0 && --countdown == 0) {
        report(size);
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(size);
}

static int countingMain(int argc, char** argv, char** envp) {
    const char* nth = getenv("FAILALLOC_NTH");
    countdown = nth != NULL ? strtol(nth, NULL, 10) : 0;
    return programMain(argc, argv, envp);
}

/* glibc's start-up calls main through this; it is wrapped so that counting
 * begins when main does, after the runtime's own start-up allocations. */
int __libc_start_main(MainFunction* mainFunction, int argc, char** argv, void (*init)(void),
                      void (*fini)(void), void (*rtldFini)(void), void* stackEnd) {
    StartFunction* next;
    *(void**)&next = dlsym(RTLD_NEXT, "__libc_start_main");
    programMain = mainFunction;
    return next(countingMain, argc, argv, init, fini, rtldFini, stackEnd);
}
