// tests/capture.h - runs code with file descriptor 1 pointed elsewhere, for what puts writes.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

// puts goes to the C stream, not to std::cout, so output is redirected at the
// descriptor. The test main makes stdout unbuffered, so every puts is one write.
template <typename Run>
void withStdoutOn(int descriptor, Run&& run) {
    std::fflush(stdout);
    const int saved = dup(1);
    if (saved < 0 || dup2(descriptor, 1) < 0) {
        throw std::runtime_error("cannot redirect standard output");
    }
    run();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
}

// What run writes to standard output, with Windows' CR LF read back as "\n":
// the classes write only the newline, the runtime adds the carriage return.
template <typename Run>
std::string capturedStdout(Run&& run) {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) {
        throw std::runtime_error("cannot create a temporary file");
    }
    withStdoutOn(fileno(file), run);
    std::rewind(file);
    std::string text;
    for (int byte = std::fgetc(file); byte != EOF; byte = std::fgetc(file)) {
        text.push_back(static_cast<char>(byte));
    }
    std::fclose(file);
#ifdef _WIN32
    for (auto at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
        text.erase(at, 1);
    }
#endif
    return text;
}

// Runs run with standard output on a descriptor that refuses every write, and
// tells whether the stream saw the failure.
template <typename Run>
bool failedWritesDuring(Run&& run) {
#ifdef _WIN32
    const int refusing = open("NUL", O_RDONLY);
#else
    const int refusing = open("/dev/null", O_RDONLY);
#endif
    if (refusing < 0) {
        throw std::runtime_error("cannot open the null device");
    }
    std::clearerr(stdout);
    withStdoutOn(refusing, run);
    const bool failed = std::ferror(stdout) != 0;
    std::clearerr(stdout);
    close(refusing);
    return failed;
}
