/* tests/stdoutmode.c - preloaded into the program: buffers its stdout as a test asks.
 *
 * STDOUT_BUFFERING=full, line or none sets the mode before main runs, as coreutils'
 * stdbuf does; built by each build, so it fits the program's word size (stdbuf's
 * own library is the host's and cannot be preloaded into a 32-bit program). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

__attribute__((constructor)) static void setStdoutBuffering(void) {
    const char* mode = getenv("STDOUT_BUFFERING");
    if (mode == NULL) {
        return;
    }
    int buffering = -1;
    if (strcmp(mode, "full") == 0) {
        buffering = _IOFBF;
    } else if (strcmp(mode, "line") == 0) {
        buffering = _IOLBF;
    } else if (strcmp(mode, "none") == 0) {
        buffering = _IONBF;
    }
    if (buffering < 0 || setvbuf(stdout, NULL, buffering, BUFSIZ) != 0) {
        fprintf(stderr, "stdoutmode: cannot set STDOUT_BUFFERING=%s\n", mode);
        exit(2);
    }
}
